/*
 * Values from the bus are compared by their exact D-Bus signature with the declared type, then put
 * through the declared check, and go on unchanged or, for dictionaries, rebuilt under model keys.
 * Arguments that name a record are unpacked entry by entry, and each entry passes through the same
 * steps as a single property value. The other direction, busValue, narrows a model value to the
 * declared type and refuses it when the value would not survive. No state is kept between calls,
 * and the first failure ends the work with an error.
 */
#include "platform/ScriptingArguments.h"

#include "platform/ScriptingObject.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QSet>
#include <QUrl>

#include <cmath>
#include <limits>
#include <optional>

namespace platform {

namespace {

Error wrongType(const QString &what, const QString &expected, const QString &received)
{
    // All three texts go into one arg() call, so a percent sign followed by a digit inside one of
    // them is not taken for a place marker. An empty type, meaning the value has no D-Bus type, is
    // shown as a question mark.
    return Error(ScriptingArguments::kErrorDomain, ScriptingArguments::ErrorWrongType,
                 QStringLiteral("%1 must be of type '%2', not '%3'.")
                     .arg(what, expected, received.isEmpty() ? QStringLiteral("?") : received));
}

Error outOfRange(const QString &text)
{
    return Error(ScriptingArguments::kErrorDomain, ScriptingArguments::ErrorOutOfRange, text);
}

// A whole number of one of the integer types, as a signed 64-bit value;
// none for anything else (floating point numbers, texts, Booleans).
std::optional<qint64> integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong unsignedValue = value.toULongLong();
        // Above the signed maximum the cast below would turn the number negative, so it is
        // reported as no integer. busValue takes such values for "t" before it comes here.
        if (unsignedValue > qulonglong(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return qint64(unsignedValue);
    }
    default:
        return std::nullopt;
    }
}

bool isValidObjectPath(const QString &path)
{
    // The root is the one path that may end in a slash, so it must be accepted before the test
    // below.
    if (path == QLatin1String("/"))
        return true;
    if (!path.startsWith(QLatin1Char('/')) || path.endsWith(QLatin1Char('/')))
        return false;
    const QStringList segments = path.mid(1).split(QLatin1Char('/'));
    for (const QString &segment : segments) {
        // An empty segment means two slashes in a row: "//a" splits into an empty text and "a".
        if (segment.isEmpty())
            return false;
        // isLetterOrNumber() also accepts letters outside ASCII, hence the bound of 128. "/a/b_1"
        // passes, "/a/b-1" does not.
        for (const QChar c : segment)
            if (!(c.isLetterOrNumber() && c.unicode() < 128) && c != QLatin1Char('_'))
                return false;
    }
    return true;
}

} // namespace

QString ScriptingArguments::typeOfReceivedValue(const QVariant &value)
{
    // QtDBus hands over containers it has not unpacked as a QDBusArgument, whose signature is that
    // of the element at the current reading position. It must be asked before anything is read
    // from the argument.
    if (value.metaType() == QMetaType::fromType<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    if (value.metaType() == QMetaType::fromType<QDBusVariant>())
        return QStringLiteral("v");
    if (!value.isValid())
        return {};
    // The signature is null for a type that QtDBus does not know; the empty text returned then
    // matches no declared type.
    const char *signature = QDBusMetaType::typeToSignature(value.metaType());
    return signature ? QString::fromLatin1(signature) : QString();
}

Error ScriptingArguments::checkValue(const QString &check, const QString &what, const QVariant &value,
                                     const ScriptingObject *target)
{
    if (check.isEmpty())
        return {};
    // Infinities and NaN are legal values of the D-Bus type "d", so the type check alone lets them
    // through.
    if (check == QLatin1String("finite")) {
        if (!std::isfinite(value.toDouble()))
            return outOfRange(QStringLiteral("%1 must be a finite number.").arg(what));
        return {};
    }
    // A test of the text alone: the path need not exist.
    if (check == QLatin1String("absolutePath")) {
        const QString path = value.toString();
        if (path.isEmpty() || !path.startsWith(QLatin1Char('/')))
            return outOfRange(QStringLiteral("%1 must be an absolute path, not '%2'.").arg(what, path));
        return {};
    }
    // The length counts UTF-16 units. A text of 256 passes, one of 257 is refused, and an empty
    // one passes.
    if (check == QLatin1String("name")) {
        if (value.toString().size() > kMaximumNameLength)
            return outOfRange(QStringLiteral("%1 must be a name of at most %2 characters, not %3.")
                                  .arg(what)
                                  .arg(kMaximumNameLength)
                                  .arg(value.toString().size()));
        return {};
    }
    if (check == QLatin1String("fileURL")) {
        const QString text = value.toString();
        const QUrl url(text, QUrl::StrictMode);
        const bool localHost = url.host().isEmpty() || url.host() == QLatin1String("localhost");
        if (!url.isValid() || url.scheme() != QLatin1String("file") || !localHost || url.hasQuery() ||
            url.hasFragment() || !url.path().startsWith(QLatin1Char('/')))
            return outOfRange(QStringLiteral("%1 must be a file: URL of an absolute path, not '%2'.").arg(what, text));
        return {};
    }
    const bool below = check.startsWith(QLatin1String("elementIndex:"));
    // Both checks carry an element key after the first colon. With 3 elements, elementIndex takes
    // 0 to 2 and insertionIndex takes 0 to 3, since a new element may go behind the last. Without
    // a target the count is 0, so no element index passes.
    if (below || check.startsWith(QLatin1String("insertionIndex:"))) {
        const QString key = check.section(QLatin1Char(':'), 1);
        const qsizetype count = target ? target->countOfScriptingElements(key) : 0;
        const qint64 index = value.toLongLong();
        if (index < 0 || (below ? index >= count : index > count))
            return outOfRange(QStringLiteral("%1 %2 is outside the %3 %4 (%5 of them).")
                                  .arg(what)
                                  .arg(index)
                                  .arg(below ? QStringLiteral("indexes of the") : QStringLiteral("places for new"))
                                  .arg(key)
                                  .arg(count));
        return {};
    }
    // ScriptingDefinition refuses unknown checks; nothing unknown passes.
    return outOfRange(QStringLiteral("%1 has a check that is not known: %2.").arg(what, check));
}

Result<QVariant> ScriptingArguments::record(const ScriptingArgument &declared, const QVariant &received,
                                            const ScriptingInterface &interface)
{
    const QString what = QStringLiteral("The argument %1").arg(declared.name);
    const QString type = typeOfReceivedValue(received);
    if (type != QLatin1String("a{sv}"))
        return wrongType(what, QStringLiteral("a{sv}"), type);

    QVariantMap map;
    QSet<QString> seen;
    // The const matters: QDBusArgument overloads beginMapEntry(), endMapEntry() and endMap(), and
    // the const versions read while the others write.
    const QDBusArgument argument = received.value<QDBusArgument>();
    argument.beginMap();
    while (!argument.atEnd()) {
        QString name;
        QDBusVariant boxed;
        argument.beginMapEntry();
        argument >> name >> boxed;
        argument.endMapEntry();
        // The map would silently keep the last of two equal names, so repeats are refused. The set
        // holds the names as received, because the map below is keyed by model keys.
        if (seen.contains(name))
            return outOfRange(QStringLiteral("%1 names %2 twice.").arg(what, name));
        seen.insert(name);
        const ScriptingProperty *property = interface.property(name);
        if (!property)
            return Error(kErrorDomain, ErrorNotSettable,
                         QStringLiteral("%1: %2 is not a property of %3.").arg(what, name, interface.name));
        if (!property->writable)
            return Error(kErrorDomain, ErrorNotSettable, QStringLiteral("%1: %2 cannot be set.").arg(what, name));
        // The entry's inner value is checked like a property set on its own, against the
        // property's type and check.
        const Result<QVariant> value = modelPropertyValue(*property, boxed.variant());
        if (!value)
            return value.error();
        map.insert(property->key, *value);
    }
    argument.endMap();

    // The names are those of the bus, not model keys. Given "A" and "B", a record with neither or
    // with both is refused.
    if (!declared.requiredOneOf.isEmpty()) {
        qsizetype present = 0;
        for (const QString &name : declared.requiredOneOf)
            present += seen.contains(name) ? 1 : 0;
        if (present != 1)
            return outOfRange(QStringLiteral("%1 needs exactly one of %2.")
                                  .arg(what, declared.requiredOneOf.join(QStringLiteral(", "))));
    }
    return QVariant(map);
}

Result<QVariant> ScriptingArguments::modelArgument(const ScriptingArgument &declared, const QVariant &received,
                                                   const ScriptingDefinition &definition, const ScriptingObject &target)
{
    const QString what = QStringLiteral("The argument %1").arg(declared.name);
    // Record checks need the definition to find the interface whose properties the entries may
    // name, so they are handled before checkValue, which does not know them.
    if (declared.check.startsWith(QLatin1String("record:"))) {
        const ScriptingInterface *interface = definition.interfaceNamed(declared.check.section(QLatin1Char(':'), 1));
        if (!interface)
            return outOfRange(QStringLiteral("%1 names a record that is not defined.").arg(what));
        if (declared.type == QLatin1String("a{sv}"))
            return record(declared, received, *interface);
        // A list of records.
        const QString type = typeOfReceivedValue(received);
        if (type != QLatin1String("aa{sv}"))
            return wrongType(what, declared.type, type);
        QVariantList records;
        const QDBusArgument argument = received.value<QDBusArgument>();
        argument.beginArray();
        while (!argument.atEnd()) {
            // Each element read as a variant keeps its marshalled form for
            // the record's own checks.
            QVariant element = argument.asVariant();
            // One bad record refuses the whole list. The position in the message counts from 0:
            // when the third record fails, two are stored and it is called "Record 2".
            const Result<QVariant> one = record(declared, element, *interface);
            if (!one)
                return Error(one.error().domain(), one.error().code(),
                             QStringLiteral("Record %1: %2").arg(records.size()).arg(one.error().description()));
            records.append(*one);
        }
        argument.endArray();
        return QVariant(records);
    }

    const QString type = typeOfReceivedValue(received);
    // No conversion is tried: an "i" sent where "u" is declared is refused, even when its value
    // would fit.
    if (type != declared.type)
        return wrongType(what, declared.type, type);
    if (const Error error = checkValue(declared.check, what, received, &target))
        return error;
    return received;
}

Result<QVariant> ScriptingArguments::modelPropertyValue(const ScriptingProperty &property, const QVariant &received)
{
    const QString what = QStringLiteral("The property %1").arg(property.name);
    const QString type = typeOfReceivedValue(received);
    if (type != property.type)
        return wrongType(what, property.type, type);
    // No target is passed, so a check that counts elements could not work here; validate() keeps
    // such checks off properties.
    if (const Error error = checkValue(property.check, what, received, nullptr))
        return error;
    return received;
}

Result<QVariant> ScriptingArguments::busValue(const QString &type, const QVariant &value)
{
    const auto doesNotFit = [&type, &value] {
        return Error(kErrorDomain, ErrorWrongType,
                     QStringLiteral("The answer '%1' does not fit the type '%2'.").arg(value.toString(), type));
    };
    if (type == QLatin1String("b")) {
        if (value.typeId() != QMetaType::Bool)
            return doesNotFit();
        return QVariant(value.toBool());
    }
    if (type == QLatin1String("d")) {
        // Whole numbers are accepted for "d" and widened, but texts and Booleans are not, although
        // QVariant could convert them.
        if (value.typeId() != QMetaType::Double && value.typeId() != QMetaType::Float && !integerValue(value))
            return doesNotFit();
        return QVariant(value.toDouble());
    }
    if (type == QLatin1String("s")) {
        if (value.typeId() != QMetaType::QString)
            return doesNotFit();
        return value;
    }
    // Taken before the signed path below, which would refuse values from 2^63 upwards.
    if (type == QLatin1String("t") && value.typeId() == QMetaType::ULongLong)
        return QVariant(value.toULongLong());
    if (type == QLatin1String("u") || type == QLatin1String("i") || type == QLatin1String("x") ||
        type == QLatin1String("t")) {
        const std::optional<qint64> number = integerValue(value);
        if (!number)
            return doesNotFit();
        if (type == QLatin1String("u")) {
            // The cast would wrap without this test: -1 would be sent as 4294967295.
            if (*number < 0 || *number > qint64(std::numeric_limits<uint32_t>::max()))
                return doesNotFit();
            return QVariant(uint(*number));
        }
        if (type == QLatin1String("i")) {
            if (*number < std::numeric_limits<int32_t>::min() || *number > std::numeric_limits<int32_t>::max())
                return doesNotFit();
            return QVariant(int(*number));
        }
        if (type == QLatin1String("x"))
            return QVariant(qlonglong(*number));
        if (*number < 0)
            return doesNotFit();
        return QVariant(qulonglong(*number));
    }
    if (type == QLatin1String("o")) {
        const QString path = value.toString();
        // An empty or malformed path must not reach the message, as D-Bus does not allow one
        // there.
        if (value.typeId() != QMetaType::QString || !isValidObjectPath(path))
            return doesNotFit();
        return QVariant::fromValue(QDBusObjectPath(path));
    }
    if (type == QLatin1String("ao")) {
        // One invalid path refuses the whole list, while an empty list gives an empty array.
        if (value.typeId() != QMetaType::QStringList)
            return doesNotFit();
        QList<QDBusObjectPath> paths;
        for (const QString &path : value.toStringList()) {
            if (!isValidObjectPath(path))
                return doesNotFit();
            paths.append(QDBusObjectPath(path));
        }
        return QVariant::fromValue(paths);
    }
    // Types without a branch above, "a{sv}" and "aa{sv}" among them, are refused whatever the
    // value.
    return doesNotFit();
}

} // namespace platform
