// One output frame of the GPU engine through the shader programs: a
// 1920 x 1080 '2vuy' frame uploaded, converted to RGB, a 300 x 200 logo
// composited over it, converted back to '2vuy' and read back. Frames per
// second through KVRShaderManager and our programs, against the same passes
// written here as bare GL calls with minimal programs of their own, measured
// in turn in the same run. Every pass is drawn 1:1, so the conversion
// programs run their 1:1 builds (checked). Needs X and GL (Mesa's llvmpipe
// without a GPU); pin it to measure on fewer cores:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_render_shaders
//   ... taskset -c 0,1 build/bench/bench_render_shaders
#include "BareGLSupport.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <vector>

namespace {

using namespace baregl;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kLogoWidth = 300;
constexpr int kLogoHeight = 200;
constexpr int kRounds = 15;
constexpr auto kRoundTime = std::chrono::milliseconds(400);

struct Pipeline {
    QOpenGLFunctions_3_3_Core *gl = nullptr;
    GLuint source = 0;       // 960 x 1080 '2vuy' texels
    GLuint logo = 0;         // 300 x 200 premultiplied RGBA
    GLuint rgbTarget = 0;    // 1920 x 1080 RGBA
    GLuint packedTarget = 0; // 960 x 1080 '2vuy'
    GLuint rgbFrameBuffer = 0;
    GLuint packedFrameBuffer = 0;
    GLuint quadBuffer = 0, quadArray = 0;
    GLuint itemBuffer = 0, itemArray = 0;
    GLfloat logoMatrix[16] = {};
    std::vector<uint8_t> frame;
    std::vector<uint8_t> readBack;
    bool oneToOne = false; // the last frame through the manager bound the 1:1 builds
};

GLint currentProgram(QOpenGLFunctions_3_3_Core *gl)
{
    GLint program = 0;
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return program;
}

void setUp(Pipeline &p)
{
    auto *gl = p.gl;
    p.frame.resize(std::size_t(kWidth) * kHeight * 2);
    for (std::size_t i = 0; i < p.frame.size(); i += 4) {
        const auto x = uint8_t(i / 8);
        p.frame[i] = uint8_t(128 + (x & 63));
        p.frame[i + 1] = uint8_t(16 + x % 200);
        p.frame[i + 2] = uint8_t(128 - (x & 63));
        p.frame[i + 3] = uint8_t(20 + x % 200);
    }
    std::vector<uint8_t> logo(std::size_t(kLogoWidth) * kLogoHeight * 4);
    for (std::size_t i = 0; i < logo.size(); i += 4) {
        const uint8_t alpha = uint8_t(i % 255);
        logo[i] = logo[i + 1] = logo[i + 2] = uint8_t(alpha / 2);
        logo[i + 3] = alpha;
    }
    p.readBack.resize(std::size_t(kWidth / 2) * kHeight * 4);
    p.source = texture(gl, kWidth / 2, kHeight, nullptr);
    p.logo = texture(gl, kLogoWidth, kLogoHeight, logo.data());
    p.rgbTarget = texture(gl, kWidth, kHeight, nullptr);
    p.packedTarget = texture(gl, kWidth / 2, kHeight, nullptr);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    p.rgbFrameBuffer = frameBufferOf(gl, p.rgbTarget);
    p.packedFrameBuffer = frameBufferOf(gl, p.packedTarget);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    KVROpenGLUtility::createDefaultVertex2DBuffer(&p.quadBuffer, &p.quadArray);
    KVROpenGLUtility::createDefaultVertex3DBuffer(&p.itemBuffer, &p.itemArray);
    // The unit quad scaled to 300 x 200 pixels, near the top right corner.
    const GLfloat sx = float(kLogoWidth) / kWidth;
    const GLfloat sy = float(kLogoHeight) / kHeight;
    const GLfloat matrix[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, 1 - sx - 0.05f, 1 - sy - 0.05f, 0, 1};
    std::copy(std::begin(matrix), std::end(matrix), p.logoMatrix);
}

void upload(Pipeline &p)
{
    auto *gl = p.gl;
    gl->glBindTexture(GL_TEXTURE_2D, p.source);
    gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.frame.data());
}

void readBack(Pipeline &p)
{
    auto *gl = p.gl;
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, p.packedFrameBuffer);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, kWidth / 2, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.readBack.data());
}

void drawQuad(Pipeline &p, GLuint array)
{
    p.gl->glBindVertexArray(array);
    p.gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    p.gl->glBindVertexArray(0);
}

// Through the shader manager and our programs.
void frameWithManager(Pipeline &p, KVRShaderManager &shaders)
{
    auto *gl = p.gl;
    upload(p);
    gl->glDisable(GL_BLEND);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, p.rgbFrameBuffer);
    gl->glViewport(0, 0, kWidth, kHeight);
    shaders.useShader(KVRShaderYuv2rgb, GL_TEXTURE_2D, p.source);
    p.oneToOne = currentProgram(gl) == GLint(shaders.oneToOneProgram(KVRShaderYuv2rgb));
    drawQuad(p, p.quadArray);

    gl->glEnable(GL_BLEND);
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, p.logo);
    shaders.useShader(KVRShaderTexture, p.logoMatrix, 1.0);
    drawQuad(p, p.itemArray);
    gl->glDisable(GL_BLEND);

    gl->glBindFramebuffer(GL_FRAMEBUFFER, p.packedFrameBuffer);
    gl->glViewport(0, 0, kWidth / 2, kHeight);
    shaders.useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, p.rgbTarget);
    p.oneToOne = p.oneToOne && currentProgram(gl) == GLint(shaders.oneToOneProgram(KVRShaderRgb2yuv422));
    drawQuad(p, p.quadArray);
    readBack(p);
}

struct BarePrograms {
    GLuint toRgb = 0, logo = 0, to422 = 0;
    GLint logoMatrix = -1, logoOpacity = -1;
};

// The same passes with bare GL calls.
void frameBare(Pipeline &p, const BarePrograms &programs)
{
    auto *gl = p.gl;
    upload(p);
    gl->glDisable(GL_BLEND);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, p.rgbFrameBuffer);
    gl->glViewport(0, 0, kWidth, kHeight);
    gl->glUseProgram(programs.toRgb);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, p.source);
    drawQuad(p, p.quadArray);

    gl->glEnable(GL_BLEND);
    gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl->glUseProgram(programs.logo);
    gl->glUniformMatrix4fv(programs.logoMatrix, 1, GL_FALSE, p.logoMatrix);
    gl->glUniform1f(programs.logoOpacity, 1.0f);
    gl->glBindTexture(GL_TEXTURE_2D, p.logo);
    drawQuad(p, p.itemArray);
    gl->glDisable(GL_BLEND);

    gl->glBindFramebuffer(GL_FRAMEBUFFER, p.packedFrameBuffer);
    gl->glViewport(0, 0, kWidth / 2, kHeight);
    gl->glUseProgram(programs.to422);
    gl->glBindTexture(GL_TEXTURE_2D, p.rgbTarget);
    drawQuad(p, p.quadArray);
    readBack(p);
}

Round measure(const std::function<void()> &frame)
{
    frame(); // warm up: first use compiles the draw paths
    int frames = 0;
    const double processorStart = processorMs();
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    while (now - start < kRoundTime) {
        frame();
        ++frames;
        now = std::chrono::steady_clock::now();
    }
    return {frames / std::chrono::duration<double>(now - start).count(), (processorMs() - processorStart) / frames};
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    KVROpenGLContext context;
    if (!context.isValid()) {
        std::printf("no GL context: run under X (xvfb-run) with QT_QPA_PLATFORM=xcb; nothing measured\n");
        return 1;
    }
    const QString description = KVROpenGLUtility::getGLContextDescription(context);
    std::lock_guard locker(context);
    Pipeline pipeline;
    pipeline.gl = context.functions();
    setUp(pipeline);
    KVRShaderManager shaders(
        QList<uint64_t>{KVRShaderYuv2rgb, KVRShaderTexture, KVRShaderRgb2yuv422});
    BarePrograms bare;
    bare.toRgb = bareProgram(pipeline.gl, kBareVertex2D, kBareToRgb, false);
    bare.logo = bareProgram(pipeline.gl, kBareItemVertex, kBareTexture, true);
    bare.to422 = bareProgram(pipeline.gl, kBareVertex2D, kBareTo422, false);
    bare.logoMatrix = pipeline.gl->glGetUniformLocation(bare.logo, "MVP");
    bare.logoOpacity = pipeline.gl->glGetUniformLocation(bare.logo, "opacity");
    pipeline.gl->glUseProgram(bare.logo);
    pipeline.gl->glUniform1i(pipeline.gl->glGetUniformLocation(bare.logo, "image"), 0);

    // In turn, so that both see the same machine load. The best round of
    // each is what the machine can do when least disturbed by other work on
    // it; the medians are printed beside it.
    // The processor time a frame takes is printed too: other work on a
    // shared machine slows a round down but hardly changes it.
    std::vector<double> ours, reference;
    double oursProcessorMs = std::numeric_limits<double>::max();
    double referenceProcessorMs = std::numeric_limits<double>::max();
    for (int round = 0; round < kRounds; ++round) {
        const Round our = measure([&] { frameWithManager(pipeline, shaders); });
        const Round bareRound = measure([&] { frameBare(pipeline, bare); });
        ours.push_back(our.framesPerSecond);
        reference.push_back(bareRound.framesPerSecond);
        oursProcessorMs = std::min(oursProcessorMs, our.processorMsPerFrame);
        referenceProcessorMs = std::min(referenceProcessorMs, bareRound.processorMsPerFrame);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(reference.begin(), reference.end());
    const double oursBest = ours.back();
    const double referenceBest = reference.back();
    const double oursMedian = ours[ours.size() / 2];
    const double referenceMedian = reference[reference.size() / 2];

    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("%s\n", qPrintable(description));
    std::printf("cores this process may run on: %d\n", cores);
    std::printf("conversions drawn with the 1:1 builds: %s\n", pipeline.oneToOne ? "yes" : "NO");
    std::printf("1920 x 1080 '2vuy' frame: upload, to RGB, 300 x 200 logo, to '2vuy', read back\n");
    std::printf("best of %d rounds, in turn:\n", kRounds);
    std::printf("shader manager and programs:   %7.1f frames/s (%.2f ms a frame)\n", oursBest, 1000.0 / oursBest);
    std::printf("bare GL passes:                %7.1f frames/s (%.2f ms a frame)\n", referenceBest,
                1000.0 / referenceBest);
    std::printf("ratio (ours / bare):           %7.2f (medians: %.1f / %.1f = %.2f)\n", oursBest / referenceBest,
                oursMedian, referenceMedian, oursMedian / referenceMedian);
    std::printf("processor time a frame (least): %.2f ms ours, %.2f ms bare, ratio (bare / ours) %.2f\n",
                oursProcessorMs, referenceProcessorMs, referenceProcessorMs / oursProcessorMs);

    pipeline.gl->glUseProgram(0);
    for (GLuint program : {bare.toRgb, bare.logo, bare.to422})
        pipeline.gl->glDeleteProgram(program);
    for (uint64_t id : {KVRShaderYuv2rgb, KVRShaderTexture, KVRShaderRgb2yuv422}) {
        pipeline.gl->glDeleteProgram(shaders.program(id));
        pipeline.gl->glDeleteProgram(shaders.oneToOneProgram(id));
    }
    const GLuint textures[] = {pipeline.source, pipeline.logo, pipeline.rgbTarget, pipeline.packedTarget};
    pipeline.gl->glDeleteTextures(4, textures);
    const GLuint frameBuffers[] = {pipeline.rgbFrameBuffer, pipeline.packedFrameBuffer};
    pipeline.gl->glDeleteFramebuffers(2, frameBuffers);
    context.addVBOToDelete(pipeline.quadBuffer, pipeline.quadArray);
    context.addVBOToDelete(pipeline.itemBuffer, pipeline.itemArray);
    context.cleanup();
    return 0;
}
