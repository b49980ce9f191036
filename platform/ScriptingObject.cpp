/*
 * Default answers for an object that offers scripts nothing: no elements, no settable property and
 * no command, with the refused key named in the error text. Elements go by their index in decimal,
 * and the same text is read back into an index here, so a subclass that replaces one of the two
 * naming methods has to replace the other as well.
 */
#include "platform/ScriptingObject.h"

#include <cstdint>
#include <limits>

namespace platform {

Error ScriptingObject::setValueForScriptingKey(const QString &key, const QVariant &)
{
    return Error(kErrorDomain, ErrorUnknownKey, QStringLiteral("The property %1 cannot be set.").arg(key));
}

qsizetype ScriptingObject::countOfScriptingElements(const QString &) const
{
    return 0;
}

std::shared_ptr<ScriptingObject> ScriptingObject::scriptingElementAtIndex(const QString &, qsizetype) const
{
    return nullptr;
}

QString ScriptingObject::scriptingElementName(const QString &, qsizetype index) const
{
    return QString::number(index);
}

std::shared_ptr<ScriptingObject> ScriptingObject::scriptingElementNamed(const QString &elementKey,
                                                                        const QString &name) const
{
    // Plain decimal only: "007" or "+7" would be a second path for one place.
    if (name.isEmpty() || name.size() > 10 || (name.size() > 1 && name.startsWith(QLatin1Char('0'))))
        return nullptr;
    for (const QChar c : name)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return nullptr;
    bool ok = false;
    // At most ten digits arrive here, which always fit a qlonglong, so the limit decides:
    // "2147483647" is looked up, "2147483648" gives null.
    const qlonglong index = name.toLongLong(&ok);
    if (!ok || index > std::numeric_limits<int32_t>::max())
        return nullptr;
    return scriptingElementAtIndex(elementKey, qsizetype(index));
}

Result<QVariant> ScriptingObject::performScriptingCommand(const QString &commandKey, const QVariantList &)
{
    return Error(kErrorDomain, ErrorUnknownKey, QStringLiteral("The command %1 is not available.").arg(commandKey));
}

} // namespace platform
