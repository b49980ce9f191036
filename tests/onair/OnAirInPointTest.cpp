// In points on air: a looping playlist of clips with in points (long-GOP
// MPEG-2 4:2:2 1080i in MXF at frames 1 and 11 of its 12-frame GOPs, ProRes
// in QuickTime at frame 7, H.264 with B frames in GOPs of 12 mid-GOP at frame
// 6 and on the second GOP's key frame at 12, DNxHD at frame 1) played by an output player on "Virtual
// Output 1" at 1080i 59.94 in step mode, stopped in its third pass, and the
// written file read back: every pass shows each item from its in frame on,
// once and in order, and its sound is the clip's own from the in point's first
// sample, sample for sample. The stop comes as the third pass's first item
// starts, while the GPU engine may be rendering its first frame ahead: the
// frame that carries its picture carries its sound too. One run per engine;
// a row that does not loop plays the two passes as a playlist of their own,
// which ends by itself.

#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "OnAirReadBack.h"
#include "TestSupport.h"

#include "KVRIOLib/Utilities/AudioCadence.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

namespace {

// The output and the clips: 29.97 frames a second.
constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
constexpr int kClipFrames = 36;
constexpr int64_t kClipSamples = 57658; // the clips' sound, counting from 0
constexpr int kPasses = 2; // passes played whole; the third is stopped
constexpr int kMinimumBlackAfter = 30;
constexpr int kFramesInFlight = 4;

struct Clip
{
    const char *file;
    int number;           // the clip number its pictures carry
    bool interlacedCodes; // fields carry 2k and 2k + 1
    int inFrame;
};

const Clip kPlaylist[] = {
    {"onair_inpoint_mpeg2_1080i.mxf", 6, true, 1},
    {"onair_inpoint_mpeg2_1080i.mxf", 6, true, 11},
    {"onair_inpoint_prores.mov", 7, false, 7},
    {"onair_inpoint_h264.mov", 2, false, 6},
    {"onair_inpoint_h264.mov", 2, false, 12},
    {"onair_inpoint_dnxhd.mov", 4, false, 1},
};
constexpr int kItems = int(std::size(kPlaylist));

struct EngineRow
{
    const char *name;
    bool gpuEngine;
    bool loops;
};
const EngineRow kEngines[] = {{"DirectEngine", false, true}, {"GPUEngine", true, true}};

// What one output frame must carry.
struct Expected
{
    int item = -1;
    int clip = 0;
    int frame = -1; // the clip's frame
};

// Every frame of every item from its in frame, for the passes given.
std::vector<Expected> expectedFrames(int passes)
{
    std::vector<Expected> table;
    for (int pass = 0; pass < passes; ++pass) {
        for (int item = 0; item < kItems; ++item) {
            for (int n = kPlaylist[item].inFrame; n < kClipFrames; ++n)
                table.push_back({item, kPlaylist[item].number, n});
        }
    }
    return table;
}

bool matches(const Expected &expected, const onair::PictureCodes &found)
{
    const Clip &clip = kPlaylist[expected.item];
    return found.clip == expected.clip && found.bottomClip == expected.clip
           && found.topFrame == (clip.interlacedCodes ? 2 * expected.frame : expected.frame)
           && found.bottomFrame == (clip.interlacedCodes ? 2 * expected.frame + 1 : expected.frame);
}

QString describe(const onair::PictureCodes &found)
{
    if (found.clip == onair::PictureCodes::kBlack)
        return QStringLiteral("black");
    if (found.clip == onair::PictureCodes::kOther)
        return QStringLiteral("another picture");
    return QStringLiteral("clip %1 fields %2/%3").arg(found.clip).arg(found.topFrame).arg(found.bottomFrame);
}

int64_t cadenceAt(int64_t outputFrame)
{
    return AudioCadence::samplesForOutputFrame(outputFrame, kFrameDuration, kTimeScale);
}

// The first sample of the clip's sound at an in frame: the in point's time
// on 48 kHz, halves rounded away from zero.
int64_t firstSampleAt(int inFrame)
{
    return std::llround(double(inFrame) * 48000.0 * kFrameDuration / kTimeScale);
}

class OnAirInPoints : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        onair::usePlayerSurroundings();
    }
    void TearDown() override
    {
        PlaylistDocument::setWindowControllerFactory({});
        QCoreApplication::processEvents();
    }

    vantelo::test::RecordingPlayerApplicationServices m_services;
};

} // namespace

TEST_P(OnAirInPoints, EveryPassShowsEachItemFromItsInFrameWithTheClipsOwnSound)
{
    const EngineRow &row = GetParam();
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("onair-inpoints"));
    const QString moviePath = folder + QStringLiteral("/inpoints.mkv");

    // The looping playlist.
    auto document = std::make_shared<PlaylistDocument>();
    document->setChain(true);
    document->setLoop(row.loops);
    PlaylistDocument::ItemList items;
    for (int n = 0; n < (row.loops ? 1 : kPasses) * kItems; ++n) {
        const Clip &clip = kPlaylist[n % kItems];
        const auto item = PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(QLatin1String(clip.file)));
        item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
        item->setHasInPoint(true);
        item->setInPointInSeconds(double(clip.inFrame) * kFrameDuration / kTimeScale);
        items.append(item);
    }
    document->addClips(items);
    document->makeWindowControllers();
    auto *window =
        dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);

    const auto output = onair::virtualOutput1080i(QStringLiteral("step"), moviePath);
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(output));
    ASSERT_TRUE(player.playItem(document->playlistItemAtIndex(0), 0, false, false));

    // Steps at no more than half real time, so that a loaded machine decodes
    // ahead as an idle one does. The player queues items ahead, so the loop
    // cannot be ended from the playlist in time: the player is stopped once
    // the third pass has begun, and stepping goes on until it has stopped
    // and a second of black has gone out.
    const auto period = std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale);
    const std::vector<Expected> table = expectedFrames(kPasses + 1);
    const int whole = int(expectedFrames(kPasses).size());
    const int stepLimit = int(table.size()) + 600;
    std::vector<int64_t> samplesPerFrame;
    bool played = false;
    bool stopped = false;
    int blackSteps = -1;
    onair::PacedStepper stepper(onair::decodeAheadPace(period));
    while (int(samplesPerFrame.size()) < stepLimit && blackSteps < kMinimumBlackAfter + kFramesInFlight) {
        QString error;
        const int64_t samples = stepper.step(output, &error);
        ASSERT_GE(samples, 0) << "step " << samplesPerFrame.size() << ": " << error.toStdString();
        samplesPerFrame.push_back(samples);
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        played = played || player.lastPlaybackStatus() == KVREnginePlaybackStatusPlaying;
        if (row.loops && !stopped
            && window->delegateCalls().filter(QStringLiteral("playbackItemDidChange")).size() > kPasses * kItems) {
            player.stop();
            stopped = true;
        }
        if (blackSteps >= 0)
            ++blackSteps;
        else if ((stopped || !row.loops) && played && player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped)
            blackSteps = 0;
    }
    ASSERT_TRUE(played);
    ASSERT_TRUE(stopped || !row.loops) << "the playlist did not loop within " << stepLimit << " frames";
    ASSERT_GE(blackSteps, kMinimumBlackAfter + kFramesInFlight) << "the player did not stop";
    player.endOutput();
    EXPECT_TRUE(window->delegateCalls().filter(QStringLiteral("errorOnItem")).isEmpty());

    const onair::ReadBack file = onair::readBack(moviePath);
    ASSERT_TRUE(file.error.isEmpty()) << file.error.toStdString();
    ASSERT_EQ(file.pictures.size(), samplesPerFrame.size());

    // Pictures: black, two passes frame for frame, the third from its first
    // frame on for as long as it played, then black.
    int first = 0;
    while (first < int(file.pictures.size()) && file.pictures.at(std::size_t(first)).clip == onair::PictureCodes::kBlack)
        ++first;
    ASSERT_LT(first, int(file.pictures.size())) << "nothing but black went out";
    int end = first;
    bool picturesRight = true;
    for (int i = 0; i < int(table.size()) && end < int(file.pictures.size()); ++i, ++end) {
        const Expected &expected = table.at(std::size_t(i));
        const onair::PictureCodes &found = file.pictures.at(std::size_t(end));
        if (i >= whole && found.clip == onair::PictureCodes::kBlack)
            break; // the stop
        if (!matches(expected, found)) {
            ADD_FAILURE() << "output frame " << end << " (pass " << i / (whole / kPasses) + 1 << ", item "
                          << expected.item << "): expected clip " << expected.clip << " frame " << expected.frame
                          << ", found " << describe(found).toStdString();
            picturesRight = false;
            break;
        }
    }
    if (picturesRight) {
        EXPECT_GE(end - first, whole) << "the first passes did not go out whole";
        for (int j = end; j < int(file.pictures.size()); ++j) {
            if (file.pictures.at(std::size_t(j)).clip != onair::PictureCodes::kBlack) {
                ADD_FAILURE() << "output frame " << j << " after the stop: "
                              << describe(file.pictures.at(std::size_t(j))).toStdString();
                break;
            }
        }
    } else {
        // The sound is still checked where the items should have been.
        end = std::min(first + whole, int(file.pictures.size()));
    }

    // Sound: each item's samples, from the first of its first frame on, are
    // the clip's own from the in point's first sample (as far as the clip's
    // sound goes).
    std::vector<int64_t> frameStart;
    int64_t total = 0;
    for (int j = 0; j < int(samplesPerFrame.size()); ++j) {
        EXPECT_EQ(samplesPerFrame.at(std::size_t(j)), cadenceAt(j)) << "output frame " << j;
        frameStart.push_back(total);
        total += samplesPerFrame.at(std::size_t(j));
    }
    ASSERT_EQ(int64_t(file.left.size()), total);
    int wrongItems = 0;
    for (int i = 0; i < end - first;) {
        const Expected &head = table.at(std::size_t(i));
        int frames = 0;
        // Items follow one another, never one item twice in a row.
        while (i + frames < end - first && table.at(std::size_t(i + frames)).item == head.item)
            ++frames;
        const int64_t from = frameStart.at(std::size_t(first + i));
        const int next = first + i + frames;
        const int64_t to = next < int(frameStart.size()) ? frameStart.at(std::size_t(next)) : total;
        const int64_t firstSample = firstSampleAt(kPlaylist[head.item].inFrame);
        for (int64_t s = from; s < to && firstSample + (s - from) < kClipSamples; ++s) {
            const int64_t wanted = firstSample + (s - from);
            if (file.left.at(std::size_t(s)) != wanted || file.right.at(std::size_t(s)) != wanted) {
                if (wrongItems++ < 5)
                    ADD_FAILURE() << "item " << head.item << " from output frame " << first + i << ": its sample "
                                  << s - from << " is " << file.left.at(std::size_t(s)) << ", not " << wanted;
                break;
            }
        }
        i += frames;
    }
    EXPECT_EQ(wrongItems, 0);
}

INSTANTIATE_TEST_SUITE_P(Engines, OnAirInPoints, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });
