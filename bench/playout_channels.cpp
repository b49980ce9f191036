// Two channels on one machine: two output players, each with the GPU engine,
// on "Virtual Output 1" and "Virtual Output 2", both at 1080i 59.94 '2vuy'
// (two channels of 24-bit sound, frames discarded) on the outputs' real-time
// clocks, each looping a playlist of the ProRes 422 1080p 29.97 index clip A
// of the fixtures with the station logo. One player plays alone first, then
// both play, each for the given time (10 minutes by default), in one
// process.
//
// Printed per output: pulls, late pulls (answered after the next frame was
// due), held frames (pulls answered without a picture: the output shows the
// last one again), skipped frames (slots the output lost while a pull was
// under way), the clip's frames repeated by the engine and lost inside the
// clip, and the sound's drift against the pictures (the frame number each
// new picture's sound carries against the picture's own, as offsets in
// samples); then the processor time of the whole process a frame put out,
// two players against one.
//
// Goal on 8 quiet cores: no late pull on either output, and the processor
// time a frame within 1.15 x one player's. Each count of --cores (default:
// the cores this process has, then 6, 4, 3 and 2 below it) runs in a child
// bound to that many cores, as taskset does, until one misses; the least
// count that held both goals is printed.
//
// Needs X and GL (Mesa's llvmpipe without a GPU), the virtual output built
// (the build copies it to build/bench/plugins, where the players' registry
// finds it) and the media fixtures (scripts/make-fixtures.sh build/fixtures,
// or VANTELO_FIXTURES_DIR).
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
//     build/bench/bench_playout_channels [--seconds 600] [--cores 8,4,2] [--here [--trace]]
// --here runs once, on the cores given, without children; with --trace it
// prints, for each output of each phase, the pulls that waited long for their
// render, what the render and the clips did meanwhile (the engine's trace)
// and how long the process's threads ran and waited for a core during it.

#include "BenchCores.h"
#include "BenchMachine.h"
#include "FrameTraceSupport.h"
#include "OutputRecorder.h"
#include "VirtualOutputSupport.h"

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "KVRIOLib/playout/PlayerApplicationServices.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kDefaultSeconds = 600;
constexpr double kSamplesPerFrame = 48000.0 * 1001.0 / 30000.0;
constexpr double kProcessorGoal = 1.15;
// --trace: a pull that waits longer than this for its render is shown.
constexpr double kSlowPullMs = 25.0;
// --trace: of the two players' slow pulls, so many are shown mark by mark.
constexpr int kDetailedSlowPulls = 4;
const char *const kClip = "onair_a_prores.mov";
const char *const kLogo = "onair_logo.png";

QString fixturesFolder()
{
    const QByteArray set = qgetenv("VANTELO_FIXTURES_DIR");
    if (!set.isEmpty())
        return QString::fromLocal8Bit(set);
    return QDir(QCoreApplication::applicationDirPath() + QStringLiteral("/../fixtures")).canonicalPath();
}

// What the players ask of the application: the logo folder, and nothing
// else that matters here.
class Services : public PlayerApplicationServices
{
public:
    explicit Services(QString logoFolder) : m_logoFolder(std::move(logoFolder)) { setShared(this); }
    ~Services() override { setShared(nullptr); }
    void setGPICommanderToStopped() override {}
    void setGPICommanderToPaused() override {}
    void setGPICommanderToPlaying() override {}
    QString logoFolderPath() const override { return m_logoFolder; }
    QString defaultLogoFileName() const override { return QString::fromLatin1(kLogo); }
    void selectedOutputDeviceDidAppear() override {}
    void updateVideoPlayerDescription() override {}
    QString formattedNumber(double number) const override { return QString::number(number, 'f', 0); }

private:
    const QString m_logoFolder;
};

// The process's processor time, less what the trace's thread sampler used.
double processorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6
        - frametrace::ThreadSampler::ownProcessorSeconds();
}

// One channel: its output, its playlist (clip A again and again, with the
// logo) and its player.
struct Channel
{
    Channel(const std::shared_ptr<KVRDeviceOutput> &output, const QString &clip) : output(output)
    {
        output->setSettingsDictionary({{QStringLiteral("sink"), QStringLiteral("discard")},
                                       {QStringLiteral("clock"), QStringLiteral("realtime")},
                                       {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                       {QStringLiteral("numberOfChannels"), 2},
                                       {QStringLiteral("bitsPerChannel"), 24},
                                       {QStringLiteral("displayModeName"), QStringLiteral("1080i 59.94")}});
        document->setChain(true);
        document->setLoop(true);
        item = PlaylistItem::itemWithMediaFilePath(clip);
        item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
        item->setLogoIsEnabled(true);
        item->setLogoFilename(QString::fromLatin1(kLogo));
        document->addClips({item});
        player.selectOutputDevice(output);
    }

    KVRDeviceOutputDelegate *mixer() const
    {
        const auto engine = std::dynamic_pointer_cast<KVRTorvexaEngineLib>(player.engine());
        return engine ? engine->videoMixer().get() : nullptr;
    }

    std::shared_ptr<KVRDeviceOutput> output;
    std::shared_ptr<PlaylistDocument> document = std::make_shared<PlaylistDocument>();
    std::shared_ptr<PlaylistItem> item;
    DevicePlaybackController player{{}, true};
    std::unique_ptr<bench::OutputRecorder> recorder;
    QVariantMap atStart;
    QVariantMap atEnd;
};

long long delta(const Channel &channel, const char *key)
{
    const QString name = QString::fromLatin1(key);
    return channel.atEnd.value(name).toLongLong() - channel.atStart.value(name).toLongLong();
}

struct Phase
{
    double seconds = 0;
    double processor = 0;
    long long frames = 0; // put out by the channels of the phase
    double processorPerFrameMs() const { return frames > 0 ? processor * 1e3 / double(frames) : 0; }
};

// Plays the channels together for `seconds` once all are on air; false
// (and said) when one does not start.
bool play(const std::vector<Channel *> &channels, QObject *plugin, int seconds, Phase *phase)
{
    for (Channel *channel : channels) {
        if (!channel->player.playItem(channel->item, 0, false, false)) {
            std::fprintf(stderr, "%s did not start\n", qPrintable(channel->output->name()));
            return false;
        }
    }
    const auto deadline = Clock::now() + 60s;
    const auto allPlaying = [&] {
        for (Channel *channel : channels) {
            if (channel->player.lastPlaybackStatus() != KVREnginePlaybackStatusPlaying)
                return false;
        }
        return true;
    };
    while (!allPlaying() && Clock::now() < deadline) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    if (!allPlaying()) {
        std::fprintf(stderr, "the players were not all playing within 60 s\n");
        return false;
    }
    // A second on air before the measure starts.
    for (const auto settle = Clock::now() + 1s; Clock::now() < settle;) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    for (Channel *channel : channels) {
        channel->recorder = std::make_unique<bench::OutputRecorder>(channel->mixer());
        channel->output->setDelegate(channel->recorder.get());
        channel->atStart = statisticsOf(plugin, channel->output);
    }
    const double processorAtStart = processorSeconds();
    const auto started = Clock::now();
    while (Clock::now() < started + std::chrono::seconds(seconds)) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(50ms);
    }
    phase->processor = processorSeconds() - processorAtStart;
    phase->seconds = std::chrono::duration<double>(Clock::now() - started).count();
    for (Channel *channel : channels) {
        channel->atEnd = statisticsOf(plugin, channel->output);
        channel->output->setDelegate(channel->mixer());
        phase->frames += delta(*channel, "framesPulled");
    }
    for (Channel *channel : channels) {
        channel->player.stop();
        channel->player.endOutput();
    }
    for (int i = 0; i < 20; ++i) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

void printChannel(const Channel &channel)
{
    const bench::OutputRecorder &recorder = *channel.recorder;
    std::printf("  %s: pulls %lld, late pulls %lld, held %lld, skipped %lld; the clip's frames repeated %lld, lost "
                "%lld, black %lld\n",
                qPrintable(channel.output->name()), delta(channel, "framesPulled"), delta(channel, "latePulls"),
                delta(channel, "missingPictures"), delta(channel, "skippedFrames"), recorder.repeated, recorder.lost,
                recorder.black);
    // Each new picture's sound against the picture: its frame number less
    // the picture's, in samples; all at 0 when nothing drifted.
    long long measured = 0;
    long long offBy = 0;
    for (const auto &[offset, count] : recorder.offsets) {
        measured += count;
        offBy += offset != 0 ? count : 0;
    }
    std::printf("    sound against the pictures: %lld of %lld frames off their picture;", offBy, measured);
    for (const auto &[offset, count] : recorder.offsets)
        std::printf(" %+.0f samples x %lld", offset * kSamplesPerFrame, count);
    std::printf("\n    clips seen (0 black):");
    for (const auto &[clip, count] : recorder.clips)
        std::printf(" %d x %lld", clip, count);
    std::printf("\n");
}

int runHere(int seconds, bool trace)
{
    bench::printMachine();
    const QString folder = fixturesFolder();
    const QString clip = QDir(folder).filePath(QLatin1String(kClip));
    if (!QFileInfo::exists(clip) || !QFileInfo::exists(QDir(folder).filePath(QLatin1String(kLogo)))) {
        std::fprintf(stderr, "no %s or %s in %s: run scripts/make-fixtures.sh build/fixtures\n", kClip, kLogo,
                     qPrintable(folder));
        return 1;
    }
    // The players' registry: the plug-ins beside this program.
    std::shared_ptr<KVRDeviceOutput> outputs[2];
    for (const auto &output : KVREngineBase::availableOutputs()) {
        for (int n = 0; n < 2; ++n) {
            if (output->name() == QStringLiteral("Virtual Output %1").arg(n + 1))
                outputs[n] = output;
        }
    }
    QObject *plugin = KVREngineBase::deviceController() ? virtualOutputPlugin(*KVREngineBase::deviceController())
                                                         : nullptr;
    if (!outputs[0] || !outputs[1] || !plugin) {
        std::fprintf(stderr, "no virtual outputs in %s/plugins: build the bench_playout_channels target\n",
                     qPrintable(QCoreApplication::applicationDirPath()));
        return 1;
    }
    platform::Defaults::standard().setValue(DevicePlaybackController::kUseImagesAsLogosKey, false);
    Services services(folder);

    Channel first(outputs[0], clip);
    Channel second(outputs[1], clip);
    Phase alone;
    Phase both;
    std::unique_ptr<frametrace::ThreadSampler> sampler;
    if (trace) {
        KVRFrameTrace::take();
        KVRFrameTrace::setEnabled(true);
        sampler = std::make_unique<frametrace::ThreadSampler>();
    }
    if (!play({&first}, plugin, seconds, &alone))
        return 1;
    KVRFrameTrace::setEnabled(false);
    if (sampler)
        sampler->stop();
    std::printf("one player alone, %.0f s:\n", alone.seconds);
    printChannel(first);
    std::printf("  processor time a frame put out (whole process): %.2f ms\n", alone.processorPerFrameMs());
    if (trace) {
        const int slow = frametrace::printSlowPulls(KVRFrameTrace::take(), kSlowPullMs, sampler.get());
        std::printf("  pulls that waited more than %.0f ms for their render: %d\n", kSlowPullMs, slow);
    }
    std::fflush(stdout);
    if (trace) {
        KVRFrameTrace::take();
        KVRFrameTrace::setEnabled(true);
        sampler = std::make_unique<frametrace::ThreadSampler>();
    }
    if (!play({&first, &second}, plugin, seconds, &both))
        return 1;
    KVRFrameTrace::setEnabled(false);
    if (sampler)
        sampler->stop();
    std::printf("two players at once, %.0f s:\n", both.seconds);
    printChannel(first);
    printChannel(second);
    if (trace) {
        const int slow = frametrace::printSlowPulls(KVRFrameTrace::take(), kSlowPullMs, sampler.get(), kDetailedSlowPulls);
        std::printf("  pulls that waited more than %.0f ms for their render: %d\n", kSlowPullMs, slow);
    }
    const double ratio = alone.processorPerFrameMs() > 0 ? both.processorPerFrameMs() / alone.processorPerFrameMs() : 0;
    const long long late = delta(first, "latePulls") + delta(second, "latePulls");
    std::printf("  processor time a frame put out (whole process): %.2f ms, %.2f x one player's  (goal <= %.2f: %s)\n",
                both.processorPerFrameMs(), ratio, kProcessorGoal, ratio <= kProcessorGoal ? "met" : "MISSED");
    std::printf("  late pulls on both outputs: %lld  (goal 0: %s)\n", late, late == 0 ? "met" : "MISSED");
    const bool held = late == 0 && ratio <= kProcessorGoal;
    std::printf("result: cores=%d late=%lld ratio=%.3f held=%s\n", int(bench::usableCores().size()), late, ratio,
                held ? "yes" : "no");
    bench::printMachine();
    return held ? 0 : 3;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    int seconds = kDefaultSeconds;
    std::vector<int> counts;
    bool here = false;
    bool trace = false;
    const QStringList arguments = application.arguments().mid(1);
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--seconds") && arguments.value(i + 1).toInt() > 0) {
            seconds = arguments.at(++i).toInt();
        } else if (argument == QLatin1String("--cores") && !bench::coreCounts(arguments.value(i + 1)).empty()) {
            counts = bench::coreCounts(arguments.at(++i));
        } else if (argument == QLatin1String("--here")) {
            here = true;
        } else if (argument == QLatin1String("--trace")) {
            trace = true;
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--cores 8,4,2] [--here [--trace]]\n", argv[0]);
            return 2;
        }
    }
    if (here)
        return runHere(seconds, trace);

    const int usable = int(bench::usableCores().size());
    if (counts.empty()) {
        counts.push_back(usable);
        for (int count : {6, 4, 3, 2}) {
            if (count < usable)
                counts.push_back(count);
        }
    }
    std::sort(counts.begin(), counts.end(), std::greater<int>());
    bench::printMachine();
    int least = 0;
    QStringList summary;
    for (int count : counts) {
        std::printf("on %d cores:\n", count);
        std::fflush(stdout);
        QStringList results;
        const int status = bench::runOnCores(count, {QStringLiteral("--here"), QStringLiteral("--seconds"),
                                                     QString::number(seconds)},
                                             &results);
        summary.append(QStringLiteral("%1 cores: %2").arg(count).arg(results.isEmpty() ? QStringLiteral("no result")
                                                                                      : results.join(QLatin1Char(' '))));
        if (status != 0)
            break;
        least = count;
    }
    std::printf("two channels, %d s a phase, by cores:\n", seconds);
    for (const QString &line : summary)
        std::printf("  %s\n", qPrintable(line));
    if (least > 0)
        std::printf("least core count that held both goals: %d\n", least);
    else
        std::printf("no core count tried held both goals\n");
    bench::printMachine();
    return 0;
}
