// The as-run log writer of ApplicationDelegate (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/BurstCoalescing.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kGenerateLogsKey = QStringLiteral("GenerateLogs");
const QString kAsRunLogFolderPathKey = QStringLiteral("asRunLogFolderPath");

// Technical-log levels: every entry's mirror (shown when its caller asks),
// and the lines that report lost entries (shown: a lost on-air record must be
// noticed).
constexpr int32_t kMirrorLevel = 2;
constexpr int32_t kFailureLevel = 1;

// CR and LF would end the line early (a forged line could follow); in the
// document name a TAB would also shift the fields after it.
QString withoutLineEnds(QString text)
{
    // Most texts hold none: leave them shared rather than copy each one.
    if (text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'))) {
        text.replace(QLatin1Char('\r'), QLatin1Char(' '));
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    }
    return text;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

bool isDirectory(const QByteArray &nativePath)
{
    struct stat info {};
    return ::stat(nativePath.constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

} // namespace

void ApplicationDelegate::writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                                                bool show)
{
    const QString entryText = withoutLineEnds(text);
    // An empty name is no name: the technical log would otherwise start the
    // mirror with a blank.
    const QString entryDocumentName =
        documentName.isEmpty() ? QString() : AsRunLogService::asRunLogField(documentName);

    // On the caller's thread, so the technical log keeps the caller's order
    // too, and also when the as-run file is off or failing.
    // A line its caller asks to show (a clip found missing) is the
    // operator's to see in the log window, not only in the files.
    KVRLogController::logMessage(entryText, entryDocumentName, kMirrorLevel, show);

    // No lock: one allocation and, for the entry that finds none waiting,
    // one write queued.
    m_pendingAsRunLogEntries.handOver(
        {entryText, entryDocumentName, isProblem}, [this](HandOverList<PendingAsRunLogEntry>::Ticket ticket) {
            m_asRunLogQueue->async([this, ticket] { writePendingAsRunLogEntries(ticket); });
        });
}

// Runs on m_asRunLogQueue.
void ApplicationDelegate::writePendingAsRunLogEntries(HandOverList<PendingAsRunLogEntry>::Ticket ticket)
{
    DISPATCH_ASSERT_QUEUE(m_asRunLogQueue);
    BurstCoalescing::waitForTheBurstToEnd([this] { return m_pendingAsRunLogEntries.waitingCount(); });
    m_pendingAsRunLogEntries.takeAll(ticket, [this](PendingAsRunLogEntry &&entry) {
        writeAsRunLogEntry(entry.text, entry.documentName, entry.isProblem);
    });
    flushAsRunLogLines();
}

// Runs on m_asRunLogQueue: adds the entry's line to the lines waiting for
// its file (flushAsRunLogLines writes them).
void ApplicationDelegate::writeAsRunLogEntry(const QString &text, const QString &documentName, bool isProblem)
{
    DISPATCH_ASSERT_QUEUE(m_asRunLogQueue);
    const platform::Defaults &defaults = platform::Defaults::standard();
    if (!defaults.boolForKey(kGenerateLogsKey))
        return;

    // One date for the line and the file name: an entry written just after
    // midnight goes into the new day's file with the new day's date.
    const qint64 now = platform::Clock::nowMSecsSinceEpoch();
    const QString line = (isProblem ? QStringLiteral("!") : QString()) + QLatin1Char('\t')
                       + m_asRunLogDateText.textAt(now) + QLatin1Char('\t') + documentName
                       + QLatin1Char('\t') + text + QStringLiteral("\r\n");
    const QString fileName =
        QStringLiteral("VanteloVideo Log %1.txt").arg(m_asRunLogFileNameDateText.textAt(now));

    const QString folder = defaults.stringForKey(kAsRunLogFolderPathKey);
    // An empty setting would put the log in whatever folder the program was
    // started from: it is as good as a missing folder.
    if (folder.isEmpty()) {
        flushAsRunLogLines(); // the report follows what was written before it
        reportAsRunLogFailure(AsRunLogFolderMissing,
                              QStringLiteral("As-run log: no folder is set; on-air events are not recorded "
                                             "until one is chosen"));
        return;
    }
    const QString path = folder.endsWith(QLatin1Char('/')) ? folder + fileName : folder + QLatin1Char('/') + fileName;
    if (path != m_asRunLogLinesPath || folder != m_asRunLogLinesFolder) {
        flushAsRunLogLines();
        const QByteArray nativePath = QFile::encodeName(path);
        if (nativePath.size() + 1 > kAsRunLogPathBufferSize) {
            reportAsRunLogFailure(AsRunLogPathTooLong,
                                  QStringLiteral("As-run log: the path %1 is longer than %2 bytes; on-air events "
                                                 "are not recorded until another folder is chosen")
                                      .arg(path)
                                      .arg(kAsRunLogPathBufferSize - 1));
            return;
        }
        m_asRunLogLinesPath = path;
        m_asRunLogLinesFolder = folder;
        m_asRunLogLinesNativePath = nativePath;
    }
    m_asRunLogLines += line.toUtf8();
    if (m_asRunLogLines.size() >= kAsRunLogLinesFlushSize)
        flushAsRunLogLines();
}

// Runs on m_asRunLogQueue: appends the waiting lines to their file in one
// open, write and close. No descriptor is kept: a file moved away or a new
// day needs no special step.
void ApplicationDelegate::flushAsRunLogLines()
{
    DISPATCH_ASSERT_QUEUE(m_asRunLogQueue);
    if (m_asRunLogLines.isEmpty())
        return;
    const QString &path = m_asRunLogLinesPath;
    const QString &folder = m_asRunLogLinesFolder;
    const int fd = ::open(m_asRunLogLinesNativePath.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0664);
    if (fd < 0) {
        const int error = errno;
        m_asRunLogLines.resize(0);
        const QByteArray nativeFolder = QFile::encodeName(folder);
        if ((error == ENOENT || error == ENOTDIR) && !isDirectory(nativeFolder)) {
            reportAsRunLogFailure(AsRunLogFolderMissing,
                                  QStringLiteral("As-run log: the folder %1 does not exist; on-air events are not "
                                                 "recorded until it is there again")
                                      .arg(folder));
        } else {
            reportAsRunLogFailure(AsRunLogOpenFailed,
                                  QStringLiteral("As-run log: cannot open %1: %2; on-air events are not recorded "
                                                 "until it can be written")
                                      .arg(path, errnoText(error)));
        }
        return;
    }

    // One write for the whole lines; only a short write (a full disk, a
    // signal) needs more.
    const char *next = m_asRunLogLines.constData();
    qsizetype remaining = m_asRunLogLines.size();
    int writeError = 0;
    while (remaining > 0) {
        const ssize_t written = ::write(fd, next, size_t(remaining));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            writeError = written < 0 ? errno : EIO;
            break;
        }
        next += written;
        remaining -= written;
    }
    if (::close(fd) != 0 && writeError == 0 && errno != EINTR)
        writeError = errno;
    // Emptied, keeping its room for the next lines.
    m_asRunLogLines.resize(0);

    if (writeError != 0) {
        reportAsRunLogFailure(AsRunLogWriteFailed,
                              QStringLiteral("As-run log: cannot write to %1: %2; on-air events are not recorded "
                                             "until it can be written")
                                  .arg(path, errnoText(writeError)));
        return;
    }
    // Written: the next failure of any kind is news again.
    m_reportedAsRunLogFailures = 0;
}

// Runs on m_asRunLogQueue.
void ApplicationDelegate::reportAsRunLogFailure(AsRunLogFailure kind, const QString &message)
{
    DISPATCH_ASSERT_QUEUE(m_asRunLogQueue);
    if (m_reportedAsRunLogFailures & kind)
        return;
    m_reportedAsRunLogFailures |= kind;
    KVRLogController::logMessage(message, kFailureLevel, true);
}
