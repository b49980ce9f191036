#pragma once

// What the decoding benchmarks share: running the reference command-line
// tool, timing, best-of-rounds and a loaded movie reader. Header only: a
// benchmark is one source file linked with its library.

#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <memory>
#include <vector>

#include <sched.h>

namespace decodingbench {

// A whole number from the command line at argv[index], at least one;
// `fallback` when it is not given.
inline int countArgument(int argc, char **argv, int index, int fallback)
{
    return argc > index ? std::max(1, std::atoi(argv[index])) : fallback;
}

// Runs the program to its end with its output discarded and its errors on
// ours; false (and said) when it fails or outlasts the time-out. `subject`,
// when given, names what it failed on.
inline bool runTool(const QString &program, const QStringList &arguments, int timeoutMs,
                    const QString &subject = {})
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(timeoutMs) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        if (subject.isEmpty())
            std::fprintf(stderr, "%s failed\n", qPrintable(program));
        else
            std::fprintf(stderr, "%s failed on %s\n", qPrintable(program), qPrintable(subject));
        return false;
    }
    return true;
}

inline double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One timed pass: the seconds it took in *seconds, false when it failed.
using TimedPass = std::function<bool(double *seconds)>;

// Runs ours and then the reference, round after round, and keeps the best
// (shortest) time of each; false as soon as a pass fails.
inline bool bestOfRounds(int rounds, const TimedPass &ours, const TimedPass &reference, double *bestOurs,
                         double *bestReference)
{
    *bestOurs = std::numeric_limits<double>::max();
    *bestReference = std::numeric_limits<double>::max();
    for (int round = 0; round < rounds; ++round) {
        double seconds = 0;
        if (!ours(&seconds))
            return false;
        *bestOurs = std::min(*bestOurs, seconds);
        if (!reference(&seconds))
            return false;
        *bestReference = std::min(*bestReference, seconds);
    }
    return true;
}

// Creates a movie reader of the file and waits for its load; null (and said)
// when the file is not valid.
inline std::shared_ptr<KVRFFmpegMovieAssetReader> loadedMovieReader(const QString &file, bool withMetadata)
{
    auto reader = KVRFFmpegMovieAssetReader::create(QUrl::fromLocalFile(file));
    std::promise<void> loaded;
    reader->loadInfoWithMetadata(withMetadata, [&loaded] { loaded.set_value(); });
    loaded.get_future().wait();
    if (!reader->isValid()) {
        std::fprintf(stderr, "%s: not valid (%d)\n", qPrintable(file), reader->validationError());
        return nullptr;
    }
    return reader;
}

// A loaded movie reader, ready to hand out its samples from the in point.
inline std::shared_ptr<KVRFFmpegMovieAssetReader> movieReaderReadyToRead(const QString &file)
{
    auto reader = loadedMovieReader(file, false);
    if (!reader)
        return nullptr;
    reader->calculateInOutCMTimes();
    reader->initReading();
    reader->calculateInOutPoints();
    return reader;
}

// ---- the media folder ---------------------------------------------------------

// build/bench/media, made when missing: the clips and pictures the
// benchmarks make once and keep.
inline QString mediaFolder()
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    return folder;
}

// The file `name` in the media folder, made now with the ffmpeg command from
// `arguments` (its inputs and their encoding) when it is not there yet;
// empty (and said) when it can't be. ffmpeg writes a partial file that takes
// the name only once whole, so a run cut short leaves no half clip behind.
// `howLong`, printed with the making, warns of a long wait.
inline QString makeMedia(const QString &name, const QStringList &arguments, int timeoutMs = 1800000,
                         const char *howLong = "")
{
    const QString file = QDir(mediaFolder()).filePath(name);
    if (QFileInfo(file).size() > 0)
        return file;
    std::printf("making %s%s ...\n", qPrintable(file), howLong);
    std::fflush(stdout);
    const QString partial = QDir(mediaFolder()).filePath(QStringLiteral("partial-") + name);
    if (!runTool(QStringLiteral("ffmpeg"),
                 QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments + QStringList{partial},
                 timeoutMs, file)) {
        QFile::remove(partial);
        return {};
    }
    QFile::remove(file); // an empty one left by an earlier failure
    QFile::rename(partial, file);
    return file;
}

// The lavfi source of a 1080 index clip's pictures: the clip's number and
// the frame number (mod 256) as binary bars, 80 pixels a bit, in a band
// across rows 440-639, a set bit white, a clear one black, the rest grey:
// the clip's bits from x = 160, the frame's from x = 480. The playout
// benchmarks read them back from the pictures the output carries.
inline QString indexPictureFilter(int number, const char *rate, int frames)
{
    const QString bit = QStringLiteral("gt(bitand(%1\\,pow(2\\,floor((X-%2)/80)))\\,0)");
    return QStringLiteral("nullsrc=s=1920x200:r=%1,format=yuv422p,trim=end_frame=%2,"
                          "geq=lum='if(between(X,160,399),16+219*%3,if(between(X,480,1119),16+219*%4,128))'"
                          ":cb=128:cr=128,pad=1920:1080:0:440:color=gray")
        .arg(QLatin1String(rate))
        .arg(frames)
        .arg(bit.arg(number).arg(160))
        .arg(bit.arg(QStringLiteral("N")).arg(480));
}

// ---- the 1080 clips of the decoder and session benchmarks ------------------

// A clip of ten seconds: long enough that opening it is a small part of
// decoding it. Made once with the ffmpeg command into build/bench/media.
struct LongClip {
    const char *name;
    const char *file;
    double frameRate;
    // ffmpeg arguments after the test source, before the output.
    QStringList encoding;
    // Made from this other clip by copying its streams, when not null.
    const char *remuxOf = nullptr;
    // One of the broadcast codecs the session benchmark measures too.
    bool throughSession = true;
};

inline const std::vector<LongClip> &longClips()
{
    static const std::vector<LongClip> clips = {
        {"DNxHD 145 1080i29.97", "dnxhd145_1080i2997_10s.mov", 30000.0 / 1001,
         {"-c:v", "dnxhd", "-b:v", "145M", "-pix_fmt", "yuv422p", "-flags", "+ildct", "-top", "1", "-f", "mov"}},
        {"XDCAM HD422 1080i29.97 long-GOP", "xdcamhd422_1080i2997_10s.mxf", 30000.0 / 1001,
         {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M",
          "-bufsize", "17825792", "-flags", "+ilme+ildct", "-top", "1", "-g", "12", "-bf", "2", "-f", "mxf"}},
        {"ProRes 422 HQ 1080p29.97", "prores422hq_1080p2997_10s.mov", 30000.0 / 1001,
         {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-f", "mov"}},
        {"H.264 4:2:2 10-bit 1080p29.97 long-GOP", "h264_422p10_1080p2997_10s.mov", 30000.0 / 1001,
         {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv422p10le", "-b:v", "50M", "-maxrate", "50M",
          "-bufsize", "25M", "-g", "30", "-bf", "2", "-f", "mov"}},
        // Decoded on the movie reader's own codec context.
        {"the same H.264 in a transport stream", "h264_422p10_1080p2997_10s.ts", 30000.0 / 1001,
         {"-c", "copy", "-f", "mpegts"}, "h264_422p10_1080p2997_10s.mov", false},
        {"Motion-JPEG 1080p29.97", "mjpeg_1080p2997_10s.mov", 30000.0 / 1001,
         {"-c:v", "mjpeg", "-q:v", "3", "-pix_fmt", "yuvj422p", "-f", "mov"}, nullptr, false},
    };
    return clips;
}

// The clip's file, made now when it is not there yet; empty (and said)
// when it can't be made.
inline QString longClipPath(const LongClip &clip)
{
    const QString folder = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("media"));
    QDir().mkpath(folder);
    const QString file = QDir(folder).filePath(QString::fromLatin1(clip.file));
    if (QFileInfo(file).size() > 0)
        return file;
    QStringList arguments{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    if (clip.remuxOf) {
        const QString source = longClipPath(*std::find_if(longClips().begin(), longClips().end(), [&](const auto &c) {
            return std::strcmp(c.file, clip.remuxOf) == 0;
        }));
        if (source.isEmpty())
            return {};
        arguments << "-i" << source;
    } else {
        arguments << "-f" << "lavfi" << "-i"
                  << QStringLiteral("testsrc2=size=1920x1080:rate=30000/1001:duration=10");
    }
    std::printf("making %s ...\n", qPrintable(file));
    std::fflush(stdout);
    const QString partial = QDir(folder).filePath(QStringLiteral("partial-") + QString::fromLatin1(clip.file));
    if (!runTool(QStringLiteral("ffmpeg"), arguments + clip.encoding + QStringList{partial}, 900000, file)) {
        QFile::remove(partial);
        return {};
    }
    QFile::remove(file);
    QFile::rename(partial, file);
    return file;
}

// ---- cores and the reference command ------------------------------------------

// The cores this process may run on.
inline int coresAvailable()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
}

// Keeps the process on the first `cores` of the cores it may run on. Called
// first thing in main: threads started later (decoders', queues', the
// reference command) inherit it.
inline bool pinToCores(int cores)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return false;
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    int kept = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && kept < cores; ++cpu) {
        if (CPU_ISSET(cpu, &set)) {
            CPU_SET(cpu, &pinned);
            ++kept;
        }
    }
    return kept == cores && sched_setaffinity(0, sizeof pinned, &pinned) == 0;
}

// The cores a run is to measure on: its last arguments "--cores N" (0 for
// "--cores all"); -1 when they are not given.
inline int coresArgument(int argc, char **argv)
{
    if (argc < 3 || std::strcmp(argv[argc - 2], "--cores") != 0)
        return -1;
    return std::strcmp(argv[argc - 1], "all") == 0 ? 0 : std::max(1, std::atoi(argv[argc - 1]));
}

// Measures on 2 cores and on all of them. Called by a benchmark's main
// with its arguments: with "--cores N" (or "--cores all") last it pins
// itself and answers -1 for the caller to measure; otherwise it runs the
// program again, pinned to 2 cores and then on all cores, with the same
// arguments, and answers the exit status for main to return.
inline int measureOnTwoAndAllCores(int argc, char **argv)
{
    if (const int cores = coresArgument(argc, argv); cores >= 0) {
        if (cores > 0 && !pinToCores(cores)) {
            std::fprintf(stderr, "cannot keep to %d cores\n", cores);
            return 1;
        }
        return -1;
    }
    int status = 0;
    for (const char *cores : {"2", "all"}) {
        QStringList arguments;
        for (int i = 1; i < argc; ++i)
            arguments << QString::fromLocal8Bit(argv[i]);
        arguments << QStringLiteral("--cores") << QString::fromLatin1(cores);
        QProcess run;
        run.setProcessChannelMode(QProcess::ForwardedChannels);
        run.start(QString::fromLocal8Bit(argv[0]), arguments);
        if (!run.waitForFinished(-1) || run.exitStatus() != QProcess::NormalExit || run.exitCode() != 0)
            status = 1;
    }
    return status;
}

// Arguments before "--cores", for the benchmark's own use.
inline int argumentCount(int argc, char **argv)
{
    return coresArgument(argc, argv) >= 0 ? argc - 2 : argc;
}

// The ffmpeg command decoding the whole file's video to UYVY 4:2:2 (what
// our decoders hand out as '2vuy') with `threads` decoding and converting
// threads: its own time (-benchmark: from the start of decoding to the end,
// without the program's start-up, option parsing and probing of the file),
// in *seconds.
inline bool ffmpegDecodeSeconds(const QString &file, int threads, double *seconds)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(QStringLiteral("ffmpeg"),
                  {"-nostdin", "-hide_banner", "-nostats", "-benchmark", "-filter_threads", QString::number(threads),
                   "-threads", QString::number(threads), "-i", file, "-map", "0:v:0", "-f", "rawvideo", "-pix_fmt",
                   "uyvy422", "-y", "/dev/null"});
    if (!process.waitForFinished(900000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg failed on %s\n", qPrintable(file));
        return false;
    }
    static const QRegularExpression rtime(QStringLiteral("bench: utime=\\S+ stime=\\S+ rtime=([0-9.]+)s"));
    const QRegularExpressionMatch match = rtime.match(QString::fromUtf8(process.readAllStandardError()));
    if (!match.hasMatch()) {
        std::fprintf(stderr, "ffmpeg printed no time for %s\n", qPrintable(file));
        return false;
    }
    *seconds = match.captured(1).toDouble();
    return *seconds > 0;
}

} // namespace decodingbench
