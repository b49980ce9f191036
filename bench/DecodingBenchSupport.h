#pragma once

// What the decoding benchmarks share: running the reference command-line
// tool, timing, best-of-rounds and a loaded movie reader. Header only: a
// benchmark is one source file linked with its library.

#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <limits>
#include <memory>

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

} // namespace decodingbench
