// The GPU engine on air at 1080i 59.94 '2vuy' with a logo, fed by a long
// ProRes 422 1080p 29.97 index clip that its session decodes ahead, pulled by
// "Virtual Output 1" (sink "discard").
//
// free: the output in step mode, stepped as fast as it answers; frames per
// second, against the bare GL pass doing the same work per output frame
// (upload one '2vuy' 1920 x 1080 frame; per field, convert it to RGB and
// composite the 300 x 200 logo over it, stretched over the whole frame as
// the compositor draws its station logo; weave the two fields and pack them
// to '2vuy'; read back) written as bare GL calls on a context of its own,
// measured in turn in the same run. Goal: at least 0.9 of the bare pass,
// the median of the rounds' ratios (each round measures both in turn, so a
// ratio compares figures taken under the same load).
// A third figure, the bare pass with the frame converted once into an RGB
// picture that each field draws as a texture, as the engine's player item
// and compositor do, tells the cost of that shape from the engine's own.
// The engine's figure includes decoding (on the session's threads) and the
// output's copy of each stepped frame; the bare pass decodes nothing.
// A last round is traced: each stepped frame split by hand-off between the
// benchmark's thread, the output's thread and the mixer's rendering queue,
// and each render by stage.
//
// paced: the output on its real-time clock for 600 frames; late pulls and
// skipped frames from the output's statistics. Goal: none, on 2 cores.
//
// Needs X and GL (Mesa's llvmpipe without a GPU), and the virtual output
// built (build/bin/plugins). The clip and the logo are made once with the
// ffmpeg command into build/bench/media.
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_playout_gpuengine free [rounds]
//   ... taskset -c 0,1 build/bench/bench_playout_gpuengine paced [frames]
// Without an argument both parts run, on the cores the process is given.
// The cores it ran on are printed first.

#include "OutputRecorder.h"
#include "VirtualOutputSupport.h"
#include "BareGLSupport.h"
#include "DecodingBenchSupport.h"
#include "FrameTraceSupport.h"

#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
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

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLogoWidth = 300;
constexpr int kLogoHeight = 200;
constexpr int kClipFrames = 900; // 30 s at 29.97
constexpr int kFramesPerRound = 60;
constexpr int kDefaultRounds = 8;
constexpr int kDefaultPacedFrames = 600;

// ---- the media ---------------------------------------------------------------------------------

// The index clip (number 1) with stereo PCM sound, made once.
QString indexClip()
{
    const QString sound = QStringLiteral("sine=frequency=1000:sample_rate=48000:duration=%1")
                              .arg(double(kClipFrames) * 1001 / 30000, 0, 'f', 3);
    return decodingbench::makeMedia(QStringLiteral("prores422_index_1080p2997_30s.mov"),
                                    {"-f", "lavfi", "-i", decodingbench::indexPictureFilter(1, "30000/1001", kClipFrames),
                                     "-f", "lavfi", "-i", sound, "-ac", "2", "-c:v", "prores_ks", "-profile:v", "2",
                                     "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-shortest", "-f", "mov"});
}

// The (clip, frame) codes of a '2vuy' picture read in its middle row; -1
// for black or any other picture.
struct Codes
{
    int clip = -1;
    int frame = -1;
};

Codes codesOf(const QByteArray &picture, int bytesPerRow)
{
    constexpr int row = 540;
    if (picture.size() < qsizetype(row + 1) * bytesPerRow)
        return {};
    const auto *line = reinterpret_cast<const uint8_t *>(picture.constData()) + std::size_t(row) * bytesPerRow;
    const auto [clip, frame] = bench::indexBarsOf(line);
    if (clip <= 0 || frame < 0)
        return {};
    return {clip, frame};
}

// ---- the engine's owner --------------------------------------------------------------------

// What the stepped frames showed: in order means each frame the next of the
// clip (both fields of an output frame come from one source frame here), or
// the clip starting again.
struct Sequence
{
    int frames = 0;
    int inOrder = 0;
    int repeated = 0;
    int other = 0; // black, or a frame out of order
    int last = -1;

    void add(const Codes &codes)
    {
        ++frames;
        if (codes.clip < 0) {
            ++other;
        } else if (last >= 0 && codes.frame == last) {
            ++repeated;
        } else if (last < 0 || codes.frame == (last + 1) % 256 || codes.frame == 0) {
            ++inOrder;
        } else {
            ++other;
        }
        last = codes.clip < 0 ? -1 : codes.frame;
    }
};

// One stepped frame; false (and said) when the step failed.
bool step(QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output, Sequence *sequence)
{
    QVariantMap result;
    QMetaObject::invokeMethod(plugin, "stepOutput", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, result),
                              Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    KVRFrameTrace::mark(KVRFrameTrace::Point::StepAnswered);
    const QVariantList frames = result.value(QStringLiteral("frames")).toList();
    if (frames.size() != 1) {
        std::fprintf(stderr, "step failed: %s\n", qPrintable(result.value(QStringLiteral("error")).toString()));
        return false;
    }
    const QVariantMap frame = frames.first().toMap();
    if (sequence)
        sequence->add(codesOf(frame.value(QStringLiteral("picture")).toByteArray(),
                              frame.value(QStringLiteral("bytesPerRow")).toInt()));
    QCoreApplication::processEvents();
    KVRFrameTrace::mark(KVRFrameTrace::Point::StepDone);
    return true;
}

// ---- the bare pass -----------------------------------------------------------------------------

// Weaves two full-height RGB fields (even rows counted from the first row
// read back from the upper one, odd rows from the lower one) and packs the
// result to '2vuy'.
const char *kBareWeaveTo422 = R"(#version 330
uniform sampler2D upper;
uniform sampler2D lower;
out vec4 colour;
vec3 code(vec3 c) {
    float y = dot(vec3(0.2126, 0.7152, 0.0722), c);
    return vec3(16.0 + 219.0 * y, 128.0 + 224.0 * (c.b - y) / 1.8556, 128.0 + 224.0 * (c.r - y) / 1.5748) / 255.0;
}
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 a, b;
    if ((p.y & 1) == 0) {
        a = code(texelFetch(upper, ivec2(2 * p.x, p.y), 0).rgb);
        b = code(texelFetch(upper, ivec2(2 * p.x + 1, p.y), 0).rgb);
    } else {
        a = code(texelFetch(lower, ivec2(2 * p.x, p.y), 0).rgb);
        b = code(texelFetch(lower, ivec2(2 * p.x + 1, p.y), 0).rgb);
    }
    colour = vec4(0.5 * (a.y + b.y), a.x, 0.5 * (a.z + b.z), b.x);
}
)";

struct BarePass
{
    QOpenGLFunctions_3_3_Core *gl = nullptr;
    GLuint source = 0;                // 960 x 1080 '2vuy' texels
    GLuint logo = 0;                  // 300 x 200 premultiplied RGBA
    GLuint fields[2] = {};            // 1920 x 1080 RGBA each
    GLuint fieldFrameBuffers[2] = {};
    GLuint packed = 0;                // 960 x 1080 '2vuy'
    GLuint packedFrameBuffer = 0;
    GLuint picture = 0;               // 1920 x 1080 RGBA: the frame converted once
    GLuint pictureFrameBuffer = 0;
    GLuint quadBuffer = 0, quadArray = 0;
    GLuint itemBuffer = 0, itemArray = 0;
    GLuint toRgb = 0, logoProgram = 0, weave = 0;
    GLint logoMatrix = -1, logoOpacity = -1;
    GLfloat matrix[16] = {};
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
        for (int f = 0; f < 2; ++f) {
            fields[f] = baregl::texture(gl, kWidth, kHeight, nullptr);
            fieldFrameBuffers[f] = baregl::frameBufferOf(gl, fields[f]);
        }
        packed = baregl::texture(gl, kWidth / 2, kHeight, nullptr);
        packedFrameBuffer = baregl::frameBufferOf(gl, packed);
        picture = baregl::texture(gl, kWidth, kHeight, nullptr);
        pictureFrameBuffer = baregl::frameBufferOf(gl, picture);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        KVROpenGLUtility::createDefaultVertex2DBuffer(&quadBuffer, &quadArray);
        KVROpenGLUtility::createDefaultVertex3DBuffer(&itemBuffer, &itemArray);
        // The station logo is an overlay of the whole output frame: the
        // compositor gives its item the frame of the format, so the
        // picture is stretched over every pixel and blended there.
        const GLfloat logoMatrixValues[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        std::copy(std::begin(logoMatrixValues), std::end(logoMatrixValues), matrix);

        toRgb = baregl::bareProgram(gl, baregl::kBareVertex2D, baregl::kBareToRgb, false);
        logoProgram = baregl::bareProgram(gl, baregl::kBareItemVertex, baregl::kBareTexture, true);
        weave = baregl::bareProgram(gl, baregl::kBareVertex2D, kBareWeaveTo422, false);
        logoMatrix = gl->glGetUniformLocation(logoProgram, "MVP");
        logoOpacity = gl->glGetUniformLocation(logoProgram, "opacity");
        gl->glUseProgram(logoProgram);
        gl->glUniform1i(gl->glGetUniformLocation(logoProgram, "image"), 0);
        gl->glUseProgram(weave);
        gl->glUniform1i(gl->glGetUniformLocation(weave, "upper"), 0);
        gl->glUniform1i(gl->glGetUniformLocation(weave, "lower"), 1);
        gl->glUseProgram(0);
    }

    void drawQuad(GLuint array)
    {
        gl->glBindVertexArray(array);
        gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        gl->glBindVertexArray(0);
    }

    // As the engine is built, the frame can instead be converted once into
    // an RGB picture that each field then draws as a texture (the player
    // item's pass, then the compositor's draw of the item): the same result
    // with one more full-frame pass and the clears of the targets.
    void outputFrame(bool convertedOnce = false)
    {
        gl->glBindTexture(GL_TEXTURE_2D, source);
        gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, frame.data());

        gl->glActiveTexture(GL_TEXTURE0);
        gl->glDisable(GL_BLEND);
        if (convertedOnce) {
            gl->glBindFramebuffer(GL_FRAMEBUFFER, pictureFrameBuffer);
            gl->glViewport(0, 0, kWidth, kHeight);
            gl->glClear(GL_COLOR_BUFFER_BIT);
            gl->glUseProgram(toRgb);
            gl->glBindTexture(GL_TEXTURE_2D, source);
            drawQuad(quadArray);
        }
        static const GLfloat wholeFrame[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
        for (GLuint frameBuffer : fieldFrameBuffers) {
            gl->glDisable(GL_BLEND);
            gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
            gl->glViewport(0, 0, kWidth, kHeight);
            if (convertedOnce) {
                gl->glClear(GL_COLOR_BUFFER_BIT);
                gl->glUseProgram(logoProgram);
                gl->glUniformMatrix4fv(logoMatrix, 1, GL_FALSE, wholeFrame);
                gl->glUniform1f(logoOpacity, 1.0f);
                gl->glBindTexture(GL_TEXTURE_2D, picture);
                drawQuad(itemArray);
            } else {
                gl->glUseProgram(toRgb);
                gl->glBindTexture(GL_TEXTURE_2D, source);
                drawQuad(quadArray);
            }
            gl->glEnable(GL_BLEND);
            gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            gl->glUseProgram(logoProgram);
            gl->glUniformMatrix4fv(logoMatrix, 1, GL_FALSE, matrix);
            gl->glUniform1f(logoOpacity, 1.0f);
            gl->glBindTexture(GL_TEXTURE_2D, logo);
            drawQuad(itemArray);
        }
        gl->glDisable(GL_BLEND);

        gl->glBindFramebuffer(GL_FRAMEBUFFER, packedFrameBuffer);
        gl->glViewport(0, 0, kWidth / 2, kHeight);
        gl->glUseProgram(weave);
        gl->glActiveTexture(GL_TEXTURE1);
        gl->glBindTexture(GL_TEXTURE_2D, fields[1]);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, fields[0]);
        drawQuad(quadArray);

        gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, packedFrameBuffer);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, readBack.data());
    }

    void tearDown(KVROpenGLContext &context)
    {
        gl->glUseProgram(0);
        for (GLuint program : {toRgb, logoProgram, weave})
            gl->glDeleteProgram(program);
        const GLuint textures[] = {source, logo, fields[0], fields[1], packed, picture};
        gl->glDeleteTextures(6, textures);
        const GLuint frameBuffers[] = {fieldFrameBuffers[0], fieldFrameBuffers[1], packedFrameBuffer,
                                       pictureFrameBuffer};
        gl->glDeleteFramebuffers(4, frameBuffers);
        context.addVBOToDelete(quadBuffer, quadArray);
        context.addVBOToDelete(itemBuffer, itemArray);
        context.cleanup();
    }
};

// ---- figures -----------------------------------------------------------------------------------

using baregl::median;
using baregl::Round;
using baregl::timed;

// ---- the two parts -----------------------------------------------------------------------------

// Starts the engine and steps until the clip is on air; false (and said)
// when it does not come.
bool onAir(KVRTorvexaEngineLib &engine, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output)
{
    if (!engine.startEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return false;
    }
    for (int i = 0; i < 600; ++i) {
        Sequence sequence;
        if (!step(plugin, output, &sequence))
            return false;
        if (sequence.other == 0)
            return true;
    }
    std::fprintf(stderr, "the clip did not reach the output in 600 frames\n");
    return false;
}

int freeRunning(KVRTorvexaEngineLib &engine, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output,
                KVROpenGLContext &bareContext, int rounds)
{
    setUp1080iDiscarding(*output, QStringLiteral("step"));
    engine.setSelectedOutput(output);
    if (!onAir(engine, plugin, output))
        return 1;

    BarePass bare;
    {
        std::lock_guard locker(bareContext);
        bare.setUp(bareContext.functions());
        bare.outputFrame(); // first use compiles the draw paths
        bare.outputFrame(true);
    }
    // In turn, so that all three meet the same machine load; the engine's
    // session decodes ahead while the bare passes run, as it does on air
    // between two pulls. The best round of each is what the machine does
    // when least disturbed; the medians are printed beside it.
    Sequence sequence;
    struct Figures
    {
        const char *name;
        std::function<bool()> frame;
        std::vector<double> framesPerSecond;
        double processorMs = std::numeric_limits<double>::max();
        double best() const { return *std::max_element(framesPerSecond.begin(), framesPerSecond.end()); }
    };
    Figures figures[] = {
        {"GPU engine, output stepped:", [&] { return step(plugin, output, &sequence); }, {}},
        {"bare GL pass:", [&] {
             bare.outputFrame();
             return true;
         }, {}},
        {"bare, converted once:", [&] {
             bare.outputFrame(true);
             return true;
         }, {}},
    };
    for (int round = 0; round < rounds; ++round) {
        for (Figures &each : figures) {
            const bool isBare = &each != &figures[0];
            if (isBare)
                bareContext.lock();
            const Round measured = timed(kFramesPerRound, each.frame);
            if (isBare)
                bareContext.unlock();
            if (measured.framesPerSecond <= 0)
                return 1;
            each.framesPerSecond.push_back(measured.framesPerSecond);
            each.processorMs = std::min(each.processorMs, measured.processorMsPerFrame);
        }
    }
    const double renderingRatio = engine.renderingPerformanceRatio();
    // One more round, traced: where a stepped frame's time goes.
    const std::vector<KVRFrameTrace::Mark> marks =
        frametrace::tracedSteps(kFramesPerRound, [&] { return step(plugin, output, nullptr); });
    engine.stopEngine();
    {
        std::lock_guard locker(bareContext);
        bare.tearDown(bareContext);
    }

    const Figures &ours = figures[0];
    const Figures &reference = figures[1];
    const Figures &convertedOnce = figures[2];
    std::printf("free-running: %d rounds of %d frames, in turn\n", rounds, kFramesPerRound);
    std::printf("  frames stepped: %d, in order %d, repeated %d, black or out of order %d\n", sequence.frames,
                sequence.inOrder, sequence.repeated, sequence.other);
    for (const Figures &each : figures)
        std::printf("  %-28s best %7.1f frames/s (%.2f ms a frame), median %.1f\n", each.name, each.best(),
                    1000.0 / each.best(), median(each.framesPerSecond));
    std::vector<double> roundRatios;
    for (std::size_t i = 0; i < ours.framesPerSecond.size(); ++i)
        roundRatios.push_back(ours.framesPerSecond[i] / reference.framesPerSecond[i]);
    const double ratio = median(roundRatios);
    std::printf("  ratio (engine / bare):       %7.2f median of the rounds' ratios, %.2f best, %.2f medians  "
                "(goal >= 0.90: %s)\n",
                ratio, ours.best() / reference.best(), median(ours.framesPerSecond) / median(reference.framesPerSecond),
                ratio >= 0.9 ? "met" : "MISSED");
    std::printf("  ratio (engine / bare converted once): %.2f best, %.2f medians\n", ours.best() / convertedOnce.best(),
                median(ours.framesPerSecond) / median(convertedOnce.framesPerSecond));
    // Other work on a shared machine slows a round down but hardly changes
    // the processor time a frame takes.
    std::printf("  processor time a frame (least, whole process): %.2f ms engine (decoding included), %.2f ms bare "
                "(ratio bare / engine %.2f), %.2f ms bare converted once (ratio %.2f)\n",
                ours.processorMs, reference.processorMs, reference.processorMs / ours.processorMs,
                convertedOnce.processorMs, convertedOnce.processorMs / ours.processorMs);
    std::printf("  engine's rendering ratio (render time / frame period): %.2f\n", renderingRatio);
    std::printf("  a traced round of %d stepped frames after the rounds:\n", kFramesPerRound);
    frametrace::printStepSplit(marks);
    return 0;
}

int paced(KVRTorvexaEngineLib &engine, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output,
          KVROpenGLContext &bareContext, int frames)
{
    setUp1080iDiscarding(*output, QStringLiteral("realtime"));
    engine.setSelectedOutput(output);
    if (!engine.startEngine()) {
        std::fprintf(stderr, "the engine did not start\n");
        return 1;
    }
    engine.renderingPerformanceRatio(); // from here
    // The statistics when the clip is on air: the first frames are black
    // while the clip opens.
    QVariantMap atPlaying;
    QVariantMap statistics;
    const auto deadline = Clock::now() + std::chrono::seconds(60 + frames / 15);
    while (Clock::now() < deadline) {
        QCoreApplication::processEvents();
        statistics = statisticsOf(plugin, output);
        if (atPlaying.isEmpty() && engine.enginePlaybackStatus() == KVREnginePlaybackStatusPlaying)
            atPlaying = statistics;
        if (statistics.value(QStringLiteral("framesPulled")).toLongLong() >= frames)
            break;
        std::this_thread::sleep_for(5ms);
    }
    const double renderingRatio = engine.renderingPerformanceRatio();
    const double decompressionRatio = engine.decompressionPerformanceRatio();
    engine.stopEngine();
    const auto value = [](const QVariantMap &map, const char *key) {
        return map.value(QString::fromLatin1(key)).toLongLong();
    };
    const long long late = value(statistics, "latePulls");
    const long long skipped = value(statistics, "skippedFrames");
    std::printf("paced: the output's real-time clock, 1080i 59.94 (29.97 frames, 59.94 fields a second)\n");
    std::printf("  frames pulled %lld (pictures %lld, missing %lld), late pulls %lld, skipped frames %lld  "
                "(goal 0: %s)\n",
                value(statistics, "framesPulled"), value(statistics, "picturesReceived"),
                value(statistics, "missingPictures"), late, skipped, late == 0 && skipped == 0 ? "met" : "MISSED");
    if (!atPlaying.isEmpty())
        std::printf("  of which before the clip was on air (first %lld frames): late pulls %lld, skipped frames %lld\n",
                    value(atPlaying, "framesPulled"), value(atPlaying, "latePulls"), value(atPlaying, "skippedFrames"));
    else
        std::printf("  the engine never reported Playing\n");
    std::printf("  engine's ratios over the run: rendering %.2f, decompression %.2f\n", renderingRatio,
                decompressionRatio);

    // What these cores can do at all: the bare pass alone, nothing else
    // running. Below the output's rate no engine keeps time here.
    BarePass bare;
    std::lock_guard locker(bareContext);
    bare.setUp(bareContext.functions());
    bare.outputFrame();
    double bareBest = 0;
    for (int round = 0; round < 3; ++round)
        bareBest = std::max(bareBest, timed(30, [&] {
                                          bare.outputFrame();
                                          return true;
                                      }).framesPerSecond);
    bare.tearDown(bareContext);
    std::printf("  the bare GL pass alone on these cores: %.1f frames/s, best of 3 rounds (the output needs %.2f)\n",
                bareBest, 30000.0 / 1001);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    if (part != QLatin1String("free") && part != QLatin1String("paced") && part != QLatin1String("both")) {
        std::fprintf(stderr, "usage: %s [free [rounds] | paced [frames] | both]\n", argv[0]);
        return 2;
    }
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 0;

    KVROpenGLContext bareContext;
    if (!bareContext.isValid()) {
        std::printf("no GL context: run under X (xvfb-run) with QT_QPA_PLATFORM=xcb; nothing measured\n");
        return 1;
    }
    const QString clip = indexClip();
    const QString logo = logoFile();
    if (clip.isEmpty() || logo.isEmpty())
        return 1;

    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput(registry, &plugin, &output))
        return 1;

    std::printf("%s\n", qPrintable(KVROpenGLUtility::getGLContextDescription(bareContext)));
    std::printf("%s\n", qPrintable(baregl::machineDescription()));
    std::printf("GPU engine at 1080i 59.94 '2vuy', 300 x 200 logo, ProRes 422 1080p 29.97 index clip (%d frames)\n",
                kClipFrames);

    ClipForever owner(clip, logo);
    int status = 0;
    {
        const auto engine = KVRTorvexaEngineLib::create();
        engine->setDelegate(&owner);
        if (part != QLatin1String("paced"))
            status |= freeRunning(*engine, plugin, output, bareContext, count > 0 ? count : kDefaultRounds);
        if (part != QLatin1String("free"))
            status |= paced(*engine, plugin, output, bareContext, count > 0 && part == QLatin1String("paced") ? count : kDefaultPacedFrames);
        engine->setDelegate(nullptr);
    }
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
    std::printf("clips asked for %d, started %d, failed %d\n", owner.asked.load(), owner.started.load(),
                owner.errors.load());
    std::printf("load after the run: %s\n", qPrintable(baregl::loadAverage()));
    return status;
}
