// A playlist's scripting command "Update", sent over the session bus from a
// second connection as a script in another process would, reaching the real
// playlist window's re-check of offline clips on real files.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "platform/Alert.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/playlist/ScriptingTestSupport.h"
#include "ui/PlaylistWindowController.h"

#include <QFile>

using namespace vantelo::test;

namespace {

// Each test gets one document with a real window, served under a bus name of its own. A command
// goes from the client over the session bus to the server and on to the document and its window;
// the results are read back from the clips' status and the recorded as-run lines.
class PlaylistWindowScriptingTest : public ::testing::Test
{
protected:
    // The factory must be in place before makeWindowControllers() asks it for a window, and the
    // document is complete and registered before the bus server starts to offer it.
    void SetUp() override
    {
        services.setVideoPlayer(&player);
        folder = makeTempFolder(QStringLiteral("window-scripting"));
        // Answers every alert at once with 0, so that none waits for a user.
        previousPresenter = platform::Alert::setPresenter([](const platform::Alert &) { return 0; });
        PlaylistDocument::setWindowControllerFactory([]() -> std::shared_ptr<PlaylistWindowControllerInterface> {
            auto window = std::make_shared<PlaylistWindowController>();
            // Keeps the test's real window from taking the keyboard focus on the desktop where it
            // runs.
            window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
            return window;
        });
        document = std::make_shared<PlaylistDocument>();
        document->setFileURL(QUrl::fromLocalFile(folder + QStringLiteral("/Evening News.xpls")));
        document->makeWindowControllers();
        ASSERT_NE(dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get()), nullptr);
        controller.addDocument(document);
        // A fatal failure inside a helper only leaves the helper; this wrapper makes it end the
        // set-up as well.
        ASSERT_NO_FATAL_FAILURE(serveScripting(controller, busName(), application, server));
    }

    // The server goes first, so no command can arrive for a document being closed. The factory and
    // the presenter are shared by the whole process and are put back for later tests.
    void TearDown() override
    {
        server.reset();
        // Google Test runs this even when the set-up failed, so the document may not exist.
        if (document) {
            controller.removeDocument(document.get());
            document->close();
        }
        PlaylistDocument::setWindowControllerFactory({});
        platform::Alert::setPresenter(previousPresenter);
    }

    static QString busName()
    {
        // The process id keeps test processes that run side by side from claiming the same name.
        // Server and client both call this function, so they agree on it.
        return QStringLiteral("com.kelvramedia.VanteloVideo.WindowTest_%1").arg(QCoreApplication::applicationPid());
    }

    // The status is whatever the caller passes, not the result of a check, so a clip can start out
    // with one that its file no longer bears out.
    std::shared_ptr<PlaylistItem> addClip(const QString &name, const QString &path, int32_t status)
    {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(name);
        item->setDurationInSeconds(10);
        item->setMediaFileURL(QUrl::fromLocalFile(path));
        item->setValidationStatus(status);
        document->addClips({item});
        return item;
    }

    static bool writeFile(const QString &path)
    {
        QFile file(path);
        // Five bytes of text are no movie, yet a clip on such a file is expected to stay valid:
        // for these tests it is enough that the file exists.
        return file.open(QIODevice::WriteOnly) && file.write("media") == 5;
    }

    // The as-run lines written so far, as "text | problem | shown | document".
    QStringList asRunLines() const
    {
        QStringList lines;
        // The const view keeps the loop from detaching, and so copying, the Qt container.
        for (const auto &line : std::as_const(services.asRunLines)) {
            lines.append(QStringLiteral("%1 | %2 | %3 | %4")
                             .arg(line.text, line.isProblem ? QStringLiteral("problem") : QStringLiteral("-"),
                                  line.show ? QStringLiteral("shown") : QStringLiteral("-"), line.documentName));
        }
        return lines;
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaylistWindowServices windowServices;
    RecordingPlaybackController player;
    QString folder;
    platform::Alert::Presenter previousPresenter;
    // The server is declared after the controller, document and application, so it is also
    // destroyed before them if the tear-down did not release it.
    platform::DocumentController controller;
    std::shared_ptr<PlaylistDocument> document;
    std::shared_ptr<platform::ScriptingApplication> application;
    std::unique_ptr<platform::ScriptingServer> server;
    ScriptingClient client{busName()};
};

// The three clips cover a file that stays, one that disappears and one that comes back.
TEST_F(PlaylistWindowScriptingTest, UpdateOverTheBusRechecksTheFilesOfTheWindowsClips)
{
    const QString present = folder + QStringLiteral("/present.mov");
    const QString leaving = folder + QStringLiteral("/leaving.mov");
    const QString returning = folder + QStringLiteral("/returning.mov");
    ASSERT_TRUE(writeFile(present));
    ASSERT_TRUE(writeFile(leaving));
    const auto opening = addClip(QStringLiteral("Opening"), present, PlaylistItem::ValidationStatusValid);
    const auto news = addClip(QStringLiteral("News"), leaving, PlaylistItem::ValidationStatusValid);
    const auto weather = addClip(QStringLiteral("Weather"), returning, PlaylistItem::ValidationStatusOffline);
    // The disk changes only after the clips have their status, so News and Weather are now out of
    // date and only a re-check can correct them.
    ASSERT_TRUE(QFile::remove(leaving));
    ASSERT_TRUE(writeFile(returning));
    services.asRunLines.clear();

    // A call with an argument the command does not take is refused and
    // checks nothing.
    const QDBusMessage refused =
        client.call(documentPath(), kPlaylistInterface, QStringLiteral("Update"), {QStringLiteral("all")});
    EXPECT_EQ(refused.errorName(), errorName(QDBusError::InvalidArgs));
    EXPECT_TRUE(services.asRunLines.isEmpty());
    // The file of News is already gone, so a status still valid shows that the refused call
    // started no check.
    EXPECT_EQ(news->validationStatus(), PlaylistItem::ValidationStatusValid);

    const QDBusMessage reply = client.call(documentPath(), kPlaylistInterface, QStringLiteral("Update"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(reply.arguments().isEmpty());
    // The statuses are read straight after the reply, without waiting, so the re-check has to be
    // finished before the command answers.
    EXPECT_EQ(opening->validationStatus(), PlaylistItem::ValidationStatusValid);
    EXPECT_EQ(news->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(weather->validationStatus(), PlaylistItem::ValidationStatusValid);
    const QString name = document->displayName();
    // Positions count from 1, so News, the second clip, is at 2 and Weather at 3. A lost file is a
    // problem and is shown; a found one is only logged, and the unchanged Opening gets no line.
    EXPECT_EQ(asRunLines(), (QStringList{
                                QStringLiteral("MISSING CLIP AT POSITION 2\tNews\t{} | problem | shown | ") + name,
                                QStringLiteral("RELINK CLIP AT POSITION 3\tWeather\t{} | - | - | ") + name,
                            }));

    // Nothing changed on disk since: a second Update writes nothing.
    services.asRunLines.clear();
    const QDBusMessage again = client.call(documentPath(), kPlaylistInterface, QStringLiteral("Update"));
    ASSERT_EQ(again.type(), QDBusMessage::ReplyMessage) << again.errorMessage().toStdString();
    // Lines are written for changes of status, not for the state itself: News is still offline but
    // is not reported again.
    EXPECT_TRUE(services.asRunLines.isEmpty());
}

} // namespace
