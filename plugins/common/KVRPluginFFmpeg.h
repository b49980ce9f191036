#pragma once

// FFmpeg helpers the project's device plug-ins share.

#include "platform/FourCC.h"

#include <QString>

extern "C" {
#include <libavutil/error.h>
#include <libavutil/pixfmt.h>
}

#include <cstdint>

namespace KVRPluginFFmpeg {

inline constexpr uint32_t k2vuy = platform::FourCC("2vuy").value();
inline constexpr uint32_t kBGRA = platform::FourCC("BGRA").value();
inline constexpr uint32_t kV210 = platform::FourCC("v210").value();
inline constexpr int kSampleRate = 48000;

// FFmpeg's text for an error code.
inline QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Stores the text when asked for it; always answers false, for
// `return setError(error, ...)` in functions that report failure.
inline bool setError(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// The FFmpeg picture format that stands for a buffer format on the scaler's
// side. 'v210' has none: it goes through 10-bit planar 4:2:2 and is packed or
// unpacked row by row (see KVRV210.h).
inline AVPixelFormat scalerPixelFormat(uint32_t bufferFormat)
{
    if (bufferFormat == k2vuy)
        return AV_PIX_FMT_UYVY422;
    if (bufferFormat == kBGRA)
        return AV_PIX_FMT_BGRA;
    if (bufferFormat == kV210)
        return AV_PIX_FMT_YUV422P10LE;
    return AV_PIX_FMT_NONE;
}

} // namespace KVRPluginFFmpeg
