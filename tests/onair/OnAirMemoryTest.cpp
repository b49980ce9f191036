// Memory over a long play: a looping, chained playlist of two short 1080
// clips played by an output player on "Virtual Output 1" at 1080i 59.94 in
// step mode, one run per engine. The process's resident and shared memory,
// its heaps' memory in use, the pictures it holds, the items queued and the
// decoders alive are sampled as each clip starts; once the first cycle of
// clips is over, the memory beside the pictures, the items and the decoders
// may not keep growing from one cycle to the next, and the pictures and the
// decoders stay within what the read-ahead holds.

#include "OnAirMemory.h"
#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "TestSupport.h"

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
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

#include <malloc.h>

namespace {

constexpr int64_t kFrameDuration = 1001;
constexpr int64_t kTimeScale = 30000;
// Frames stepped after the first cycle of clips, once the read-ahead has
// filled; the growth limit is per thousand of them.
constexpr int kMeasuredFrames = 2000;
// The read-ahead (10 s) takes more than a cycle of clips to fill.
constexpr int kReadAheadFrames = 300;
// The read-ahead has filled once a clip's start finds it holding its whole
// depth (kReadAheadFrames pictures at least) and each clip's start, a whole
// cycle in a row, finds at most this many pictures more than its start a
// cycle before, and no more items queued. A loaded machine that decodes
// little faster than the output fills it over a thousand frames and more,
// and the memory the deeper queue holds (its items' readers and decoders)
// would read as growth; decoding held up for a cycle of such a machine finds
// a shallow read-ahead no deeper, so flat starts alone do not show it full.
constexpr int kFilledPictureRise = 10;
// Measuring starts here at the latest, filled or not (the fit then takes the
// depth apart as well as it can).
constexpr int kFillLimitFrames = 3000;
// Frames between two clip starts at most (the longer clip has 90).
constexpr int kFramesBetweenStartsLimit = 600;
// Pictures held beside the read-ahead's: the few each decoder keeps for
// reuse, the frames being composed and sent out, the held and black ones.
constexpr int kPicturesBesideReadAhead = 60;
// Decoders alive beside the queued items' at most: the clip on air's and
// those of clips played and still being let go in the background. A decoder
// that stayed behind with each clip would pass it within a few cycles.
constexpr int kDecodersBesideQueuedItems = 4;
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
    int items = 0;           // items the engine holds queued
    int decoders = 0;        // decoders alive
    double residentBesidePictures = 0;
    double sharedBesidePictures = 0;
    double heapInUse = 0;
};

bool readMemory(MemorySample *sample)
{
    // The C library keeps what the deepest read-ahead so far freed for the
    // next allocations, resident; a fall in the read-ahead would otherwise
    // read as memory that stays. Given back first, resident is what is held.
    malloc_trim(0);
    onair::ProcessMemory memory;
    const bool read = onair::readProcessMemory(&memory);
    sample->resident = memory.resident;
    sample->shared = memory.shared;
    sample->pictures = memory.pictures;
    sample->pictureBytes = memory.pictureBytes;
    sample->residentBesidePictures = memory.residentBesidePictures();
    sample->sharedBesidePictures = memory.sharedBesidePictures();
    sample->heapInUse = memory.heapInUse;
    sample->decoders = KVRDecoderProtocol::liveDecoderCount();
    return read;
}

// The growth of a measure in bytes a frame, and what it holds a picture, a
// queued item and a decoder alive: a least-squares fit over samples taken as
// each clip starts, a line per clip (each start of a clip finds the queue
// alike), with the pictures held, the items queued and the decoders alive as
// further variables. How deep the read-ahead is at a start depends on how
// fast the machine decodes: the pictures rise and fall with it, and so do the
// items queued, each with its reader and sound, and the decoders alive, each
// with its codec's own frame pools (tens of megabytes): a clip's decoder goes
// once the clip has played and is let go in the background, and the next
// clip's is made when its session starts, both a little earlier or later on
// a loaded machine. Only what stays from one cycle to the next, whatever the
// depth, is growth.
struct Growth
{
    double perFrame = 0;
    double perPicture = 0;
    double perItem = 0;
    double perDecoder = 0;
};

// The fit's variables, in Growth's order.
constexpr int MemorySample::*kFitVariables[] = {&MemorySample::frame, &MemorySample::pictures, &MemorySample::items,
                                                &MemorySample::decoders};
constexpr int kVariables = int(std::size(kFitVariables));
// Which variable is left out next when one follows the others: items, then
// decoders, then pictures; the frame never is.
constexpr int kLeftOutInTurn[] = {2, 3, 1};

Growth growthOf(const std::vector<MemorySample> &samples, double MemorySample::*measure)
{
    const auto variable = [](const MemorySample &s, int v) { return double(s.*kFitVariables[v]); };
    // Normal equations of the values centred on each clip's means.
    double a[kVariables][kVariables] = {};
    double b[kVariables] = {};
    for (int clip = 0; clip < int(std::size(kClips)); ++clip) {
        double mean[kVariables] = {};
        double meanY = 0;
        int count = 0;
        for (const MemorySample &s : samples) {
            if (s.clip != clip)
                continue;
            for (int v = 0; v < kVariables; ++v)
                mean[v] += variable(s, v);
            meanY += s.*measure;
            ++count;
        }
        if (count < 2)
            continue;
        for (double &m : mean)
            m /= count;
        meanY /= count;
        for (const MemorySample &s : samples) {
            if (s.clip != clip)
                continue;
            double x[kVariables];
            for (int v = 0; v < kVariables; ++v)
                x[v] = variable(s, v) - mean[v];
            for (int v = 0; v < kVariables; ++v) {
                for (int w = 0; w < kVariables; ++w)
                    a[v][w] += x[v] * x[w];
                b[v] += x[v] * (s.*measure - meanY);
            }
        }
    }
    // A variable that never changes, or that follows the others exactly,
    // tells nothing apart: it is left out (the frames never are, as long as
    // they vary at all). Gaussian elimination over the variables kept.
    bool kept[kVariables];
    for (int v = 0; v < kVariables; ++v)
        kept[v] = a[v][v] > 0;
    double solution[kVariables] = {};
    for (;;) {
        double m[kVariables][kVariables + 1] = {};
        int index[kVariables];
        int n = 0;
        for (int v = 0; v < kVariables; ++v) {
            if (kept[v])
                index[n++] = v;
        }
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < n; ++c)
                m[r][c] = a[index[r]][index[c]];
            m[r][n] = b[index[r]];
        }
        int dependent = -1;
        for (int c = 0; c < n && dependent < 0; ++c) {
            int pivot = c;
            for (int r = c + 1; r < n; ++r) {
                if (std::abs(m[r][c]) > std::abs(m[pivot][c]))
                    pivot = r;
            }
            // Rows change places, the variables' columns do not.
            std::swap(m[c], m[pivot]);
            // Relative to the variable's own spread: what is left of it once
            // the others are taken out.
            if (std::abs(m[c][c]) <= 1e-9 * a[index[c]][index[c]]) {
                dependent = index[c];
                break;
            }
            for (int r = 0; r < n; ++r) {
                if (r == c)
                    continue;
                const double factor = m[r][c] / m[c][c];
                for (int k = c; k <= n; ++k)
                    m[r][k] -= factor * m[c][k];
            }
        }
        if (dependent < 0) {
            for (int r = 0; r < n; ++r)
                solution[index[r]] = m[r][n] / m[r][r];
            break;
        }
        // The frames alone that do not vary give no growth at all.
        const int *next = std::find_if(std::begin(kLeftOutInTurn), std::end(kLeftOutInTurn),
                                       [&kept](int v) { return kept[v]; });
        if (next == std::end(kLeftOutInTurn))
            break;
        kept[*next] = false;
    }
    return {solution[0], solution[1], solution[2], solution[3]};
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
        onair::usePlayerSurroundings();
        onair::ProcessMemory memory;
        ASSERT_TRUE(onair::readProcessMemory(&memory));
        m_picturesBefore = memory.pictures;
        m_decodersBefore = KVRDecoderProtocol::liveDecoderCount();
    }
    void TearDown() override
    {
        PlaylistDocument::setWindowControllerFactory({});
        // The player and its engine are gone; the read-ahead's pictures and
        // decoders go as the readers' and decoders' workers end, a moment
        // later: none may stay. The next test of the process measures its
        // own, not these.
        int pictures = 0;
        int decoders = 0;
        EXPECT_TRUE(vantelo::test::spinUntil(
            [&] {
                onair::ProcessMemory memory;
                pictures = onair::readProcessMemory(&memory) ? memory.pictures : -1;
                decoders = KVRDecoderProtocol::liveDecoderCount();
                return pictures >= 0 && pictures <= m_picturesBefore && decoders <= m_decodersBefore;
            },
            std::chrono::seconds(60)))
            << pictures << " pictures and " << decoders << " decoders still alive after the player went, "
            << m_picturesBefore << " and " << m_decodersBefore << " before the test";
    }

    vantelo::test::RecordingPlayerApplicationServices m_services;
    int m_picturesBefore = 0;
    int m_decodersBefore = 0;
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

    // Stepped at the output's own rate (times a sanitizer build's slowdown),
    // so that reading and decoding run ahead as they do on air; a step never
    // waits for anything but the frame itself.
    const auto period =
        std::chrono::microseconds(kFrameDuration * 1000000 / kTimeScale) * vantelo::test::kSanitizerSlowdown;
    std::vector<MemorySample> samples;
    int measuredFrom = -1; // the frame measuring starts at
    int frame = 0;
    int startsSeen = 0;
    int lastStartFrame = 0;
    int flatStarts = 0; // clip starts in a row that found the read-ahead no deeper
    // Each clip's last start before measuring, to see the read-ahead fill.
    std::vector<MemorySample> previousStart(std::size(kClips));
    auto last = std::chrono::steady_clock::now();
    while (measuredFrom < 0 || frame < measuredFrom + kMeasuredFrames) {
        vantelo::test::spinFor(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(std::chrono::steady_clock::duration::zero(), last + period - std::chrono::steady_clock::now())));
        last = std::chrono::steady_clock::now();
        QString error;
        ASSERT_GE(onair::stepOnce(output, &error), 0) << "step " << frame << ": " << error.toStdString();
        ++frame;
        QCoreApplication::processEvents();
        ASSERT_LT(frame - lastStartFrame, kFramesBetweenStartsLimit)
            << "the playlist did not come round: no clip started since frame " << lastStartFrame;
        const int starts = clipStarts();
        if (starts == startsSeen)
            continue;
        startsSeen = starts;
        lastStartFrame = frame;
        MemorySample sample;
        sample.frame = frame;
        sample.clip = (starts - 1) % int(std::size(kClips));
        sample.items = int(player.queuedItems().size());
        ASSERT_TRUE(readMemory(&sample));
        // The third clip start opens the second cycle; measuring starts at
        // the first clip start from there that finds the read-ahead filled.
        if (measuredFrom < 0 && starts > int(std::size(kClips))) {
            const MemorySample &before = previousStart.at(std::size_t(sample.clip));
            const bool flat = sample.pictures - before.pictures <= kFilledPictureRise && sample.items <= before.items;
            flatStarts = flat ? flatStarts + 1 : 0;
            const bool filled = flatStarts >= int(std::size(kClips)) && sample.pictures >= kReadAheadFrames;
            if ((filled && frame >= kReadAheadFrames) || frame >= kFillLimitFrames) {
                measuredFrom = frame;
                std::printf("%s: measuring from frame %d, the read-ahead %s\n", row.name, frame,
                            filled ? "filled" : "still filling");
            }
        }
        if (measuredFrom >= 0)
            samples.push_back(sample);
        else
            previousStart.at(std::size_t(sample.clip)) = sample;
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
    int decoders = 0;
    int itemsQueued = 0;
    for (const MemorySample &s : samples) {
        pictures = std::max(pictures, s.pictures);
        decoders = std::max(decoders, s.decoders);
        itemsQueued = std::max(itemsQueued, s.items);
    }
    const Growth residentFit = growthOf(samples, &MemorySample::residentBesidePictures);
    const double residentGrowth = residentFit.perFrame * 1000.0;
    const double sharedGrowth = growthOf(samples, &MemorySample::sharedBesidePictures).perFrame * 1000.0;
    const Growth heapFit = growthOf(samples, &MemorySample::heapInUse);
    const double heapGrowth = heapFit.perFrame * 1000.0;
    // Every sample the fits take, each clip's starts (a fit that reads
    // growth can be checked against them).
    std::printf("%s: %d clip starts in %d frames; from frame %d, at each clip start:\n", row.name, starts, frame,
                measuredFrom);
    for (const MemorySample &s : samples) {
        std::printf("  frame %5d, %-24s resident %8.1f MB, shared %8.1f MB, heaps in use %7.1f MB, %3d pictures "
                    "(%7.1f MB), %d items queued, %d decoders\n",
                    s.frame, kClips[s.clip], s.resident / kMiB, s.shared / kMiB, s.heapInUse / kMiB, s.pictures,
                    s.pictureBytes / kMiB, s.items, s.decoders);
    }
    std::printf("  resident at most %.1f MB; beside the pictures growing %.2f MB per 1000 frames (%.2f %%)\n",
                resident / kMiB, residentGrowth / kMiB, 100.0 * residentGrowth / resident);
    std::printf("  shared at most %.1f MB; beside the pictures growing %.2f MB per 1000 frames (%.2f %% of the "
                "resident)\n",
                shared / kMiB, sharedGrowth / kMiB, 100.0 * sharedGrowth / resident);
    std::printf("  pictures held at most %d (the read-ahead's %d and %d beside), decoders alive at most %d (%d "
                "items queued at most); resident beside the pictures %.2f MB more for each picture held, %.2f MB for "
                "each item queued, %.2f MB for each decoder\n",
                pictures, kReadAheadFrames, kPicturesBesideReadAhead, decoders, itemsQueued,
                residentFit.perPicture / kMiB, residentFit.perItem / kMiB, residentFit.perDecoder / kMiB);
    std::printf("  heaps in use growing %.2f MB per 1000 frames (%.2f %% of the resident); %.2f MB more for each "
                "picture held, %.2f MB for each item queued, %.2f MB for each decoder\n",
                heapGrowth / kMiB, 100.0 * heapGrowth / resident, heapFit.perPicture / kMiB, heapFit.perItem / kMiB,
                heapFit.perDecoder / kMiB);
    std::fflush(stdout);
    EXPECT_LT(residentGrowth, kGrowthLimitPerThousandFrames * resident)
        << "resident memory beside the pictures grows " << residentGrowth / kMiB << " MB per 1000 frames";
    // Measured against the resident size: what the pictures hold is part of it.
    EXPECT_LT(sharedGrowth, kGrowthLimitPerThousandFrames * resident)
        << "shared memory beside the pictures grows " << sharedGrowth / kMiB << " MB per 1000 frames";
    // The pictures themselves: no more than the read-ahead holds, however
    // many clips have come and gone.
    EXPECT_LE(pictures, kReadAheadFrames + kPicturesBesideReadAhead);
    // So do the decoders, which the fit takes apart as it does the pictures.
    EXPECT_LE(decoders, itemsQueued + kDecodersBesideQueuedItems);
}

INSTANTIATE_TEST_SUITE_P(Engines, OnAirMemory, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });

} // namespace
