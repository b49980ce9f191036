#pragma once

// Small helpers shared by the test programs.

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace vantelo::test {

// A latch that opens once: wait() blocks until release() (any thread; a
// second release changes nothing).
class Latch
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_open; });
    }
    // False when the latch is still shut after `limit`.
    bool waitFor(std::chrono::nanoseconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_open; });
    }
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
};

// Private folder of this test process (holds the XDG folders); empty during discovery.
void setPrivateRoot(const std::string &root);
QString privateRoot();

// A new empty folder under the private root.
QString makeTempFolder(const QString &name);

// Path of a generated media fixture (see scripts/make-fixtures.sh).
QString fixturePath(const QString &fileName);

// Path of a file in the source tree, relative to its top.
QString sourcePath(const QString &relativePath);

// Path of a file a test leaves for people to look at (a screenshot): in
// "test-artefacts" of the build tree, or in $VANTELO_TEST_ARTEFACTS_DIR when
// set. The folder is created; the file outlives the test's private folders.
QString artefactPath(const QString &fileName);

// The bytes of a kept fuzzing case, fuzz/regressions/<target>/<name>: the hex
// digits of a ".hex" file (lines starting with '#' and blanks left out), any
// other file as it stands. Empty when the file cannot be read.
QByteArray regressionCase(const QString &target, const QString &name);

// A program run to its end by runProgram().
struct ProgramRun {
    bool started = false;    // false: it could not be started (output says why)
    bool finished = false;   // false: still running at the time limit (then killed)
    bool normalExit = false; // ended by exit(), not by a signal
    int exitCode = -1;
    QByteArray output;       // standard output (and errors, when merged)
    QByteArray errors;       // standard error, when not merged
};

// Runs a program (found on PATH) with the arguments and the extra environment
// entries, turning the Qt event loop meanwhile so that this process can serve
// the child. Started with posix_spawn, which runs no code of ours between
// fork and exec.
ProgramRun runProgram(const QString &program, const QStringList &arguments,
                      const QList<QPair<QString, QString>> &environment = {},
                      std::chrono::milliseconds timeout = std::chrono::seconds(120), bool mergeErrors = false);

// Makes a FIFO at path with no writer: a reader that opens it the ordinary way
// waits for a writer that never comes.
bool makeFifo(const QString &path);

// Runs work on a thread of its own and answers whether it ended within the
// limit. When it did not, readers stuck on the FIFO are let go (a writer opens
// and closes it) so that the test can go on and report the failure.
bool endsWithin(std::chrono::milliseconds limit, const std::function<void()> &work, const QString &fifo);

// Holds a resource of the machine that the tests running at once share, for
// this test alone: it waits for the holder before, and frees the resource on
// leaving. The resource is named by the caller (one lock file per name,
// outside every test's private folder).
class SharedResourceLock
{
public:
    explicit SharedResourceLock(const QByteArray &resource);
    ~SharedResourceLock();
    SharedResourceLock(const SharedResourceLock &) = delete;
    SharedResourceLock &operator=(const SharedResourceLock &) = delete;

private:
    int m_fd = -1;
};

// Holds the display's clipboard for this test alone. Tests run as separate
// processes on one shared display, and the clipboard belongs to the display:
// a test that copies and pastes takes this first, so that another test's
// copy cannot land between.
class ClipboardLock : public SharedResourceLock
{
public:
    ClipboardLock();
};

// Holds a well-known name on the session bus the tests share, for this test
// alone: a test that claims the name, or checks that nobody has it, takes
// this first.
class BusNameLock : public SharedResourceLock
{
public:
    explicit BusNameLock(const QString &name);
};

// Runs the Qt event loop (and so the main queue) until the predicate holds or
// the time runs out; returns the predicate's last value.
bool spinUntil(const std::function<bool()> &predicate,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Runs the Qt event loop for the given time.
void spinFor(std::chrono::milliseconds duration);

// Runs the Qt event loop until everything posted to the main thread before
// the call has run (the main queue's blocks included): a marker posted now
// runs after them. False only when the marker has not run within the time.
// Proves that a queued delivery already due has (or has not) been made.
bool drainPostedEvents(std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace vantelo::test
