// The program on air as an operator drives it: VanteloVideo's start-up runs
// in this process, in a fresh home, with one player on "Virtual Output 1"
// (1080i 59.94, '2vuy', stepped by the test). A playlist file named at
// launch opens in its window; mouse and key events on the window's own
// widgets play it through the player and the engine to the output. What
// went out (every frame's clip and frame codes and its sound), what the
// as-run file says and what the window shows are read back after a table of
// operator steps.
//
// A second case plays a playlist of thirty short clips from the scheduler
// and follows the playing row until the operator scrolls it away.

#include "OnAirOutput.h"
#include "OnAirReadBack.h"
#include "DisplayFocus.h"
#include "TestSupport.h"

#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "app/ApplicationDelegate.h"
#include "app/VanteloDocumentController.h"
#include "app/VanteloVideoApplication.h"
#include "app/VanteloVideoStartUp.h"
#include "platform/Alert.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/Scheduler.h"
#include "tests/onairwindow/OnAirWindowSupport.h"
#include "tests/playlist/ScheduleTestSupport.h"
#include "ui/DraggableTableView.h"
#include "ui/KVRColorView.h"
#include "ui/KVRSearchFieldEditor.h"
#include "ui/MIDIAssignableSegmentedControl.h"
#include "ui/PlaybackProgressView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"
#include "ui/TimeInformationsInterface.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QRegularExpression>
#include <QHeaderView>
#include <QPropertyAnimation>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <iostream>

using namespace vantelo::test;
using vantelo::test::onairwindow::SteppedFrame;

namespace {

// ---- the output ----------------------------------------------------------------------

constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
constexpr int kRampLength = 96000; // F's samples
const QString kOutputID = QStringLiteral("com.kelvramedia.virtualoutput.1");

// The clip numbers the index clips' pictures carry.
constexpr int kClipA = 1;
constexpr int kClipB = 2;
constexpr int kClipE = 5;
constexpr int kBlack = onair::PictureCodes::kBlack;

double secondsOfFrames(double frames)
{
    return frames * double(kFrameDuration) / double(kTimeScale);
}

// The level a frame's sound carries: 64 x (n + 1) in 16 bits, as 24 bits.
int32_t levelOfFrame(int frame)
{
    return 64 * (frame + 1) * 256;
}

QString describe(const onair::PictureCodes &codes)
{
    if (codes.clip == onair::PictureCodes::kOther)
        return QStringLiteral("another picture");
    if (codes.clip == kBlack)
        return QStringLiteral("black");
    const QString bottom = codes.bottomClip == codes.clip ? QString::number(codes.bottomFrame)
                           : codes.bottomClip == kBlack   ? QStringLiteral("black")
                                                          : QStringLiteral("clip %1 %2").arg(codes.bottomClip).arg(codes.bottomFrame);
    return QStringLiteral("clip %1 frame %2/%3").arg(codes.clip).arg(codes.topFrame).arg(bottom);
}

bool samePicture(const onair::PictureCodes &a, const onair::PictureCodes &b)
{
    return a.clip == b.clip && a.bottomClip == b.bottomClip && (a.clip == kBlack || (a.topFrame == b.topFrame && a.bottomFrame == b.bottomFrame));
}

bool isFrame(const onair::PictureCodes &codes, int clip, int frame)
{
    return codes.clip == clip && codes.bottomClip == clip && codes.topFrame == frame && codes.bottomFrame == frame;
}

bool isSilent(const SteppedFrame &frame)
{
    return std::all_of(frame.left.begin(), frame.left.end(), [](int32_t sample) { return sample == 0; });
}

// ---- what must have gone out --------------------------------------------------------

// One stretch of the output, as the step table implies it.
struct Piece
{
    enum Kind {
        Black,  // black pictures
        Frames, // a clip's frames, one after the other
        Hold,   // the picture before, repeated (paused)
        Still,  // the still's one picture
        Sound,  // black pictures carrying the sound file
    };
    static constexpr int kAfterPrevious = -1; // Frames: from the frame after the last one shown
    static constexpr int kOpen = -1;          // Frames: until the frames stop following each other

    Kind kind = Black;
    QString step; // the step of the table whose frames these are
    int clip = kBlack;
    int first = kAfterPrevious;
    int last = kOpen;
    int minimum = 1;
    int maximum = INT_MAX;
};

// The whole output as runs: "black x12", "clip 2 30-47", "held x9".
QString runsOf(const std::vector<SteppedFrame> &frames)
{
    QStringList runs;
    std::size_t i = 0;
    while (i < frames.size()) {
        const onair::PictureCodes &first = frames.at(i).codes;
        std::size_t j = i + 1;
        if (i > 0 && samePicture(first, frames.at(i - 1).codes)) {
            while (j < frames.size() && samePicture(frames.at(j).codes, first))
                ++j;
            runs.append(QStringLiteral("[%1] held x%2").arg(i).arg(j - i));
        } else if (first.clip > 0 && first.topFrame >= 0) {
            while (j < frames.size() && frames.at(j).codes.clip == first.clip
                   && frames.at(j).codes.topFrame == frames.at(j - 1).codes.topFrame + 1)
                ++j;
            runs.append(QStringLiteral("[%1] clip %2 %3-%4").arg(i).arg(first.clip).arg(first.topFrame).arg(frames.at(j - 1).codes.topFrame));
        } else {
            while (j < frames.size() && samePicture(frames.at(j).codes, first))
                ++j;
            runs.append(QStringLiteral("[%1] %2 x%3").arg(i).arg(describe(first)).arg(j - i));
        }
        i = j;
    }
    return runs.join(QStringLiteral(", "));
}

// Where the output first departs from the pieces, with the frames around
// it; empty when it matches them all (and nothing follows the last).
QString firstMismatch(const QList<Piece> &pieces, const std::vector<SteppedFrame> &frames,
                      const std::function<QString(int)> &context)
{
    int at = 0;
    onair::PictureCodes previous;
    const auto fail = [&](const Piece &piece, const QString &expected) {
        QString text = QStringLiteral("step \"%1\": first wrong output frame %2: expected %3, found %4\n")
                           .arg(piece.step)
                           .arg(at)
                           .arg(expected, at < int(frames.size()) ? describe(frames.at(std::size_t(at)).codes)
                                                                 : QStringLiteral("nothing"));
        for (int j = std::max(0, at - 4); j < std::min(int(frames.size()), at + 5); ++j)
            text += QStringLiteral("%1 %2: %3\n")
                        .arg(j == at ? QStringLiteral(">") : QStringLiteral(" "))
                        .arg(j)
                        .arg(describe(frames.at(std::size_t(j)).codes));
        return text + QStringLiteral("the output: %1\n").arg(runsOf(frames)) + context(at);
    };
    for (const Piece &piece : pieces) {
        const int start = at;
        const auto codes = [&]() -> const onair::PictureCodes & { return frames.at(std::size_t(at)).codes; };
        const auto more = [&] { return at < int(frames.size()) && at - start < piece.maximum; };
        switch (piece.kind) {
        case Piece::Black:
        case Piece::Sound:
            while (more() && codes().clip == kBlack && codes().bottomClip == kBlack)
                ++at;
            if (at - start < piece.minimum)
                return fail(piece, QStringLiteral("black (%1 frames at least, %2 seen)").arg(piece.minimum).arg(at - start));
            break;
        case Piece::Still:
            while (more() && isFrame(codes(), piece.clip, 0))
                ++at;
            if (at - start < piece.minimum)
                return fail(piece, QStringLiteral("clip %1's still (%2 frames at least, %3 seen)")
                                       .arg(piece.clip)
                                       .arg(piece.minimum)
                                       .arg(at - start));
            break;
        case Piece::Hold:
            while (more() && samePicture(codes(), previous))
                ++at;
            if (at - start < piece.minimum)
                return fail(piece, QStringLiteral("%1 again, held (%2 frames at least, %3 seen)")
                                       .arg(describe(previous))
                                       .arg(piece.minimum)
                                       .arg(at - start));
            break;
        case Piece::Frames: {
            int frame = piece.first == Piece::kAfterPrevious ? previous.topFrame + 1 : piece.first;
            // The first frame must be there; then each next one, up to the
            // last when it is known.
            while (more() && (piece.last == Piece::kOpen || frame <= piece.last) && isFrame(codes(), piece.clip, frame)) {
                ++at;
                ++frame;
            }
            if (at == start || (piece.last != Piece::kOpen && frame <= piece.last) || at - start < piece.minimum)
                return fail(piece, QStringLiteral("clip %1 frame %2").arg(piece.clip).arg(frame));
            break;
        }
        }
        if (at - start > piece.maximum)
            return fail(piece, QStringLiteral("the end of a stretch of at most %1 frames").arg(piece.maximum));
        if (at > 0)
            previous = frames.at(std::size_t(at - 1)).codes;
    }
    if (at < int(frames.size()))
        return fail(pieces.isEmpty() ? Piece() : pieces.last(), QStringLiteral("no more frames"));
    return {};
}

// ---- the program ----------------------------------------------------------------------

// Settings of the fresh home the program starts in: one player on the
// stepped virtual output, the as-run log in the home, no update check.
void writeStartUpSettings(const QString &asRunFolder)
{
    platform::Defaults &defaults = platform::Defaults::standard();
    const QVariantMap outputSettings{
        {QStringLiteral("sink"), QStringLiteral("discard")},
        {QStringLiteral("clock"), QStringLiteral("step")},
        {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
        {QStringLiteral("numberOfChannels"), 2},
        {QStringLiteral("bitsPerChannel"), 24},
        {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")},
    };
    defaults.setValue(DevicePlaybackController::kPlayersDefaultsKey,
                      QVariantList{QVariantMap{{DevicePlaybackController::kNameKey, QStringLiteral("Virtual Output 1")},
                                               {DevicePlaybackController::kSelectedOutputUniqueIDKey, kOutputID},
                                               {DevicePlaybackController::kOutputSettingsKey, outputSettings}}});
    defaults.setValue(QStringLiteral("asRunLogFolderPath"), asRunFolder);
    defaults.setValue(QStringLiteral("GenerateLogs"), true);
    defaults.setValue(QStringLiteral("KelvraUpdateFeedURL"), QStringLiteral("https://127.0.0.1:1/feed"));
    defaults.synchronize();
}

// What one clip of a test playlist is.
struct ClipSpec
{
    const char *file;
    int inFrame = 0; // in and out points in frames (out exclusive; 0: none)
    int outFrame = 0;
    bool still = false;
    bool sound = false;
};

// The clips saved as an XML playlist at the path, chain on.
void writePlaylistFile(const QString &path, const QList<ClipSpec> &clips)
{
    auto document = std::make_shared<PlaylistDocument>();
    document->setChain(true);
    PlaylistDocument::ItemList items;
    for (const ClipSpec &clip : clips) {
        const auto item = PlaylistItem::itemWithMediaFilePath(fixturePath(QLatin1String(clip.file)));
        item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
        if (clip.inFrame > 0) {
            item->setHasInPoint(true);
            item->setInPointInSeconds(secondsOfFrames(clip.inFrame));
        }
        if (clip.outFrame > 0) {
            item->setHasOutPoint(true);
            item->setOutPointInSeconds(secondsOfFrames(clip.outFrame));
        }
        if (clip.still) {
            // As the still-image duration sheet sets it.
            item->setIsStillImage(true);
            item->setMediaFileDurationInSeconds(2);
            item->setDurationInSeconds(2);
        }
        if (clip.sound)
            item->setIsSoundFile(true);
        items.append(item);
    }
    document->addClips(items);
    const auto data = document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
    ASSERT_TRUE(data.hasValue());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(data.value());
}

class PlaylistWindowOperatorOnAir : public ::testing::Test
{
protected:
    void SetUp() override
    {
        home = makeTempFolder(QStringLiteral("on-air-home"));
        asRunFolder = home + QStringLiteral("/As-Run Logs");
        ASSERT_TRUE(QDir().mkpath(asRunFolder));
        writeStartUpSettings(asRunFolder);
        previousBeep = PlaylistWindowController::setBeepFunction([this] { ++beeps; });
    }

    void TearDown() override
    {
        if (startUp) {
            if (PlaybackController *player = startUp->delegate().videoPlayer())
                player->endOutput();
            if (auto *controller = platform::DocumentController::shared())
                controller->closeAllDocuments();
            QCoreApplication::processEvents();
            startUp.reset();
        }
        platform::Clock::setSource({});
        PlaylistWindowController::setBeepFunction(previousBeep);
        QCoreApplication::processEvents();
    }

    // The program's start-up with the files named at launch; true once the
    // launch steps have run.
    bool startProgram(const QList<QUrl> &files)
    {
        auto *app = qobject_cast<VanteloVideoApplication *>(QCoreApplication::instance());
        if (!app)
            return false;
        startUp = std::make_unique<VanteloVideoStartUp>(*app, files);
        // An alert would wait for a click no one gives: each is recorded
        // and answered with its first button.
        platform::Alert::setPresenter([this](const platform::Alert &alert) {
            alerts.append(alert.messageText() + QLatin1Char('|') + alert.informativeText());
            return 0;
        });
        return spinUntil([this] { return startUp->hasFinishedLaunching(); }, std::chrono::seconds(30));
    }

    ApplicationDelegate &delegate() const { return startUp->delegate(); }

    DevicePlaybackController *player() const
    {
        return dynamic_cast<DevicePlaybackController *>(delegate().videoPlayer());
    }

    std::shared_ptr<PlaylistDocument> openDocumentAt(const QString &path) const
    {
        auto *controller = platform::DocumentController::shared();
        return controller ? std::dynamic_pointer_cast<PlaylistDocument>(controller->documentForURL(QUrl::fromLocalFile(path)))
                          : nullptr;
    }

    static PlaylistWindowController *windowOf(const std::shared_ptr<PlaylistDocument> &document)
    {
        return document ? dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get()) : nullptr;
    }

    // The window made by the document, shown again so that it never takes
    // the focus: the tests beside this one on the display keep theirs.
    static bool showUnfocused(PlaylistWindowController *window, const QSize &size)
    {
        QWidget *widget = window->window();
        widget->setWindowFlag(Qt::WindowDoesNotAcceptFocus);
        widget->resize(size);
        widget->show();
        return QTest::qWaitForWindowExposed(widget);
    }

    // ---- stepping ---------------------------------------------------------------

    // One frame out; no faster than half real time (slower still in a
    // sanitizer build), so that the engine reads ahead on a loaded machine as
    // it does on an idle one.
    void stepOne()
    {
        const auto period = std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale);
        const auto due = lastStep + onair::decodeAheadPace(period);
        const auto now = std::chrono::steady_clock::now();
        if (due > now)
            spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(due - now));
        lastStep = std::chrono::steady_clock::now();
        SteppedFrame frame;
        QString error;
        const bool stepped = onairwindow::stepFrame(output, &frame, &error);
        ASSERT_TRUE(stepped) << "output frame " << frames.size() << ": " << error.toStdString();
        frames.push_back(std::move(frame));
        frameSteps.append(currentStep);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    void step(int count)
    {
        for (int i = 0; i < count && !::testing::Test::HasFatalFailure(); ++i)
            stepOne();
    }

    // Steps until the condition holds (checked before each step); false when
    // it does not within the limit.
    bool stepUntil(const std::function<bool()> &condition, int limit = 300)
    {
        for (int i = 0; i < limit && !::testing::Test::HasFatalFailure(); ++i) {
            QCoreApplication::processEvents();
            if (condition())
                return true;
            stepOne();
        }
        return condition();
    }

    // The as-run lines around the events seen before the output frame (the
    // step it belongs to names them).
    QString asRunContext(int frame) const
    {
        QString text = QStringLiteral("step of that frame: %1\nas-run lines:\n")
                           .arg(frame < frameSteps.size() ? frameSteps.at(frame) : QStringLiteral("(after the last step)"));
        for (const QStringList &line : asRunLines())
            text += QStringLiteral("  %1\n").arg(line.mid(4).join(QStringLiteral(" | ")));
        return text;
    }

    // Every line of the as-run files of the home, split at its tabs.
    QList<QStringList> asRunLines() const
    {
        QList<QStringList> lines;
        const QDir folder(asRunFolder);
        for (const QString &name : folder.entryList({QStringLiteral("*.txt")}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            for (const QString &line : QString::fromUtf8(file.readAll()).split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts))
                lines.append(line.split(QLatin1Char('\t')));
        }
        return lines;
    }

    // ---- the operator's inputs ---------------------------------------------------------

    void doubleClickRow(PlaylistWindowController *window, int row)
    {
        DraggableTableView *table = window->tableView();
        const QRect rect = table->visualRect(window->tableModel()->index(row, 0));
        ASSERT_TRUE(rect.isValid()) << "row " << row;
        // A click, then the second press, which Qt delivers as the double
        // click alone.
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    }

    static void clickSegment(PlaylistWindowController *window, int segment)
    {
        MIDIAssignableSegmentedControl *control = window->playbackControlsSegmentedControl();
        int x = 0;
        for (int before = 0; before < segment; ++before)
            x += control->widthForSegment(before);
        QTest::mouseClick(control, Qt::LeftButton, {},
                          QPoint(x + control->widthForSegment(segment) / 2, control->height() / 2));
    }

    // A key with the window's table focused.
    static void key(PlaylistWindowController *window, Qt::Key key, Qt::KeyboardModifiers modifiers = {})
    {
        window->tableView()->setFocus();
        QTest::keyClick(window->tableView(), key, modifiers);
    }

    void screenshot(PlaylistWindowController *window, const QString &name)
    {
        EXPECT_TRUE(window->window()->grab().save(artefactPath(QStringLiteral("PlaylistWindowOperatorOnAir-%1.png").arg(name))))
            << name.toStdString();
    }

    // Waits for a tick of the time information after the call (the window
    // observes every tick before this observer, which comes later).
    bool waitForTimeInformationTick()
    {
        TimeInformationsInterface *information = delegate().timeInformations();
        if (!information)
            return false;
        int ticks = 0;
        QObject context;
        information->observeTimeInformation(&context, [&ticks](const QVariantMap &) { ++ticks; });
        return spinUntil([&] { return ticks >= 2; });
    }

    QString home;
    QString asRunFolder;
    std::unique_ptr<VanteloVideoStartUp> startUp;
    std::shared_ptr<KVRDeviceOutput> output;
    QStringList alerts;
    int beeps = 0;
    std::function<void()> previousBeep;

    std::vector<SteppedFrame> frames;
    QStringList frameSteps; // the step each output frame went out in
    QString currentStep = QStringLiteral("start-up");
    std::chrono::steady_clock::time_point lastStep;
};

// The output of the program as launched: the selected output of its one
// player is the stepped virtual output, in the format of the settings.
std::shared_ptr<KVRDeviceOutput> steppedOutputOf(DevicePlaybackController *player)
{
    if (!player)
        return nullptr;
    const auto output = player->selectedOutputDevice();
    if (!output || output->uniqueID() != kOutputID || !output->selectedDisplayMode()
        || output->selectedDisplayMode()->name() != QLatin1String("1080i 59.94"))
        return nullptr;
    return output;
}

// ---- the operator's sequence ----------------------------------------------------------------

TEST_F(PlaylistWindowOperatorOnAir, KeysAndClicksDriveAPlaylistThroughThePlayerToTheOutput)
{
    // A, B (frames 30 to 119), the still E (2 s), the sound file F, A again.
    // Saved by the program (which keeps the media files' dates, so that the
    // stored durations hold), then opened as the operator opens a file.
    ASSERT_TRUE(startProgram({}));
    const QString path = home + QStringLiteral("/On Air.xpls");
    writePlaylistFile(path, {{"onair_a_prores.mov"},
                             {"onair_b_h264.mov", 30, 120},
                             {"onair_e_still.png", 0, 0, true},
                             {"onair_f_ramp.wav", 0, 0, false, true},
                             {"onair_a_prores.mov"}});
    ASSERT_FALSE(HasFatalFailure());
    delegate().openFiles({QUrl::fromLocalFile(path)});

    // The playlist in its window; the player on the output.
    std::shared_ptr<PlaylistDocument> document;
    ASSERT_TRUE(spinUntil([&] { return (document = openDocumentAt(path)) != nullptr; }));
    ASSERT_EQ(document->playlistItemsCount(), 5);
    EXPECT_TRUE(document->chain());
    PlaylistDocument::ItemList items;
    for (qsizetype i = 0; i < document->playlistItemsCount(); ++i)
        items.append(document->playlistItemAtIndex(i));
    const auto &itemB = items.at(1);
    const auto &itemE = items.at(2);
    ASSERT_TRUE(spinUntil(
        [&] {
            return std::all_of(items.begin(), items.end(), [](const auto &item) {
                return item->validationStatus() == PlaylistItem::ValidationStatusValid;
            });
        },
        std::chrono::seconds(30)))
        << "the playlist's clips were not all found valid";
    PlaylistWindowController *window = windowOf(document);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(showUnfocused(window, QSize(900, 620)));
    DevicePlaybackController *player = this->player();
    output = steppedOutputOf(player);
    ASSERT_NE(output, nullptr) << "the player is not on the stepped virtual output";
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
    const QString resumeFile = delegate().resumePlaybackCacheFilePath();
    ASSERT_FALSE(resumeFile.isEmpty());
    ASSERT_TRUE(resumeFile.startsWith(privateRoot())) << resumeFile.toStdString();
    EXPECT_FALSE(QFile::exists(resumeFile));

    const auto status = [&] { return player->lastPlaybackStatus(); };
    const auto showing = [&](int clip) { return !frames.empty() && frames.back().codes.clip == clip; };
    const auto lastFrame = [&] { return frames.empty() ? -1 : frames.back().codes.topFrame; };
    QList<Piece> pieces;

    // 1. A double click on B's row: B from its in point, its row playing.
    currentStep = QStringLiteral("1 double click on B");
    doubleClickRow(window, 1);
    ASSERT_TRUE(player->isOutputting());
    ASSERT_TRUE(stepUntil([&] { return showing(kClipB); })) << asRunContext(int(frames.size())).toStdString();
    step(8);
    EXPECT_EQ(window->currentlyPlayingClip(), itemB);
    EXPECT_EQ(itemB->playbackStatus(), PlaylistItem::PlaybackStatusPlaying);
    EXPECT_TRUE(window->autoFollowPlayback());
    EXPECT_TRUE(window->isPlayerDelegate());
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(1));
    // The resume point is written as the item starts.
    const auto resumePoint = [&] {
        QVariantMap contents;
        if (QFile::exists(resumeFile)) {
            if (const auto read = platform::PropertyList::readFile(resumeFile))
                contents = read->toMap();
        }
        return contents.isEmpty() ? QStringLiteral("none")
                                  : QStringLiteral("%1 item %2")
                                        .arg(contents.value(QStringLiteral("documentPath")).toString())
                                        .arg(contents.value(QStringLiteral("itemIndex")).toInt());
    };
    ASSERT_TRUE(spinUntil([&] { return resumePoint() == path + QStringLiteral(" item 1"); })) << resumePoint().toStdString();
    screenshot(window, QStringLiteral("1-Playing"));
    pieces.append({Piece::Black, currentStep, kBlack, 0, 0, 0});
    pieces.append({Piece::Frames, currentStep, kClipB, 30});

    // 2. Space pauses: the output holds one picture; Space again goes on
    // with the next frame.
    currentStep = QStringLiteral("2 Space (pause)");
    key(window, Qt::Key_Space);
    ASSERT_TRUE(stepUntil([&] { return status() == KVREnginePlaybackStatusPaused; }, 30));
    step(12);
    EXPECT_EQ(itemB->playbackStatus(), PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame);
    screenshot(window, QStringLiteral("2-Paused"));
    pieces.append({Piece::Hold, currentStep, kClipB, 0, 0, 8});
    currentStep = QStringLiteral("2 Space (resume)");
    key(window, Qt::Key_Space);
    ASSERT_TRUE(stepUntil([&] { return status() == KVREnginePlaybackStatusPlaying; }, 30));
    step(6);
    EXPECT_EQ(itemB->playbackStatus(), PlaylistItem::PlaybackStatusPlaying);
    pieces.append({Piece::Frames, currentStep, kClipB});

    // 3. Shift+Right: one second on, paused there; the play segment resumes.
    // The player moves a paused item without the precise flag (the engine's
    // queue player and item do not pass it on), so the reader shows from
    // the key frame at or after the time: B has one every 30 frames.
    currentStep = QStringLiteral("3 Shift+Right");
    constexpr int kKeyFrameIntervalOfB = 30;
    const double before = player->currentPositionInSeconds();
    const int askedFrame = 30 + int(std::lround((before + 1.0) * kTimeScale / kFrameDuration));
    const int keyFrame = (askedFrame + kKeyFrameIntervalOfB - 1) / kKeyFrameIntervalOfB * kKeyFrameIntervalOfB;
    key(window, Qt::Key_Right, Qt::ShiftModifier);
    // The move is the reader's, on its own threads, in its own time: as many
    // held frames as it takes (thirty stepped frames can go by before it
    // lands on a loaded machine, now that a step costs little more than its
    // render).
    ASSERT_TRUE(stepUntil(
        [&] { return status() == KVREnginePlaybackStatusPaused && player->currentPositionInSeconds() > before + 0.5; }))
        << "status " << status() << ", position " << player->currentPositionInSeconds() << " s after " << before << " s";
    step(10);
    const int heldFrame = lastFrame();
    EXPECT_TRUE(showing(kClipB));
    EXPECT_EQ(heldFrame, keyFrame) << "one second on from " << before << " s is B's frame " << askedFrame;
    EXPECT_EQ(heldFrame, 30 + int(std::lround(player->currentPositionInSeconds() * kTimeScale / kFrameDuration)))
        << "position " << player->currentPositionInSeconds() << " s";
    pieces.append({Piece::Hold, currentStep, kClipB, 0, 0, 0});
    pieces.append({Piece::Frames, currentStep, kClipB, heldFrame, heldFrame});
    pieces.append({Piece::Hold, currentStep, kClipB, 0, 0, 5});
    // The time fields and the bars after a tick, from the frame held.
    ASSERT_TRUE(waitForTimeInformationTick());
    {
        const double position = secondsOfFrames(heldFrame - 30);
        const double durationB = secondsOfFrames(90);
        const double playlistDuration = secondsOfFrames(90 + 90 + 90) + 2 + 2;
        EXPECT_NEAR(window->elapsedItemTimeInSeconds(), position, 1e-3);
        EXPECT_NEAR(window->remainingItemTimeInSeconds(), durationB - position, 1e-3);
        EXPECT_NEAR(window->elapsedPlaylistTimeInSeconds(), secondsOfFrames(90) + position, 1e-3);
        EXPECT_NEAR(window->remainingPlaylistTimeInSeconds(), playlistDuration - secondsOfFrames(90) - position, 1e-2);
        EXPECT_NEAR(window->clipPlaybackProgressView()->doubleValue(), position / durationB, 1e-3);
        EXPECT_NEAR(window->clipPlaybackAccurateProgressView()->doubleValue(), position / durationB, 1e-3);
        EXPECT_NEAR(window->playlistPlaybackProgressView()->doubleValue(),
                    (secondsOfFrames(90) + position) / playlistDuration, 1e-3);
        // Tenths of a second: key frame 90 is 2.002 s into B, 1.001 s
        // before its end.
        ASSERT_EQ(heldFrame, 90);
        EXPECT_EQ(window->elapsedTextField()->text(), QStringLiteral("00:00:02.0"));
        EXPECT_EQ(window->elapsedBigTextField()->text(), QStringLiteral("00:00:02.0"));
        EXPECT_EQ(window->remainingBigTextField()->text(), QStringLiteral("00:00:01.0"));
    }
    screenshot(window, QStringLiteral("3-Paused-One-Second-On"));
    currentStep = QStringLiteral("3 play segment");
    clickSegment(window, PlaylistWindowController::PlaySegment);
    ASSERT_TRUE(stepUntil([&] { return status() == KVREnginePlaybackStatusPlaying; }, 30));
    step(5);
    pieces.append({Piece::Frames, currentStep, kClipB});

    // 4. Alt+Right: E.
    currentStep = QStringLiteral("4 Alt+Right");
    key(window, Qt::Key_Right, Qt::AltModifier);
    ASSERT_TRUE(stepUntil([&] { return showing(kClipE); }, 60)) << asRunContext(int(frames.size())).toStdString();
    step(10);
    EXPECT_EQ(window->currentlyPlayingClip(), itemE);
    EXPECT_EQ(itemB->playbackStatus(), PlaylistItem::PlaybackStatusNotPlaying);
    EXPECT_EQ(itemE->playbackStatus(), PlaylistItem::PlaybackStatusPlaying);
    EXPECT_TRUE(spinUntil([&] { return resumePoint() == path + QStringLiteral(" item 2"); })) << resumePoint().toStdString();

    // 5. The pause segment, then the lock: Space, Alt+Right and Delete
    // change nothing (a beep for the delete); unlocked, the play segment
    // resumes.
    currentStep = QStringLiteral("5 pause segment");
    const int pauseClickedAt = int(frames.size());
    clickSegment(window, PlaylistWindowController::PauseSegment);
    ASSERT_TRUE(stepUntil([&] { return status() == KVREnginePlaybackStatusPaused; }, 30));
    const double pausedInE = player->currentPositionInSeconds();
    step(3);
    currentStep = QStringLiteral("5 Ctrl+U (lock)");
    key(window, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(player->isLocked());
    EXPECT_TRUE(window->lockUnlockButton()->isChecked());
    const int beepsBefore = beeps;
    key(window, Qt::Key_Space);
    step(3);
    key(window, Qt::Key_Right, Qt::AltModifier);
    step(3);
    window->selectRowsAtIndexes(platform::IndexSet(3));
    key(window, Qt::Key_Delete);
    step(3);
    EXPECT_EQ(status(), KVREnginePlaybackStatusPaused);
    EXPECT_EQ(player->currentlyPlayingItem(), itemE);
    EXPECT_DOUBLE_EQ(player->currentPositionInSeconds(), pausedInE);
    EXPECT_EQ(document->playlistItemsCount(), 5);
    EXPECT_EQ(beeps - beepsBefore, 1);
    // A and B before E have played in this run of the chained playlist.
    for (qsizetype i = 0; i < items.size(); ++i)
        EXPECT_EQ(items.at(i)->isAlreadyPlayed(), i < 2) << "item " << i;
    EXPECT_EQ(itemE->playbackStatus(), PlaylistItem::PlaybackStatusPausedOrHoldingFirstFrame);
    ASSERT_TRUE(waitForTimeInformationTick());
    EXPECT_NEAR(window->elapsedItemTimeInSeconds(), pausedInE, 1e-6);
    EXPECT_NEAR(window->clipPlaybackProgressView()->doubleValue(), pausedInE / 2, 1e-3);
    screenshot(window, QStringLiteral("5-Locked"));
    currentStep = QStringLiteral("5 Ctrl+U (unlock), play segment");
    key(window, Qt::Key_U, Qt::ControlModifier);
    EXPECT_FALSE(player->isLocked());
    clickSegment(window, PlaylistWindowController::PlaySegment);
    ASSERT_TRUE(stepUntil([&] { return status() == KVREnginePlaybackStatusPlaying; }, 30));
    step(2);
    // E's picture stays while it is paused: no more of its frames than
    // those stepped from the pause segment's click until it played again.
    const int pausedStepsOfE = int(frames.size()) - pauseClickedAt;

    // 6. The search bar: "A" typed selects the first A; Escape hides it.
    currentStep = QStringLiteral("6 search");
    QAction *find = nullptr;
    for (QAction *action : window->window()->actions()) {
        if (action->text() == QLatin1String("Find..."))
            find = action;
    }
    ASSERT_NE(find, nullptr);
    find->trigger();
    ASSERT_TRUE(spinUntil([&] { return window->searchView()->isVisible(); }));
    // Every name has an "a" ("onair_..."): A's own part of the name.
    QTest::keyClicks(window->searchField(), QStringLiteral("_a_"));
    EXPECT_EQ(window->selectedRowIndexes(), platform::IndexSet(0));
    EXPECT_EQ(window->matchNumberLabel()->text(), QStringLiteral("2 matches"));
    screenshot(window, QStringLiteral("6-Search"));
    QTest::keyClick(window->searchField(), Qt::Key_Escape);
    ASSERT_TRUE(spinUntil([&] { return window->searchView()->isHidden(); }));

    // 7. The rest runs out: E, F, the second A, then black.
    currentStep = QStringLiteral("7 run out");
    ASSERT_TRUE(stepUntil([&] { return status() == KVREnginePlaybackStatusStopped; }, 400))
        << asRunContext(int(frames.size())).toStdString();
    step(20);
    screenshot(window, QStringLiteral("7-Stopped"));
    // The skip forces E on: B's last picture stays until E's first picture
    // (the queue player's rule), never black between them.
    pieces.append({Piece::Hold, QStringLiteral("4 Alt+Right"), kClipB, 0, 0, 0});
    pieces.append({Piece::Still, QStringLiteral("4-7 E"), kClipE, 0, 0, 60, 60 + pausedStepsOfE});
    pieces.append({Piece::Sound, QStringLiteral("7 F"), kBlack, 0, 0, 59, 61});
    pieces.append({Piece::Frames, QStringLiteral("7 A"), kClipA, 0, 89});
    pieces.append({Piece::Black, QStringLiteral("7 stopped"), kBlack, 0, 0, 10});

    // ---- what went out ----
    const QString mismatch = firstMismatch(pieces, frames, [this](int at) { return asRunContext(at); });
    EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
    {
        std::size_t firstOfE = 0;
        while (firstOfE < frames.size() && frames.at(firstOfE).codes.clip != kClipE)
            ++firstOfE;
        int held = 0;
        for (std::size_t i = firstOfE; i > 1 && i < frames.size() && samePicture(frames.at(i - 1).codes, frames.at(i - 2).codes)
                                       && frames.at(i - 1).codes.clip == kClipB;
             --i)
            ++held;
        std::cout << "[ held     ] B's last picture held " << held << " frames at the skip to E" << std::endl;
    }
    // The sound: a clip frame carries its own frame number when it plays,
    // and silence only where the picture is held (paused, or shown paused
    // before it plays). Read in the middle of the frame: the output's
    // 1602/1601 sample cadence runs on through a pause while the clip's own
    // starts again, so after a hold of other than five frames a frame's
    // first sample may still be the one before's last.
    int wrongLevels = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const SteppedFrame &frame = frames.at(i);
        if (frame.codes.clip != kClipA && frame.codes.clip != kClipB)
            continue;
        const bool held = (i > 0 && samePicture(frame.codes, frames.at(i - 1).codes))
                          || (i + 1 < frames.size() && samePicture(frame.codes, frames.at(i + 1).codes));
        const int32_t level = frame.left.empty() ? 0 : frame.left.at(frame.left.size() / 2);
        const bool right = level == levelOfFrame(frame.codes.topFrame) || (held && isSilent(frame));
        if (!right && wrongLevels++ < 5)
            ADD_FAILURE() << "output frame " << i << " (" << describe(frame.codes).toStdString()
                          << (held ? ", held" : "") << ", step " << frameSteps.at(qsizetype(i)).toStdString()
                          << "): the sound carries " << double(level) / (64 * 256) - 1;
    }
    EXPECT_EQ(wrongLevels, 0);
    // F's ramp runs whole over the black frames between E and A.
    std::vector<int32_t> ramp;
    for (std::size_t i = 1; i < frames.size(); ++i) {
        if (frames.at(i).codes.clip == kBlack && ramp.size() < std::size_t(kRampLength) + 4000) {
            bool afterE = false;
            for (std::size_t j = i; j-- > 0;) {
                if (frames.at(j).codes.clip != kBlack) {
                    afterE = frames.at(j).codes.clip == kClipE;
                    break;
                }
            }
            if (afterE)
                ramp.insert(ramp.end(), frames.at(i).left.begin(), frames.at(i).left.end());
        }
    }
    int rampLength = 0;
    while (rampLength < int(ramp.size()) && ramp.at(std::size_t(rampLength)) == rampLength)
        ++rampLength;
    EXPECT_EQ(rampLength, kRampLength) << "F's ramp breaks at its sample " << rampLength;

    // ---- the as-run file ----
    QStringList events;
    for (const QStringList &line : asRunLines()) {
        ASSERT_GE(line.size(), 6) << line.join(QLatin1Char('|')).toStdString();
        const QString &event = line.at(5);
        const bool clipStart = event == QLatin1String("CLIP START");
        EXPECT_EQ(line.size(), clipStart ? 7 : 6) << line.join(QLatin1Char('|')).toStdString();
        // The stop and the program's start name no document.
        if (event == QLatin1String("PLAYBACK STOPPED") || event.contains(QLatin1String("VANTELO VIDEO STARTED")))
            EXPECT_TRUE(line.at(4).isEmpty()) << line.join(QLatin1Char('|')).toStdString();
        else
            EXPECT_EQ(line.at(4), document->displayName()) << line.join(QLatin1Char('|')).toStdString();
        events.append(clipStart ? event + QLatin1Char(' ') + line.at(6).section(QLatin1String(" ("), 0, 0) : event);
    }
    const QString a = items.at(0)->displayName(), b = itemB->displayName(), e = itemE->displayName(),
                  f = items.at(3)->displayName();
    const QStringList expected{
        QStringLiteral("********** VANTELO VIDEO STARTED v.0.0-test **********"),
        QStringLiteral("CLIP START ") + b,
        QStringLiteral("PAUSE ON"),
        QStringLiteral("PAUSE OFF"),
        QStringLiteral("PAUSE ON"), // Shift+Right pauses
        QStringLiteral("MANUAL PLAY"),
        QStringLiteral("PAUSE OFF"),
        QStringLiteral("CLIP START ") + e,
        QStringLiteral("MANUAL PAUSE ON"),
        QStringLiteral("PAUSE ON"),
        QStringLiteral("MANUAL PLAY"),
        QStringLiteral("PAUSE OFF"),
        QStringLiteral("CLIP START ") + f,
        QStringLiteral("CLIP START ") + a,
        QStringLiteral("PLAYBACK STOPPED"),
    };
    EXPECT_EQ(events, expected) << events.join(QLatin1Char('\n')).toStdString();

    // ---- the window after the end ----
    EXPECT_EQ(window->currentlyPlayingClip(), nullptr);
    for (qsizetype i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items.at(i)->playbackStatus(), PlaylistItem::PlaybackStatusNotPlaying) << "item " << i;
        EXPECT_FALSE(items.at(i)->isAlreadyPlayed()) << "item " << i;
    }
    // The counters at their reset values: the whole playlist remains.
    EXPECT_EQ(window->elapsedItemTimeInSeconds(), 0);
    EXPECT_EQ(window->remainingItemTimeInSeconds(), 0);
    EXPECT_EQ(window->elapsedPlaylistTimeInSeconds(), 0);
    EXPECT_NEAR(window->remainingPlaylistTimeInSeconds(), secondsOfFrames(3 * 90) + 2 + 2, 1e-3);
    EXPECT_EQ(window->clipPlaybackProgressView()->doubleValue(), 0);
    EXPECT_EQ(window->clipPlaybackAccurateProgressView()->doubleValue(), 0);
    EXPECT_EQ(window->playlistPlaybackProgressView()->doubleValue(), 0);
    EXPECT_TRUE(window->clipInfoTextField()->text().isEmpty());
    EXPECT_FALSE(QFile::exists(resumeFile));
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join(QLatin1Char('\n')).toStdString();
}

// ---- following -------------------------------------------------------------------------------

TEST_F(PlaylistWindowOperatorOnAir, TheScheduledPlaylistKeepsItsPlayingRowAtTheReadingPositionUntilScrolledAway)
{
    // Thirty short clips of A: clip k is A's frames 2k to 2k + 9.
    constexpr int kClips = 30;
    constexpr int kFramesPerClip = 10;
    QList<ClipSpec> clips;
    for (int k = 0; k < kClips; ++k)
        clips.append({"onair_a_prores.mov", 2 * k, 2 * k + kFramesPerClip});
    ASSERT_TRUE(startProgram({}));
    const QString path = home + QStringLiteral("/Thirty.xpls");
    writePlaylistFile(path, clips);
    ASSERT_FALSE(HasFatalFailure());
    DevicePlaybackController *player = this->player();
    output = steppedOutputOf(player);
    ASSERT_NE(output, nullptr) << "the player is not on the stepped virtual output";

    // The scheduler, on a clock of the test's: the playlist at 10:00.
    Scheduler *scheduler = delegate().scheduler();
    ASSERT_NE(scheduler, nullptr);
    platform::Clock::setFixed(at(9, 59));
    scheduler->setScheduleFilePath(writeScheduleFile(home, timedLine(at(10, 0), path)));
    scheduler->setIsEnabled(true);
    ASSERT_TRUE(spinUntil([&] { return scheduler->status() == Scheduler::StatusRunning || !scheduler->isEnabled(); }));
    ASSERT_TRUE(scheduler->isEnabled()) << alerts.join(QLatin1Char('\n')).toStdString();
    platform::Clock::setFixed(at(9, 59, 30));
    std::shared_ptr<PlaylistDocument> document;
    ASSERT_TRUE(spinUntil([&] { return (document = openDocumentAt(path)) != nullptr; }));
    PlaylistWindowController *window = windowOf(document);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(spinUntil(
        [&] {
            for (qsizetype i = 0; i < document->playlistItemsCount(); ++i) {
                if (document->playlistItemAtIndex(i)->validationStatus() != PlaylistItem::ValidationStatusValid)
                    return false;
            }
            return true;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(showUnfocused(window, QSize(700, 420)));

    currentStep = QStringLiteral("scheduled start");
    platform::Clock::setFixed(at(10, 0));
    ASSERT_TRUE(spinUntil([&] { return player->isOutputting(); })) << alerts.join(QLatin1Char('\n')).toStdString();
    DraggableTableView *table = window->tableView();
    const auto readingPosition = [&](int row) {
        const QHeaderView *rows = table->verticalHeader();
        const int position = PlaylistWindowController::readingPositionForRow(
            rows->sectionPosition(row), rows->sectionSize(row), table->viewport()->height());
        return std::min(position, table->verticalScrollBar()->maximum());
    };
    const auto playingRow = [&] {
        const auto clip = window->currentlyPlayingClip();
        const qsizetype index = clip ? document->indexOfPlaylistItem(clip) : PlaylistDocument::kNotFound;
        return index == PlaylistDocument::kNotFound ? -1 : int(index);
    };
    QList<Piece> pieces{{Piece::Black, currentStep, kBlack, 0, 0, 0}};
    for (int k = 0; k < kClips; ++k)
        pieces.append({Piece::Frames, QStringLiteral("clip %1").arg(k), kClipA, 2 * k, 2 * k + kFramesPerClip - 1});
    pieces.append({Piece::Black, QStringLiteral("stopped"), kBlack, 0, 0, 5});

    // Every item change: the playing row comes to the reading position
    // (once the window's own scroll has run), until the operator scrolls.
    constexpr int kScrolledAwayAt = 12;
    constexpr int kBroughtBackAt = 16;
    int seenRow = -1;
    int scrolledTo = -1;
    QStringList notFollowed;
    bool played = false;
    while (!(played && player->lastPlaybackStatus() == KVREnginePlaybackStatusStopped)
           && int(frames.size()) < kClips * kFramesPerClip + 200) {
        stepOne();
        ASSERT_FALSE(HasFatalFailure());
        played = played || player->lastPlaybackStatus() == KVREnginePlaybackStatusPlaying;
        const int row = playingRow();
        if (row < 0 || row == seenRow)
            continue;
        seenRow = row;
        currentStep = QStringLiteral("clip %1").arg(row);
        if (row == 0) {
            // On air, the window stands as the current playlist: at the
            // screen's left, 480 wide. It slides there: the slide, once
            // started, is taken to its end at once (run out in time, its
            // steps wait for turns of this program's event loop, which a
            // starved display holds up), and where the display then has the
            // window is read from the server, not from Qt's geometry, which
            // follows the server's configure events late.
            const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
            QWidget *shown = window->window();
            const auto placed = [&] {
                for (QPropertyAnimation *slide : shown->findChildren<QPropertyAnimation *>(Qt::FindDirectChildrenOnly))
                    if (slide->targetObject() == shown && slide->propertyName() == "geometry"
                        && slide->state() == QAbstractAnimation::Running)
                        slide->setCurrentTime(slide->totalDuration());
                return serverGeometry(shown->winId());
            };
            EXPECT_TRUE(spinUntil([&] {
                const QRect at = placed();
                return at.x() == available.x() && at.width() == PlaylistWindowController::kPositionedWindowWidth;
            })) << "window at " << placed().x() << ", " << placed().width() << " wide\n"
                << asRunContext(int(frames.size())).toStdString();
        }
        if (row == 1)
            screenshot(window, QStringLiteral("Following"));
        if (row == kScrolledAwayAt) {
            // The operator's wheel takes the table far below the playing row,
            // once the window's own scroll has ended: the scroll bar reaches
            // its target a tick or two before the animation's end, and a
            // wheel turned meanwhile is taken for the window's own move.
            ASSERT_TRUE(spinUntil(
                [&] {
                    return window->scrollAnimation() == nullptr
                           && table->verticalScrollBar()->value() == readingPosition(row);
                },
                std::chrono::seconds(30)))
                << "row " << row << " at " << table->verticalScrollBar()->value() << ", not " << readingPosition(row);
            QWheelEvent wheel(QPointF(table->viewport()->rect().center()), QPointF(table->viewport()->mapToGlobal(table->viewport()->rect().center())),
                              QPoint(), QPoint(0, -120 * 20), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(table->viewport(), &wheel);
            ASSERT_TRUE(spinUntil([&] { return !window->autoFollowPlayback(); }))
                << "scroll position " << table->verticalScrollBar()->value();
            scrolledTo = table->verticalScrollBar()->value();
            screenshot(window, QStringLiteral("Scrolled-Away"));
            continue;
        }
        if (row > kScrolledAwayAt && row < kBroughtBackAt) {
            // Not following: the table stays where the operator left it.
            EXPECT_FALSE(window->autoFollowPlayback());
            EXPECT_EQ(table->verticalScrollBar()->value(), scrolledTo) << "row " << row;
            continue;
        }
        if (row == kBroughtBackAt) {
            // The application's "Now Playing" command brings it back.
            QAction *nowPlaying = nullptr;
            for (QAction *menu : delegate().menuBar()->actions()) {
                if (!menu->menu())
                    continue;
                for (QAction *action : menu->menu()->actions()) {
                    if (action->data().toString() == QLatin1String("nowPlaying:"))
                        nowPlaying = action;
                }
            }
            ASSERT_NE(nowPlaying, nullptr);
            nowPlaying->trigger();
            EXPECT_TRUE(window->autoFollowPlayback());
        }
        // The follow comes 0.1 s after the item's start and scrolls for
        // 0.3 s; on two loaded cores that can take seconds, so the wait only
        // ends a follow that never comes. The window's own scroll must have
        // ended too: the scroll bar reaches its target a tick or two before
        // the end.
        if (!spinUntil(
                [&] {
                    return window->scrollAnimation() == nullptr
                           && table->verticalScrollBar()->value() == readingPosition(row);
                },
                std::chrono::seconds(30)))
            notFollowed.append(QStringLiteral("row %1 at %2, not %3")
                                   .arg(row)
                                   .arg(table->verticalScrollBar()->value())
                                   .arg(readingPosition(row)));
    }
    step(10);
    EXPECT_TRUE(notFollowed.isEmpty()) << notFollowed.join(QStringLiteral(", ")).toStdString();
    EXPECT_EQ(seenRow, kClips - 1);
    const QString mismatch = firstMismatch(pieces, frames, [this](int at) { return asRunContext(at); });
    EXPECT_TRUE(mismatch.isEmpty()) << mismatch.toStdString();
}

} // namespace
