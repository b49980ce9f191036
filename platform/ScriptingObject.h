#pragma once

#include "platform/Error.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <memory>

namespace platform {

// An object that scripts reach: the application, a document, an element of
// a document. The scripting layer finds it by its path when a call arrives,
// checks the call against the object's interfaces (ScriptingDefinition), and
// only then asks the object, by model key, with plain Qt values: texts,
// Booleans, numbers, dictionaries keyed by model keys (records) and lists of
// them. No D-Bus type ever reaches an object.
//
// The application object lives as long as the layer; the others are made
// per call and hold their model object, and nobody keeps them.
//
// Threads: main thread only, like the model they stand for.
class ScriptingObject
{
public:
    static inline const QString kErrorDomain = QStringLiteral("ScriptingObject");
    enum ErrorCode : int {
        ErrorUnknownKey = 1, // the object has nothing under the key
        ErrorRefused = 2,    // the model refused the value or the command
        ErrorAccessDenied = 3, // scripting of the object is switched off
    };

    virtual ~ScriptingObject() = default;

    // The names of the interfaces of the definition that the object has.
    virtual QStringList scriptingInterfaces() const = 0;

    // The value of a property by its model key; an invalid QVariant for a
    // key the object does not know.
    virtual QVariant valueForScriptingKey(const QString &key) const = 0;
    // Sets a property to a checked value. Default: refused.
    virtual Error setValueForScriptingKey(const QString &key, const QVariant &value);

    // The number of elements of the key (0 for an unknown key) and the one
    // at the index; null when there is none there.
    virtual qsizetype countOfScriptingElements(const QString &elementKey) const;
    virtual std::shared_ptr<ScriptingObject> scriptingElementAtIndex(const QString &elementKey, qsizetype index) const;
    // The path element that names the element at the index, and the element
    // a path element names (null for none). Default: the index in decimal.
    // Elements identified by something other than their place (an ID) answer
    // it here, encoded into letters, digits and "_" only, as paths require.
    virtual QString scriptingElementName(const QString &elementKey, qsizetype index) const;
    virtual std::shared_ptr<ScriptingObject> scriptingElementNamed(const QString &elementKey, const QString &name) const;

    // Performs the command of the model key with the checked arguments; the
    // answer is an invalid QVariant for a command that answers nothing.
    // Default: refused.
    virtual Result<QVariant> performScriptingCommand(const QString &commandKey, const QVariantList &arguments);
};

} // namespace platform
