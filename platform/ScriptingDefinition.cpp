/*
 * Introspection XML is turned into lists of interfaces, methods, properties and arguments, with
 * model keys and checks taken from annotations. Loading runs in three stages: each file is parsed
 * by itself, its interfaces are merged into one definition, and the whole is validated at the end.
 * Parsing tolerates unknown elements and missing annotations, so the rules on names, types and
 * checks hold only after validate() has succeeded. ScriptingArguments relies on those rules when
 * it checks calls. An interface can also be written back as XML, annotations included.
 */
#include "platform/ScriptingDefinition.h"

#include <QFile>
#include <QSet>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace platform {

namespace {

// Unreadable is for a file that does not open, malformed for XML that does not parse or has
// another root, and invalid for a definition that parses but breaks a rule.
enum ErrorCode : int {
    ErrorUnreadable = 1,
    ErrorMalformed = 2,
    ErrorInvalid = 3,
};

// The types a scripting value may have: plain values only, so that every
// value can be checked before use.
const QSet<QString> &plainTypes()
{
    // The variant type "v" is left out, so a value that arrives still boxed matches no declared
    // type. Adding a type here also needs a branch in ScriptingArguments::busValue if it is to be
    // used in answers.
    static const QSet<QString> types{QStringLiteral("s"), QStringLiteral("b"),  QStringLiteral("d"),
                                     QStringLiteral("u"), QStringLiteral("i"),  QStringLiteral("x"),
                                     QStringLiteral("t"), QStringLiteral("o"),  QStringLiteral("ao"),
                                     QStringLiteral("a{sv}"), QStringLiteral("aa{sv}")};
    return types;
}

// The first annotation of the name wins. A missing one and one with an empty value look the same
// to the caller, which validate() treats as not given.
QString annotationValue(const QList<ScriptingAnnotation> &annotations, const QString &name)
{
    for (const ScriptingAnnotation &annotation : annotations)
        if (annotation.name == name)
            return annotation.value;
    return {};
}

void writeAnnotations(QXmlStreamWriter &writer, const QList<ScriptingAnnotation> &annotations)
{
    for (const ScriptingAnnotation &annotation : annotations) {
        writer.writeEmptyElement(QStringLiteral("annotation"));
        writer.writeAttribute(QStringLiteral("name"), annotation.name);
        writer.writeAttribute(QStringLiteral("value"), annotation.value);
    }
}

// Reads the annotations and arguments below the current element (a method,
// a property or an argument) up to its end.
bool readChildren(QXmlStreamReader &reader, QList<ScriptingAnnotation> *annotations,
                  QList<ScriptingArgument> *arguments)
{
    // readNextStartElement() returns false at the end tag of the current element. Each branch must
    // therefore consume its child up to the child's own end tag; otherwise the loop would stop at
    // that tag and the siblings would be read at the wrong level.
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("annotation")) {
            annotations->append({reader.attributes().value(QLatin1String("name")).toString(),
                                 reader.attributes().value(QLatin1String("value")).toString()});
            reader.skipCurrentElement();
        } else if (arguments && reader.name() == QLatin1String("arg")) {
            // The recursive call passes no argument list, so an "arg" nested inside an argument is
            // skipped like any other unknown element.
            ScriptingArgument argument;
            argument.name = reader.attributes().value(QLatin1String("name")).toString();
            argument.type = reader.attributes().value(QLatin1String("type")).toString();
            // An argument without a direction is an input, which is the D-Bus default for methods.
            argument.isInput = reader.attributes().value(QLatin1String("direction")) != QLatin1String("out");
            if (!readChildren(reader, &argument.annotations, nullptr))
                return false;
            // The check and the required names come from annotations that are children of the
            // argument, so they can be looked up only after those have been read.
            argument.check = annotationValue(argument.annotations, ScriptingDefinition::kCheckAnnotation);
            argument.requiredOneOf = annotationValue(argument.annotations, ScriptingDefinition::kRequiresOneOfAnnotation)
                                         .split(QLatin1Char(' '), Qt::SkipEmptyParts);
            arguments->append(argument);
        } else {
            reader.skipCurrentElement();
        }
    }
    // The loop also ends on an XML error, so this tells a proper end from a broken one.
    return !reader.hasError();
}

// Expects the reader on the start tag of the interface and leaves it at the end tag. Missing names
// and keys are stored as empty texts and not reported here.
ScriptingInterface readInterface(QXmlStreamReader &reader)
{
    ScriptingInterface interface;
    interface.name = reader.attributes().value(QLatin1String("name")).toString();
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("method")) {
            ScriptingMethod method;
            method.name = reader.attributes().value(QLatin1String("name")).toString();
            // The result can be ignored: an XML error stays in the reader, ends the loops above it
            // and is reported by definitionWithData.
            readChildren(reader, &method.annotations, &method.arguments);
            method.key = annotationValue(method.annotations, ScriptingDefinition::kKeyAnnotation);
            method.elementKey = annotationValue(method.annotations, ScriptingDefinition::kElementsAnnotation);
            interface.methods.append(method);
        } else if (reader.name() == QLatin1String("property")) {
            ScriptingProperty property;
            property.name = reader.attributes().value(QLatin1String("name")).toString();
            property.type = reader.attributes().value(QLatin1String("type")).toString();
            const QStringView access = reader.attributes().value(QLatin1String("access"));
            // A missing or unknown access leaves both flags false.
            property.readable = access == QLatin1String("read") || access == QLatin1String("readwrite");
            property.writable = access == QLatin1String("write") || access == QLatin1String("readwrite");
            readChildren(reader, &property.annotations, nullptr);
            property.key = annotationValue(property.annotations, ScriptingDefinition::kKeyAnnotation);
            property.check = annotationValue(property.annotations, ScriptingDefinition::kCheckAnnotation);
            interface.properties.append(property);
        } else if (reader.name() == QLatin1String("annotation")) {
            interface.annotations.append({reader.attributes().value(QLatin1String("name")).toString(),
                                          reader.attributes().value(QLatin1String("value")).toString()});
            reader.skipCurrentElement();
        } else {
            // Signals: the layer sends none.
            reader.skipCurrentElement();
        }
    }
    return interface;
}

// Whether the check fits a value of the type.
bool checkFitsType(const QString &check, const QString &type)
{
    // No check is required: such a value is tested for its type alone.
    if (check.isEmpty())
        return true;
    if (check == QLatin1String("finite"))
        return type == QLatin1String("d");
    if (check == QLatin1String("absolutePath") || check == QLatin1String("fileURL") || check == QLatin1String("name"))
        return type == QLatin1String("s");
    // Indexes must be "u", and the part after the first colon, the element key, must not be empty,
    // since the count is asked for under that key.
    if (check.startsWith(QLatin1String("elementIndex:")) || check.startsWith(QLatin1String("insertionIndex:")))
        return type == QLatin1String("u") && !check.section(QLatin1Char(':'), 1).isEmpty();
    if (check.startsWith(QLatin1String("record:")))
        return type == QLatin1String("a{sv}") || type == QLatin1String("aa{sv}");
    // A misspelt check ends here, so it stops the definition from loading and not a later call.
    return false;
}

} // namespace

// --- Methods and interfaces -----------------------------------------------------

QList<ScriptingArgument> ScriptingMethod::inputs() const
{
    QList<ScriptingArgument> list;
    for (const ScriptingArgument &argument : arguments)
        if (argument.isInput)
            list.append(argument);
    return list;
}

QString ScriptingMethod::inputSignature() const
{
    // Types are joined in order of declaration without separators: inputs "u" and "s" with an
    // output "ao" give "us" here and "ao" from outputSignature.
    QString signature;
    for (const ScriptingArgument &argument : arguments)
        if (argument.isInput)
            signature += argument.type;
    return signature;
}

QString ScriptingMethod::outputSignature() const
{
    QString signature;
    for (const ScriptingArgument &argument : arguments)
        if (!argument.isInput)
            signature += argument.type;
    return signature;
}

// The pointer leads into this interface's own list and lasts only while the interface lives and
// the list is unchanged. Null means there is no such method. The first match is returned, and
// validate() makes names unique.
const ScriptingMethod *ScriptingInterface::method(const QString &name) const
{
    for (const ScriptingMethod &candidate : methods)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

const ScriptingProperty *ScriptingInterface::property(const QString &name) const
{
    for (const ScriptingProperty &candidate : properties)
        if (candidate.name == name)
            return &candidate;
    return nullptr;
}

// Keys come in the order of the methods. Methods that carry a model key have no element key and
// are left out.
QStringList ScriptingInterface::elementKeys() const
{
    QStringList keys;
    for (const ScriptingMethod &candidate : methods)
        if (!candidate.elementKey.isEmpty())
            keys.append(candidate.elementKey);
    return keys;
}

QString ScriptingInterface::introspectionXml() const
{
    QString text;
    // The writer appends to the text as elements are written, so the text is complete only after
    // the last end element.
    QXmlStreamWriter writer(&text);
    writer.setAutoFormatting(true);
    writer.setAutoFormattingIndent(2);
    // No document start and no "node" root are written: the result is a fragment to be placed
    // inside a node, and definitionWithData would not accept it alone.
    writer.writeStartElement(QStringLiteral("interface"));
    writer.writeAttribute(QStringLiteral("name"), name);
    // Model keys, element keys and checks are not written separately, because they were derived
    // from these annotations and travel with them.
    writeAnnotations(writer, annotations);
    for (const ScriptingMethod &method : methods) {
        writer.writeStartElement(QStringLiteral("method"));
        writer.writeAttribute(QStringLiteral("name"), method.name);
        writeAnnotations(writer, method.annotations);
        for (const ScriptingArgument &argument : method.arguments) {
            writer.writeStartElement(QStringLiteral("arg"));
            writer.writeAttribute(QStringLiteral("name"), argument.name);
            writer.writeAttribute(QStringLiteral("type"), argument.type);
            writer.writeAttribute(QStringLiteral("direction"),
                                  argument.isInput ? QStringLiteral("in") : QStringLiteral("out"));
            writeAnnotations(writer, argument.annotations);
            writer.writeEndElement();
        }
        writer.writeEndElement();
    }
    for (const ScriptingProperty &property : properties) {
        writer.writeStartElement(QStringLiteral("property"));
        writer.writeAttribute(QStringLiteral("name"), property.name);
        writer.writeAttribute(QStringLiteral("type"), property.type);
        writer.writeAttribute(QStringLiteral("access"),
                              property.writable ? (property.readable ? QStringLiteral("readwrite") : QStringLiteral("write"))
                                                : QStringLiteral("read"));
        writeAnnotations(writer, property.annotations);
        writer.writeEndElement();
    }
    writer.writeEndElement();
    return text;
}

// --- Reading --------------------------------------------------------------------

Result<ScriptingDefinition> ScriptingDefinition::definitionWithFiles(const QStringList &paths)
{
    // The result is built in a local object, so a failure at any file returns the error and drops
    // what was merged before.
    ScriptingDefinition whole;
    for (const QString &path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return Error(kErrorDomain, ErrorUnreadable,
                         QStringLiteral("The scripting definition %1 cannot be read: %2").arg(path, file.errorString()));
        const Result<ScriptingDefinition> part = definitionWithData(file.readAll(), path);
        if (!part)
            return part.error();
        if (const Error error = whole.add(*part, path))
            return error;
    }
    // Validation waits until all files are merged, because a record check in one file may name an
    // interface that another file defines.
    if (const Error error = whole.validate(paths.join(QStringLiteral(", "))))
        return error;
    return whole;
}

Result<ScriptingDefinition> ScriptingDefinition::definitionWithData(const QByteArray &data, const QString &name)
{
    ScriptingDefinition definition;
    QXmlStreamReader reader(data);
    // On a fresh reader the first start element is the root. Empty data has none and is refused
    // here as well.
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("node"))
        return Error(kErrorDomain, ErrorMalformed,
                     QStringLiteral("The scripting definition %1 is not an introspection document.").arg(name));
    while (reader.readNextStartElement()) {
        if (reader.name() == QLatin1String("interface"))
            definition.m_interfaces.append(readInterface(reader));
        else
            reader.skipCurrentElement();
    }
    // An XML error ends the loop just as the end of the root does, so interfaces read up to the
    // error must not be returned before this test.
    if (reader.hasError())
        return Error(kErrorDomain, ErrorMalformed,
                     QStringLiteral("The scripting definition %1 is not well-formed: %2 (line %3)")
                         .arg(name, reader.errorString())
                         .arg(reader.lineNumber()));
    return definition;
}

Error ScriptingDefinition::add(const ScriptingDefinition &other, const QString &name)
{
    for (const ScriptingInterface &interface : other.m_interfaces) {
        // Each interface is appended before the next one is tested, so this also finds a name used
        // twice within one file. Interfaces appended before the duplicate stay, so the object
        // should be discarded after an error.
        if (interfaceNamed(interface.name))
            return Error(kErrorDomain, ErrorInvalid,
                         QStringLiteral("%1 defines the interface %2 a second time.").arg(name, interface.name));
        m_interfaces.append(interface);
    }
    return {};
}

Error ScriptingDefinition::validate(const QString &name) const
{
    const auto invalid = [&name](const QString &what) {
        return Error(kErrorDomain, ErrorInvalid, QStringLiteral("The scripting definition %1: %2").arg(name, what));
    };
    for (const ScriptingInterface &interface : m_interfaces) {
        if (interface.name.isEmpty())
            return invalid(QStringLiteral("an interface has no name"));
        // Methods and properties share one set of names, so a property cannot be called like a
        // method of the same interface.
        QSet<QString> names;
        for (const ScriptingMethod &method : interface.methods) {
            const QString where = interface.name + QLatin1Char('.') + method.name;
            if (method.name.isEmpty() || names.contains(method.name))
                return invalid(QStringLiteral("%1: a method without a name or defined twice").arg(where));
            names.insert(method.name);
            // The comparison is true when both keys are empty or both are set; a method either
            // runs a command or lists elements.
            if (method.key.isEmpty() == method.elementKey.isEmpty())
                return invalid(QStringLiteral("%1 needs either a model key or an element key").arg(where));
            // The joined signature is enough to prove a single output: "ao" could otherwise come
            // only from "a" and "o", and "a" is refused as a type below.
            if (!method.elementKey.isEmpty() && (!method.inputs().isEmpty() || method.outputSignature() != QLatin1String("ao")))
                return invalid(QStringLiteral("%1 lists elements: no arguments, one answer of type ao").arg(where));
            for (const ScriptingArgument &argument : method.arguments) {
                if (!plainTypes().contains(argument.type))
                    return invalid(QStringLiteral("%1: argument %2 has the type '%3', which cannot be checked")
                                       .arg(where, argument.name, argument.type));
                // Checks are for values that arrive, so for outputs the type is all that counts.
                if (!argument.isInput)
                    continue;
                if (!checkFitsType(argument.check, argument.type))
                    return invalid(QStringLiteral("%1: argument %2 has the check '%3', which does not fit its type")
                                       .arg(where, argument.name, argument.check));
                if (argument.check.startsWith(QLatin1String("record:"))) {
                    const ScriptingInterface *record = interfaceNamed(argument.check.section(QLatin1Char(':'), 1));
                    if (!record)
                        return invalid(QStringLiteral("%1: argument %2 names an interface that is not defined")
                                           .arg(where, argument.name));
                    // record() refuses names that are unknown or not writable, so a required name
                    // of that kind could never be supplied by a caller.
                    for (const QString &required : argument.requiredOneOf) {
                        const ScriptingProperty *property = record->property(required);
                        if (!property || !property->writable)
                            return invalid(QStringLiteral("%1: argument %2 requires %3, which is not settable")
                                               .arg(where, argument.name, required));
                    }
                } else if (argument.type == QLatin1String("a{sv}") || argument.type == QLatin1String("aa{sv}")) {
                    // Without a record there would be no properties to check the entries against.
                    return invalid(QStringLiteral("%1: the dictionary %2 needs a record check").arg(where, argument.name));
                }
            }
        }
        for (const ScriptingProperty &property : interface.properties) {
            const QString where = interface.name + QLatin1Char('.') + property.name;
            if (property.name.isEmpty() || names.contains(property.name) || property.key.isEmpty())
                return invalid(QStringLiteral("%1: a property without a name or a key, or defined twice").arg(where));
            names.insert(property.name);
            // The test for a leading "a" removes "ao" and both dictionary types, which leaves
            // single values.
            if (!plainTypes().contains(property.type) || property.type.startsWith(QLatin1Char('a')))
                return invalid(QStringLiteral("%1 has the type '%2', which a property cannot have").arg(where, property.type));
            // Checks with a colon need a target object or a record interface, and
            // modelPropertyValue has neither. For a property this leaves "finite", "absolutePath",
            // "fileURL" and "name".
            if (!property.check.isEmpty() && (property.check.contains(QLatin1Char(':')) ||
                                              !checkFitsType(property.check, property.type)))
                return invalid(QStringLiteral("%1 has the check '%2', which does not fit it").arg(where, property.check));
        }
    }
    return {};
}

// The pointer leads into the list of this definition, and add() may move the list's contents, so
// it should not be kept across a merge.
const ScriptingInterface *ScriptingDefinition::interfaceNamed(const QString &name) const
{
    for (const ScriptingInterface &interface : m_interfaces)
        if (interface.name == name)
            return &interface;
    return nullptr;
}

} // namespace platform
