#pragma once

#include <QMetaObject>
#include <QtGlobal>
#include <QVariantMap>

#include <functional>
#include <memory>

class QObject;

// The live time information (what plays, what remains) that the playlist
// windows and the time-readout windows show. The shell makes one at start-up
// through the installed factory and keeps it for the run; with no factory
// there is none, and the shell logs that once.
//
// The dictionary ("timeInformation") holds "clipPositionTime",
// "playlistElapsedTime", "clipRemainingTime", "playlistRemainingTime",
// "timeCodePosition", "internalMacClock" (double seconds),
// "videoPlayerIsPlaying" (bool) and, when there is one,
// "currentlyPlayingItem" and "nextValidItem" (std::shared_ptr<PlaylistItem>).
// It is empty until the first tick.
//
// Threads: main thread only, the factory and the observers included.
class TimeInformationsInterface
{
public:
    using Factory = std::function<std::unique_ptr<TimeInformationsInterface>()>;
    using Observer = std::function<void(const QVariantMap &timeInformation)>;

    virtual ~TimeInformationsInterface() = default;

    // The dictionary of the last tick (here: none ever).
    virtual QVariantMap timeInformation() const { return {}; }
    // Calls the observer on every tick, also when nothing changed, until the
    // context object goes or the connection is broken (here: never).
    virtual QMetaObject::Connection observeTimeInformation(QObject *context, Observer observer)
    {
        Q_UNUSED(context);
        Q_UNUSED(observer);
        return {};
    }

    static void setFactory(Factory factory) { factoryStorage() = std::move(factory); }
    static const Factory &factory() { return factoryStorage(); }

private:
    static Factory &factoryStorage()
    {
        static Factory factory;
        return factory;
    }
};
