#pragma once

// The application delegate's services for tests: records every call, answers
// the date conversions the way the application does (the pattern
// "yyyy-MM-dd HH:mm:ss" in local time) and hands out the player, the
// scheduler and the images the test gives it. Installs itself as the shared
// services for its lifetime.

#include "playlist/ApplicationDelegateServices.h"
#include "platform/DateFormatter.h"
#include "tests/doubles/CallRecorder.h"

#include <QHash>

#include <atomic>

namespace vantelo::test {

class RecordingApplicationDelegateServices : public ApplicationDelegateServices
{
public:
    RecordingApplicationDelegateServices() { ApplicationDelegateServices::setShared(this); }
    ~RecordingApplicationDelegateServices() override
    {
        if (ApplicationDelegateServices::shared() == this)
            ApplicationDelegateServices::setShared(nullptr);
    }

    void setVideoPlayer(PlaybackController *player) { m_videoPlayer = player; }
    void setScheduler(Scheduler *scheduler) { m_scheduler.store(scheduler); }
    // The image answered for the name; names without one answer a null image.
    void setImage(const QString &name, const QImage &image) { m_images.insert(name, image); }

    PlaybackController *videoPlayer() const override
    {
        recorder.record(QStringLiteral("videoPlayer"));
        return m_videoPlayer;
    }

    // Not recorded: the schedule's loading queue asks it from another thread.
    Scheduler *scheduler() const override { return m_scheduler.load(); }

    QImage imageNamed(const QString &name) const override
    {
        recorder.record(QStringLiteral("imageNamed"), {name});
        return m_images.value(name);
    }

    QString XMLStringWithDate(const QDateTime &date) const override
    {
        recorder.record(QStringLiteral("XMLStringWithDate"), {date});
        return m_formatter.stringFromDate(date);
    }

    QDateTime dateWithXMLString(const QString &text) const override
    {
        recorder.record(QStringLiteral("dateWithXMLString"), {text});
        return m_formatter.dateFromString(text);
    }

    struct AsRunLine
    {
        QString text;
        QString documentName;
        bool isProblem = false;
        bool show = false;
    };

    void writeStringToAsRunLog(const QString &text, const QString &documentName, bool isProblem,
                               bool show) override
    {
        recorder.record(QStringLiteral("writeStringToAsRunLog"), {text, documentName, isProblem, show});
        asRunLines.append({text, documentName, isProblem, show});
    }

    QByteArray defaultSoundClipThumbnailData() const override
    {
        recorder.record(QStringLiteral("defaultSoundClipThumbnailData"));
        return QByteArrayLiteral("default-sound-thumbnail");
    }

    QByteArray defaultVideoClipThumbnailData() const override
    {
        recorder.record(QStringLiteral("defaultVideoClipThumbnailData"));
        return QByteArrayLiteral("default-video-thumbnail");
    }

    QVariantMap lastOpenedPlaylistWithVNTTInfo() const override
    {
        recorder.record(QStringLiteral("lastOpenedPlaylistWithVNTTInfo"));
        return lastOpenedPlaylistInfo;
    }

    // Recorded, then the default (the scheduler's loadSchedule).
    void reloadSchedule() override
    {
        recorder.record(QStringLiteral("reloadSchedule"));
        ApplicationDelegateServices::reloadSchedule();
    }

    QString resumePlaybackCacheFilePath() const override
    {
        recorder.record(QStringLiteral("resumePlaybackCacheFilePath"));
        return resumeFilePath;
    }

    CallRecorder recorder;
    QList<AsRunLine> asRunLines;
    QVariantMap lastOpenedPlaylistInfo;
    QString resumeFilePath;

private:
    const platform::DateFormatter m_formatter =
        platform::DateFormatter::posix(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    PlaybackController *m_videoPlayer = nullptr;
    std::atomic<Scheduler *> m_scheduler{nullptr};
    QHash<QString, QImage> m_images;
};

} // namespace vantelo::test
