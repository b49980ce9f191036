// One UHD channel: 3840 x 2160p 50 '2vuy' (the catalogue's entry) with the
// 300 x 200 logo, fed a ProRes 422 UHD 50p index clip again and again,
// "Virtual Output 1" pulling (sink "discard"), on each engine in turn: the
// GPU engine and the direct engine.
//
// free [rounds]: the output in step mode, stepped as fast as it answers;
//   frames per second against the bare GL pass at the same size (upload one
//   '2vuy' UHD frame, convert it to RGB, blend the logo stretched over the
//   whole frame as the compositor draws its station logo, pack to '2vuy',
//   read back) written as bare GL calls on a context of its own, measured
//   in turn in the same run, rounds of 20 frames. Goal: the GPU engine at
//   0.9 of the bare pass or better (the median of the rounds' ratios). The
//   direct engine composes nothing: its figure is printed beside the same
//   bare pass for scale. The engines' figures include decoding (on the
//   sessions' threads) and the output's copy of each stepped frame. A
//   last round of the GPU engine is traced: each stepped frame split by
//   hand-off between the threads, and each render by stage.
// paced [frames]: the output on its real-time clock for 600 frames (12 s):
//   late pulls and skipped output slots from the output's statistics, the
//   engine's rendering and decompression ratios, then the bare pass alone
//   on the same cores (real time needs 50 frames a second of it) and its
//   split by stage.
// decode [rounds]: the clip read and decoded to '2vuy' through a
//   decompression session, every frame pulled as soon as it is there,
//   against the ffmpeg command decoding it to UYVY with as many threads as
//   our decoders take, in turn, best of the rounds. Goal: 1.0 or better.
//
// Each part takes one to three minutes on a quiet machine with 8 cores
// (more under load); "all" runs the three. The clip (6 s, 300 frames) is made
// once with the ffmpeg command into build/bench/media, which takes a minute
// or two. Needs X and GL (Mesa's llvmpipe without a GPU) and the virtual
// output built (build/bin/plugins):
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" \
//       build/bench/bench_playout_uhd [free [rounds] | paced [frames] | decode [rounds] | all] [--cores N]
// --cores N keeps the process on the first N cores it may run on, as
// taskset does. The machine, its cores and its load are printed first.

#include "BareGLSupport.h"
#include "DecodingBenchSupport.h"
#include "FrameTraceSupport.h"
#include "SessionBenchSupport.h"
#include "OutputRecorder.h"
#include "VirtualOutputSupport.h"

#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include <QDir>
#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kWidth = 3840;
constexpr int kHeight = 2160;
constexpr double kFrameRate = 50.0;
constexpr int kClipFrames = 300; // 6 s at 50
constexpr int kLogoWidth = 300;
constexpr int kLogoHeight = 200;
constexpr int kFramesPerRound = 20;
constexpr int kDefaultRounds = 3;
constexpr int kDefaultPacedFrames = 600;
constexpr int kDefaultDecodeRounds = 2;
const QString kDisplayModeName = QStringLiteral("3840 x 2160p 50");

// ---- the media ---------------------------------------------------------------------------------

// The frames carry the clip's number (1) and their own number (mod 256) as
// binary bars, 80 pixels a bit, in a band across rows 980-1179: the clip's
// bits from x = 160, the frame's from x = 480, a set bit white, a clear one
// black, grey elsewhere. The band is drawn at one pixel a bit and widened,
// which is far quicker than drawing it at full size. Stereo PCM sound.
// Made once; empty (and said) when it can't be.
QString indexClip()
{
    const QString bit = QStringLiteral("gt(bitand(%1\\,pow(2\\,X-%2))\\,0)");
    const QString picture =
        QStringLiteral("nullsrc=s=48x1:r=50,format=yuv444p,trim=end_frame=%1,"
                       "geq=lum='if(between(X,2,4),16+219*%2,if(between(X,6,13),16+219*%3,128))':cb=128:cr=128,"
                       "scale=%4:200:flags=neighbor,setsar=1,format=yuv422p,pad=%4:%5:0:980:color=gray")
            .arg(kClipFrames)
            .arg(bit.arg(QStringLiteral("1")).arg(2))
            .arg(bit.arg(QStringLiteral("N")).arg(6))
            .arg(kWidth)
            .arg(kHeight);
    const QString sound = QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1")
                              .arg(double(kClipFrames) / kFrameRate, 0, 'f', 3);
    return decodingbench::makeMedia(QStringLiteral("prores422_index_2160p50_6s.mov"),
                                    {"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound, "-ac", "2", "-c:v",
                                     "prores", "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le",
                                     "-shortest", "-f", "mov"},
                                    3600000, " (a minute or two)");
}

// The frame code of a '2vuy' picture read in the band's middle row; -1 for
// black or any other picture.
int frameCodeOf(const QByteArray &picture, int bytesPerRow)
{
    constexpr int row = 1080;
    if (picture.size() < qsizetype(row + 1) * bytesPerRow)
        return -1;
    const auto *line = reinterpret_cast<const uint8_t *>(picture.constData()) + std::size_t(row) * bytesPerRow;
    const auto [clip, frame] = bench::indexBarsOf(line);
    return clip == 1 ? frame : -1;
}

// What the stepped frames showed: each frame the next of the clip, or the
// clip starting again.
struct Sequence
{
    int frames = 0;
    int inOrder = 0;
    int repeated = 0;
    int other = 0; // black, or a frame out of order
    int last = -1;

    void add(int code)
    {
        ++frames;
        if (code < 0)
            ++other;
        else if (last >= 0 && code == last)
            ++repeated;
        else if (last < 0 || code == (last + 1) % 256 || code == 0)
            ++inOrder;
        else
            ++other;
        last = code;
    }
};

// The virtual output at UHD 50p '2vuy' with two channels of 24-bit sound,
// frames discarded, on the clock named ("step" or "realtime").
void setUpUHDDiscarding(KVRDeviceOutput &output, const QString &clock)
{
    output.setSettingsDictionary({{QStringLiteral("sink"), QStringLiteral("discard")},
                                  {QStringLiteral("clock"), clock},
                                  {QStringLiteral("bufferFormat"), QStringLiteral("2vuy")},
                                  {QStringLiteral("numberOfChannels"), 2},
                                  {QStringLiteral("bitsPerChannel"), 24},
                                  {QStringLiteral("displayModeName"), kDisplayModeName}});
}

// One stepped frame; false (and said) when the step failed.
bool step(QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output, Sequence *sequence)
{
    QVariantMap result;
    QMetaObject::invokeMethod(plugin, "stepOutput", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, result),
                              Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    const QVariantList frames = result.value(QStringLiteral("frames")).toList();
    if (frames.size() != 1) {
        std::fprintf(stderr, "step failed: %s\n", qPrintable(result.value(QStringLiteral("error")).toString()));
        return false;
    }
    const QVariantMap frame = frames.first().toMap();
    if (sequence)
        sequence->add(frameCodeOf(frame.value(QStringLiteral("picture")).toByteArray(),
                                  frame.value(QStringLiteral("bytesPerRow")).toInt()));
    QCoreApplication::processEvents();
    return true;
}

// ---- the bare pass -----------------------------------------------------------------------------

struct BarePass
{
    QOpenGLFunctions_3_3_Core *gl = nullptr;
    GLuint source = 0;  // 1920 x 2160 '2vuy' texels
    GLuint logo = 0;    // 300 x 200 premultiplied RGBA
    GLuint picture = 0; // 3840 x 2160 RGBA
    GLuint pictureFrameBuffer = 0;
    GLuint packed = 0;  // 1920 x 2160 '2vuy' texels
    GLuint packedFrameBuffer = 0;
    GLuint quadBuffer = 0, quadArray = 0;
    GLuint itemBuffer = 0, itemArray = 0;
    GLuint toRgb = 0, logoProgram = 0, pack = 0;
    GLint logoMatrix = -1, logoOpacity = -1;
    std::vector<uint8_t> frame;
    std::vector<uint8_t> readBack;

    void setUp(QOpenGLFunctions_3_3_Core *functions)
    {
        gl = functions;
        frame = baregl::patternFrame2vuy(kWidth, kHeight);
        const std::vector<uint8_t> logoPixels = baregl::logoPixels(kLogoWidth, kLogoHeight);
        readBack.resize(std::size_t(kWidth / 2) * kHeight * 4);
        source = baregl::texture(gl, kWidth / 2, kHeight, nullptr);
        logo = baregl::texture(gl, kLogoWidth, kLogoHeight, logoPixels.data());
        picture = baregl::texture(gl, kWidth, kHeight, nullptr);
        pictureFrameBuffer = baregl::frameBufferOf(gl, picture);
        packed = baregl::texture(gl, kWidth / 2, kHeight, nullptr);
        packedFrameBuffer = baregl::frameBufferOf(gl, packed);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        KVROpenGLUtility::createDefaultVertex2DBuffer(&quadBuffer, &quadArray);
        KVROpenGLUtility::createDefaultVertex3DBuffer(&itemBuffer, &itemArray);
        toRgb = baregl::bareProgram(gl, baregl::kBareVertex2D, baregl::kBareToRgb, false);
        logoProgram = baregl::bareProgram(gl, baregl::kBareItemVertex, baregl::kBareTexture, true);
        pack = baregl::bareProgram(gl, baregl::kBareVertex2D, baregl::kBareTo422, false);
        logoMatrix = gl->glGetUniformLocation(logoProgram, "MVP");
        logoOpacity = gl->glGetUniformLocation(logoProgram, "opacity");
        gl->glUseProgram(logoProgram);
        gl->glUniform1i(gl->glGetUniformLocation(logoProgram, "image"), 0);
        gl->glUseProgram(0);
    }

    void drawQuad(GLuint array)
    {
        gl->glBindVertexArray(array);
        gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        gl->glBindVertexArray(0);
    }

    // The stages of one frame, for a split of where its time goes.
    static constexpr int kStages = 5;
    static constexpr const char *kStageNames[kStages] = {
        "upload the '2vuy' frame", "convert it to RGB", "blend the logo over the whole frame",
        "pack to '2vuy'", "read back"};

    // With `stages`, each stage is finished before the next starts and its
    // time added there: slower than a frame run whole, which lets the
    // rasteriser overlap its stages.
    void outputFrame(double *stages = nullptr)
    {
        auto stage = Clock::now();
        const auto done = [&](int index) {
            if (!stages)
                return;
            gl->glFinish();
            const auto now = Clock::now();
            stages[index] += std::chrono::duration<double, std::milli>(now - stage).count();
            stage = now;
        };
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, source);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());
        done(0);

        gl->glDisable(GL_BLEND);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, pictureFrameBuffer);
        gl->glViewport(0, 0, kWidth, kHeight);
        gl->glUseProgram(toRgb);
        drawQuad(quadArray);
        done(1);
        // The station logo is an overlay of the whole output frame.
        static const GLfloat wholeFrame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        gl->glEnable(GL_BLEND);
        gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        gl->glUseProgram(logoProgram);
        gl->glUniformMatrix4fv(logoMatrix, 1, GL_FALSE, wholeFrame);
        gl->glUniform1f(logoOpacity, 1.0f);
        gl->glBindTexture(GL_TEXTURE_2D, logo);
        drawQuad(itemArray);
        gl->glDisable(GL_BLEND);
        done(2);

        gl->glBindFramebuffer(GL_FRAMEBUFFER, packedFrameBuffer);
        gl->glViewport(0, 0, kWidth / 2, kHeight);
        gl->glUseProgram(pack);
        gl->glBindTexture(GL_TEXTURE_2D, picture);
        drawQuad(quadArray);
        done(3);

        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, packedFrameBuffer);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, readBack.data());
        done(4);
    }

    void tearDown(KVROpenGLContext &context)
    {
        gl->glUseProgram(0);
        for (GLuint program : {toRgb, logoProgram, pack})
            gl->glDeleteProgram(program);
        const GLuint textures[] = {source, logo, picture, packed};
        gl->glDeleteTextures(4, textures);
        const GLuint frameBuffers[] = {pictureFrameBuffer, packedFrameBuffer};
        gl->glDeleteFramebuffers(2, frameBuffers);
        context.addVBOToDelete(quadBuffer, quadArray);
        context.addVBOToDelete(itemBuffer, itemArray);
        context.cleanup();
    }
};

// ---- figures -----------------------------------------------------------------------------------

using baregl::median;
using baregl::Round;
using baregl::timed;

// The bare pass alone on these cores: what they can do at all.
double bareAlone(KVROpenGLContext &bareContext, int frames)
{
    BarePass bare;
    std::lock_guard locker(bareContext);
    bare.setUp(bareContext.functions());
    bare.outputFrame();
    double best = 0;
    for (int round = 0; round < 3; ++round)
        best = std::max(best, timed(frames, [&] {
                                  bare.outputFrame();
                                  return true;
                              }).framesPerSecond);
    double stages[BarePass::kStages] = {};
    for (int i = 0; i < frames; ++i)
        bare.outputFrame(stages);
    bare.tearDown(bareContext);
    std::printf("the bare GL pass alone on these cores: %.1f frames/s, best of 3 rounds of %d (real time needs %.0f)\n",
                best, frames, kFrameRate);
    double whole = 0;
    for (double each : stages)
        whole += each / frames;
    std::printf("  by stage, each finished before the next (%.1f ms a frame so, against %.1f run whole):\n", whole,
                1000.0 / best);
    for (int i = 0; i < BarePass::kStages; ++i)
        std::printf("    %-40s %6.1f ms\n", BarePass::kStageNames[i], stages[i] / frames);
    return best;
}

// ---- the engines -------------------------------------------------------------------------------

// ---- running them -------------------------------------------------------------------------------

struct Engine
{
    const char *name;
    std::function<std::shared_ptr<KVREngineBase>()> make;
    bool composes; // measured against the bare pass's goal
};

// Starts the engine and steps until the clip is on air; false (and said)
// when it does not come.
bool onAir(KVREngineBase &engine, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output)
{
    if (!engine.startEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return false;
    }
    engine.startPlayback();
    // Black frames come at once while the clip opens: a time limit, not a
    // count of frames.
    const auto deadline = Clock::now() + 120s;
    while (Clock::now() < deadline) {
        Sequence sequence;
        if (!step(plugin, output, &sequence))
            return false;
        if (sequence.other == 0)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    std::fprintf(stderr, "the clip did not reach the output in 120 s\n");
    return false;
}

int freeRunning(const Engine &kind, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output,
                const QString &clip, const QString &logo, KVROpenGLContext &bareContext, int rounds)
{
    ClipForever owner(clip, logo);
    setUpUHDDiscarding(*output, QStringLiteral("step"));
    const std::shared_ptr<KVREngineBase> engine = kind.make();
    engine->setDelegate(&owner);
    engine->setSelectedOutput(output);
    const auto opened = Clock::now();
    if (!onAir(*engine, plugin, output)) {
        engine->stopEngine();
        engine->setDelegate(nullptr);
        return 1;
    }
    const double toAir = std::chrono::duration<double>(Clock::now() - opened).count();

    BarePass bare;
    {
        std::lock_guard locker(bareContext);
        bare.setUp(bareContext.functions());
        bare.outputFrame(); // first use compiles the draw paths
    }
    Sequence sequence;
    std::vector<double> ours, reference;
    double oursMs = std::numeric_limits<double>::max();
    double referenceMs = std::numeric_limits<double>::max();
    engine->renderingPerformanceRatio(); // from here
    for (int round = 0; round < rounds; ++round) {
        const Round engineRound = timed(kFramesPerRound, [&] { return step(plugin, output, &sequence); });
        bareContext.lock();
        const Round bareRound = timed(kFramesPerRound, [&] {
            bare.outputFrame();
            return true;
        });
        bareContext.unlock();
        if (engineRound.framesPerSecond <= 0)
            break;
        ours.push_back(engineRound.framesPerSecond);
        reference.push_back(bareRound.framesPerSecond);
        oursMs = std::min(oursMs, engineRound.processorMsPerFrame);
        referenceMs = std::min(referenceMs, bareRound.processorMsPerFrame);
    }
    const double renderingRatio = engine->renderingPerformanceRatio();
    const double decompressionRatio = engine->decompressionPerformanceRatio();
    // One more round, traced: where a stepped frame's time goes. The direct
    // engine's path has no marks.
    const std::vector<KVRFrameTrace::Mark> marks = frametrace::tracedSteps(
        kind.composes ? kFramesPerRound : 0, [&] { return step(plugin, output, nullptr); });
    engine->stopPlayback();
    engine->stopEngine();
    engine->setDelegate(nullptr);
    {
        std::lock_guard locker(bareContext);
        bare.tearDown(bareContext);
    }
    if (ours.empty())
        return 1;

    std::vector<double> ratios;
    for (std::size_t i = 0; i < ours.size(); ++i)
        ratios.push_back(ours[i] / reference[i]);
    const double ratio = median(ratios);
    std::printf("%s, free-running: %zu rounds of %d frames, in turn with the bare pass (on air after %.1f s)\n",
                kind.name, ours.size(), kFramesPerRound, toAir);
    std::printf("  frames stepped: %d, in order %d, repeated %d, black or out of order %d\n", sequence.frames,
                sequence.inOrder, sequence.repeated, sequence.other);
    std::printf("  %-22s best %6.1f frames/s (%.1f ms a frame), median %.1f\n", kind.name,
                *std::max_element(ours.begin(), ours.end()), 1000.0 / *std::max_element(ours.begin(), ours.end()),
                median(ours));
    std::printf("  %-22s best %6.1f frames/s (%.1f ms a frame), median %.1f\n", "bare GL pass",
                *std::max_element(reference.begin(), reference.end()),
                1000.0 / *std::max_element(reference.begin(), reference.end()), median(reference));
    if (kind.composes)
        std::printf("  ratio (engine / bare): %.2f median of the rounds' ratios  (goal >= 0.90: %s)\n", ratio,
                    ratio >= 0.9 ? "met" : "MISSED");
    else
        std::printf("  ratio (engine / bare): %.2f median of the rounds' ratios (for scale: it composes nothing)\n",
                    ratio);
    std::printf("  processor time a frame (least, whole process): %.1f ms engine (decoding included), %.1f ms bare\n",
                oursMs, referenceMs);
    std::printf("  engine's ratios (time / frame period): rendering %.2f, decompression %.2f\n", renderingRatio,
                decompressionRatio);
    if (kind.composes) {
        std::printf("  a traced round of %d stepped frames after the rounds:\n", kFramesPerRound);
        frametrace::printStepSplit(marks);
    }
    std::fflush(stdout);
    return 0;
}

int paced(const Engine &kind, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output, const QString &clip,
          const QString &logo, int frames)
{
    ClipForever owner(clip, logo);
    setUpUHDDiscarding(*output, QStringLiteral("realtime"));
    const std::shared_ptr<KVREngineBase> engine = kind.make();
    engine->setDelegate(&owner);
    engine->setSelectedOutput(output);
    if (!engine->startEngine()) {
        std::fprintf(stderr, "%s: the engine did not start\n", kind.name);
        engine->setDelegate(nullptr);
        return 1;
    }
    engine->startPlayback();
    engine->renderingPerformanceRatio(); // from here
    // The counts when the clip is on air: the first frames are black while
    // it opens.
    QVariantMap atPlaying;
    QVariantMap statistics;
    const auto started = Clock::now();
    const auto deadline = started + std::chrono::seconds(60 + frames / 10);
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents();
        statistics = statisticsOf(plugin, output);
        if (atPlaying.isEmpty() && engine->enginePlaybackStatus() == KVREnginePlaybackStatusPlaying)
            atPlaying = statistics;
        if (!atPlaying.isEmpty()
            && statistics.value(QStringLiteral("framesPulled")).toLongLong()
                   >= atPlaying.value(QStringLiteral("framesPulled")).toLongLong() + frames)
            break;
        std::this_thread::sleep_for(5ms);
    }
    const double renderingRatio = engine->renderingPerformanceRatio();
    const double decompressionRatio = engine->decompressionPerformanceRatio();
    engine->stopPlayback();
    engine->stopEngine();
    engine->setDelegate(nullptr);

    const auto value = [](const QVariantMap &map, const char *key) {
        return map.value(QString::fromLatin1(key)).toLongLong();
    };
    std::printf("%s, paced: the output's real-time clock at 50 frames a second, %d frames once the clip is on air\n",
                kind.name, frames);
    if (atPlaying.isEmpty()) {
        std::printf("  the engine never reported Playing in %.0f s\n",
                    std::chrono::duration<double>(Clock::now() - started).count());
        return 1;
    }
    const long long pulled = value(statistics, "framesPulled") - value(atPlaying, "framesPulled");
    const long long late = value(statistics, "latePulls") - value(atPlaying, "latePulls");
    const long long skipped = value(statistics, "skippedFrames") - value(atPlaying, "skippedFrames");
    std::printf("  frames pulled %lld (pictures %lld, missing %lld), late pulls %lld, output slots skipped %lld  "
                "(goal 0 late: %s)\n",
                pulled, value(statistics, "picturesReceived") - value(atPlaying, "picturesReceived"),
                value(statistics, "missingPictures") - value(atPlaying, "missingPictures"), late, skipped,
                late == 0 ? "met" : "MISSED");
    std::printf("  before the clip was on air (first %lld frames): late pulls %lld, skipped %lld\n",
                value(atPlaying, "framesPulled"), value(atPlaying, "latePulls"), value(atPlaying, "skippedFrames"));
    std::printf("  engine's ratios over the run (time / frame period): rendering %.2f, decompression %.2f\n",
                renderingRatio, decompressionRatio);
    std::fflush(stdout);
    return 0;
}

int decoding(const QString &clip, int rounds)
{
    const int threads = KVRDecoder::decodingThreadCount();
    int frames = 0;
    double ours = 0;
    double reference = 0;
    // A read-ahead of one second: the frames are pulled as they come, and
    // the queue need not hold more.
    if (!decodingbench::bestOfRounds(
            rounds, [&](double *seconds) { return decodingbench::sessionRound(clip, 1.0, seconds, &frames); },
            [&](double *seconds) { return decodingbench::ffmpegDecodeSeconds(clip, threads, seconds); }, &ours,
            &reference))
        return 1;
    const double oursFps = frames / ours;
    const double referenceFps = frames / reference;
    std::printf("decoding: ProRes 422 UHD 50p (%d frames) to '2vuy' through a session vs ffmpeg to UYVY, %d threads, "
                "start-up excluded, best of %d rounds\n",
                frames, threads, rounds);
    std::printf("  session %.1f frames/s, ffmpeg %.1f frames/s, ratio %.2f  (goal >= 1.0: %s; real time needs %.0f)\n",
                oursFps, referenceFps, oursFps / referenceFps, oursFps >= referenceFps ? "met" : "MISSED",
                kFrameRate);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QString part = QStringLiteral("all");
    int count = 0;
    int cores = 0;
    for (int i = 1; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == QLatin1String("--cores") && i + 1 < argc)
            cores = std::atoi(argv[++i]);
        else if (argument == QLatin1String("free") || argument == QLatin1String("paced")
                 || argument == QLatin1String("decode") || argument == QLatin1String("all"))
            part = argument;
        else if (std::atoi(argv[i]) > 0)
            count = std::atoi(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s [free [rounds] | paced [frames] | decode [rounds] | all] [--cores N]\n",
                         argv[0]);
            return 2;
        }
    }
    // Before any thread starts: every thread made later inherits it.
    if (cores > 0 && !decodingbench::pinToCores(cores)) {
        std::fprintf(stderr, "cannot keep to %d cores\n", cores);
        return 2;
    }
    QGuiApplication application(argc, argv);
    KVROpenGLContext bareContext;
    if (!bareContext.isValid()) {
        std::printf("no GL context: run under X (xvfb-run) with QT_QPA_PLATFORM=xcb; nothing measured\n");
        return 1;
    }
    std::printf("%s\n", qPrintable(KVROpenGLUtility::getGLContextDescription(bareContext)));
    std::printf("%s\n", qPrintable(baregl::machineDescription()));
    const QString clip = indexClip();
    const QString logo = logoFile();
    if (clip.isEmpty() || logo.isEmpty())
        return 1;

    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput(registry, &plugin, &output))
        return 1;
    std::printf("one channel at %s '2vuy', 300 x 200 logo, ProRes 422 UHD 50p index clip (%d frames)\n",
                qPrintable(kDisplayModeName), kClipFrames);
    std::fflush(stdout);

    const Engine engines[] = {
        {"GPU engine", [] { return std::shared_ptr<KVREngineBase>(KVRTorvexaEngineLib::create()); }, true},
        {"direct engine", [] { return std::shared_ptr<KVREngineBase>(KVRIOLibOstrel::create(QString())); }, false},
    };
    const bool all = part == QLatin1String("all");
    int status = 0;
    if (all || part == QLatin1String("free")) {
        for (const Engine &engine : engines)
            status |= freeRunning(engine, plugin, output, clip, logo, bareContext,
                                  count > 0 && !all ? count : kDefaultRounds);
    }
    if (all || part == QLatin1String("paced")) {
        for (const Engine &engine : engines)
            status |= paced(engine, plugin, output, clip, logo, count > 0 && !all ? count : kDefaultPacedFrames);
        bareAlone(bareContext, kFramesPerRound);
    }
    if (all || part == QLatin1String("decode"))
        status |= decoding(clip, count > 0 && !all ? count : kDefaultDecodeRounds);
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    std::printf("load after the run: %s\n", qPrintable(baregl::loadAverage()));
    return status;
}
