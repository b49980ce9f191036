// A long run of the GPU engine on the output's real-time clock: "Virtual
// Output 1" at 1080i 59.94 '2vuy' (29.97 frames a second, sink "discard")
// pulling on its own clock, fed a looping playlist of two index clips of the
// fixtures (ProRes A, 90 frames, and H.264 long-GOP B, 150 frames; every
// frame carries its clip and frame number as bars, and its sound a level
// per frame) for a given time (10 minutes by default).
//
// Printed: pulls, late pulls (answered after the next frame was due),
// output slots skipped (lost: the output kept the picture on air while a
// pull was under way), pulls without a picture (held by the output),
// frames the engine showed again (repeated) and clip frames never shown
// (lost inside a clip), black pulls; the sound against the pictures (the
// level in the middle of each frame against its picture's frame, as an
// offset in samples) and the samples pulled against the output's cadence;
// the resident and shared memory at 1 minute and at the end, and the
// growth per hour they imply; beside them the samples of every minute, and
// the growth per hour of lines fitted from the first minute on through those
// and through samples taken at each start of clip A, the same point of the
// loop each time (a sample's read-ahead depends on where in the loop it
// falls: two samples alone, or samples a minute apart, swing with it); at
// those samples also the C heap's bytes in use and the bytes it has mapped
// (in use and kept free), the private anonymous and the file-backed pages
// resident, the threads and the mappings, which tell memory held from
// memory the heap keeps free and from memory mapped outside the heap. The
// machine, its cores and its load come first. Nothing is asserted.
//
// Needs X and GL (Mesa's llvmpipe without a GPU), the virtual output built
// (build/bin/plugins) and the media fixtures (scripts/make-fixtures.sh
// build/fixtures, or VANTELO_FIXTURES_DIR).
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_playout_soak [seconds]

#include "BenchMachine.h"
#include "VirtualOutputSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "platform/PixelBuffer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <malloc.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 600;
constexpr double kMiB = 1024.0 * 1024.0;
constexpr double kSamplesPerFrame = 48000.0 * 1001.0 / 30000.0;

struct ClipFile
{
    const char *name;
    int number;
    int frames;
};
const ClipFile kClips[] = {{"onair_a_prores.mov", 1, 90}, {"onair_b_h264.mov", 2, 150}};

QString fixturesFolder()
{
    const QByteArray set = qgetenv("VANTELO_FIXTURES_DIR");
    if (!set.isEmpty())
        return QString::fromLocal8Bit(set);
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../fixtures")).canonicalPath();
}


// The clip and frame a '2vuy' picture carries in its top field's middle row
// ({0, -1} black or another picture).
std::pair<int, int> codesOf(const uint8_t *picture, std::size_t bytesPerRow, int height)
{
    constexpr int row = 540;
    if (!picture || height <= row)
        return {0, -1};
    const uint8_t *line = picture + std::size_t(row) * bytesPerRow;
    const int grey = line[1800 * 2 + 1];
    if (std::abs(grey - 128) > 30)
        return {0, -1};
    const auto bits = [&](int x0, int count) {
        int value = 0;
        for (int b = 0; b < count; ++b) {
            const int luma = line[(x0 + 80 * b + 40) * 2 + 1];
            if (luma > 125)
                value |= 1 << b;
        }
        return value;
    };
    return {bits(160, 3), bits(480, 8)};
}

// Stands between the output and the engine's mixer: passes every pull on
// and tallies what it carried.
class Recorder : public KVRDeviceOutputDelegate
{
public:
    explicit Recorder(KVRDeviceOutputDelegate *engine) : m_engine(engine) {}

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override
    {
        m_engine->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, preroll);
        std::pair<int, int> codes{0, -1};
        if (pixelBuffer && *pixelBuffer) {
            platform::PixelBuffer &picture = **pixelBuffer;
            if (picture.lockBaseAddress(platform::PixelBuffer::LockReadOnly) == platform::PixelBufferResult::Success) {
                codes = codesOf(picture.baseAddress(), picture.bytesPerRow(), int(picture.height()));
                picture.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
            }
        }
        // Two channels of 24 bits, packed: the first channel's middle sample.
        int level = -1;
        if (audioSamples && *audioSamples && numberOfSamples > 0) {
            const auto *bytes = static_cast<const uint8_t *>(*audioSamples) + (numberOfSamples / 2) * 6;
            const int32_t value = int32_t((uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16) << 8) >> 8;
            level = value / (64 * 256) - 1; // the frame whose sound it is
        }
        std::lock_guard lock(m_mutex);
        ++pulls;
        samples += numberOfSamples;
        if (codes.first == 0) {
            ++black;
        } else if (codes == m_last) {
            ++repeated;
        } else if (codes.first == m_last.first && codes.second > m_last.second + 1) {
            lost += codes.second - m_last.second - 1;
        }
        if (codes.first > 0 && codes != m_last && level >= 0)
            ++offsets[level - codes.second];
        m_last = codes;
    }
    void logMessage(const QString &message, int32_t level, bool show) override
    {
        m_engine->logMessage(message, level, show);
    }

    std::mutex m_mutex;
    long long pulls = 0;
    long long samples = 0;
    long long black = 0;
    long long repeated = 0;
    long long lost = 0;
    std::map<int, long long> offsets; // sound frame - picture frame: count

private:
    KVRDeviceOutputDelegate *const m_engine;
    std::pair<int, int> m_last{0, -1};
};

struct Memory
{
    double resident = 0;
    double shared = 0;
    double heap = 0;      // the C heap's bytes in use (its arenas' and its own mappings')
    double heapHeld = 0;  // what the C heap has mapped: in use and kept free
    double anonymous = 0; // private anonymous pages resident (the heap's among them)
    double file = 0;      // file-backed pages resident
    double threads = 0;
    double mappings = 0;
};

Memory memoryNow()
{
    Memory memory;
    const struct mallinfo2 heap = mallinfo2();
    memory.heap = double(heap.uordblks + heap.hblkhd);
    memory.heapHeld = double(heap.arena + heap.hblkhd);
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly))
        memory.mappings = double(maps.readAll().count('\n'));
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return memory;
    for (const QByteArray &line : status.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const double kiB = fields.at(1).toDouble() * 1024.0;
        if (fields.first() == "VmRSS:")
            memory.resident = kiB;
        else if (fields.first() == "RssShmem:")
            memory.shared = kiB;
        else if (fields.first() == "RssAnon:")
            memory.anonymous = kiB;
        else if (fields.first() == "RssFile:")
            memory.file = kiB;
        else if (fields.first() == "Threads:")
            memory.threads = fields.at(1).toDouble();
    }
    return memory;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const int seconds = argc > 1 ? std::max(70, std::atoi(argv[1])) : kDefaultSeconds;
    bench::printMachine();
    const QString folder = fixturesFolder();
    for (const ClipFile &clip : kClips) {
        if (!QFileInfo::exists(QDir(folder).filePath(QLatin1String(clip.name)))) {
            std::fprintf(stderr, "no %s in %s: run scripts/make-fixtures.sh build/fixtures\n", clip.name, qPrintable(folder));
            return 1;
        }
    }
    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput1080iDiscarding(registry, &plugin, &output, QStringLiteral("realtime")))
        return 1;

    QStringList paths;
    for (const ClipFile &clip : kClips)
        paths.append(QDir(folder).filePath(QLatin1String(clip.name)));
    LoopingClips playlist(paths);
    const auto engine = KVRTorvexaEngineLib::create();
    engine->setDelegate(&playlist);
    engine->setSelectedOutput(output);
    if (!engine->startEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    Recorder recorder(engine->videoMixer().get());
    output->setDelegate(&recorder);
    engine->startPlayback();

    const auto started = Clock::now();
    using Samples = std::vector<std::pair<double, Memory>>; // (seconds since the start, memory)
    Samples minutes;   // from the first minute on
    Samples loopStarts; // at each start of clip A (odd starts) after the first minute
    int lastStarts = 0;
    while (Clock::now() < started + std::chrono::seconds(seconds)) {
        QCoreApplication::processEvents();
        const double at = std::chrono::duration<double>(Clock::now() - started).count();
        if (at >= 60.0 * double(minutes.size() + 1))
            minutes.emplace_back(at, memoryNow());
        if (const int startsNow = playlist.starts.load(); startsNow != lastStarts) {
            lastStarts = startsNow;
            if (startsNow % 2 == 1 && at >= 60.0)
                loopStarts.emplace_back(at, memoryNow());
        }
        std::this_thread::sleep_for(50ms);
    }
    const Memory atEnd = memoryNow();
    minutes.emplace_back(std::chrono::duration<double>(Clock::now() - started).count(), atEnd);
    const Memory atOneMinute = minutes.front().second;
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    const QVariantMap statistics = statisticsOf(plugin, output);
    output->setDelegate(engine->videoMixer().get());
    engine->stopPlayback();
    engine->stopEngine();
    engine->setDelegate(nullptr);

    const auto value = [&](const char *key) { return statistics.value(QString::fromLatin1(key)).toLongLong(); };
    std::lock_guard lock(recorder.m_mutex);
    const long long outputSlots = std::llround(elapsed / (1001.0 / 30000.0));
    std::printf("GPU engine, 1080i 59.94 '2vuy', the output's real-time clock, looping A (ProRes, 90 frames) and "
                "B (H.264, 150 frames): %.1f s, %d clip starts\n",
                elapsed, playlist.starts.load());
    std::printf("  pulls %lld (output slots on the clock %lld), late pulls %lld, slots skipped (lost) %lld, "
                "pulls without a picture (held) %lld\n",
                value("framesPulled"), outputSlots, value("latePulls"), value("skippedFrames"), value("missingPictures"));
    std::printf("  pictures: repeated by the engine %lld, clip frames lost inside a clip %lld, black %lld\n",
                recorder.repeated, recorder.lost, recorder.black);
    std::printf("  sound: %lld samples pulled, against the cadence of %lld pulls %.0f (drift %+.0f samples); "
                "the sound against the pictures:",
                recorder.samples, recorder.pulls, recorder.pulls * kSamplesPerFrame,
                double(recorder.samples) - recorder.pulls * kSamplesPerFrame);
    for (const auto &[offset, count] : recorder.offsets)
        std::printf(" %+.0f samples x %lld", offset * kSamplesPerFrame, count);
    std::printf("\n");
    const double hours = (elapsed - 60.0) / 3600.0;
    std::printf("  memory at 1 min: resident %.1f MB, shared %.1f MB; at the end: resident %.1f MB, shared %.1f MB\n",
                atOneMinute.resident / kMiB, atOneMinute.shared / kMiB, atEnd.resident / kMiB, atEnd.shared / kMiB);
    std::printf("  growth per hour: resident %+.1f MB, shared %+.1f MB\n",
                (atEnd.resident - atOneMinute.resident) / kMiB / hours, (atEnd.shared - atOneMinute.shared) / kMiB / hours);
    std::printf("  memory each minute (resident/shared MB):");
    for (const auto &[at, memory] : minutes)
        std::printf(" %.0fs %.0f/%.0f", at, memory.resident / kMiB, memory.shared / kMiB);
    std::printf("\n");
    // Least squares through samples: MB per hour.
    const auto fittedPerHour = [&](const Samples &samples, double Memory::*field) {
        if (samples.size() < 2)
            return 0.0;
        double meanAt = 0, meanValue = 0;
        for (const auto &[at, memory] : samples) {
            meanAt += at;
            meanValue += memory.*field;
        }
        meanAt /= double(samples.size());
        meanValue /= double(samples.size());
        double covariance = 0, variance = 0;
        for (const auto &[at, memory] : samples) {
            covariance += (at - meanAt) * (memory.*field - meanValue);
            variance += (at - meanAt) * (at - meanAt);
        }
        return variance > 0 ? covariance / variance * 3600.0 / kMiB : 0.0;
    };
    std::printf("  growth per hour of the line fitted through them: resident %+.1f MB, shared %+.1f MB\n",
                fittedPerHour(minutes, &Memory::resident), fittedPerHour(minutes, &Memory::shared));
    if (!loopStarts.empty()) {
        std::printf("  memory at each start of clip A (resident/shared/C heap in use/C heap mapped/anonymous MB, "
                    "threads, mappings):");
        for (const auto &[at, memory] : loopStarts)
            std::printf(" %.0f/%.0f/%.0f/%.0f/%.0f,%.0f,%.0f", memory.resident / kMiB, memory.shared / kMiB,
                        memory.heap / kMiB, memory.heapHeld / kMiB, memory.anonymous / kMiB, memory.threads,
                        memory.mappings);
        std::printf("\n");
        const Memory &first = loopStarts.front().second;
        const Memory &last = loopStarts.back().second;
        std::printf("  at each start of clip A from the first minute on (%zu samples): first resident %.1f MB, shared "
                    "%.1f MB; last resident %.1f MB, shared %.1f MB; growth per hour of the line fitted through them: "
                    "resident %+.1f MB, shared %+.1f MB, C heap in use %+.1f MB, C heap mapped %+.1f MB, anonymous "
                    "%+.1f MB, file-backed %+.1f MB\n",
                    loopStarts.size(), first.resident / kMiB, first.shared / kMiB, last.resident / kMiB,
                    last.shared / kMiB, fittedPerHour(loopStarts, &Memory::resident),
                    fittedPerHour(loopStarts, &Memory::shared), fittedPerHour(loopStarts, &Memory::heap),
                    fittedPerHour(loopStarts, &Memory::heapHeld), fittedPerHour(loopStarts, &Memory::anonymous),
                    fittedPerHour(loopStarts, &Memory::file));
        std::printf("  threads %.0f -> %.0f, mappings %.0f -> %.0f\n", first.threads, last.threads, first.mappings,
                    last.mappings);
    }
    bench::printMachine();
    return 0;
}
