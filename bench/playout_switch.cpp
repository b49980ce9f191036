// A switch out of turn on the output's real-time clock: how many output
// frames pass from a play request made while something is on air to the
// requested clip's first frame leaving the output, for both engines, against
// the bare work the switch cannot avoid.
//
// "Virtual Output 1" runs at 1080i 59.94 '2vuy' (29.97 frames a second) on
// its own clock (sink "discard"); every picture is read as it leaves: each
// clip carries its number and its frame number as bars (as the on-air
// fixtures do). The engine's owner answers the requested clip to the
// engine's request for a forced item, as the output player does.
//
// Clips (1080p 29.97, 150 frames, GOPs of 12 frames where there are GOPs):
// H.264 with B frames in closed GOPs and in open GOPs (QuickTime), MPEG-2
// 4:2:2 long GOP in MXF, ProRes 422 and DNxHD (QuickTime); each requested at
// an in point of 0, in the middle of a GOP (frame 42) and at the last frame
// of a GOP (frame 47). Each request is made from a still on air and from the
// clip itself playing (the instance the request before brought on), after a
// few frames that vary so that requests fall at every phase of the frame.
//
// Per case it prints the output frames from the request to the clip's first
// frame on air (median and 95th percentile over the requests), and beside it
// the bare work measured in the same run: FFmpeg alone opening the file,
// seeking to the in point and decoding up to it and through the frames the
// engine waits for before a clip may take the air (5 for H.264, 3 for the
// others), as the median of five runs. The goal: a median within 1.5 x the
// bare work plus 2 output frames.
//
// Needs X and GL (Mesa's llvmpipe without a GPU) and the virtual output
// built (build/bin/plugins). The clips are made once with the ffmpeg
// command into build/bench/media.
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_playout_switch \
//       [--requests N] [--engine gpu|direct] [--codec NAME] [--cores N] [--trace]
// --requests defaults to 20; a run's time grows with it (each case makes
// three switches a request, each taking a second or more, and the bare work
// five times): --requests 3 took ten minutes on 8 cores under a load of 20.
// --cores N keeps the process on the first N cores it may run on (as
// taskset does). The machine, the cores and the load are printed first, the
// engines' own log on stderr. --trace prints under each case where the
// time of the clip's requests went, from the engine's trace marks (the GPU
// engine's queue player and the direct engine make them; on the direct engine
// the clip is on air once it heads the queue, and the pull after takes its
// first picture). A request whose clip never comes prints the
// pictures the output sent instead.

#include "BenchMachine.h"
#include "DecodingBenchSupport.h"
#include "FrameTraceSupport.h"
#include "OutputRecorder.h"
#include "VirtualOutputSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "platform/PixelBuffer.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr double kFramePeriod = 1001.0 / 30000.0;
constexpr int kClipFrames = 150;
constexpr int kStillNumber = 6;
constexpr int kDefaultRequests = 20;
constexpr auto kArrivalLimit = 10s;

struct Codec
{
    const char *name;
    const char *file;
    int number; // the clip number its pictures carry
    int framesNeeded; // decoded before the engine lets it take the air
    QStringList encoder;
};

const std::vector<Codec> &codecs()
{
    static const std::vector<Codec> list{
        {"h264-closed", "switch_h264_closed.mov", 1, 5,
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-g", "12", "-keyint_min",
          "12", "-sc_threshold", "0", "-bf", "2", "-c:a", "pcm_s16le", "-f", "mov"}},
        {"h264-open", "switch_h264_open.mov", 2, 5,
         {"-c:v", "libx264", "-preset", "veryfast", "-crf", "18", "-pix_fmt", "yuv420p", "-x264-params",
          "keyint=12:min-keyint=12:scenecut=0:open-gop=1:bframes=2", "-c:a", "pcm_s16le", "-f", "mov"}},
        {"mpeg2-422-mxf", "switch_mpeg2_422.mxf", 3, 3,
         {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
          "-bufsize", "17825792", "-g", "12", "-bf", "2", "-c:a", "pcm_s16le", "-f", "mxf"}},
        {"prores", "switch_prores.mov", 4, 3,
         {"-c:v", "prores_ks", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-f", "mov"}},
        {"dnxhd", "switch_dnxhd.mov", 5, 3,
         {"-c:v", "dnxhd", "-b:v", "145M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s16le", "-f", "mov"}},
    };
    return list;
}

struct InPoint
{
    const char *what;
    int frame;
};
const InPoint kInPoints[] = {{"in 0", 0}, {"mid-GOP 42", 42}, {"GOP end 47", 47}};

QString clipFile(const Codec &codec)
{
    const QString sound =
        QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1").arg(kClipFrames * kFramePeriod, 0, 'f', 3);
    QStringList arguments{"-f", "lavfi", "-i", decodingbench::indexPictureFilter(codec.number, "30000/1001", kClipFrames),
                          "-f", "lavfi", "-i", sound, "-ac", "2", "-shortest"};
    arguments << codec.encoder;
    return decodingbench::makeMedia(QLatin1String(codec.file), arguments);
}

QString stillFile()
{
    return decodingbench::makeMedia(QStringLiteral("switch_still.png"),
                     {"-f", "lavfi", "-i", decodingbench::indexPictureFilter(kStillNumber, "1", 1), "-frames:v", "1", "-pix_fmt", "rgb24",
                      "-c:v", "png", "-f", "image2"});
}

// The clip number and frame number a '2vuy' picture carries (read in its
// middle row); -1 for black or any other picture.
int pictureCodeOf(const uint8_t *picture, std::size_t bytesPerRow, int height)
{
    constexpr int row = 540;
    if (!picture || height <= row)
        return -1;
    const uint8_t *line = picture + std::size_t(row) * bytesPerRow;
    const auto [clip, frame] = bench::indexBarsOf(line);
    return clip > 0 && frame >= 0 ? clip * 1000 + frame : -1;
}

// ---- the bare work ----------------------------------------------------------------------

// FFmpeg alone: open, seek to the in frame (to the key frame before it, as a
// reader must) and decode until the in frame and the `needed` frames from it
// are out. Seconds, or a negative number when it fails.
double bareWorkSeconds(const QString &path, int inFrame, int needed)
{
    const auto started = Clock::now();
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.toLocal8Bit().constData(), nullptr, nullptr) != 0)
        return -1;
    double seconds = -1;
    AVCodecContext *context = nullptr;
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    do {
        if (avformat_find_stream_info(format, nullptr) < 0)
            break;
        const AVCodec *decoder = nullptr;
        const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
        if (index < 0 || !decoder)
            break;
        AVStream *stream = format->streams[index];
        context = avcodec_alloc_context3(decoder);
        if (!context || avcodec_parameters_to_context(context, stream->codecpar) < 0)
            break;
        context->thread_count = 0; // as many as the machine has
        if (avcodec_open2(context, decoder, nullptr) < 0)
            break;
        const AVRational frameRate = av_guess_frame_rate(format, stream, nullptr);
        const int64_t start = stream->start_time == AV_NOPTS_VALUE ? 0 : stream->start_time;
        const auto ptsOfFrame = [&](int n) {
            return start + av_rescale_q(n, av_inv_q(frameRate), stream->time_base);
        };
        if (inFrame > 0) {
            if (av_seek_frame(format, index, ptsOfFrame(inFrame), AVSEEK_FLAG_BACKWARD) < 0)
                break;
            avcodec_flush_buffers(context);
        }
        const int64_t inPts = ptsOfFrame(inFrame);
        int out = 0;
        bool ended = false;
        while (out < needed) {
            int result = avcodec_receive_frame(context, frame);
            if (result == 0) {
                const int64_t pts = frame->best_effort_timestamp;
                if (pts == AV_NOPTS_VALUE || pts >= inPts)
                    ++out;
                av_frame_unref(frame);
                continue;
            }
            if (result == AVERROR_EOF || (result == AVERROR(EAGAIN) && ended))
                break;
            if (av_read_frame(format, packet) < 0) {
                ended = true;
                avcodec_send_packet(context, nullptr);
                continue;
            }
            if (packet->stream_index == index)
                avcodec_send_packet(context, packet);
            av_packet_unref(packet);
        }
        if (out >= needed)
            seconds = std::chrono::duration<double>(Clock::now() - started).count();
    } while (false);
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return seconds;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile95(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t rank = std::size_t(std::ceil(0.95 * double(values.size()))) - 1;
    return values[std::min(rank, values.size() - 1)];
}

// ---- the engine's side -----------------------------------------------------------------

// Answers the requested clip to the engine's request for it: a request made
// while something plays goes only to a request for a forced item (as the
// output player's does), one made to start to any request.
class SwitchOwner : public KVREngineDelegate
{
public:
    void request(const QVariantMap &item, bool forced)
    {
        std::lock_guard lock(m_mutex);
        m_pending = item;
        m_pendingForced = forced;
    }
    QVariantMap nextItem() override { return take(false); }
    QVariantMap nextForcedItem(bool) override { return take(true); }
    QVariantMap nextItemBecauseOfError() override { return {}; }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override {}
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &message, int32_t level, bool) override
    {
        if (level <= 0)
            std::fprintf(stderr, "engine: %s\n", qPrintable(message));
    }

private:
    QVariantMap take(bool forced)
    {
        std::lock_guard lock(m_mutex);
        if (m_pending.isEmpty() || (m_pendingForced && !forced))
            return {};
        QVariantMap item;
        std::swap(item, m_pending);
        return item;
    }

    std::mutex m_mutex;
    QVariantMap m_pending;
    bool m_pendingForced = false;
};

// Stands between the output and the engine: passes every pull on and notes
// when it came and what picture it carried.
class PullRecorder : public KVRDeviceOutputDelegate
{
public:
    struct Pull
    {
        Clock::time_point when;
        int code = -1;
    };

    explicit PullRecorder(KVRDeviceOutputDelegate *engine) : m_engine(engine) { m_pulls.reserve(1 << 17); }

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t numberOfSamples, std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                             bool preroll) override
    {
        m_engine->copyNextPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, preroll);
        Pull pull{Clock::now(), -1};
        if (pixelBuffer && *pixelBuffer) {
            platform::PixelBuffer &picture = **pixelBuffer;
            if (picture.lockBaseAddress(platform::PixelBuffer::LockReadOnly) == platform::PixelBufferResult::Success) {
                pull.code = pictureCodeOf(picture.baseAddress(), picture.bytesPerRow(), int(picture.height()));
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

    std::size_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_pulls.size();
    }
    // The first pull from index `from` on that carries the code; false when
    // none has yet.
    bool find(std::size_t from, int code, Pull *found) const
    {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = from; i < m_pulls.size(); ++i) {
            if (m_pulls[i].code == code) {
                *found = m_pulls[i];
                return true;
            }
        }
        return false;
    }

    // The code of the last pull (-1 before any).
    int lastCode() const
    {
        std::lock_guard lock(m_mutex);
        return m_pulls.empty() ? -1 : m_pulls.back().code;
    }
    // The pictures from pull `from` on, as runs of one code ("4047 x3"),
    // for a request that never came.
    std::string runsFrom(std::size_t from) const
    {
        std::lock_guard lock(m_mutex);
        std::string out;
        int shown = 0;
        for (std::size_t i = from; i < m_pulls.size(); ++shown) {
            if (shown == 40) {
                out += ", ...";
                break;
            }
            std::size_t j = i + 1;
            while (j < m_pulls.size() && m_pulls[j].code == m_pulls[i].code)
                ++j;
            char run[48];
            std::snprintf(run, sizeof run, "%s%d x%zu", out.empty() ? "" : ", ", m_pulls[i].code, j - i);
            out += run;
            i = j;
        }
        return out;
    }

private:
    KVRDeviceOutputDelegate *const m_engine;
    mutable std::mutex m_mutex;
    std::vector<Pull> m_pulls;
};

// One engine on the output, started on the still.
struct EngineUnderTest
{
    const char *name;
    std::shared_ptr<KVREngineBase> engine;
    KVRDeviceOutputDelegate *puller = nullptr; // what the output pulls from
};

void waitFor(std::chrono::milliseconds duration)
{
    const auto until = Clock::now() + duration;
    while (Clock::now() < until) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
}

// Waits until the picture with the code leaves after pull `from`; the time
// it left, or nothing after the limit.
bool waitForPicture(const PullRecorder &recorder, std::size_t from, int code, Clock::time_point *when)
{
    const auto limit = Clock::now() + kArrivalLimit;
    PullRecorder::Pull found;
    while (Clock::now() < limit) {
        if (recorder.find(from, code, &found)) {
            *when = found.when;
            return true;
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

QVariantMap clipItem(const QString &file, int inFrame)
{
    QVariantMap item{{KVRItemDictionary::itemURL, QUrl::fromLocalFile(file)},
                     {KVRItemDictionary::itemDisplayName, QFileInfo(file).fileName()}};
    if (inFrame > 0)
        item.insert(KVRItemDictionary::itemInPoint, inFrame * kFramePeriod);
    return item;
}

QVariantMap stillItem(const QString &file)
{
    return {{KVRItemDictionary::itemURL, QUrl::fromLocalFile(file)},
            {KVRItemDictionary::itemDisplayName, QFileInfo(file).fileName()},
            {KVRItemDictionary::itemDuration, 3600.0}};
}

// A request's time span on the steady clock, for the trace.
struct Window
{
    int64_t asked;
    int64_t arrived;
};

// A switch out of turn: the output frames (frame periods) from the request
// to the picture's first pull, or a negative number when it did not come.
double forceAndMeasure(KVREngineBase &engine, SwitchOwner &owner, const PullRecorder &recorder,
                       const QVariantMap &item, int code, std::vector<Window> *windows = nullptr)
{
    // A clip asked for again while its first picture is still the one on
    // air (held, its next frames late): the old picture is not the new
    // clip's arrival. It moves on first, or the request is made anyway.
    const auto settleLimit = Clock::now() + kArrivalLimit;
    while (recorder.lastCode() == code && Clock::now() < settleLimit)
        waitFor(1ms);
    const std::size_t from = recorder.count();
    const auto asked = Clock::now();
    owner.request(item, true);
    if (!engine.forceNextItem())
        return -1;
    Clock::time_point arrived;
    if (!waitForPicture(recorder, from, code, &arrived)) {
        std::printf("  request for picture %d never came; the output since (picture x pulls): %s\n", code,
                    recorder.runsFrom(from).c_str());
        return -1;
    }
    if (windows)
        windows->push_back({frametrace::markTimeOf(asked), frametrace::markTimeOf(arrived)});
    return std::chrono::duration<double>(arrived - asked).count() / kFramePeriod;
}

// Where a switch's time goes (--trace): per request, from the engine's trace
// marks between the request and the clip's first picture leaving.
void printSwitchTrace(const std::vector<KVRFrameTrace::Mark> &marks, const std::vector<Window> &windows)
{
    using frametrace::firstIn;
    using Point = KVRFrameTrace::Point;
    // The steps in the order they happen: each interval runs from the step
    // before to the first mark of its own after it.
    const std::pair<Point, const char *> steps[] = {
        {Point::SwitchAsked, "request -> the player asks for the clip"},
        {Point::SwitchAnswered, "-> it has the clip (made)"},
        {Point::SessionOpened, "-> the file is open, tracks known"},
        {Point::ReaderPositioned, "-> the reader stands at the in point"},
        {Point::FirstDecoded, "-> the first picture is decoded"},
        {Point::SessionReady, "-> the pictures and sound needed are decoded"},
        {Point::ItemReady, "-> the queue player hears it"},
        {Point::ItemOnAir, "-> a render's pull takes it on air"},
    };
    std::vector<frametrace::Interval> intervals;
    for (const auto &step : steps)
        intervals.push_back({step.second, {}});
    intervals.push_back({"-> its picture leaves the output", {}});
    intervals.push_back({"request -> picture leaves (whole)", {}});
    const auto ms = frametrace::msBetween;
    for (const Window &w : windows) {
        std::vector<int64_t> times{w.asked};
        for (const auto &step : steps) {
            const int64_t at = firstIn(marks, step.first, times.back(), w.arrived);
            if (at < 0)
                break;
            times.push_back(at);
        }
        if (times.size() != std::size(steps) + 1)
            continue;
        times.push_back(w.arrived);
        for (std::size_t i = 1; i < times.size(); ++i)
            intervals[i - 1].ms.push_back(ms(times[i - 1], times[i]));
        intervals.back().ms.push_back(ms(w.asked, w.arrived));
    }
    frametrace::printIntervals("where the time went (the clip's requests):", intervals);
}

struct Options
{
    int requests = kDefaultRequests;
    QString engine;
    QString codec;
    int cores = 0;
    bool trace = false;
};

bool parse(int argc, char **argv, Options *options)
{
    for (int i = 1; i < argc; ++i) {
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--requests") == 0 && hasValue)
            options->requests = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--engine") == 0 && hasValue)
            options->engine = QString::fromLatin1(argv[++i]);
        else if (std::strcmp(argv[i], "--codec") == 0 && hasValue)
            options->codec = QString::fromLatin1(argv[++i]);
        else if (std::strcmp(argv[i], "--cores") == 0 && hasValue)
            options->cores = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--trace") == 0)
            options->trace = true;
        else
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (!parse(argc, argv, &options)) {
        std::fprintf(stderr, "usage: %s [--requests N] [--engine gpu|direct] [--codec NAME] [--cores N] [--trace]\n", argv[0]);
        return 2;
    }
    // Before any thread starts: every thread made later inherits it.
    if (options.cores > 0 && !decodingbench::pinToCores(options.cores)) {
        std::fprintf(stderr, "cannot keep to %d cores\n", options.cores);
        return 2;
    }
    QGuiApplication application(argc, argv);
    av_log_set_level(AV_LOG_ERROR);
    bench::printMachine();
    const auto runStarted = Clock::now();

    const QString still = stillFile();
    if (still.isEmpty())
        return 1;
    std::vector<QString> files;
    for (const Codec &codec : codecs()) {
        files.push_back(clipFile(codec));
        if (files.back().isEmpty())
            return 1;
    }

    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput1080iDiscarding(registry, &plugin, &output, QStringLiteral("realtime")))
        return 1;

    std::printf("switch out of turn: \"Virtual Output 1\" 1080i 59.94 '2vuy' on its real-time clock; "
                "%d requests a case; output frames from the request to the clip's first frame on air\n",
                options.requests);
    std::mt19937 random(20240611);
    int missed = 0;
    int failed = 0;
    for (const char *engineName : {"GPU", "direct"}) {
        if (!options.engine.isEmpty() && options.engine.compare(QLatin1String(engineName), Qt::CaseInsensitive) != 0)
            continue;
        SwitchOwner owner;
        EngineUnderTest underTest{engineName, nullptr, nullptr};
        std::shared_ptr<KVRTorvexaEngineLib> gpu;
        if (std::strcmp(engineName, "GPU") == 0) {
            gpu = KVRTorvexaEngineLib::create();
            underTest.engine = gpu;
        } else {
            underTest.engine = KVRIOLibOstrel::create(QCoreApplication::applicationDirPath());
        }
        KVREngineBase &engine = *underTest.engine;
        engine.setDelegate(&owner);
        engine.setSelectedOutput(output);
        owner.request(stillItem(still), false);
        if (!engine.startEngine() || (!gpu && !engine.startPlayback())) {
            std::fprintf(stderr, "the %s engine did not start\n", engineName);
            return 1;
        }
        underTest.puller = gpu ? static_cast<KVRDeviceOutputDelegate *>(gpu->videoMixer().get())
                               : static_cast<KVRDeviceOutputDelegate *>(
                                     std::static_pointer_cast<KVRIOLibOstrel>(underTest.engine).get());
        PullRecorder recorder(underTest.puller);
        output->setDelegate(&recorder);
        Clock::time_point shown;
        if (!waitForPicture(recorder, 0, kStillNumber * 1000, &shown)) {
            std::fprintf(stderr, "the %s engine never showed the still\n", engineName);
            return 1;
        }
        std::printf("\n%s engine\n", engineName);
        std::printf("  %-14s %-11s %-14s %8s %8s  %10s %8s  %s\n", "clip", "in point", "from", "median", "p95",
                    "bare work", "goal", "");

        for (std::size_t c = 0; c < codecs().size(); ++c) {
            const Codec &codec = codecs()[c];
            if (!options.codec.isEmpty() && options.codec != QLatin1String(codec.name))
                continue;
            for (const InPoint &in : kInPoints) {
                std::vector<double> bare;
                for (int run = 0; run < 5; ++run) {
                    const double seconds = bareWorkSeconds(files[c], in.frame, codec.framesNeeded);
                    if (seconds >= 0)
                        bare.push_back(seconds);
                }
                const QVariantMap clip = clipItem(files[c], in.frame);
                const int code = codec.number * 1000 + in.frame;
                std::vector<double> fromStill, fromClip;
                std::vector<Window> windows;
                std::vector<Window> *traced = options.trace ? &windows : nullptr;
                if (options.trace) {
                    KVRFrameTrace::setEnabled(true);
                    KVRFrameTrace::take();
                }
                int lost = 0;
                for (int r = 0; r < options.requests; ++r) {
                    // The still on air again, for a few frames.
                    if (forceAndMeasure(engine, owner, recorder, stillItem(still), kStillNumber * 1000) < 0)
                        ++lost;
                    waitFor(std::chrono::milliseconds(int(1000 * kFramePeriod * (3 + random() % 6))));
                    const double a = forceAndMeasure(engine, owner, recorder, clip, code, traced);
                    if (a < 0)
                        ++lost;
                    else
                        fromStill.push_back(a);
                    // The clip plays a few frames, and is asked for again.
                    waitFor(std::chrono::milliseconds(int(1000 * kFramePeriod * (3 + random() % 6))));
                    const double b = forceAndMeasure(engine, owner, recorder, clip, code, traced);
                    if (b < 0)
                        ++lost;
                    else
                        fromClip.push_back(b);
                    waitFor(std::chrono::milliseconds(int(1000 * kFramePeriod * (2 + random() % 4))));
                }
                failed += lost;
                const double bareFrames = bare.empty() ? -1 : median(bare) / kFramePeriod;
                const double goal = 1.5 * bareFrames + 2;
                for (const auto &[from, values] :
                     {std::pair<const char *, const std::vector<double> *>{"a still", &fromStill},
                      {"the clip", &fromClip}}) {
                    const double m = median(*values);
                    // A request that never came is a miss whatever the others did.
                    const bool met = !values->empty() && lost == 0 && bareFrames >= 0 && m <= goal;
                    missed += met ? 0 : 1;
                    std::printf("  %-14s %-11s %-14s %8.1f %8.1f  %10.1f %8.1f  %s%s\n", codec.name, in.what, from,
                                m, percentile95(*values), bareFrames, goal, met ? "met" : "MISSED",
                                lost > 0 ? qPrintable(QStringLiteral(" (%1 requests never came)").arg(lost)) : "");
                }
                if (options.trace)
                    printSwitchTrace(KVRFrameTrace::take(), windows);
                std::fflush(stdout);
            }
        }
        output->setDelegate(underTest.puller);
        engine.stopEngine();
        engine.setDelegate(nullptr);
    }
    std::printf("\n(figures in output frames of 1/29.97 s; bare work = FFmpeg opening, seeking and decoding to the "
                "in point and the frames the engine waits for, median of 5)\n");
    std::printf("cases that missed the goal: %d; requests that never came: %d; run took %.0f s; load after the run: ",
                missed, failed, std::chrono::duration<double>(Clock::now() - runStarted).count());
    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("%.2f %.2f %.2f\n", load[0], load[1], load[2]);
    else
        std::printf("unknown\n");
    return 0;
}
