/*
 * Keeps typed settings in an INI file by turning each value into tagged text and back. The
 * Defaults objects are thin fronts: they check or convert values and hand the work to a
 * DefaultsStore, which forPath shares among objects opened on the same absolute path. The store
 * answers reads from decoded maps in memory, stored values before registered ones, and a change
 * updates the map, then QSettings, then syncs the file. Listeners are signalled last, once the
 * value lock is released, so a callback can call back into the store.
 */
#include "platform/Defaults.h"

#include "platform/Folders.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSettings>
#include <QThread>
#include <QTimeZone>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <vector>

namespace platform {

// Encoding of values in the INI file.
//
// QSettings writes numbers and Booleans as bare text and reads every bare
// value back as a string, so their type would be lost; nested values it would
// write as binary QDataStream blobs. Each value is therefore stored as text
// that names its type:
//   text            as is ("@" doubled when it starts with "@")
//   Boolean         @Bool(true)
//   integer         @Int(-12)      unsigned: @UInt(12)
//   double          @Double(0.5)   C locale, shortest form that reads back exactly
//   data            @Data(<base64>)
//   date            @Date(2024-03-31T01:30:00.000Z)   ISO 8601, UTC, milliseconds
//   list            @List(<JSON array>)
//   dictionary      @Map(<JSON object>)
// Inside the JSON, lists are arrays, dictionaries objects, Booleans JSON
// Booleans and every other value a JSON string holding its tagged text.
// (QSettings in turn doubles the leading "@" in the file: "@@Int(2)".)
// Bare text written by hand reads as text; the typed getters read numbers
// from it in the C locale.
namespace {

// Plain literals, not QString objects: values may be read and written
// during static initialisation, before other files' globals exist.
constexpr QLatin1Char kAt('@');

// NaN and the infinities are written as fixed words that parseDouble matches by name, so the two
// functions must change together. Other numbers take the shortest text that reads back to the same
// double: 0.1 gives "0.1", while a float 0.1f, widened first, gives "0.10000000149011612".
QString doubleText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    return QLocale::c().toString(value, 'g', QLocale::FloatingPointShortest);
}

// Reads what doubleText writes and also numbers typed by hand, hence the trimming. An unreadable
// text gives nullopt rather than 0, so callers can tell a failure from a real zero.
std::optional<double> parseDouble(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed == QLatin1String("nan"))
        return std::nan("");
    if (trimmed == QLatin1String("inf"))
        return HUGE_VAL;
    if (trimmed == QLatin1String("-inf"))
        return -HUGE_VAL;
    bool ok = false;
    const double value = QLocale::c().toDouble(trimmed, &ok);
    return ok ? std::optional<double>(value) : std::nullopt;
}

bool isEncodable(const QVariant &value);

// Decides whether encodeText has a form for the value. Containers are checked item by item to the
// bottom, so one unsupported or invalid item refuses the whole list or map instead of being
// dropped silently. The type list has to match the cases of encodeText.
bool isEncodable(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: case QMetaType::Bool:
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
    case QMetaType::Short: case QMetaType::UShort: case QMetaType::Long: case QMetaType::ULong:
    case QMetaType::Char: case QMetaType::SChar: case QMetaType::UChar:
    case QMetaType::Double: case QMetaType::Float:
    case QMetaType::QByteArray: case QMetaType::QStringList:
        return true;
    // An invalid date has no ISO text that would read back, so it is refused here.
    case QMetaType::QDateTime:
    case QMetaType::QDate:
        return value.toDateTime().isValid();
    case QMetaType::QUrl:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &item : value.toList()) {
            if (!isEncodable(item))
                return false;
        }
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant &item : value.toMap()) {
            if (!isEncodable(item))
                return false;
        }
        return true;
    default:
        return false;
    }
}

// Declared ahead because encodeText and encodeJson call each other: text for a container needs its
// JSON, and JSON leaves need their tagged text.
QJsonValue encodeJson(const QVariant &value);

// Gives the text kept in the file for one value. Types outside the switch yield an empty string,
// so callers check isEncodable first. Narrow integer types share one tag and come back as 64-bit
// integers.
QString encodeText(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString();
        // Doubling a leading "@" keeps user text from being taken for a tag: the text "@Int(5)" is
        // stored as "@@Int(5)" and decodeText strips one "@" again.
        return text.startsWith(kAt) ? kAt + text : text;
    }
    // A URL has no tag of its own, so it reads back from the store as plain text.
    case QMetaType::QUrl: {
        const QString text = value.toUrl().toString();
        return text.startsWith(kAt) ? kAt + text : text;
    }
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("@Bool(true)") : QStringLiteral("@Bool(false)");
    // Unsigned values have their own tag because the upper half of the 64-bit range does not fit
    // the signed number that "Int" is parsed into.
    case QMetaType::UInt: case QMetaType::ULongLong: case QMetaType::UShort: case QMetaType::ULong:
    case QMetaType::UChar:
        return QStringLiteral("@UInt(%1)").arg(value.toULongLong());
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::Short: case QMetaType::Long:
    case QMetaType::Char: case QMetaType::SChar:
        return QStringLiteral("@Int(%1)").arg(value.toLongLong());
    case QMetaType::Double: case QMetaType::Float:
        return QStringLiteral("@Double(%1)").arg(doubleText(value.toDouble()));
    case QMetaType::QByteArray:
        return QStringLiteral("@Data(%1)").arg(QString::fromLatin1(value.toByteArray().toBase64()));
    // Written in UTC so that the stored moment does not depend on the zone: noon at UTC+2 is
    // stored as 10:00:00.000Z. A plain QDate becomes a date with a time and reads back as a
    // QDateTime.
    case QMetaType::QDateTime: case QMetaType::QDate:
        return QStringLiteral("@Date(%1)")
            .arg(value.toDateTime().toUTC().toString(Qt::ISODateWithMs));
    // A list of the integer 1, true and the text "a" becomes @List(["@Int(1)",true,"a"]). Both
    // list types use the same tag, and decoding gives a QVariantList for either.
    case QMetaType::QStringList: case QMetaType::QVariantList:
        return QStringLiteral("@List(%1)")
            .arg(QString::fromUtf8(QJsonDocument(encodeJson(value).toArray()).toJson(QJsonDocument::Compact)));
    case QMetaType::QVariantMap:
        return QStringLiteral("@Map(%1)")
            .arg(QString::fromUtf8(QJsonDocument(encodeJson(value).toObject()).toJson(QJsonDocument::Compact)));
    default:
        return {};
    }
}

QJsonValue encodeJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        for (const QVariant &item : value.toList())
            array.append(encodeJson(item));
        return array;
    }
    case QMetaType::QVariantMap: {
        QJsonObject object;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            object.insert(it.key(), encodeJson(it.value()));
        return object;
    }
    // Numbers also go in as tagged strings, not JSON numbers, because a JSON number would lose the
    // difference between integer, unsigned and double.
    default:
        return encodeText(value);
    }
}

// Returns the inner text when `text` is "@Tag(inner)".
std::optional<QString> tagged(const QString &text, QLatin1String tag)
{
    // The 3 counts "@", "(" and ")". For "@Int(5)" the size is 7 and the tag 3 long, so the inner
    // text starts at 5 and is 7 - 3 - 3 = 1 character; "@Int()" just passes and gives an empty
    // inner text.
    if (text.size() < tag.size() + 3 || !text.endsWith(QLatin1Char(')')))
        return std::nullopt;
    if (!QStringView(text).mid(1).startsWith(tag) || text.at(tag.size() + 1) != QLatin1Char('('))
        return std::nullopt;
    return text.mid(tag.size() + 2, text.size() - tag.size() - 3);
}

QVariant decodeJson(const QJsonValue &value);

// Inverse of encodeText. Each branch returns only if its inner text parses; otherwise control
// falls through to the warning at the end and the whole text is kept. "@Bool(yes)" therefore reads
// as the text "@Bool(yes)", and if stored again it is written as "@@Bool(yes)", which still
// decodes to the same text.
QVariant decodeText(const QString &text)
{
    if (!text.startsWith(kAt))
        return text;
    // Has to come before the tag checks: a doubled "@" marks plain text whatever follows it.
    if (text.startsWith(QLatin1String("@@")))
        return text.mid(1);
    if (auto inner = tagged(text, QLatin1String("Bool"))) {
        if (*inner == QLatin1String("true"))
            return true;
        if (*inner == QLatin1String("false"))
            return false;
    } else if (auto inner = tagged(text, QLatin1String("Int"))) {
        bool ok = false;
        const qint64 number = inner->toLongLong(&ok);
        if (ok)
            return number;
    } else if (auto inner = tagged(text, QLatin1String("UInt"))) {
        bool ok = false;
        const quint64 number = inner->toULongLong(&ok);
        if (ok)
            return number;
    } else if (auto inner = tagged(text, QLatin1String("Double"))) {
        if (const auto number = parseDouble(*inner))
            return *number;
    } else if (auto inner = tagged(text, QLatin1String("Data"))) {
        // Strict decoding makes damaged base64 fail; the default mode skips invalid characters and
        // would return altered bytes.
        auto decoded = QByteArray::fromBase64Encoding(inner->toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        if (decoded)
            return *decoded;
    } else if (auto inner = tagged(text, QLatin1String("Date"))) {
        const QDateTime date = QDateTime::fromString(*inner, Qt::ISODateWithMs);
        // The stored UTC moment is handed out in local time; the moment itself stays the same.
        if (date.isValid())
            return date.toLocalTime();
    } else if (auto inner = tagged(text, QLatin1String("List"))) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(inner->toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isArray())
            return decodeJson(document.array());
    } else if (auto inner = tagged(text, QLatin1String("Map"))) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(inner->toUtf8(), &error);
        if (error.error == QJsonParseError::NoError && document.isObject())
            return decodeJson(document.object());
    }
    // Unknown or damaged tag: keep the text rather than lose the value.
    qWarning().noquote() << "Defaults: a stored value could not be decoded and is read as text:" << text.left(80);
    return text;
}

QVariant decodeJson(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool();
    case QJsonValue::Double: {
        // Written by hand: whole numbers read as integers.
        const double number = value.toDouble();
        // 9.0e15 lies just under 2^53 (about 9.007e15), the limit up to which a double holds each
        // whole number exactly. So 3 becomes the integer 3, while 2.5 and 1e300 stay doubles.
        if (std::trunc(number) == number && std::fabs(number) < 9.0e15)
            return qint64(number);
        return number;
    }
    case QJsonValue::String:
        return decodeText(value.toString());
    case QJsonValue::Array: {
        QVariantList list;
        for (const QJsonValue &item : value.toArray())
            list.append(decodeJson(item));
        return list;
    }
    case QJsonValue::Object: {
        QVariantMap map;
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            map.insert(it.key(), decodeJson(it.value()));
        return map;
    }
    // A JSON null becomes an invalid QVariant.
    default:
        return {};
    }
}

// Values compared for "did it change": QVariant's own comparison converts
// between numbers and texts; here a type change counts as a change too.
bool sameValue(const QVariant &a, const QVariant &b)
{
    return a.typeId() == b.typeId() && a == b;
}

} // namespace

// One file's settings, shared by every Defaults object on that file.
class DefaultsStore
{
public:
    // Decodes the whole file once. Later reads use m_stored and do not go back to QSettings, which
    // from then on serves for writing.
    explicit DefaultsStore(const QString &path)
        : m_path(path), m_settings(std::make_unique<QSettings>(path, QSettings::IniFormat))
    {
        const QStringList keys = m_settings->allKeys();
        for (const QString &key : keys)
            m_stored.insert(key, decodeText(m_settings->value(key).toString()));
    }

    // Finds the live store for a path or creates one. The absolute path is the key, so a relative
    // and an absolute spelling of one file meet in the same store. The map holds weak pointers: a
    // store ends with its last Defaults object, and the next request loads the file again.
    static std::shared_ptr<DefaultsStore> forPath(const QString &path)
    {
        static std::mutex mutex;
        static std::map<QString, std::weak_ptr<DefaultsStore>> stores;
        const QString key = QFileInfo(path).absoluteFilePath();
        // Held while a new store is built too, so two threads asking at once cannot end up with
        // two separate copies of one file.
        std::lock_guard lock(mutex);
        if (auto store = stores[key].lock())
            return store;
        auto store = std::make_shared<DefaultsStore>(key);
        stores[key] = store;
        return store;
    }

    QString path() const { return m_path; }

    // A stored value hides a registered one even when they are equal. An unknown key gives an
    // invalid QVariant.
    QVariant value(const QString &key) const
    {
        std::shared_lock lock(m_lock);
        auto it = m_stored.constFind(key);
        if (it != m_stored.constEnd())
            return *it;
        return m_registered.value(key);
    }

    QVariantMap storedValues() const
    {
        std::shared_lock lock(m_lock);
        return m_stored;
    }

    void registerDefaults(const QVariantMap &defaults)
    {
        // Changes are collected under the lock and signalled after it, since an observer that
        // reads a value would otherwise wait for a lock its own thread holds.
        std::vector<std::pair<QString, QVariant>> changes;
        {
            std::unique_lock lock(m_lock);
            for (auto it = defaults.begin(); it != defaults.end(); ++it) {
                const QVariant old = m_registered.value(it.key());
                m_registered.insert(it.key(), it.value());
                // A stored value hides the new registration, so for such a key nothing visible has
                // changed. Registering the same value of the same type again is not signalled
                // either.
                if (!m_stored.contains(it.key()) && !sameValue(old, it.value()))
                    changes.emplace_back(it.key(), it.value());
            }
        }
        notify(changes);
    }

    // Returns whether the file was written. On failure the new value still stands in memory and
    // observers are still told. The value must have passed isEncodable, because encodeText would
    // turn another type into an empty text.
    bool setValue(const QString &key, const QVariant &value)
    {
        QVariant newValue;
        bool written = true;
        {
            std::unique_lock lock(m_lock);
            const QVariant old = m_stored.contains(key) ? m_stored.value(key) : m_registered.value(key);
            // Dates and lists of strings come back in their stored forms.
            const QString text = encodeText(value);
            // Memory takes the decoded text rather than the caller's value, so readers see now
            // what they would see after a restart: an int 5 is held as a 64-bit 5. This also has
            // to precede syncLocked, which may rebuild the file from m_stored.
            m_stored.insert(key, decodeText(text));
            m_settings->setValue(key, text);
            written = syncLocked();
            newValue = m_stored.value(key);
            // Compared after the write: storing a value equal to the registered one still puts it
            // in the file, but value(key) gives the same answer, so no signal is sent.
            if (sameValue(old, newValue))
                return written;
        }
        notify({{key, newValue}});
        return written;
    }

    // Removes the stored value, which uncovers the registered one. Observers receive that value,
    // or an invalid QVariant if none is registered, and hear nothing when it equals the removed
    // one.
    void removeKey(const QString &key)
    {
        QVariant newValue;
        {
            std::unique_lock lock(m_lock);
            if (!m_stored.contains(key))
                return;
            // Taken out of the map before syncing, so that a full rewrite from m_stored does not
            // bring the key back.
            const QVariant old = m_stored.take(key);
            m_settings->remove(key);
            syncLocked();
            newValue = m_registered.value(key);
            if (sameValue(old, newValue))
                return;
        }
        notify({{key, newValue}});
    }

    bool synchronize()
    {
        std::unique_lock lock(m_lock);
        return syncLocked();
    }

    void addListener(Defaults *listener)
    {
        std::lock_guard lock(m_listenersLock);
        m_listeners.push_back(listener);
    }

    void removeListener(Defaults *listener)
    {
        std::lock_guard lock(m_listenersLock);
        std::erase(m_listeners, listener);
    }

private:
    // Call with m_lock held exclusively: it may replace m_settings and reads m_stored. m_stored
    // must already hold the change being written.
    bool syncLocked()
    {
        if (m_rewriteAll) {
            // The last write failed: this object's file may lack any change
            // made since, so write everything again. QSettings keeps its first
            // error for good: use a new object.
            m_settings = std::make_unique<QSettings>(m_path, QSettings::IniFormat);
            // Clearing first also drops keys that were removed while the file could not be
            // written.
            m_settings->clear();
            for (auto it = m_stored.constBegin(); it != m_stored.constEnd(); ++it)
                m_settings->setValue(it.key(), encodeText(it.value()));
        }
        m_settings->sync();
        if (m_settings->status() != QSettings::NoError) {
            qWarning().noquote() << "Defaults: the settings file" << m_path
                                 << "could not be written; changes are kept for this run only";
            // Stays set until a sync succeeds, so each later change or synchronize() tries the
            // full rewrite again.
            m_rewriteAll = true;
            return false;
        }
        m_rewriteAll = false;
        return true;
    }

    // Emits outside the value lock, so observers may read (or change) values.
    void notify(const std::vector<std::pair<QString, QVariant>> &changes)
    {
        if (changes.empty())
            return;
        // Held during the emits, so an object being destroyed on another thread waits in
        // removeListener until the signalling is over.
        std::lock_guard lock(m_listenersLock);
        // A copy, because observers may create or destroy Defaults objects and so alter
        // m_listeners during the loop. Objects added meanwhile are not told of these changes.
        const std::vector<Defaults *> listeners = m_listeners;
        for (const auto &[key, value] : changes) {
            for (Defaults *listener : listeners) {
                // An observer may have destroyed another object on this file.
                if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
                    emit listener->valueChanged(key, value);
            }
        }
    }

    // Never changes after construction, so path() reads it without a lock.
    const QString m_path;
    // Guards the two maps and m_settings. A standard lock, which thread
    // checkers see, where Qt's reader-writer lock works out of their sight.
    mutable std::shared_mutex m_lock;
    std::unique_ptr<QSettings> m_settings;
    bool m_rewriteAll = false;          // a write failed; the file may be behind
    QVariantMap m_stored;               // decoded copy of the file
    QVariantMap m_registered;           // factory values, never written

    // Recursive: an observer may change a value from inside valueChanged.
    std::recursive_mutex m_listenersLock;
    // Not owned: each Defaults adds itself in its constructor and takes itself out in its
    // destructor.
    std::vector<Defaults *> m_listeners;
};

// Builds the instance on the first call; C++ makes other threads wait until the lambda has
// finished. The name is read only then, so naming the application later does not move the settings
// to another file.
Defaults &Defaults::standard()
{
    static Defaults *instance = [] {
        QString name = QCoreApplication::applicationName();
        if (name.isEmpty()) {
            // Too early: the file would not be the application's own.
            qWarning().noquote() << "Defaults: the standard settings were used before the application was named";
            name = QStringLiteral("Vantelo");
        }
        const QString folder = Folders::preferencesFolder() + QStringLiteral("/Kelvra");
        // Done before the file is opened. A failure is only logged, and the settings then still
        // work from memory.
        if (const Error error = Folders::ensureFolder(folder))
            qWarning().noquote() << "Defaults:" << error.toString();
        auto *defaults = new Defaults(folder + QLatin1Char('/') + name + QStringLiteral(".ini"));
        // Lives for the whole process; belongs to the main thread so that
        // queued work aimed at it never waits on a worker thread that ended.
        if (QCoreApplication *app = QCoreApplication::instance())
            defaults->moveToThread(app->thread());
        return defaults;
    }();
    return *instance;
}

Defaults::Defaults(const QString &filePath, QObject *parent)
    : QObject(parent), m_store(DefaultsStore::forPath(filePath))
{
    m_store->addListener(this);
}

Defaults::~Defaults()
{
    // Runs before the QObject part is torn down, so the store cannot emit a signal through a
    // half-destroyed object.
    m_store->removeListener(this);
}

QString Defaults::filePath() const
{
    return m_store->path();
}

void Defaults::registerDefaults(const QVariantMap &defaults)
{
    m_store->registerDefaults(defaults);
}

QVariant Defaults::value(const QString &key) const
{
    return m_store->value(key);
}

QVariantMap Defaults::storedValues() const
{
    return m_store->storedValues();
}

// Texts other than "yes" and "true" count as numbers: "1" and "0.5" read as true, while "0" and
// "no" read as false.
bool Defaults::boolForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        if (text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0
            || text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            return true;
        const auto number = parseDouble(text);
        return number && *number != 0;
    }
    case QMetaType::Double: case QMetaType::Float:
        return value.toDouble() != 0;
    default:
        // Covers the integer types. An absent key arrives here as an invalid QVariant, which
        // cannot be converted and reads as false. Data is shut out explicitly so that bytes
        // holding digits are not read as a number.
        if (value.canConvert<qlonglong>() && value.typeId() != QMetaType::QByteArray)
            return value.toLongLong() != 0;
        return false;
    }
}

qint64 Defaults::integerForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    switch (value.typeId()) {
    case QMetaType::QString: {
        const QString text = value.toString().trimmed();
        bool ok = false;
        // Tried before the double route because it is exact: "9007199254740993" lies above 2^53
        // and would be rounded as a double. Texts such as "2.7" or "1e3" fail here and are read
        // below as 2 and 1000.
        const qint64 number = QLocale::c().toLongLong(text, &ok);
        if (ok)
            return number;
        const auto real = parseDouble(text);
        // 9.2e18 stays below 2^63 (about 9.223e18). Converting a double beyond the range of qint64
        // is undefined in C++, so larger values, infinities and NaN give 0.
        if (real && std::isfinite(*real) && std::fabs(*real) < 9.2e18)
            return qint64(*real);
        return 0;
    }
    case QMetaType::Double: case QMetaType::Float: {
        const double real = value.toDouble();
        return std::isfinite(real) && std::fabs(real) < 9.2e18 ? qint64(real) : 0;
    }
    case QMetaType::Bool:
        return value.toBool() ? 1 : 0;
    case QMetaType::QByteArray: case QMetaType::QVariantList: case QMetaType::QVariantMap:
    case QMetaType::QDateTime: case QMetaType::QStringList:
        return 0;
    default:
        return value.toLongLong();
    }
}

double Defaults::doubleForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return parseDouble(value.toString()).value_or(0.0);
    case QMetaType::Bool:
        return value.toBool() ? 1.0 : 0.0;
    case QMetaType::QByteArray: case QMetaType::QVariantList: case QMetaType::QVariantMap:
    case QMetaType::QDateTime: case QMetaType::QStringList:
        return 0.0;
    default:
        return value.toDouble();
    }
}

// Numbers come out in the C locale and Booleans as "1" or "0". Data, dates, lists and dictionaries
// give an empty string.
QString Defaults::stringForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    switch (value.typeId()) {
    case QMetaType::QString:
        return value.toString();
    // Only a registered value can still be a QUrl here, since a stored one was decoded as text.
    case QMetaType::QUrl:
        return value.toUrl().toString();
    case QMetaType::Double: case QMetaType::Float:
        return doubleText(value.toDouble());
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    case QMetaType::Int: case QMetaType::UInt: case QMetaType::LongLong: case QMetaType::ULongLong:
        return value.toString();
    default:
        return {};
    }
}

QVariantList Defaults::arrayForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    // Stored lists are QVariantLists after decoding; a QStringList can only come from a
    // registration.
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList)
        return value.toList();
    return {};
}

QVariantMap Defaults::dictionaryForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    if (value.typeId() == QMetaType::QVariantMap)
        return value.toMap();
    return {};
}

QByteArray Defaults::dataForKey(const QString &key) const
{
    const QVariant value = m_store->value(key);
    if (value.typeId() == QMetaType::QByteArray)
        return value.toByteArray();
    return {};
}

// Tests for an invalid value first, since isEncodable would refuse it and the key would never be
// removed. The type check must stay ahead of the store, which encodes without checking.
bool Defaults::setValue(const QString &key, const QVariant &value)
{
    if (!value.isValid()) {
        m_store->removeKey(key);
        return true;
    }
    if (key.isEmpty() || !isEncodable(value)) {
        qWarning().noquote() << "Defaults: a value of type" << value.typeName() << "for the key" << key
                             << "cannot be stored and was refused";
        return false;
    }
    return m_store->setValue(key, value);
}

void Defaults::removeObject(const QString &key)
{
    m_store->removeKey(key);
}

bool Defaults::synchronize()
{
    return m_store->synchronize();
}

QMetaObject::Connection Defaults::observe(const QString &key, const QObject *context,
                                          std::function<void(const QVariant &)> callback)
{
    // The signal carries changes of all keys, so the lambda filters by name. It owns copies of the
    // key and the callback, because it runs long after observe() has returned.
    return connect(this, &Defaults::valueChanged, context,
                   [key, callback = std::move(callback)](const QString &changedKey, const QVariant &newValue) {
                       if (changedKey == key)
                           callback(newValue);
                   });
}

} // namespace platform
