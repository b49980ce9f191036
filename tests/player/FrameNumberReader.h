#pragma once

// Reads back the numbers that the index clips of scripts/make-fixtures.sh
// (index_clip) carry in their pictures: a handed-out texture is drawn as the
// compositor draws it (its shader id, a full quad, an identity matrix,
// blending off) into an RGBA frame buffer of the picture's size, and the
// number is read from the grey levels of the left and right halves.
//
// An interlaced picture is read per field: the even lines (the top field)
// and the odd lines (the bottom field) give a number each. A deinterlaced
// field shows its number on every line; a blend of two fields shows their
// mean (n + 0.5 for fields n and n + 1).
//
// Threads: the thread that holds the GL context's lock, with the context
// current (the test playing the renderer). The reader deletes its GL objects
// when it goes, so it must go while the context is still current.

#include <QSize>
#include <QString>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <vector>

class KVROpenGLTexture;

namespace playeritemtest {

struct PictureNumbers
{
    double evenLines = -1; // the top field's number
    double oddLines = -1;  // the bottom field's number
};

class FrameNumberReader
{
public:
    // Pictures of that many pixels (not texels: a '2vuy' texture is half as wide).
    explicit FrameNumberReader(QSize pictureSize);
    ~FrameNumberReader();

    FrameNumberReader(const FrameNumberReader &) = delete;
    FrameNumberReader &operator=(const FrameNumberReader &) = delete;

    // Draws the texture with the shader (KVRShaderTexture or
    // KVRShaderYuv2rgb3D, the ids a player item hands out) and reads it.
    PictureNumbers read(const KVROpenGLTexture &texture, uint64_t shader);

    // The number shown by a left and a right grey level (full-range RGB
    // 0-255 of a video-range picture), unrounded.
    static double numberFromGreyLevels(double left, double right);
    // "n" for a whole number, "n.5" style text otherwise (for messages).
    static QString text(double number);

private:
    QSize m_size;
    GLuint m_frameBuffer = 0;
    GLuint m_texture = 0;
    GLuint m_buffer = 0;
    GLuint m_vertexArray = 0;
};

} // namespace playeritemtest
