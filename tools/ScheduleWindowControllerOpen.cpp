/*
 * Opens a schedule entry's playlist in the playout program when its row is double-clicked, and
 * then announces the entry's start time. A running copy is asked over the session bus; only when
 * none is registered is the program started. An opener set through setPlaylistOpener takes the
 * place of both ways. Paths and times are copied out under the lock, so that bus calls and alerts
 * run without it.
 */
#include "tools/ScheduleWindowController.h"

#include "platform/Alert.h"
#include "platform/Dispatch.h"
#include "platform/DistributedNotificationCenter.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

namespace tools {

namespace {

// The playout program's single-instance service on the session bus.
const QString kVanteloVideoBusName = QStringLiteral("com.kelvramedia.VanteloVideo");
const QString kVanteloVideoPath = QStringLiteral("/com/kelvramedia/VanteloVideo");
const QString kApplicationInterface = QStringLiteral("org.freedesktop.Application");
constexpr int kOpenCallTimeoutMs = 10000;

// A static inside a function is constructed on first use, so the setting does not depend on the
// order in which the globals of different source files are set up.
QString &vanteloVideoFolderSetting()
{
    static QString folder;
    return folder;
}

} // namespace

// An empty setting means that the program is looked for beside this one.
QString ScheduleWindowController::vanteloVideoFolder()
{
    const QString &folder = vanteloVideoFolderSetting();
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

void ScheduleWindowController::setVanteloVideoFolder(const QString &folder)
{
    vanteloVideoFolderSetting() = folder;
}

bool ScheduleWindowController::openInVanteloVideo(const QString &path)
{
    // The copy on air takes the file, so it is not opened in a second copy.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(kVanteloVideoBusName)) {
        QDBusMessage call =
            QDBusMessage::createMethodCall(kVanteloVideoBusName, kVanteloVideoPath, kApplicationInterface,
                                           QStringLiteral("Open"));
        call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QVariantMap{};
        // Blocks the caller for up to 10 seconds. An error or a timeout counts as a failure and
        // does not go on to start a second copy.
        const QDBusMessage reply = bus.call(call, QDBus::Block, kOpenCallTimeoutMs);
        return reply.type() == QDBusMessage::ReplyMessage;
    }
    // The path is the program's one argument: no shell sees it.
    const QString program = QDir(vanteloVideoFolder()).filePath(QStringLiteral("VanteloVideo"));
    // True means that the process was started, not that it managed to open the file.
    return QProcess::startDetached(program, {path});
}

void ScheduleWindowController::setPlaylistOpener(PlaylistOpener opener)
{
    m_opener = std::move(opener);
}

// Only two columns react: the start time opens its panel and the file name opens the playlist.
void ScheduleWindowController::doubleClick(int row, const QString &columnIdentifier)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (columnIdentifier == QLatin1String("startDateTime")) {
        showSetItemStartTimePanel();
        return;
    }
    if (columnIdentifier != QLatin1String("filename"))
        return;
    QString path;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        if (row < 0 || row >= m_state->entries.size())
            return;
        path = m_state->entries.at(row)->url().toLocalFile();
    }
    // Checked first so that a missing file gets its own message instead of the general one for a
    // failed opening.
    if (!QFileInfo(path).isFile()) {
        beep();
        platform::Alert(QStringLiteral("Warning"), kMissingPlaylistText, {QStringLiteral("OK")}, 0).runModal();
        return;
    }
    openPlaylistAtIndex(row);
}

void ScheduleWindowController::openPlaylistAtIndex(int row)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QString path;
    QDateTime start;
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        // Checked again because this method can be called by itself and the lock was released
        // since doubleClick looked.
        if (row < 0 || row >= m_state->entries.size())
            return;
        const auto &entry = m_state->entries.at(row);
        path = entry->url().toLocalFile();
        start = entry->startDateTime();
    }
    const bool opened = m_opener ? m_opener(path) : openInVanteloVideo(path);
    if (!opened) {
        // The operator double-clicked: say that nothing happened.
        beep();
        platform::Alert(QStringLiteral("Warning"), kOpenFailedText, {QStringLiteral("OK")}, 0).runModal();
        return;
    }
    // The start is announced only after a successful opening, and an entry without one has nothing
    // to announce.
    if (!start.isValid())
        return;
    auto &center = platform::DistributedNotificationCenter::defaultCenter();
    center.post(kUpdateStartTimesNotification, {},
                QVariantMap{{kStartDateTimeKey, start}, {kPlaylistFileURLPathKey, path}});
    center.flush();
}

} // namespace tools
