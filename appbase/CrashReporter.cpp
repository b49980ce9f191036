/*
 * Writes a small crash report when the process receives a fatal signal or an exception is
 * reported. configure() copies the texts into fixed global buffers and has to run before start(),
 * which prepares the folder and installs the handlers. The signal path works from those buffers
 * and the stack, because allocating inside a handler can deadlock or fault again. After the report
 * the process still ends by the signal's default action or by abort().
 */
#include "appbase/CrashReporter.h"

#include "platform/Folders.h"

#include <QByteArray>
#include <QFile>
#include <QDir>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

// Everything the signal path needs, prepared beforehand: it must not allocate.
char g_folder[1024];
char g_version[128];
char g_identifier[128];
char g_name[128];
std::atomic<bool> g_started{false};
std::atomic<bool> g_reporting{false}; // one report per process, the first fault wins

void copyText(char *target, size_t size, const QByteArray &text)
{
    // One byte is kept for the terminator, so a 128-byte buffer holds at most 127 bytes of text
    // and longer input is cut.
    const size_t length = std::min(size - 1, size_t(text.size()));
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

void writeText(int fd, const char *text)
{
    size_t length = std::strlen(text);
    // write() may take only part of the text, so the rest is offered again; an error drops what
    // remains.
    while (length > 0) {
        const ssize_t written = ::write(fd, text, length);
        if (written <= 0)
            return;
        text += written;
        length -= size_t(written);
    }
}

// Decimal digits into buffer; async-signal-safe.
const char *decimal(unsigned long long value, char (&buffer)[32])
{
    char *end = buffer + sizeof(buffer) - 1;
    *end = '\0';
    char *cursor = end;
    // Digits are filled in from the right: 507 stores 7, 0, 5 and the result points at "507". The
    // body runs before the test, so 0 still yields one digit.
    do {
        *--cursor = char('0' + value % 10);
        value /= 10;
    } while (value != 0 && cursor > buffer);
    return cursor;
}

// Opens "<folder>/<name>_<seconds>-<pid>.crash" for a new report.
int openReport()
{
    // Holds the longest parts: 1023 + 1 + 127 + 1 + 20 + 1 + 20 + 6 is 1199 bytes, plus the
    // terminator.
    char path[1400];
    path[0] = '\0';
    char seconds[32], pid[32];
    const char *parts[] = {g_folder, "/", g_name, "_", decimal((unsigned long long)std::time(nullptr), seconds),
                           "-", decimal((unsigned long long)::getpid(), pid), ".crash"};
    size_t used = 0;
    for (const char *part : parts) {
        const size_t length = std::strlen(part);
        if (used + length >= sizeof(path))
            return -1;
        std::memcpy(path + used, part, length);
        used += length;
    }
    path[used] = '\0';
    // O_EXCL refuses an existing file, so an earlier report is not overwritten, and mode 0600
    // gives access to the owner only.
    return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

void writeReport(const char *cause, const char *detail)
{
    // exchange() returns the former value, so only the first caller passes. The flag is not reset,
    // so a different fault raised while writing goes straight on to the default action.
    if (g_reporting.exchange(true))
        return;
    const int fd = openReport();
    if (fd < 0)
        return;
    char seconds[32];
    writeText(fd, "Time: ");
    writeText(fd, decimal((unsigned long long)std::time(nullptr), seconds));
    writeText(fd, "\nIdentifier: ");
    writeText(fd, g_identifier);
    writeText(fd, "\nVersion: ");
    writeText(fd, g_version);
    writeText(fd, "\n");
    writeText(fd, cause);
    writeText(fd, detail);
    writeText(fd, "\nBacktrace:\n");
    // Stacks deeper than 64 frames are cut. backtrace_symbols_fd writes to the descriptor without
    // allocating, unlike backtrace_symbols.
    void *frames[64];
    const int count = ::backtrace(frames, 64);
    ::backtrace_symbols_fd(frames, count, fd);
    ::close(fd);
}

const char *signalName(int number)
{
    switch (number) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGFPE:
        return "SIGFPE";
    case SIGILL:
        return "SIGILL";
    case SIGABRT:
        return "SIGABRT";
    default:
        return "unknown";
    }
}

void onFatalSignal(int number)
{
    writeReport("Signal: ", signalName(number));
    // End as the process would have without us.
    ::signal(number, SIG_DFL);
    ::raise(number);
}

} // namespace

void CrashReporter::configure(const QString &identifier, const QString &version, const QString &folder,
                              const QString &bundleName)
{
    copyText(g_identifier, sizeof(g_identifier), identifier.toUtf8());
    // A name with a slash would point the report elsewhere.
    QString name = bundleName;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    copyText(g_name, sizeof(g_name), QFile::encodeName(name.isEmpty() ? QStringLiteral("Crash") : name));
    copyText(g_version, sizeof(g_version), version.toUtf8());
    copyText(g_folder, sizeof(g_folder), QFile::encodeName(folder));
}

void CrashReporter::start()
{
    // The buffers start zeroed, so without an identifier and a folder from configure() no handler
    // is installed.
    if (g_identifier[0] == '\0' || g_folder[0] == '\0')
        return;
    if (platform::Folders::ensureFolder(QString::fromUtf8(g_folder), true))
        return; // no private folder: no reports rather than reports anyone can read
    // backtrace() loads its unwinder on first use; do that now, not in a handler.
    void *frame[1];
    ::backtrace(frame, 1);
    for (const int number : kSignals) {
        struct sigaction action = {};
        action.sa_handler = onFatalSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESETHAND restores the default action on entry, so the same fault inside the handler
        // ends the process. SA_NODEFER leaves the signal unblocked, so the raise() in
        // onFatalSignal takes effect at once.
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        ::sigaction(number, &action, nullptr);
    }
    g_started = true;
}

bool CrashReporter::isStarted()
{
    return g_started;
}

QString CrashReporter::defaultFolder()
{
    return platform::Folders::libraryFolder() + QStringLiteral("/Crash Reports");
}

void CrashReporter::reportExceptionAndAbort(const QString &what)
{
    // SIGABRT goes back to its default action afterwards, so abort() does not enter onFatalSignal.
    if (g_started)
        writeReport("Exception: ", what.toUtf8().constData());
    ::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void CrashReporter::generateTestCrash()
{
    ::raise(SIGSEGV);
    std::abort(); // when the signal is ignored
}
