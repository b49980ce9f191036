// An output player on "Virtual Output 1" in real time (frames discarded), on
// each engine: once a clip has played to its end and the engine is stopped,
// the output keeps running (black leaves as a card's would), but the process
// is idle: it uses little processor time and its memory stays flat. The
// figures come from /proc/self over a stopped period; the threads that used
// the most are named when it fails.

#include "OnAirOutput.h"
#include "OnAirPlayerSurroundings.h"
#include "TestSupport.h"

#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/playout/DevicePlaybackController.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingPlayerWindowController.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;

// The stopped period sampled. The fault it catches (a render of every frame
// while stopped) shows within a second; ten give a steady figure.
constexpr auto kStoppedPeriod = 10s;
// Idle: under a tenth of a core (the output's own beat and the event loop
// are far below it; a frame rendered per period is far above).
constexpr double kMostCoreShareWhenIdle = 0.10;
// Resident memory may move by a few pool buffers, not grow per frame: 300
// frames at 1080 hold over 1 GB.
constexpr qint64 kMostGrowthKiB = 32 * 1024;

struct EngineRow
{
    const char *name;
    bool gpuEngine;
};
const EngineRow kEngines[] = {
    {"DirectEngine", false},
    {"GPUEngine", true},
};

// Processor time of a /proc stat line (user + system), in clock ticks.
qint64 ticksOfStatLine(const QByteArray &line)
{
    // The command name may hold spaces: fields count from its closing ')'.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    // After ')': state is field 3 of the line, utime 14 and stime 15.
    if (fields.size() < 13)
        return 0;
    return fields.at(11).toLongLong() + fields.at(12).toLongLong();
}

QByteArray readProcFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 processTicks()
{
    return ticksOfStatLine(readProcFile(QStringLiteral("/proc/self/stat")));
}

qint64 residentKiB()
{
    for (const QByteArray &line : readProcFile(QStringLiteral("/proc/self/status")).split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').constFirst().toLongLong();
    }
    return -1;
}

// Ticks per thread, by "name (tid)".
std::map<QString, qint64> threadTicks()
{
    std::map<QString, qint64> ticks;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray name = readProcFile(tasks.filePath(tid) + QStringLiteral("/comm")).trimmed();
        const qint64 used = ticksOfStatLine(readProcFile(tasks.filePath(tid) + QStringLiteral("/stat")));
        ticks[QStringLiteral("%1 (%2)").arg(QString::fromUtf8(name), tid)] = used;
    }
    return ticks;
}

// The threads that used the most between two samples, for the failure text.
std::string busiestThreads(const std::map<QString, qint64> &before, const std::map<QString, qint64> &after)
{
    std::vector<std::pair<qint64, QString>> used;
    for (const auto &[name, ticks] : after) {
        const auto was = before.find(name);
        used.emplace_back(ticks - (was == before.end() ? 0 : was->second), name);
    }
    std::sort(used.rbegin(), used.rend());
    QStringList lines;
    for (std::size_t i = 0; i < used.size() && i < 6; ++i)
        lines.append(QStringLiteral("%1: %2 ticks").arg(used[i].second).arg(used[i].first));
    return lines.join(QStringLiteral(", ")).toStdString();
}

class IdleAfterPlay : public onair::PlayerDocumentTest<EngineRow>
{
protected:
    IdleAfterPlay() : PlayerDocumentTest(QStringLiteral("realtime")) {}
};

TEST_P(IdleAfterPlay, AStoppedEngineWithItsOutputRunningUsesLittleProcessorTimeAndNoMoreMemory)
{
    const EngineRow &row = GetParam();
    m_document = std::make_shared<PlaylistDocument>();
    const auto item =
        PlaylistItem::itemWithMediaFilePath(vantelo::test::fixturePath(QStringLiteral("onair_c_mpeg2_1080i.mxf")));
    item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
    m_document->addClips({item});
    m_document->makeWindowControllers();
    auto *window =
        dynamic_cast<vantelo::test::RecordingPlayerWindowController *>(m_document->playlistWindowController().get());
    ASSERT_NE(window, nullptr);

    DevicePlaybackController player({}, row.gpuEngine);
    ASSERT_EQ(player.usesTORVEXAEngine(), row.gpuEngine);
    ASSERT_TRUE(player.selectOutputDevice(m_output));

    // The clip plays to its end; the engine stops and the output runs on.
    const int decodersBefore = KVRDecoderProtocol::liveDecoderCount();
    ASSERT_TRUE(player.playItem(item, 0, false, false));
    const QString playing = QStringLiteral("playbackStatusDidChange(%1)").arg(int(KVREnginePlaybackStatusPlaying));
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] {
            return window->delegateCalls().contains(playing)
                && player.lastPlaybackStatus() == KVREnginePlaybackStatusStopped;
        },
        120s))
        << window->delegateCalls().join(QLatin1Char(' ')).toStdString();
    ASSERT_TRUE(m_output->isRunning());
    // The stop lets the clip's read-ahead and decoder go after it is told;
    // the period starts once the decoder has gone, not a fixed time later.
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] { return KVRDecoderProtocol::liveDecoderCount() == decodersBefore && player.queuedItems().isEmpty(); },
        60s))
        << KVRDecoderProtocol::liveDecoderCount() << " decoders alive, " << decodersBefore << " before the play";

    const qint64 ticksBefore = processTicks();
    const qint64 residentBefore = residentKiB();
    const auto threadsBefore = threadTicks();
    const auto started = std::chrono::steady_clock::now();
    vantelo::test::spinFor(kStoppedPeriod);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const qint64 ticksAfter = processTicks();
    const qint64 residentAfter = residentKiB();
    const auto threadsAfter = threadTicks();

    EXPECT_EQ(player.lastPlaybackStatus(), KVREnginePlaybackStatusStopped);
    EXPECT_TRUE(m_output->isRunning());
    const double coreShare = double(ticksAfter - ticksBefore) / double(sysconf(_SC_CLK_TCK)) / elapsed;
    EXPECT_LT(coreShare, kMostCoreShareWhenIdle) << busiestThreads(threadsBefore, threadsAfter);
    ASSERT_GT(residentBefore, 0);
    EXPECT_LT(residentAfter - residentBefore, kMostGrowthKiB)
        << "resident " << residentBefore << " KiB -> " << residentAfter << " KiB";
    std::printf("%s stopped for %.1f s: %.1f %% of a core, resident %lld -> %lld KiB\n", row.name, elapsed,
                coreShare * 100.0, static_cast<long long>(residentBefore), static_cast<long long>(residentAfter));

    player.endOutput();
    EXPECT_FALSE(m_output->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Engines, IdleAfterPlay, ::testing::ValuesIn(kEngines),
                         [](const ::testing::TestParamInfo<EngineRow> &info) { return std::string(info.param.name); });

} // namespace
