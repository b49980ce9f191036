/*
 * Draws small made-up pictures or a supplied texture through the shared manager's conversion,
 * field and blur shaders and keeps the results to be looked at: in the frame buffers' attachments,
 * m_readBack, m_secondReadBack and m_rgbaBuffer. No result is compared with an expected one. Most
 * tests need the image size, first texture and frame buffers set first; hasTestImage refuses them
 * otherwise. A test then saves the GL state, binds its target, sets the viewport, calls useShader
 * and draws the quad. yuvtorgb422 and rgba2yuv422 build their own input and replace the test frame
 * buffer. Only the constructor takes the context lock itself; the tests expect a current context.
 */
#include "KVRIOLib/render/KVRShaderTest.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/PixelBuffer.h"

#include <QOpenGLFunctions_3_3_Core>

#include <chrono>
#include <cstring>
#include <mutex>

namespace {

// Fetched anew on each call, since the functions belong to the context current at that moment. The
// result can be null: hasTestImage, yuvtorgb422, rgba2yuv422 and pboInit check it before any GL
// call.
QOpenGLFunctions_3_3_Core *gl()
{
    return KVROpenGLUtility::functions();
}

// Puts back the GL state a test changes, so that running a diagnostic on
// the engine's context leaves the engine's own state as it was.
class SavedState
{
public:
    // Draw and read buffer choices are state of each frame buffer object, not of the context, so
    // they are not saved here; every test selects the attachments it uses.
    SavedState()
    {
        auto *f = gl();
        f->glGetIntegerv(GL_VIEWPORT, m_viewport);
        f->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &m_drawFrameBuffer);
        f->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &m_readFrameBuffer);
        f->glGetIntegerv(GL_CURRENT_PROGRAM, &m_program);
        f->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &m_vertexArray);
        f->glGetIntegerv(GL_ACTIVE_TEXTURE, &m_activeTexture);
        f->glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &m_packBuffer);
        f->glGetIntegerv(GL_POLYGON_MODE, m_polygonMode);
        m_blend = f->glIsEnabled(GL_BLEND);
        m_scissor = f->glIsEnabled(GL_SCISSOR_TEST);
        // A texture binding belongs to a unit, so each unit is made active to be asked. Unit 0
        // stays active afterwards: makeTexture and textureImage bind on the active unit and so
        // disturb only a binding that is put back.
        f->glActiveTexture(GL_TEXTURE0);
        f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture0);
        f->glActiveTexture(GL_TEXTURE1);
        f->glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_texture1);
        f->glActiveTexture(GL_TEXTURE0);
        // Conversions write alpha as data (the second luma of '2vuy'): no
        // blending, and the whole target.
        f->glDisable(GL_BLEND);
        // The scissor box would also cut glClear and glBlitFramebuffer, not just the draws.
        f->glDisable(GL_SCISSOR_TEST);
    }
    ~SavedState()
    {
        auto *f = gl();
        f->glViewport(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(m_drawFrameBuffer));
        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(m_readFrameBuffer));
        f->glUseProgram(GLuint(m_program));
        f->glBindVertexArray(GLuint(m_vertexArray));
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(m_packBuffer));
        // The core profile sets one mode for both faces, so the first value is enough; the array
        // has two places because the query can write two.
        f->glPolygonMode(GL_FRONT_AND_BACK, GLenum(m_polygonMode[0]));
        f->glActiveTexture(GL_TEXTURE1);
        f->glBindTexture(GL_TEXTURE_2D, GLuint(m_texture1));
        f->glActiveTexture(GL_TEXTURE0);
        f->glBindTexture(GL_TEXTURE_2D, GLuint(m_texture0));
        // Last of the texture calls, because putting back the bindings of units 1 and 0 moves the
        // active unit.
        f->glActiveTexture(GLenum(m_activeTexture));
        m_blend ? f->glEnable(GL_BLEND) : f->glDisable(GL_BLEND);
        m_scissor ? f->glEnable(GL_SCISSOR_TEST) : f->glDisable(GL_SCISSOR_TEST);
    }

private:
    GLint m_viewport[4] = {};
    GLint m_drawFrameBuffer = 0;
    GLint m_readFrameBuffer = 0;
    GLint m_program = 0;
    GLint m_vertexArray = 0;
    GLint m_activeTexture = GL_TEXTURE0;
    GLint m_packBuffer = 0;
    GLint m_polygonMode[2] = {GL_FILL, GL_FILL};
    GLboolean m_blend = GL_FALSE;
    GLboolean m_scissor = GL_FALSE;
    GLint m_texture0 = 0;
    GLint m_texture1 = 0;
};

// Makes an RGBA8 texture of one level; null pixels reserve the storage with undefined content, for
// a texture that is drawn into. The caller owns the name. The binding of the active unit ends as
// 0, so call it inside a SavedState.
GLuint makeTexture(int width, int height, GLenum format, GLenum type, const void *pixels, GLint filter)
{
    auto *f = gl();
    GLuint texture = 0;
    f->glGenTextures(1, &texture);
    f->glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter wants mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled. The filter passed must therefore be GL_NEAREST or
    // GL_LINEAR.
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    f->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, format, type, pixels);
    f->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

// Level 0 of a 2-D texture in the format and type, 4 bytes a texel.
std::vector<uint8_t> textureImage(GLuint texture, GLenum format, GLenum type)
{
    auto *f = gl();
    f->glBindTexture(GL_TEXTURE_2D, texture);
    GLint width = 0;
    GLint height = 0;
    // The size is asked from GL, so the vector fits whatever texture is given. A texture without a
    // level 0 reports 0 x 0 and gives an empty vector.
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    f->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    // Rows are packed without padding, matching the width x height x 4 bytes reserved; 4 is GL's
    // default and is set again afterwards.
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    if (!pixels.empty())
        f->glGetTexImage(GL_TEXTURE_2D, 0, format, type, pixels.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    return pixels;
}

// Hands the name to the context's deletion queue, wrapped in the texture object the queue takes.
// It makes no GL call itself, so the destructor can use it. Name 0 is skipped, which lets callers
// pass members that were never filled.
void deleteTextureLater(KVROpenGLContext *context, GLuint name)
{
    if (name == 0 || !context)
        return;
    auto texture = std::make_shared<KVROpenGLTexture>();
    texture->setID(name);
    context->addTextureToDelete(texture);
}

} // namespace

// Does nothing but log when there is no valid context. Otherwise it holds the context lock to the
// end of the body, because making the quad and running the first test both issue GL calls.
KVRShaderTest::KVRShaderTest(KVROpenGLContext *context)
    : openGLContext(context)
{
    if (!openGLContext || !openGLContext->isValid()) {
        KVRConsole::log(QStringLiteral("KVRShaderTest: no GL context to test"));
        return;
    }
    std::lock_guard locker(*openGLContext);
    // Must come before yuvtorgb422, which returns early while the vertex array is 0.
    KVROpenGLUtility::createDefaultVertex2DBuffer(&m_vertexBufferObject, &m_vertexArrayObject);
    setImageSize(m_imageSize);
    yuvtorgb422();
}

KVRShaderTest::~KVRShaderTest()
{
    if (!openGLContext)
        return;
    // Queued, not deleted here: the object may go on a thread that does not
    // hold the context.
    openGLContext->addVBOToDelete(m_vertexBufferObject, m_vertexArrayObject);
    deleteOwnTestFrameBuffer();
    deleteYuvTexture();
    deletePBOs();
}

// Sizes everything that depends on the image: the read-back buffer, zeroed at 4 bytes a pixel
// (1920 x 1080 gives 8,294,400 bytes), and the projection. A negative width or height counts as 0
// x 0, which hasTestImage then refuses. The PBO ring is sized separately, in pboInit.
void KVRShaderTest::setImageSize(QSize size)
{
    m_imageSize = size.isValid() ? size : QSize(0, 0);
    m_rgbaBuffer.assign(std::size_t(m_imageSize.width()) * std::size_t(m_imageSize.height()) * 4, 0);
    m_graphicContext.setOutputSize(QSizeF(m_imageSize));
    m_graphicContext.setViewSize(QSizeF(m_imageSize));
    m_graphicContext.sizeToFit();
    m_graphicContext.updateProjectionMatrix();
}

void KVRShaderTest::setFirstTexture(GLuint texture, GLenum target)
{
    m_firstTexture = texture;
    m_target = target;
}

// The supplied frame buffer and textures stay the caller's and are not deleted here. An own one is
// released first, while its names are still known. textures[i] has to be the texture attached at
// colour attachment i: testYUV422 draws to an attachment and then samples or reads it by this
// array.
void KVRShaderTest::setTestFrameBuffer(GLuint frameBuffer, const std::array<GLuint, 3> &textures)
{
    deleteOwnTestFrameBuffer();
    m_testFrameBuffer = frameBuffer;
    m_fboTextures = textures;
    m_ownsTestFrameBuffer = false;
}

// No ownership is taken, and there is no own second frame buffer to release. The field tests need
// its three attachments: two for the separated fields, the third for the woven picture.
void KVRShaderTest::setTestFrameBuffer2(GLuint frameBuffer, const std::array<GLuint, 3> &textures)
{
    m_testFrameBuffer2 = frameBuffer;
    m_fboTextures2 = textures;
}

// The gate of the tests that use the set image, logging under the test's name why it refuses. It
// checks only that the size is not empty and the names are not 0; that the frame buffer is large
// enough and has the attachments a test draws to is up to whoever set it.
bool KVRShaderTest::hasTestImage(const char *test, bool needsSecondFrameBuffer) const
{
    if (!gl() || m_vertexArrayObject == 0) {
        KVRConsole::logf("%s: no current GL context", test);
        return false;
    }
    if (m_imageSize.isEmpty() || m_testFrameBuffer == 0 || (needsSecondFrameBuffer && m_testFrameBuffer2 == 0)) {
        KVRConsole::logf("%s: set the test image size and frame buffers first", test);
        return false;
    }
    return true;
}

// Draws with whatever program, textures, viewport and draw buffer are set, so it comes last in a
// pass. The polygon mode is forced to fill because a line or point mode left on would draw only
// the quad's outline or corners.
void KVRShaderTest::drawQuad()
{
    auto *f = gl();
    f->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    f->glActiveTexture(GL_TEXTURE0);
    f->glBindVertexArray(m_vertexArrayObject);
    f->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    f->glBindVertexArray(0);
}

// One pass of a shader over the first texture into the test frame buffer's
// first attachment, at the image size.
void KVRShaderTest::drawFirstTextureWithShader(uint64_t shader, const char *test)
{
    auto *f = gl();
    SavedState saved;
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, m_imageSize.width(), m_imageSize.height());
    // After glViewport, because useShader compares the viewport with the source's size to choose
    // between the 1:1 and the general build.
    KVRShaderManager::sharedShaderManager()->useShader(shader, m_target, m_firstTexture);
    drawQuad();
    KVROpenGLUtility::logGLErrorWithMessage(QString::fromLatin1(test));
}

// Releases the test frame buffer only when this object made it; a supplied one is left untouched.
// Clearing the names and the flag makes a second call harmless, as when the destructor follows a
// replacement.
void KVRShaderTest::deleteOwnTestFrameBuffer()
{
    if (!m_ownsTestFrameBuffer)
        return;
    if (openGLContext && m_testFrameBuffer)
        openGLContext->addFBOToDelete(m_testFrameBuffer);
    for (GLuint &texture : m_fboTextures) {
        deleteTextureLater(openGLContext, texture);
        texture = 0;
    }
    m_testFrameBuffer = 0;
    m_ownsTestFrameBuffer = false;
}

void KVRShaderTest::deleteYuvTexture()
{
    deleteTextureLater(openGLContext, m_yuvTextureID);
    m_yuvTextureID = 0;
}

// A pixel buffer is an ordinary buffer object, so it goes through the same queue as the vertex
// buffers, with 0 for the vertex array it does not have.
void KVRShaderTest::deletePBOs()
{
    for (GLuint &buffer : m_pbo) {
        if (openGLContext && buffer)
            openGLContext->addVBOToDelete(buffer, 0);
        buffer = 0;
    }
}

// Gives the test frame buffer a single BGRA texture of the given size, owned by this object. A
// supplied frame buffer is forgotten, not deleted, so setTestFrameBuffer has to be called again
// before other tests can draw into it.
void KVRShaderTest::replaceOwnTestFrameBuffer(QSize size)
{
    deleteOwnTestFrameBuffer();
    if (!m_ownsTestFrameBuffer && m_testFrameBuffer != 0) {
        // A supplied one stays the developer's.
        m_testFrameBuffer = 0;
        m_fboTextures = {};
    }
    GLuint textures[1] = {0};
    KVROpenGLUtility::createFrameBufferForTextureWithSize(QSizeF(size), 1, platform::kPixelFormat32BGRA,
                                                          &m_testFrameBuffer, textures);
    m_fboTextures = {textures[0], 0, 0};
    m_ownsTestFrameBuffer = true;
}

// Takes a tiny picture from 4:2:2 to RGB and back: m_secondReadBack gets the RGB pixels,
// m_readBack the 4:2:2 result. It depends on neither the image size nor a supplied frame buffer.
void KVRShaderTest::yuvtorgb422()
{
    auto *f = gl();
    if (!f || m_vertexArrayObject == 0) {
        KVRConsole::log(QStringLiteral("yuvtorgb422: no current GL context"));
        return;
    }
    const auto shaders = KVRShaderManager::sharedShaderManager();
    SavedState saved;
    replaceOwnTestFrameBuffer(QSize(8, 1));

    // A picture of 4 x 1 '2vuy' pixels: 8 bytes, two RGBA texels.
    const uint64_t pattern = 0x19ab3182ab10bcf2ull;
    uint8_t yuvBuffer[8];
    // Copied in the machine's byte order: on a little-endian host the first byte is the constant's
    // lowest, f2, and the last is 19.
    std::memcpy(yuvBuffer, &pattern, sizeof(yuvBuffer));
    const QSizeF yuvSize = KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(4, 1), platform::kPixelFormat422YpCbCr8);
    // Nearest filtering, since each texel packs two pixels: blending neighbouring texels would mix
    // the samples of different pixel pairs.
    const GLuint yuvTexture =
        makeTexture(int(yuvSize.width()), int(yuvSize.height()), GL_RGBA, GL_UNSIGNED_BYTE, yuvBuffer, GL_NEAREST);
    KVRConsole::logf("yuvTexture from yuvBuffer %i", int(yuvTexture));

    // The picture as RGB, 4 x 1 (16 bytes), converted by the YUV program.
    const GLuint rgbaTexture = makeTexture(4, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr, GL_NEAREST);
    GLuint conversion = 0;
    f->glGenFramebuffers(1, &conversion);
    f->glBindFramebuffer(GL_FRAMEBUFFER, conversion);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, rgbaTexture, 0);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    // The full 4 pixels, twice the source texture's 2 texels. It has to be set before useShader,
    // which reads it.
    f->glViewport(0, 0, 4, 1);
    shaders->useShader(KVRShaderYuv2rgb, GL_TEXTURE_2D, yuvTexture);
    drawQuad();
    // Four texels of 4 bytes, so 16 bytes.
    m_secondReadBack = textureImage(rgbaTexture, GL_RGBA, GL_UNSIGNED_BYTE);
    KVRConsole::logf("rgbaTexture from glGetTexImage RGBA %i", int(rgbaTexture));

    // Back to 4:2:2: the 4 pixels make 2 texels of the 8 x 1 target.
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, 8, 1);
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    // Two texels for four pixels, so only the left 2 of the target's 8 texels are drawn. In
    // m_readBack (32 bytes) the picture is the first 8 bytes and the other 24 keep the cleared
    // zeros.
    f->glViewport(0, 0, int(yuvSize.width()), 1);
    KVRConsole::logf("drawing using RGBA 2 YUV 422 shader into %i", int(m_fboTextures[0]));
    shaders->useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, rgbaTexture);
    drawQuad();
    m_readBack = textureImage(m_fboTextures[0], GL_RGBA, GL_UNSIGNED_BYTE);

    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Deleted directly, not queued, because the context is current here and the names are local to
    // this call.
    f->glDeleteFramebuffers(1, &conversion);
    const GLuint textures[] = {yuvTexture, rgbaTexture};
    f->glDeleteTextures(2, textures);
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("yuvtorgb422"));
}

// Converts four known RGB pixels to 4:2:2. m_readBack gets the target and m_secondReadBack the
// source texture read in the '2vuy' transfer format, 16 bytes each.
void KVRShaderTest::rgba2yuv422()
{
    auto *f = gl();
    if (!f || m_vertexArrayObject == 0) {
        KVRConsole::log(QStringLiteral("rgba2yuv422: no current GL context"));
        return;
    }
    const auto shaders = KVRShaderManager::sharedShaderManager();
    SavedState saved;

    uint8_t bytes[16];
    // Gives 00, 11, 22 up to ff (15 x 17 = 255), so each byte shows its own position. On a
    // little-endian host the first pixel is blue 00, green 11, red 22, alpha 33.
    for (int i = 0; i < 16; ++i)
        bytes[i] = uint8_t(i * 0x11);
    const GLuint rgbaTexture = makeTexture(4, 1, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, bytes, GL_NEAREST);
    KVRConsole::logf("RGBA Texture %i", int(rgbaTexture));

    replaceOwnTestFrameBuffer(QSize(4, 1));
    KVRConsole::logf("FBO Texture %i", int(m_fboTextures[0]));
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, 4, 1);
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    // 4 pixels in 4:2:2 are 2 texels.
    f->glViewport(0, 0, 2, 1);
    KVRConsole::logf("drawing using RGBA 2 YUV 422 shader into %i", int(m_fboTextures[0]));
    shaders->useShader(KVRShaderRgb2yuv422, GL_TEXTURE_2D, rgbaTexture);
    drawQuad();

    // Read in the layout the source was uploaded in, so both can be compared byte for byte. The
    // first 8 bytes are the converted picture; the rest stay 0 from the clear.
    m_readBack = textureImage(m_fboTextures[0], GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV);
    GLenum format = 0;
    GLenum type = 0;
    KVROpenGLUtility::getGLTextureFormat(&format, &type, platform::kPixelFormat422YpCbCr8);
    m_secondReadBack = textureImage(rgbaTexture, format, type);
    KVRConsole::log(QStringLiteral("f"));

    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    f->glDeleteTextures(1, &rgbaTexture);
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("rgba2yuv422"));
}

// Converts the first texture to 4:2:2, reads it into m_rgbaBuffer and makes m_yuvTextureID from
// those bytes. For a 1920 x 1080 image the pass covers 960 x 1080 texels.
void KVRShaderTest::testRGB2YUV422()
{
    if (!hasTestImage("testRGB2YUV422", false))
        return;
    auto *f = gl();
    SavedState saved;
    const int halfWidth = int(KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(m_imageSize),
                                                                           platform::kPixelFormat422YpCbCr8)
                                  .width());
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, m_imageSize.width(), m_imageSize.height());
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    // The 4:2:2 picture is half as wide as the source (two pixels a texel).
    f->glViewport(0, 0, halfWidth, m_imageSize.height());
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderRgb2yuv422, m_target, m_firstTexture);
    drawQuad();

    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Rows lie halfWidth x 4 bytes apart, not the full image's row length. At 1920 x 1080 this
    // fills the first 4,147,200 bytes, half the buffer; the rest keeps its earlier content.
    f->glReadPixels(0, 0, halfWidth, m_imageSize.height(), GL_RGBA, GL_UNSIGNED_BYTE, m_rgbaBuffer.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);

    // Before the name is overwritten, or the previous texture could no longer be released.
    deleteYuvTexture();
    m_yuvTextureID = makeTexture(halfWidth, m_imageSize.height(), GL_RGBA, GL_UNSIGNED_BYTE, m_rgbaBuffer.data(),
                                 GL_NEAREST);
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("testRGB2YUV422"));
}

// Splits the first texture into two fields in one draw, one for each attachment, copies both
// scaled into the second frame buffer and has testInterlacing weave them again.
void KVRShaderTest::testDeinterlacing()
{
    if (!hasTestImage("testDeinterlacing", true))
        return;
    auto *f = gl();
    {
        SavedState saved;
        f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
        const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // Two draw buffers let one pass write both outputs, and glClear empties both as well.
        f->glDrawBuffers(2, both);
        f->glViewport(0, 0, m_imageSize.width(), m_imageSize.height());
        f->glClearColor(0, 0, 0, 0);
        f->glClear(GL_COLOR_BUFFER_BIT);
        KVRShaderManager::sharedShaderManager()->useShader(KVRShaderDeinterlace, m_target, m_firstTexture);
        drawQuad();

        f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_testFrameBuffer);
        f->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, m_testFrameBuffer2);
        for (GLenum attachment : both) {
            // A blit reads one attachment and writes to every enabled draw buffer, so read and
            // draw buffer are set as a pair on each turn; otherwise one field could land in both.
            f->glReadBuffer(attachment);
            f->glDrawBuffer(attachment);
            f->glBlitFramebuffer(0, 0, m_imageSize.width(), m_imageSize.height(), 0, 0,
                                 kSecondFrameBufferSize.width(), kSecondFrameBufferSize.height(),
                                 GL_COLOR_BUFFER_BIT, GL_LINEAR);
        }
        f->glReadBuffer(GL_COLOR_ATTACHMENT0);
        KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("testDeinterlacing"));
    }
    // Called outside the block so that the saved state is back in place before testInterlacing
    // saves its own.
    testInterlacing();
}

// Weaves the two fields in the second frame buffer, normally left there by testDeinterlacing. It
// reads textures 1 and 0 and writes attachment 2, so no source is overwritten during the draw.
// Attachment 1 goes in as the upper field and attachment 0 as the lower.
void KVRShaderTest::testInterlacing()
{
    if (!hasTestImage("testInterlacing", true))
        return;
    auto *f = gl();
    SavedState saved;
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer2);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT2);
    f->glViewport(0, 0, kSecondFrameBufferSize.width(), kSecondFrameBufferSize.height());
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderInterlace, GL_TEXTURE_2D, m_fboTextures2[1],
                                                       m_fboTextures2[0]);
    drawQuad();
    // The choice stays with the frame buffer object after the test, so it is set back to the first
    // attachment.
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("testInterlacing"));
}

void KVRShaderTest::testBlur()
{
    if (!hasTestImage("testBlur", false))
        return;
    drawFirstTextureWithShader(KVRShaderBlur, "testBlur");
}

// Both passes read the first texture and draw to the same attachment, so what remains afterwards
// is the result of testRGB2YUV.
void KVRShaderTest::testYUV2RGB()
{
    if (!hasTestImage("testYUV2RGB", false))
        return;
    drawFirstTextureWithShader(KVRShaderYuv2rgb, "testYUV2RGB");
    testRGB2YUV();
}

void KVRShaderTest::testRGB2YUV()
{
    if (!hasTestImage("testRGB2YUV", false))
        return;
    drawFirstTextureWithShader(KVRShaderRgb2yuv, "testRGB2YUV");
}

void KVRShaderTest::makeYuvTexture(uint32_t pattern)
{
    // width x height x 2 bytes of the repeated 4-byte pattern: a '2vuy'
    // picture of the test size, half as many RGBA texels.
    const int halfWidth = int(KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(m_imageSize),
                                                                           platform::kPixelFormat422YpCbCr8)
                                  .width());
    // One 32-bit word is one texel, that is two pixels: 960 x 1080 words for a 1920 x 1080 image.
    std::vector<uint32_t> words(std::size_t(halfWidth) * std::size_t(m_imageSize.height()), pattern);
    deleteYuvTexture();
    GLenum format = 0;
    GLenum type = 0;
    KVROpenGLUtility::getGLTextureFormat(&format, &type, platform::kPixelFormat422YpCbCr8);
    m_yuvTextureID = makeTexture(halfWidth, m_imageSize.height(), format, type, words.data(), GL_LINEAR);
}

// Runs a uniform 4:2:2 texture through the RGB to YUV program at the full image size. The left
// half of the result goes to m_rgbaBuffer and the whole of texture 0 to m_readBack.
void KVRShaderTest::firsttestYUV422()
{
    if (!hasTestImage("firsttestYUV422", false))
        return;
    auto *f = gl();
    SavedState saved;
    makeYuvTexture(0x60187025u);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, m_imageSize.width(), m_imageSize.height());
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderRgb2yuv, GL_TEXTURE_2D, m_yuvTextureID);
    drawQuad();

    // Rounded up, so an odd width of 5 reads 3 texels a row.
    const int halfWidth = (m_imageSize.width() + 1) / 2;
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, halfWidth, m_imageSize.height(), GL_RGBA, GL_UNSIGNED_BYTE, m_rgbaBuffer.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    GLenum format = 0;
    GLenum type = 0;
    KVROpenGLUtility::getGLTextureFormat(&format, &type, platform::kPixelFormat422YpCbCr8);
    m_readBack = textureImage(m_fboTextures[0], format, type);
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("firsttestYUV422"));
    KVRConsole::log(QStringLiteral("test finished"));
}

// Two chained passes: the 4:2:2 texture becomes RGB in attachment 0, then that texture becomes YUV
// in attachment 1. The frame buffer therefore needs two attachments, with m_fboTextures in the
// same order.
void KVRShaderTest::testYUV422()
{
    if (!hasTestImage("testYUV422", false))
        return;
    auto *f = gl();
    SavedState saved;
    const auto shaders = KVRShaderManager::sharedShaderManager();
    makeYuvTexture(0x3fcc3fc1u);
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glViewport(0, 0, m_imageSize.width(), m_imageSize.height());
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    shaders->useShader(KVRShaderYuv2rgb, GL_TEXTURE_2D, m_yuvTextureID);
    drawQuad();
    f->glDrawBuffer(GL_COLOR_ATTACHMENT1);
    shaders->useShader(KVRShaderRgb2yuv, GL_TEXTURE_2D, m_fboTextures[0]);
    drawQuad();

    const int halfWidth = (m_imageSize.width() + 1) / 2;
    f->glReadBuffer(GL_COLOR_ATTACHMENT1);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    f->glReadPixels(0, 0, halfWidth, m_imageSize.height(), GL_RGBA, GL_UNSIGNED_BYTE, m_rgbaBuffer.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // Back to the first attachment for later users of this frame buffer, since SavedState does not
    // cover these two.
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    GLenum format = 0;
    GLenum type = 0;
    KVROpenGLUtility::getGLTextureFormat(&format, &type, platform::kPixelFormat422YpCbCr8);
    m_readBack = textureImage(m_fboTextures[1], format, type);
    KVROpenGLUtility::logGLErrorWithMessage(QStringLiteral("testYUV422"));
    KVRConsole::log(QStringLiteral("test finished"));
}

// Measures how many rounds of blur draw and asynchronous read-back fit into kPBOTestSeconds,
// blocking the calling thread for that long. The rate divides by the nominal time, so the overrun
// of the last round is not counted.
void KVRShaderTest::testPBO()
{
    if (!hasTestImage("testPBO", false))
        return;
    pboInit();
    // A duration, not a time of day: the monotonic clock.
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + std::chrono::seconds(kPBOTestSeconds);
    int iterations = 0;
    while (std::chrono::steady_clock::now() < end) {
        pboTestRenderAction();
        pboRead();
        ++iterations;
    }
    KVRConsole::logf("FPS : %05f fps", double(iterations) / kPBOTestSeconds);
    // One more read after the measurement maps the next buffer of the ring, bringing m_rgbaBuffer
    // a step closer to the last frame drawn.
    pboRead();
}

// Builds the ring anew at the current image size, so it has to run again after setImageSize. The
// count returns to 0 so that pboRead maps no new buffer before it has been filled.
void KVRShaderTest::pboInit()
{
    auto *f = gl();
    if (!f) {
        KVRConsole::log(QStringLiteral("pboInit: no current GL context"));
        return;
    }
    m_deviceToDevicePBOIndex = 0;
    m_deviceToCPUPBOIndex = 1;
    m_readCount = 0;
    if (m_pbo[0] != 0) {
        f->glDeleteBuffers(kPBOCount, m_pbo.data());
        m_pbo = {};
    }
    // Widened before multiplying, so that a large image does not overflow int.
    const GLsizeiptr bytes = GLsizeiptr(m_imageSize.width()) * m_imageSize.height() * 4;
    GLint previous = 0;
    f->glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &previous);
    f->glGenBuffers(kPBOCount, m_pbo.data());
    for (GLuint buffer : m_pbo) {
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer);
        f->glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ);
    }
    // There is no SavedState here, so the pack binding is put back by hand. A buffer left bound
    // would turn the pointer of a later glReadPixels into an offset.
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, GLuint(previous));
}

void KVRShaderTest::pboTestRenderAction()
{
    if (!hasTestImage("pboTestRenderAction", false))
        return;
    auto *f = gl();
    SavedState saved;
    f->glBindFramebuffer(GL_FRAMEBUFFER, m_testFrameBuffer);
    f->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    f->glViewport(0, 0, m_imageSize.width(), m_imageSize.height());
    f->glClearColor(0, 0, 0, 0);
    f->glClear(GL_COLOR_BUFFER_BIT);
    KVRShaderManager::sharedShaderManager()->useShader(KVRShaderBlur, m_target, m_firstTexture);
    drawQuad();
}

// Starts the transfer of the current frame into one buffer and copies an older frame out of
// another, so the CPU need not wait for the GPU. m_rgbaBuffer lags behind the drawing and is
// unchanged by the first two calls after pboInit.
void KVRShaderTest::pboRead()
{
    if (!hasTestImage("pboRead", false))
        return;
    if (m_pbo[0] == 0) {
        KVRConsole::log(QStringLiteral("pboRead: pboInit first"));
        return;
    }
    auto *f = gl();
    SavedState saved;
    // Both indices advance together, the CPU one staying a step ahead, on the buffer the next call
    // will overwrite: the oldest in the ring. In a ring of three, calls 1, 2 and 3 fill buffers 1,
    // 2 and 0, and call 3 maps buffer 1, filled by call 1.
    m_deviceToDevicePBOIndex = (m_deviceToDevicePBOIndex + 1) % kPBOCount;
    m_deviceToCPUPBOIndex = (m_deviceToCPUPBOIndex + 1) % kPBOCount;

    // The test image's size, the size of the ring's buffers and of
    // rgbaBuffer, so that neither the read nor the copy can overrun.
    const int width = m_imageSize.width();
    const int height = m_imageSize.height();
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_testFrameBuffer);
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    // While a pack buffer is bound, the last argument of glReadPixels is a byte offset into it, so
    // the nullptr below means its start.
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, m_pbo[std::size_t(m_deviceToDevicePBOIndex)]);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Returns at once: the GPU fills the buffer in its own time.
    f->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);

    if (m_readCount > 1) {
        // Filled two calls ago: long done, so mapping does not wait.
        f->glBindBuffer(GL_PIXEL_PACK_BUFFER, m_pbo[std::size_t(m_deviceToCPUPBOIndex)]);
        // A failed mapping leaves the previous frame in m_rgbaBuffer. The copy has to be finished
        // before glUnmapBuffer, which ends the pointer's validity.
        if (const void *mapped = f->glMapBuffer(GL_PIXEL_PACK_BUFFER, GL_READ_ONLY)) {
            std::memcpy(m_rgbaBuffer.data(), mapped, m_rgbaBuffer.size());
            f->glUnmapBuffer(GL_PIXEL_PACK_BUFFER);
        }
    }
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    ++m_readCount;
}

// The direct counterpart of pboRead: glReadPixels returns only once the pixels are in
// m_rgbaBuffer, so it waits for pending drawing but delivers the current frame.
void KVRShaderTest::using_glReadPixels()
{
    if (!hasTestImage("using_glReadPixels", false))
        return;
    auto *f = gl();
    SavedState saved;
    // With a pack buffer still bound, the address of m_rgbaBuffer would be taken as an offset into
    // that buffer.
    f->glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    f->glBindFramebuffer(GL_READ_FRAMEBUFFER, m_testFrameBuffer);
    f->glReadBuffer(GL_COLOR_ATTACHMENT0);
    f->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // The test size, which rgbaBuffer holds (not a fixed 1920 x 1080).
    f->glReadPixels(0, 0, m_imageSize.width(), m_imageSize.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                    m_rgbaBuffer.data());
    f->glPixelStorei(GL_PACK_ALIGNMENT, 4);
}
