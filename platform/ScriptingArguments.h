#pragma once

#include "platform/Error.h"
#include "platform/ScriptingDefinition.h"

#include <QVariant>

namespace platform {

class ScriptingObject;

// The checks and conversions between the values of D-Bus messages and the
// plain values that scriptable objects take and give: every value that
// arrives is checked for its exact type and for the check its definition
// states (ScriptingDefinition) before any model code sees it, and records
// are handed on keyed by model keys. A refusal says what was wrong, for the
// caller's InvalidArgs reply.
//
// Class operations only; threads: any.
class ScriptingArguments
{
public:
    static inline const QString kErrorDomain = QStringLiteral("ScriptingArguments");
    enum ErrorCode : int {
        ErrorWrongType = 1,
        ErrorOutOfRange = 2,
        ErrorNotSettable = 3,
    };
    // The longest text a "name" check lets through: names of devices and
    // formats are short; a longer one is a wrong call, not a name.
    static constexpr qsizetype kMaximumNameLength = 256;

    // The D-Bus type of a value as QtDBus delivers it ("s", "u", "a{sv}",
    // ...); empty for a value of no D-Bus type.
    static QString typeOfReceivedValue(const QVariant &value);

    // A received method argument checked against its declaration and
    // converted for the target object: numbers and texts as they are, a
    // record as a QVariantMap keyed by model keys, a list of records as a
    // QVariantList of them. Index checks ask the target for its count.
    static Result<QVariant> modelArgument(const ScriptingArgument &declared, const QVariant &received,
                                          const ScriptingDefinition &definition, const ScriptingObject &target);

    // A received property value checked against the property's type and
    // check (the property's writability is the caller's to check).
    static Result<QVariant> modelPropertyValue(const ScriptingProperty &property, const QVariant &received);

    // A model value in the D-Bus type of the definition, ready to be sent;
    // an error when it does not fit (a negative count for "u", a text for
    // "d", ...).
    static Result<QVariant> busValue(const QString &type, const QVariant &value);

private:
    static Error checkValue(const QString &check, const QString &what, const QVariant &value,
                            const ScriptingObject *target);
    static Result<QVariant> record(const ScriptingArgument &declared, const QVariant &received,
                                   const ScriptingInterface &interface);
};

} // namespace platform
