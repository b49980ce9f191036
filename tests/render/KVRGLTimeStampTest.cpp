/*
 * Measures draws on the GPU with two kinds of timer, a single elapsed-time query and a pair of
 * timestamps. The fixture prepares a frame buffer, a quad and a costly shader; a test then creates
 * a timer, draws, marks the end and reads the result. A timer created with true runs at once, one
 * created with false waits for markIn. Durations differ between machines, so results are compared
 * with each other and with the wall clock, not with fixed times.
 */
#include "RenderTestSupport.h"

#include "KVRIOLib/render/KVRGLTimeStamp.h"
#include "KVRIOLib/render/KVRGLTimeStamp2.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

#include <QOpenGLContext>

#include <chrono>
#include <regex>

using vantelo::test::GLContextTest;

namespace {

// A 1080 frame buffer and a fragment shader with some work per pixel, so
// that a draw takes the GPU a measurable time.
class GPUTimerTest : public GLContextTest
{
protected:
    void SetUp() override
    {
        GLContextTest::SetUp();
        // A fatal failure in the base SetUp only leaves that function, so it must be asked for
        // here, before any GL call.
        if (HasFatalFailure())
            return;
        frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(1920, 1080), {QStringLiteral("timed")}, 0,
                                                                  0, 0, 0, &textures);
        KVROpenGLUtility::createDefaultVertex2DBuffer(&buffer, &vertexArray);
        program = buildProgram(R"(#version 330 core
            layout(location = 0) in vec3 position;
            layout(location = 1) in vec2 texCoord;
            out vec2 uv;
            void main() { gl_Position = vec4(position.xy, 0.0, 1.0); uv = texCoord; })",
                               R"(#version 330 core
            in vec2 uv;
            out vec4 color;
            void main() {
                vec2 z = uv;
                for (int i = 0; i < 32; ++i) z = vec2(z.x * z.x - z.y * z.y, 2.0 * z.x * z.y) + uv;
                color = vec4(fract(z), 0.5, 1.0);
            })");
        // llvmpipe answers the first time-elapsed query of a context with
        // its end time instead of the duration; spend it here.
        if (auto warmUp = KVRGLTimeStamp::create(QStringLiteral("warm-up"), nullptr, true)) {
            draw(1);
            warmUp->markOut();
            warmUp->elapsed();
        }
    }

    void TearDown() override
    {
        // GoogleTest runs TearDown even after SetUp has failed, so there may be no context, or no
        // lock on it, to delete with.
        if (context && locker.owns_lock()) {
            gl()->glDeleteProgram(program);
            context->addVBOToDelete(buffer, vertexArray);
            context->addFBOToDelete(frameBuffer);
            for (const auto &texture : textures)
                context->addTextureToDelete(texture);
            // Empties the deletion lists filled above; this has to happen before the base class
            // lets go of the context.
            context->cleanup();
        }
        GLContextTest::TearDown();
    }

    // The draw calls only queue work, so the GPU may still be busy when this returns. All bindings
    // are set back to 0 for the code that follows.
    void draw(int times)
    {
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        gl()->glViewport(0, 0, 1920, 1080);
        gl()->glUseProgram(program);
        gl()->glBindVertexArray(vertexArray);
        for (int i = 0; i < times; ++i)
            gl()->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
        gl()->glBindVertexArray(0);
        gl()->glUseProgram(0);
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }

    QList<std::shared_ptr<KVROpenGLTexture>> textures;
    GLuint frameBuffer = 0;
    GLuint buffer = 0;
    GLuint vertexArray = 0;
    GLuint program = 0;
};

} // namespace

TEST_F(GPUTimerTest, ATimeElapsedQueryMeasuresADraw)
{
    const int measured = 42;
    // Taken before the timer is created and read again after glFinish, so the wall-clock span
    // encloses the whole GPU span.
    const auto wallStart = std::chrono::steady_clock::now();
    auto timer = KVRGLTimeStamp::create(QStringLiteral("draw"), &measured, true);
    ASSERT_TRUE(timer);
    draw(4);
    timer->markOut();
    gl()->glFinish();
    const auto wall = std::chrono::steady_clock::now() - wallStart;

    // The result of a query arrives some time after its end, so it is polled for.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return timer->isAvailable(); }));
    const uint64_t elapsed = timer->elapsed();
    EXPECT_GT(elapsed, 0u);
    // Nanoseconds: no more than the wall-clock time the draw took.
    EXPECT_LE(elapsed, uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(wall).count()) + 1000000u);
    EXPECT_EQ(timer->elapsed(), elapsed) << "read once, then kept";

    // The draw is what is measured: an empty stretch takes less.
    auto empty = KVRGLTimeStamp::create(QStringLiteral("nothing"), nullptr, true);
    // Nothing is drawn between creation and end, so this is the cost of the timer alone.
    empty->markOut();
    EXPECT_LT(empty->elapsed(), elapsed);
    // This kind of timer knows only a duration, so both points in time stay 0.
    EXPECT_EQ(timer->inTimeStamp(), 0u);
    EXPECT_EQ(timer->outTimeStamp(), 0u);
    EXPECT_EQ(timer->description(), QStringLiteral("draw"));
    EXPECT_EQ(timer->item(), &measured);

    testing::internal::CaptureStderr();
    timer->logInUsec();
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(line, std::regex("[0-9]+\\.[0-9]{6} us\n"))) << line;
    // The line has six decimals, so 1234567 ns would read 1234.567000 us. That keeps every
    // nanosecond, and stod stops at the blank before the unit, so the values can be compared
    // exactly.
    EXPECT_EQ(std::stod(line), double(elapsed) / 1000.0);
}

TEST_F(GPUTimerTest, TwoTimestampsMeasureADrawAndMayNest)
{
    auto outer = KVRGLTimeStamp2::create(QStringLiteral("outer"), nullptr, true);
    ASSERT_TRUE(outer);
    draw(2);
    // Timestamps are separate points in time, so pairs may overlap. GL allows only one active
    // elapsed-time query at once, which could not nest like this.
    auto inner = KVRGLTimeStamp2::create(QStringLiteral("inner"), nullptr, false);
    ASSERT_TRUE(inner);
    inner->markIn();
    draw(2);
    inner->markOut();
    outer->markOut();

    const uint64_t outerElapsed = outer->elapsed();
    const uint64_t innerElapsed = inner->elapsed();
    EXPECT_GT(innerElapsed, 0u);
    // The outer pair spans all four draws and the inner one only the last two.
    EXPECT_GE(outerElapsed, innerElapsed);
    EXPECT_EQ(outer->outTimeStamp() - outer->inTimeStamp(), outerElapsed);
    EXPECT_LE(outer->inTimeStamp(), inner->inTimeStamp());
    EXPECT_GE(outer->outTimeStamp(), inner->outTimeStamp());
    EXPECT_EQ(outer->elapsed(), outerElapsed);
}

TEST(GPUTimer, NoTimerWithoutAContext)
{
    // The case depends on earlier tests having left no context current on this thread; otherwise
    // create could succeed.
    ASSERT_EQ(QOpenGLContext::currentContext(), nullptr);
    EXPECT_FALSE(KVRGLTimeStamp::create(QStringLiteral("none"), nullptr, false));
    EXPECT_FALSE(KVRGLTimeStamp2::create(QStringLiteral("none"), nullptr, false));
}
