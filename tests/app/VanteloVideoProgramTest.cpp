// The VanteloVideo program itself, started as a child process on a session
// bus daemon of the test's own (so that copies started by other tests never
// meet it), which starts programs from the build tree's D-Bus service files.
#include <gtest/gtest.h>

#include "DesktopDisplay.h"
#include "FakeNotificationServer.h"
#include "TestSupport.h"
#include "UpdateFeedServer.h"
#include "app/ApplicationDelegate.h"
#include "app/SingleInstance.h"
#include "platform/Defaults.h"
#include "platform/UndoManager.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QDBusMessage>
#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QUrl>

#include <xcb/xcb.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

using namespace vantelo::test;

namespace {

const QString kBuildShare = QStringLiteral(VANTELO_BUILD_SHARE);

class VanteloVideoProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        config = makeTempFolder(QStringLiteral("config"));
        logs = makeTempFolder(QStringLiteral("logs"));
        ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Kelvra")));
        platform::Defaults settings(config + QStringLiteral("/Kelvra/VanteloVideo.ini"));
        settings.setValue(QStringLiteral("asRunLogFolderPath"), logs);
        settings.setValue(QStringLiteral("GenerateLogs"), true);
        // The update check at launch asks a closed port on this machine, so
        // the program under test never reaches the network.
        settings.setValue(QStringLiteral("KelvraUpdateFeedURL"), QStringLiteral("https://127.0.0.1:1/feed"));
        ASSERT_TRUE(settings.synchronize());

        environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
        // No window is needed to play nothing: no display race with others.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        // The bus daemon passes its environment to the programs it starts.
        const QString busConfig = makeTempFolder(QStringLiteral("bus")) + QStringLiteral("/session.conf");
        QFile file(busConfig);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=%1</listen>
  <servicedir>%2/dbus-1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
                       .arg(QFileInfo(busConfig).absolutePath(), kBuildShare)
                       .toUtf8());
        file.close();
        m_daemon.setProcessEnvironment(environment);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + busConfig,
                                                       QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(m_daemon.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] { return m_daemon.canReadLine(); }, std::chrono::seconds(10)));
        busAddress = QString::fromUtf8(m_daemon.readLine()).trimmed();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("program-test"));
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished();
        }
    }

    void startProgram(QProcess &program, const QStringList &arguments = {})
    {
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(VANTELO_VIDEO_PROGRAM), arguments);
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(spinUntil([&] { return asRunLog().contains(QStringLiteral("VANTELO VIDEO STARTED v.")); },
                              std::chrono::seconds(60)))
            << qPrintable(asRunLog());
    }

    // Ends the program as the system does, and checks it ended cleanly.
    void terminate(QProcess &program, int signalNumber = SIGTERM)
    {
        ::kill(pid_t(program.processId()), signalNumber);
        ASSERT_TRUE(program.waitForFinished(30000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0);
    }

    QString asRunLog() const
    {
        QString text;
        for (const QString &name : QDir(logs).entryList(QDir::Files)) {
            QFile file(logs + QLatin1Char('/') + name);
            if (file.open(QIODevice::ReadOnly))
                text += QString::fromUtf8(file.readAll());
        }
        return text;
    }

    void clearAsRunLog() const
    {
        for (const QString &name : QDir(logs).entryList(QDir::Files))
            QFile::remove(logs + QLatin1Char('/') + name);
    }

    QDBusConnection bus() { return QDBusConnection::connectToBus(busAddress, QStringLiteral("program-test")); }

    // The clip counts of the documents open in the running copy, asked over
    // its scripting interface.
    QList<int> openDocumentClipCounts()
    {
        QList<int> counts;
        const QDBusMessage documents = bus().call(QDBusMessage::createMethodCall(
            SingleInstance::kBusName, SingleInstance::kPath, QStringLiteral("com.kelvramedia.VanteloVideo.Application"),
            QStringLiteral("Documents")));
        if (documents.type() != QDBusMessage::ReplyMessage)
            return counts;
        for (const QDBusObjectPath &path : qdbus_cast<QList<QDBusObjectPath>>(documents.arguments().constFirst())) {
            const QDBusMessage clips = bus().call(QDBusMessage::createMethodCall(
                SingleInstance::kBusName, path.path(), QStringLiteral("com.kelvramedia.VanteloVideo.Playlist"),
                QStringLiteral("Clips")));
            counts.append(clips.type() == QDBusMessage::ReplyMessage
                              ? int(qdbus_cast<QList<QDBusObjectPath>>(clips.arguments().constFirst()).size())
                              : -1);
        }
        return counts;
    }

    // A saved XML playlist with the number of clips.
    QString savePlaylist(const QString &name, int clips)
    {
        const QString path = makeTempFolder(QStringLiteral("playlists")) + QLatin1Char('/') + name;
        auto shared = std::make_shared<PlaylistDocument>();
        PlaylistDocument &document = *shared;
        PlaylistDocument::ItemList items;
        for (int i = 0; i < clips; ++i) {
            auto item = std::make_shared<PlaylistItem>();
            item->setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/nowhere/clip%1.mov").arg(i)));
            items.append(item);
        }
        document.undoManager().disableUndoRegistration();
        document.addClips(items);
        document.undoManager().enableUndoRegistration();
        EXPECT_FALSE(document.saveToURL(QUrl::fromLocalFile(path), PlaylistDocument::kXMLPlaylistDocumentType,
                                        platform::Document::SaveOperation::SaveTo));
        return path;
    }

    QString config;
    QString logs;
    QString busAddress;
    QProcessEnvironment environment;

private:
    QProcess m_daemon;
};

TEST_F(VanteloVideoProgramTest, TerminationSignalsQuitCleanlyWithTheStoppedLine)
{
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signalNumber);
        clearAsRunLog();
        QProcess program;
        startProgram(program);
        terminate(program, signalNumber);
        const QStringList lines = asRunLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << qPrintable(asRunLog());
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t\t") + ApplicationDelegate::kStoppedBanner));
    }
}

// The titles of the top-level windows that the process shows on the display
// (by the _NET_WM_PID the toolkit sets on its windows).
QStringList viewableWindowTitlesOfProcess(qint64 pid)
{
    QStringList titles;
    xcb_connection_t *connection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return titles;
    }
    const auto atom = [connection](const char *name) {
        xcb_intern_atom_reply_t *reply =
            xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    };
    const xcb_atom_t pidAtom = atom("_NET_WM_PID");
    const xcb_atom_t nameAtom = atom("_NET_WM_NAME");
    const xcb_atom_t utf8Atom = atom("UTF8_STRING");
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, screen->root), nullptr);
    if (tree) {
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
            const xcb_window_t window = children[index];
            xcb_get_property_reply_t *owner = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
            const bool ours = owner && xcb_get_property_value_length(owner) == 4
                              && *static_cast<const uint32_t *>(xcb_get_property_value(owner)) == uint32_t(pid);
            std::free(owner);
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!ours || !viewable)
                continue;
            xcb_get_property_reply_t *name = xcb_get_property_reply(
                connection, xcb_get_property(connection, 0, window, nameAtom, utf8Atom, 0, 256), nullptr);
            if (name)
                titles.append(QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(name)),
                                                xcb_get_property_value_length(name)));
            std::free(name);
        }
        std::free(tree);
    }
    xcb_disconnect(connection);
    return titles;
}

// A first start with the plug-ins beside the program: one player on the
// last output of the application's own kind, stored at once, the log window
// on screen, and the banners of the run.
TEST_F(VanteloVideoProgramTest, FirstStartStoresOnePlayerOnTheVirtualOutputAndShowsTheLogWindow)
{
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString data = makeTempFolder(QStringLiteral("data"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    QProcess program;
    startProgram(program);
    // The player's engine made the application the technical log's receiver,
    // from which on the log writes its daily file.
    const auto technicalLog = [&] {
        QDirIterator files(data, {QStringLiteral("VNTV Log *.log")}, QDir::Files, QDirIterator::Subdirectories);
        if (!files.hasNext())
            return QString();
        QFile file(files.next());
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(spinUntil([&] { return !technicalLog().isEmpty(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(spinUntil([&] { return viewableWindowTitlesOfProcess(program.processId()).contains(QStringLiteral("Log")); },
                          std::chrono::seconds(20)))
        << qPrintable(viewableWindowTitlesOfProcess(program.processId()).join(QLatin1Char(',')));

    // Read afresh from the file the program wrote.
    const QVariantList players =
        platform::Defaults(config + QStringLiteral("/Kelvra/VanteloVideo.ini")).arrayForKey(QStringLiteral("newV3Players"));
    ASSERT_EQ(players.size(), 1);
    const QVariantMap player = players.first().toMap();
    EXPECT_EQ(player.value(QStringLiteral("name")).toString(), QStringLiteral("Virtual Output 2"));
    EXPECT_FALSE(player.value(QStringLiteral("selectedOutputUniqueID")).toString().isEmpty());

    terminate(program);
    const QStringList lines = asRunLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2) << qPrintable(asRunLog());
    EXPECT_TRUE(lines.first().contains(QStringLiteral("VANTELO VIDEO STARTED v.")));
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t\t") + ApplicationDelegate::kStoppedBanner));
}

TEST_F(VanteloVideoProgramTest, SecondStartHandsItsPlaylistToTheRunningCopyAndEnds)
{
    const QString first = savePlaylist(QStringLiteral("First.xpls"), 0);
    const QString second = savePlaylist(QStringLiteral("Second.xpls"), 2);
    QProcess running;
    startProgram(running, {first});
    ASSERT_TRUE(spinUntil([&] { return openDocumentClipCounts() == QList<int>{0}; }, std::chrono::seconds(20)))
        << openDocumentClipCounts().size();

    QProcess secondStart;
    secondStart.setProcessEnvironment(environment);
    secondStart.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    secondStart.start(QStringLiteral(VANTELO_VIDEO_PROGRAM), {second});
    ASSERT_TRUE(secondStart.waitForFinished(30000));
    EXPECT_EQ(secondStart.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(secondStart.exitCode(), 0);

    EXPECT_TRUE(spinUntil([&] { return openDocumentClipCounts() == (QList<int>{0, 2}); }, std::chrono::seconds(20)));
    // Only the running copy wrote to the as-run log.
    EXPECT_EQ(asRunLog().count(QStringLiteral("VANTELO VIDEO STARTED")), 1);
    terminate(running);
}

TEST_F(VanteloVideoProgramTest, OpeningAPlaylistThroughTheBusStartsTheProgramFromItsServiceFile)
{
    const QString playlist = savePlaylist(QStringLiteral("Opened.xpls"), 1);
    QDBusMessage open = QDBusMessage::createMethodCall(SingleInstance::kBusName, SingleInstance::kPath,
                                                       SingleInstance::kInterface, QStringLiteral("Open"));
    open << QStringList{QUrl::fromLocalFile(playlist).toString()} << QVariantMap();
    const QDBusMessage reply = bus().call(open, QDBus::Block, 60000);
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << qPrintable(reply.errorMessage());
    // Opened after the launch: no untitled playlist beside it.
    EXPECT_TRUE(spinUntil([&] { return openDocumentClipCounts() == QList<int>{1}; }, std::chrono::seconds(20)))
        << openDocumentClipCounts().size();

    // The started copy ends with the bus; ask it to end as the system does.
    const QDBusMessage pid = bus().call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"))
        << SingleInstance::kBusName);
    ASSERT_EQ(pid.type(), QDBusMessage::ReplyMessage);
    ::kill(pid_t(pid.arguments().constFirst().toUInt()), SIGTERM);
    EXPECT_TRUE(spinUntil([&] { return asRunLog().contains(ApplicationDelegate::kStoppedBanner); },
                          std::chrono::seconds(30)));
}

// The display server's view of another program's windows: found by title,
// asked to close as a window manager asks (WM_DELETE_WINDOW).
class DisplayWindows
{
public:
    DisplayWindows() : m_connection(xcb_connect(nullptr, nullptr)) {}
    ~DisplayWindows() { xcb_disconnect(m_connection); }
    DisplayWindows(const DisplayWindows &) = delete;
    DisplayWindows &operator=(const DisplayWindows &) = delete;

    bool isOpen() const { return xcb_connection_has_error(m_connection) == 0; }

    // The first mapped top-level window of the process whose title is the
    // text; 0 for none. Tests running beside this one show windows of the
    // same titles on the same display.
    xcb_window_t mappedWindowTitled(const QString &title, qint64 pid) const
    {
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
        xcb_query_tree_reply_t *tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen->root), nullptr);
        if (!tree)
            return 0;
        xcb_window_t found = 0;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, children[i]), nullptr);
            const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            free(attributes);
            if (mapped && ownerOf(children[i]) == pid && titleOf(children[i]) == title)
                found = children[i];
        }
        free(tree);
        return found;
    }

    void askToClose(xcb_window_t window) const
    {
        xcb_client_message_event_t event = {};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = window;
        event.type = atom("WM_PROTOCOLS");
        event.data.data32[0] = atom("WM_DELETE_WINDOW");
        event.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
        xcb_flush(m_connection);
    }

private:
    // The process that shows the window (the _NET_WM_PID the toolkit sets);
    // -1 when unknown.
    qint64 ownerOf(xcb_window_t window) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        const qint64 pid = reply && xcb_get_property_value_length(reply) == 4
                               ? qint64(*static_cast<const uint32_t *>(xcb_get_property_value(reply)))
                               : -1;
        free(reply);
        return pid;
    }

    QString titleOf(xcb_window_t window) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
            nullptr);
        if (!reply)
            return {};
        const QString title = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                                xcb_get_property_value_length(reply));
        free(reply);
        return title;
    }

    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        free(reply);
        return atom;
    }

    xcb_connection_t *m_connection;
};

TEST_F(VanteloVideoProgramTest, APlaylistOnTheCommandLineOpensInItsWindowAndClosingTheWindowClosesIt)
{
    DisplayWindows display;
    if (qEnvironmentVariableIsEmpty("DISPLAY") || !display.isOpen()) {
        GTEST_SKIP() << "needs a display server";
    }
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    const QString playlist = savePlaylist(QStringLiteral("Evening News.xpls"), 3);
    QProcess program;
    startProgram(program, {playlist});
    // Generous limits: a loaded machine with software GL starts the program
    // and draws its first window slowly; a passing run waits for no limit.
    ASSERT_TRUE(spinUntil([&] { return openDocumentClipCounts() == QList<int>{3}; }, std::chrono::seconds(60)))
        << openDocumentClipCounts().size();

    // The playlist's window, titled by its document.
    xcb_window_t window = 0;
    ASSERT_TRUE(spinUntil([&] { return (window = display.mappedWindowTitled(QStringLiteral("Evening News"), program.processId())) != 0; },
                          std::chrono::seconds(60)))
        << qPrintable(viewableWindowTitlesOfProcess(program.processId()).join(QLatin1Char(',')));
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // Let it draw its rows first.
        spinFor(std::chrono::milliseconds(500));
        const QPixmap shot = screen->grabWindow(WId(window));
        if (!shot.isNull()) {
            EXPECT_TRUE(shot.save(artefactPath(QStringLiteral("PlaylistWindow.png"))));
        }
    }

    // Closed as a window manager closes it: the document goes with it.
    display.askToClose(window);
    EXPECT_TRUE(spinUntil([&] { return openDocumentClipCounts().isEmpty(); }, std::chrono::seconds(60)))
        << openDocumentClipCounts().size() << " document(s) left; windows: "
        << qPrintable(viewableWindowTitlesOfProcess(program.processId()).join(QLatin1Char(',')));
    terminate(program);
}

// A saved playlist whose window had the outer frame.
QString savePlaylistWithFrame(const QString &saved, const QRect &frame)
{
    QFile file(saved);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QString text = QString::fromUtf8(file.readAll());
    file.close();
    text.replace(QRegularExpression(QStringLiteral("<windowRectangle[^>]*/>")),
                 QStringLiteral("<windowRectangle x=\"%1.0\" y=\"%2.0\" width=\"%3.0\" height=\"%4.0\"/>")
                     .arg(frame.x())
                     .arg(frame.y())
                     .arg(frame.width())
                     .arg(frame.height()));
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    file.write(text.toUtf8());
    return saved;
}

// On a desktop (a window manager's title bars): restored windows come out
// whole on the screen, title bars included, at the outer frame they were
// saved with where the screen has room for it, moved and shrunk onto it
// where it has not; the clip inspector shown at launch as well.
TEST_F(VanteloVideoProgramTest, RestoredWindowsLieWholeOnTheScreenWithTheirTitleBars)
{
    DesktopDisplay desktop;
    ASSERT_TRUE(desktop.isReady()) << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    const QString fits = savePlaylistWithFrame(savePlaylist(QStringLiteral("Fits.xpls"), 0), QRect(100, 120, 700, 500));
    // Saved on a larger screen: left of this one's corner, and taller.
    const QString larger =
        savePlaylistWithFrame(savePlaylist(QStringLiteral("Larger.xpls"), 0), QRect(-300, 1, 900, 1400));
    ASSERT_FALSE(fits.isEmpty() || larger.isEmpty());
    platform::Defaults settings(config + QStringLiteral("/Kelvra/VanteloVideo.ini"));
    settings.setValue(QStringLiteral("ShowInspector"), true);
    ASSERT_TRUE(settings.synchronize());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), desktop.name());

    QProcess program;
    startProgram(program, {fits, larger});
    QMap<QString, xcb_window_t> windows;
    const auto shown = [&] {
        windows = desktop.windowsOfProcess(program.processId());
        return windows.contains(QStringLiteral("Fits")) && windows.contains(QStringLiteral("Larger"))
               && windows.contains(QStringLiteral("Clip Inspector"));
    };
    ASSERT_TRUE(spinUntil(shown, std::chrono::seconds(60))) << qPrintable(windows.keys().join(QLatin1Char(',')));

    const QRect screen(0, 0, DesktopDisplay::kWidth, DesktopDisplay::kHeight);
    QRect frame;
    EXPECT_TRUE(spinUntil([&] { return (frame = desktop.outerFrame(windows.value(QStringLiteral("Fits")))) == QRect(100, 120, 700, 500); },
                          std::chrono::seconds(20)))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_TRUE(spinUntil([&] { return (frame = desktop.outerFrame(windows.value(QStringLiteral("Larger")))) == QRect(0, 0, 900, 800); },
                          std::chrono::seconds(20)))
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    for (const QString &title : windows.keys()) {
        SCOPED_TRACE(qPrintable(title));
        EXPECT_GT(desktop.topFrameExtent(windows.value(title)), 0) << "a title bar";
        frame = desktop.outerFrame(windows.value(title));
        EXPECT_TRUE(screen.contains(frame)) << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    }
    terminate(program);
}

// The quit key typed into a playlist window (the log window holds the
// application's menu) ends the program as Quit does.
TEST_F(VanteloVideoProgramTest, TheQuitKeyTypedInAPlaylistWindowQuits)
{
    DesktopDisplay desktop;
    ASSERT_TRUE(desktop.isReady()) << "needs Xvfb and openbox (scripts/setup.sh installs them)";
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("DISPLAY"), desktop.name());
    QProcess program;
    startProgram(program);
    QMap<QString, xcb_window_t> windows;
    ASSERT_TRUE(spinUntil(
        [&] { return (windows = desktop.windowsOfProcess(program.processId())).contains(QStringLiteral("Untitled")); },
        std::chrono::seconds(60)))
        << qPrintable(windows.keys().join(QLatin1Char(',')));
    const QString window = QString::number(windows.value(QStringLiteral("Untitled")));
    ASSERT_EQ(desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), window}), 0);
    ASSERT_EQ(desktop.xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+q")}), 0);
    ASSERT_TRUE(program.waitForFinished(30000)) << "still running after the quit key";
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    const QStringList lines = asRunLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t\t") + ApplicationDelegate::kStoppedBanner)) << qPrintable(asRunLog());
}

// An X display server of the test's own, which the test can end.
class OwnDisplayServer
{
public:
    OwnDisplayServer()
    {
        m_server.setProcessChannelMode(QProcess::SeparateChannels);
        // The server picks a free display and says its number on the
        // descriptor given.
        m_server.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"),
                                                QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                                                QStringLiteral("-noreset"), QStringLiteral("-screen"),
                                                QStringLiteral("0"), QStringLiteral("1280x720x24")});
        if (!m_server.waitForStarted(10000))
            return;
        if (spinUntil([&] { return m_server.canReadLine(); }, std::chrono::seconds(30)))
            m_display = QLatin1Char(':') + QString::fromLatin1(m_server.readLine()).trimmed();
    }
    ~OwnDisplayServer() { end(); }
    OwnDisplayServer(const OwnDisplayServer &) = delete;
    OwnDisplayServer &operator=(const OwnDisplayServer &) = delete;

    // ":<number>", empty when the server did not start.
    QString display() const { return m_display; }

    // Ends the server as a session that closes ends it.
    void end()
    {
        if (m_server.state() == QProcess::NotRunning)
            return;
        m_server.terminate();
        if (!m_server.waitForFinished(10000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }

private:
    QProcess m_server;
    QString m_display;
};

// The display the program shows its windows on goes away while a playlist
// plays on the virtual output, recorded to a file: the program ends as its
// Quit does (the STOPPED line, the output ended, so that the recording is
// a whole file) and keeps the resume point for its next start, as after a
// crash. One run per engine; the GPU engine draws through the display's GL.
TEST_F(VanteloVideoProgramTest, LosingTheDisplayEndsTheOutputsWritesTheStoppedLineAndKeepsTheResumePoint)
{
    for (const bool gpuEngine : {true, false}) {
        SCOPED_TRACE(gpuEngine ? "GPU engine" : "direct engine");
        clearAsRunLog();
        OwnDisplayServer server;
        ASSERT_FALSE(server.display().isEmpty()) << "Xvfb did not start";
        const QString run = makeTempFolder(QStringLiteral("display-loss"));
        environment.insert(QStringLiteral("DISPLAY"), server.display());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), run + QStringLiteral("/cache"));
        environment.insert(QStringLiteral("XDG_DATA_HOME"), run + QStringLiteral("/data"));

        // A container whose index is written when the output ends: a file
        // left unended does not read.
        const QString recording = run + QStringLiteral("/recording.mov");
        platform::Defaults settings(config + QStringLiteral("/Kelvra/VanteloVideo.ini"));
        settings.setValue(QStringLiteral("enableTorvexaPlayoutEngine"), gpuEngine);
        settings.setValue(QStringLiteral("newV3Players"),
                          QVariantList{QVariantMap{
                              {QStringLiteral("name"), QStringLiteral("Virtual Output 1")},
                              {QStringLiteral("resizeMode"), 2},
                              {QStringLiteral("selectedOutputUniqueID"), QStringLiteral("com.kelvramedia.virtualoutput.1")},
                              {QStringLiteral("outputSettings"),
                               QVariantMap{{QStringLiteral("sink"), QStringLiteral("file")},
                                           {QStringLiteral("url"), recording},
                                           {QStringLiteral("videoCodec"), QStringLiteral("mpeg2video")},
                                           {QStringLiteral("clock"), QStringLiteral("realtime")},
                                           {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                           {QStringLiteral("displayModeName"), QStringLiteral("PAL")}}}}});
        ASSERT_TRUE(settings.synchronize());

        // A saved playlist that loops one clip.
        const QString playlist = run + QStringLiteral("/Looping.xpls");
        {
            auto document = std::make_shared<PlaylistDocument>();
            document->undoManager().disableUndoRegistration();
            document->addClips({PlaylistItem::itemWithMediaFilePath(fixturePath(QStringLiteral("onair_b_h264.mov")))});
            document->setLoop(true);
            ASSERT_FALSE(document->saveToURL(QUrl::fromLocalFile(playlist), PlaylistDocument::kXMLPlaylistDocumentType,
                                             platform::Document::SaveOperation::SaveTo));
        }

        // The technical log of the run, which says what the program did.
        const auto technicalLog = [&] {
            QString text;
            QDirIterator logs(run + QStringLiteral("/data"), {QStringLiteral("VNTV Log *.log")}, QDir::Files,
                              QDirIterator::Subdirectories);
            while (logs.hasNext()) {
                QFile file(logs.next());
                if (file.open(QIODevice::ReadOnly))
                    text += QString::fromUtf8(file.readAll());
            }
            return text;
        };

        QProcess program;
        startProgram(program, {playlist});
        // Started over the scripting interface, as a remote control does.
        QString documentPath;
        ASSERT_TRUE(spinUntil([&] {
            const QDBusMessage documents = bus().call(QDBusMessage::createMethodCall(
                SingleInstance::kBusName, SingleInstance::kPath,
                QStringLiteral("com.kelvramedia.VanteloVideo.Application"), QStringLiteral("Documents")));
            if (documents.type() != QDBusMessage::ReplyMessage)
                return false;
            const auto paths = qdbus_cast<QList<QDBusObjectPath>>(documents.arguments().constFirst());
            documentPath = paths.isEmpty() ? QString() : paths.first().path();
            return !documentPath.isEmpty();
        }, std::chrono::seconds(60)));
        const QDBusMessage start = bus().call(QDBusMessage::createMethodCall(
            SingleInstance::kBusName, documentPath, QStringLiteral("com.kelvramedia.VanteloVideo.Playlist"),
            QStringLiteral("Start")));
        ASSERT_EQ(start.type(), QDBusMessage::ReplyMessage) << qPrintable(start.errorMessage());

        const auto resumeFiles = [&] {
            QStringList files;
            QDirIterator found(run + QStringLiteral("/cache"), {QStringLiteral("*.plist")}, QDir::Files,
                               QDirIterator::Subdirectories);
            while (found.hasNext())
                files.append(found.next());
            return files;
        };
        ASSERT_TRUE(spinUntil([&] { return asRunLog().contains(QStringLiteral("CLIP START")) && !resumeFiles().isEmpty(); },
                              std::chrono::seconds(60)))
            << qPrintable(asRunLog() + technicalLog());
        ASSERT_TRUE(spinUntil([&] { return QFileInfo(recording).size() > 0; }, std::chrono::seconds(30)));

        server.end();
        ASSERT_TRUE(program.waitForFinished(60000)) << "still running without its display";
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1); // not a Quit: the display went away

        const QStringList lines = asRunLog().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
        ASSERT_FALSE(lines.isEmpty());
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("\t\t") + ApplicationDelegate::kStoppedBanner))
            << qPrintable(asRunLog());
        // The output was ended: the recording was closed as a whole file.
        const ProgramRun probe = runProgram(
            QStringLiteral("ffprobe"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
             QStringLiteral("format=duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), recording},
            {}, std::chrono::seconds(60), true);
        EXPECT_EQ(probe.exitCode, 0) << probe.output.toStdString();
        EXPECT_GT(probe.output.trimmed().toDouble(), 0) << probe.output.toStdString();
        // As after a crash, the next start resumes the playlist.
        const QStringList kept = resumeFiles();
        ASSERT_EQ(kept.size(), 1);
        QFile point(kept.first());
        ASSERT_TRUE(point.open(QIODevice::ReadOnly));
        EXPECT_TRUE(QString::fromUtf8(point.readAll()).contains(playlist)) << qPrintable(kept.first());
        EXPECT_TRUE(QDir(run + QStringLiteral("/data/Crash Reports")).entryList(QDir::Files).isEmpty());
        // The technical log says why the program ended.
        EXPECT_TRUE(technicalLog().contains(QStringLiteral("The display is gone: quitting")))
            << qPrintable(technicalLog());
    }
}

TEST_F(VanteloVideoProgramTest, DesktopFileIsValid)
{
    const ProgramRun check = runProgram(
        QStringLiteral("desktop-file-validate"),
        {kBuildShare + QStringLiteral("/applications/com.kelvramedia.VanteloVideo.desktop")}, {},
        std::chrono::seconds(60), true);
    ASSERT_TRUE(check.started);
    EXPECT_EQ(check.exitCode, 0) << check.output.toStdString();
    EXPECT_TRUE(check.output.trimmed().isEmpty()) << check.output.toStdString();
}

TEST_F(VanteloVideoProgramTest, PlaylistTypesAreKnownByExtensionAndXMLRootElement)
{
    // The build tree's MIME package compiled into a database of the test's
    // own, as the install step's users do.
    const QString share = makeTempFolder(QStringLiteral("share"));
    ASSERT_TRUE(QDir().mkpath(share + QStringLiteral("/mime/packages")));
    ASSERT_TRUE(QFile::copy(kBuildShare + QStringLiteral("/mime/packages/com.kelvramedia.VanteloVideo.xml"),
                            share + QStringLiteral("/mime/packages/com.kelvramedia.VanteloVideo.xml")));
    const ProgramRun update =
        runProgram(QStringLiteral("update-mime-database"), {share + QStringLiteral("/mime")}, {}, std::chrono::seconds(60), true);
    ASSERT_EQ(update.exitCode, 0) << update.output.toStdString();
    EXPECT_FALSE(update.output.contains("Error")) << update.output.toStdString();

    const QString files = makeTempFolder(QStringLiteral("typed"));
    const QByteArray xml = "<?xml version=\"1.0\"?>\n<playlistDocument version=\"3.0\"/>\n";
    const struct {
        const char *name;
        QByteArray contents;
        const char *type;
    } cases[] = {
        {"Show.xpls", xml, "application/x-vantelo-playlist+xml"},
        {"Old.vpls", QByteArray("bplist00\xd1\x01\x02", 11), "application/x-vantelo-playlist"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(files + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.contents);
        file.close();
        const ProgramRun info = runProgram(QStringLiteral("gio"),
                                           {QStringLiteral("info"), QStringLiteral("-a"),
                                            QStringLiteral("standard::content-type"), file.fileName()},
                                           {{QStringLiteral("XDG_DATA_DIRS"), share + QStringLiteral(":/usr/share")}},
                                           std::chrono::seconds(60));
        EXPECT_TRUE(info.output.contains(QByteArray("standard::content-type: ") + c.type + '\n'))
            << info.output.toStdString();
    }
    // The XML playlist is also known by its root element, whatever its name
    // (for the readers of the database that match root elements).
    QFile namespaces(share + QStringLiteral("/mime/XMLnamespaces"));
    ASSERT_TRUE(namespaces.open(QIODevice::ReadOnly));
    EXPECT_TRUE(namespaces.readAll().contains(" playlistDocument application/x-vantelo-playlist+xml\n"));
}

// The launch's update check, from the feed on this machine to the
// notification server of the test's bus, and the operator's "Upgrade" on it
// to the desktop's opener of addresses (a stand-in first on PATH that writes
// down what it is asked to open).
TEST_F(VanteloVideoProgramTest, LaunchUpdateCheckNotifiesOfANewerReleaseAndUpgradeOpensTheDownloadAddress)
{
    UpdateFeedServer feed(updateFeed(updateFeedItem("99.0b1", "10.6") + updateFeedItem("99.0", "10.6")));
    FakeNotificationServer notifications(QDBusConnection::connectToBus(busAddress, QStringLiteral("notifications")),
                                         QStringLiteral("org.freedesktop.Notifications"),
                                         QStringLiteral("notifications"));
    ASSERT_TRUE(notifications.registered());
    platform::Defaults settings(config + QStringLiteral("/Kelvra/VanteloVideo.ini"));
    settings.setValue(QStringLiteral("KelvraUpdateFeedURL"), feed.url().toString());
    settings.setValue(QStringLiteral("applicationDownloadURL"),
                      QStringLiteral("https://downloads.example.test/VanteloVideo"));
    ASSERT_TRUE(settings.synchronize());

    const QString bin = makeTempFolder(QStringLiteral("bin"));
    const QString opened = makeTempFolder(QStringLiteral("opened")) + QStringLiteral("/addresses");
    QFile opener(bin + QStringLiteral("/xdg-open"));
    ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
    opener.write(QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$1\" >> '%1'\n").arg(opened).toUtf8());
    opener.close();
    ASSERT_TRUE(opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    environment.insert(QStringLiteral("PATH"), bin + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // The offscreen platform opens no address; the display's does.
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));

    QProcess program;
    startProgram(program);
    ASSERT_TRUE(spinUntil([&] { return !notifications.calls.empty(); }, std::chrono::seconds(60)));
    const FakeNotificationServer::Call call = notifications.calls.front();
    EXPECT_EQ(call.applicationName, QStringLiteral("VanteloVideo"));
    EXPECT_EQ(call.summary, QStringLiteral("Version 99.0 of VanteloVideo is now available!"));
    EXPECT_EQ(call.actions, QStringList({QStringLiteral("Upgrade"), QStringLiteral("Upgrade"), QStringLiteral("Close"),
                                         QStringLiteral("Close")}));

    notifications.invokeAction(call.id, QStringLiteral("Upgrade"));
    const auto openedAddresses = [&] {
        QFile file(opened);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    EXPECT_TRUE(spinUntil(
        [&] { return openedAddresses() == QStringLiteral("https://downloads.example.test/VanteloVideo\n"); },
        std::chrono::seconds(20)))
        << qPrintable(openedAddresses());
    EXPECT_EQ(notifications.calls.size(), 1u); // once per start
    terminate(program);
}

// Quitting while the launch's update check still waits on the feed (which
// would hold it until its 30 s time-out) ends the check first: the program
// ends at once, cleanly, and leaves no crash report.
TEST_F(VanteloVideoProgramTest, QuitWhileTheUpdateFeedDoesNotAnswerEndsAtOnceWithoutACrashReport)
{
    UpdateFeedServer silent({}, UpdateFeedServer::Mode::Silent);
    platform::Defaults settings(config + QStringLiteral("/Kelvra/VanteloVideo.ini"));
    settings.setValue(QStringLiteral("KelvraUpdateFeedURL"), silent.url().toString());
    ASSERT_TRUE(settings.synchronize());
    const QString data = makeTempFolder(QStringLiteral("data"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);

    QProcess program;
    startProgram(program);
    ASSERT_TRUE(spinUntil([&] { return silent.connections() > 0; }, std::chrono::seconds(60)));
    QElapsedTimer quitting;
    quitting.start();
    terminate(program);
    EXPECT_LT(quitting.elapsed(), 10000);
    EXPECT_TRUE(QDir(data + QStringLiteral("/Crash Reports")).entryList(QDir::Files).isEmpty());
}

} // namespace
