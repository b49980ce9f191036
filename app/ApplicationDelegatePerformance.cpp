// The performance monitor of ApplicationDelegate (see ApplicationDelegate.h).
#include "app/ApplicationDelegate.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/LogWindow.h"
#include "playlist/PlaybackController.h"
#include "ui/PerformanceIndicatorInterface.h"

namespace {

constexpr double kWarningLevel = 0.7;
constexpr double kCriticalLevel = 0.85;

struct Measure
{
    const char *name;
    // The read measure reports both of its drops as the warning drop, at
    // the critical level: its lines stay the ones operators know.
    bool dropsAsWarningAtCriticalLevel;
};

// One measure's crossings between the previous value and this one; the
// previous value becomes this one and the meter shows it.
void checkLevels(const Measure &measure, double value, double &previous, PerformanceIndicatorInterface *meter)
{
    const QString name = QLatin1String(measure.name);
    const auto log = [&name](const char *what, int32_t level) {
        KVRLogController::logMessage(name + QLatin1String(what), level, false);
    };
    if (value >= kWarningLevel && previous < kWarningLevel)
        log(" Reached Warning Level", 1);
    if (value >= kCriticalLevel && previous < kCriticalLevel)
        log(" Reached Critical Level", 0);
    if (value < kWarningLevel && previous >= kWarningLevel)
        log(" Dropped Below Warning Level", measure.dropsAsWarningAtCriticalLevel ? 0 : 1);
    else if (value < kCriticalLevel && previous >= kCriticalLevel)
        log(measure.dropsAsWarningAtCriticalLevel ? " Dropped Below Warning Level" : " Dropped Below Critical Level", 0);
    previous = value;
    if (meter)
        meter->setDoubleValue(value * 100.0);
}

// Puts the sample in the ring at the count, advances the count and answers
// the ring's average (the empty slots of the first ticks count as 0).
double addToRing(double (&ring)[3], int32_t &count, double sample)
{
    ring[count] = sample;
    count = (count + 1) % 3;
    return (ring[0] + ring[1] + ring[2]) / 3.0;
}

} // namespace

void ApplicationDelegate::resetPerformanceRatios()
{
    step("resetPerformanceRatios");
    std::fill(std::begin(m_last3ReadPerformanceRatios), std::end(m_last3ReadPerformanceRatios), 0.0);
    std::fill(std::begin(m_last3DecompressionPerformanceRatios), std::end(m_last3DecompressionPerformanceRatios), 0.0);
    m_readPerformanceRatioCount = 0;
    m_decompressionPerformanceRatioCount = 0;
    m_lastReadPerformanceRatio = 0;
    m_lastDecompressionPerformanceRatio = 0;
    m_lastRenderingPerformanceRatio = 0;
    m_lastOutputPerformanceRatio = 0;
    m_lastMemoryPerformanceRatio = 0;
}

void ApplicationDelegate::updatePerformanceLevels()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackController *player = videoPlayer();
    const double read = player ? player->diskPerformanceRatio() : 0.0;
    const double decompression = player ? player->decompressionPerformanceRatio() : 0.0;
    const double rendering = player ? player->renderingPerformanceRatio() : 0.0;
    const double output = player ? player->transferPerformanceRatio() : 0.0;
    const double memory = player ? player->memoryPerformanceRatio() : 0.0;

    const double readAverage = addToRing(m_last3ReadPerformanceRatios, m_readPerformanceRatioCount, read);
    const double decompressionAverage =
        addToRing(m_last3DecompressionPerformanceRatios, m_decompressionPerformanceRatioCount, decompression);

    checkLevels({"Read Performance", true}, readAverage, m_lastReadPerformanceRatio,
                m_logWindow->readPerformanceIndicator());
    checkLevels({"Decompression Performance", false}, decompressionAverage, m_lastDecompressionPerformanceRatio,
                m_logWindow->decompressionPerformanceIndicator());
    checkLevels({"Rendering Performance", false}, rendering, m_lastRenderingPerformanceRatio,
                m_logWindow->renderingPerformanceIndicator());
    checkLevels({"Video Output Performance", false}, output, m_lastOutputPerformanceRatio,
                m_logWindow->outputPerformanceIndicator());
    // Every system this runs on reports memory use: the measure is never
    // skipped.
    checkLevels({"Memory Usage", false}, memory, m_lastMemoryPerformanceRatio,
                m_logWindow->memoryPerformanceIndicator());
}

// awakeFromNib: the timer's half of its step (ApplicationDelegateStartUp.cpp).
void ApplicationDelegate::startPerformanceTimer()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_updatePerformanceTimer = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
    // The timer dies with this object, before anything the handler reads.
    m_updatePerformanceTimer->setEventHandler([this] { updatePerformanceLevels(); });
    m_updatePerformanceTimer->setTimer(std::chrono::seconds(1), std::chrono::seconds(1),
                                       std::chrono::milliseconds(500));
    m_updatePerformanceTimer->resume();
}
