#include "KVRIOLib/graphics/KVRCGFolderSource.h"

#include "KVRIOLib/graphics/KVRCGSourceItem.h"
#include "KVRIOLib/render/KVRConsole.h"

#include <QFile>
#include <QCollator>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QStandardPaths>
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

// Threads worth starting for count files: a folder of thousands of files
// costs a few system calls and a type check each, which threads do side by
// side; a handful of files is done faster than a thread starts.
qsizetype threadsFor(qsizetype count)
{
    constexpr qsizetype kPerThread = 512;
    return std::min<qsizetype>({qsizetype(std::max(1, QThread::idealThreadCount())), 8, count / kPerThread + 1});
}

// Runs work(first, end) over [0, count) in runs on a few threads (the
// calling one among them) when the count is large enough to pay for them.
template <typename Work>
void inRuns(qsizetype count, Work work)
{
    const qsizetype threads = threadsFor(count);
    std::vector<std::thread> helpers;
    for (qsizetype index = 1; index < threads; ++index)
        helpers.emplace_back(work, count * index / threads, count * (index + 1) / threads);
    work(0, count / threads);
    for (std::thread &helper : helpers)
        helper.join();
}

// Runs work(first, end) over [0, count) in runs on helper threads while the
// calling thread runs beside(); both alone on the calling thread, work first,
// when the count does not pay for threads.
template <typename Work, typename Beside>
void inRunsBeside(qsizetype count, Work work, Beside beside)
{
    const qsizetype threads = threadsFor(count);
    if (threads <= 1) {
        work(qsizetype(0), count);
        beside();
        return;
    }
    std::vector<std::thread> helpers;
    for (qsizetype index = 0; index < threads; ++index)
        helpers.emplace_back(work, count * index / threads, count * (index + 1) / threads);
    beside();
    for (std::thread &helper : helpers)
        helper.join();
}

// Groups file names that the MIME database cannot tell apart by name, so that
// a large folder asks it once per group rather than once per file (it takes
// one lock per question, and a name's patterns are matched anew each time).
// Read from the database's own pattern lists ("globs2" beside each of its
// folders): two names that every pattern matches alike, both with and
// without regard to case (a pattern may be either), get the same types by
// name. Where a database folder has no such list, or a pattern is of a form
// this does not read, there are no groups and every name is asked on its own.
//
// Threads: made on one; keyOf() may then be called on several at once.
class NameClasses
{
public:
    NameClasses()
    {
        const QStringList folders =
            QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, QStringLiteral("mime"),
                                      QStandardPaths::LocateDirectory);
        if (folders.isEmpty())
            return; // the database is Qt's own copy: its patterns are not at hand
        int id = 0;
        for (const QString &folder : folders) {
            QFile list(folder + QStringLiteral("/globs2"));
            if (!list.open(QIODevice::ReadOnly))
                return;
            for (const QByteArray &rawLine : list.readAll().split('\n')) {
                if (rawLine.isEmpty() || rawLine.startsWith('#'))
                    continue;
                // weight:type:pattern[:flags]
                const QList<QByteArray> fields = rawLine.split(':');
                if (fields.size() < 3 || fields.size() > 4)
                    return;
                const QString pattern = QString::fromUtf8(fields[2]);
                if (pattern == QLatin1String("__NOGLOBS__"))
                    continue; // takes patterns away: fewer patterns never merge names
                if (!isPlainGlob(pattern))
                    return;
                addPattern(pattern, id++);
            }
        }
        m_valid = true;
    }

    bool isValid() const { return m_valid; }

    // Names with equal keys get the same types by name.
    QByteArray keyOf(const QString &name) const
    {
        std::vector<int> matches;
        const QString lower = name.toLower();
        // Patterns "*.<text>": each starts where the name has a dot.
        for (qsizetype dot = lower.indexOf(QLatin1Char('.')); dot >= 0; dot = lower.indexOf(QLatin1Char('.'), dot + 1)) {
            const auto found = m_suffixes.constFind(QStringView(lower).sliced(dot).toString());
            if (found != m_suffixes.constEnd())
                for (const int id : *found)
                    matches.push_back(2 * id);
        }
        for (qsizetype dot = name.indexOf(QLatin1Char('.')); dot >= 0; dot = name.indexOf(QLatin1Char('.'), dot + 1)) {
            const auto found = m_exactSuffixes.constFind(QStringView(name).sliced(dot).toString());
            if (found != m_exactSuffixes.constEnd())
                for (const int id : *found)
                    matches.push_back(2 * id + 1);
        }
        for (const Glob &glob : m_others) {
            if (globMatches(glob.lower, lower))
                matches.push_back(2 * glob.id);
            if (globMatches(glob.exact, name))
                matches.push_back(2 * glob.id + 1);
        }
        std::sort(matches.begin(), matches.end());
        return QByteArray(reinterpret_cast<const char *>(matches.data()), qsizetype(matches.size() * sizeof(int)));
    }

private:
    struct Glob
    {
        QString lower;
        QString exact;
        int id;
    };

    // The patterns this reads: ASCII, with "*" and closed sets "[...]" (a
    // leading "!" negates, "a-b" is a range) as their only wildcards.
    static bool isPlainGlob(const QString &pattern)
    {
        if (pattern.isEmpty())
            return false;
        for (qsizetype i = 0; i < pattern.size(); ++i) {
            const char16_t c = pattern.at(i).unicode();
            if (c > 0x7e || c < 0x20 || c == u'?' || c == u'\\' || c == u']')
                return false;
            if (c == u'[') {
                qsizetype close = i + 1;
                if (close < pattern.size() && pattern.at(close) == QLatin1Char('!'))
                    ++close;
                const qsizetype first = close;
                while (close < pattern.size() && pattern.at(close) != QLatin1Char(']')) {
                    const char16_t inside = pattern.at(close).unicode();
                    if (inside > 0x7e || inside < 0x20 || inside == u'[' || inside == u'\\')
                        return false;
                    ++close;
                }
                if (close >= pattern.size() || close == first)
                    return false;
                i = close;
            }
        }
        return true;
    }

    // Whether the character is in the set that starts at pattern[at] ("[");
    // *end is then the index after its "]".
    static bool inSet(QStringView pattern, qsizetype at, QChar c, qsizetype *end)
    {
        qsizetype i = at + 1;
        const bool negated = pattern[i] == QLatin1Char('!');
        if (negated)
            ++i;
        bool found = false;
        for (; pattern[i] != QLatin1Char(']'); ++i) {
            if (i + 2 < pattern.size() && pattern[i + 1] == QLatin1Char('-') && pattern[i + 2] != QLatin1Char(']')) {
                found = found || (c >= pattern[i] && c <= pattern[i + 2]);
                i += 2;
            } else {
                found = found || c == pattern[i];
            }
        }
        *end = i + 1;
        return found != negated;
    }

    // The whole text against a pattern that isPlainGlob() accepted.
    static bool globMatches(QStringView pattern, QStringView text)
    {
        qsizetype p = 0, t = 0;
        qsizetype starAt = -1, starText = 0;
        while (t < text.size()) {
            if (p < pattern.size() && pattern[p] == QLatin1Char('*')) {
                starAt = p++;
                starText = t;
                continue;
            }
            if (p < pattern.size()) {
                qsizetype next = p + 1;
                const bool one = pattern[p] == QLatin1Char('[') ? inSet(pattern, p, text[t], &next) : pattern[p] == text[t];
                if (one) {
                    p = next;
                    ++t;
                    continue;
                }
            }
            if (starAt < 0)
                return false;
            // The last "*" takes one more character.
            p = starAt + 1;
            t = ++starText;
        }
        while (p < pattern.size() && pattern[p] == QLatin1Char('*'))
            ++p;
        return p == pattern.size();
    }

    void addPattern(const QString &pattern, int id)
    {
        const QStringView tail = QStringView(pattern).sliced(1);
        if (pattern.startsWith(QStringLiteral("*.")) && !tail.contains(QLatin1Char('*'))
            && !tail.contains(QLatin1Char('[')) && !tail.contains(QLatin1Char(']'))) {
            m_suffixes[tail.toString().toLower()].append(id);
            m_exactSuffixes[tail.toString()].append(id);
            return;
        }
        m_others.push_back({pattern.toLower(), pattern, id});
    }

    bool m_valid = false;
    QHash<QString, QList<int>> m_suffixes;      // ".<text>" lower-cased: its patterns, matched without case
    QHash<QString, QList<int>> m_exactSuffixes; // ".<text>" as written: matched with case
    std::vector<Glob> m_others;
};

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

    static QString nameOf(const QUrl &url) { return nameOfPath(url.toLocalFile()); }
    static QString nameOfPath(const QString &path) { return StringAdditions::stringByDeletingPathExtension(path); }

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

// Which of the URLs are regular readable files of an accepted type. Each run
// of files on a worker thread makes its own handler with makeRunHandler()
// and calls it, handler(index, path), for each regular readable file,
// whatever its type, so that work per file is done beside the system calls.
//
// The system calls and reads run on a few threads. The type checks run on
// the calling thread only, beside them: the MIME database takes one lock for
// every question, and threads asking side by side only queue on it.
template <typename MakeRunHandler>
std::vector<char> KVRCGFolderSource::acceptedFlags(const QList<QUrl> &urls, MakeRunHandler makeRunHandler) const
{
    const qsizetype count = urls.size();
    const size_t n = size_t(count);
    std::vector<char> accepted(n, 0);
    std::vector<QString> paths(n);
    const bool anyType = !m_fileTypes || m_fileTypes->isEmpty();
    // The type the name gives and how many types it gives (0, 1 or more).
    std::vector<QString> typeByName(n);
    std::vector<char> typesByName(n, 0);

    static const QMimeDatabase database;
    // A large folder is grouped by name first; the calling thread then asks
    // the database once per group.
    std::optional<NameClasses> classes;
    std::vector<QByteArray> keys;
    if (!anyType && threadsFor(count) > 1) {
        classes.emplace();
        if (classes->isValid())
            keys.resize(n);
        else
            classes.reset();
    }
    inRunsBeside(
        count,
        [&](qsizetype first, qsizetype end) {
            auto onEligible = makeRunHandler();
            for (qsizetype i = first; i < end; ++i) {
                const QUrl &url = urls.at(i);
                if (!url.isLocalFile())
                    continue;
                QString path = url.toLocalFile();
                struct stat status {};
                const QByteArray encoded = QFile::encodeName(path);
                if (::lstat(encoded.constData(), &status) != 0 || !S_ISREG(status.st_mode)
                    || ::access(encoded.constData(), R_OK) != 0)
                    continue;
                accepted[size_t(i)] = 1;
                if (classes)
                    keys[size_t(i)] = classes->keyOf(url.fileName());
                onEligible(i, path);
                paths[size_t(i)] = std::move(path);
            }
        },
        [&] {
            if (anyType || classes)
                return;
            for (qsizetype i = 0; i < count; ++i) {
                const QUrl &url = urls.at(i);
                if (!url.isLocalFile())
                    continue;
                const QList<QMimeType> byName = database.mimeTypesForFileName(url.fileName());
                typesByName[size_t(i)] = char(std::min<qsizetype>(byName.size(), 2));
                if (byName.size() == 1)
                    typeByName[size_t(i)] = byName.first().name();
            }
        });
    if (anyType)
        return accepted;
    if (classes) {
        QHash<QByteArray, std::pair<char, QString>> byKey;
        for (qsizetype i = 0; i < count; ++i) {
            if (!accepted[size_t(i)])
                continue;
            auto found = byKey.find(keys[size_t(i)]);
            if (found == byKey.end()) {
                const QList<QMimeType> byName = database.mimeTypesForFileName(urls.at(i).fileName());
                found = byKey.insert(keys[size_t(i)], {char(std::min<qsizetype>(byName.size(), 2)),
                                                       byName.size() == 1 ? byName.first().name() : QString()});
            }
            typesByName[size_t(i)] = found->first;
            typeByName[size_t(i)] = found->second;
        }
    }

    // The name does not decide: the first bytes do, read as safely as the
    // text itself.
    std::vector<qsizetype> toSniff;
    for (qsizetype i = 0; i < count; ++i) {
        if (accepted[size_t(i)] && typesByName[size_t(i)] != 1)
            toSniff.push_back(i);
    }
    std::vector<std::optional<QByteArray>> heads(toSniff.size());
    inRuns(qsizetype(toSniff.size()), [&](qsizetype first, qsizetype end) {
        for (qsizetype k = first; k < end; ++k) {
            QString reason;
            const int descriptor = openRegularFile(paths[size_t(toSniff[size_t(k)])], &reason);
            if (descriptor < 0)
                continue;
            QByteArray head;
            if (readUpTo(descriptor, kTypeSniffBytes, &head))
                heads[size_t(k)] = std::move(head);
            ::close(descriptor);
        }
    });
    for (size_t k = 0; k < toSniff.size(); ++k) {
        const size_t i = size_t(toSniff[k]);
        if (!heads[k]) {
            accepted[i] = 0;
            continue;
        }
        // A name with no type at all adds nothing to the bytes: the data
        // alone gives the same answer without matching the name's patterns
        // a second time.
        typeByName[i] = typesByName[i] == 0
                            ? database.mimeTypeForData(*heads[k]).name()
                            : database.mimeTypeForFileNameAndData(urls.at(qsizetype(i)).fileName(), *heads[k]).name();
    }
    // Exactly the type: one that only inherits from it is another type.
    for (qsizetype i = 0; i < count; ++i) {
        if (accepted[size_t(i)] && !m_acceptedMimeNames.contains(typeByName[size_t(i)]))
            accepted[size_t(i)] = 0;
    }
    return accepted;
}

QList<QUrl> KVRCGFolderSource::filteredURLs(const QList<QUrl> &urls) const
{
    const std::vector<char> kept = acceptedFlags(urls, [] { return [](qsizetype, const QString &) {}; });
    QList<QUrl> accepted;
    for (qsizetype i = 0; i < urls.size(); ++i) {
        if (kept[size_t(i)])
            accepted.append(urls.at(i));
    }
    return accepted;
}

KVRCGSource::ItemPtr KVRCGFolderSource::makeItem(const QUrl &url)
{
    return makeItem(url, url.toLocalFile());
}

KVRCGSource::ItemPtr KVRCGFolderSource::makeItem(const QUrl &url, const QString &path)
{
    auto item = std::make_shared<KVRCGSourceItem>();
    item->setSource(weak_from_this());
    // The name up to its last dot (QFileInfo::completeBaseName), without
    // asking the file system.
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
    // One pass over the folder's files on a few threads: beside each file's
    // system calls its sort key and its entry are made, and the type checks
    // run beside them all (see acceptedFlags).
    const QList<QUrl> urls = m_watchFolder->URLs();
    const qsizetype count = urls.size();
    const size_t n = size_t(count);
    std::vector<std::optional<QCollatorSortKey>> keys(n);
    std::vector<QString> names(n);
    std::vector<ItemPtr> made(n);
    const std::vector<char> kept = acceptedFlags(urls, [&] {
        // A collator per run: one is not to be shared between threads.
        return [&, collator = StringAdditions::localizedStandardCollator()](qsizetype i, const QString &path) {
            QString name = NameOrder::nameOfPath(path);
            keys[size_t(i)] = collator.sortKey(name);
            names[size_t(i)] = std::move(name);
            made[size_t(i)] = makeItem(urls.at(i), path);
        };
    });
    std::vector<qsizetype> order;
    for (qsizetype i = 0; i < count; ++i) {
        if (kept[size_t(i)])
            order.push_back(i);
    }
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const int comparison = keys[size_t(a)]->compare(*keys[size_t(b)]);
        return comparison != 0 ? comparison < 0 : names[size_t(a)].compare(names[size_t(b)]) < 0;
    });
    QList<ItemPtr> items;
    items.reserve(qsizetype(order.size()));
    for (const qsizetype i : order)
        items.append(std::move(made[size_t(i)]));
    setSourceItems(items);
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
