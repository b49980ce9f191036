#pragma once

#include "platform/DispatchTimer.h"
#include "ui/TimeInformationsInterface.h"

#include <QObject>
#include <QVariantMap>

#include <mutex>

// Publishes the live time information of the application's first player 20
// times a second as one dictionary (keys in TimeInformationsInterface.h). The
// application delegate makes the one instance at start-up and keeps it.
//
// Values of a tick, with P the player's position and I its playing item
// (every value read from I is 0 when nothing plays):
//   clipPositionTime      P
//   playlistElapsedTime   I.relativeStartTimeInSeconds + P
//   clipRemainingTime     I.durationInSeconds - P
//   playlistRemainingTime I.timeUntilNextStopOrEndOfPlaylist - P
//   timeCodePosition      I.startTimeInSeconds + P: the time of day (or the
//                         playlist time, for an item without an absolute
//                         start) of the frame on air
//   internalMacClock      seconds since local midnight of the wall clock
// The remaining times are not clamped: they go negative past the end.
//
// Threads: made, ticked and destroyed on the main thread; the timer fires on
// the main queue. timeInformation() may be read from any thread (the
// dictionary is replaced whole under a lock).
class TimeInformations : public QObject, public TimeInformationsInterface
{
    Q_OBJECT

public:
    // Starts the timer: first tick 0.5 s from now, then every 50 ms.
    explicit TimeInformations(QObject *parent = nullptr);
    ~TimeInformations() override;

    // Installs the factories of the time information and of the readout
    // windows where none is installed yet.
    static void installFactories();

    // Computes and publishes one tick. Without a player nothing is published
    // and the last dictionary stays.
    void updateTimeInformation();

    QVariantMap timeInformation() const override;
    void setTimeInformation(const QVariantMap &timeInformation);
    QMetaObject::Connection observeTimeInformation(QObject *context, Observer observer) override;

    double clipPositionTime() const { return m_clipPositionTime; }
    double playlistElapsedTime() const { return m_playlistElapsedTime; }
    double clipRemainingTime() const { return m_clipRemainingTime; }
    double playlistRemainingTime() const { return m_playlistRemainingTime; }
    double timeCodePosition() const { return m_timeCodePosition; }
    double internalMacClock() const { return m_internalMacClock; }

    // Seconds since local midnight of the clock's current time, read from the
    // wall time so that days on which the clocks change count right.
    static double secondsSinceLocalMidnight();

    // Records the instance the installed factory made, for the readout
    // windows' factory (defined beside that factory).
    static void installFactoriesHook(TimeInformations *made);

signals:
    // Every tick, also when nothing changed.
    void timeInformationChanged(const QVariantMap &timeInformation);

private:
    platform::DispatchTimerPtr m_updateTimeInformationTimer;

    mutable std::mutex m_timeInformationLock; // guards m_timeInformation
    QVariantMap m_timeInformation;

    double m_clipPositionTime = 0;
    double m_playlistElapsedTime = 0;
    double m_clipRemainingTime = 0;
    double m_playlistRemainingTime = 0;
    double m_timeCodePosition = 0;
    double m_internalMacClock = 0;
};
