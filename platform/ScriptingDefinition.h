#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace platform {

// One annotation of the interface files, kept so that introspection gives it
// back as written.
struct ScriptingAnnotation
{
    QString name;
    QString value;
};

// One argument of a scripting method. The check says what a value of the
// type must also be before any model code sees it:
//   "finite"                a number that is neither infinite nor NaN (d)
//   "absolutePath"          a non-empty absolute path (s)
//   "fileURL"               a "file:" URL of an absolute local path (s)
//   "name"                  a text of at most ScriptingArguments::kMaximumNameLength
//                           characters (s)
//   "elementIndex:<key>"    below the count of the target's <key> elements (u)
//   "insertionIndex:<key>"  at most that count (u)
//   "record:<interface>"    a dictionary of settable properties of the
//                           interface (a{sv}, or aa{sv} for a list of them):
//                           every key a writable property, every value of its
//                           type and passing its check
// requiredOneOf, for a record: exactly one of these keys must be present.
struct ScriptingArgument
{
    QString name;
    QString type;
    bool isInput = true;
    QString check;
    QStringList requiredOneOf;
    QList<ScriptingAnnotation> annotations;
};

// One method: either a command, performed by the object under its model key,
// or the listing of the object's elements of one key (no arguments, "ao"),
// which the layer answers itself with their paths.
struct ScriptingMethod
{
    QString name;
    QString key;        // the model's command key; empty for an element listing
    QString elementKey; // the element key listed; empty for a command
    QList<ScriptingArgument> arguments;
    QList<ScriptingAnnotation> annotations;

    QString inputSignature() const;
    QString outputSignature() const;
    QList<ScriptingArgument> inputs() const;
};

// One property, read and set through the object under its model key.
struct ScriptingProperty
{
    QString name;
    QString type;
    bool readable = true;
    bool writable = false;
    QString key;
    QString check; // "finite", "absolutePath", "fileURL" or "name"; empty for none
    QList<ScriptingAnnotation> annotations;
};

struct ScriptingInterface
{
    QString name;
    QList<ScriptingMethod> methods;
    QList<ScriptingProperty> properties;
    QList<ScriptingAnnotation> annotations;

    // Null when the interface has none of that name.
    const ScriptingMethod *method(const QString &name) const;
    const ScriptingProperty *property(const QString &name) const;
    // The element keys that the interface lists (its element methods).
    QStringList elementKeys() const;
    // The interface as a D-Bus introspection <interface> element, indented.
    QString introspectionXml() const;
};

// The scripting definition of the application: the D-Bus interfaces of its
// scriptable objects, read from D-Bus introspection files (resources of the
// application) whose annotations map each method and property to the model's
// key and state the checks of every argument:
//   com.kelvramedia.Scripting.Key            on a method or a property: the model key
//   com.kelvramedia.Scripting.Elements       on a method: the element key it lists
//   com.kelvramedia.Scripting.Check          on an argument or a property: see ScriptingArgument
//   com.kelvramedia.Scripting.RequiresOneOf  on a record argument: property names, blank-separated
//
// Reading refuses a file that would let an unchecked value through: a type
// outside the plain ones (s, b, d, u, i, x, t, o, ao, a{sv}, aa{sv}), a check
// that does not fit its type or is unknown, a record naming an interface that
// is not defined, a method or property without its key.
//
// A plain value; threads: any, one object at a time.
class ScriptingDefinition
{
public:
    static inline const QString kErrorDomain = QStringLiteral("ScriptingDefinition");

    static inline const QString kKeyAnnotation = QStringLiteral("com.kelvramedia.Scripting.Key");
    static inline const QString kElementsAnnotation = QStringLiteral("com.kelvramedia.Scripting.Elements");
    static inline const QString kCheckAnnotation = QStringLiteral("com.kelvramedia.Scripting.Check");
    static inline const QString kRequiresOneOfAnnotation = QStringLiteral("com.kelvramedia.Scripting.RequiresOneOf");

    ScriptingDefinition() = default;

    // The interfaces of the files, in order (Qt resource paths work too).
    // The whole definition is refused when one file is unreadable or wrong,
    // or when two files define the same interface.
    static Result<ScriptingDefinition> definitionWithFiles(const QStringList &paths);
    // The interfaces of one file's contents; the name is for messages.
    static Result<ScriptingDefinition> definitionWithData(const QByteArray &data, const QString &name);

    QList<ScriptingInterface> interfaces() const { return m_interfaces; }
    // Null when not defined.
    const ScriptingInterface *interfaceNamed(const QString &name) const;

private:
    Error add(const ScriptingDefinition &other, const QString &name);
    Error validate(const QString &name) const;

    QList<ScriptingInterface> m_interfaces;
};

} // namespace platform
