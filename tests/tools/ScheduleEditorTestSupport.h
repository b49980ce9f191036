#pragma once

// Schedule files made by other programs than ours (printf), the editor's
// entries, a save waited for, and the local time zone set per case.

#include "tests/common/TestSupport.h"
#include "tools/PlaylistInfo.h"
#include "tools/ScheduleWindowController.h"

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QString>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vantelo::test {

// Writes the output of `printf FORMAT` (coreutils: \t, \n, \r and octal
// escapes such as \342\200\250) to the path. A plain fork and exec: a
// child that shares the test's memory until it execs (as QProcess's does)
// confuses the thread sanitizer's view of this process.
inline void printfFile(const QString &path, const QString &format)
{
    const QByteArray output = QFile::encodeName(path);
    const QByteArray argument = format.toUtf8();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe in the child of a threaded process.
        const int fd = ::open(output.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            ::_exit(126);
        ::execl("/usr/bin/printf", "printf", argument.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << format.toStdString() << " status " << status;
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    return file.readAll();
}

// The names in a folder, hidden ones included (a save's temporary file).
inline QStringList folderEntries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Sets the process's local time zone (TZ) for as long as it lives.
class TimeZoneScope
{
public:
    explicit TimeZoneScope(const char *zone)
    {
        if (const char *old = std::getenv("TZ"))
            m_previous = old;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZoneScope()
    {
        if (m_previous)
            setenv("TZ", m_previous->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZoneScope(const TimeZoneScope &) = delete;
    TimeZoneScope &operator=(const TimeZoneScope &) = delete;

private:
    std::optional<std::string> m_previous;
};

inline std::shared_ptr<tools::PlaylistInfo> timedEntry(const QDateTime &start, const QString &path, bool loop = false)
{
    auto entry = std::make_shared<tools::PlaylistInfo>();
    entry->setURL(QUrl::fromLocalFile(path));
    entry->setTimed(true);
    entry->setStartDateTime(start);
    entry->setLoop(loop);
    return entry;
}

inline std::shared_ptr<tools::PlaylistInfo> followingEntry(const QString &path, bool loop = false)
{
    auto entry = std::make_shared<tools::PlaylistInfo>();
    entry->setURL(QUrl::fromLocalFile(path));
    entry->setLoop(loop);
    return entry;
}

inline void setEntries(tools::ScheduleWindowController &editor, const tools::ScheduleWindowController::EntryList &entries)
{
    std::lock_guard lock(editor.playlistInfoArrayLock());
    editor.playlistInfoArray() = entries;
}

inline tools::ScheduleWindowController::EntryList entriesOf(tools::ScheduleWindowController &editor)
{
    std::lock_guard lock(editor.playlistInfoArrayLock());
    return editor.playlistInfoArray();
}

// Holds an editor worker (a refresh or a drop) at a step until released.
class Gate
{
public:
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_arrived = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open; });
    }
    bool arrived()
    {
        std::lock_guard lock(m_mutex);
        return m_arrived;
    }
    void open()
    {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_arrived = false;
    bool m_open = false;
};

// Saves and waits for the save's report; whether it says the file was saved.
inline bool saveAndWait(tools::ScheduleWindowController &editor, const QString &path)
{
    std::optional<bool> result;
    const auto connection = QObject::connect(&editor, &tools::ScheduleWindowController::scheduleSaveDidFinish,
                                             [&](const QString &savedPath, bool saved) {
                                                 EXPECT_EQ(savedPath, path);
                                                 result = saved;
                                             });
    editor.saveScheduleToFile(path);
    EXPECT_TRUE(spinUntil([&] { return result.has_value(); })) << "no report of the save";
    QObject::disconnect(connection);
    return result.value_or(false);
}

} // namespace vantelo::test
