#pragma once

#include <QByteArray>
#include <QString>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <memory>

// A shader source file read whole: its text (NUL-terminated: QByteArray
// keeps the terminator after size()), the byte count with that terminator,
// and the shader type its name gives (".fsh" fragment, ".vsh" vertex, 0
// otherwise). The record owns the text; dropping it frees both.
struct KVRShaderSourceFile {
    QByteArray text;
    int32_t byteCount = 0;
    GLenum type = 0;
};

// Reads the file at the path uncached. None when it cannot be read (or is
// too large for a source). Any thread; no GL.
std::unique_ptr<KVRShaderSourceFile> readShaderSourceFile(const QString &path);
