// A seeded random operator on a real player: a playlist of 10 to 20 index
// clips (every frame stamped with its clip and frame number, each field its
// own on the interlaced clip, the sound a level per frame) with in and out
// points anywhere, played to "Virtual Output 1" (1080i 59.94, stepped by the
// test) through the playlist window and its keyboard map. At random output
// frames the operator plays a clicked row, pauses and resumes, stops, skips
// on and back, jumps to five seconds before an item's end and toggles loop
// and chain. Every output frame is checked
// against the model of the playlist and the transport (SoakModel.h); the
// first difference prints the seed, the actions up to it and the frames
// around it. The process's memory is sampled along the way.
//
// CI runs three seeds per engine; scripts/soak.sh runs any seed and length
// (VANTELO_SOAK_SEED, VANTELO_SOAK_FRAMES; VANTELO_SOAK_PACE_US sets the
// pace of the steps, a frame period by default).

#include "SoakModel.h"

#include "TestSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaylistWindowServices.h"
#include "tests/onair/OnAirMemory.h"
#include "tests/onairwindow/OnAirWindowSupport.h"
#include "ui/DraggableTableView.h"
#include "ui/PlaylistTableModel.h"
#include "ui/PlaylistWindowController.h"

#include <QCoreApplication>
#include <QTest>

#include <gtest/gtest.h>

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

const soak::Clip kClips[] = {
    {"onair_a_prores.mov", 1, 90, false},      // ProRes, every frame a sync frame
    {"onair_b_h264.mov", 2, 150, false},       // H.264 long-GOP with B-frames
    {"onair_c_mpeg2_1080i.mxf", 3, 30, true},  // MPEG-2 4:2:2 in MXF, interlaced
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

    const auto output = steppedOutput();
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
        const soak::Clip &clip = kClips[between(0, int(std::size(kClips)) - 1)];
        soak::Item item{&clip, 0, clip.frames};
        if (between(0, 2) > 0)
            item.in = between(0, clip.frames - 12);
        if (between(0, 2) > 0)
            item.out = between(item.in + 10, clip.frames);
        modelItems.push_back(item);
        const auto playlistItem = indexClip(clip.file, clip.frames);
        if (item.in > 0) {
            playlistItem->setHasInPoint(true);
            playlistItem->setInPointInSeconds(item.in * 1001.0 / 30000.0);
        }
        if (item.out < clip.frames) {
            playlistItem->setHasOutPoint(true);
            playlistItem->setOutPointInSeconds(item.out * 1001.0 / 30000.0);
        }
        items.append(playlistItem);
    }
    const bool chain = between(0, 3) > 0;
    const bool loop = between(0, 3) > 0;
    soak::Model model(modelItems, chain, loop);

    PlaylistDocument::setWindowControllerFactory(unfocusedWindow);
    auto document = std::make_shared<PlaylistDocument>();
    document->setDisplayName(QStringLiteral("Soak"));
    document->setChain(chain);
    document->setLoop(loop);
    document->addClips(items);
    document->makeWindowControllers();
    document->updatePlaylistItemsRelativeStartTimes();
    auto *window = dynamic_cast<PlaylistWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    window->window()->resize(700, 900);
    window->window()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->window()));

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

    std::ostringstream plan;
    plan << "seed " << seed << ", " << GetParam().engine << ", chain " << chain << ", loop " << loop << ", items:";
    for (std::size_t i = 0; i < modelItems.size(); ++i)
        plan << " [" << i << "] clip " << modelItems.at(i).clip->number << " " << modelItems.at(i).in << "-"
             << modelItems.at(i).out;
    std::vector<std::string> actions; // and the items' starts on air
    std::size_t startsLogged = 0;
    std::deque<std::string> recent; // the last frames seen, with their sound
    int nextActionAt = between(5, 20);
    {
        // The output runs once the player plays: the operator starts a row.
        const int row = between(0, count - 1);
        doubleClickRow(row);
        model.play(row, 0);
        actions.push_back("frame 0: double click on row " + std::to_string(row));
        ASSERT_TRUE(spinUntil([&] { return player.isOutputting(); })) << plan.str();
    }

    // Stepped at a pace, the event loop running between the frames: the
    // engine's queues get the time they would have on air.
    const auto pace = std::chrono::microseconds(environmentNumber("VANTELO_SOAK_PACE_US", 1001000 / 30));
    auto lastStep = std::chrono::steady_clock::now();
    std::vector<onair::ProcessMemory> memory;
    std::vector<int> memoryAt;
    const auto started = std::chrono::steady_clock::now();

    // Two rests, at a third of the run and at its end: the operator stops,
    // the output stays black while the queues empty, and the memory is read.
    const int firstRest = totalFrames / 3;
    const int lastRest = totalFrames - kRestFrames;
    std::vector<std::pair<int, onair::ProcessMemory>> rests;
    int restingSince = -1;

    for (int at = 0; at < totalFrames; ++at) {
        // ---- the operator ----
        const bool resting = (at >= firstRest && at < firstRest + kRestFrames) || at >= lastRest;
        if (resting && !model.pending()) {
            if (model.kind() != soak::Model::Kind::Stopped) {
                press(Qt::Key_S);
                model.stop(at);
                actions.push_back("frame " + std::to_string(at) + ": s (stop, to rest)");
                restingSince = -1;
            } else if (restingSince < 0) {
                restingSince = at;
            } else if (at - restingSince == kRestFrames / 3) {
                onair::ProcessMemory sample;
                ASSERT_TRUE(onair::readProcessMemory(&sample));
                rests.emplace_back(at, sample);
            }
            nextActionAt = std::max(nextActionAt, at + 1);
        } else if (!resting) {
            restingSince = -1;
        }
        if (!resting && at >= nextActionAt && !model.pending() && !model.uncertain()) {
            const soak::Model::Kind kind = model.kind();
            const bool nearAnEdge = kind == soak::Model::Kind::Playing
                && (model.framesToEnd() < kMargin || model.framesIntoItem() < kMargin);
            if (!nearAnEdge) {
                const std::string stateBefore = kind == soak::Model::Kind::Stopped ? std::string("stopped")
                    : (kind == soak::Model::Kind::Paused ? "paused in item " : "playing item ") + std::to_string(model.item())
                        + " at its frame " + std::to_string(model.frame());
                const int dice = between(0, 99);
                const int row = between(0, count - 1);
                // A play whose first frame the output may show anyway is
                // left for another moment (see mistakableStart).
                const auto clear = [&](int target) { return target < 0 || !model.mistakableStart(target); };
                const std::string action = [&]() -> std::string {
                    if (kind == soak::Model::Kind::Stopped || dice < 12) {
                        if (!clear(row))
                            return {};
                        doubleClickRow(row);
                        model.play(row, at);
                        return "double click on row " + std::to_string(row);
                    } else if (dice < 32) {
                        press(Qt::Key_Space);
                        if (kind == soak::Model::Kind::Playing)
                            model.pause(at);
                        else
                            model.resume(at);
                        return kind == soak::Model::Kind::Playing ? "Space (pause)" : "Space (resume)";
                    } else if (dice < 50) {
                        const int next = model.forcedNext(model.item());
                        if (!clear(next))
                            return {};
                        press(Qt::Key_Right, Qt::AltModifier);
                        if (next >= 0)
                            model.play(next, at);
                        return "Alt+Right (skip to " + std::to_string(next) + ")";
                    } else if (dice < 62) {
                        const int into = model.framesIntoItem();
                        const int target = into > kRestartFrame ? model.item() : model.forcedPrevious(model.item());
                        if ((into < kRestartFrame - kMargin || into > kRestartFrame + kMargin) && clear(target)) {
                            press(Qt::Key_Left, Qt::AltModifier);
                            if (target >= 0)
                                model.play(target, at);
                            return "Alt+Left (skip back to " + std::to_string(target) + ")";
                        }
                    } else if (dice < 68) {
                        // Five seconds before the end of the next item (every
                        // item here is at most five seconds long, and the item on
                        // air has less than five left this far into it): the
                        // next item from its in point.
                        const int next = model.forcedNext(model.item());
                        if (!clear(next))
                            return {};
                        press(Qt::Key_Right, Qt::AltModifier | Qt::ControlModifier);
                        if (next >= 0)
                            model.play(next, at);
                        return "Alt+Ctrl+Right (five seconds before the end of " + std::to_string(next) + ")";
                    } else if (dice < 72) {
                        // Five seconds before the end of the item before, wherever
                        // the item on air is.
                        const int previous = model.forcedPrevious(model.item());
                        if (!clear(previous))
                            return {};
                        press(Qt::Key_Left, Qt::AltModifier | Qt::ControlModifier);
                        if (previous >= 0)
                            model.play(previous, at);
                        return "Alt+Ctrl+Left (five seconds before the end of " + std::to_string(previous) + ")";
                    } else if (dice < 76) {
                        press(Qt::Key_S);
                        model.stop(at);
                        return "s (stop)";
                    } else if (dice < 88) {
                        press(Qt::Key_L, Qt::AltModifier);
                        model.setLoop(!model.loop(), at);
                        return std::string("Alt+L (loop ") + (model.loop() ? "on)" : "off)");
                    } else {
                        press(Qt::Key_C, Qt::AltModifier);
                        model.setChain(!model.chain(), at);
                        return std::string("Alt+C (chain ") + (model.chain() ? "on)" : "off)");
                    }
                    return {};
                }();
                if (!action.empty()) {
                    actions.push_back("frame " + std::to_string(at) + ": " + action + " [" + stateBefore + "]");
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
        const std::string wrong = model.take(at, seen, level);
        for (; startsLogged < model.starts.size(); ++startsLogged)
            actions.push_back(model.starts.at(startsLogged));
        recent.push_back(std::to_string(at) + ": " + soak::describe(seen) + ", level "
                         + std::to_string(double(level) / (64 * 256) - 1));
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
              << actions.size() << " actions, longest wait for an action " << model.longestWait()
              << " frames, longest hold " << model.longestHold() << " frames, " << model.lateFrames()
              << " frames held late while playing (longest run " << model.longestLate() << "), "
              << model.silentAtStop() << " stops whose last picture went out silent, " << model.tornAtStop()
              << " with a black bottom field" << std::endl;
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
    ASSERT_EQ(rests.size(), 2u) << "the operator did not rest twice";
    {
        const auto &[fromFrame, from] = rests.front();
        const auto &[toFrame, to] = rests.back();
        const double limit = from.heapInUse * (1.0 + 0.01 * (toFrame - fromFrame) / 1000.0) + 32 * kMiB;
        std::cout << "[ memory   ] at rest: frame " << fromFrame << " resident " << from.resident / kMiB << " MB, shared "
                  << from.shared / kMiB << " MB, heaps in use " << from.heapInUse / kMiB << " MB; frame " << toFrame
                  << " resident " << to.resident / kMiB << " MB, shared " << to.shared / kMiB << " MB, heaps in use "
                  << to.heapInUse / kMiB << " MB (limit " << limit / kMiB << " MB)" << std::endl;
        EXPECT_LE(to.heapInUse, limit) << "the heaps' memory in use grows";
        EXPECT_LE(to.shared, from.shared + 32 * kMiB) << "shared memory left after the pictures went";
    }

    player.endOutput();
    document->close();
    PlaylistDocument::setWindowControllerFactory({});
    services.setVideoPlayer(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Seeds, OperatorSoak, ::testing::ValuesIn(ciRows()),
                         [](const ::testing::TestParamInfo<SoakRow> &info) {
                             return std::string(info.param.engine) + "Seed" + std::to_string(info.param.seed);
                         });

} // namespace
