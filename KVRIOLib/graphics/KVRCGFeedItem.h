#pragma once

#include "KVRIOLib/graphics/KVRCGSourceItem.h"

#include "platform/Error.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QVariantList>

#include <memory>
#include <mutex>

// One item of a web feed as an entry of a web-feed source: the fields the
// feed gives, completed by the feed parser, and the arrival number the
// source gives it.
//
// A missing date is an invalid QDateTime. hashString() is the item's
// identity across parses: "<title> - <date> -<updated>", each date in
// seconds since 2001-01-01 00:00:00 UTC with six decimals, 0 when missing.
//
// Threads: the parser fills an item on its queue before handing it out;
// afterwards any thread reads it while the source sets the index under its
// own lock. Every field is read and replaced whole under the item's lock.
class KVRCGFeedItem : public KVRCGSourceItem
{
public:
    KVRCGFeedItem() = default;

    QString identifier() const;
    void setIdentifier(const QString &identifier);
    QString link() const;
    void setLink(const QString &link);
    QDateTime date() const;
    void setDate(const QDateTime &date);
    QDateTime updated() const;
    void setUpdated(const QDateTime &updated);
    QString summary() const;
    void setSummary(const QString &summary);
    QString content() const;
    void setContent(const QString &content);
    QString author() const;
    void setAuthor(const QString &author);
    qint64 index() const;
    void setIndex(qint64 index);
    // Each a dictionary: "url", and "type" and "length" when the feed gives them.
    QVariantList enclosures() const;
    void setEnclosures(const QVariantList &enclosures);
    QString hashString() const;
    void setHashString(const QString &hashString);

    // The identity text of a title and two dates (see above).
    static QString makeHashString(const QString &title, const QDateTime &date, const QDateTime &updated);
    // Seconds since 2001-01-01 00:00:00 UTC; 0 for an invalid date.
    static double referenceSeconds(const QDateTime &date);

    // The summary as plain text, converted on each call.
    QString plainTextSummary() const;
    // "“<title>” - <plain summary> - <date>", each part only when present
    // (the date as "2002-09-07 09:42:31 +0000"). Stands in for the entry's
    // description when the item is known as a feed item.
    QString description() const;

    // The item as a property list (binary) of a dictionary holding the set
    // fields under "identifier", "title", "link", "date", "updated",
    // "summary", "content", "author", "enclosures" and "hashString". The
    // index, the text, the URL, the times and the flags are not kept.
    platform::Result<QByteArray> archivedData() const;
    // A fresh item from archivedData(); fails on data that is not such a
    // dictionary or holds a value of the wrong type under one of the keys.
    static platform::Result<std::shared_ptr<KVRCGFeedItem>> fromArchivedData(const QByteArray &data);

private:
    mutable std::mutex m_feedLock;
    QString m_identifier;
    QString m_link;
    QDateTime m_date;
    QDateTime m_updated;
    QString m_summary;
    QString m_content;
    QString m_author;
    qint64 m_index = 0;
    QVariantList m_enclosures;
    QString m_hashString;
};
