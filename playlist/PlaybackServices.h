#pragma once

#include "playlist/ServiceSlot.h"

#include <QString>
#include <QVariantMap>

class PlaybackController;
class Scheduler;

// What the model needs of the application's playback side: the player, the
// scheduler, the start times announced by the tools application and the
// resume-playback file.
class PlaybackServices : public ServiceSlot<PlaybackServices>
{
public:
    virtual ~PlaybackServices() = default;

    // The first player of the application, or null when there is none.
    // Main thread.
    virtual PlaybackController *videoPlayer() const = 0;

    // The one scheduler, made while the delegate initialises and kept for
    // the whole run; null in programs without one. Any thread: the schedule
    // is parsed on a background queue, which asks the scheduler's
    // playlist-duration cache.
    virtual Scheduler *scheduler() const = 0;

    // The information of the last "updatePlaylistItemsRelativeStartTimesNotification"
    // the tools application posted ("PlaylistFileURLPath", "StartDateTime");
    // empty before the first. Any thread.
    virtual QVariantMap lastOpenedPlaylistWithVNTTInfo() const = 0;

    // The path of this run's resume-playback file: a new name at every start,
    // in the application's private cache folder; empty when that folder could
    // not be made safely (nothing is then written). Any thread.
    virtual QString resumePlaybackCacheFilePath() const = 0;
};
