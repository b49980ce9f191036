/*
 * Gives the test programs their folders and file paths, child processes, bounded waits and locks
 * shared between processes. Folder names depend on gPrivateRoot, which has to be set before
 * makeTempFolder is called if the folders are to land under it. runProgram and the spin functions
 * turn the Qt event loop of the calling thread while they wait, so they expect a QCoreApplication
 * to exist. runInAProcessOfItsOwn builds on runProgram: it starts this same executable again for
 * one test, with a marker variable that inAProcessOfItsOwn reads in the child.
 */
#include "TestSupport.h"
#include "OwnProcess.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace vantelo::test {

namespace {
// Empty until setPrivateRoot is called; makeTempFolder then falls back to the system's temporary
// folder.
std::string gPrivateRoot;

// A folder from the environment when set there, else the one the build chose.
QString fromEnvironment(const char *name, const char *builtIn)
{
    // A variable that is set but empty counts as unset, so the built-in folder is used for it too.
    const char *value = std::getenv(name);
    return QString::fromLocal8Bit(value && *value ? value : builtIn);
}
} // namespace

void setPrivateRoot(const std::string &root) { gPrivateRoot = root; }

QString privateRoot() { return QString::fromStdString(gPrivateRoot); }

QString makeTempFolder(const QString &name)
{
    QDir root(privateRoot().isEmpty() ? QDir::tempPath() : privateRoot());
    QString candidate = name;
    // Numbers are appended until a name is free: with "media" and "media1" present, the result is
    // "media2".
    for (int i = 1; root.exists(candidate); ++i)
        candidate = name + QString::number(i);
    root.mkpath(candidate);
    return root.filePath(candidate);
}

QString fixturePath(const QString &fileName)
{
    return QDir(fromEnvironment("VANTELO_FIXTURES_DIR", VANTELO_DEFAULT_FIXTURES_DIR)).filePath(fileName);
}

QString sourcePath(const QString &relativePath)
{
    return QDir(fromEnvironment("VANTELO_SOURCE_DIR", VANTELO_DEFAULT_SOURCE_DIR)).filePath(relativePath);
}

QString artefactPath(const QString &fileName)
{
    const QString folder = fromEnvironment("VANTELO_TEST_ARTEFACTS_DIR", VANTELO_DEFAULT_BINARY_DIR "/test-artefacts");
    QDir().mkpath(folder);
    return QDir(folder).filePath(fileName);
}

QByteArray regressionCase(const QString &target, const QString &name)
{
    QFile file(sourcePath(QStringLiteral("fuzz/regressions/%1/%2").arg(target, name)));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray contents = file.readAll();
    if (!name.endsWith(QLatin1String(".hex")))
        return contents;
    // Comment lines are dropped and blanks removed before decoding, so the lines "de ad" and "be
    // ef" join to "deadbeef" and give four bytes.
    QByteArray digits;
    for (const QByteArray &line : contents.split('\n')) {
        if (!line.trimmed().startsWith('#'))
            digits += line.simplified().replace(' ', QByteArray());
    }
    return QByteArray::fromHex(digits);
}

// Reads both streams while the child runs, since a child that fills a pipe nobody empties would
// block and never end. On a timeout the result keeps what was read so far, with finished left
// false.
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QList<QPair<QString, QString>> &environment, std::chrono::milliseconds timeout,
                      bool mergeErrors)
{
    ProgramRun run;
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    // Close-on-exec keeps the pipe ends out of other programs started meanwhile; a stray copy of a
    // write end would hold back end of file here. The copies made by dup2 below do not carry the
    // flag, so the child keeps its standard streams.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) {
        run.output = "pipe: " + QByteArray(std::strerror(errno));
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, mergeErrors ? outPipe[1] : errPipe[1], STDERR_FILENO);

    // These byte arrays own the text that argv points into, so they must stay unchanged until the
    // spawn has returned.
    std::vector<QByteArray> argumentBytes{QFile::encodeName(program)};
    for (const QString &argument : arguments)
        argumentBytes.push_back(argument.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &argument : argumentBytes)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> environmentBytes;
    for (char **entry = environ; *entry; ++entry) {
        const QByteArray text(*entry);
        const QByteArray name = text.left(text.indexOf('='));
        // An inherited entry is left out when the caller gives the same name; otherwise the child
        // would get the name twice and might read the old value.
        const bool replaced = std::any_of(environment.cbegin(), environment.cend(),
                                          [&name](const auto &pair) { return pair.first.toLocal8Bit() == name; });
        if (!replaced)
            environmentBytes.push_back(text);
    }
    for (const auto &[name, value] : environment)
        environmentBytes.push_back(name.toLocal8Bit() + '=' + value.toLocal8Bit());
    std::vector<char *> envp;
    for (QByteArray &entry : environmentBytes)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    // The parent's write ends are closed right after the spawn. While it held them, read could
    // never report end of file, even after the child had gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    if (spawned != 0) {
        ::close(outPipe[0]);
        ::close(errPipe[0]);
        // posix_spawnp returns the error number itself, so the text comes from that value and not
        // from errno.
        run.output = "posix_spawn: " + QByteArray(std::strerror(spawned));
        return run;
    }
    run.started = true;

    QElapsedTimer timer;
    timer.start();
    bool outOpen = true;
    bool errOpen = true;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        // poll ignores an entry with a negative descriptor and clears its revents, which is how a
        // stream that has ended drops out of the loop.
        pollfd fds[2] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}};
        ::poll(fds, 2, 5);
        char buffer[65536];
        for (int i = 0; i < 2; ++i) {
            // A hang-up has to be read as well: it may still have data before it, and only the
            // read that returns 0 marks the stream as ended.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0)
                (i == 0 ? run.output : run.errors).append(buffer, qsizetype(n));
            else
                (i == 0 ? outOpen : errOpen) = false;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // With both streams ended nothing is left to read, so the wait may block. Otherwise the
        // child is only asked about, because a process it started can keep a pipe open after the
        // child itself has ended.
        if (!outOpen && !errOpen)
            reaped = ::waitpid(pid, &status, 0) == pid;
        else if (::waitpid(pid, &status, WNOHANG) == pid)
            reaped = true;
        if (!reaped && timer.elapsed() > timeout.count()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            ::close(outPipe[0]);
            ::close(errPipe[0]);
            return run;
        }
    }
    // What the child wrote just before it ended.
    for (int i = 0; i < 2; ++i) {
        const int fd = i == 0 ? outPipe[0] : errPipe[0];
        // Non-blocking reads take what is already in the pipe and stop there; a descendant still
        // holding the write end would otherwise keep the last read waiting.
        if (i == 0 ? outOpen : errOpen) {
            ::fcntl(fd, F_SETFL, O_NONBLOCK);
            char buffer[65536];
            ssize_t n;
            while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
                (i == 0 ? run.output : run.errors).append(buffer, qsizetype(n));
        }
        ::close(fd);
    }
    run.finished = true;
    run.normalExit = WIFEXITED(status);
    // An exit with 3 gives normalExit true and exitCode 3; an end by a signal gives false and -1.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

bool makeFifo(const QString &path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

// Joins the worker before returning, so work may refer to the caller's locals. It must not throw,
// as an exception leaving a thread's function ends the process.
bool endsWithin(std::chrono::milliseconds limit, const std::function<void()> &work, const QString &fifo)
{
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> ended = done->get_future();
    std::thread worker([work, done] {
        work();
        done->set_value();
    });
    const bool inTime = ended.wait_for(limit) == std::future_status::ready;
    // When work ended in time the future is ready at once and the FIFO is never opened. Otherwise
    // the writer comes back after each 50 ms wait, since work may open the FIFO more than once.
    while (ended.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        // A writer that comes and goes ends the wait of every reader opening it.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    worker.join();
    return inTime;
}

bool spinUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    QElapsedTimer timer;
    timer.start();
    while (!predicate()) {
        // The predicate is asked once more at the limit, so a change made by the last round of
        // events still counts.
        if (timer.elapsed() >= timeout.count())
            return predicate();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::usleep(500);
    }
    return true;
}

bool drainPostedEvents(std::chrono::milliseconds timeout)
{
    // The flag is shared with the queued marker because the marker can run after a timeout, when
    // this function has already returned.
    auto ran = std::make_shared<bool>(false);
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [ran] { *ran = true; }, Qt::QueuedConnection);
    return spinUntil([&] { return *ran; }, timeout);
}

void spinFor(std::chrono::milliseconds duration)
{
    QEventLoop loop;
    QTimer::singleShot(duration, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

namespace {

// A name fit for a file name: everything but letters and digits becomes "_".
QByteArray fileNamePart(QByteArray text)
{
    // The cast matters for bytes above 127: isalnum is undefined for negative values other than
    // EOF.
    for (char &c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return text;
}

} // namespace

SharedResourceLock::SharedResourceLock(const QByteArray &resource)
{
    // For "clipboard-:0" the path is "/tmp/vantelo-test-clipboard__0.lock".
    const QByteArray path = "/tmp/vantelo-test-" + fileNamePart(resource) + ".lock";
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (m_fd >= 0) {
        // A signal can interrupt the wait, so it is taken up again. The lock belongs to this one
        // opening of the file: asking for the same resource twice in one process would wait for
        // itself.
        while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
}

// The lock file stays behind. If it were removed, a waiter could lock the old file while a
// newcomer locks a new one at the same path.
SharedResourceLock::~SharedResourceLock()
{
    if (m_fd >= 0)
        ::close(m_fd); // frees the lock
}

// One lock per display.
ClipboardLock::ClipboardLock() : SharedResourceLock("clipboard-" + qgetenv("DISPLAY")) {}

// One lock per bus and name.
BusNameLock::BusNameLock(const QString &name)
    : SharedResourceLock("bus-" + name.toUtf8() + "-" + qgetenv("DBUS_SESSION_BUS_ADDRESS"))
{
}

namespace {
const char *const kOwnProcessVariable = "VANTELO_TEST_OWN_PROCESS";
} // namespace

bool inAProcessOfItsOwn()
{
    return qEnvironmentVariableIsSet(kOwnProcessVariable);
}

// Call it from within a running test, and only when inAProcessOfItsOwn() is false; the child runs
// the same test and would otherwise start another child in turn.
void runInAProcessOfItsOwn()
{
    const testing::TestInfo *info = testing::UnitTest::GetInstance()->current_test_info();
    const QString filter = QStringLiteral("--gtest_filter=%1.%2")
                               .arg(QString::fromLatin1(info->test_suite_name()), QString::fromLatin1(info->name()));
    const ProgramRun run = runProgram(QCoreApplication::applicationFilePath(), {filter},
                                      {{QString::fromLatin1(kOwnProcessVariable), QStringLiteral("1")}},
                                      std::chrono::seconds(120), true);
    ASSERT_TRUE(run.started) << run.output.toStdString();
    EXPECT_TRUE(run.finished && run.normalExit && run.exitCode == 0) << run.output.toStdString();
    // Exit code 0 is not enough: a filter that matches nothing, or a test that skips itself, also
    // exits with 0 but does not report one passed test.
    EXPECT_TRUE(run.output.contains("[  PASSED  ] 1 test.")) << run.output.toStdString();
}

} // namespace vantelo::test
