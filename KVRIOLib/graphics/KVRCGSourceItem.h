#pragma once

#include "platform/ObjectSpecifier.h"

#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

class KVRCGSource;

// One entry of a content source: a file of a watched folder or an item of a
// web feed, with the times at which a ticker laid its text out. A time of
// -1 means the entry was never laid out.
//
// The source is not owned (the source's list owns its entries).
//
// Threads: the ticker writes the times, the width, the duration and the two
// flags on its preparing thread or a global queue and others read them:
// atomics. The title, the text and the URL are read and replaced whole
// under the entry's lock.
class KVRCGSourceItem
{
public:
    KVRCGSourceItem() = default;
    virtual ~KVRCGSourceItem() = default;

    std::shared_ptr<KVRCGSource> source() const;
    void setSource(const std::weak_ptr<KVRCGSource> &source);

    QString title() const;
    void setTitle(const QString &title);
    // The text the ticker shows for the entry.
    QString string() const;
    void setString(const QString &string);
    QUrl url() const;
    void setUrl(const QUrl &url);

    bool played() const { return m_played.load(); }
    void setPlayed(bool played) { m_played.store(played); }
    bool playing() const { return m_playing.load(); }
    void setPlaying(bool playing) { m_playing.store(playing); }

    // The first time ever given is kept beside the latest.
    double startTime() const { return m_startTime.load(); }
    void setStartTime(double seconds);
    double firstStartTime() const { return m_firstStartTime.load(); }
    double endTime() const { return m_endTime.load(); }
    void setEndTime(double seconds);
    double firstEndTime() const { return m_firstEndTime.load(); }
    // Seconds the text takes to enter the ticker fully.
    double appearanceDuration() const { return m_appearanceDuration.load(); }
    void setAppearanceDuration(double seconds) { m_appearanceDuration.store(seconds); }
    // Points.
    double textWidth() const { return m_textWidth.load(); }
    void setTextWidth(double width) { m_textWidth.store(width); }

    // "<KVRCGSourceItem: 0x...> - <string>".
    QString description() const;
    // "Title", "Played" and "Playing".
    QVariantMap dictionaryRepresentation() const;
    // The source's specifier of this entry; nothing without a source.
    std::optional<platform::ObjectSpecifier> objectSpecifier() const;

private:
    mutable std::mutex m_lock; // source, title, string, url
    std::weak_ptr<KVRCGSource> m_source;
    QString m_title = QStringLiteral("");
    QString m_string = QStringLiteral("");
    QUrl m_url;
    std::atomic<bool> m_played{false};
    std::atomic<bool> m_playing{false};
    std::atomic<double> m_firstStartTime{-1.0};
    std::atomic<double> m_startTime{-1.0};
    std::atomic<double> m_firstEndTime{-1.0};
    std::atomic<double> m_endTime{-1.0};
    std::atomic<double> m_appearanceDuration{0.0};
    std::atomic<double> m_textWidth{1.0};
};
