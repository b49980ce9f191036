#pragma once

// Schedule files and the playlist files they name, made in a test's folder.

#include "playlist/PlaylistDocument.h"
#include "playlist/PlaylistItem.h"

#include <QDateTime>
#include <QFile>
#include <QList>
#include <QString>
#include <QUrl>

#include <gtest/gtest.h>

namespace vantelo::test {

// What one clip of a test playlist is: its duration, whether it loops, and
// whether its media file is missing.
struct TestClip
{
    double seconds = 60;
    bool loops = false;
    bool missing = false;
};

// Writes an XML playlist of the clips at folder/name and answers its path.
// Present clips get a media file of their own, so that the playlist reads
// with its stored values; missing ones name a file that is not there.
inline QString writePlaylist(const QString &folder, const QString &name, const QList<TestClip> &clips)
{
    auto document = std::make_shared<PlaylistDocument>();
    PlaylistDocument::ItemList items;
    for (qsizetype index = 0; index < clips.size(); ++index) {
        auto item = std::make_shared<PlaylistItem>();
        item->setDisplayName(QStringLiteral("clip %1").arg(index));
        item->setDurationInSeconds(clips[index].seconds);
        item->setPlaybackMode(clips[index].loops ? PlaylistItem::PlaybackModeLoop : PlaylistItem::PlaybackModeNormal);
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        item->setThumbnailData("thumbnail");
        const QString media = QStringLiteral("%1/%2-media-%3.mov").arg(folder, name).arg(index);
        if (!clips[index].missing) {
            QFile file(media);
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("media");
        }
        item->setMediaFileURL(QUrl::fromLocalFile(media));
        item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
        items.append(item);
    }
    document->addClips(items);
    const auto data = document->dataOfType(PlaylistDocument::kXMLPlaylistDocumentType);
    EXPECT_TRUE(data.hasValue());
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    if (data)
        file.write(data.value());
    return path;
}

// One line of a schedule file, as the tools application writes it.
inline QString timedLine(const QDateTime &start, const QString &path, bool loop = false)
{
    return QStringLiteral("%1\t%2\t%3\t%4\n")
        .arg(start.date().toString(QStringLiteral("yyyy-MM-dd")), start.time().toString(QStringLiteral("HH:mm:ss")),
             path)
        .arg(loop ? 1 : 0);
}

inline QString untimedLine(const QString &path, bool loop = false)
{
    return QStringLiteral("\t\t%1\t%2\n").arg(path).arg(loop ? 1 : 0);
}

inline QString writeScheduleFile(const QString &folder, const QString &text, const QString &name = QStringLiteral("schedule.txt"))
{
    const QString path = folder + QLatin1Char('/') + name;
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text.toUtf8());
    return path;
}

// A day at a fixed local time, away from any change of the clocks.
inline QDateTime at(int hour, int minute, int second = 0)
{
    return QDateTime(QDate(2030, 6, 12), QTime(hour, minute, second), Qt::LocalTime);
}

} // namespace vantelo::test
