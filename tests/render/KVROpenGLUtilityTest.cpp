/*
 * Runs the OpenGL helpers on the fixture's context and judges them by what GL reports afterwards:
 * pixels read back, bindings, attachments, object names and the error queue. Quads go through
 * drawQuad, which draws them into a small frame buffer so that position and texture coordinates
 * come back as colours. Text output is checked in two ways, by a delegate that collects log
 * messages and by capturing standard error around the calls that print. The tests share one
 * context, so bindings are put back to 0 and the names made are deleted before a test ends.
 */
#include "RenderTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "TestSupport.h"
#include "platform/PixelBuffer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QUrl>

#include <cmath>
#include <mutex>

using vantelo::test::GLContextTest;

namespace {

// Collects log messages as "level|message" strings, so that one comparison checks both parts.
// Writing and searching take the same mutex, as a message may be delivered on a thread other than
// the one that waits for it.
class ShownMessages : public KVRLogControllerDelegate
{
public:
    void displayLogMessage(const QString &message, int32_t level) override
    {
        std::lock_guard lock(mutex);
        // The message goes in last, so a percent marker inside it is not taken for a place to
        // fill. Level 0 with the text "lost" is kept as "0|lost".
        shown.append(QStringLiteral("%1|%2").arg(level).arg(message));
    }
    bool has(const QString &entry) const
    {
        std::lock_guard lock(mutex);
        return shown.contains(entry);
    }
    // Mutable because has() is const and still has to lock.
    mutable std::mutex mutex;
    QStringList shown;
};

// Draws the quad of the vertex array into a new 16 x 16 frame buffer with
// the program and returns the pixels.
std::vector<uint8_t> drawQuad(GLContextTest *test, QOpenGLFunctions_3_3_Core *gl, GLuint program, GLuint vertexArray,
                              const std::function<std::vector<uint8_t>(int, int)> &read)
{
    // One description gives one texture, so textures.first() further down is the colour attachment
    // that was drawn to.
    QList<std::shared_ptr<KVROpenGLTexture>> textures;
    const GLuint frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(16, 16), {QStringLiteral("quad")}, 0,
                                                                           0, 0, 0, &textures);
    // The helper puts the earlier binding back, so the new frame buffer has to be bound here
    // before anything is drawn.
    gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    gl->glViewport(0, 0, 16, 16);
    // Cleared to alpha 0 while the fragment shader writes alpha 1, so a pixel the quad misses
    // shows up in the coverage check.
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glUseProgram(program);
    gl->glBindVertexArray(vertexArray);
    // A fan of four vertices makes the triangles 0-1-2 and 0-2-3, so the buffer must hold the
    // corners in order around the quad.
    gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    gl->glBindVertexArray(0);
    gl->glUseProgram(0);
    // Read while the frame buffer is still bound; after the next line the pixels would come from
    // the default one.
    std::vector<uint8_t> pixels = read(16, 16);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl->glDeleteFramebuffers(1, &frameBuffer);
    // Deleting a frame buffer does not delete the textures attached to it, so the texture is
    // cleaned separately.
    textures.first()->cleanTexture();
    return pixels;
}

} // namespace

// The quad covers the whole target, with texture coordinates running from
// (0, 0) at the bottom left to (1, 1) at the top right, and u repeated as the
// third component of attribute 0.
TEST_F(GLContextTest, TheDefaultQuadsCoverTheTargetWithTheirTextureCoordinates)
{
    // Takes only x and y for the position, because z holds the repeated u and would push the
    // corners apart in depth. That z leaves as blue instead, where the test can check it.
    const char *vertex2D = R"(#version 330 core
        layout(location = 0) in vec3 position;
        layout(location = 1) in vec2 texCoord;
        out vec3 value;
        void main() { gl_Position = vec4(position.xy, 0.0, 1.0); value = vec3(texCoord, position.z); })";
    // Folds the four components of attribute 1 into one number for blue: (0, 0, 0, 1) gives 1 - 0
    // - 0 - 0 = 1, read back as 255. The texture coordinates sit at location 2 here, not 1.
    const char *vertex3D = R"(#version 330 core
        layout(location = 0) in vec3 position;
        layout(location = 1) in vec4 extra;
        layout(location = 2) in vec2 texCoord;
        out vec3 value;
        void main() { gl_Position = vec4(position, 1.0); value = vec3(texCoord, extra.w - extra.x - extra.y - extra.z); })";
    const char *fragment = R"(#version 330 core
        in vec3 value;
        out vec4 color;
        void main() { color = vec4(value, 1.0); })";

    auto read = [this](int w, int h) { return readPixels(w, h); };
    for (bool threeD : {false, true}) {
        SCOPED_TRACE(threeD ? "3-D quad" : "2-D quad");
        GLuint buffer = 0, vertexArray = 0;
        if (threeD)
            KVROpenGLUtility::createDefaultVertex3DBuffer(&buffer, &vertexArray);
        else
            KVROpenGLUtility::createDefaultVertex2DBuffer(&buffer, &vertexArray);
        ASSERT_NE(buffer, 0u);
        ASSERT_NE(vertexArray, 0u);
        GLint size = 0;
        gl()->glBindBuffer(GL_ARRAY_BUFFER, buffer);
        gl()->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
        gl()->glBindBuffer(GL_ARRAY_BUFFER, 0);
        // With four vertices, 64 bytes are 16 a vertex, room for four floats: x, y, u and v. A
        // three-component position read from there picks up u as its z. The 3-D quad has 192 / 4 =
        // 48 bytes a vertex.
        EXPECT_EQ(size, threeD ? 192 : 64);
        GLint bound = -1;
        gl()->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &bound);
        EXPECT_EQ(bound, 0) << "the vertex array is left unbound";

        const GLuint program = buildProgram(threeD ? vertex3D : vertex2D, fragment);
        const std::vector<uint8_t> pixels = drawQuad(this, gl(), program, vertexArray, read);
        int worst = 0;
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                // Four bytes a pixel, rows from the bottom up: x = 2, y = 1 starts at byte (16 +
                // 2) * 4 = 72.
                const uint8_t *p = &pixels[size_t(y * 16 + x) * 4];
                // Coordinates are interpolated at pixel centres, hence the half: x = 0 gives 0.5 /
                // 16 * 255, rounded to 8, and x = 15 gives 247, so neither 0 nor 255 is reached.
                const int u = int(std::lround((x + 0.5) / 16.0 * 255.0));
                const int v = int(std::lround((y + 0.5) / 16.0 * 255.0));
                const int third = threeD ? 255 : u;
                worst = std::max({worst, std::abs(p[0] - u), std::abs(p[1] - v), std::abs(p[2] - third)});
                EXPECT_EQ(p[3], 255) << "pixel " << x << "," << y << " not covered";
            }
        }
        // Only the largest difference is kept and two steps of 255 are allowed, as interpolation
        // and rounding to bytes may differ slightly between drivers.
        EXPECT_LE(worst, 2);
        gl()->glDeleteProgram(program);
        context->addVBOToDelete(buffer, vertexArray);
        context->cleanup();
    }
}

TEST_F(GLContextTest, FrameBuffersGetTheirTexturesAndPutTheBindingBack)
{
    ShownMessages messages;
    KVRLogController::sharedLogController().setLogDelegate(&messages);

    // A frame buffer other than 0 is bound first. With 0 bound, a helper that merely unbinds at
    // the end would look the same as one that restores the earlier binding.
    GLuint previous = 0;
    gl()->glGenFramebuffers(1, &previous);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, previous);

    // Two targets with the given filters and names, attached in order.
    QList<std::shared_ptr<KVROpenGLTexture>> textures;
    const GLuint frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(
        QSizeF(32, 16), {QStringLiteral("first"), QStringLiteral("second")}, 0, 0, GL_LINEAR, GL_LINEAR, &textures);
    ASSERT_NE(frameBuffer, 0u);
    ASSERT_EQ(textures.size(), 2);
    GLint bound = 0;
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, GLint(previous));
    for (int i = 0; i < 2; ++i) {
        const auto &texture = textures.at(i);
        EXPECT_EQ(texture->state(), KVRTextureState::DataReady);
        EXPECT_EQ(texture->size(), QSizeF(32, 16));
        EXPECT_EQ(texture->magFilter(), GL_LINEAR);
        EXPECT_FALSE(texture->freeDataWhenDone());
        gl()->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        GLint attached = 0;
        // Asks GL which texture hangs at attachment i, so that the order of the list is compared
        // with the order of the attachments: "second" has to be at GL_COLOR_ATTACHMENT0 + 1.
        gl()->glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GLenum(GL_COLOR_ATTACHMENT0 + i),
                                                    GL_FRAMEBUFFER_ATTACHMENT_OBJECT_NAME, &attached);
        EXPECT_EQ(GLuint(attached), texture->ID());
    }
    EXPECT_EQ(gl()->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, previous);

    // No description: a frame buffer without attachments, logged as
    // incomplete, returned all the same.
    QList<std::shared_ptr<KVROpenGLTexture>> none;
    const GLuint bare = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(8, 8), {}, 0, 0, 0, 0, &none);
    EXPECT_NE(bare, 0u);
    EXPECT_TRUE(none.isEmpty());
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, GLint(previous));
    // The leading 0 is the level that ShownMessages puts in front. The status is printed in
    // decimal, so the text ends in "(err:36055)", which is 0x8CD7.
    const QString expected =
        QStringLiteral("0|error creating frameBuffer (err:%1)").arg(GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT);
    // The message need not have arrived when the call returns, so the test waits for it instead of
    // looking once.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return messages.has(expected); })) << messages.shown.join('\n').toStdString();

    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    for (GLuint name : {frameBuffer, bare, previous})
        context->addFBOToDelete(name);
    for (const auto &texture : textures)
        context->addTextureToDelete(texture);
    context->cleanup();
    // Taken off before messages, a local object, is destroyed; otherwise the controller would be
    // left with a dangling pointer.
    KVRLogController::sharedLogController().setLogDelegate(nullptr);
}

// This form fills a plain array of texture names instead of a list of texture objects, and unlike
// the newer one it does not restore the earlier binding.
TEST_F(GLContextTest, TheOlderFrameBufferFormUsesBareNames)
{
    testing::internal::CaptureStderr();
    GLuint frameBuffer = 0;
    GLuint textures[2] = {};
    KVROpenGLUtility::createFrameBufferForTextureWithSize(QSizeF(8, 4), 2, platform::kPixelFormat32BGRA, &frameBuffer,
                                                          textures);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Create FBO previous version"), std::string::npos);
    ASSERT_NE(frameBuffer, 0u);
    GLint bound = 0;
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(GLuint(bound), frameBuffer) << "the new frame buffer stays bound";
    EXPECT_EQ(gl()->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    // A generated name counts as a texture only after it has been bound once, so this shows more
    // than that a name was reserved.
    EXPECT_TRUE(gl()->glIsTexture(textures[0]));
    EXPECT_TRUE(gl()->glIsTexture(textures[1]));
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // The clean-up sets the caller's array to 0, and glIsTexture(0) is false in any case. Only
    // copies of the old names can show that the textures are really gone.
    const GLuint kept[2] = {textures[0], textures[1]};
    KVROpenGLUtility::cleanupFrameBufferWithID(frameBuffer, 2, textures);
    EXPECT_EQ(textures[0], 0u);
    EXPECT_EQ(textures[1], 0u);
    EXPECT_NE(frameBuffer, 0u) << "the caller's name is left as it was";
    EXPECT_FALSE(gl()->glIsFramebuffer(frameBuffer));
    EXPECT_FALSE(gl()->glIsTexture(kept[0]));
    EXPECT_FALSE(gl()->glIsTexture(kept[1]));
}

TEST_F(GLContextTest, GLErrorsAreDrainedToTheConsole)
{
    // The queue must be empty at the start, so that the single error counted later can only come
    // from the calls in between.
    EXPECT_EQ(KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("nothing")), 0);
    gl()->glEnable(0x1234);                   // GL_INVALID_ENUM
    gl()->glBindTexture(GL_TEXTURE_2D, 0xFFFF); // fine: a new name
    testing::internal::CaptureStderr();
    EXPECT_EQ(KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("after drawing:")), 1);
    // The code is printed in hexadecimal without a prefix: GL_INVALID_ENUM is 0x0500.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "after drawing: 500\n");
    // Asking GL directly shows that the error was taken off the queue and not just reported.
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));
    gl()->glBindTexture(GL_TEXTURE_2D, 0);
    const GLuint name = 0xFFFF;
    gl()->glDeleteTextures(1, &name);
}

TEST_F(GLContextTest, BitmapsAndImageFilesBecomeTextures)
{
    // Width and height differ, red grows with the column and green with the row, so swapped axes
    // or flipped rows change the result. Pixel (4, 1) is red 40, green 20, blue 200. Alpha is 255,
    // so premultiplying alters nothing.
    QImage bitmap(5, 3, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            bitmap.setPixel(x, y, qRgba(10 * x, 20 * y, 200, 255));
    // Format_ARGB32 pixels lie in memory as blue, green, red, alpha on a little-endian machine,
    // which is what GL_BGRA describes. With another order red and blue would change places below.
    const GLuint name = KVROpenGLTexture::create2DTextureFromContext(bitmap, GL_BGRA);
    ASSERT_NE(name, 0u);
    const std::vector<uint8_t> pixels = readTexture(name, 5, 3);
    // Row 0 of the bitmap is row 0 of the texture.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            const uint8_t *p = &pixels[size_t(y * 5 + x) * 4];
            EXPECT_EQ(p[0], 10 * x);
            EXPECT_EQ(p[1], 20 * y);
            EXPECT_EQ(p[2], 200);
        }
    gl()->glDeleteTextures(1, &name);
    // A null image gives the name 0, which needs no deleting.
    EXPECT_EQ(KVROpenGLTexture::create2DTextureFromContext(QImage(), GL_BGRA), 0u);

    const QString path = vantelo::test::makeTempFolder(QStringLiteral("images")) + QStringLiteral("/logo.png");
    ASSERT_TRUE(bitmap.save(path));
    testing::internal::CaptureStderr();
    GLuint loaded = 0;
    GLenum target = 0;
    QSizeF size;
    EXPECT_TRUE(KVROpenGLUtility::loadTextureFromImageAtURL(QUrl::fromLocalFile(path), &loaded, &target, &size));
    // The two failing calls, a missing file and an empty URL, also pass null for the three
    // results, so the failure paths must cope with having nowhere to write.
    EXPECT_FALSE(KVROpenGLUtility::loadTextureFromImageAtURL(QUrl::fromLocalFile(path + QStringLiteral(".none")),
                                                             nullptr, nullptr, nullptr));
    EXPECT_FALSE(KVROpenGLUtility::loadTextureFromImageAtURL(QUrl(), nullptr, nullptr, nullptr));
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("Please don't use it anymore"), std::string::npos);
    EXPECT_NE(console.find("time to load CGImageRef took"), std::string::npos);
    EXPECT_EQ(target, GLenum(GL_TEXTURE_2D));
    EXPECT_EQ(size, QSizeF(5, 3));
    // PNG is lossless, so the file has to give exactly the bytes uploaded from the bitmap, rows in
    // the same order and alpha included.
    EXPECT_EQ(readTexture(loaded, 5, 3), pixels);
    gl()->glDeleteTextures(1, &loaded);
}
