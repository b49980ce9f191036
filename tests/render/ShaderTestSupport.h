#pragma once

// Helpers of the shader tests: the exact colour conversions the programs are
// measured against, textures and frame buffers made and read back in a few
// lines, and the technical log's text.

#include "RenderTestSupport.h"

#include <QString>

#include <array>
#include <cstdint>
#include <vector>

class KVRShaderManager;

namespace vantelo::test {

// Full-range RGB (0-255, unrounded, clamped unless asked not to) of a
// video-range Y'CbCr code triple: BT.709 when hd, else BT.601.
std::array<double, 3> exactRgb(int y, int cb, int cr, bool hd, bool clampToCube = true);
// Video-range code values (unrounded) of a full-range RGB colour (0-255).
std::array<double, 3> exactYCbCr(double r, double g, double b, bool hd);

// One colour attachment after another of one size, RGBA8, nearest.
struct TestFrameBuffer {
    GLuint frameBuffer = 0;
    std::vector<GLuint> textures;
    int width = 0;
    int height = 0;
};

class ShaderTest : public GLContextTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A 2-D RGBA8 texture from 4-byte texels in the format and type.
    GLuint makeTexture(int width, int height, const void *pixels, GLenum format = GL_RGBA,
                       GLenum type = GL_UNSIGNED_BYTE, GLint filter = GL_NEAREST);
    TestFrameBuffer makeFrameBuffer(int width, int height, int attachments);
    // Draws the default 2-D quad into the attachments (all of them when
    // empty) over width x height, blending off, after clearing them.
    void drawInto(const TestFrameBuffer &target, int width, int height, std::vector<int> attachments = {});
    // Draws the default 3-D quad (item vertex layout) the same way.
    void drawItemInto(const TestFrameBuffer &target, int width, int height);
    std::vector<uint8_t> readAttachment(const TestFrameBuffer &target, int attachment, int width, int height);

    GLuint quadBuffer = 0;
    GLuint quadArray = 0;
    GLuint itemBuffer = 0;
    GLuint itemArray = 0;
    std::vector<GLuint> texturesToDelete;
    std::vector<GLuint> frameBuffersToDelete;
};

// Whether the technical log's files hold the text (newlines of a message
// are written as spaces), waiting for the log's queue up to a few seconds.
bool technicalLogContains(const QString &text);

} // namespace vantelo::test
