// The virtual output, in two parts.
//
// clock: the output's beat: mean pull period over 250 frames at 1080i 59.94
// (target 1001/30000 s), against a reference loop in the same run that
// sleeps one period after each frame (relative sleeps, which drift by the
// work and the wake-up delay of every frame).
//
// record: the output writing a file with its defaults (Matroska from the
// ".mkv" name, the codecs the container gets when none is named) on its
// real-time clock for 10 minutes: the GPU engine plays a 20 s ProRes 422
// 1080p 29.97 clip of a detailed moving picture with camera-like grain
// (the hard case for a lossless codec) again and again at 1080i 59.94
// '2vuy' with the station logo (300 x 200, half transparent), two channels
// of 24-bit sound. Printed: frames written against frames put out, frames
// left out, late pulls and skipped frames, the encoder's processor time a
// frame (its thread and the codec's, and the conversion thread's), the
// whole process's, and the file's size. Goal on 8 quiet cores: every frame
// written. With --cores 8,4,2 each count runs in a child of its own bound
// to that many cores (as taskset does), and a summary follows. The file is
// removed afterwards unless --keep; the run refuses to start without room
// for it (about 3 MB a frame).
//
//   build/bench/bench_devices_virtualoutput clock [frames]
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
//     build/bench/bench_devices_virtualoutput record [--seconds 600] [--cores 8,4,2] [--folder F] [--keep]
//
// Without an argument both parts run (the recording needs X and GL then).
// The plug-in is loaded from the program plug-ins folder of the build
// (build/bin/plugins), as the application loads it; the clip and the logo
// are made once with the ffmpeg command into build/bench/media. The
// machine, its cores and its load are printed first and last.

#include "BenchCores.h"
#include "BenchMachine.h"
#include "VirtualOutputSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutputDelegate.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "platform/PixelBuffer.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <sys/resource.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Hands out the same picture and silence, and notes when each pull came.
class TimingSource : public KVRDeviceOutputDelegate
{
public:
    TimingSource(std::shared_ptr<platform::PixelBuffer> picture, std::size_t pulls)
        : m_picture(std::move(picture)), m_silence(2002 * 2 * 2, 0), m_wanted(pulls)
    {
        m_times.reserve(pulls);
    }

    void copyNextPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer, const void **audioSamples,
                             uint64_t, std::shared_ptr<platform::SampleBuffer> *, bool) override
    {
        const Clock::time_point now = Clock::now();
        *pixelBuffer = m_picture;
        *audioSamples = m_silence.data();
        std::lock_guard lock(m_mutex);
        if (m_times.size() < m_wanted) {
            m_times.push_back(now);
            if (m_times.size() == m_wanted)
                m_done.notify_all();
        }
    }
    void logMessage(const QString &message, int32_t, bool) override
    {
        std::fprintf(stderr, "output: %s\n", qPrintable(message));
    }

    std::vector<Clock::time_point> wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return m_times.size() >= m_wanted; });
        return m_times;
    }

private:
    std::shared_ptr<platform::PixelBuffer> m_picture;
    std::vector<uint8_t> m_silence;
    const std::size_t m_wanted;
    std::mutex m_mutex;
    std::condition_variable m_done;
    std::vector<Clock::time_point> m_times;
};

struct Figures
{
    double meanPeriodSeconds = 0;
    double maxLatenessMs = 0; // against the ideal schedule from the first pull
};

Figures measure(const std::vector<Clock::time_point> &times, double period)
{
    Figures figures;
    const std::size_t periods = times.size() - 1;
    figures.meanPeriodSeconds = std::chrono::duration<double>(times.back() - times.front()).count() / double(periods);
    for (std::size_t n = 0; n < times.size(); ++n) {
        const double ideal = period * double(n);
        const double actual = std::chrono::duration<double>(times[n] - times.front()).count();
        figures.maxLatenessMs = std::max(figures.maxLatenessMs, (actual - ideal) * 1000.0);
    }
    return figures;
}

int beat(int frames)
{

    const QString bundle = QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin")).canonicalPath();
    KVRDeviceController registry;
    registry.loadPluginsFromBundle(bundle);
    const auto output = registry.outputWithName(QStringLiteral("Virtual Output 1"));
    if (!output) {
        std::fprintf(stderr, "No virtual output in %s/plugins: build the VirtualOutput target first.\n",
                     qPrintable(bundle));
        return 1;
    }
    const KVRDisplayMode::Ptr mode = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 59.94"));
    output->setSettingsDictionary({{QStringLiteral("displayModeName"), mode->name()},
                                   {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                   {QStringLiteral("clock"), QStringLiteral("realtime")},
                                   {QStringLiteral("sink"), QStringLiteral("discard")}});
    const double period = double(mode->frameDuration()) / double(mode->timeScale());

    platform::PixelBuffer::Attributes attributes;
    attributes.pixelFormat = platform::kPixelFormat422YpCbCr8;
    attributes.width = mode->width();
    attributes.height = mode->height();
    TimingSource source(platform::PixelBuffer::create(attributes), std::size_t(frames) + 1);
    output->setDelegate(&source);
    QString error;
    if (!output->startPlayback(&error)) {
        std::fprintf(stderr, "The output did not start: %s\n", qPrintable(error));
        return 1;
    }
    const std::vector<Clock::time_point> outputTimes = source.wait();
    output->stopPlayback();
    output->setDelegate(nullptr);
    QVariantMap statistics;
    QMetaObject::invokeMethod(registry.deviceControllers().value(0), "outputStatistics", Qt::DirectConnection,
                              Q_RETURN_ARG(QVariantMap, statistics), Q_ARG(QString, output->uniqueID()));

    // Reference: the same pull, then a sleep of one period.
    std::vector<Clock::time_point> referenceTimes;
    {
        TimingSource reference(platform::PixelBuffer::create(attributes), std::size_t(frames) + 1);
        const auto sleep = std::chrono::nanoseconds(int64_t(std::llround(period * 1e9)));
        for (int n = 0; n <= frames; ++n) {
            std::shared_ptr<platform::PixelBuffer> picture;
            const void *audio = nullptr;
            std::shared_ptr<platform::SampleBuffer> captions;
            reference.copyNextPixelBuffer(&picture, &audio, 1601, &captions, false);
            std::this_thread::sleep_for(sleep);
        }
        referenceTimes = reference.wait();
    }

    const Figures clock = measure(outputTimes, period);
    const Figures naive = measure(referenceTimes, period);
    const auto deviation = [period](double mean) { return (mean - period) / period * 100.0; };
    std::printf("virtual output, %s, %d frame periods, target period %.4f ms\n", qPrintable(mode->name()), frames,
                period * 1000.0);
    std::printf("  output clock (absolute deadlines): mean period %.4f ms (%+.4f %%), max lateness %.3f ms, "
                "late pulls %lld, skipped frames %lld\n",
                clock.meanPeriodSeconds * 1000.0, deviation(clock.meanPeriodSeconds), clock.maxLatenessMs,
                statistics.value(QStringLiteral("latePulls")).toLongLong(),
                statistics.value(QStringLiteral("skippedFrames")).toLongLong());
    std::printf("  reference (sleep one period per frame): mean period %.4f ms (%+.4f %%), drift after %d frames "
                "%.3f ms\n",
                naive.meanPeriodSeconds * 1000.0, deviation(naive.meanPeriodSeconds), frames, naive.maxLatenessMs);
    std::printf("  output period error / reference period error: %.3f\n",
                std::abs(deviation(naive.meanPeriodSeconds)) > 0
                    ? std::abs(deviation(clock.meanPeriodSeconds)) / std::abs(deviation(naive.meanPeriodSeconds))
                    : 0.0);
    std::printf("  within 1 %% of the target: %s\n", std::abs(deviation(clock.meanPeriodSeconds)) < 1.0 ? "yes" : "NO");
    return 0;
}

// ---- record ------------------------------------------------------------------------------------

constexpr int kDefaultRecordSeconds = 600;
constexpr double kFramePeriod = 1001.0 / 30000.0;
// What the room check assumes a frame takes in the file: more than the
// defaults write of this clip.
constexpr double kBytesPerFrameAllowed = 3.0 * 1024 * 1024;

struct RecordOptions
{
    int seconds = kDefaultRecordSeconds;
    std::vector<int> cores; // empty: on the cores this process has
    QString folder;
    bool keep = false;
};

// A detailed moving picture with camera-like grain, made once; empty (and
// said) when it can't be.
QString detailedClip()
{
    return decodingbench::makeMedia(
        QStringLiteral("prores422_detail_1080p2997_20s.mov"),
        {"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=30000/1001:d=20,format=yuv422p,noise=alls=6:allf=t", "-f", "lavfi",
         "-i", "sine=frequency=1000:sample_rate=48000:duration=20", "-ac", "2", "-c:v", "prores_ks", "-profile:v", "2",
         "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-shortest", "-f", "mov"});
}

double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Video packets in the file, as ffprobe counts them; -1 when it cannot.
long long packetsInFile(const QString &path)
{
    QProcess ffprobe;
    ffprobe.start(QStringLiteral("ffprobe"), {"-v", "error", "-count_packets", "-select_streams", "v:0",
                                             "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", path});
    if (!ffprobe.waitForFinished(600000) || ffprobe.exitCode() != 0)
        return -1;
    bool ok = false;
    const long long packets = ffprobe.readAllStandardOutput().trimmed().toLongLong(&ok);
    return ok ? packets : -1;
}

int recordHere(const RecordOptions &options)
{
    bench::printMachine();
    const QString clip = detailedClip();
    const QString logo = logoFile();
    if (clip.isEmpty() || logo.isEmpty())
        return 1;
    QDir().mkpath(options.folder);
    const QString path =
        QDir(options.folder).filePath(QStringLiteral("recording-%1.mkv").arg(QCoreApplication::applicationPid()));
    struct statvfs space {};
    const double needed = options.seconds / kFramePeriod * kBytesPerFrameAllowed;
    if (statvfs(QFile::encodeName(options.folder).constData(), &space) == 0
        && double(space.f_bavail) * double(space.f_frsize) < needed) {
        std::fprintf(stderr, "%s has %.1f GB free; %d s of recording may take %.1f GB: choose a shorter run "
                             "(--seconds) or another folder (--folder)\n",
                     qPrintable(options.folder), double(space.f_bavail) * double(space.f_frsize) / 1e9,
                     options.seconds, needed / 1e9);
        return 1;
    }

    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput(registry, &plugin, &output))
        return 1;
    output->setSettingsDictionary({{QStringLiteral("sink"), QStringLiteral("file")},
                                   {QStringLiteral("url"), path},
                                   {QStringLiteral("container"), QString()},
                                   {QStringLiteral("videoCodec"), QString()},
                                   {QStringLiteral("audioCodec"), QString()},
                                   {QStringLiteral("clock"), QStringLiteral("realtime")},
                                   {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                   {QStringLiteral("numberOfChannels"), 2},
                                   {QStringLiteral("bitsPerChannel"), 24},
                                   {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")}});

    ClipForever owner(clip, logo, true);
    const auto engine = KVRTorvexaEngineLib::create();
    engine->setDelegate(&owner);
    engine->setSelectedOutput(output);
    const double processorAtStart = processorSeconds();
    const auto started = std::chrono::steady_clock::now();
    if (!engine->startEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    engine->startPlayback();
    const auto value = [](const QVariantMap &map, const char *key) {
        return map.value(QString::fromLatin1(key)).toLongLong();
    };
    int minute = 0;
    while (std::chrono::steady_clock::now() < started + std::chrono::seconds(options.seconds)) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (at >= 60.0 * (minute + 1)) {
            ++minute;
            const QVariantMap now = statisticsOf(plugin, output);
            std::printf("  %d min: put out %lld, written %lld, left out %lld, waiting to be written %lld\n", minute,
                        value(now, "framesPulled"), value(now, "framesWritten"), value(now, "sinkDroppedFrames"),
                        value(now, "framesQueued"));
            std::fflush(stdout);
        }
    }
    const auto stopping = std::chrono::steady_clock::now();
    engine->stopPlayback();
    engine->stopEngine(); // stops the output, which writes what it took and closes the file
    const double stopSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - stopping).count();
    const double processor = processorSeconds() - processorAtStart;
    const double elapsed = std::chrono::duration<double>(stopping - started).count();
    engine->setDelegate(nullptr);
    const QVariantMap statistics = statisticsOf(plugin, output);
    const long long putOut = value(statistics, "framesPulled");
    const long long written = value(statistics, "framesWritten");
    const long long leftOut = value(statistics, "sinkDroppedFrames");
    const double encoder = statistics.value(QStringLiteral("encoderProcessorSeconds")).toDouble();
    const double conversion = statistics.value(QStringLiteral("conversionProcessorSeconds")).toDouble();
    const double fileBytes = double(QFileInfo(path).size());
    const long long inFile = packetsInFile(path);
    const int cores = int(bench::usableCores().size());

    std::printf("recording: %.0f s of 1080i 59.94 '2vuy' with the station logo to %s on the output's real-time "
                "clock, defaults: %s (%d threads), PCM 24-bit\n",
                elapsed, qPrintable(path), qPrintable(statistics.value(QStringLiteral("videoCodec")).toString()),
                statistics.value(QStringLiteral("videoCodecThreads")).toInt());
    std::printf("  frames put out %lld, written %lld (%.2f %%), left out %lld; in the file %lld  "
                "(goal on 8 quiet cores, every frame written: %s on %d cores)\n",
                putOut, written, putOut > 0 ? 100.0 * double(written) / double(putOut) : 0.0, leftOut, inFile,
                written == putOut && leftOut == 0 ? "met" : "MISSED", cores);
    std::printf("  late pulls %lld, skipped frames %lld, pulls without a picture %lld\n", value(statistics, "latePulls"),
                value(statistics, "skippedFrames"), value(statistics, "missingPictures"));
    if (written > 0) {
        std::printf("  processor time a frame written: encoder %.2f ms (its thread and the codec's; %.2f of a core "
                    "at 29.97 frames a second), conversion %.2f ms; whole process %.2f ms a frame put out\n",
                    encoder * 1e3 / double(written), encoder / double(written) / kFramePeriod,
                    conversion * 1e3 / double(written), putOut > 0 ? processor * 1e3 / double(putOut) : 0.0);
        std::printf("  file: %.2f MB a frame, %.1f MB/s; the stop wrote what was waiting in %.2f s\n",
                    fileBytes / double(written) / 1e6, fileBytes / elapsed / 1e6, stopSeconds);
    }
    if (!statistics.value(QStringLiteral("sinkError")).toString().isEmpty())
        std::printf("  the sink failed: %s\n", qPrintable(statistics.value(QStringLiteral("sinkError")).toString()));
    if (owner.errors.load() > 0)
        std::printf("  the clip failed %d times\n", owner.errors.load());
    if (!options.keep)
        QFile::remove(path);
    std::printf("result: cores=%d putout=%lld written=%lld leftout=%lld encoderms=%.2f processms=%.2f\n", cores,
                putOut, written, leftOut, written > 0 ? encoder * 1e3 / double(written) : 0.0,
                putOut > 0 ? processor * 1e3 / double(putOut) : 0.0);
    bench::printMachine();
    return written == putOut && leftOut == 0 ? 0 : 3;
}

int record(const RecordOptions &options)
{
    if (options.cores.empty())
        return recordHere(options);
    bench::printMachine();
    std::vector<std::pair<int, QStringList>> runs;
    for (int count : options.cores) {
        QStringList arguments{QStringLiteral("record"), QStringLiteral("--seconds"), QString::number(options.seconds),
                              QStringLiteral("--folder"), options.folder};
        if (options.keep)
            arguments << QStringLiteral("--keep");
        std::printf("on %d cores:\n", count);
        std::fflush(stdout);
        QStringList results;
        bench::runOnCores(count, arguments, &results);
        runs.emplace_back(count, results);
    }
    std::printf("recording, %d s each, by cores:\n", options.seconds);
    for (const auto &[count, results] : runs)
        std::printf("  %d cores: %s\n", count, results.isEmpty() ? "no result" : qPrintable(results.join(QLatin1Char(' '))));
    bench::printMachine();
    return 0;
}

bool parseRecordOptions(const QStringList &arguments, RecordOptions *options)
{
    options->folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("recordings"));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        const QString next = arguments.value(i + 1);
        if (argument == QLatin1String("--seconds") && next.toInt() > 0) {
            options->seconds = next.toInt();
            ++i;
        } else if (argument == QLatin1String("--cores") && !bench::coreCounts(next).empty()) {
            options->cores = bench::coreCounts(next);
            ++i;
        } else if (argument == QLatin1String("--folder") && !next.isEmpty()) {
            options->folder = next;
            ++i;
        } else if (argument == QLatin1String("--keep")) {
            options->keep = true;
        } else {
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    const auto usage = [&] {
        std::fprintf(stderr, "usage: %s [clock [frames] | record [--seconds S] [--cores 8,4,2] [--folder F] [--keep]]\n",
                     argv[0]);
        return 2;
    };
    if (part == QLatin1String("clock")) {
        QCoreApplication application(argc, argv);
        bench::printMachine();
        return beat(argc > 2 ? std::max(2, std::atoi(argv[2])) : 250);
    }
    if (!part.isEmpty() && part != QLatin1String("record"))
        return usage();
    QGuiApplication application(argc, argv);
    RecordOptions options;
    if (!parseRecordOptions(application.arguments().mid(2), &options))
        return usage();
    int status = 0;
    if (part.isEmpty()) {
        bench::printMachine();
        status |= beat(250);
    }
    return status | record(options);
}
