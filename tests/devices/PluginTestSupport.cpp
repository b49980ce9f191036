/*
 * Builds plug-in folders for a registry to load and cuts one test's share out of the process-wide
 * log. PluginBundle makes a temporary folder with a "plugins" folder inside and gives what it puts
 * there fixed permissions. TechnicalLogWindow writes a unique marker when constructed;
 * linesSoFar() writes another, waits until the file contains it and returns the text in between.
 * Shown messages go to a single receiver shared by all windows, each of which remembers how many
 * were there when it began.
 */
#include "tests/devices/PluginTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUuid>

namespace plugintest {

namespace {

// Only the owner may write. The registry refuses plug-ins that group or others can write to, so
// the umask or the build's own file modes must not decide this.
constexpr QFile::Permissions kFolderPermissions = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
    | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;

// The build folder: the test programs live in its "tests" folder.
QString binaryDir()
{
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/..")).canonicalPath();
}

// Receives the messages the log shows, from the log's queue.
class ShownMessages : public KVRLogControllerDelegate
{
public:
    // Called on the log's queue while tests read the list on their own thread, hence the lock.
    void displayLogMessage(const QString &message, int32_t) override
    {
        std::lock_guard lock(mutex);
        messages.append(message);
    }
    mutable std::mutex mutex;
    QStringList messages;
};

ShownMessages &shown()
{
    // Lives until the process ends, because the log keeps the pointer beyond any single window.
    // The delegate is checked on each call, so a receiver set elsewhere in between is replaced.
    static ShownMessages receiver;
    // The log writes its file once someone receives its shown messages, as
    // the application does from its start.
    if (KVRLogController::sharedLogController().logDelegate() != &receiver)
        KVRLogController::sharedLogController().setLogDelegate(&receiver);
    return receiver;
}

QString newMarker()
{
    // A fresh UUID keeps a search from finding another window's marker, and keeps the log from
    // folding the marker into a repeated line.
    return QStringLiteral("marker ") + QUuid::createUuid().toString();
}

} // namespace

PluginBundle::PluginBundle(const QString &name) : m_bundlePath(vantelo::test::makeTempFolder(name))
{
    QDir(m_bundlePath).mkpath(QStringLiteral("plugins"));
    QFile::setPermissions(m_bundlePath, kFolderPermissions);
    QFile::setPermissions(pluginsPath(), kFolderPermissions);
}

QString PluginBundle::pluginsPath() const
{
    return QDir(m_bundlePath).filePath(QStringLiteral("plugins"));
}

QString PluginBundle::addTestPlugin(const QString &target, const QString &fileName)
{
    return copyIn(binaryDir() + QStringLiteral("/tests/testplugins/") + target + QStringLiteral(".bundle"), fileName);
}

QString PluginBundle::addProgramPlugin(const QString &target, const QString &fileName)
{
    const QString name = fileName.isEmpty() ? target + QStringLiteral(".bundle") : fileName;
    return copyIn(binaryDir() + QStringLiteral("/bin/plugins/") + target + QStringLiteral(".bundle"), name);
}

QString PluginBundle::addFile(const QString &fileName, const QByteArray &contents)
{
    const QString path = QDir(pluginsPath()).filePath(fileName);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(contents);
    file.close();
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    return path;
}

QString PluginBundle::copyIn(const QString &source, const QString &fileName)
{
    const QString path = QDir(pluginsPath()).filePath(fileName);
    // QFile::copy does not overwrite an existing file.
    QFile::remove(path);
    if (!QFile::copy(source, path))
        return QString();
    QFile::setPermissions(path, kFolderPermissions);
    return path;
}

TechnicalLogWindow::TechnicalLogWindow() : m_begin(newMarker())
{
    {
        // Calling shown() first installs the delegate before the marker is logged; the lock is
        // released before logging.
        ShownMessages &receiver = shown();
        std::lock_guard lock(receiver.mutex);
        m_firstShown = receiver.messages.size();
    }
    KVRLogController::logMessage(m_begin, 2, false);
}

QString TechnicalLogWindow::linesSoFar() const
{
    const QString end = newMarker();
    KVRLogController::logMessage(end, 2, false);
    QString text;
    vantelo::test::spinUntil([&] {
        QFile file(KVRLogController::sharedLogController().lastTechnicalLogFilePath());
        if (!file.open(QIODevice::ReadOnly))
            return false;
        text = QString::fromUtf8(file.readAll());
        return text.contains(end);
    }, std::chrono::seconds(20));
    // With the start marker at 100, its length 45 and the end marker at 200, the result is the 55
    // characters from 145. If either marker is missing after the wait, it is a null string.
    const qsizetype from = text.indexOf(m_begin);
    const qsizetype to = text.indexOf(end);
    return from < 0 || to < 0 ? QString() : text.mid(from + m_begin.size(), to - from - m_begin.size());
}

QStringList TechnicalLogWindow::shownMessages() const
{
    // Shown messages reach the delegate on the log's queue: the end marker
    // written to the file comes after them.
    linesSoFar();
    ShownMessages &receiver = shown();
    std::lock_guard lock(receiver.mutex);
    return receiver.messages.mid(m_firstShown);
}

int TechnicalLogWindow::count(const QString &log, const QString &message)
{
    // The log folds a message repeated in a row into one line followed by
    // "--- last message repeated N time(s) ---": those count too.
    static const QRegularExpression repeated(QStringLiteral("--- last message repeated (\\d+) time"));
    // A matching line followed by "repeated 3 time(s)" gives 1 + 3 = 4. A repeat line after any
    // other message adds nothing, because afterMessage is then false.
    int times = 0;
    bool afterMessage = false;
    for (const QString &line : log.split(QStringLiteral("\r\n"))) {
        if (line.endsWith(message)) {
            ++times;
            afterMessage = true;
        } else if (const auto match = repeated.match(line); match.hasMatch() && afterMessage) {
            times += match.captured(1).toInt();
        } else {
            afterMessage = false;
        }
    }
    return times;
}

} // namespace plugintest
