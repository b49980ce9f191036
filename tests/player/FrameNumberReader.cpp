/*
 * Draws a texture into an off-screen frame buffer, reads the pixels back and turns the mean grey
 * of each half of the picture into a number, once for the even lines and once for the odd ones.
 * The constructor makes the GL objects, read() uses them and the destructor deletes them, so a GL
 * context has to be current in all three. Without one the constructor and read() record a test
 * failure instead of crashing, and read() then returns numbers that stay at -1.
 */
#include "FrameNumberReader.h"

#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QOpenGLFunctions_3_3_Core>

#include <gtest/gtest.h>

#include <cmath>

namespace playeritemtest {

namespace {

// The clips' levels: 32 + 12 × digit, digits 0 to 15.
constexpr double kFirstLevel = 32;
constexpr double kLevelStep = 12;

// The video-range luma of a grey whose RGB is `grey` (full range).
double lumaOfGrey(double grey)
{
    // Grey 0 gives 16 and grey 255 gives 235, the scale on which the clips' levels are defined.
    return 16.0 + grey * 219.0 / 255.0;
}

} // namespace

FrameNumberReader::FrameNumberReader(QSize pictureSize) : m_size(pictureSize)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl) {
        // m_frameBuffer stays 0 after this return, and read() checks for that.
        ADD_FAILURE() << "FrameNumberReader: no current GL context";
        return;
    }
    gl->glGenTextures(1, &m_texture);
    gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, m_size.width(), m_size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    gl->glGenFramebuffers(1, &m_frameBuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_texture, 0);
    EXPECT_EQ(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    KVROpenGLUtility::createDefaultVertex3DBuffer(&m_buffer, &m_vertexArray);
}

FrameNumberReader::~FrameNumberReader()
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return;
    gl->glDeleteFramebuffers(1, &m_frameBuffer);
    gl->glDeleteTextures(1, &m_texture);
    gl->glDeleteVertexArrays(1, &m_vertexArray);
    gl->glDeleteBuffers(1, &m_buffer);
}

PictureNumbers FrameNumberReader::read(const KVROpenGLTexture &texture, uint64_t shader)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    // Drawing with a zero name would go to the default frame buffer, so a reader that failed in
    // its constructor stops here.
    if (!gl || m_frameBuffer == 0) {
        ADD_FAILURE() << "FrameNumberReader: no current GL context";
        return {};
    }
    EXPECT_TRUE(shader == KVRShaderTexture || shader == KVRShaderYuv2rgb3D) << "shader " << shader;
    const int width = m_size.width();
    const int height = m_size.height();

    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
    gl->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl->glViewport(0, 0, width, height);
    gl->glDisable(GL_BLEND);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    KVRShaderManager::sharedShaderManager()->useShader(shader, identity, 1.0);
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glBindTexture(GL_TEXTURE_2D, texture.ID());
    gl->glBindVertexArray(m_vertexArray);
    gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    gl->glBindVertexArray(0);
    gl->glBindTexture(GL_TEXTURE_2D, 0);

    std::vector<uint8_t> pixels(std::size_t(width) * std::size_t(height) * 4);
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // Row 0 read is the texture's row 0: the picture's top line.
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);

    // The middle of each half, away from the picture's edges and the
    // boundary between the blocks.
    double sums[2][2] = {};   // [line parity][half]
    double counts[2][2] = {}; // pixels summed
    // The lines skipped at the top and bottom mean that a picture needs at least 18 lines. With
    // fewer, one parity would have no pixels and its mean would be 0 / 0.
    for (int y = 8; y < height - 8; ++y) {
        const uint8_t *row = pixels.data() + std::size_t(y) * std::size_t(width) * 4;
        for (int half = 0; half < 2; ++half) {
            // For a width of 720 the left half is sampled from 90 to 270 and the right half from
            // 450 to 630.
            const int from = width * (1 + 4 * half) / 8;
            const int to = width * (3 + 4 * half) / 8;
            for (int x = from; x < to; ++x) {
                const uint8_t *pixel = row + std::size_t(x) * 4;
                sums[y % 2][half] += (double(pixel[0]) + pixel[1] + pixel[2]) / 3.0;
            }
            counts[y % 2][half] += to - from;
        }
    }
    PictureNumbers numbers;
    numbers.evenLines = numberFromGreyLevels(sums[0][0] / counts[0][0], sums[0][1] / counts[0][1]);
    numbers.oddLines = numberFromGreyLevels(sums[1][0] / counts[1][0], sums[1][1] / counts[1][1]);
    return numbers;
}

double FrameNumberReader::numberFromGreyLevels(double left, double right)
{
    // Number 37 is 2 × 16 + 5: the left half has luma 92, which gives 5, and the right half has
    // 56, which gives 2. A blend of 15 and 16 shows 7.5 on the left and 0.5 on the right, so the
    // result is 8 + 7.5 = 15.5.
    const double low = (lumaOfGrey(left) - kFirstLevel) / kLevelStep;
    // The high digit counts 16 times: snapped to halves (a blend of n and
    // n + 1 across a multiple of 16 shows half a step), so that a level off
    // by a code or two does not move the number.
    const double high = std::round(2.0 * (lumaOfGrey(right) - kFirstLevel) / kLevelStep) / 2.0;
    return high * 16.0 + low;
}

QString FrameNumberReader::text(double number)
{
    return QString::number(number, 'f', 2);
}

} // namespace playeritemtest
