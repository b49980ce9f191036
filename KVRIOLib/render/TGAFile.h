#pragma once

#include <QString>
#include <QUrl>
#include <QtGui/qopengl.h>

#include <cstddef>

// Uncompressed 32-bit TGA files, read directly into texture memory.
//
// The 18-byte header is read for the width and height (bytes 12-15,
// unsigned 16-bit little-endian), the pixel depth (byte 16, must be 32) and
// the descriptor (byte 17: bit 5 set means the first row is the top row);
// the pixels, 4 bytes each (blue, green, red, alpha), are taken from byte 18
// on, whatever the image type and ID length say.
//
// A file is refused before anything is allocated when it is shorter than
// 18 + width x height x 4 bytes, when a side is 0 or above the largest
// texture side (KVROpenGLTexture::textureMaxWidthHeight), or when its depth
// is not 32; a caller's buffer smaller than width x height x 4 bytes is
// refused too.
//
// Threads: any thread; the file is closed on every path.

// Whether the URL names a TGA file, by its extension or its MIME type.
bool isTGAFileURL(const QUrl &url);

// Reads the file at the path. On entry the width and height become 0 and
// both formats GL_RGB. On success: the width and height of the header,
// internal format GL_RGBA, GL format GL_BGRA, flip true when the rows start
// with the bottom one (bit 5 clear), and the filled buffer: the caller's
// when it gave one (of bufferSize bytes), else memory allocated here that
// the caller frees with std::free. On failure: null (memory allocated here
// is freed). Any out pointer may be null.
void *readTGAFile(const QString &path, int *width, int *height, GLint *internalFormat, GLenum *glFormat,
                  bool *flip, void *buffer = nullptr, std::size_t bufferSize = 0);
