/*
 * Computes reference colours in double precision and draws test quads into RGBA8 frame buffers
 * whose pixels can be read back. A shader test makes textures and a target, puts its own program
 * in use, calls one of the draw methods and compares what readAttachment returns with the exact
 * values. The fixture owns the quads, textures and frame buffers made on the way and deletes them
 * in TearDown while the context is still locked. A separate helper searches the log files.
 */
#include "ShaderTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>

#include <algorithm>

namespace vantelo::test {

namespace {

// Red, green and blue weights of luma. They add up to 1, which is why grey has no chroma.
std::array<double, 3> weights(bool hd)
{
    return hd ? std::array<double, 3>{0.2126, 0.7152, 0.0722} : std::array<double, 3>{0.299, 0.587, 0.114};
}

} // namespace

// Code (235, 128, 128) gives luma 219 / 219 = 1 and no chroma, so 255 for each channel. Code 255
// in place of 235 gives about 278.3 unclamped and 255 clamped.
std::array<double, 3> exactRgb(int y, int cb, int cr, bool hd, bool clampToCube)
{
    const auto [kr, kg, kb] = weights(hd);
    const double luma = (y - 16) / 219.0;
    const double pb = (cb - 128) / 224.0;
    const double pr = (cr - 128) / 224.0;
    const double r = luma + 2 * (1 - kr) * pr;
    const double b = luma + 2 * (1 - kb) * pb;
    // Green follows from luma = kr r + kg g + kb b, so it needs red and blue before they are
    // clamped.
    const double g = (luma - kr * r - kb * b) / kg;
    auto unit = [clampToCube](double v) { return (clampToCube ? std::clamp(v, 0.0, 1.0) : v) * 255.0; };
    return {unit(r), unit(g), unit(b)};
}

// Pure red in BT.601 has luma 0.299 and gives about (81.5, 90.2, 240): the red difference 0.701 /
// 1.402 = 0.5 reaches the top of the chroma range.
std::array<double, 3> exactYCbCr(double r, double g, double b, bool hd)
{
    const auto [kr, kg, kb] = weights(hd);
    r /= 255.0;
    g /= 255.0;
    b /= 255.0;
    const double luma = kr * r + kg * g + kb * b;
    return {16 + 219 * luma, 128 + 224 * (b - luma) / (2 * (1 - kb)), 128 + 224 * (r - luma) / (2 * (1 - kr))};
}

void ShaderTest::SetUp()
{
    GLContextTest::SetUp();
    // An ASSERT in the base method leaves only that method, so without this check the GL calls
    // below would run without a usable context.
    if (HasFatalFailure())
        return;
    KVROpenGLUtility::createDefaultVertex2DBuffer(&quadBuffer, &quadArray);
    KVROpenGLUtility::createDefaultVertex3DBuffer(&itemBuffer, &itemArray);
}

void ShaderTest::TearDown()
{
    // The context is tested first because gl() dereferences it.
    if (context && locker.owns_lock() && gl()) {
        gl()->glUseProgram(0);
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        if (!texturesToDelete.empty())
            gl()->glDeleteTextures(GLsizei(texturesToDelete.size()), texturesToDelete.data());
        if (!frameBuffersToDelete.empty())
            gl()->glDeleteFramebuffers(GLsizei(frameBuffersToDelete.size()), frameBuffersToDelete.data());
        context->addVBOToDelete(quadBuffer, quadArray);
        context->addVBOToDelete(itemBuffer, itemArray);
        // Must come before the base TearDown, which looks for a GL error, releases the lock and
        // destroys the context.
        context->cleanup();
    }
    GLContextTest::TearDown();
}

GLuint ShaderTest::makeTexture(int width, int height, const void *pixels, GLenum format, GLenum type, GLint filter)
{
    GLuint texture = 0;
    gl()->glGenTextures(1, &texture);
    gl()->glBindTexture(GL_TEXTURE_2D, texture);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl()->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // Rows are taken as tightly packed; null pixels allocate the storage with undefined content.
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    gl()->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, format, type, pixels);
    gl()->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    // The fixture deletes it, so callers must not.
    texturesToDelete.push_back(texture);
    return texture;
}

TestFrameBuffer ShaderTest::makeFrameBuffer(int width, int height, int attachments)
{
    TestFrameBuffer target;
    target.width = width;
    target.height = height;
    gl()->glGenFramebuffers(1, &target.frameBuffer);
    frameBuffersToDelete.push_back(target.frameBuffer);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, target.frameBuffer);
    for (int i = 0; i < attachments; ++i) {
        const GLuint texture = makeTexture(width, height, nullptr);
        target.textures.push_back(texture);
        gl()->glFramebufferTexture2D(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i), GL_TEXTURE_2D, texture, 0);
    }
    EXPECT_EQ(gl()->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return target;
}

void ShaderTest::drawInto(const TestFrameBuffer &target, int width, int height, std::vector<int> attachments)
{
    // The list is a copy, so filling it in does not reach the caller.
    if (attachments.empty()) {
        for (int i = 0; i < int(target.textures.size()); ++i)
            attachments.push_back(i);
    }
    std::vector<GLenum> buffers;
    // The position in this list is the fragment output: {1} sends output 0 to attachment 1.
    // Attachments left out are neither cleared nor drawn.
    for (int i : attachments)
        buffers.push_back(GLenum(GL_COLOR_ATTACHMENT0 + i));
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, target.frameBuffer);
    gl()->glDrawBuffers(GLsizei(buffers.size()), buffers.data());
    gl()->glViewport(0, 0, target.width, target.height);
    // Clearing ignores the viewport, so whole attachments become 0 even when the quad covers only
    // width x height of them.
    gl()->glClearColor(0, 0, 0, 0);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    gl()->glViewport(0, 0, width, height);
    gl()->glDisable(GL_BLEND);
    gl()->glBindVertexArray(quadArray);
    gl()->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    gl()->glBindVertexArray(0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void ShaderTest::drawItemInto(const TestFrameBuffer &target, int width, int height)
{
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, target.frameBuffer);
    // Draw buffers are state of the frame buffer, so a selection left by drawInto has to be
    // replaced.
    gl()->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl()->glViewport(0, 0, width, height);
    gl()->glClearColor(0, 0, 0, 0);
    gl()->glClear(GL_COLOR_BUFFER_BIT);
    gl()->glDisable(GL_BLEND);
    gl()->glBindVertexArray(itemArray);
    gl()->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    gl()->glBindVertexArray(0);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

std::vector<uint8_t> ShaderTest::readAttachment(const TestFrameBuffer &target, int attachment, int width, int height)
{
    gl()->glBindFramebuffer(GL_READ_FRAMEBUFFER, target.frameBuffer);
    gl()->glReadBuffer(GLenum(GL_COLOR_ATTACHMENT0 + attachment));
    std::vector<uint8_t> pixels = readPixels(width, height);
    // The read buffer also stays with the frame buffer, hence the return to attachment 0.
    gl()->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl()->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    return pixels;
}

bool technicalLogContains(const QString &text)
{
    // Message newlines are stored as spaces, so the text searched for gets the same treatment.
    QString flat = text;
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QString folder = KVRLogController::sharedLogController().technicalLogFolderPath();
    return spinUntil(
        [&] {
            // Folder and files are read anew on each try, since the entry may arrive, or a file
            // appear, while waiting.
            const QStringList files = QDir(folder).entryList(QDir::Files);
            for (const QString &name : files) {
                QFile file(QDir(folder).filePath(name));
                if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(flat))
                    return true;
            }
            return false;
        },
        std::chrono::seconds(10));
}

} // namespace vantelo::test
