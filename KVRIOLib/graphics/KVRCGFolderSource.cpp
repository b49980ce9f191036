#include "KVRIOLib/graphics/KVRCGFolderSource.h"

#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "KVRIOLib/render/KVRConsole.h"

#include <QFile>
#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using StringAdditions::Ordering;

const QString KVRCGFolderSource::kReadErrorDomain = QStringLiteral("KVRCGFolderSource");

namespace {

const QString kWatchFolderPathKey = QStringLiteral("watchFolderPath");
const QString kPlayContentOnlyOnceKey = QStringLiteral("playContentOnlyOnce");

// Bytes read to tell a file's type when its name does not.
constexpr qint64 kTypeSniffBytes = 512;

// A descriptor of the regular file at path, opened without following a link
// and without blocking on a FIFO; -1 with the reason otherwise.
int openRegularFile(const QString &path, QString *reason)
{
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        *reason = errno == ELOOP ? QStringLiteral("it is a symbolic link") : QString::fromLocal8Bit(std::strerror(errno));
        return -1;
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        *reason = QStringLiteral("it is not a regular file");
        return -1;
    }
    return descriptor;
}

// Up to limit bytes of the descriptor; false on a read error.
bool readUpTo(int descriptor, qint64 limit, QByteArray *bytes)
{
    bytes->clear();
    char buffer[64 * 1024];
    while (bytes->size() < limit) {
        const ssize_t length = ::read(descriptor, buffer, size_t(std::min<qint64>(sizeof buffer, limit - bytes->size())));
        if (length < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (length == 0)
            break;
        bytes->append(buffer, length);
    }
    return true;
}

// Runs work(first, end) over [0, count) in runs on a few threads (the
// calling one among them) when the count is large enough to pay for them: a
// folder of thousands of files costs a few system calls and a type check
// each, which threads do side by side.
template <typename Work>
void inRuns(qsizetype count, Work work)
{
    constexpr qsizetype kPerThread = 512;
    const qsizetype threads =
        std::min<qsizetype>({qsizetype(std::max(1, QThread::idealThreadCount())), 8, count / kPerThread + 1});
    std::vector<std::thread> helpers;
    for (qsizetype index = 1; index < threads; ++index)
        helpers.emplace_back(work, count * index / threads, count * (index + 1) / threads);
    work(0, count / threads);
    for (std::thread &helper : helpers)
        helper.join();
}

platform::Error readError(const QString &path, const QString &reason)
{
    return platform::Error(KVRCGFolderSource::kReadErrorDomain, 1,
                           QStringLiteral("The file '%1' couldn't be read: %2.").arg(QFileInfo(path).fileName(), reason),
                           {{QStringLiteral("Path"), path}});
}

// Names compared as localizedStandardCompareWithoutPathExt does, with one
// collator for many comparisons (making one per comparison costs most of the
// time of a large folder).
class NameOrder
{
public:
    NameOrder() : m_collator(StringAdditions::localizedStandardCollator()) {}

    static QString nameOf(const QUrl &url) { return StringAdditions::stringByDeletingPathExtension(url.toLocalFile()); }

    Ordering compare(const QString &a, const QString &b) const
    {
        int comparison = m_collator.compare(a, b);
        if (comparison == 0)
            comparison = a.compare(b);
        return comparison < 0 ? Ordering::Ascending : comparison > 0 ? Ordering::Descending : Ordering::Same;
    }

    // Sorts stably by the name of each element's URL, one sort key each
    // (made on a few threads for a long list, each with a collator of its
    // own).
    template <typename T, typename UrlOf>
    void sort(QList<T> &list, UrlOf urlOf) const
    {
        struct Keyed {
            std::optional<QCollatorSortKey> key;
            QString name;
            qsizetype index;
        };
        std::vector<Keyed> keyed(size_t(list.size()));
        inRuns(list.size(), [&](qsizetype first, qsizetype end) {
            const QCollator collator = first == 0 ? m_collator : StringAdditions::localizedStandardCollator();
            for (qsizetype i = first; i < end; ++i) {
                QString name = nameOf(urlOf(list.at(i)));
                keyed[size_t(i)] = Keyed{collator.sortKey(name), std::move(name), i};
            }
        });
        std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) {
            const int comparison = a.key->compare(*b.key);
            return comparison != 0 ? comparison < 0 : a.name.compare(b.name) < 0;
        });
        QList<T> sorted;
        sorted.reserve(list.size());
        for (const Keyed &k : keyed)
            sorted.append(list.at(k.index));
        list = std::move(sorted);
    }

private:
    QCollator m_collator;
};

} // namespace

KVRCGFolderSource::KVRCGFolderSource() = default;

KVRCGFolderSource::KVRCGFolderSource(const QString &folderPath, KVRCGFolderSourceDelegate *delegate,
                                     const std::optional<QStringList> &fileTypes)
    : m_delegate(delegate)
    , m_fileTypes(fileTypes ? *fileTypes : QStringList{QStringLiteral("public.plain-text")})
    , m_folderPath(folderPath)
    , m_watchFolder(std::make_unique<KVRWatchFolder>(folderPath, this))
{
    for (const QString &type : *m_fileTypes)
        m_acceptedMimeNames.append(mimeNameForTypeIdentifier(type));
}

KVRCGFolderSource::~KVRCGFolderSource()
{
    m_watchFolder.reset();
}

QString KVRCGFolderSource::mimeNameForTypeIdentifier(const QString &typeIdentifier)
{
    // The type identifiers a project may name, with the MIME type each is.
    static const QHash<QString, QString> mimeNames{
        {QStringLiteral("public.plain-text"), QStringLiteral("text/plain")},
        {QStringLiteral("public.html"), QStringLiteral("text/html")},
        {QStringLiteral("public.xml"), QStringLiteral("application/xml")},
        {QStringLiteral("public.json"), QStringLiteral("application/json")},
        {QStringLiteral("public.rtf"), QStringLiteral("text/rtf")},
    };
    return mimeNames.value(typeIdentifier);
}

// --- starting and stopping ----------------------------------------------

void KVRCGFolderSource::setWatchFolderPath(const QString &path)
{
    if (m_watchFolder && m_watchFolder->folderPath() == path)
        return;
    stopSource();
    m_watchFolder = std::make_unique<KVRWatchFolder>(path, this);
    {
        std::lock_guard lock(sourceLock());
        m_folderPath = path;
    }
    startSource();
}

void KVRCGFolderSource::startSource()
{
    if (!m_watchFolder)
        return;
    platform::Error error;
    if (!m_watchFolder->startWatching(&error))
        KVRConsole::log(error.toString());
    setErrorDescription(error ? error.description() : QString());
    if (contentAvailable()) {
        if (KVRCGFolderSourceDelegate *delegate = m_delegate.load())
            delegate->folderSourceHasNewContentAvailable(*this);
    }
}

void KVRCGFolderSource::stopSource()
{
    if (m_watchFolder)
        m_watchFolder->stopWatching();
    std::lock_guard lock(sourceLock());
    setSourceItems({});
    m_lastReturnedSourceItem.reset();
}

void KVRCGFolderSource::reset()
{
    std::lock_guard lock(sourceLock());
    m_lastReturnedSourceItem.reset();
}

// --- entries ------------------------------------------------------------

KVRCGFolderSource::URLComparator KVRCGFolderSource::sortComparator()
{
    return [](const QUrl &a, const QUrl &b) {
        return StringAdditions::localizedStandardCompareWithoutPathExt(a.toLocalFile(), b.toLocalFile());
    };
}

bool KVRCGFolderSource::accepts(const QString &path) const
{
    struct stat status {};
    const QByteArray encoded = QFile::encodeName(path);
    if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    if (::access(encoded.constData(), R_OK) != 0)
        return false;
    if (!m_fileTypes || m_fileTypes->isEmpty())
        return true;

    static const QMimeDatabase database;
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    QString mimeName;
    const QList<QMimeType> byName = database.mimeTypesForFileName(name);
    if (byName.size() == 1) {
        mimeName = byName.first().name();
    } else {
        // The name does not decide: the first bytes do, read as safely as
        // the text itself.
        QString reason;
        const int descriptor = openRegularFile(path, &reason);
        if (descriptor < 0)
            return false;
        QByteArray head;
        const bool read = readUpTo(descriptor, kTypeSniffBytes, &head);
        ::close(descriptor);
        if (!read)
            return false;
        mimeName = database.mimeTypeForFileNameAndData(name, head).name();
    }
    // Exactly the type: one that only inherits from it is another type.
    return m_acceptedMimeNames.contains(mimeName);
}

QList<QUrl> KVRCGFolderSource::filteredURLs(const QList<QUrl> &urls) const
{
    std::vector<char> kept(size_t(urls.size()), 0);
    inRuns(urls.size(), [&](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i)
            kept[size_t(i)] = urls.at(i).isLocalFile() && accepts(urls.at(i).toLocalFile());
    });
    QList<QUrl> accepted;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        if (kept[size_t(i)])
            accepted.append(urls.at(i));
    }
    return accepted;
}

KVRCGSource::ItemPtr KVRCGFolderSource::makeItem(const QUrl &url)
{
    auto item = std::make_shared<KVRCGSourceItem>();
    item->setSource(weak_from_this());
    // The name up to its last dot (QFileInfo::completeBaseName), without
    // asking the file system.
    const QString path = url.toLocalFile();
    const QStringView name = QStringView(path).sliced(path.lastIndexOf(QLatin1Char('/')) + 1);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    item->setTitle((dot < 0 ? name : name.first(dot)).toString());
    item->setUrl(url);
    return item;
}

void KVRCGFolderSource::reloadURLs()
{
    if (!m_watchFolder)
        return;
    QList<QUrl> urls = filteredURLs(m_watchFolder->URLs());
    NameOrder().sort(urls, [](const QUrl &url) { return url; });
    setURLs(urls);
}

void KVRCGFolderSource::setURLs(const QList<QUrl> &urls)
{
    QList<ItemPtr> items(urls.size());
    ItemPtr *const made = items.data();
    inRuns(urls.size(), [&](qsizetype first, qsizetype end) {
        for (qsizetype i = first; i < end; ++i)
            made[i] = makeItem(urls.at(i));
    });
    setSourceItems(items);
}

void KVRCGFolderSource::watchFolderDidReloadCurrentURLs(KVRWatchFolder &)
{
    reloadURLs();
}

void KVRCGFolderSource::watchFolder(KVRWatchFolder &, const QList<QUrl> &addedURLs, const QList<QUrl> &updatedURLs,
                                    const QList<QUrl> &deletedURLs)
{
    const QList<QUrl> added = filteredURLs(addedURLs);
    const QList<QUrl> updated = playContentOnlyOnce() ? filteredURLs(updatedURLs) : QList<QUrl>();
    const NameOrder order;
    bool newContent = false;
    {
        std::lock_guard lock(sourceLock());
        QList<ItemPtr> items = sourceItems();
        for (const QUrl &url : added) {
            items.append(makeItem(url));
            newContent = true;
        }
        if (playContentOnlyOnce() && !updated.isEmpty()) {
            // The entries still to come: after the cursor in the new list
            // (found by identity; by name when the list no longer holds it),
            // all of them before anything was handed out.
            QList<QUrl> toCome;
            const ItemPtr cursor = m_lastReturnedSourceItem;
            const qsizetype at = cursor ? items.indexOf(cursor) : -1;
            for (qsizetype i = 0; i < items.size(); ++i) {
                const bool after = !cursor
                                   || (at >= 0 ? i > at
                                               : order.compare(NameOrder::nameOf(items.at(i)->url()),
                                                               NameOrder::nameOf(cursor->url()))
                                                     == Ordering::Descending);
                if (after)
                    toCome.append(items.at(i)->url());
            }
            for (const QUrl &url : updated) {
                if (!toCome.contains(url)) {
                    items.append(makeItem(url));
                    newContent = true;
                }
            }
        }
        items.removeIf([&](const ItemPtr &item) {
            const QUrl url = item->url();
            return !url.isEmpty() && deletedURLs.contains(url);
        });
        order.sort(items, [](const ItemPtr &item) { return item->url(); });
        setSourceItems(items);
    }
    if (newContent) {
        if (KVRCGFolderSourceDelegate *delegate = m_delegate.load())
            delegate->folderSourceHasNewContentAvailable(*this);
    }
}

KVRCGSource::ItemPtr KVRCGFolderSource::nextSourceItem(platform::Error *outError)
{
    std::lock_guard lock(sourceLock());
    const QList<ItemPtr> items = sourceItems();
    ItemPtr chosen;
    if (!m_lastReturnedSourceItem) {
        if (!items.isEmpty())
            chosen = items.first();
    } else {
        const NameOrder order;
        const QString cursorName = NameOrder::nameOf(m_lastReturnedSourceItem->url());
        for (const ItemPtr &item : items) {
            if (order.compare(NameOrder::nameOf(item->url()), cursorName) == Ordering::Descending) {
                chosen = item;
                break;
            }
        }
        if (!chosen && !playContentOnlyOnce() && !items.isEmpty())
            chosen = items.first();
    }
    if (!chosen)
        return nullptr;

    m_lastReturnedSourceItem = chosen;
    platform::Error error;
    if (const std::optional<QString> text = readTextFile(chosen->url().toLocalFile(), &error))
        chosen->setString(*text);
    if (outError)
        *outError = error;
    return chosen;
}

std::optional<QString> KVRCGFolderSource::readTextFile(const QString &path, platform::Error *outError)
{
    const auto fail = [&](const QString &reason) -> std::optional<QString> {
        if (outError)
            *outError = readError(path, reason);
        return std::nullopt;
    };
    QString reason;
    const int descriptor = openRegularFile(path, &reason);
    if (descriptor < 0)
        return fail(reason);
    QByteArray bytes;
    // One byte past the cap tells a file that is too large (also one that
    // grew after it was listed).
    const bool read = readUpTo(descriptor, kMaxFileBytes + 1, &bytes);
    const int readErrno = errno;
    ::close(descriptor);
    if (!read)
        return fail(QString::fromLocal8Bit(std::strerror(readErrno)));
    if (bytes.size() > kMaxFileBytes)
        return fail(QStringLiteral("it is too large (over %1 bytes)").arg(kMaxFileBytes));
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return fail(QStringLiteral("it is not valid UTF-8 text"));
    if (outError)
        *outError = platform::Error();
    return text;
}

// --- descriptions, settings, file and remote control ---------------------

QUrl KVRCGFolderSource::url() const
{
    const QString path = watchFolderPath();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

QString KVRCGFolderSource::watchFolderPath() const
{
    std::lock_guard lock(sourceLock());
    return m_folderPath;
}

QVariantList KVRCGFolderSource::sourceItemsStatusDescription() const
{
    QVariantList list;
    for (const ItemPtr &item : sourceItems())
        list.append(item->dictionaryRepresentation());
    return list;
}

QString KVRCGFolderSource::errorDescription() const
{
    std::lock_guard lock(sourceLock());
    return m_errorDescription;
}

void KVRCGFolderSource::setErrorDescription(const QString &text)
{
    std::lock_guard lock(sourceLock());
    m_errorDescription = text;
}

void KVRCGFolderSource::setPlayContentOnlyOnce(bool once)
{
    willChange(kPlayContentOnlyOnceKey);
    m_playContentOnlyOnce.store(once);
    didChange(kPlayContentOnlyOnceKey);
}

QVariant KVRCGFolderSource::valueForKey(const QString &key) const
{
    if (key == kPlayContentOnlyOnceKey)
        return playContentOnlyOnce();
    if (key == kWatchFolderPathKey)
        return watchFolderPath();
    return KVRCGSource::valueForKey(key);
}

bool KVRCGFolderSource::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kPlayContentOnlyOnceKey) {
        setPlayContentOnlyOnce(value.toBool());
        return true;
    }
    return KVRCGSource::setValueForKey(key, value);
}

platform::XmlElement KVRCGFolderSource::XMLElement() const
{
    platform::XmlElement element(QStringLiteral("watchFolderTicker"));
    element.appendChild(kWatchFolderPathKey, watchFolderPath());
    return element;
}

std::optional<QString> KVRCGFolderSource::watchFolderPathFromXMLElement(const platform::XmlElement &element)
{
    return element.childText(kWatchFolderPathKey);
}

std::optional<QVariantMap> KVRCGFolderSource::dictionaryRepresentation() const
{
    return QVariantMap{
        {kWatchFolderPathKey, watchFolderPath()},
        {QStringLiteral("Content"), sourceItemsStatusDescription()},
    };
}

void KVRCGFolderSource::removeAppliableValuesFromRESTDictionary(QVariantMap &values, QString *outErrorString)
{
    QString error;
    const auto found = values.constFind(kWatchFolderPathKey);
    if (found != values.constEnd()) {
        if (found->typeId() != QMetaType::QString)
            error = QStringLiteral("Wrong type for '%1' property. Expected type 'string'").arg(kWatchFolderPathKey);
        values.remove(kWatchFolderPathKey);
    }
    if (outErrorString)
        *outErrorString = error;
}

void KVRCGFolderSource::applyValuesFromRESTDictionary(const QVariantMap &values)
{
    const auto found = values.constFind(kWatchFolderPathKey);
    if (found != values.constEnd())
        setWatchFolderPath(found->toString());
}
