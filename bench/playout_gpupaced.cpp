// The GPU engine on the output's real-time clock: 1080i 59.94 '2vuy' (29.97
// frames a second) with a logo, "Virtual Output 1" pulling on its own clock
// (sink "discard"), fed a 10-second ProRes 422 1080p 29.97 index clip again
// and again.
//
// Prints, for the pulls of the run (600 by default): late pulls (answered
// after the next frame was due) and the output's skipped frames (slots that
// passed while a pull was under way: the last picture stays on air). Then,
// for each pass of the clip seen whole, how long it took in wall time
// against its 10.01 seconds, the output slots it spanned, the frames the
// engine showed again (the same clip frame pulled twice) and the clip
// frames never shown. Every picture is read as it leaves: the clip's frames
// carry their number (mod 256) as bars, as in the free-running benchmark.
//
// The output keeps its clock whatever happens: a pull answered late loses
// the slots that passed, which an output card fills with the picture it
// shows. The engine renders one frame a pull and its clip gives one frame a
// frame, so a renderer that falls behind makes the clip last longer on air
// and nothing of it is skipped.
//
// Needs X and GL (Mesa's llvmpipe without a GPU), and the virtual output
// built (build/bin/plugins). The clip and the logo are made once with the
// ffmpeg command into build/bench/media.
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_playout_gpupaced [frames] [--cores N]
// --cores N keeps the process on the first N cores it may run on (as
// taskset -c 0-N-1 does); the machine, the cores and the load are printed
// first.

#include "OutputRecorder.h"
#include "VirtualOutputSupport.h"
#include "BareGLSupport.h"
#include "DecodingBenchSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "platform/PixelBuffer.h"

#include <QDir>
#include <QGuiApplication>
#include <QUrl>

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kClipFrames = 300; // 10.01 s at 29.97
constexpr int kDefaultFrames = 600;
constexpr double kFramePeriod = 1001.0 / 30000.0;

// The index clip (number 2) with stereo PCM sound, made once; empty (and
// said) when it can't be.
QString indexClip()
{
    const QString sound = QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1")
                              .arg(double(kClipFrames) * 1001 / 30000, 0, 'f', 3);
    return decodingbench::makeMedia(QStringLiteral("prores422_index_1080p2997_10s.mov"),
                                    {"-f", "lavfi", "-i", decodingbench::indexPictureFilter(2, "30000/1001", kClipFrames),
                                     "-f", "lavfi", "-i", sound, "-ac", "2", "-c:v", "prores_ks", "-profile:v", "2",
                                     "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-shortest", "-f", "mov"});
}

// The frame number of a '2vuy' picture read in its middle row; -1 for black
// or any other picture.
int frameCodeOf(const uint8_t *picture, std::size_t bytesPerRow, int height)
{
    constexpr int row = 540;
    if (!picture || height <= row)
        return -1;
    const uint8_t *line = picture + std::size_t(row) * bytesPerRow;
    const auto [clip, frame] = bench::indexBarsOf(line);
    return clip == 2 ? frame : -1;
}

// Stands between the output and the engine's mixer: passes every pull on and
// notes when it came and which clip frame it carried.
class PullRecorder : public KVRDeviceOutputDelegate
{
public:
    struct Pull
    {
        Clock::time_point when;
        int frame = -1; // the clip frame's code, -1 for none
        double answerMs = 0; // how long the engine took to answer it
    };

    explicit PullRecorder(KVRDeviceOutputDelegate *engine) : m_engine(engine) { m_pulls.reserve(1 << 16); }

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override
    {
        const auto asked = Clock::now();
        m_engine->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, preroll);
        Pull pull{Clock::now(), -1, 0};
        pull.answerMs = std::chrono::duration<double, std::milli>(pull.when - asked).count();
        if (pixelBuffer && *pixelBuffer) {
            platform::PixelBuffer &picture = **pixelBuffer;
            if (picture.lockBaseAddress(platform::PixelBuffer::LockReadOnly) == platform::PixelBufferResult::Success) {
                pull.frame = frameCodeOf(picture.baseAddress(), picture.bytesPerRow(), int(picture.height()));
                picture.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
            }
        }
        std::lock_guard lock(m_mutex);
        m_pulls.push_back(pull);
    }
    void logMessage(const QString &message, int32_t level, bool show) override
    {
        m_engine->logMessage(message, level, show);
    }

    std::vector<Pull> pulls() const
    {
        std::lock_guard lock(m_mutex);
        return m_pulls;
    }
    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_pulls.size();
    }

private:
    KVRDeviceOutputDelegate *const m_engine;
    mutable std::mutex m_mutex;
    std::vector<Pull> m_pulls;
};

// One whole pass of the clip: from the first pull that shows its frame 0 to
// the first pull of the next pass.
struct Pass
{
    double seconds = 0;
    int pulls = 0;
    int outputSlots = 0;      // output frames the pass spanned on the clock
    int shownAgain = 0;  // pulls that showed the frame the one before showed
    int skipped = 0;     // clip frames never shown
    int other = 0;       // pulls with no clip frame (black)
};

std::vector<Pass> passesOf(const std::vector<PullRecorder::Pull> &pulls)
{
    // A pass starts where frame 0 follows another frame than 0 or 255 (the
    // codes wrap at 256, inside the pass).
    std::vector<std::size_t> starts;
    int lastCode = -1;
    for (std::size_t i = 0; i < pulls.size(); ++i) {
        const int code = pulls[i].frame;
        if (code < 0)
            continue;
        if (code == 0 && lastCode != 0 && lastCode != 255)
            starts.push_back(i);
        lastCode = code;
    }
    std::vector<Pass> passes;
    for (std::size_t s = 0; s + 1 < starts.size(); ++s) {
        Pass pass;
        const std::size_t begin = starts[s], end = starts[s + 1];
        pass.seconds = std::chrono::duration<double>(pulls[end].when - pulls[begin].when).count();
        pass.pulls = int(end - begin);
        pass.outputSlots = int(std::lround(pass.seconds / kFramePeriod));
        // Clip frames in order: 0 .. 299, their codes mod 256.
        int shown = 0;
        int last = -1;
        for (std::size_t i = begin; i < end; ++i) {
            const int code = pulls[i].frame;
            if (code < 0) {
                ++pass.other;
                continue;
            }
            if (code == last) {
                ++pass.shownAgain;
                continue;
            }
            // The next clip frame after `shown - 1` whose code this is.
            int next = shown;
            while (next % 256 != code && next < kClipFrames)
                ++next;
            pass.skipped += next - shown;
            shown = next + 1;
            last = code;
        }
        pass.skipped += std::max(0, kClipFrames - shown);
        passes.push_back(pass);
    }
    return passes;
}

bool keepToCores(int cores)
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0)
        return false;
    cpu_set_t chosen;
    CPU_ZERO(&chosen);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &chosen);
            ++taken;
        }
    }
    return taken == cores && sched_setaffinity(0, sizeof chosen, &chosen) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    int frames = kDefaultFrames;
    int cores = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc)
            cores = std::atoi(argv[++i]);
        else if (std::atoi(argv[i]) > 0)
            frames = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [frames] [--cores N]\n", argv[0]);
            return 2;
        }
    }
    // Before any thread starts: every thread made later inherits it.
    if (cores > 0 && !keepToCores(cores)) {
        std::fprintf(stderr, "cannot keep to %d cores\n", cores);
        return 2;
    }
    QGuiApplication application(argc, argv);
    std::printf("%s\n", qPrintable(baregl::machineDescription()));

    const QString clip = indexClip();
    const QString logo = logoFile();
    if (clip.isEmpty() || logo.isEmpty())
        return 1;
    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput1080iDiscarding(registry, &plugin, &output, QStringLiteral("realtime")))
        return 1;

    ClipForever owner(clip, logo);
    const auto engine = KVRTorvexaEngineLib::create();
    engine->setDelegate(&owner);
    engine->setSelectedOutput(output);
    if (!engine->startEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    PullRecorder recorder(engine->videoMixer().get());
    output->setDelegate(&recorder);
    engine->renderingPerformanceRatio(); // from here

    // The pulls asked for, and at least two passes of the clip begun after
    // the first (one whole pass measured), or a deadline.
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(120 + frames / 10);
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents();
        if (int(recorder.count()) >= frames && passesOf(recorder.pulls()).size() >= 1)
            break;
        std::this_thread::sleep_for(20ms);
    }
    const QVariantMap statistics = statisticsOf(plugin, output);
    const double renderingRatio = engine->renderingPerformanceRatio();
    output->setDelegate(engine->videoMixer().get());
    engine->stopEngine();
    engine->setDelegate(nullptr);

    const auto value = [&](const char *key) { return statistics.value(QString::fromLatin1(key)).toLongLong(); };
    const long long late = value("latePulls");
    std::printf("paced: GPU engine, 1080i 59.94 '2vuy' (29.97 frames a second), 300 x 200 logo, "
                "10-second ProRes 422 1080p 29.97 index clip, the output's real-time clock\n");
    std::printf("  frames pulled %lld in %.1f s (pictures %lld, missing %lld), late pulls %lld, "
                "output slots skipped %lld  (goal 0 late: %s)\n",
                value("framesPulled"), std::chrono::duration<double>(Clock::now() - started).count(),
                value("picturesReceived"), value("missingPictures"), late, value("skippedFrames"),
                late == 0 ? "met" : "MISSED");
    std::printf("  engine's rendering ratio (render time / frame period): %.2f\n", renderingRatio);
    // Where the slow answers fall: at the start (first renders, pools and
    // textures made) or all along (the renderer short of cores).
    const std::vector<PullRecorder::Pull> pulls = recorder.pulls();
    std::vector<std::size_t> slow;
    for (std::size_t i = 0; i < pulls.size(); ++i) {
        if (pulls[i].answerMs > kFramePeriod * 1000.0 / 2)
            slow.push_back(i);
    }
    std::printf("  pulls answered in more than half a frame period: %zu", slow.size());
    for (std::size_t k = 0; k < slow.size() && k < 12; ++k)
        std::printf("%s#%zu %.1f ms", k == 0 ? " (" : ", ", slow[k], pulls[slow[k]].answerMs);
    std::printf("%s\n", slow.empty() ? "" : slow.size() > 12 ? ", ...)" : ")");
    const std::vector<Pass> passes = passesOf(pulls);
    if (passes.empty())
        std::printf("  no whole pass of the clip was seen\n");
    for (std::size_t i = 0; i < passes.size(); ++i) {
        const Pass &p = passes[i];
        std::printf("  pass %zu of the 10.01 s clip: %.2f s on air (x %.2f), %d output slots, %d pulls; "
                    "held %d (slots skipped by the output %d, frames shown again by the engine %d), "
                    "clip frames skipped %d, black %d\n",
                    i + 1, p.seconds, p.seconds / (kClipFrames * kFramePeriod), p.outputSlots, p.pulls,
                    std::max(0, p.outputSlots - p.pulls) + p.shownAgain, std::max(0, p.outputSlots - p.pulls), p.shownAgain,
                    p.skipped, p.other);
    }
    std::printf("  load after the run: %s\n", qPrintable(baregl::loadAverage()));
    return 0;
}
