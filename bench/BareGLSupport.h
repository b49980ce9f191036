#pragma once

// The bare GL passes the GPU benchmarks measure our pipelines against: the
// programs a hand-written pipeline needs and no more, and the few calls that
// make its textures, frame buffers and programs. Header only: a benchmark is
// one source file linked with its library.

#include <QFile>
#include <QOpenGLFunctions_3_3_Core>
#include <QString>
#include <QStringList>

#include <sched.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace baregl {

// The reference passes: what a hand-written pipeline needs and no more
// (nearest chroma, no bilinear path, BT.709 fixed for this HD frame).
inline const char *const kBareVertex2D = R"(#version 330
in vec2 position;
in vec2 texCoord;
out vec2 uv;
void main() { uv = texCoord; gl_Position = vec4(position, 0.0, 1.0); }
)";
inline const char *const kBareToRgb = R"(#version 330
uniform sampler2D picture;
out vec4 colour;
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec4 t = texelFetch(picture, ivec2(p.x >> 1, p.y), 0);
    float y = (((p.x & 1) == 0 ? t.g : t.a) * 255.0 - 16.0) / 219.0;
    float pb = (t.r * 255.0 - 128.0) / 224.0;
    float pr = (t.b * 255.0 - 128.0) / 224.0;
    colour = vec4(clamp(vec3(y + 1.5748 * pr, y - 0.187324 * pb - 0.468124 * pr, y + 1.8556 * pb), 0.0, 1.0), 1.0);
}
)";
inline const char *const kBareItemVertex = R"(#version 330
uniform mat4 MVP;
in vec3 inPosition;
in vec2 inTexCoord;
out vec2 uv;
void main() { uv = inTexCoord; gl_Position = MVP * vec4(inPosition, 1.0); }
)";
inline const char *const kBareTexture = R"(#version 330
uniform sampler2D image;
uniform float opacity;
in vec2 uv;
out vec4 colour;
void main() { colour = texture(image, uv) * opacity; }
)";
inline const char *const kBareTo422 = R"(#version 330
uniform sampler2D picture;
out vec4 colour;
vec3 code(vec3 c) {
    float y = dot(vec3(0.2126, 0.7152, 0.0722), c);
    return vec3(16.0 + 219.0 * y, 128.0 + 224.0 * (c.b - y) / 1.8556, 128.0 + 224.0 * (c.r - y) / 1.5748) / 255.0;
}
void main() {
    ivec2 p = ivec2(gl_FragCoord.xy);
    vec3 a = code(texelFetch(picture, ivec2(2 * p.x, p.y), 0).rgb);
    vec3 b = code(texelFetch(picture, ivec2(2 * p.x + 1, p.y), 0).rgb);
    colour = vec4(0.5 * (a.y + b.y), a.x, 0.5 * (a.z + b.z), b.x);
}
)";

// A '2vuy' frame of the given size with a pattern in every byte, so that
// nothing in the upload can take a short cut.
inline std::vector<uint8_t> patternFrame2vuy(int width, int height)
{
    std::vector<uint8_t> frame(std::size_t(width) * height * 2);
    for (std::size_t i = 0; i < frame.size(); i += 4) {
        const auto x = uint8_t(i / 8);
        frame[i] = uint8_t(128 + (x & 63));
        frame[i + 1] = uint8_t(16 + x % 200);
        frame[i + 2] = uint8_t(128 - (x & 63));
        frame[i + 3] = uint8_t(20 + x % 200);
    }
    return frame;
}

// The station logo's pixels as the engine uploads them: orange at half
// opacity, premultiplied RGBA.
inline std::vector<uint8_t> logoPixels(int width, int height)
{
    std::vector<uint8_t> pixels(std::size_t(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 112;
        pixels[i + 1] = 32;
        pixels[i + 2] = 16;
        pixels[i + 3] = 128;
    }
    return pixels;
}

inline GLuint texture(QOpenGLFunctions_3_3_Core *gl, int width, int height, const void *pixels)
{
    GLuint name = 0;
    gl->glGenTextures(1, &name);
    gl->glBindTexture(GL_TEXTURE_2D, name);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    return name;
}

inline GLuint frameBufferOf(QOpenGLFunctions_3_3_Core *gl, GLuint target)
{
    GLuint name = 0;
    gl->glGenFramebuffers(1, &name);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, name);
    gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    return name;
}

inline GLuint bareProgram(QOpenGLFunctions_3_3_Core *gl, const char *vertexSource, const char *fragmentSource, bool item)
{
    auto compile = [gl](GLenum type, const char *source) {
        const GLuint shader = gl->glCreateShader(type);
        gl->glShaderSource(shader, 1, &source, nullptr);
        gl->glCompileShader(shader);
        return shader;
    };
    const GLuint vertex = compile(GL_VERTEX_SHADER, vertexSource);
    const GLuint fragment = compile(GL_FRAGMENT_SHADER, fragmentSource);
    const GLuint program = gl->glCreateProgram();
    gl->glAttachShader(program, vertex);
    gl->glAttachShader(program, fragment);
    gl->glBindAttribLocation(program, 0, item ? "inPosition" : "position");
    gl->glBindAttribLocation(program, item ? 2 : 1, item ? "inTexCoord" : "texCoord");
    gl->glLinkProgram(program);
    GLint linked = 0;
    gl->glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (!linked)
        std::fprintf(stderr, "a reference program does not link\n");
    gl->glDeleteShader(vertex);
    gl->glDeleteShader(fragment);
    return program;
}

// The processor time of the whole process (the renderer's threads included),
// in milliseconds.
inline double processorMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// One round of frames run back to back: frames a second by the wall clock
// and the whole process's processor time a frame; zero frames a second when
// a frame failed (returned false).
struct Round
{
    double framesPerSecond = 0;
    double processorMsPerFrame = 0;
};

template <typename Frame>
Round timed(int frames, Frame &&frame)
{
    const double processorStart = processorMs();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
        if (!frame())
            return {};
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {frames / seconds, (processorMs() - processorStart) / frames};
}

// The upper middle of the rounds' figures; 0 for none.
inline double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

// The system's load averages over 1, 5 and 15 minutes, as uptime prints them.
inline QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("unknown");
    const QStringList fields = QString::fromLatin1(file.readAll()).split(QLatin1Char(' '));
    return fields.size() >= 3 ? fields.mid(0, 3).join(QStringLiteral(", ")) : QStringLiteral("unknown");
}

// The processor, the cores this process may run on, and the load: what a
// figure measured on a shared machine needs beside it.
inline QString machineDescription()
{
    QString model = QStringLiteral("unknown processor");
    QFile cpuinfo(QStringLiteral("/proc/cpuinfo"));
    if (cpuinfo.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : cpuinfo.readAll().split('\n')) {
            if (line.startsWith("model name")) {
                model = QString::fromLatin1(line.mid(line.indexOf(':') + 1)).trimmed();
                break;
            }
        }
    }
    QStringList list;
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (CPU_ISSET(cpu, &cpus))
                list << QString::number(cpu);
        }
    }
    return QStringLiteral("machine: %1, %2 cores online; this process may run on %3 (%4); load average %5")
        .arg(model)
        .arg(std::thread::hardware_concurrency())
        .arg(list.size())
        .arg(list.join(QLatin1Char(',')))
        .arg(loadAverage());
}

} // namespace baregl
