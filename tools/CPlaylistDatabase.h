#pragma once

#include <QHash>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <mutex>

namespace tools {

// A cache of playlist durations for the schedule editor's refresh: each path
// is read once until purgeDatabase().
//
// "apls" files are read as property lists (the sum of their clips'
// "durationInSeconds"; no clip counts as missing); every other file through
// PlaylistDocument::durationOfPlaylistAtPath. A file that cannot be read
// lasts 0.
//
// Threads: any; calls are serialised by the database's own lock, so a
// cancelled refresh still finishing its entry and the next refresh can share
// it.
class CPlaylistDatabase
{
public:
    // Keys of a known playlist's record.
    static inline const QString kDurationKey = QStringLiteral("Duration");          // double, seconds
    static inline const QString kMissingClipsKey = QStringLiteral("Missing Clips"); // int

    // The duration in seconds of the playlist at the path. *missingClips is
    // set from the record; *containsLoopingClip only when the file is read
    // now (and not for "apls"). Either may be null.
    double playlistDuration(const QString &path, bool *containsLoopingClip, int32_t *missingClips);
    // Forgets every known playlist.
    void purgeDatabase();

    // The "clips" array of an "apls" file; empty when the file cannot be read
    // as a property list holding one.
    static QVariantList aplsClips(const QString &path);
    // A number of a clip's dictionary, 0 when absent or not a number.
    static double clipNumber(const QVariantMap &clip, const QString &key);

private:
    std::mutex m_lock;
    QHash<QString, QVariantMap> m_knownPlaylists; // under m_lock
};

} // namespace tools
