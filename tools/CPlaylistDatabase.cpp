/*
 * Answers playlist durations from a hash keyed by path and reads a file only when its path is not
 * there yet. playlistDuration looks up, reads and inserts under one hold of m_lock, while
 * aplsClips and clipNumber are static and touch no shared state. After purgeDatabase the next
 * request for a path reads its file again.
 */
#include "tools/CPlaylistDatabase.h"

#include "platform/PropertyList.h"
#include "platform/VariantKind.h"
#include "playlist/PlaylistDocument.h"

#include <QFileInfo>

namespace tools {

QVariantList CPlaylistDatabase::aplsClips(const QString &path)
{
    const auto plist = platform::PropertyList::readFile(path);
    if (!plist || plist.value().typeId() != QMetaType::QVariantMap)
        return {};
    const QVariant clips = plist.value().toMap().value(QStringLiteral("clips"));
    if (clips.typeId() != QMetaType::QVariantList)
        return {};
    return clips.toList();
}

double CPlaylistDatabase::clipNumber(const QVariantMap &clip, const QString &key)
{
    const QVariant value = clip.value(key);
    return platform::isNumberVariant(value) ? value.toDouble() : 0.0;
}

double CPlaylistDatabase::playlistDuration(const QString &path, bool *containsLoopingClip, int32_t *missingClips)
{
    // Held during the file read too, so two threads asking for the same new path read it once.
    std::lock_guard<std::mutex> guard(m_lock);
    const auto known = m_knownPlaylists.constFind(path);
    if (known != m_knownPlaylists.constEnd()) {
        if (missingClips && known->contains(kMissingClipsKey))
            *missingClips = known->value(kMissingClipsKey).toInt();
        return known->value(kDurationKey, 0.0).toDouble();
    }

    double duration = 0;
    int32_t missing = 0;
    // The comparison is case-sensitive: "show.APLS" goes to PlaylistDocument.
    if (QFileInfo(path).suffix() == QLatin1String("apls")) {
        for (const QVariant &clip : aplsClips(path))
            duration += clipNumber(clip.toMap(), QStringLiteral("durationInSeconds"));
    } else {
        bool looping = false;
        duration = PlaylistDocument::durationOfPlaylistAtPath(path, &looping, &missing);
        if (containsLoopingClip)
            *containsLoopingClip = looping;
    }
    if (missingClips)
        *missingClips = missing;
    // A duration of 0 from an unreadable file is kept as well, so that file is not tried again
    // before a purge.
    m_knownPlaylists.insert(path, QVariantMap{{kDurationKey, duration}, {kMissingClipsKey, missing}});
    return duration;
}

void CPlaylistDatabase::purgeDatabase()
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_knownPlaylists.clear();
}

} // namespace tools
