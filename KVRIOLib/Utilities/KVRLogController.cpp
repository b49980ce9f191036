#include "KVRIOLib/Utilities/KVRLogController.h"

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "KVRIOLib/Utilities/BurstCoalescing.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/Folders.h"
#include "platform/Platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kTechnicalLogLevelKey = QStringLiteral("technicalLogLevel");
const QString kTechnicalLogFolderPathKey = QStringLiteral("technicalLogFolderPath");

// Paths are handed to the system from a buffer of this size; longer paths
// are not written.
constexpr qsizetype kPathBufferSize = 1024;

// Log files created longer ago than this are deleted when a new file starts.
constexpr qint64 kMaximumLogFileAgeMs = qint64(2592000) * 1000; // 30 days

// Kinds of failure reported once each on standard error.
enum FailureKind : unsigned {
    FolderNotCreated = 1u << 0,
    PathTooLong = 1u << 1,
    OpenFailed = 1u << 2,
    WriteFailed = 1u << 3,
};

// Registers the factory value of the level once per process, before any
// controller reads it.
void registerFactoryValues()
{
    static std::once_flag once;
    std::call_once(once, [] {
        platform::Defaults::standard().registerDefaults(
            {{kTechnicalLogLevelKey, KVRLogController::kDefaultTechnicalLogLevel}});
    });
}

// The log is tab- and CR LF-separated, one message a line: TAB, CR and LF
// that came in with a message (a clip or document name, a decoder's text)
// would split or shift it.
QString asOneLine(QString text)
{
    for (QChar &c : text) {
        if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            c = QLatin1Char(' ');
    }
    return text;
}

QString pathInFolder(const QString &folder, const QString &name)
{
    if (folder.isEmpty() || folder.endsWith(QLatin1Char('/')))
        return folder + name;
    return folder + QLatin1Char('/') + name;
}

// Creation (birth) time of a regular file, in ms since the epoch; where the
// file system keeps no birth time, the time of the last modification, which
// for a log file is never earlier than its creation. False for anything that
// is not a regular file or cannot be read.
bool creationTimeOfRegularFile(const QByteArray &path, qint64 *msSinceEpoch)
{
    struct statx info {};
    if (statx(AT_FDCWD, path.constData(), AT_SYMLINK_NOFOLLOW, STATX_TYPE | STATX_BTIME | STATX_MTIME, &info) != 0)
        return false;
    if (!(info.stx_mask & STATX_TYPE) || !S_ISREG(info.stx_mode))
        return false;
    const statx_timestamp stamp = (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
    *msSinceEpoch = qint64(stamp.tv_sec) * 1000 + stamp.tv_nsec / 1000000;
    return true;
}

// Deletes the prefixed regular files of the folder created more than 30
// days before now. Folders and links are left alone, and an empty prefix
// deletes nothing: it would match every file of the folder.
void removeOldLogFiles(const QString &folder, const QString &prefix)
{
    if (prefix.isEmpty() || folder.isEmpty())
        return;
    const qint64 now = platform::Clock::now().toMSecsSinceEpoch();
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    for (const QString &name : names) {
        if (!name.startsWith(prefix))
            continue;
        const QByteArray path = QFile::encodeName(pathInFolder(folder, name));
        qint64 created = 0;
        if (!creationTimeOfRegularFile(path, &created))
            continue;
        if (now - created > kMaximumLogFileAgeMs)
            ::unlink(path.constData()); // errors are of no consequence here
    }
}

} // namespace

KVRLogController &KVRLogController::sharedLogController()
{
    // Never destroyed: components may log until the process ends.
    static KVRLogController *const shared = [] {
        auto *controller = new KVRLogController;
        // The last lines of a run ("Quitting", a failure that ends it) are
        // the ones most needed: write what is queued when the application
        // object goes away, before the process ends and the queue with it.
        qAddPostRoutine([] { sharedLogController().waitUntilWritten(); });
        return controller;
    }();
    return *shared;
}

void KVRLogController::logMessage(const QString &message, int32_t level, bool show)
{
    sharedLogController().submitMessage(message, level, show);
}

void KVRLogController::logMessage(const QString &message, const QString &documentName, int32_t level, bool show)
{
    sharedLogController().submitMessage(message, documentName, level, show);
}

void KVRLogController::logMessageWithLevel(int32_t level, bool show, const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    const QString message = QString::vasprintf(format, arguments);
    va_end(arguments);
    sharedLogController().submitMessage(message, level, show);
}

QString KVRLogController::defaultTechnicalLogFolderPath()
{
    return platform::Folders::logsFolder() + QStringLiteral("/Kelvra/") + ApplicationBundle::applicationBundleName();
}

KVRLogController::KVRLogController()
    : m_technicalLogQueue(
          platform::Dispatch::createSerialQueue(QString::fromLatin1(platform::kMakerDomain) + ".technicalLog")),
      // The file name's date is read back by other programs (the support
      // wizard looks for "<prefix>%Y-%m-%d.log"): ASCII digits and the
      // Gregorian calendar whatever the user's locale.
      m_logFileDateFormatter(platform::DateFormatter::posix(QStringLiteral("y-MM-dd"))),
      // The line's weekday is for people: the user's language.
      m_logMessageDateFormatter(QStringLiteral("y-MM-dd\tHH:mm:ss\tEEEE"))
{
    registerFactoryValues();
    const platform::Defaults &defaults = platform::Defaults::standard();
    setTechnicalLogFolderPath(defaults.stringForKey(kTechnicalLogFolderPathKey));
    const qint64 level = defaults.integerForKey(kTechnicalLogLevelKey);
    m_technicalLogLevel = int32_t(std::clamp<qint64>(level, INT32_MIN, INT32_MAX));
    if (ApplicationBundle::isKelvraApplication())
        m_logPrefix = ApplicationBundle::applicationBundleName() + QLatin1Char(' ');
}

KVRLogController::~KVRLogController()
{
    // Lines still queued hold this controller: let them finish.
    Q_ASSERT(!m_technicalLogQueue->isCurrent());
    if (!m_technicalLogQueue->isCurrent())
        m_technicalLogQueue->sync([] {});
}

void KVRLogController::waitUntilWritten()
{
    if (!m_technicalLogQueue->isCurrent())
        m_technicalLogQueue->sync([] {});
}

void KVRLogController::submitMessage(const QString &message, int32_t level, bool show)
{
    if (handOverLineIfDelegate({message, QString(), uint32_t(level) < 2, level, show}))
        return;

    {
        std::lock_guard lock(m_messageArrayMutex);
        if (m_messageArray.size() >= kMaximumKeptMessages)
            m_messageArray.removeFirst();
        m_messageArray.append({message, uint32_t(level), show});
    }
    const QByteArray text = message.toUtf8() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
}

void KVRLogController::submitMessage(const QString &message, const QString &documentName, int32_t level, bool show)
{
    if (documentName.isNull()) {
        submitMessage(message, level, show);
        return;
    }
    // The name and the message are joined on the log's queue: the caller
    // (the as-run writer mirrors every entry here) pays no allocation for
    // them.
    if (handOverLineIfDelegate({message, documentName, uint32_t(level) < 2, level, show}))
        return;
    // No delegate (also one cleared just now): kept like any message.
    submitMessage(documentName + QLatin1Char(' ') + message, level, show);
}

void KVRLogController::setLogPrefix(const QString &prefix)
{
    std::lock_guard lock(m_propertyMutex);
    m_logPrefix = prefix;
}

QString KVRLogController::logPrefix() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_logPrefix;
}

void KVRLogController::setLogDelegate(KVRLogControllerDelegate *delegate)
{
    KVRLogControllerDelegate *previous = nullptr;
    {
        std::unique_lock lock(m_delegateLock);
        previous = m_delegate.exchange(delegate, std::memory_order_acq_rel);
    }

    // Let a call into the previous delegate that is under way end before the
    // caller may destroy it.
    if (previous && previous != delegate && !m_technicalLogQueue->isCurrent())
        std::lock_guard wait(m_delegateCallMutex);

    if (!delegate)
        return;
    for (;;) {
        KeptMessage kept;
        {
            std::lock_guard lock(m_messageArrayMutex);
            if (m_messageArray.isEmpty())
                break;
            kept = m_messageArray.takeFirst();
        }
        submitMessage(kept.message, int32_t(kept.level), kept.show);
    }
}

KVRLogControllerDelegate *KVRLogController::logDelegate() const
{
    std::shared_lock lock(m_delegateLock);
    return m_delegate.load(std::memory_order_acquire);
}

void KVRLogController::writeStringToTechnicalLog(const QString &text, bool isProblem, int32_t logLevel, bool show)
{
    handOverLine({text, QString(), isProblem, logLevel, show});
}

void KVRLogController::handOverLine(PendingLine &&line)
{
    m_pendingLines.handOver(std::move(line), [this](HandOverList<PendingLine>::Ticket ticket) {
        m_technicalLogQueue->async([this, ticket] { writePendingLines(ticket); });
    });
}

bool KVRLogController::handOverLineIfDelegate(PendingLine &&line)
{
    // Callers on many threads (the as-run log mirrors every entry here) meet
    // on no lock. A line handed over while the delegate changes is written
    // like any other; one that finds none is kept for the next.
    if (!m_delegate.load(std::memory_order_acquire))
        return false;
    handOverLine(std::move(line));
    return true;
}

// Runs on m_technicalLogQueue.
void KVRLogController::writePendingLines(HandOverList<PendingLine>::Ticket ticket)
{
    DISPATCH_ASSERT_QUEUE(m_technicalLogQueue);
    BurstCoalescing::waitForTheBurstToEnd([this] { return m_pendingLines.waitingCount(); });
    m_pendingLines.takeAll(ticket, [this](PendingLine &&line) {
        writeLine(line.documentName.isNull() ? line.text : line.documentName + QLatin1Char(' ') + line.text,
                  line.isProblem, line.level, line.show);
    });
    flushBatchedText();
}

void KVRLogController::cleanupOldTechnicalLogFiles()
{
    removeOldLogFiles(technicalLogFolderPath(), logPrefix());
}

QString KVRLogController::technicalLogFolderPath() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_technicalLogFolderPath;
}

void KVRLogController::setTechnicalLogFolderPath(const QString &path)
{
    // An empty setting would put the files in whatever folder the program
    // was started from.
    const QString folder = path.isEmpty() ? defaultTechnicalLogFolderPath() : path;
    std::lock_guard lock(m_propertyMutex);
    m_technicalLogFolderPath = folder;
}

int32_t KVRLogController::technicalLogLevel() const
{
    return m_technicalLogLevel;
}

void KVRLogController::setTechnicalLogLevel(int32_t level)
{
    m_technicalLogLevel = level;
}

QString KVRLogController::lastTechnicalLogFilePath() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_lastTechnicalLogFilePath;
}

QString KVRLogController::lastTechnicalLogMessage() const
{
    std::lock_guard lock(m_propertyMutex);
    return m_lastTechnicalLogMessage;
}

// Runs on m_technicalLogQueue.
void KVRLogController::writeLine(const QString &message, bool isProblem, int32_t level, bool show)
{
    DISPATCH_ASSERT_QUEUE(m_technicalLogQueue);
    if (uint32_t(level) > uint32_t(m_technicalLogLevel.load())) {
        // Not written, and the folding state is left as it is.
        displayIfShown(message, level, show);
        return;
    }

    // One time for every line this message writes.
    const qint64 now = platform::Clock::nowMSecsSinceEpoch();
    const QString stamp = m_logMessageDateText.textAt(now);
    const QString line = asOneLine(message);
    QString output = (isProblem ? QStringLiteral("!") : QString()) + QLatin1Char('\t') + stamp + QLatin1Char('\t')
                   + QLatin1Char('\t') + line + QStringLiteral("\r\n");

    QString folder, prefix, lastPath, lastMessage;
    {
        std::lock_guard lock(m_propertyMutex);
        folder = m_technicalLogFolderPath;
        prefix = m_logPrefix;
        lastPath = m_lastTechnicalLogFilePath;
        lastMessage = m_lastTechnicalLogMessage;
    }
    const QString path = pathInFolder(folder, prefix + m_logFileDateText.textAt(now) + ".log");

    auto repeatLine = [&stamp](uint64_t count) {
        return QString::asprintf("\t%s\t\t--- last message repeated %llu time%s ---\r\n", qUtf8Printable(stamp),
                                 static_cast<unsigned long long>(count), count > 1 ? "s" : "");
    };

    if (!lastPath.isNull() && path == lastPath) {
        if (m_hasLastMessage && line == lastMessage) {
            ++m_technicalLogMessageRepeatCount;
            displayIfShown(message, level, show);
            return;
        }
        if (m_technicalLogMessageRepeatCount != 0) {
            output.prepend(repeatLine(m_technicalLogMessageRepeatCount));
            m_technicalLogMessageRepeatCount = 0;
        }
        std::lock_guard lock(m_propertyMutex);
        m_lastTechnicalLogMessage = line;
        m_hasLastMessage = true;
    } else {
        // A new file: the first line of the run or of a new day. Repeats
        // still counted belong to the previous file.
        if (m_technicalLogMessageRepeatCount != 0) {
            batchTextForPath(repeatLine(m_technicalLogMessageRepeatCount).toUtf8(), lastPath);
            m_technicalLogMessageRepeatCount = 0;
        }
        // The opening message is not remembered: an identical one after it is
        // written in full, and folding starts from that one.
        {
            std::lock_guard lock(m_propertyMutex);
            m_lastTechnicalLogMessage = QString();
            m_hasLastMessage = false;
        }
        const std::optional<QString> initial = initialMessageOfDelegate();
        if (initial && !initial->isEmpty())
            output.prepend(QLatin1Char('\t') + stamp + QStringLiteral("\t\t") + asOneLine(*initial)
                           + QStringLiteral("\r\n"));
        {
            std::lock_guard lock(m_propertyMutex);
            m_lastTechnicalLogFilePath = path;
        }
        platform::Dispatch::globalQueue(platform::DispatchPriority::Background)->async([folder, prefix] {
            removeOldLogFiles(folder, prefix);
        });
    }

    batchTextForPath(output.toUtf8(), path);
    displayIfShown(message, level, show);
}

// Runs on m_technicalLogQueue: the text waits with the batch's other lines
// for the same file, to be written with them in one open, write and close.
void KVRLogController::batchTextForPath(const QByteArray &text, const QString &path)
{
    if (path != m_batchedPath)
        flushBatchedText();
    m_batchedPath = path;
    m_batchedText += text;
    if (m_batchedText.size() >= kBatchedTextFlushSize)
        flushBatchedText();
}

// Runs on m_technicalLogQueue.
void KVRLogController::flushBatchedText()
{
    if (m_batchedText.isEmpty())
        return;
    writeTextToPath(m_batchedText, m_batchedPath);
    // Emptied, keeping its room for the next batch.
    m_batchedText.resize(0);
}

// Runs on m_technicalLogQueue.
void KVRLogController::displayIfShown(const QString &message, int32_t level, bool show)
{
    if (!show)
        return;
    // What is shown is in the file first.
    flushBatchedText();
    std::lock_guard calling(m_delegateCallMutex);
    KVRLogControllerDelegate *const delegate = logDelegate();
    if (delegate)
        delegate->displayLogMessage(message, level);
}

// Runs on m_technicalLogQueue.
std::optional<QString> KVRLogController::initialMessageOfDelegate()
{
    std::lock_guard calling(m_delegateCallMutex);
    KVRLogControllerDelegate *const delegate = logDelegate();
    return delegate ? delegate->initialLogMessage() : std::nullopt;
}

// Runs on m_technicalLogQueue: one open, write and close, no handle kept, so
// a file moved or deleted by the operator is simply started again.
void KVRLogController::writeTextToPath(const QByteArray &text, const QString &path)
{
    const QByteArray nativePath = QFile::encodeName(path);
    if (nativePath.isEmpty() || nativePath.size() >= kPathBufferSize) {
        reportFailureOnce(PathTooLong, QStringLiteral("the path of the log file is longer than %1 bytes: %2")
                                           .arg(kPathBufferSize - 1)
                                           .arg(path));
        return;
    }
    const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
    int fd = ::open(nativePath.constData(), flags, 0664);
    if (fd < 0 && errno == ENOENT) {
        // The folder is missing (never made, or removed while running): make
        // it again rather than lose the log.
        const QString folder = QFileInfo(path).absolutePath();
        if (const platform::Error error = platform::Folders::ensureFolder(folder)) {
            reportFailureOnce(FolderNotCreated,
                              QStringLiteral("cannot create the folder %1: %2").arg(folder, error.description()));
            return;
        }
        fd = ::open(nativePath.constData(), flags, 0664);
    }
    if (fd < 0) {
        const int error = errno;
        reportFailureOnce(OpenFailed, QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
        return;
    }
    const char *bytes = text.constData();
    qsizetype remaining = text.size();
    while (remaining > 0) {
        const ssize_t written = ::write(fd, bytes, size_t(remaining));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            const int error = written < 0 ? errno : EIO;
            reportFailureOnce(WriteFailed,
                              QStringLiteral("cannot write to %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(error))));
            break;
        }
        bytes += written;
        remaining -= written;
    }
    ::close(fd);
}

void KVRLogController::reportFailureOnce(int kind, const QString &text)
{
    if (m_reportedFailures.fetch_or(unsigned(kind)) & unsigned(kind))
        return;
    const QByteArray line = QStringLiteral("Technical log: %1 (lines are lost until this is mended; "
                                           "further failures of this kind are not reported)\n")
                                .arg(text)
                                .toUtf8();
    std::fwrite(line.constData(), 1, size_t(line.size()), stderr);
}
