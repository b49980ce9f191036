#pragma once

#include "platform/Error.h"

#include <QString>

#include <functional>

namespace platform {
class DocumentController;
}

// The application's side of resuming playback after a crash: the private
// folder of resume-playback files, this run's file in it, and the replay at
// start-up of what interrupted runs left there. The application delegate
// owns one for the whole run and answers resumePlaybackCacheFilePath from it;
// playlist documents write and erase the file (PlaylistDocument).
//
// The folder is the application's own (owner-only, 0700): a file in it says
// which playlist opens and plays, so only files this user owns, named as this
// class names them ("<UUID>.plist"), are ever replayed, and only when they
// name a playlist document.
//
// Threads: main thread (made at start-up; replay opens documents).
class ResumePlaybackCache
{
public:
    // Shows a failure to the operator (the application's error alert).
    using ErrorPresenter = std::function<void(const platform::Error &error)>;

    static inline const QString kErrorDomain = QStringLiteral("ResumePlaybackCache");
    enum ErrorCode : int {
        ErrorFolderUnusable = 1, // the folder could not be made, or is not the user's own
        ErrorRemoveFailed = 2,   // a replayed file could not be removed
    };

    // "com.kelvramedia." and the application name.
    static QString bundleIdentifier();
    // The folder named by the bundle identifier in the user's Caches folder.
    static QString defaultCacheDirectoryPath();
    // Whether a file name is one this class gives: an upper-case UUID in
    // 8-4-4-4-12 groups and ".plist".
    static bool isResumeFileName(const QString &fileName);

    // Makes the folder when missing (with its parents), owner-only, and
    // chooses this run's file: a new UUID with the extension "plist". A
    // folder that cannot be made, or that belongs to someone else, is logged
    // and presented; the run then has no file and resumes nothing.
    explicit ResumePlaybackCache(QString cacheDirectoryPath = defaultCacheDirectoryPath(),
                                 const ErrorPresenter &presentError = {});

    QString cacheDirectoryPath() const { return m_cacheDirectoryPath; }
    // This run's file; empty when the folder is unusable. Fixed for the run.
    QString resumePlaybackCacheFilePath() const { return m_resumePlaybackCacheFilePath; }

    // Replays every file of the folder, in name order: reads it, removes it
    // (a removal that fails is presented), and when it named a playlist
    // document with an item index and a position, opens that document through
    // the controller (shown) and asks its window to play the item from the
    // position, writing "RESUME PLAYBACK" to the as-run log and "Resuming
    // playback" to the technical log. Anything else in the folder is logged
    // and plays nothing. Called when the first player's output appears and
    // scheduling is off; again at every later appearance, so this run's own
    // file brings the playing item back after an output was lost.
    void resumePlayback(platform::DocumentController &controller, const ErrorPresenter &presentError = {}) const;

    // The playback this run's file names was interrupted (its output went
    // away while it played, or the program is ending without stopping it):
    // the file takes a new name of its own in the folder, so that the erase
    // that follows the interruption (the window hears that playback closed)
    // leaves it, and it is replayed as a file of an interrupted run, when an
    // output appears or at the next start. Nothing when this run has no
    // file.
    void keepInterruptedPlayback() const;

private:
    void replayFile(const QString &path, platform::DocumentController &controller,
                    const ErrorPresenter &presentError) const;

    QString m_cacheDirectoryPath;
    QString m_resumePlaybackCacheFilePath;
};
