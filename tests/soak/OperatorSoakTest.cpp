// A seeded random operator on a real player: a playlist of 10 to 20 index
// clips (every frame stamped with its clip and frame number, each field its
// own on the interlaced clip, the sound a level per frame: ProRes, H.264
// with B-frames, MPEG-2 4:2:2 in MXF, DNxHD at 25 frames a second, a still
// and a sound file whose samples count up) with in and out points anywhere,
// every playback mode and the station logo on some, played to "Virtual
// Output 1" (1080i 59.94, stepped by the test, written to a file) through
// the playlist window and its keyboard map. At random output frames the
// operator plays a clicked row, pauses and resumes, stops, skips on and
// back, jumps to five seconds before an item's end, toggles loop, chain
// and cue mode, and deletes, copies and moves rows not on air. Every output
// frame's picture, sound and logo is checked against the model of the
// playlist and the transport (SoakModel.h); the first difference prints the
// seed, the actions up to it and the frames around it. The written file is
// read back and must hold the frames checked. The process's memory is
// sampled along the way.
//
// CI runs three seeds per engine; scripts/soak.sh runs any seed and length
// (VANTELO_SOAK_SEED, VANTELO_SOAK_FRAMES; VANTELO_SOAK_PACE_US sets the
// pace of the steps, a frame period by default; VANTELO_SOAK_FILE=0 keeps
// to the frames in memory).

#include "SoakModel.h"

#include "TestSupport.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "platform/Clock.h"
#include "platform/DocumentController.h"
#include "platform/SharedMemorySegment.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "playlist/ScheduleItem.h"
#include "playlist/Scheduler.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/doubles/RecordingScheduleWindowController.h"
#include "tests/doubles/RecordingSchedulerDelegate.h"
#include "tests/onair/OnAirMemory.h"
#include "tests/onairwindow/OnAirWindowSupport.h"
#include "tests/playlist/ScheduleTestSupport.h"
#include "ui/DraggableTableView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>
#include <QFile>
#include <QSet>
#include <QTest>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <random>
#include <sstream>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

constexpr int kCISeeds[] = {1, 2, 3};
constexpr int kCIFrames = 3000;
// An action is not taken this near an item's start or end: the player's
// idea of the item on air runs a few frames ahead of the output, so the
// item a skip starts from would be a guess.
constexpr int kMargin = 15;
// Nor this near the 2 s after which a skip back restarts the item.
constexpr int kRestartFrame = 60;
// Frames of a rest: the stop, then black while the read-ahead is let go.
constexpr int kRestFrames = 150;
// Frames after an item's start before the operator stops it to rest: a
// start from black makes the window the player's delegate again only when
// the start's news reaches it.
constexpr int kSettleFrames = 5;

const soak::Clip kClips[] = {
    {"onair_a_prores.mov", 1, 90, false},     // ProRes, every frame a sync frame
    {"onair_b_h264.mov", 2, 150, false},      // H.264 long-GOP with B-frames
    {"onair_c_mpeg2_1080i.mxf", 3, 30, true}, // MPEG-2 4:2:2 in MXF, interlaced
    // DNxHD in MXF at 25 frames a second: a frame in about five shown twice.
    {"onair_d_dnxhd_1080i50.mxf", 4, 50, false, 1200},
    // A still: frames stands for the longest duration the operator gives it.
    {"onair_e_still.png", 5, 120, false, soak::kOutputFrame, soak::Media::Still},
    // Two seconds of sound alone, its samples counting up; the picture black.
    {"onair_f_ramp.wav", 0, 96000, false, soak::kOutputFrame, soak::Media::Sound},
};

// The playlist item of a clip as the model has it: in and out points in
// the clip's own frames, a still's duration in output frames.
std::shared_ptr<PlaylistItem> playlistItemOf(const soak::Item &item)
{
    const soak::Clip &clip = *item.clip;
    const auto playlistItem = indexClip(clip.file, 1);
    if (clip.media == soak::Media::Still) {
        playlistItem->setIsStillImage(true);
        playlistItem->setMediaFileDurationInSeconds(0);
        playlistItem->setDurationInSeconds(item.out * double(soak::kOutputFrame) / soak::kTimeScale);
    } else if (clip.media == soak::Media::Sound) {
        playlistItem->setIsSoundFile(true);
        playlistItem->setMediaFileDurationInSeconds(double(clip.frames) / soak::kSampleRate);
        playlistItem->setDurationInSeconds(double(clip.frames) / soak::kSampleRate);
    } else {
        const double frame = double(clip.frameDuration) / soak::kTimeScale;
        playlistItem->setMediaFileDurationInSeconds(clip.frames * frame);
        playlistItem->setDurationInSeconds((item.out - item.in) * frame);
        if (item.in > 0) {
            playlistItem->setHasInPoint(true);
            playlistItem->setInPointInSeconds(item.in * frame);
        }
        if (item.out < clip.frames) {
            playlistItem->setHasOutPoint(true);
            playlistItem->setOutPointInSeconds(item.out * frame);
        }
    }
    playlistItem->setPlaybackMode(item.mode);
    playlistItem->setLogoIsEnabled(item.logo);
    playlistItem->setLogoFilename(item.logo ? QStringLiteral("onair_logo.png") : QString());
    return playlistItem;
}

// A clip of the fixtures with in and out points anywhere (a still's
// duration), a logo on some and, unless it is the first of its playlist,
// now and then a playback mode of its own.
template<typename Draw>
soak::Item randomItem(Draw &draw, bool first)
{
    const soak::Clip &clip = kClips[draw(0, int(std::size(kClips)) - 1)];
    soak::Item item{&clip, 0, clip.frames};
    if (clip.media == soak::Media::Movie) {
        if (draw(0, 2) > 0)
            item.in = draw(0, clip.frames - 12);
        if (draw(0, 2) > 0)
            item.out = draw(item.in + 10, clip.frames);
    } else if (clip.media == soak::Media::Still) {
        item.out = draw(40, clip.frames);
    }
    // A logo on some clips (a sound file's black carries none); most
    // items follow the document's settings, the others each mode.
    item.logo = clip.media != soak::Media::Sound && draw(0, 2) == 0;
    item.mode = first || draw(0, 9) < 6 ? 0 : draw(1, 4);
    return item;
}

// An item's duration in seconds, as its playlist file gives it.
double secondsOf(const soak::Item &item)
{
    switch (item.clip->media) {
    case soak::Media::Still:
        return item.out * double(soak::kOutputFrame) / soak::kTimeScale;
    case soak::Media::Sound:
        return double(item.clip->frames) / soak::kSampleRate;
    case soak::Media::Movie:
        break;
    }
    return (item.out - item.in) * double(item.clip->frameDuration) / soak::kTimeScale;
}

// Every picture the items can put on air (a sound file's: black).
QSet<QString> picturesOf(std::vector<soak::Item> items)
{
    QSet<QString> pictures;
    for (soak::Item &item : items) {
        item.prepare();
        if (item.clip->media == soak::Media::Sound) {
            pictures.insert(QString::fromStdString(soak::describe(soak::Picture{})));
            continue;
        }
        for (std::size_t step = 0; step < item.shown.size(); ++step)
            pictures.insert(QString::fromStdString(soak::describe(item.pictureAt(int(step)))));
    }
    return pictures;
}

// Scheduling's set-up around a test, undone when it goes (also when the
// test stops early): the documents' controller the scheduler opens
// playlists with, the schedule window's double, the scheduler reached
// through the application's services, and the clock it reads.
class SchedulingSurroundings
{
public:
    explicit SchedulingSurroundings(RecordingApplicationDelegateServices &services)
        : m_services(services)
    {
        for (const platform::DocumentType &type : PlaylistDocument::documentTypes())
            controller.registerDocumentType(type);
        platform::DocumentController::setShared(&controller);
        Scheduler::setWindowControllerFactory([] { return std::make_shared<RecordingScheduleWindowController>(); });
        scheduler.setDelegate(&delegate);
        m_services.setScheduler(&scheduler);
    }
    ~SchedulingSurroundings()
    {
        scheduler.setIsEnabled(false);
        m_services.setScheduler(nullptr);
        platform::DocumentController::setShared(nullptr);
        Scheduler::setWindowControllerFactory({});
        platform::Clock::setSource({});
    }
    SchedulingSurroundings(const SchedulingSurroundings &) = delete;
    SchedulingSurroundings &operator=(const SchedulingSurroundings &) = delete;

    platform::DocumentController controller;
    RecordingSchedulerDelegate delegate;
    Scheduler scheduler;

private:
    RecordingApplicationDelegateServices &m_services;
};

struct SoakRow
{
    const char *engine;
    bool gpuEngine;
    int seed;
};

std::vector<SoakRow> ciRows()
{
    std::vector<SoakRow> rows;
    for (const auto &[name, gpu] : {std::pair{"DirectEngine", false}, std::pair{"GPUEngine", true}}) {
        for (int seed : kCISeeds)
            rows.push_back({name, gpu, seed});
    }
    return rows;
}

int environmentNumber(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    return value && *value ? std::atoi(value) : fallback;
}

void PrintTo(const SoakRow &row, std::ostream *stream)
{
    *stream << row.engine << " seed " << row.seed;
}

class OperatorSoak : public ::testing::TestWithParam<SoakRow>
{
};

TEST_P(OperatorSoak, EveryOutputFrameFollowsTheModelOfThePlaylistAndTheTransport)
{
    const int seed = environmentNumber("VANTELO_SOAK_SEED", GetParam().seed);
    const int totalFrames = environmentNumber("VANTELO_SOAK_FRAMES", kCIFrames);
    std::mt19937 random(uint32_t(seed) * 2654435761u + (GetParam().gpuEngine ? 1 : 0));
    const auto between = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };

    const QString folder = makeTempFolder(QStringLiteral("soak"));
    RealPlayerSurroundings surroundings;
    RecordingApplicationDelegateServices services;
    services.resumeFilePath = folder + QStringLiteral("/resume.plist");
    RecordingPlaylistWindowServices windowServices;

    // The output is written to a file and read back at the end: what went to
    // the file must be what the model was shown. A long run may keep to the
    // frames in memory (VANTELO_SOAK_FILE=0): its file would take gigabytes.
    const bool writeFile = environmentNumber("VANTELO_SOAK_FILE", 1) != 0;
    const QString moviePath = folder + QStringLiteral("/soak.mkv");
    const auto output = steppedOutput(writeFile ? moviePath : QString());
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, GetParam().gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), GetParam().gpuEngine);
    services.setVideoPlayer(&player);
    ASSERT_TRUE(player.selectOutputDevice(output));

    // ---- the playlist ----
    std::vector<soak::Item> modelItems;
    PlaylistDocument::ItemList items;
    const int count = between(10, 20);
    for (int i = 0; i < count; ++i) {
        const soak::Item item = randomItem(between, i == 0);
        modelItems.push_back(item);
        items.append(playlistItemOf(item));
    }
    const bool chain = between(0, 3) > 0;
    const bool loop = between(0, 3) > 0;
    const bool cue = between(0, 3) == 0;
    // The direct engine draws no logo.
    soak::Model model(modelItems, chain, loop, GetParam().gpuEngine, cue);

    // ---- the second playlist, which the scheduler starts ----
    // At a random output frame the scheduler starts a second playlist (a
    // schedule file with one timed line, the scheduler's clock following the
    // output's frames): it opens the playlist thirty seconds before, which
    // locks the player (every key but Ctrl+U dropped until the operator
    // unlocks it), and cuts to it at its time, after which the operator
    // works in its window.
    // Drawn from a generator of its own, so that a seed's first playlist and
    // operator stay as they were before it came.
    std::mt19937 scheduling(uint32_t(seed) * 2246822519u + (GetParam().gpuEngine ? 1 : 0));
    const auto draw = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(scheduling); };
    // The output's frames are the scheduler's clock: frame n is n frame
    // durations after a start anywhere within a second, so the whole second
    // of a timed line falls at any frame.
    const QDateTime clockStart = at(10, 0).addMSecs(draw(0, 999));
    const auto clockAt = [clockStart](int frame) {
        return clockStart.addMSecs(frame * soak::kOutputFrame * 1000 / soak::kTimeScale);
    };
    const auto firstFrameAt = [&](const QDateTime &time) {
        int frame = int(clockStart.msecsTo(time) * soak::kTimeScale / (soak::kOutputFrame * 1000));
        while (clockAt(frame) < time)
            ++frame;
        return frame;
    };
    // Its time: after the first rest and the allowance of an action, with
    // time to play before the last rest. Its line is opened thirty seconds
    // before, locking the player. A run too short for it has none.
    const int firstRestFrame = totalFrames / 3;
    const int earliest = firstRestFrame + kRestFrames + soak::Model::kLatency + 10;
    const int latest = totalFrames - kRestFrames - 300;
    int startFrame = -1;
    int openFrame = -1;
    QDateTime startTime;
    std::vector<soak::Item> secondItems;
    bool secondLoops = false;
    bool secondStartsApart = false;
    if (earliest < latest) {
        startTime = clockAt(draw(earliest, latest));
        startTime = startTime.addMSecs(1000 - startTime.time().msec()); // a whole second, as the file holds it
        startFrame = firstFrameAt(startTime);
        openFrame = firstFrameAt(startTime.addSecs(-qint64(Scheduler::kOpenAheadInSeconds)));
        // Its first item shows a picture that no item of the first playlist
        // has (where one can be found): the model can tell the cut from the
        // playlist on air going on.
        const QSet<QString> taken = picturesOf(modelItems);
        for (int attempt = 0; attempt < 200; ++attempt) {
            soak::Item first = randomItem(draw, true);
            soak::Item prepared = first;
            prepared.prepare();
            const bool free = !taken.contains(QString::fromStdString(soak::describe(prepared.pictureAt(0))));
            if (free || attempt == 199 || secondItems.empty())
                secondItems.assign(1, first);
            secondStartsApart = free;
            if (free)
                break;
        }
        // A scheduled playlist lasts thirty seconds at least: the schedule
        // skips shorter ones.
        double seconds = secondsOf(secondItems.front());
        while (seconds < Scheduler::kOpenAheadInSeconds + 2) {
            secondItems.push_back(randomItem(draw, false));
            seconds += secondsOf(secondItems.back());
        }
        secondLoops = draw(0, 1) == 1;
    }

    PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
    auto document = std::make_shared<PlaylistDocument>();
    document->setDisplayName(QStringLiteral("Soak"));
    document->setChain(chain);
    document->setLoop(loop);
    document->setCueMode(cue);
    document->addClips(items);
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 900);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));
    const std::shared_ptr<PlaylistDocument> firstDocument = document;

    // The scheduler on the output's clock, with the second playlist's file
    // and a schedule of one timed line.
    SchedulingSurroundings schedulingSetUp(services);
    Scheduler &scheduler = schedulingSetUp.scheduler;
    const auto clockFrame = std::make_shared<std::atomic<int>>(0);
    platform::Clock::setSource([clockFrame, clockAt] { return clockAt(clockFrame->load()); });
    std::shared_ptr<PlaylistDocument> secondDocument;
    PlaylistWindowController *secondWindow = nullptr;
    QString secondName;
    if (startFrame >= 0) {
        auto file = std::make_shared<PlaylistDocument>();
        PlaylistDocument::ItemList list;
        for (const soak::Item &item : secondItems) {
            const auto playlistItem = playlistItemOf(item);
            // A still's duration as the clip inspector gives it: the media
            // duration too, which validation of the opened file takes as the
            // played duration.
            if (item.clip->media == soak::Media::Still)
                playlistItem->setMediaFileDurationInSeconds(playlistItem->durationInSeconds());
            list.append(playlistItem);
        }
        file->addClips(list);
        const auto data = file->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
        ASSERT_TRUE(data.hasValue());
        const QString path = folder + QStringLiteral("/Scheduled.xpls");
        QFile playlistFile(path);
        ASSERT_TRUE(playlistFile.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(playlistFile.write(data.value()), data.value().size());
        playlistFile.close();
        secondName = QStringLiteral("Scheduled");
        scheduler.setScheduleFilePath(writeScheduleFile(folder, timedLine(startTime, path, secondLoops)));
        scheduler.setIsEnabled(true);
        ASSERT_TRUE(spinUntil([&] { return scheduler.status() == Scheduler::StatusRunning || !scheduler.isEnabled(); }));
        ASSERT_TRUE(scheduler.isEnabled() && scheduler.items().size() == 1 && scheduler.items().front()->isValid())
            << "the schedule did not load: " << (scheduler.items().isEmpty() ? std::string("no line") : scheduler.items().front()->errorToolTip().toStdString());
        ASSERT_EQ(scheduler.nextTimedItem(), scheduler.items().front());
    }
    // The player is locked from the second playlist's opening on, until the
    // operator unlocks it.
    bool locked = false;

    // ---- the operator's inputs ----
    const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(window->window()->windowHandle(), key, modifiers);
    };
    const auto doubleClickRow = [&](int row) {
        DraggableTableView *table = window->tableView();
        table->scrollTo(window->tableModel()->index(row, 0));
        const QRect rect = table->visualRect(window->tableModel()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, rect.center());
    };

    // Edits of rows not on air, as an operator makes them: a row clicked,
    // then the table's Delete key, or its Copy and Paste (a copy inserted
    // before the row selected), or Cut and Paste (the row moved). Rows the
    // window locks (on air or queued) are left alone.
    DraggableTableView *table = window->tableView();
    const auto selectRow = [&](int row) {
        table->scrollTo(window->tableModel()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, table->visualRect(window->tableModel()->index(row, 0)).center());
    };
    const auto command = [&](const QString &name) {
        for (QAction *action : table->actions()) {
            if (action->text() == name) {
                action->trigger();
                return true;
            }
        }
        return false;
    };
    const auto editable = [&](int row) {
        return row != model.item() && !document->playlistItemAtIndex(row)->isLocked();
    };
    int edits = 0;
    int editsRefused = 0;
    const auto edit = [&](int) -> std::string {
        const int rows = model.rowCount();
        // A row the window lets the operator edit.
        std::vector<int> free;
        for (int row = 0; row < rows; ++row) {
            if (editable(row))
                free.push_back(row);
        }
        if (free.empty())
            return {};
        const int row = free.at(std::size_t(between(0, int(free.size()) - 1)));
        const int kind = between(0, 2);
        if (kind == 0 && rows > 4) {
            selectRow(row);
            QTest::keyClick(table, Qt::Key_Delete);
            if (document->playlistItemsCount() != rows - 1)
                return "Delete on row " + std::to_string(row) + " refused (removed nothing)";
            model.removeRow(row);
            return "Delete on row " + std::to_string(row);
        }
        if (kind == 1 && rows < 24) {
            const int before = between(0, rows);
            selectRow(row);
            command(QStringLiteral("Copy"));
            if (before < rows)
                selectRow(before);
            else
                table->clearSelection();
            command(QStringLiteral("Paste"));
            if (document->playlistItemsCount() != rows + 1)
                return "Copy of row " + std::to_string(row) + " and Paste refused (pasted nothing)";
            model.insertCopy(before, model.rows().at(std::size_t(row)));
            return "Copy of row " + std::to_string(row) + " and Paste before row " + std::to_string(before);
        }
        if (kind == 2) {
            const int of = model.rows().at(std::size_t(row));
            selectRow(row);
            command(QStringLiteral("Cut"));
            if (document->playlistItemsCount() != rows - 1)
                return "Cut of row " + std::to_string(row) + " refused (removed nothing)";
            model.removeRow(row);
            const int before = between(0, rows - 1);
            if (before < rows - 1)
                selectRow(before);
            else
                table->clearSelection();
            command(QStringLiteral("Paste"));
            if (document->playlistItemsCount() != rows)
                return "Cut of row " + std::to_string(row) + " and Paste refused (pasted nothing)";
            model.insertCopy(before, of);
            return "Cut of row " + std::to_string(row) + " and Paste before row " + std::to_string(before);
        }
        return {};
    };

    // Where a skip (dice 32 to 71) of the operator goes.
    const auto skipTarget = [&](int dice) {
        if (dice < 50 || (dice >= 62 && dice < 68))
            return model.forcedNext(model.item());
        if (dice < 62)
            return model.framesIntoItem() > kRestartFrame ? model.item() : model.forcedPrevious(model.item());
        return model.forcedPrevious(model.item());
    };
    // A skip by its key at output frame `at`: the play of the item it goes
    // to, and its line in the action log ("<name> <target>)").
    const auto skipBy = [&](int dice, int at, Qt::Key key, Qt::KeyboardModifiers modifiers, const std::string &name) {
        press(key, modifiers);
        const int target = skipTarget(dice);
        if (target >= 0)
            model.play(target, at, model.cue());
        return name + " " + std::to_string(target) + ")";
    };
    const auto ambiguousSkip = [&](int dice) {
        const int target = skipTarget(dice);
        return target >= 0 && model.playIsAmbiguous(target);
    };
    // A jump to five seconds before an item's end starts an item of five
    // seconds or more (a whole clip 2 lasts 5.005 s) inside it, not at its
    // first frame, and from such an item cued at its start the window jumps
    // within that item itself: neither is the next item's start the model
    // expects.
    const auto secondsOf = [](const soak::Item &item) {
        switch (item.clip->media) {
        case soak::Media::Still:
            return double(item.out) * soak::kOutputFrame / soak::kTimeScale;
        case soak::Media::Sound:
            return double(item.clip->frames - item.in) / soak::kSampleRate;
        case soak::Media::Movie:
            break;
        }
        return double(item.out - item.in) * double(item.clip->frameDuration) / soak::kTimeScale;
    };
    const auto jumpsInsideAnItem = [&](int dice) {
        if (dice < 62 || dice >= 72)
            return false;
        const int target = skipTarget(dice);
        return (dice < 68 && model.kind() == soak::Model::Kind::Cued && secondsOf(model.itemOnAir()) >= 5.0)
            || (target >= 0 && secondsOf(model.items().at(std::size_t(model.rows().at(std::size_t(target))))) > 5.0);
    };

    std::ostringstream plan;
    plan << "seed " << seed << ", " << GetParam().engine << ", chain " << chain << ", loop " << loop << ", cue " << cue
         << ", items:";
    for (std::size_t i = 0; i < modelItems.size(); ++i)
        plan << " [" << i << "] clip " << modelItems.at(i).clip->number << " " << modelItems.at(i).in << "-"
             << modelItems.at(i).out << (modelItems.at(i).logo ? " logo" : "")
             << (modelItems.at(i).mode ? " mode " + std::to_string(modelItems.at(i).mode) : std::string());
    if (startFrame >= 0) {
        plan << "; the scheduler starts a second playlist at frame " << startFrame << " (" << startTime.toString(QStringLiteral("HH:mm:ss")).toStdString()
             << ", opened at frame " << openFrame << "), loop " << secondLoops
             << (secondStartsApart ? "" : ", its first picture also the first playlist's") << ", items:";
        for (std::size_t i = 0; i < secondItems.size(); ++i)
            plan << " [" << i << "] clip " << secondItems.at(i).clip->number << " " << secondItems.at(i).in << "-"
                 << secondItems.at(i).out << (secondItems.at(i).logo ? " logo" : "")
                 << (secondItems.at(i).mode ? " mode " + std::to_string(secondItems.at(i).mode) : std::string());
    }
    std::vector<std::string> actions; // and the items' starts on air
    std::size_t startsLogged = 0;
    int lastStartAt = -1; // the output frame of the last item start seen
    std::deque<std::string> recent; // the last frames seen, with their sound
    int nextActionAt = between(5, 20);
    {
        // The output runs once the player plays: the operator starts a row.
        const int row = between(0, model.rowCount() - 1);
        doubleClickRow(row);
        model.play(row, 0, model.cue());
        actions.push_back("frame 0: double click on row " + std::to_string(row));
        ASSERT_TRUE(spinUntil([&] { return player.isOutputting(); })) << plan.str();
    }

    // Stepped at a pace, the event loop running between the frames: the
    // engine's queues get the time they would have on air.
    const auto pace = std::chrono::microseconds(environmentNumber("VANTELO_SOAK_PACE_US", 1001000 / 30));
    auto lastStep = std::chrono::steady_clock::now();
    // What each output frame carried, to hold the written file against.
    struct Carried
    {
        soak::Picture picture;
        int red;
        int32_t level;
        int64_t samples;
    };
    std::vector<Carried> carried;
    std::vector<onair::ProcessMemory> memory;
    std::vector<int> memoryAt;
    const auto started = std::chrono::steady_clock::now();

    // Two rests, at a third of the run and at its end: the operator stops,
    // the output stays black while the queues empty, and the memory is read.
    const int firstRest = totalFrames / 3;
    const int lastRest = totalFrames - kRestFrames;
    // Each rest's memory, read at its frame, with the clips' decoders alive then.
    struct Rest
    {
        int frame;
        onair::ProcessMemory memory;
        int decoders;
    };
    std::vector<Rest> rests;
    int restingSince = -1;
    // The frame after the rest that frame at belongs to.
    const auto restEnd = [&](int at) { return at >= lastRest ? totalFrames : firstRest + kRestFrames; };

    // The operator's stop of the playlist the scheduler drives: the scheduler
    // lets it go.
    const auto handBack = [&](int at) {
        if (model.switched() && model.scheduled())
            model.setScheduled(false, at);
    };

    for (int at = 0; at < totalFrames; ++at) {
        // ---- the scheduler, on the clock of this frame ----
        // Its own timer ticks on the wall clock; a tick at every frame makes
        // it act at the frame its time falls on.
        clockFrame->store(at);
        if (scheduler.isEnabled())
            scheduler.schedulerTimerAction();
        if (at == openFrame) {
            const std::shared_ptr<ScheduleItem> line = scheduler.items().front();
            ASSERT_TRUE(line->isOpen() && line->playlistDocument()) << plan.str() << "\nthe scheduled playlist did not open at frame " << at;
            secondDocument = line->playlistDocument();
            secondWindow = dynamic_cast<PlaylistWindowController *>(secondDocument->playlistWindowController().get());
            ASSERT_NE(secondWindow, nullptr);
            ASSERT_TRUE(secondDocument->isUsedByTheScheduler());
            EXPECT_EQ(secondDocument->displayName(), secondName);
            ASSERT_EQ(secondDocument->playlistItemsCount(), qsizetype(secondItems.size()));
            // The player is locked while a playlist the scheduler drives is open.
            EXPECT_TRUE(player.isLocked()) << plan.str() << "\nat frame " << at;
            locked = true;
            secondWindow->window()->resize(700, 900);
            secondWindow->window()->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(secondWindow->window()));
            actions.push_back("frame " + std::to_string(at) + ": the scheduler opened the second playlist (the player locked)");
        }
        if (at == startFrame) {
            // Cut to at this frame's tick, whatever the first playlist does.
            ASSERT_FALSE(model.pending()) << plan.str() << "\nan action still pending at the scheduled start";
            model.startScheduledPlaylist(secondItems, secondLoops, false, at);
            actions.push_back("frame " + std::to_string(at) + ": the scheduler starts the second playlist");
        }
        if (model.switched() && window != secondWindow) {
            // From its first frame on air the operator works in its window.
            window = secondWindow;
            document = secondDocument;
            table = window->tableView();
        }

        // ---- the operator ----
        const bool resting = (at >= firstRest && at < firstRest + kRestFrames) || at >= lastRest;
        // Nothing is left pending when the scheduled start comes.
        const bool beforeTheStart = startFrame >= 0 && at >= startFrame - soak::Model::kLatency - 2 && !model.switched();
        if (resting && !model.pending() && locked) {
            press(Qt::Key_U, Qt::ControlModifier);
            locked = false;
            actions.push_back("frame " + std::to_string(at) + ": Ctrl+U (unlock, to rest)");
        } else if (resting && !model.pending()) {
            if (model.cue()) {
                // Out of cue mode first: a stop may hold the picture in it.
                press(Qt::Key_Q, Qt::AltModifier);
                model.setCue(false, at);
                actions.push_back("frame " + std::to_string(at) + ": Alt+Q (cue off, to rest)");
            } else if (model.kind() == soak::Model::Kind::Holding || model.mayHoldAtStop()) {
                // A stop would hold the picture: an item that holds none
                // goes on air to be stopped.
                int row = 0;
                while (row + 1 < model.rowCount() && model.items().at(std::size_t(model.rows().at(std::size_t(row)))).mode == 2)
                    ++row;
                doubleClickRow(row);
                model.play(row, at, model.cue());
                actions.push_back("frame " + std::to_string(at) + ": double click on row " + std::to_string(row)
                                  + " (to rest)");
            } else if (model.kind() != soak::Model::Kind::Stopped && at - lastStartAt < kSettleFrames) {
                // The window takes the stop only as the player's delegate,
                // which it becomes again when it hears of the item's start.
            } else if (model.kind() != soak::Model::Kind::Stopped) {
                press(Qt::Key_S);
                model.stop(at);
                handBack(at);
                actions.push_back("frame " + std::to_string(at) + ": s (stop, to rest)");
                restingSince = -1;
            } else if (restingSince < 0) {
                restingSince = at;
            } else if (at - restingSince >= kRestFrames / 3 && rests.size() < (at >= lastRest ? 2u : 1u)
                       && (KVRDecoderProtocol::liveDecoderCount() == 0 || at == restEnd(at) - 1)) {
                // Once per rest, a third into it, or at the first frame
                // after that the operator is free (an unlock for the
                // scheduler's playlist may take that frame) and the clips'
                // decoders are gone: they are freed in the background after
                // the stop, later on a busy machine. At the rest's last
                // frame the memory is read whatever is left.
                onair::ProcessMemory sample;
                ASSERT_TRUE(onair::readProcessMemory(&sample));
                rests.push_back({at, sample, KVRDecoderProtocol::liveDecoderCount()});
            }
            nextActionAt = std::max(nextActionAt, at + 1);
        } else if (!resting) {
            restingSince = -1;
        }
        if (!resting && !beforeTheStart && at >= nextActionAt && !model.pending() && !model.uncertain()) {
            const soak::Model::Kind kind = model.kind();
            const bool nearAnEdge = kind == soak::Model::Kind::Playing
                && (model.framesToEnd() < kMargin || model.framesIntoItem() < kMargin);
            if (!nearAnEdge) {
                std::string action;
                const std::string stateBefore = kind == soak::Model::Kind::Stopped ? std::string("stopped")
                    : (kind == soak::Model::Kind::Paused        ? "paused in item "
                           : kind == soak::Model::Kind::Holding ? "holding the last frame of item "
                           : kind == soak::Model::Kind::Cued    ? "cued on item "
                                                                : "playing item ")
                        + std::to_string(model.item())
                        + " at its frame " + std::to_string(model.frame());
                const int dice = between(0, 109);
                const int row = between(0, model.rowCount() - 1);
                // The skips act from the item on air as a row of the list.
                const bool inTheList = model.item() >= 0;
                // Holding a last frame, the operator plays a row (or
                // toggles a setting, or edits).
                if (locked) {
                    // Every key but Ctrl+U is dropped; the operator unlocks
                    // now and then.
                    if (dice < 30) {
                        press(Qt::Key_U, Qt::ControlModifier);
                        locked = false;
                        action = "Ctrl+U (unlock)";
                    } else {
                        const std::pair<Qt::Key, Qt::KeyboardModifiers> keys[] = {
                            {Qt::Key_Space, {}}, {Qt::Key_S, {}}, {Qt::Key_Right, Qt::AltModifier},
                            {Qt::Key_L, Qt::AltModifier}, {Qt::Key_C, Qt::AltModifier}};
                        const char *names[] = {"Space", "s", "Alt+Right", "Alt+L", "Alt+C"};
                        const int key = dice % 5;
                        press(keys[key].first, keys[key].second);
                        action = std::string(names[key]) + " (dropped: the player is locked)";
                    }
                } else if (kind == soak::Model::Kind::Holding && dice >= 12 && dice < 76) {
                } else if (dice >= 100) {
                    action = edit(row);
                    if (!action.empty())
                        ++(action.find(" refused") == std::string::npos ? edits : editsRefused);
                } else if ((kind == soak::Model::Kind::Stopped || dice < 12) && model.playIsAmbiguous(row)) {
                } else if (kind == soak::Model::Kind::Stopped || dice < 12) {
                    doubleClickRow(row);
                    model.play(row, at, model.cue());
                    action = "double click on row " + std::to_string(row);
                } else if (dice < 32) {
                    // Not on a still: its held picture is its playing one,
                    // so the model could not tell when the pause began.
                    if (kind != soak::Model::Kind::Playing || model.itemOnAir().clip->media != soak::Media::Still) {
                        press(Qt::Key_Space);
                        if (kind == soak::Model::Kind::Playing)
                            model.pause(at);
                        else
                            model.resume(at);
                        action = kind == soak::Model::Kind::Playing ? "Space (pause)" : "Space (resume)";
                    }
                } else if (!inTheList && dice < 72) {
                } else if (dice >= 32 && dice < 72 && ambiguousSkip(dice)) {
                } else if (jumpsInsideAnItem(dice)) {
                } else if (dice < 50) {
                    press(Qt::Key_Right, Qt::AltModifier);
                    const int next = skipTarget(dice);
                    // A chained item hands on at once, cue mode or not.
                    if (next >= 0)
                        model.play(next, at, model.itemOnAir().mode != 3 && model.cue());
                    action = "Alt+Right (skip to " + std::to_string(next) + ")";
                } else if (dice < 62) {
                    const int into = model.framesIntoItem();
                    if (into < kRestartFrame - kMargin || into > kRestartFrame + kMargin) {
                        action = skipBy(dice, at, Qt::Key_Left, Qt::AltModifier, "Alt+Left (skip back to");
                    }
                } else if (dice < 68) {
                    // Five seconds before the end of the next item (every
                    // item here is at most five seconds long, and the item on
                    // air has less than five left this far into it): the
                    // next item from its in point.
                    action = skipBy(dice, at, Qt::Key_Right, Qt::AltModifier | Qt::ControlModifier,
                                    "Alt+Ctrl+Right (five seconds before the end of");
                } else if (dice < 72) {
                    // Five seconds before the end of the item before, wherever
                    // the item on air is.
                    action = skipBy(dice, at, Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier,
                                    "Alt+Ctrl+Left (five seconds before the end of");
                } else if (dice < 76) {
                    press(Qt::Key_S);
                    model.stop(at);
                    handBack(at);
                    action = "s (stop)";
                } else if (dice < 84) {
                    press(Qt::Key_L, Qt::AltModifier);
                    model.setLoop(!model.loop(), at);
                    action = std::string("Alt+L (loop ") + (model.loop() ? "on)" : "off)");
                } else if (dice < 92) {
                    press(Qt::Key_C, Qt::AltModifier);
                    model.setChain(!model.chain(), at);
                    action = std::string("Alt+C (chain ") + (model.chain() ? "on)" : "off)");
                } else {
                    press(Qt::Key_Q, Qt::AltModifier);
                    model.setCue(!model.cue(), at);
                    action = std::string("Alt+Q (cue mode ") + (model.cue() ? "on, loop and chain off)" : "off)");
                }
                if (!action.empty()) {
                    actions.push_back("frame " + std::to_string(at) + ": " + action + " [" + stateBefore + "]");
                    // The model has the rows the window shows.
                    ASSERT_EQ(document->playlistItemsCount(), model.rowCount()) << plan.str() << "\n" << action;
                    nextActionAt = at + between(5, 150);
                }
            }
        }
        QCoreApplication::processEvents();

        // ---- one frame out, against the model ----
        SteppedFrame frame;
        QString error;
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), lastStep + pace - std::chrono::steady_clock::now())));
        lastStep = std::chrono::steady_clock::now();
        ASSERT_TRUE(stepFrame(output, &frame, &error)) << "output frame " << at << ": " << error.toStdString();
        const soak::Picture seen{frame.codes.clip, frame.codes.topFrame, frame.codes.bottomFrame, frame.codes.bottomClip};
        const int32_t level = frame.left.empty() ? 0 : frame.left.at(frame.left.size() / 2);
        const std::string wrong = model.take(at, seen, level, int64_t(frame.left.size()), frame.codes.redDifference);
        carried.push_back({seen, frame.codes.redDifference, level, int64_t(frame.left.size())});
        for (; startsLogged < model.starts.size(); ++startsLogged) {
            actions.push_back(model.starts.at(startsLogged));
            lastStartAt = at;
        }
        recent.push_back(std::to_string(at) + ": " + soak::describe(seen) + ", level " + std::to_string(level) + " ("
                         + std::to_string(double(level) / (64 * 256) - 1) + "), " + std::to_string(frame.left.size())
                         + " samples, red " + std::to_string(frame.codes.redDifference));
        if (recent.size() > 12)
            recent.pop_front();
        if (!wrong.empty()) {
            std::ostringstream text;
            text << plan.str() << "\nfirst difference at output frame " << at << ": expected " << wrong << "\nactions:\n";
            for (const std::string &action : actions)
                text << "  " << action << "\n";
            text << "frames before it:\n";
            for (const std::string &line : recent)
                text << "  " << line << "\n";
            text << "frames after it:\n";
            for (int more = 1; more <= 4; ++more) {
                SteppedFrame after;
                if (!stepFrame(output, &after, &error))
                    break;
                text << "  " << at + more << ": "
                     << soak::describe({after.codes.clip, after.codes.topFrame, after.codes.bottomFrame, after.codes.bottomClip}) << "\n";
            }
            FAIL() << text.str();
        }
        if (at % 250 == 0) {
            onair::ProcessMemory sample;
            ASSERT_TRUE(onair::readProcessMemory(&sample));
            memory.push_back(sample);
            memoryAt.push_back(at);
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    // ---- the figures ----
    constexpr double kMiB = 1024.0 * 1024.0;
    std::cout << "[ soak     ] " << plan.str() << "\n[ soak     ] " << totalFrames << " frames in " << seconds << " s, "
              << actions.size() << " actions (" << edits << " edits of rows, " << editsRefused
              << " refused), longest wait for an action " << model.longestWait()
              << " frames, longest hold " << model.longestHold() << " frames, " << model.lateFrames()
              << " frames held late while playing (longest run " << model.longestLate() << "), "
              << model.lastFrameHolds() << " last frames held, " << model.silentAtStop()
              << " stops whose last picture went out silent, " << model.tornAtStop()
              << " with a black bottom field, " << model.logoFrames() << " frames with the logo; frames played per clip:";
    for (const auto &[clip, frames] : model.framesOfClips())
        std::cout << " " << clip << ": " << frames;
    std::cout << std::endl;
    for (std::size_t i = 0; i < memory.size(); ++i)
        std::cout << "[ memory   ] frame " << memoryAt.at(i) << ": resident " << memory.at(i).resident / kMiB
                  << " MB, shared " << memory.at(i).shared / kMiB << " MB, beside " << memory.at(i).pictures
                  << " pictures " << memory.at(i).residentBesidePictures() / kMiB << " MB" << std::endl;
    // The read-ahead fills and empties with the operator's actions; at rest
    // it is gone. The resident memory then still carries what the heaps
    // keep free after the highest fill; what they hand out and never get
    // back may not grow from the first rest to the last by more than 32 MB
    // (the clips first opened after the first rest) and 1 % a thousand
    // frames (a store kept per clip start grows by hundreds of megabytes).
    ASSERT_EQ(rests.size(), 2u) << "the operator did not rest twice\n" << [&] {
        std::ostringstream text;
        text << plan.str() << "\nactions:\n";
        for (const std::string &action : actions)
            text << "  " << action << "\n";
        return text.str();
    }();
    {
        const auto &[fromFrame, from, fromDecoders] = rests.front();
        const auto &[toFrame, to, toDecoders] = rests.back();
        const double limit = from.heapInUse * (1.0 + 0.01 * (toFrame - fromFrame) / 1000.0) + 32 * kMiB;
        std::cout << "[ memory   ] at rest: frame " << fromFrame << " resident " << from.resident / kMiB
                  << " MB, shared " << from.shared / kMiB << " MB (spare " << from.spareBytes / kMiB
                  << " MB), heaps in use " << from.heapInUse / kMiB << " MB; frame " << toFrame << " resident "
                  << to.resident / kMiB << " MB, shared " << to.shared / kMiB << " MB (spare " << to.spareBytes / kMiB
                  << " MB), heaps in use " << to.heapInUse / kMiB << " MB (limit " << limit / kMiB
                  << " MB); decoders alive " << fromDecoders << " and " << toDecoders << std::endl;
        EXPECT_LE(to.heapInUse, limit) << "the heaps' memory in use grows";
        // Picture memory kept as spare is given back within seconds on its
        // own; what else stays shared was left behind.
        EXPECT_LE(to.sharedBesideSpares(), from.sharedBesideSpares() + 32 * kMiB)
            << "shared memory left after the pictures went";
        EXPECT_LE(to.spareBytes, double(platform::SharedMemorySegment::kSpareBytesLimit));
    }

    player.endOutput();
    if (writeFile) {
        const onair::ReadBack file = onair::readBack(moviePath);
        ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
        EXPECT_EQ(file.pictures.size(), carried.size()) << "pictures in the written file";
        int64_t start = 0;
        for (std::size_t i = 0; i < std::min(file.pictures.size(), carried.size()); ++i) {
            const onair::PictureCodes &codes = file.pictures.at(i);
            const Carried &out = carried.at(i);
            const soak::Picture written{codes.clip, codes.topFrame, codes.bottomFrame, codes.bottomClip};
            const int64_t middle = start + out.samples / 2;
            const int32_t level = out.samples == 0 ? 0
                : middle < int64_t(file.left.size()) ? file.left.at(std::size_t(middle))
                                                      : -1;
            if (written != out.picture || std::abs(codes.redDifference - out.red) > 2 || level != out.level) {
                ADD_FAILURE() << plan.str() << "\noutput frame " << i << " went out as " << soak::describe(out.picture)
                              << ", red " << out.red << ", level " << out.level << " but was written as "
                              << soak::describe(written) << ", red " << codes.redDifference << ", level " << level;
                break;
            }
            start += out.samples;
        }
        EXPECT_EQ(int64_t(file.left.size()), start) << "samples in the written file";
        QFile::remove(moviePath);
    }
    if (startFrame >= 0) {
        // The scheduler heard of the start: one "SCHEDULED START" for the
        // second playlist, not a problem, and no other.
        ASSERT_TRUE(model.switched()) << plan.str();
        int scheduledStarts = 0;
        for (const auto &line : services.asRunLines) {
            if (line.text != QStringLiteral("SCHEDULED START"))
                continue;
            EXPECT_EQ(line.documentName, secondName);
            EXPECT_FALSE(line.isProblem);
            ++scheduledStarts;
        }
        EXPECT_GE(scheduledStarts, 1) << plan.str() << "\nno \"SCHEDULED START\" in the as-run log";
        EXPECT_EQ(scheduler.currentItem(), scheduler.items().front());
        EXPECT_TRUE(schedulingSetUp.delegate.errors.isEmpty()) << schedulingSetUp.delegate.errors.front().description().toStdString();
        scheduler.setIsEnabled(false);
        secondDocument->close();
    }
    firstDocument->close();
    PlaylistDocument::setWindowControllerFactory({});
    services.setVideoPlayer(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Seeds, OperatorSoak, ::testing::ValuesIn(ciRows()),
                         [](const ::testing::TestParamInfo<SoakRow> &info) {
                             return std::string(info.param.engine) + "Seed" + std::to_string(info.param.seed);
                         });

} // namespace
