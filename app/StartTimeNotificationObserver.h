#pragma once

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <mutex>

namespace platform {
class DocumentController;
}

// The start date the tools application announces after it opened a playlist
// here: the distributed notification "updatePlaylistItemsRelativeStartTimesNotification"
// with "PlaylistFileURLPath" (text) and "StartDateTime" (date).
//
// Each announcement is kept as lastOpenedPlaylistWithVNTTInfo(), which the
// playlist reader applies to a file it reads later, and is applied at once to
// every open playlist document of that path (several documents of one path
// are all updated): their start-time offset, then their items' absolute start
// times. The application delegate owns one for the whole run.
//
// The notification comes from another process: an announcement whose path is
// not a non-empty text, or whose date cannot be read, is refused with a
// technical-log warning and changes nothing, not even the kept announcement.
//
// Threads: made and destroyed on the main thread, where notifications arrive
// and are applied; lastOpenedPlaylistWithVNTTInfo() may be read on any thread.
class StartTimeNotificationObserver : public QObject
{
    Q_OBJECT

public:
    static inline const QString kNotificationName =
        QStringLiteral("updatePlaylistItemsRelativeStartTimesNotification");
    static inline const QString kPathKey = QStringLiteral("PlaylistFileURLPath");
    static inline const QString kStartDateKey = QStringLiteral("StartDateTime");

    // Observes the session bus from now on. The documents are those of the
    // controller, or of the shared controller of the moment when null. Not
    // owned; a controller destroyed first leaves no documents to update.
    explicit StartTimeNotificationObserver(platform::DocumentController *controller = nullptr,
                                           QObject *parent = nullptr);
    ~StartTimeNotificationObserver() override;

    // The last accepted announcement ("PlaylistFileURLPath" a text,
    // "StartDateTime" a QDateTime); empty before the first. Any thread.
    QVariantMap lastOpenedPlaylistWithVNTTInfo() const;

    // Handles one announcement's information as received. Main thread.
    void updatePlaylistItemsRelativeStartTimesNotification(const QVariantMap &information);

private:
    QPointer<platform::DocumentController> m_controller; // not owned; null: the shared one
    bool m_usesSharedController = false;
    QMetaObject::Connection m_observation;

    mutable std::mutex m_infoMutex; // guards m_lastOpenedPlaylistWithVNTTInfo
    QVariantMap m_lastOpenedPlaylistWithVNTTInfo;
};
