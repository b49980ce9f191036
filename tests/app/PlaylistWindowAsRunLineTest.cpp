// The playlist window's "CLIP START" line through the application's real
// as-run writer, read back from the day's file: a clip name from a file
// with a TAB and a line end stays one field of one line.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "ui/PlaylistWindowController.h"

#include <QDir>
#include <QFile>

using namespace vantelo::test;

TEST(PlaylistWindowAsRunLine, AClipNameWithTabAndLineEndIsOneFieldOfOneLine)
{
    const QString folder = makeTempFolder(QStringLiteral("window-as-run"));
    platform::Defaults &defaults = platform::Defaults::standard();
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), folder);
    defaults.setValue(QStringLiteral("GenerateLogs"), true);
    platform::Clock::setFixed(QDateTime(QDate(2024, 3, 15), QTime(9, 5, 7)));
    {
        ApplicationDelegate delegate;
        // Only the writer is used: the shell's start-up is not run.
        ApplicationDelegateServices::setShared(&delegate);
        // The window never takes the focus from the tests beside this one.
        PlaylistDocument::setWindowControllerFactory([]() -> std::shared_ptr<PlaylistWindowControllerInterface> {
            auto window = std::make_shared<PlaylistWindowController>();
            window->window()->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
            return window;
        });
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(QStringLiteral("Morning Show"));
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(QStringLiteral("Late\tNews\r\nSpecial"));
        item->setVideoCodecDescription(QStringLiteral("H.264\t(High)"));
        item->setAudioCodecDescription(QStringLiteral("AAC"));
        item->setMediaFileDisplaySize(QSizeF(1280, 720));
        item->setMediaFileDurationInSeconds(12.5);
        document->addClips({item});
        document->makeWindowControllers();
        auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
        ASSERT_NE(window, nullptr);
        window->becomePlayerDelegate();
        window->playbackItemDidChange(item);
        delegate.asRunLogQueue()->sync([] {});
        document->close();
        PlaylistDocument::setWindowControllerFactory({});
        ApplicationDelegateServices::setShared(nullptr);
    }
    platform::Clock::setSource({});
    defaults.removeObject(QStringLiteral("asRunLogFolderPath"));
    defaults.removeObject(QStringLiteral("GenerateLogs"));

    QFile file(QDir(folder).filePath(QStringLiteral("VanteloVideo Log 2024-03-15.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << QDir(folder).entryList(QDir::Files).join(QLatin1Char('|')).toStdString();
    const QByteArray text = file.readAll();
    QList<QByteArray> lines = text.split('\n');
    QList<QByteArray> clipStarts;
    for (const QByteArray &line : lines) {
        if (line.contains("CLIP START"))
            clipStarts.append(line);
    }
    ASSERT_EQ(clipStarts.size(), 1) << text.toStdString();
    // The mark, date, time, weekday (in the user's language), document,
    // event and clip: seven fields, the line's own TABs only.
    const QList<QByteArray> fields = clipStarts.at(0).chopped(1).split('\t');
    ASSERT_EQ(fields.size(), 7) << clipStarts.at(0).toStdString();
    EXPECT_EQ(fields.at(1), "2024-03-15");
    EXPECT_EQ(fields.at(2), "09:05:07");
    EXPECT_EQ(fields.at(4), "Morning Show");
    EXPECT_EQ(fields.at(5), "CLIP START");
    EXPECT_EQ(fields.at(6), "Late News  Special (H.264 (High) 1280x720 - AAC - 12.50)");
    EXPECT_TRUE(clipStarts.at(0).endsWith('\r'));
}
