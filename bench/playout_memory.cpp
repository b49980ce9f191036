// Memory of one output: "Virtual Output 1" at 1080i 59.94 '2vuy' (sink
// "discard", stepped at the output's own rate) playing a 30 s ProRes 422
// 1080p 29.97 clip again and again, with the default read-ahead (10 s), on
// each engine in turn. Printed: the process's resident memory once the
// read-ahead has filled, against the read-ahead's own frame bytes (300
// decoded '2vuy' frames of 1920 x 1080), and where the memory is: the
// pixel buffers alive (shared memory, counted by their mappings), the rest
// of the shared memory, the private memory, the C library's heaps (in use
// and kept free) and the files mapped. Goal: within 1.2 x the frame bytes
// + 200 MB. Nothing is asserted.
//
// Needs X and GL (Mesa's llvmpipe without a GPU) and the virtual output
// built (build/bin/plugins). The clip is made once with the ffmpeg command
// into build/bench/media.
//   export QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1
//   dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" build/bench/bench_playout_memory [gpu|direct|both] [frames]

#include "VirtualOutputSupport.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/render/KVROpenGLContext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcess>
#include <QUrl>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kClipFrames = 900; // 30 s at 29.97
constexpr int kDefaultFrames = 900;
constexpr double kReadAheadSeconds = 10.0; // the sessions' default
constexpr double kFrameBytes = 1920.0 * 1080.0 * 2.0; // one decoded '2vuy' frame
constexpr double kMiB = 1024.0 * 1024.0;

// Made once into build/bench/media; empty (and said) when it can't be.
QString clipFile()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QStringLiteral("prores422_bars_1080p2997_30s.mov"));
    if (QFileInfo(file).size() > 0)
        return file;
    std::printf("making %s ...\n", qPrintable(file));
    std::fflush(stdout);
    const QString partial = QDir(folder).filePath(QStringLiteral("partial-prores422_bars_1080p2997_30s.mov"));
    QProcess ffmpeg;
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=size=1920x1080:rate=30000/1001:duration=%1")
                      .arg(double(kClipFrames) * 1001 / 30000, 0, 'f', 3),
                  "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=48000", "-ac", "2", "-c:v", "prores_ks",
                  "-profile:v", "2", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s16le", "-shortest", "-f", "mov",
                  partial});
    if (!ffmpeg.waitForFinished(1800000) || ffmpeg.exitStatus() != QProcess::NormalExit || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed to make the clip\n");
        QFile::remove(partial);
        return {};
    }
    QFile::rename(partial, file);
    return file;
}


// ---- the process's memory ----------------------------------------------------------------------

struct Memory
{
    double resident = 0;      // VmRSS
    double anonymous = 0;     // RssAnon: heaps, decoders' pictures, GL textures in software
    double file = 0;          // RssFile: the program and its libraries
    double shared = 0;        // RssShmem: shared memory (pixel buffers, the output's frames)
    double pixelBuffers = 0;  // of which mapped pixel buffers (resident or not)
    int pixelBufferCount = 0; // mappings of pixel buffers
    double heapInUse = 0;     // the C library's heaps: handed out
    double heapFree = 0;      // and kept free
    double heapMapped = 0;    // large blocks mapped on their own
};

double kilobytesField(const QByteArray &text, const char *name)
{
    for (const QByteArray &line : text.split('\n')) {
        if (line.startsWith(name)) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            return fields.size() >= 2 ? fields.at(1).toDouble() * 1024.0 : 0.0;
        }
    }
    return 0;
}

Memory memoryNow()
{
    Memory memory;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        memory.resident = kilobytesField(text, "VmRSS:");
        memory.anonymous = kilobytesField(text, "RssAnon:");
        memory.file = kilobytesField(text, "RssFile:");
        memory.shared = kilobytesField(text, "RssShmem:");
    }
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (maps.open(QIODevice::ReadOnly)) {
        for (const QByteArray &line : maps.readAll().split('\n')) {
            if (!line.contains("vantelo-pixelbuffer"))
                continue;
            const QByteArray range = line.left(line.indexOf(' '));
            const qsizetype dash = range.indexOf('-');
            const qulonglong from = range.left(dash).toULongLong(nullptr, 16);
            const qulonglong to = range.mid(dash + 1).toULongLong(nullptr, 16);
            memory.pixelBuffers += double(to - from);
            ++memory.pixelBufferCount;
        }
    }
    const struct mallinfo2 heap = mallinfo2();
    memory.heapInUse = double(heap.uordblks);
    memory.heapFree = double(heap.fordblks);
    memory.heapMapped = double(heap.hblkhd);
    return memory;
}

bool step(QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output)
{
    QVariantMap result;
    QMetaObject::invokeMethod(plugin, "stepOutput", Qt::DirectConnection, Q_RETURN_ARG(QVariantMap, result),
                              Q_ARG(QString, output->uniqueID()), Q_ARG(int, 1));
    if (result.value(QStringLiteral("frames")).toList().size() != 1) {
        std::fprintf(stderr, "step failed: %s\n", qPrintable(result.value(QStringLiteral("error")).toString()));
        return false;
    }
    QCoreApplication::processEvents();
    return true;
}

void printMemory(const char *label, const Memory &m)
{
    std::printf("  %-30s resident %7.1f MB = private %7.1f + shared %7.1f + files %6.1f\n", label, m.resident / kMiB,
                m.anonymous / kMiB, m.shared / kMiB, m.file / kMiB);
    std::printf("  %-30s pixel buffers mapped: %d, %.1f MB (%.1f frames of 1080 '2vuy')\n", "", m.pixelBufferCount,
                m.pixelBuffers / kMiB, m.pixelBuffers / kFrameBytes);
    std::printf("  %-30s C heaps: %.1f MB in use, %.1f MB kept free, %.1f MB in large blocks of their own\n", "",
                m.heapInUse / kMiB, m.heapFree / kMiB, m.heapMapped / kMiB);
}

// Plays the clip for `frames` output frames at the output's rate and prints
// the memory at its highest once the read-ahead has had 15 s to fill.
int measure(KVREngineBase &engine, const char *name, QObject *plugin, const std::shared_ptr<KVRDeviceOutput> &output,
            const QString &clip, int frames)
{
    LoopingClips owner({clip});
    const Memory before = memoryNow();
    engine.setDelegate(&owner);
    engine.setSelectedOutput(output);
    if (!engine.startEngine()) {
        std::fprintf(stderr, "%s: the engine did not start\n", name);
        engine.setDelegate(nullptr);
        return 1;
    }
    engine.startPlayback();
    const auto period = std::chrono::microseconds(1001000 / 30);
    const int settled = std::min(frames / 2, 450);
    Memory highest;
    auto next = Clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        std::this_thread::sleep_until(next);
        next += period;
        if (!step(plugin, output))
            break;
        if (frame >= settled) {
            const Memory now = memoryNow();
            if (now.resident > highest.resident)
                highest = now;
        }
    }
    engine.stopPlayback();
    engine.stopEngine();
    engine.setDelegate(nullptr);
    // The sessions go on a background queue: the next engine is measured
    // once their pictures are gone (or after 30 s, said).
    const auto released = Clock::now() + std::chrono::seconds(30);
    while (memoryNow().pixelBufferCount > 0 && Clock::now() < released) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const int left = memoryNow().pixelBufferCount;

    const double readAheadBytes = std::max(25.0, std::ceil(30000.0 / 1001) * kReadAheadSeconds) * kFrameBytes;
    const double grown = highest.resident - before.resident;
    const double goal = 1.2 * readAheadBytes + 200 * kMiB;
    std::printf("%s: %d frames stepped at 29.97 a second, %d clip starts\n", name, frames, owner.starts.load());
    printMemory("before the engine started:", before);
    printMemory("highest after the fill:", highest);
    std::printf("  read-ahead's frame bytes: %.1f MB (%.0f frames)\n", readAheadBytes / kMiB,
                readAheadBytes / kFrameBytes);
    std::printf("  the output's share: %.1f MB (%.2f x the frame bytes); goal <= 1.2 x + 200 MB = %.1f MB: %s\n",
                grown / kMiB, grown / readAheadBytes, goal / kMiB, grown <= goal ? "met" : "MISSED");
    std::printf("  the process as a whole: %.1f MB (%.2f x the frame bytes)\n", highest.resident / kMiB,
                highest.resident / readAheadBytes);
    if (left > 0)
        std::printf("  %d pixel buffers still mapped 30 s after the stop\n", left);
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    const QString part = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("both");
    if (part != QLatin1String("gpu") && part != QLatin1String("direct") && part != QLatin1String("both")) {
        std::fprintf(stderr, "usage: %s [gpu|direct|both] [frames]\n", argv[0]);
        return 2;
    }
    const int frames = argc > 2 ? std::max(60, std::atoi(argv[2])) : kDefaultFrames;

    KVROpenGLContext probe;
    if (!probe.isValid()) {
        std::printf("no GL context: run under X (xvfb-run) with QT_QPA_PLATFORM=xcb; nothing measured\n");
        return 1;
    }
    const QString clip = clipFile();
    if (clip.isEmpty())
        return 1;
    KVRDeviceController registry;
    QObject *plugin = nullptr;
    std::shared_ptr<KVRDeviceOutput> output;
    if (!loadVirtualOutput1080iDiscarding(registry, &plugin, &output, QStringLiteral("step")))
        return 1;
    std::printf("one output, 1080i 59.94 '2vuy', ProRes 422 1080p 29.97 clip of %d frames, read-ahead %.0f s\n",
                kClipFrames, kReadAheadSeconds);

    int status = 0;
    if (part != QLatin1String("direct")) {
        const auto engine = KVRTorvexaEngineLib::create();
        status |= measure(*engine, "GPU engine", plugin, output, clip, frames);
    }
    if (part != QLatin1String("gpu")) {
        const auto engine = KVRIOLibOstrel::create(QString());
        status |= measure(*engine, "direct engine", plugin, output, clip, frames);
    }
    return status;
}
