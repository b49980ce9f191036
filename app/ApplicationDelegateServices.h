#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QString>
#include <QVariantMap>

#include <atomic>

class PlaybackController;
class Scheduler;

// The shared services of VanteloVideo that the model reaches without knowing
// the application shell: the application delegate implements them and
// installs itself here while it initialises, before any document is opened;
// tests install a double.
//
//     if (ApplicationDelegateServices *services = ApplicationDelegateServices::shared())
//         text = services->XMLStringWithDate(date);
//
// shared() is null until something is installed (tools, and programs that
// read playlists without the shell): callers say so in the technical log and
// carry on without the service.
//
// Header only, so that the libraries below the shell can call it without
// linking it. The installed object must outlive every caller: the delegate
// lives for the whole run; a test uninstalls its double before destroying it.
class ApplicationDelegateServices
{
public:
    virtual ~ApplicationDelegateServices() = default;

    // Thread-safe: installing and reading the pointer may happen on any thread.
    static ApplicationDelegateServices *shared() { return s_shared.load(std::memory_order_acquire); }
    static void setShared(ApplicationDelegateServices *services)
    {
        s_shared.store(services, std::memory_order_release);
    }

    // The first player of the application, or null when there is none.
    // Main thread.
    virtual PlaybackController *videoPlayer() const = 0;

    // The one scheduler, made while the delegate initialises and kept for
    // the whole run; null in programs without one. Any thread: the schedule
    // is parsed on a background queue, which asks the scheduler's
    // playlist-duration cache.
    virtual Scheduler *scheduler() const = 0;

    // The application's image of that name from its image cache; a null
    // image when there is none. Main thread.
    virtual QImage imageNamed(const QString &name) const = 0;

    // The date as text in the pattern "yyyy-MM-dd HH:mm:ss", local time; the
    // empty text for an invalid date. Any thread.
    virtual QString XMLStringWithDate(const QDateTime &date) const = 0;
    // The date a text in that pattern stands for (local time); an invalid
    // date when the text does not fit. Any thread.
    virtual QDateTime dateWithXMLString(const QString &text) const = 0;

    // Appends the line to the as-run log under the document's name; a problem
    // is marked as one, and shown to the operator when show is set. Main
    // thread.
    virtual void writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                                       bool show) = 0;
    // The thumbnails stored for a clip when none can be made from its media
    // (encoded image data). Main thread.
    virtual QByteArray defaultSoundClipThumbnailData() const = 0;
    virtual QByteArray defaultVideoClipThumbnailData() const = 0;

    // The information of the last "updatePlaylistItemsRelativeStartTimesNotification"
    // the tools application posted ("PlaylistFileURLPath", "StartDateTime");
    // empty before the first. Any thread.
    virtual QVariantMap lastOpenedPlaylistWithVNTTInfo() const = 0;

    // The path of this run's resume-playback file: a new name at every start,
    // in the application's private cache folder; empty when that folder could
    // not be made safely (nothing is then written). Any thread.
    virtual QString resumePlaybackCacheFilePath() const = 0;

private:
    static inline std::atomic<ApplicationDelegateServices *> s_shared{nullptr};
};
