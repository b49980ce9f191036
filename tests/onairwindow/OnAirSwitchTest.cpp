// Switches out of turn on a real output player, read back frame by frame and
// field by field from "Virtual Output 1" (stepped, 1080i 59.94): a clip
// forced on while another loops, skips between a clip and a still, and the
// station logo at each of them. Every output frame is whole (both fields of
// one picture), nothing goes black between two pictures, the last picture
// holds until the next one's first frame, and the logo is on exactly the
// frames of the clips that have one. One run per engine.
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "OnAirWindowSupport.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "KVRIOLib/playout/KVRItem.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerWindowController.h"
#include "tests/onair/OnAirReadBack.h"

#include <QCoreApplication>
#include <QStringList>

#include <atomic>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <thread>

using namespace vantelo::test;
using namespace vantelo::test::onairwindow;

namespace {

using onair::PictureCodes;

constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
constexpr int kClipA = 1; // progressive: both fields carry frame k
constexpr int kClipB = 2;
constexpr int kClipC = 3; // interlaced: the top field carries 2k, the bottom 2k + 1
constexpr int kStill = 5;

struct EngineRow
{
    const char *name;
    bool gpuEngine;
    bool drawsLogo;
};
const EngineRow kEngines[] = {
    {"DirectEngine", false, false},
    {"GPUEngine", true, true},
};

QString describe(const PictureCodes &codes)
{
    if (codes.clip == PictureCodes::kBlack && codes.bottomClip == PictureCodes::kBlack)
        return QStringLiteral("black");
    if (codes.clip != codes.bottomClip)
        return QStringLiteral("top clip %1 frame %2 / bottom clip %3 frame %4")
            .arg(codes.clip)
            .arg(codes.topFrame)
            .arg(codes.bottomClip)
            .arg(codes.bottomFrame);
    if (codes.clip > 0)
        return QStringLiteral("clip %1 %2/%3%4")
            .arg(codes.clip)
            .arg(codes.topFrame)
            .arg(codes.bottomFrame)
            .arg(codes.redDifference > 10 ? QStringLiteral(" logo") : QString());
    return QStringLiteral("other");
}

bool samePicture(const PictureCodes &a, const PictureCodes &b)
{
    return a.clip == b.clip && a.bottomClip == b.bottomClip && a.topFrame == b.topFrame
           && a.bottomFrame == b.bottomFrame;
}

// Both fields of one picture of a clip (C's fields are two pictures of one
// frame: 2k over 2k + 1).
bool isWholeFrame(const PictureCodes &codes)
{
    if (codes.clip <= 0 || codes.clip != codes.bottomClip || codes.topFrame < 0)
        return false;
    return codes.clip == kClipC ? codes.topFrame % 2 == 0 && codes.bottomFrame == codes.topFrame + 1
                                : codes.bottomFrame == codes.topFrame;
}

// The frame number of a whole frame of a clip (C's counts frames, not fields).
int frameNumber(const PictureCodes &codes)
{
    return codes.clip == kClipC ? codes.topFrame / 2 : codes.topFrame;
}

class OnAirSwitch : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        PlaylistDocument::setWindowControllerFactory(
            [] { return std::make_shared<vantelo::test::RecordingPlayerWindowController>(); });
        m_output = steppedOutput();
        ASSERT_NE(m_output, nullptr);
        m_player = std::make_unique<DevicePlaybackController>(QVariantMap(), GetParam().gpuEngine);
        ASSERT_EQ(m_player->usesTORVEXAEngine(), GetParam().gpuEngine);
        ASSERT_TRUE(m_player->selectOutputDevice(m_output));
    }
    void TearDown() override
    {
        if (m_player)
            m_player->endOutput();
        m_player.reset();
        for (const auto &document : m_documents)
            document->close();
        PlaylistDocument::setWindowControllerFactory({});
        QCoreApplication::processEvents();
    }

    // A document of its own for each playlist, so that what follows an item
    // is the document's business.
    std::shared_ptr<PlaylistDocument> playlist(const PlaylistDocument::ItemList &items, bool loop, bool chain = true)
    {
        auto document = std::make_shared<PlaylistDocument>();
        document->setDisplayName(QStringLiteral("Switch %1").arg(m_documents.size() + 1));
        document->setChain(chain);
        document->setLoop(loop);
        document->addClips(items);
        document->makeWindowControllers();
        document->updatePlaylistItemsRelativeStartTimes();
        m_documents.append(document);
        return document;
    }

    static std::shared_ptr<PlaylistItem> still(double seconds, bool logo)
    {
        const auto item = indexClip("onair_e_still.png", 1);
        item->setIsStillImage(true);
        item->setDurationInSeconds(seconds);
        withLogo(item, logo);
        return item;
    }
    static std::shared_ptr<PlaylistItem> withLogo(const std::shared_ptr<PlaylistItem> &item, bool logo)
    {
        item->setLogoIsEnabled(logo);
        item->setLogoFilename(logo ? QStringLiteral("onair_logo.png") : QString());
        return item;
    }

    // One output frame, at no more than half real time so that a loaded
    // machine decodes ahead as an idle one does.
    void step()
    {
        const auto period = std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale);
        spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), m_last + 2 * period - std::chrono::steady_clock::now())));
        m_last = std::chrono::steady_clock::now();
        m_forcedClipReady.push_back(m_forcedClipIsReady && m_forcedClipIsReady());
        // On the GPU engine each pull queues the render of a later frame:
        // once it has run, the next check of readiness comes after every
        // render that could not see it.
        const auto gpu = std::dynamic_pointer_cast<KVRTorvexaEngineLib>(m_player->engine());
        const std::shared_ptr<KVRVideoMixer> mixer = gpu ? gpu->videoMixer() : nullptr;
        const bool rendering = mixer && mixer->isRunning();
        const platform::MediaTime rendered = rendering ? mixer->nextRenderTime() : platform::MediaTime();
        SteppedFrame stepped;
        QString error;
        ASSERT_TRUE(stepFrame(m_output, &stepped, &error)) << error.toStdString();
        m_frames.push_back(stepped.codes);
        m_sounds.push_back(std::move(stepped.left));
        if (rendering)
            spinUntil([&] { return !mixer->isRunning() || mixer->nextRenderTime() > rendered; }, std::chrono::seconds(60));
        QCoreApplication::processEvents();
        m_statuses.push_back(m_player->lastPlaybackStatus());
        m_playingItems.push_back(m_player->currentlyPlayingItem());
    }

    // The GPU engine's main queue player; none on the direct engine.
    std::shared_ptr<KVRQueuePlayer> gpuMainQueuePlayer() const
    {
        const auto gpu = std::dynamic_pointer_cast<KVRTorvexaEngineLib>(m_player->engine());
        return gpu ? gpu->videoMixer()->mainQueuePlayer() : nullptr;
    }

    // From now on each step first notes whether the clip that the play
    // request just made brings on is ready to take the air as the engine
    // sees it: its picture is there for the next pull. On the direct engine
    // it is the engine's first item; on the GPU engine, the queue player's
    // item for the next frame. The player's notice of readiness is not
    // enough: a short clip read to its end before its first picture is
    // decoded steps through "ready" with nothing to show yet, and the clip
    // on air rightly holds until the picture comes. Answers the frames the
    // output sends after that before the clip's own.
    int watchForcedClip()
    {
        if (const auto direct = std::dynamic_pointer_cast<KVRIOLibOstrel>(m_player->engine())) {
            std::shared_ptr<KVRItem> forced;
            direct->delegateQueue()->sync([&] { forced = direct->forcedItem(); });
            m_forcedClipIsReady = [direct, forced] {
                bool ready = !forced;
                direct->delegateQueue()->sync([&] {
                    const auto items = direct->itemArray();
                    ready = ready || (!items.isEmpty() && items.first() == forced && forced->hasPictureToShow());
                });
                return ready;
            };
            return 0;
        }
        const auto player = gpuMainQueuePlayer();
        if (!player) {
            ADD_FAILURE() << "no engine to watch";
            return 0;
        }
        // The switch's request has run once a block queued after it has; the
        // clip it asked for waits as the item to switch to, or, ready by
        // then, is already the item for the next frame.
        std::shared_ptr<KVRPlayerItem> forced;
        player->queuePlayerDispatchQueue()->sync(
            [&] { forced = player->forceSwitchItem() ? player->forceSwitchItem() : player->itemForNextFrame(); });
        m_forcedClipIsReady = [player, forced] {
            bool ready = !forced;
            player->queuePlayerDispatchQueue()->sync([&] {
                ready = ready
                        || ((player->itemForNextFrame() == forced || player->currentItem() == forced)
                            && forced->hasPictureToShow());
            });
            return ready;
        };
        // Each step waits for the render its pull queued, so the frame that
        // the first render after a check of readiness composes leaves at the
        // third pull from there: the two before it were rendered already.
        return 3;
    }
    // Waits, without stepping, until the item queued after the one on air
    // has its first picture to show. A join is checked on the stepped
    // output: stepped at twice the frame period, a loaded machine may not
    // have decoded the next clip's first frames by the time the item on air
    // runs out, and the engine then rightly holds the last picture.
    bool waitUntilTheNextItemIsReady()
    {
        // Not on the direct engine: unstepped, it may not ask for its next
        // item at all (a fresh-clone run waited 60 s for it). Its join is
        // checked as it comes.
        if (std::dynamic_pointer_cast<KVRIOLibOstrel>(m_player->engine()))
            return true;
        const auto player = gpuMainQueuePlayer();
        return player && spinUntil([&] {
            bool ready = false;
            player->queuePlayerDispatchQueue()->sync([&] {
                const auto current = player->currentItem();
                const auto next = current ? player->firstValidItemAfterItemInItems(current.get()) : nullptr;
                ready = next && next->readyForPlayback() && next->hasPictureToShow();
            });
            return ready;
        }, std::chrono::seconds(60));
    }
    // The frames of the switch that began at output frame `from` that
    // repeated the last picture although the forced clip had been ready
    // `inFlight` steps before (up to the first frame of clip `to`).
    int heldOnceReady(std::size_t from, int to, int inFlight) const
    {
        int held = 0;
        for (std::size_t i = from; i < m_frames.size() && !(m_frames.at(i).clip == to && isWholeFrame(m_frames.at(i)));
             ++i) {
            if (i >= from + std::size_t(inFlight) && m_forcedClipReady.at(i - std::size_t(inFlight))
                && samePicture(m_frames.at(i), m_frames.at(i - 1)))
                ++held;
        }
        return held;
    }
    // Steps until the condition holds for the last frame; false after limit.
    bool stepUntil(const std::function<bool(const PictureCodes &)> &condition, int limit = 600)
    {
        for (int i = 0; i < limit; ++i) {
            step();
            if (::testing::Test::HasFatalFailure())
                return false;
            if (condition(m_frames.back()))
                return true;
        }
        return false;
    }

    // The output from frame `from` on, as runs, for the failure messages.
    QString runs(std::size_t from = 0) const
    {
        QStringList out;
        std::size_t i = from;
        while (i < m_frames.size()) {
            std::size_t j = i + 1;
            while (j < m_frames.size() && samePicture(m_frames.at(j), m_frames.at(i)))
                ++j;
            if (j - i > 1) {
                out.append(QStringLiteral("[%1] %2 x%3").arg(i).arg(describe(m_frames.at(i))).arg(j - i));
            } else {
                while (j < m_frames.size() && isWholeFrame(m_frames.at(j)) && m_frames.at(j).clip == m_frames.at(i).clip
                       && frameNumber(m_frames.at(j)) == frameNumber(m_frames.at(j - 1)) + 1)
                    ++j;
                out.append(j - i > 1 ? QStringLiteral("[%1] clip %2 %3-%4")
                                           .arg(i)
                                           .arg(m_frames.at(i).clip)
                                           .arg(frameNumber(m_frames.at(i)))
                                           .arg(frameNumber(m_frames.at(j - 1)))
                                     : QStringLiteral("[%1] %2").arg(i).arg(describe(m_frames.at(i))));
            }
            i = j;
        }
        return out.join(QStringLiteral(", "));
    }

    // Checks the switch that began at output frame `from` (the call that
    // asked for it came before that step) to the clip `to`, whose first
    // frame is `firstFrame`: the pictures before it are whole frames of the
    // clip on air, following on or held, never black; then `to` from its
    // first frame. Answers the frames the last picture was held (-1 when the
    // switch is wrong, with a failure added).
    int checkSwitch(std::size_t from, int to, int firstFrame, const char *what)
    {
        std::size_t at = from;
        int held = 0;
        while (at < m_frames.size() && !(m_frames.at(at).clip == to && isWholeFrame(m_frames.at(at))))
            ++at;
        if (at == m_frames.size()) {
            ADD_FAILURE() << what << ": clip " << to << " never came; the output: " << runs(from).toStdString();
            return -1;
        }
        for (std::size_t i = from; i < at; ++i) {
            const PictureCodes &codes = m_frames.at(i);
            const PictureCodes &before = m_frames.at(i - 1);
            if (!isWholeFrame(codes) || codes.clip != before.clip) {
                ADD_FAILURE() << what << ": output frame " << i << " is " << describe(codes).toStdString()
                              << " after " << describe(before).toStdString() << "; the output: " << runs(from - 3).toStdString();
                return -1;
            }
            if (samePicture(codes, before))
                ++held;
            else if (frameNumber(codes) != frameNumber(before) + 1 && frameNumber(codes) != 0) {
                ADD_FAILURE() << what << ": output frame " << i << " skips from " << describe(before).toStdString()
                              << " to " << describe(codes).toStdString();
                return -1;
            }
        }
        if (frameNumber(m_frames.at(at)) != firstFrame) {
            ADD_FAILURE() << what << ": clip " << to << " began at its frame " << frameNumber(m_frames.at(at))
                          << ", not " << firstFrame << "; the output: " << runs(from - 3).toStdString();
            return -1;
        }
        return held;
    }

    // Whether every frame from `from` to the end carries the logo exactly
    // when its clip has one (`logoClip`); a failure names the runs that do not.
    void checkLogo(std::size_t from, int logoClip, const char *what)
    {
        QStringList wrong;
        for (std::size_t i = from; i < m_frames.size(); ++i) {
            const PictureCodes &codes = m_frames.at(i);
            if (codes.clip <= 0)
                continue;
            const bool wants = codes.clip == logoClip;
            const bool right = codes.plainOutsideBand
                               && (wants ? codes.redDifference > 10 : std::abs(codes.redDifference) <= 2);
            if (!right)
                wrong.append(QStringLiteral("%1 (%2, %3)")
                                 .arg(i)
                                 .arg(describe(codes))
                                 .arg(wants ? QStringLiteral("lacks the logo") : QStringLiteral("carries a logo")));
        }
        EXPECT_TRUE(wrong.isEmpty()) << what << ": output frames " << wrong.join(QStringLiteral(", ")).toStdString()
                                     << "\nthe output: " << runs(from).toStdString();
    }

    // The logo folder (the fixtures) and alerts answered at once.
    RealPlayerSurroundings m_surroundings;
    std::shared_ptr<KVRDeviceOutput> m_output;
    std::unique_ptr<DevicePlaybackController> m_player;
    QList<std::shared_ptr<PlaylistDocument>> m_documents;
    std::vector<PictureCodes> m_frames;
    std::vector<std::vector<int32_t>> m_sounds; // each frame's first channel
    // Per step: what the player had told its window after it.
    std::vector<KVREnginePlaybackStatus> m_statuses;
    std::vector<std::shared_ptr<PlaylistItem>> m_playingItems;
    // Per step: whether the watched forced clip was ready before it.
    std::function<bool()> m_forcedClipIsReady;
    std::vector<bool> m_forcedClipReady;
    std::chrono::steady_clock::time_point m_last = std::chrono::steady_clock::now();
};

// A clip forced on while another one loops, and the loop forced on again
// while that clip plays, several times: the pictures on air go on (or the
// last one holds) until the forced clip's first frame, and no output frame
// mixes two pictures or shows black. The last picture holds only while the
// forced clip is not ready: a clip takes the air once it has decoded the
// frames it needs, and the clip on air, which stops reading for it, may run
// out before that on a loaded machine; once it is ready, its first frame is
// the next the engine sends.
TEST_P(OnAirSwitch, PlayItemWhileAClipLoopsHoldsTheLastPictureWholeUntilTheForcedClipsFirstFrame)
{
    const auto looping = indexClip("onair_a_prores.mov", 90);
    playlist({looping}, true);
    const auto forced = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    playlist({forced}, false);

    ASSERT_TRUE(m_player->playItem(looping, 0, false, false));
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; }));
    // Once round the loop and into the second pass.
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA && codes.topFrame == 89; }))
        << runs().toStdString();
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA && codes.topFrame == 20; }))
        << runs().toStdString();

    QStringList heldCounts;
    // C's frames from its first on, each whole and following the one
    // before (a frame decoded late on a loaded machine repeats, as the
    // engines' rule is): `count` frames of C, or up to output frame `end`.
    const auto checkRunOfC = [&](std::size_t from, int count, std::size_t end) {
        std::size_t first = from;
        while (first < m_frames.size() && m_frames.at(first).clip != kClipC)
            ++first;
        int expected = 0;
        for (std::size_t i = first; expected < count && i < end && i < m_frames.size(); ++i) {
            const PictureCodes &codes = m_frames.at(i);
            const bool repeat = i > first && samePicture(codes, m_frames.at(i - 1));
            EXPECT_TRUE(isWholeFrame(codes) && codes.clip == kClipC
                        && (repeat || frameNumber(codes) == expected))
                << "output frame " << i << " is " << describe(codes).toStdString() << "; the output: "
                << runs(from - 3).toStdString();
            if (!repeat)
                ++expected;
        }
    };
    constexpr int kRounds = 4;
    for (int round = 0; round <= kRounds; ++round) {
        const std::size_t from = m_frames.size();
        ASSERT_TRUE(m_player->playItem(forced, 0, false, false));
        const int inFlightToC = watchForcedClip();
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipC; }, 300))
            << runs(from - 3).toStdString();
        const int toC = checkSwitch(from, kClipC, 0, "the forced clip");
        ASSERT_GE(toC, 0);
        EXPECT_EQ(heldOnceReady(from, kClipC, inFlightToC), 0)
            << "the last picture held after the forced clip was ready; the output: " << runs(from - 3).toStdString();
        if (round == kRounds) {
            // The last time C runs to its end; then its playlist ends.
            ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip != kClipC; }, 100))
                << runs(from - 3).toStdString();
            checkRunOfC(from, 30, m_frames.size());
            heldCounts.append(QString::number(toC));
            break;
        }
        for (int i = 0; i < 6 + 2 * round; ++i)
            step();
        // The loop again, forced on in the middle of C.
        const std::size_t back = m_frames.size();
        ASSERT_TRUE(m_player->playItem(looping, 0, false, false));
        const int inFlightToA = watchForcedClip();
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; }, 300))
            << runs(back - 3).toStdString();
        checkRunOfC(from, 30, back);
        const int toA = checkSwitch(back, kClipA, 0, "the loop forced on again");
        ASSERT_GE(toA, 0);
        EXPECT_EQ(heldOnceReady(back, kClipA, inFlightToA), 0)
            << "the last picture held after the loop was ready; the output: " << runs(back - 3).toStdString();
        heldCounts.append(QStringLiteral("%1/%2").arg(toC).arg(toA));
        for (int i = 0; i < 5 + 3 * round; ++i)
            step();
    }
    std::cout << "[ held     ] " << GetParam().name
              << ": the last picture held before the forced clip / the loop forced again: "
              << heldCounts.join(QStringLiteral(" ")).toStdString() << std::endl;
}

// Skips from a clip to a still and back, several times: nothing black
// between them, each starts with its first frame, and the still's logo is on
// exactly its own frames, from the first, also at the join after it.
TEST_P(OnAirSwitch, SkipsBetweenAClipAndAStillNeverShowBlackAndTheLogoIsOnExactlyTheStillsFrames)
{
    const auto clip = indexClip("onair_a_prores.mov", 90);
    const auto picture = still(1, true);
    const auto after = withLogo(indexClip("onair_a_prores.mov", 90), false);
    playlist({clip, picture, after}, false);

    ASSERT_TRUE(m_player->playItem(clip, 0, false, false));
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; })) << runs().toStdString();
    const std::size_t checkedFrom = m_frames.size() - 1;
    QStringList heldCounts;
    constexpr int kRounds = 6;
    for (int round = 0; round < kRounds; ++round) {
        // Some of the clip, then the skip to the still.
        for (int i = 0; i < 8 + 3 * round; ++i)
            step();
        std::size_t from = m_frames.size();
        ASSERT_TRUE(m_player->playItem(picture, 0, false, false));
        const int inFlightToStill = watchForcedClip();
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kStill; }, 300))
            << runs(from - 3).toStdString();
        for (int i = 0; i < 4; ++i)
            step();
        const int toStill = checkSwitch(from, kStill, 0, "the skip to the still");
        ASSERT_GE(toStill, 0);
        EXPECT_EQ(heldOnceReady(from, kStill, inFlightToStill), 0)
            << "the last picture held after the still was ready; the output: " << runs(from - 3).toStdString();
        // And back to the clip, from its start.
        from = m_frames.size();
        ASSERT_TRUE(m_player->playItem(clip, 0, false, false));
        const int inFlightToClip = watchForcedClip();
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; }, 300))
            << runs(from - 3).toStdString();
        const int toClip = checkSwitch(from, kClipA, 0, "the skip back to the clip");
        ASSERT_GE(toClip, 0);
        EXPECT_EQ(heldOnceReady(from, kClipA, inFlightToClip), 0)
            << "the last picture held after the clip was ready; the output: " << runs(from - 3).toStdString();
        heldCounts.append(QStringLiteral("%1/%2").arg(toStill).arg(toClip));
    }
    // The last skip to the still, which then runs out into the next clip.
    for (int i = 0; i < 5; ++i)
        step();
    const std::size_t from = m_frames.size();
    ASSERT_TRUE(m_player->playItem(picture, 0, false, false));
    const int inFlightToStill = watchForcedClip();
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kStill; }, 300)) << runs(from - 3).toStdString();
    ASSERT_GE(checkSwitch(from, kStill, 0, "the last skip to the still"), 0);
    EXPECT_EQ(heldOnceReady(from, kStill, inFlightToStill), 0)
            << "the last picture held after the still was ready; the output: " << runs(from - 3).toStdString();
    const std::size_t stillStart = m_frames.size() - 1;
    ASSERT_TRUE(waitUntilTheNextItemIsReady()) << "the clip after the still did not become ready";
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip != kStill; }, 300)) << runs(from - 3).toStdString();
    const std::size_t clipStart = m_frames.size() - 1;
    for (int i = 0; i < 10; ++i)
        step();
    // The join: the still's picture for its second (30 frames at 29.97),
    // then the clip from its first frame on, nothing between.
    EXPECT_EQ(clipStart - stillStart, 30u) << runs(from - 3).toStdString();
    for (std::size_t i = clipStart; i < clipStart + 10; ++i)
        EXPECT_TRUE(isWholeFrame(m_frames.at(i)) && m_frames.at(i).clip == kClipA
                    && frameNumber(m_frames.at(i)) == int(i - clipStart))
            << "output frame " << i << " after the still is " << describe(m_frames.at(i)).toStdString()
            << "; the output: " << runs(from - 3).toStdString();
    std::cout << "[ held     ] " << GetParam().name << ": held at the skips to the still / back to the clip: "
              << heldCounts.join(QStringLiteral(" ")).toStdString() << std::endl;
    if (GetParam().drawsLogo)
        checkLogo(checkedFrom, kStill, "the still's logo");
}

// A still cued while a clip plays, then the clip again: the cue shows the
// still's picture whole (with its logo, from the first output frame it
// shows) and holds it, and the clip comes back from its first frame.
TEST_P(OnAirSwitch, ACuedStillHoldsItsPictureWithItsLogoFromItsFirstFrame)
{
    const auto clip = indexClip("onair_a_prores.mov", 90);
    const auto picture = still(2, true);
    playlist({clip}, true);
    playlist({picture}, false);
    ASSERT_TRUE(m_player->playItem(clip, 0, false, false));
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; })) << runs().toStdString();
    const std::size_t checkedFrom = m_frames.size() - 1;
    for (int round = 0; round < 4; ++round) {
        for (int i = 0; i < 6; ++i)
            step();
        const std::size_t from = m_frames.size();
        ASSERT_TRUE(m_player->playItem(picture, 0, true, false));
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kStill; }, 300))
            << runs(from - 3).toStdString();
        for (int i = 0; i < 4; ++i)
            step();
        ASSERT_GE(checkSwitch(from, kStill, 0, "the cue of the still"), 0);
        const std::size_t back = m_frames.size();
        ASSERT_TRUE(m_player->playItem(clip, 0, false, false));
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; }, 300))
            << runs(back - 3).toStdString();
        ASSERT_GE(checkSwitch(back, kClipA, 0, "the clip after the cue"), 0);
    }
    if (GetParam().drawsLogo)
        checkLogo(checkedFrom, kStill, "the cued still's logo");
}

// The engine asks for the clip after the last queued one on its own (a clip
// that has read all its frames) just as a skip's play request is stored and
// before the skip's switch asks for its clip: the engine's queue is held at
// that point until the request is there, with the engine's own request
// queued first. The requested still is still the next picture on air, and
// the playlist goes on with the item after it.
TEST_P(OnAirSwitch, ASkipMadeWhileTheEngineAsksForItsNextClipBringsTheRequestedItemThenTheOneAfterIt)
{
    const auto clip = indexClip("onair_a_prores.mov", 90);
    const auto picture = still(1, false);
    const auto after = withLogo(indexClip("onair_b_h264.mov", 150), false);
    playlist({clip, picture, after}, false);
    ASSERT_TRUE(m_player->playItem(clip, 0, false, false));
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; })) << runs().toStdString();
    for (int i = 0; i < 10; ++i)
        step();

    // The engine's queue, and its own request for the next clip.
    platform::DispatchQueuePtr queue;
    std::function<void()> askForNextClip;
    if (const auto direct = std::dynamic_pointer_cast<KVRIOLibOstrel>(m_player->engine())) {
        queue = direct->delegateQueue();
        askForNextClip = [direct] { direct->delegateQueue()->async([direct] { direct->callDelegateForNextItem(); }); };
    } else if (const auto gpu = std::dynamic_pointer_cast<KVRTorvexaEngineLib>(m_player->engine())) {
        const auto player = gpu->videoMixer()->mainQueuePlayer();
        ASSERT_NE(player, nullptr);
        queue = player->queuePlayerDispatchQueue();
        askForNextClip = [player] { player->forceNextItemRequest(); };
    }
    ASSERT_NE(queue, nullptr);
    // Held until the play request is stored (the direct engine's switch
    // waits for this queue inside playItem, so the hold ends by itself).
    DevicePlaybackController *player = m_player.get();
    std::atomic<bool> sawRequest{false};
    queue->async([player, &sawRequest] {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!player->itemToPlay() && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        sawRequest.store(player->itemToPlay() != nullptr);
    });
    askForNextClip();
    const std::size_t from = m_frames.size();
    ASSERT_TRUE(m_player->playItem(picture, 0, false, false));
    queue->sync([] {});
    ASSERT_TRUE(sawRequest.load());

    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip != kClipA; }, 300))
        << runs(from - 3).toStdString();
    const int held = checkSwitch(from, kStill, 0, "the skip to the still");
    ASSERT_GE(held, 0);
    const std::size_t stillStart = m_frames.size() - 1;
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip != kStill; }, 300))
        << runs(from - 3).toStdString();
    const std::size_t next = m_frames.size() - 1;
    for (int i = 0; i < 5; ++i)
        step();
    EXPECT_EQ(next - stillStart, 30u) << runs(from - 3).toStdString();
    for (std::size_t i = next; i < next + 5; ++i)
        EXPECT_TRUE(isWholeFrame(m_frames.at(i)) && m_frames.at(i).clip == kClipB
                    && frameNumber(m_frames.at(i)) == int(i - next))
            << "output frame " << i << " after the still is " << describe(m_frames.at(i)).toStdString()
            << "; the output: " << runs(from - 3).toStdString();
    std::cout << "[ held     ] " << GetParam().name << ": held before the requested still: " << held << std::endl;
}

// A short interlaced clip loops by itself (the playlist loops and does not
// chain, so each pass is the same clip queued again), and another clip is
// forced on at the first, a middle or the last frame of a pass. On a stepped
// output there is no deadline: the loop goes on in order until the forced
// clip's first frame, which comes at once once the clip on air has nothing
// more to show (no pass of the loop is begun for it, no frame of the loop is
// shown again, nothing black, no field of another picture), and the forced
// clip's sound starts at its first sample. The frames from the request to
// the forced clip's first frame are printed per case.
TEST_P(OnAirSwitch, AClipForcedOnWhileAShortClipLoopsByItselfComesWithoutRepeatingTheLoop)
{
    constexpr int kIn = 6;
    constexpr int kOut = 21; // one past the last frame played
    constexpr int kLoopFrames = kOut - kIn;
    constexpr int kForcedClip = 7; // its sound's sample s is s
    const auto looping = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    looping->setHasInPoint(true);
    looping->setInPointInSeconds(kIn * 1001.0 / 30000.0);
    looping->setHasOutPoint(true);
    looping->setOutPointInSeconds(kOut * 1001.0 / 30000.0);
    playlist({looping}, true, false);
    const auto forced = indexClip("onair_inpoint_prores.mov", 36);
    playlist({forced}, false, false);

    const auto levelOfFrame = [](int frame) { return 64 * (frame + 1) * 256; };
    const auto isLoopFrame = [&](std::size_t i) {
        const PictureCodes &codes = m_frames.at(i);
        return isWholeFrame(codes) && codes.clip == kClipC && frameNumber(codes) >= kIn && frameNumber(codes) < kOut;
    };
    // On the GPU engine two frames are composed ahead of the one that
    // leaves: those may already have begun the loop's next pass.
    const int composedAhead = GetParam().gpuEngine ? 2 : 0;
    const struct
    {
        const char *what;
        int passes;   // whole passes to let by first
        int position; // frame of the pass shown when the request comes
    } cases[] = {
        {"first frame of the second pass", 1, kIn},
        {"middle of the second pass", 1, kIn + kLoopFrames / 2},
        {"last frame of the second pass", 1, kOut - 1},
        {"last frame of the fourth pass", 3, kOut - 1},
        {"first frame of the fifth pass", 4, kIn},
    };
    QStringList waited;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // The loop on air (forced on over the clip of the case before),
        // from its in frame.
        const std::size_t start = m_frames.size();
        ASSERT_TRUE(m_player->playItem(looping, 0, false, false));
        ASSERT_TRUE(stepUntil([&](const PictureCodes &codes) {
            return codes.clip == kClipC && isWholeFrame(codes) && frameNumber(codes) == kIn;
        })) << runs(start).toStdString();
        int passes = 0;
        while (passes < c.passes || frameNumber(m_frames.back()) != c.position) {
            step();
            ASSERT_FALSE(HasFatalFailure());
            ASSERT_TRUE(isLoopFrame(m_frames.size() - 1)) << runs(start).toStdString();
            if (frameNumber(m_frames.back()) == kIn && frameNumber(m_frames.at(m_frames.size() - 2)) != kIn)
                ++passes;
        }

        const std::size_t from = m_frames.size();
        ASSERT_TRUE(m_player->playItem(forced, 0, false, false));
        // At the latest at the end of the pass on air (or of the one begun
        // in the frames composed ahead).
        ASSERT_TRUE(stepUntil([&](const PictureCodes &codes) { return codes.clip == kForcedClip; },
                              composedAhead + kLoopFrames + 1))
            << "the forced clip did not come; the output: " << runs(from - 3).toStdString();
        const std::size_t first = m_frames.size() - 1;
        for (int i = 0; i < 4; ++i)
            step();
        // The loop in order up to the forced clip, each frame with its sound.
        for (std::size_t i = from; i < first; ++i) {
            const PictureCodes &before = m_frames.at(i - 1);
            const int expected = frameNumber(before) + 1 == kOut ? kIn : frameNumber(before) + 1;
            const bool wraps = expected == kIn;
            EXPECT_TRUE(isLoopFrame(i) && frameNumber(m_frames.at(i)) == expected
                        && (!wraps || i < from + std::size_t(composedAhead)))
                << "output frame " << i << " is " << describe(m_frames.at(i)).toStdString() << " after "
                << describe(before).toStdString() << "; the output: " << runs(from - 3).toStdString();
            const std::vector<int32_t> &sound = m_sounds.at(i);
            const int wanted = levelOfFrame(frameNumber(m_frames.at(i)));
            EXPECT_TRUE(!sound.empty() && sound.at(sound.size() / 2) == wanted)
                << "output frame " << i << " lacks its frame's sound (" << wanted << "): it runs "
                << (sound.empty() ? 0 : sound.front()) << ", " << (sound.empty() ? 0 : sound.at(sound.size() / 2))
                << ", " << (sound.empty() ? 0 : sound.back());
        }
        // The forced clip from its first frame, whole, with its sound from
        // its first sample on.
        int64_t sample = 0;
        for (std::size_t i = first; i < m_frames.size(); ++i) {
            EXPECT_TRUE(isWholeFrame(m_frames.at(i)) && m_frames.at(i).clip == kForcedClip
                        && frameNumber(m_frames.at(i)) == int(i - first))
                << "output frame " << i << " is " << describe(m_frames.at(i)).toStdString()
                << "; the output: " << runs(from - 3).toStdString();
            const std::vector<int32_t> &sound = m_sounds.at(i);
            ASSERT_FALSE(sound.empty());
            for (std::size_t k = 0; k < sound.size(); ++k) {
                if (sound.at(k) != sample + int64_t(k)) {
                    ADD_FAILURE() << "output frame " << i << " (the forced clip's frame " << i - first << "): sample "
                                  << k << " is " << sound.at(k) << ", not " << sample + int64_t(k);
                    break;
                }
            }
            sample += int64_t(sound.size());
        }
        waited.append(QStringLiteral("%1: %2").arg(QLatin1String(c.what)).arg(first - from));
    }
    std::cout << "[ switch   ] " << GetParam().name
              << ": loop frames between the request and the forced clip's first frame: "
              << waited.join(QStringLiteral(", ")).toStdString() << std::endl;
}

// A second play request made before the first clip requested is on air
// replaces it: the player takes the new clip at once (only it shows as
// queued), the clip on air goes on, whole and in order, and the second
// clip's first frame follows it with its sound from its first sample. The
// first clip shows only if it reached the air before the second request.
// All the while the player tells its window it plays, and the replaced clip
// never shows as the current one.
TEST_P(OnAirSwitch, ASecondRequestBeforeTheFirstClipIsOnAirReplacesItCleanly)
{
    constexpr int kSecondClip = 7; // its sound's sample s is s
    const auto looping = indexClip("onair_a_prores.mov", 90);
    playlist({looping}, true);
    const auto first = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    playlist({first}, false);
    const auto second = indexClip("onair_inpoint_prores.mov", 36);
    playlist({second}, false);

    const struct
    {
        const char *what;
        int stepsBetween;
    } cases[] = {{"at once", 0}, {"a frame later", 1}, {"three frames later", 3}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const std::size_t start = m_frames.size();
        ASSERT_TRUE(m_player->playItem(looping, 0, false, false));
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA && codes.topFrame == 10; }))
            << runs(start).toStdString();

        const std::size_t from = m_frames.size();
        ASSERT_TRUE(m_player->playItem(first, 0, false, false));
        for (int i = 0; i < c.stepsBetween; ++i)
            step();
        ASSERT_TRUE(m_player->playItem(second, 0, false, false));
        // The request is taken at once: the second clip is queued, the first
        // not any more (its playlist item is free again), unless the first
        // had reached the air already and plays on until the second comes.
        bool firstPlays = false;
        EXPECT_TRUE(spinUntil([&] {
            const auto queued = m_player->queuedItems();
            firstPlays = m_player->currentlyPlayingItem() == first;
            return queued.contains(second) && (!queued.contains(first) || firstPlays);
        })) << "queued: " << m_player->queuedItems().size() << " items";
        ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kSecondClip; }, 300))
            << runs(from - 3).toStdString();
        const std::size_t arrived = m_frames.size() - 1;
        for (int i = 0; i < 3; ++i)
            step();
        for (std::size_t i = from; i < arrived; ++i) {
            const PictureCodes &codes = m_frames.at(i);
            const PictureCodes &before = m_frames.at(i - 1);
            const bool follows = codes.clip == before.clip ? frameNumber(codes) == frameNumber(before) + 1
                                                           : codes.clip == kClipC && frameNumber(codes) == 0;
            EXPECT_TRUE(isWholeFrame(codes) && (codes.clip == kClipA || codes.clip == kClipC) && follows)
                << "output frame " << i << " is " << describe(codes).toStdString() << " after "
                << describe(before).toStdString() << "; the output: " << runs(from - 3).toStdString();
        }
        // The replaced clip is never current unless its picture was on air
        // (the GPU engine takes a clip on two frames before it leaves, and
        // the window hears of it a little later: the order is all one can ask).
        const bool firstShown = std::any_of(m_frames.begin() + std::ptrdiff_t(from), m_frames.end(),
                                            [](const PictureCodes &codes) { return codes.clip == kClipC; });
        EXPECT_TRUE(firstShown || !firstPlays)
            << "the first clip stayed queued as the one playing, but its picture never reached the air; the output: "
            << runs(from - 3).toStdString();
        for (std::size_t i = from; i < m_frames.size(); ++i) {
            const auto &playing = m_playingItems.at(i);
            EXPECT_TRUE(m_statuses.at(i) == KVREnginePlaybackStatusPlaying && playing
                        && (playing != first || firstShown))
                << "after output frame " << i << " (" << describe(m_frames.at(i)).toStdString()
                << ") the player reports status " << int(m_statuses.at(i)) << " and "
                << (playing ? playing->displayName().toStdString() : std::string("no clip")) << " playing";
        }
        int64_t sample = 0;
        for (std::size_t i = arrived; i < m_frames.size(); ++i) {
            EXPECT_TRUE(isWholeFrame(m_frames.at(i)) && m_frames.at(i).clip == kSecondClip
                        && frameNumber(m_frames.at(i)) == int(i - arrived))
                << "output frame " << i << " is " << describe(m_frames.at(i)).toStdString();
            const std::vector<int32_t> &sound = m_sounds.at(i);
            ASSERT_FALSE(sound.empty());
            EXPECT_TRUE(sound.front() == sample && sound.back() == sample + int64_t(sound.size()) - 1)
                << "output frame " << i << ": its sound runs " << sound.front() << " to " << sound.back()
                << ", not from " << sample;
            sample += int64_t(sound.size());
        }
    }
}

// A play request made just as the clip on air ends: the engine has stopped
// (its playlist had nothing more) but the player has not heard of it yet,
// and so asks for a switch out of turn, not a start. The requested clip
// still comes on air, from its first frame; a stopped engine must not drop
// the switch.
TEST_P(OnAirSwitch, APlayRequestMadeAsTheClipOnAirEndsStillBringsItsClip)
{
    const auto ending = indexClip("onair_c_mpeg2_1080i.mxf", 30);
    playlist({ending}, false);
    const auto requested = indexClip("onair_a_prores.mov", 90);
    playlist({requested}, false);

    ASSERT_TRUE(m_player->playItem(ending, 0, false, false));
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipC; })) << runs().toStdString();
    ASSERT_EQ(m_player->lastPlaybackStatus(), KVREnginePlaybackStatusPlaying);

    // The output goes on without the main thread running, so that the
    // player keeps the status it last heard, until the engine has stopped.
    const auto direct = std::dynamic_pointer_cast<KVRIOLibOstrel>(m_player->engine());
    const auto gpu = std::dynamic_pointer_cast<KVRTorvexaEngineLib>(m_player->engine());
    const auto queuePlayer = gpu ? gpu->videoMixer()->mainQueuePlayer() : nullptr;
    ASSERT_TRUE(direct || queuePlayer);
    const auto engineStopped = [&] {
        return direct ? direct->enginePlaybackStatus() == KVREnginePlaybackStatusStopped
                      : queuePlayer->playbackStatus() == KVRPlaybackStatusStopped;
    };
    const std::size_t start = m_frames.size();
    for (int i = 0; i < 300 && !engineStopped(); ++i) {
        const platform::MediaTime rendered = gpu ? gpu->videoMixer()->nextRenderTime() : platform::MediaTime();
        SteppedFrame stepped;
        QString error;
        ASSERT_TRUE(stepFrame(m_output, &stepped, &error)) << error.toStdString();
        m_frames.push_back(stepped.codes);
        m_sounds.push_back(std::move(stepped.left));
        m_statuses.push_back(m_player->lastPlaybackStatus());
        m_playingItems.push_back(m_player->currentlyPlayingItem());
        for (int wait = 0; gpu && wait < 60000 && gpu->videoMixer()->nextRenderTime() <= rendered; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(engineStopped()) << runs(start).toStdString();
    ASSERT_EQ(m_player->lastPlaybackStatus(), KVREnginePlaybackStatusPlaying);

    const std::size_t from = m_frames.size();
    ASSERT_TRUE(m_player->playItem(requested, 0, false, false));
    ASSERT_TRUE(stepUntil([](const PictureCodes &codes) { return codes.clip == kClipA; }, 300))
        << "the requested clip did not come; the output: " << runs(from - 3).toStdString();
    const std::size_t first = m_frames.size() - 1;
    for (int i = 0; i < 5; ++i)
        step();
    for (std::size_t i = first; i < m_frames.size(); ++i)
        EXPECT_TRUE(isWholeFrame(m_frames.at(i)) && m_frames.at(i).clip == kClipA
                    && frameNumber(m_frames.at(i)) == int(i - first))
            << "output frame " << i << " is " << describe(m_frames.at(i)).toStdString()
            << "; the output: " << runs(from - 3).toStdString();
    EXPECT_TRUE(spinUntil([&] { return m_player->lastPlaybackStatus() == KVREnginePlaybackStatusPlaying; }));
}

INSTANTIATE_TEST_SUITE_P(Engines, OnAirSwitch, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });

} // namespace
