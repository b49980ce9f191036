/*
 * Gives each rendering test its own GL context, locked and current from SetUp to TearDown, plus
 * helpers that build programs and read pixels back. The helpers call GL through that context, so
 * they work only while the lock is held. Both ways of reading end in readPixels, readTexture by
 * way of a temporary frame buffer.
 */
#include "RenderTestSupport.h"

#include <QOpenGLContext>

namespace vantelo::test {

void GLContextTest::SetUp()
{
    context = std::make_unique<KVROpenGLContext>();
    ASSERT_TRUE(context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_NE(context->functions(), nullptr);
    // Locking also makes the context current, as the last assertion checks.
    locker = std::unique_lock<KVROpenGLContext>(*context);
    ASSERT_EQ(QOpenGLContext::currentContext(), context->openGLContext());
}

void GLContextTest::TearDown()
{
    // SetUp may have stopped before it took the lock; no GL call is allowed then.
    if (locker.owns_lock()) {
        if (gl()) {
            EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "a GL error was left behind";
        }
        locker.unlock();
    }
    // The lock object points at the context, so it is emptied before the context is destroyed.
    locker = {};
    context.reset();
}

GLuint GLContextTest::buildProgram(const char *vertexSource, const char *fragmentSource)
{
    // A failed compile is recorded without stopping, and the shader is still returned so that it
    // gets deleted below.
    auto compile = [this](GLenum type, const char *source) {
        const GLuint shader = gl()->glCreateShader(type);
        gl()->glShaderSource(shader, 1, &source, nullptr);
        gl()->glCompileShader(shader);
        GLint ok = 0;
        gl()->glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (!ok) {
            char log[1024] = {};
            gl()->glGetShaderInfoLog(shader, sizeof(log), nullptr, log);
            ADD_FAILURE() << "shader does not compile: " << log;
        }
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    const GLuint program = gl()->glCreateProgram();
    gl()->glAttachShader(program, vertex);
    gl()->glAttachShader(program, fragment);
    gl()->glLinkProgram(program);
    GLint ok = 0;
    gl()->glGetProgramiv(program, GL_LINK_STATUS, &ok);
    EXPECT_TRUE(ok) << "program does not link";
    // An attached shader is only marked here; GL frees it along with the program.
    gl()->glDeleteShader(vertex);
    gl()->glDeleteShader(fragment);
    return program;
}

std::vector<uint8_t> GLContextTest::readTexture(GLuint texture, int width, int height)
{
    // The caller's read binding is put back afterwards; the draw binding is never touched.
    GLint previousRead = 0;
    gl()->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previousRead);
    GLuint frameBuffer = 0;
    gl()->glGenFramebuffers(1, &frameBuffer);
    gl()->glBindFramebuffer(GL_READ_FRAMEBUFFER, frameBuffer);
    gl()->glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    EXPECT_EQ(gl()->glCheckFramebufferStatus(GL_READ_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    std::vector<uint8_t> pixels = readPixels(width, height);
    gl()->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(previousRead));
    gl()->glDeleteFramebuffers(1, &frameBuffer);
    return pixels;
}

std::vector<uint8_t> GLContextTest::readPixels(int width, int height)
{
    // The filler makes bytes that GL did not write recognisable.
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * 4, 0xCD);
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl()->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Back to GL's default of 4, not to whatever was set before.
    gl()->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return pixels;
}

} // namespace vantelo::test
