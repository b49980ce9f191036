// The performance monitor of the application delegate: the ratios of a
// player double, the lines the real technical log writes and the meters of
// the log window.
#include <gtest/gtest.h>

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"
#include "app/ApplicationDelegate.h"
#include "app/LogWindow.h"
#include "platform/Dispatch.h"
#include "platform/DispatchTimer.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/RecordingPlayerFactory.h"
#include "ui/PerformanceIndicatorInterface.h"

#include <QFile>
#include <QUuid>

#include <optional>
#include <thread>

using namespace vantelo::test;

namespace {

struct Ratios
{
    double read = 0, decompression = 0, rendering = 0, output = 0, memory = 0;
};

// A player whose five ratios the test sets; counts when the disk ratio is
// read (once per tick).
class RatioPlayer : public RecordingPlaybackController
{
public:
    double diskPerformanceRatio() override
    {
        readTimes.push_back(std::chrono::steady_clock::now());
        return ratios.read;
    }
    double decompressionPerformanceRatio() override { return ratios.decompression; }
    double renderingPerformanceRatio() override { return ratios.rendering; }
    double transferPerformanceRatio() override { return ratios.output; }
    double memoryPerformanceRatio() override { return ratios.memory; }

    Ratios ratios;
    std::vector<std::chrono::steady_clock::time_point> readTimes;
};

// The monitor's lines the technical log wrote while `work` ran, each as
// "<level> <message>" where the level is what the log's level setting lets
// through: run once at setting 1 and once at setting 0 to tell 0 from 1.
// Waits for the file on the log's own queue without turning the event loop,
// so the delegate's timer never ticks in between.
QStringList monitorLinesDuring(const std::function<void()> &work)
{
    static KVRLogControllerDelegate receiver;
    KVRLogController &log = KVRLogController::sharedLogController();
    if (!log.logDelegate())
        log.setLogDelegate(&receiver);
    // Markers at level 0 are written whatever the setting.
    const QString begin = QStringLiteral("begin ") + QUuid::createUuid().toString();
    const QString end = QStringLiteral("end ") + QUuid::createUuid().toString();
    KVRLogController::logMessage(begin, 0, false);
    work();
    KVRLogController::logMessage(end, 0, false);

    QString text;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        QFile file(log.lastTechnicalLogFilePath());
        if (file.open(QIODevice::ReadOnly)) {
            text = QString::fromUtf8(file.readAll());
            if (text.contains(end))
                break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const qsizetype from = text.indexOf(begin);
    const qsizetype to = text.indexOf(end);
    if (from < 0 || to < 0)
        return {QStringLiteral("(markers not found)")};
    QStringList lines;
    for (const QString &line : text.mid(from + begin.size(), to - from - begin.size()).split(QStringLiteral("\r\n"))) {
        const QString message = line.section(QStringLiteral("\t\t"), 1);
        if (message.endsWith(QLatin1String(" Level")))
            lines.append((line.startsWith(QLatin1Char('!')) ? QStringLiteral("! ") : QStringLiteral("  ")) + message);
    }
    return lines;
}

class PerformanceMonitorTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        delegate.reset();
        platform::Defaults::standard().removeObject(QStringLiteral("newV3Players"));
        KVRLogController::sharedLogController().setTechnicalLogLevel(KVRLogController::kDefaultTechnicalLogLevel);
    }

    void start(bool withPlayer = true)
    {
        ApplicationDelegate::Configuration configuration;
        configuration.resumePlaybackCacheDirectoryPath = makeTempFolder(QStringLiteral("resume"));
        configuration.actionsFolderPath = makeTempFolder(QStringLiteral("actions"));
        configuration.systemBusConnectionName = QStringLiteral("no-such-bus");
        player = std::make_shared<RatioPlayer>();
        if (withPlayer)
            configuration.playerFactory = RecordingPlayerFactory::handingOut({player});
        delegate = std::make_unique<ApplicationDelegate>(std::move(configuration));
        delegate->init();
        delegate->awakeFromNib();
    }

    QList<double> meters() const
    {
        LogWindow *window = delegate->logWindow();
        return {window->readPerformanceIndicator()->doubleValue(),
                window->decompressionPerformanceIndicator()->doubleValue(),
                window->renderingPerformanceIndicator()->doubleValue(),
                window->outputPerformanceIndicator()->doubleValue(),
                window->memoryPerformanceIndicator()->doubleValue()};
    }

    std::unique_ptr<ApplicationDelegate> delegate;
    std::shared_ptr<RatioPlayer> player;
};

// One tick: the ratios the player gives and the lines it must write, as
// "<level> <message>".
struct Tick
{
    Ratios ratios;
    QStringList lines;
};

struct Sequence
{
    const char *name;
    std::vector<Tick> ticks;
};

Ratios readAt(double value) { return {value, 0, 0, 0, 0}; }
Ratios decompressionAt(double value) { return {0, value, 0, 0, 0}; }
Ratios renderingAt(double value) { return {0, 0, value, 0, 0}; }
Ratios outputAt(double value) { return {0, 0, 0, value, 0}; }
Ratios memoryAt(double value) { return {0, 0, 0, 0, value}; }
Ratios allAt(double value) { return {value, value, value, value, value}; }

const std::vector<Sequence> &sequences()
{
    static const std::vector<Sequence> table = {
        {"the read average fills its empty slots, then reaches both levels in one tick, warning first",
         {{readAt(0.9), {}},
          {readAt(0.9), {}},
          {readAt(0.9), {"1 Read Performance Reached Warning Level", "0 Read Performance Reached Critical Level"}}}},
        {"both read drops are the warning line at level 0",
         {{readAt(0.9), {}},
          {readAt(0.9), {}},
          {readAt(0.9), {"1 Read Performance Reached Warning Level", "0 Read Performance Reached Critical Level"}},
          {readAt(0.6), {"0 Read Performance Dropped Below Warning Level"}},  // average 0.8
          {readAt(0.3), {"0 Read Performance Dropped Below Warning Level"}}}}, // average 0.6
        {"decompression drops below critical, then below warning, in two ticks",
         {{decompressionAt(0.9), {}},
          {decompressionAt(0.9), {}},
          {decompressionAt(0.9),
           {"1 Decompression Performance Reached Warning Level", "0 Decompression Performance Reached Critical Level"}},
          {decompressionAt(0.45), {"0 Decompression Performance Dropped Below Critical Level"}}, // average 0.75
          {decompressionAt(0.15), {"1 Decompression Performance Dropped Below Warning Level"}}}}, // average 0.5
        {"a fall across both levels logs only the warning drop",
         {{renderingAt(0.9),
           {"1 Rendering Performance Reached Warning Level", "0 Rendering Performance Reached Critical Level"}},
          {renderingAt(0.5), {"1 Rendering Performance Dropped Below Warning Level"}}}},
        {"exactly 0.7 is reached, and a tick without a crossing writes nothing",
         {{outputAt(0.7), {"1 Video Output Performance Reached Warning Level"}},
          {outputAt(0.7), {}},
          {outputAt(0.85), {"0 Video Output Performance Reached Critical Level"}},
          {outputAt(0.69), {"1 Video Output Performance Dropped Below Warning Level"}}}},
        {"memory drops below critical only",
         {{memoryAt(0.86), {"1 Memory Usage Reached Warning Level", "0 Memory Usage Reached Critical Level"}},
          {memoryAt(0.8), {"0 Memory Usage Dropped Below Critical Level"}}}},
        {"a player that stops outputting reads 0: one drop per measure above a level, then silence",
         {{allAt(0.9),
           {"1 Rendering Performance Reached Warning Level", "0 Rendering Performance Reached Critical Level",
            "1 Video Output Performance Reached Warning Level", "0 Video Output Performance Reached Critical Level",
            "1 Memory Usage Reached Warning Level", "0 Memory Usage Reached Critical Level"}},
          {allAt(0.9), {}},
          {allAt(0.9),
           {"1 Read Performance Reached Warning Level", "0 Read Performance Reached Critical Level",
            "1 Decompression Performance Reached Warning Level",
            "0 Decompression Performance Reached Critical Level"}},
          {allAt(0),
           {"0 Read Performance Dropped Below Warning Level", "1 Decompression Performance Dropped Below Warning Level",
            "1 Rendering Performance Dropped Below Warning Level",
            "1 Video Output Performance Dropped Below Warning Level", "1 Memory Usage Dropped Below Warning Level"}},
          {allAt(0), {}}}},
    };
    return table;
}

} // namespace

// Each sequence runs twice on a fresh delegate: with the log's level setting
// at 1 every line is written, and at 0 only the level-0 lines are, which
// tells the two problem levels apart. Every line is a problem line ("!").
TEST_F(PerformanceMonitorTest, CrossingsOfTheTwoLevelsWriteTheirLinesAtTheirLevels)
{
    for (const Sequence &sequence : sequences()) {
        for (const int32_t setting : {1, 0}) {
            SCOPED_TRACE(std::string(sequence.name) + " (log level setting " + std::to_string(setting) + ")");
            KVRLogController::sharedLogController().setTechnicalLogLevel(setting);
            start();
            for (size_t index = 0; index < sequence.ticks.size(); ++index) {
                const Tick &tick = sequence.ticks[index];
                QStringList expected;
                for (const QString &line : tick.lines) {
                    if (line.section(QLatin1Char(' '), 0, 0).toInt() <= setting)
                        expected.append(QStringLiteral("! ") + line.section(QLatin1Char(' '), 1));
                }
                player->ratios = tick.ratios;
                EXPECT_EQ(monitorLinesDuring([this] { delegate->updatePerformanceLevels(); }), expected)
                    << "tick " << index + 1;
            }
            delegate.reset();
        }
    }
}

TEST_F(PerformanceMonitorTest, MetersShowTheValuesUsedTimesAHundred)
{
    const auto expectMeters = [this](const QList<double> &expected) {
        const QList<double> shown = meters();
        ASSERT_EQ(shown.size(), expected.size());
        for (qsizetype i = 0; i < shown.size(); ++i)
            EXPECT_NEAR(shown[i], expected[i], 1e-9) << "meter " << i;
    };
    start();
    player->ratios = {0.3, 0.6, 0.25, 0.5, 0.125};
    delegate->updatePerformanceLevels();
    // Read and decompression show the average over three slots.
    expectMeters({10, 20, 25, 50, 12.5});
    delegate->updatePerformanceLevels();
    delegate->updatePerformanceLevels();
    expectMeters({30, 60, 25, 50, 12.5});

    // Without a player every ratio reads 0, and nothing is written.
    delegate.reset();
    start(false);
    EXPECT_TRUE(monitorLinesDuring([this] {
                    for (int i = 0; i < 3; ++i)
                        delegate->updatePerformanceLevels();
                }).isEmpty());
    expectMeters({0, 0, 0, 0, 0});
}

// The ticks are waited for, not a fixed time: a busy main thread merges
// deadlines. The timer keeps its phase, so it never ticks more often than
// once a second of the time that really passed. The first tick is measured
// against a one-second timer started just after the monitor's, on the same
// queue: a busy main thread delays both alike, and the monitor's comes first.
TEST_F(PerformanceMonitorTest, TheTimerTicksAboutOneSecondAfterStartThenEverySecond)
{
    const auto started = std::chrono::steady_clock::now();
    start();
    std::optional<std::chrono::steady_clock::time_point> witnessFired;
    const auto witness = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
    witness->setEventHandler([&] {
        if (!witnessFired)
            witnessFired = std::chrono::steady_clock::now();
    });
    witness->setTimer(std::chrono::seconds(1), std::chrono::nanoseconds(0), std::chrono::milliseconds(500));
    witness->resume();
    ASSERT_TRUE(spinUntil([&] { return player->readTimes.size() >= 4 && witnessFired; }, std::chrono::seconds(60)))
        << player->readTimes.size() << " ticks";
    const double passed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_FALSE(player->readTimes.empty());
    const double first = std::chrono::duration<double>(player->readTimes.front() - started).count();
    EXPECT_GE(first, 0.9);
    EXPECT_LE(player->readTimes.front(), *witnessFired) << "first tick " << first << " s after start";
    EXPECT_GE(player->readTimes.size(), 4u);
    EXPECT_LE(player->readTimes.size(), size_t(passed)) << "in " << passed << " s";
    // The monitor ran: the meter follows the player.
    player->ratios = allAt(0.5);
    const size_t ticks = player->readTimes.size();
    ASSERT_TRUE(spinUntil([&] { return player->readTimes.size() > ticks; }, std::chrono::seconds(3)));
    EXPECT_EQ(delegate->logWindow()->renderingPerformanceIndicator()->doubleValue(), 50);
}
