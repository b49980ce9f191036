// 100 textured graphic items prepared and rendered per 1920 x 1080 frame,
// as the compositor does it (prepareForTime, render, cleanup), against the
// same 100 quads drawn with bare GL calls (the same program and texture, a
// vertex array per quad, the matrix and opacity set per draw), measured in
// turn in the same run. Each frame ends with glFinish, so the figures hold
// the GPU's work (Mesa's llvmpipe without a GPU). Goal: items no worse than
// 1.5 times the bare calls. Needs X and GL:
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_graphics_items
#include "KVRIOLib/graphics/GLVertex3D.h"
#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRKeyFrameAnimation.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "KVRIOLib/render/MatrixUtil.h"

#include <QGuiApplication>
#include <QOpenGLFunctions_3_3_Core>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <mutex>
#include <vector>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// The grid and the spacing in main place every quad wholly inside the target before it turns. The
// heading printed at the end says 100 in plain text, so it has to change along with these two.
constexpr int kColumns = 10;
constexpr int kRows = 10;
constexpr int kItemWidth = 160;
constexpr int kItemHeight = 90;
constexpr int kRounds = 7;
constexpr int kFramesPerRound = 20;

// The mean over one round of 20 frames. The frame must wait for the GPU itself, as both frames
// here do, or the clock would stop with drawing still queued.
double msPerFrame(const std::function<void()> &frame)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kFramesPerRound; ++i)
        frame();
    const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kFramesPerRound;
}

// Takes its own copy, so the caller's order survives the sort. With 7 rounds it returns index 3,
// the true middle; an even number would give the upper of the two middle values. The list must not
// be empty.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    auto context = std::make_shared<KVROpenGLContext>();
    if (!context->isValid()) {
        std::fprintf(stderr, "no GL 3.3 core context (run under xvfb-run)\n");
        return 1;
    }
    // Held until main returns. Being declared after the context and before the items and the
    // texture, the lock is let go after those locals are destroyed but before this function drops
    // its own hold on the context.
    std::lock_guard hold(*context);
    QOpenGLFunctions_3_3_Core *gl = context->functions();
    const auto shaders = KVRShaderManager::sharedShaderManager();

    GLuint target = 0, frameBuffer = 0;
    gl->glGenTextures(1, &target);
    gl->glBindTexture(GL_TEXTURE_2D, target);
    // Null data only reserves the storage. The picture is drawn into this texture through the
    // frame buffer and read back from there.
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    gl->glGenFramebuffers(1, &frameBuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);

    // One texture for every quad: half-transparent orange, premultiplied.
    std::vector<uint32_t> pixels(std::size_t(kItemWidth) * kItemHeight, 0x80004080u);
    // The texture receives a bare pointer into pixels, which therefore has to stay alive and
    // unresized at least until generateTexture has run.
    auto texture = std::make_shared<KVROpenGLTexture>(QStringLiteral("bench"), GL_TEXTURE_2D, 0, pixels.data(),
                                                      QSizeF(kItemWidth, kItemHeight), GL_LINEAR, GL_LINEAR,
                                                      GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr, KVRTextureState::DataReady,
                                                      false);
    if (!texture->generateTexture()) {
        std::fprintf(stderr, "texture upload failed\n");
        return 1;
    }

    KVRGraphicContext graphicContext;
    graphicContext.setIsScreenPreview(false);
    // Output, view and projection rectangle are all 1920 x 1080, so one unit of an item's frame is
    // one pixel of the target. The bare quads use this projection matrix too.
    graphicContext.setOutputSize(QSizeF(kWidth, kHeight));
    graphicContext.setViewSize(QSizeF(kWidth, kHeight));
    graphicContext.setOrthoRectFor169(QRectF(0, 0, kWidth, kHeight));

    // Both kinds of frame begin here, so this cost is the same on each side of the ratio. The
    // frame buffer and viewport are bound again each time rather than relied on from the previous
    // frame.
    auto startFrame = [&] {
        context->setupStateVariable();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        gl->glViewport(0, 0, kWidth, kHeight);
        gl->glClearColor(0, 0, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(0, 0, kWidth, kHeight);
    };

    // The items, in a grid, each turning slowly (a rotation animation
    // evaluated every frame) at full opacity.
    std::vector<std::shared_ptr<KVRCGItem>> items;
    for (int row = 0; row < kRows; ++row) {
        for (int column = 0; column < kColumns; ++column) {
            // Steps of 190 and 105 leave gaps of 30 and 15 pixels between unturned quads. The last
            // one starts at 16 + 9 * 190 = 1726 and 20 + 9 * 105 = 965, and so ends at 1886 and
            // 1055, inside the frame.
            auto item = KVRCGItem::createWithFrame(
                QRectF(16 + column * 190, 20 + row * 105, kItemWidth, kItemHeight));
            item->setIsUserItem(false);
            item->setOpenGLContext(context);
            item->setTexture(texture);
            // 360 degrees over 100 units of time is 3.6 degrees per unit, the factor bareFrame
            // uses for its angle. Change one and the other must follow. The run takes 143 frames
            // of 0.04, under 6 units, so the last key is never reached.
            item->addAnimation(KVRKeyFrameAnimation::create(QStringLiteral("rotationZ"), {0.0, 100.0},
                                                            {KVRAnimationValue(0.0), 360.0}));
            items.push_back(item);
        }
    }

    // The bare quads: the same vertices in a vertex array each, the same
    // matrices, drawn with the same program and texture.
    struct Quad
    {
        GLuint vertexArray = 0;
        GLuint buffer = 0;
        QPointF anchor;
    };
    std::vector<Quad> quads;
    for (const auto &item : items) {
        Quad quad;
        quad.anchor = item->anchorPoint();
        // The corners come from the item itself, so both ways draw the same geometry. The anchor
        // given here must be the one bareFrame later translates by.
        const std::array<GLVertex3D, 4> vertices =
            item->verticesFromRect(item->frame(), QRectF(0, 0, 1, 1), Color::calibratedRGB(1, 1, 1, 1), quad.anchor);
        gl->glGenVertexArrays(1, &quad.vertexArray);
        // The vertex array has to be bound before the attribute calls: it records them together
        // with the buffer bound at that moment, so a draw later needs only this one bind.
        gl->glBindVertexArray(quad.vertexArray);
        gl->glGenBuffers(1, &quad.buffer);
        gl->glBindBuffer(GL_ARRAY_BUFFER, quad.buffer);
        gl->glBufferData(GL_ARRAY_BUFFER, sizeof(vertices), vertices.data(), GL_DYNAMIC_DRAW);
        gl->glEnableVertexAttribArray(0);
        gl->glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(GLVertex3D), nullptr);
        gl->glEnableVertexAttribArray(2);
        gl->glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, sizeof(GLVertex3D),
                                  reinterpret_cast<const void *>(offsetof(GLVertex3D, texCoord)));
        quads.push_back(quad);
    }
    // Unbound so that later attribute calls cannot alter the last quad's vertex array.
    gl->glBindVertexArray(0);
    const GLuint program = shaders->program(KVRShaderTexture);
    // Looked up once, outside the timed frames. A name the program does not have gives -1, and GL
    // silently ignores uniforms set at -1.
    const GLint mvpLocation = gl->glGetUniformLocation(program, "MVP");
    const GLint opacityLocation = gl->glGetUniformLocation(program, "uOpacity");
    const GLint samplerLocation = gl->glGetUniformLocation(program, "inSampler2D");

    double time = 0.0;
    // Every item is prepared before the first is rendered, and time moves on only after the frame
    // is finished, so all items of a frame share one moment.
    auto itemFrame = [&] {
        startFrame();
        for (const auto &item : items)
            item->prepareForTime(time);
        for (const auto &item : items)
            item->render(graphicContext);
        context->cleanup();
        gl->glFinish();
        time += 0.04;
    };
    double bareTime = 0.0;
    // Program, sampler and texture are set once, since all quads share them; matrix, opacity and
    // blending are set again for each draw. Its own clock advances by the same 0.04 as the items'
    // clock.
    auto bareFrame = [&] {
        startFrame();
        gl->glUseProgram(program);
        gl->glUniform1i(samplerLocation, 0);
        gl->glActiveTexture(GL_TEXTURE0);
        gl->glBindTexture(GL_TEXTURE_2D, texture->ID());
        const float angle = float(bareTime * 3.6);
        std::array<float, 16> modelView{}, mvp{};
        for (const Quad &quad : quads) {
            // The helpers change the matrix in place, so each quad starts again from identity;
            // otherwise it would inherit the position and turn of the one before.
            matrix4LoadIdentity(modelView.data());
            matrix4Translate(modelView.data(), float(quad.anchor.x()), float(quad.anchor.y()), 0.0f);
            matrix4RotateZ(modelView.data(), angle);
            matrix4Multiply(mvp.data(), graphicContext.projectionMatrix(), modelView.data());
            gl->glUniformMatrix4fv(mvpLocation, 1, GL_FALSE, mvp.data());
            gl->glUniform1f(opacityLocation, 1.0f);
            gl->glBindVertexArray(quad.vertexArray);
            // The source factor is GL_ONE because the texture's colours are already multiplied by
            // their alpha.
            gl->glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
            gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        }
        gl->glBindVertexArray(0);
        gl->glFinish();
        bareTime += 0.04;
    };

    // Warm up both (the first item frame makes the vertex buffers), and
    // check that both draw the same first picture.
    auto centrePixel = [&] {
        uint32_t pixel = 0;
        // The centre of the first quad: x = 16 + 80 = 96, and y = 1080 - 20 - 45 = 1015, because
        // glReadPixels counts rows from the bottom while the items' frames count from the top.
        gl->glReadPixels(16 + kItemWidth / 2, kHeight - 20 - kItemHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
        return pixel;
    };
    itemFrame();
    const uint32_t itemPixel = centrePixel();
    bareFrame();
    const uint32_t barePixel = centrePixel();
    // 0xff000000 is the opaque black of the clear, so two equal but empty pictures fail as well.
    if (itemPixel != barePixel || itemPixel == 0xff000000u) {
        std::fprintf(stderr, "the two ways do not draw the same picture (%08x, %08x)\n", itemPixel, barePixel);
        return 1;
    }
    // Both ways get the same number of warm-up frames, which keeps their two clocks, and so their
    // angles, in step.
    for (int i = 0; i < 2; ++i) {
        itemFrame();
        bareFrame();
    }
    std::vector<double> itemTimes, bareTimes;
    for (int round = 0; round < kRounds; ++round) {
        // The two take turns round by round, so a slow spell of the machine tends to fall on both.
        itemTimes.push_back(msPerFrame(itemFrame));
        bareTimes.push_back(msPerFrame(bareFrame));
    }
    const double itemsMs = median(itemTimes);
    const double bareMs = median(bareTimes);
    std::printf("100 textured items per 1920x1080 frame (median of %d rounds of %d frames)\n", kRounds,
                kFramesPerRound);
    std::printf("  items (prepareForTime + render + cleanup): %.3f ms/frame\n", itemsMs);
    std::printf("  bare GL calls, same program and texture:   %.3f ms/frame\n", bareMs);
    std::printf("  ratio items / bare: %.3f (goal <= 1.5)\n", itemsMs / bareMs);

    for (Quad &quad : quads) {
        gl->glDeleteVertexArrays(1, &quad.vertexArray);
        gl->glDeleteBuffers(1, &quad.buffer);
    }
    // The items go before the last cleanup, while the context is still locked.
    items.clear();
    context->cleanup();
    gl->glDeleteFramebuffers(1, &frameBuffer);
    gl->glDeleteTextures(1, &target);
    return 0;
}
