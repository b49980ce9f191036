// Memory over a long play: a looping, chained playlist of two short 1080
// clips played by an output player on "Virtual Output 1" at 1080i 59.94 in
// step mode, one run per engine. The process's resident and shared memory
// and the pictures it holds are sampled as each clip starts; once the first
// cycle of clips is over and the read-ahead has filled, the memory beside
// the pictures may not keep growing from one cycle to the next, and the
// pictures stay within the read-ahead.

#include "OnAirMemory.h"
#include "OnAirOutput.h"
#include "TestSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerApplicationServices.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace {

constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
// Frames stepped after the first cycle of clips, once the read-ahead has
// filled; the growth limit is per thousand of them.
constexpr int kMeasuredFrames = 2000;
// The read-ahead (10 s) takes more than a cycle of clips to fill.
constexpr int kReadAheadFrames = 300;
// Pictures held beside the read-ahead's: the few each decoder keeps for
// reuse, the frames being composed and sent out, the held and black ones.
constexpr int kPicturesBesideReadAhead = 60;
constexpr double kGrowthLimitPerThousandFrames = 0.01;

// A (ProRes, progressive, 90 frames) and C (MPEG-2 4:2:2, interlaced, 30
// frames): a cycle is 120 frames, so the run holds over thirty clip starts.
const char *const kClips[] = {"onair_a_prores.mov", "onair_c_mpeg2_1080i.mxf"};

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};
const EngineRow kEngines[] = {
    {"DirectEngine", false},
    {"GPUEngine", true},
};

// Resident and shared (memfd and other shared mappings) memory of this
// process in bytes, from /proc/self/status, and the pictures it holds (the
// pixel buffers mapped, from /proc/self/maps). How many frames the
// read-ahead holds at a clip start depends on how fast the machine decodes;
// what the process keeps beside its pictures does not.
struct MemorySample
{
    int frame = 0;
    int clip = 0; // the clip that started (index in kClips)
    double resident = 0;
    double shared = 0;
    int pictures = 0;        // pixel buffers mapped
    double pictureBytes = 0; // their size
    double residentBesidePictures = 0;
    double sharedBesidePictures = 0;
};

bool readMemory(MemorySample *sample)
{
    onair::ProcessMemory memory;
    const bool read = onair::readProcessMemory(&memory);
    sample->resident = memory.resident;
    sample->shared = memory.shared;
    sample->pictures = memory.pictures;
    sample->pictureBytes = memory.pictureBytes;
    sample->residentBesidePictures = memory.residentBesidePictures();
    sample->sharedBesidePictures = memory.sharedBesidePictures();
    return read;
}

// The growth of a measure in bytes a frame, and what it holds a picture:
// a least-squares fit over samples taken as each clip starts, a line per
// clip (each start of a clip finds the queue alike), with the pictures held
// as a second variable. How deep the read-ahead is at a start depends on
// how fast the machine decodes, and the memory that rides with each
// picture held (decoders' and readers' own) rises and falls with it; only
// what stays from one cycle to the next, whatever the depth, is growth.
struct Growth
{
    double perFrame = 0;
    double perPicture = 0;
};

Growth growthOf(const std::vector<MemorySample> &samples, double MemorySample::*measure)
{
    // Sums of products of the values centred on each clip's means.
    double ff = 0, fp = 0, pp = 0, fy = 0, py = 0;
    for (int clip = 0; clip < int(std::size(kClips)); ++clip) {
        double meanF = 0, meanP = 0, meanY = 0;
        int count = 0;
        for (const MemorySample &s : samples) {
            if (s.clip != clip)
                continue;
            meanF += s.frame;
            meanP += s.pictures;
            meanY += s.*measure;
            ++count;
        }
        if (count < 2)
            continue;
        meanF /= count;
        meanP /= count;
        meanY /= count;
        for (const MemorySample &s : samples) {
            if (s.clip != clip)
                continue;
            const double f = s.frame - meanF, p = s.pictures - meanP, y = s.*measure - meanY;
            ff += f * f;
            fp += f * p;
            pp += p * p;
            fy += f * y;
            py += p * y;
        }
    }
    Growth growth;
    const double determinant = ff * pp - fp * fp;
    // Pictures held that never change (or follow the frames exactly) tell
    // nothing apart: the plain slope over frames then.
    if (pp > 0 && determinant > 1e-9 * ff * pp) {
        growth.perFrame = (pp * fy - fp * py) / determinant;
        growth.perPicture = (ff * py - fp * fy) / determinant;
    } else if (ff > 0) {
        growth.perFrame = fy / ff;
    }
    return growth;
}

double highest(const std::vector<MemorySample> &samples, double MemorySample::*measure)
{
    double value = 0;
    for (const MemorySample &s : samples)
        value = std::max(value, s.*measure);
    return value;
}

constexpr double kMiB = 1024.0 * 1024.0;

class OnAirMemory : public ::testing::TestWithParam<EngineRow>
{
protected:
    void SetUp() override
    {
        PlaylistDocument::setWindowControllerFactory(
            [] { return std::make_shared<vantelo::test::RecordingPlayerWindowController>(); });
        platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
        onair::ProcessMemory memory;
        ASSERT_TRUE(onair::readProcessMemory(&memory));
        m_picturesBefore = memory.pictures;
    }
    void TearDown() override
    {
        PlaylistDocument::setWindowControllerFactory({});
        // The player and its engine are gone; the read-ahead's pictures go as
        // the readers' and decoders' workers end, a moment later. The next
        // test of the process measures its own pictures, not these.
        int pictures = 0;
        EXPECT_TRUE(vantelo::test::spinUntil(
            [&] {
                onair::ProcessMemory memory;
                pictures = onair::readProcessMemory(&memory) ? memory.pictures : -1;
                return pictures >= 0 && pictures <= m_picturesBefore;
            },
            std::chrono::seconds(60)))
            << pictures << " pictures still held after the player went, " << m_picturesBefore << " before the test";
    }

    vantelo::test::RecordingPlayerApplicationServices m_services;
    int m_picturesBefore = 0;
};

TEST_P(OnAirMemory, ResidentAndSharedMemoryStayFlatOverALoopingPlaylistOfShortClips)
{
    const EngineRow &row = GetParam();

    auto document = std::make_shared<PlaylistDocument>();
    document->setChain(true);
    document->setLoop(true);
    PlaylistDocument::ItemList items;
    for (const char *clip : kClips) {
        const auto item = PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(QLatin1String(clip)));
        item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
        items.append(item);
    }
    document->addClips(items);
    document->makeWindowControllers();
    auto *window =
        dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);
    const auto clipStarts = [window] {
        return int(window->delegateCalls().filter(QStringLiteral("playbackItemDidChange")).size());
    };

    const auto output = onair::virtualOutput1080i(QStringLiteral("step"));
    ASSERT_NE(output, nullptr);
    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(output));
    ASSERT_TRUE(player.playItem(items.at(0), 0, false, false));

    // Stepped at the output's own rate, so that reading and decoding run
    // ahead as they do on air; a step never waits for anything but the
    // frame itself.
    const auto period = std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale);
    std::vector<MemorySample> samples;
    int measuredFrom = -1; // the frame measuring starts at
    int frame = 0;
    int startsSeen = 0;
    auto last = std::chrono::steady_clock::now();
    while (measuredFrom < 0 || frame < measuredFrom + kMeasuredFrames) {
        vantelo::test::spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), last + period - std::chrono::steady_clock::now())));
        last = std::chrono::steady_clock::now();
        QString error;
        ASSERT_GE(onair::stepOnce(output, &error), 0) << "step " << frame << ": " << error.toStdString();
        ++frame;
        QCoreApplication::processEvents();
        ASSERT_LT(frame, 2 * kMeasuredFrames) << "the playlist did not come round within " << frame << " frames";
        const int starts = clipStarts();
        if (starts == startsSeen)
            continue;
        startsSeen = starts;
        // The third clip start opens the second cycle; measuring starts at
        // the first clip start from there with the read-ahead full.
        if (measuredFrom < 0 && starts > int(std::size(kClips)) && frame >= kReadAheadFrames)
            measuredFrom = frame;
        if (measuredFrom >= 0) {
            MemorySample sample;
            sample.frame = frame;
            sample.clip = (starts - 1) % int(std::size(kClips));
            ASSERT_TRUE(readMemory(&sample));
            samples.push_back(sample);
        }
    }
    const int starts = clipStarts();
    player.endOutput();
    ASSERT_FALSE(output->isRunning());
    // Every clip played: about one start per sixty frames over the run.
    EXPECT_GE(starts, 2 * int(std::size(kClips)) + kMeasuredFrames / 120 * 2 - 4) << "clip starts";
    EXPECT_TRUE(window->delegateCalls().filter(QStringLiteral("errorOnItem")).isEmpty());

    ASSERT_GE(samples.size(), std::size_t(kMeasuredFrames / 120 * 2));
    const double resident = highest(samples, &MemorySample::resident);
    const double shared = highest(samples, &MemorySample::shared);
    int pictures = 0;
    for (const MemorySample &s : samples)
        pictures = std::max(pictures, s.pictures);
    const Growth residentFit = growthOf(samples, &MemorySample::residentBesidePictures);
    const double residentGrowth = residentFit.perFrame * 1000.0;
    const double sharedGrowth = growthOf(samples, &MemorySample::sharedBesidePictures).perFrame * 1000.0;
    std::printf("%s: %d clip starts in %d frames; from frame %d, at each start of %s:\n", row.name, starts, frame,
                measuredFrom, kClips[0]);
    for (const MemorySample &s : samples) {
        if (s.clip == 0)
            std::printf("  frame %5d: resident %8.1f MB, shared %8.1f MB, %3d pictures (%7.1f MB)\n", s.frame,
                        s.resident / kMiB, s.shared / kMiB, s.pictures, s.pictureBytes / kMiB);
    }
    std::printf("  resident at most %.1f MB; beside the pictures growing %.2f MB per 1000 frames (%.2f %%)\n",
                resident / kMiB, residentGrowth / kMiB, 100.0 * residentGrowth / resident);
    std::printf("  shared at most %.1f MB; beside the pictures growing %.2f MB per 1000 frames (%.2f %% of the "
                "resident)\n",
                shared / kMiB, sharedGrowth / kMiB, 100.0 * sharedGrowth / resident);
    std::printf("  pictures held at most %d (the read-ahead's %d and %d beside); resident beside the pictures "
                "%.2f MB more for each picture held\n",
                pictures, kReadAheadFrames, kPicturesBesideReadAhead, residentFit.perPicture / kMiB);
    std::fflush(stdout);
    EXPECT_LT(residentGrowth, kGrowthLimitPerThousandFrames * resident)
        << "resident memory beside the pictures grows " << residentGrowth / kMiB << " MB per 1000 frames";
    // Measured against the resident size: what the pictures hold is part of it.
    EXPECT_LT(sharedGrowth, kGrowthLimitPerThousandFrames * resident)
        << "shared memory beside the pictures grows " << sharedGrowth / kMiB << " MB per 1000 frames";
    // The pictures themselves: no more than the read-ahead holds, however
    // many clips have come and gone.
    EXPECT_LE(pictures, kReadAheadFrames + kPicturesBesideReadAhead);
}

INSTANTIATE_TEST_SUITE_P(Engines, OnAirMemory, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });

} // namespace
