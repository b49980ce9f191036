/*
 * Gathers the player's position and its item's times into one dictionary on a repeating timer and
 * hands it to observers. Each tick enters at updateTimeInformation(), which computes the values
 * and passes the finished dictionary to setTimeInformation(); that stores it under the lock and
 * then emits the signal behind observeTimeInformation(). The factory also passes each instance it
 * makes to the hook, so that readout windows can observe it.
 */
#include "ui/TimeInformations.h"

#include "platform/Clock.h"
#include "platform/Dispatch.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "playlist/PlaylistItem.h"
#include "ui/TimeInformationWindowController.h"

#include <QTime>

#include <chrono>

using namespace std::chrono_literals;

namespace {

void registerItemMetaType()
{
    // The static initialiser runs once, however many instances are made.
    static const int registered = qRegisterMetaType<std::shared_ptr<PlaylistItem>>();
    Q_UNUSED(registered);
}

} // namespace

TimeInformations::TimeInformations(QObject *parent) : QObject(parent)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    registerItemMetaType();
    m_updateTimeInformationTimer = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
    if (m_updateTimeInformationTimer) {
        // The timer is cancelled in the destructor, on the main queue, so no
        // tick can run after this object is gone.
        m_updateTimeInformationTimer->setEventHandler([this] { updateTimeInformation(); });
        m_updateTimeInformationTimer->setTimer(std::chrono::nanoseconds(500ms), std::chrono::nanoseconds(50ms),
                                               std::chrono::nanoseconds(20ms));
        // Started only once the handler and the schedule are in place.
        m_updateTimeInformationTimer->resume();
    }
}

TimeInformations::~TimeInformations()
{
    if (m_updateTimeInformationTimer)
        m_updateTimeInformationTimer->cancel();
}

void TimeInformations::installFactories()
{
    // A factory installed earlier stays, and then the hook is not called from here.
    if (!TimeInformationsInterface::factory())
        TimeInformationsInterface::setFactory([] {
            auto made = std::make_unique<TimeInformations>();
            // The hook gets a plain pointer; ownership goes to the factory's caller.
            installFactoriesHook(made.get());
            return made;
        });
    TimeInformationWindowController::installFactory();
}

double TimeInformations::secondsSinceLocalMidnight()
{
    const QTime time = platform::Clock::now().time();
    // For example 01:02:03.500 gives 3600 + 120 + 3 + 0.5 = 3723.5.
    return time.hour() * 3600.0 + time.minute() * 60.0 + time.second() + time.msec() / 1000.0;
}

void TimeInformations::updateTimeInformation()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    PlaybackServices *services = PlaybackServices::shared();
    PlaybackController *player = services ? services->videoPlayer() : nullptr;
    if (!player)
        return;

    // The shared pointers keep both items alive for the rest of the tick.
    const std::shared_ptr<PlaylistItem> item = player->currentlyPlayingItem();
    const std::shared_ptr<PlaylistItem> nextItem = player->nextValidItem();
    const double position = player->currentPositionInSeconds();
    const double duration = item ? item->durationInSeconds() : 0;
    const double untilStop = item ? item->timeUntilNextStopOrEndOfPlaylist() : 0;
    const double relativeStart = item ? item->relativeStartTimeInSeconds() : 0;
    const double start = item ? item->startTimeInSeconds() : 0;

    // For example, position 12.5 in an item of duration 30 with relative start 100 and 90 until
    // the stop gives 112.5 elapsed, 17.5 clip remaining and 77.5 playlist remaining.
    m_clipPositionTime = position;
    m_playlistElapsedTime = relativeStart + position;
    m_clipRemainingTime = duration - position;
    m_playlistRemainingTime = untilStop - position;
    // Without an item this is 0 rather than the bare position, unlike the elapsed time above.
    m_timeCodePosition = item ? start + position : 0;
    m_internalMacClock = secondsSinceLocalMidnight();

    QVariantMap information;
    information.insert(QStringLiteral("clipPositionTime"), m_clipPositionTime);
    information.insert(QStringLiteral("playlistElapsedTime"), m_playlistElapsedTime);
    information.insert(QStringLiteral("clipRemainingTime"), m_clipRemainingTime);
    information.insert(QStringLiteral("playlistRemainingTime"), m_playlistRemainingTime);
    information.insert(QStringLiteral("timeCodePosition"), m_timeCodePosition);
    information.insert(QStringLiteral("internalMacClock"), m_internalMacClock);
    if (item)
        information.insert(QStringLiteral("currentlyPlayingItem"), QVariant::fromValue(item));
    if (nextItem)
        information.insert(QStringLiteral("nextValidItem"), QVariant::fromValue(nextItem));
    information.insert(QStringLiteral("videoPlayerIsPlaying"), player->isPlaying());
    setTimeInformation(information);
}

QVariantMap TimeInformations::timeInformation() const
{
    // The copy to return is made before the lock is released, so a reader never sees a
    // half-replaced dictionary.
    std::lock_guard<std::mutex> locked(m_timeInformationLock);
    return m_timeInformation;
}

void TimeInformations::setTimeInformation(const QVariantMap &timeInformation)
{
    {
        // The inner block releases the lock before the signal: std::mutex is not recursive, and an
        // observer called directly may read timeInformation() again.
        std::lock_guard<std::mutex> locked(m_timeInformationLock);
        m_timeInformation = timeInformation;
    }
    emit timeInformationChanged(timeInformation);
}

QMetaObject::Connection TimeInformations::observeTimeInformation(QObject *context, Observer observer)
{
    // With the context as receiver, Qt drops the connection when either object is destroyed; the
    // lambda owns the observer until then.
    return connect(this, &TimeInformations::timeInformationChanged, context,
                   [observer = std::move(observer)](const QVariantMap &information) { observer(information); });
}
