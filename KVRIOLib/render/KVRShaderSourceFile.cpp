#include "KVRIOLib/render/KVRShaderSourceFile.h"

#include <QFile>

#include <limits>

std::unique_ptr<KVRShaderSourceFile> readShaderSourceFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return nullptr;
    // A shader source is a few kilobytes; anything near the 32-bit count is
    // not one, and is refused before it is read.
    if (file.size() >= std::numeric_limits<int32_t>::max())
        return nullptr;
    auto record = std::make_unique<KVRShaderSourceFile>();
    record->text = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return nullptr;
    record->byteCount = int32_t(record->text.size()) + 1;
    if (path.endsWith(QLatin1String(".fsh")))
        record->type = GL_FRAGMENT_SHADER;
    else if (path.endsWith(QLatin1String(".vsh")))
        record->type = GL_VERTEX_SHADER;
    return record;
}
