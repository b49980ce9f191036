// What the operator is shown in the program's log window while a real output
// player runs (ProgramShellOnAir.h): a clip gone from its disk when it is
// played (the engine's line and the player's) or when the playlist's offline
// clips are checked (its as-run line), an output whose file cannot be written
// (the plug-in's line, through the engine) and an output that cannot start.
// Problem lines bring the hidden window up behind the others when
// "ShowLogWindowOnError" is on. One run per engine.
#include "ProgramShellOnAir.h"

#include "app/LogWindow.h"

#include <QPlainTextEdit>

using namespace std::chrono_literals;
using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

const QString kShowLogWindowOnErrorKey = QStringLiteral("ShowLogWindowOnError");

class LogWindowOnAir : public ProgramShellOnAir
{
protected:
    void SetUp() override
    {
        platform::Defaults::standard().setValue(kShowLogWindowOnErrorKey, true);
        ProgramShellOnAir::SetUp();
        if (HasFatalFailure())
            return;
        // Closed by the operator: only a problem line brings it back.
        delegate->logWindowCloseButtonPushed();
        ASSERT_FALSE(delegate->logWindow()->isVisible());
    }

    void TearDown() override
    {
        ProgramShellOnAir::TearDown();
        platform::Defaults::standard().removeObject(kShowLogWindowOnErrorKey);
        platform::Defaults::standard().removeObject(QStringLiteral("showLogWindow"));
    }

    QString windowText() const { return delegate->logTextView()->toPlainText(); }

    // Whether the window shows a problem line ("!" first) holding the texts.
    bool showsProblemLine(const QStringList &texts) const
    {
        for (const QString &line : windowText().split(QLatin1Char('\n'))) {
            if (!line.startsWith(QLatin1Char('!')))
                continue;
            bool all = true;
            for (const QString &text : texts)
                all = all && line.contains(text);
            if (all)
                return true;
        }
        return false;
    }
};

} // namespace

TEST_P(LogWindowOnAir, AClipGoneFromItsDiskIsShownByTheEngineAndThePlayer)
{
    const QString copy = folder + QStringLiteral("/Vanishing.mov");
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("onair_a_prores.mov")), copy));
    auto vanishing = PlaylistItem::itemWithMediaFilePath(copy);
    PlaylistWindowController *window =
        openPlaylist(QStringLiteral("Vanishing"), {indexClip("onair_b_h264.mov", 150), vanishing}, false);
    ASSERT_NE(window, nullptr);
    const auto item = document->playlistItemAtIndex(1);
    ASSERT_TRUE(spinUntil([&] { return item->validationStatus() == 2; }, 30s)) << item->validationStatus();
    // Gone after it was found valid: the operator plays it all the same.
    ASSERT_TRUE(QFile::remove(copy));
    ASSERT_TRUE(window->playClipAtIndex(1, 0));

    const QString engineLine = GetParam().gpuEngine ? QStringLiteral("Vanishing is invalid")
                                                    : QStringLiteral("Item Vanishing.mov is not valid, asking for next item");
    EXPECT_TRUE(spinUntil([&] { return showsProblemLine({engineLine}); }, 60s)) << qPrintable(windowText());
    EXPECT_TRUE(spinUntil([&] { return showsProblemLine({QStringLiteral("Item Vanishing encountered an error: skipping it")}); },
                          30s))
        << qPrintable(windowText());
    EXPECT_TRUE(delegate->logWindow()->isVisible());
    EXPECT_TRUE(delegate->logWindow()->testAttribute(Qt::WA_ShowWithoutActivating));
}

TEST_P(LogWindowOnAir, AClipFoundMissingByTheOfflineCheckIsShown)
{
    const QString copy = folder + QStringLiteral("/Gone.mov");
    ASSERT_TRUE(QFile::copy(fixturePath(QStringLiteral("onair_a_prores.mov")), copy));
    PlaylistWindowController *window = openPlaylist(
        QStringLiteral("Checked"), {indexClip("onair_b_h264.mov", 150), PlaylistItem::itemWithMediaFilePath(copy)}, false);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil([&] { return document->playlistItemAtIndex(1)->validationStatus() == 2; }, 30s));
    ASSERT_TRUE(QFile::remove(copy));
    window->updateOfflineClips();

    EXPECT_TRUE(spinUntil([&] { return windowText().contains(QStringLiteral("Checked MISSING CLIP AT POSITION 2\tGone")); },
                          30s))
        << qPrintable(windowText());
    EXPECT_TRUE(asRunEvents().join(QLatin1Char('\n')).contains(QStringLiteral("MISSING CLIP AT POSITION 2\tGone\t")))
        << qPrintable(asRunEvents().join(QLatin1Char('|')));
}

TEST_P(LogWindowOnAir, AnOutputThatCannotWriteItsFileIsShownThroughTheEngine)
{
    // A file on a full disk: the container opens, the frames cannot be written.
    output->setSettingsDictionary({{QStringLiteral("sink"), QStringLiteral("file")},
                                   {QStringLiteral("url"), QStringLiteral("/dev/full")},
                                   {QStringLiteral("container"), QStringLiteral("matroska")},
                                   {QStringLiteral("displayModeName"), QStringLiteral("PAL")}});
    ASSERT_TRUE(player->startOutput()) << qPrintable(windowText());
    EXPECT_TRUE(spinUntil([&] { return showsProblemLine({QStringLiteral("Virtual Output 1: ")}); }, 60s))
        << qPrintable(windowText());
    EXPECT_TRUE(delegate->logWindow()->isVisible());
}

TEST_P(LogWindowOnAir, AnOutputThatCannotStartIsShownByTheEngine)
{
    // Its file would be in a folder that is not there.
    const QString unreachable = folder + QStringLiteral("/no such folder/recording.mkv");
    output->setSettingsDictionary({{QStringLiteral("sink"), QStringLiteral("file")},
                                   {QStringLiteral("url"), unreachable},
                                   {QStringLiteral("displayModeName"), QStringLiteral("PAL")}});
    EXPECT_FALSE(player->startOutput());
    EXPECT_TRUE(spinUntil([&] { return showsProblemLine({unreachable}); }, 30s)) << qPrintable(windowText());
    EXPECT_TRUE(delegate->logWindow()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(Engines, LogWindowOnAir, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });
