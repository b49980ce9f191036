/*
 * Keeps the fields of one feed entry behind a lock, derives texts from them, and turns them into a
 * binary property list and back. The derived texts go through the accessors, so they take the lock
 * anew for each field they read. The title comes from the base class and is not under this lock.
 * Archiving leaves unset fields out and reading takes a missing key as unset, so both sides must
 * agree on key names and value types.
 */
#include "KVRIOLib/graphics/KVRCGFeedItem.h"

#include "platform/HtmlText.h"
#include "platform/PropertyList.h"

#include <QTimeZone>
#include <QVariantMap>

namespace {

// 2001-01-01 00:00:00 UTC in seconds since 1970.
constexpr double kReferenceEpoch = 978307200.0;

const QString kDomain = QStringLiteral("KVRCGFeedItem");

} // namespace

// The returned copy is made before the guard is released, so a reader cannot see a half-replaced
// value. The mutex is not recursive: code that already holds it must use the members directly,
// since calling one of these accessors there would deadlock.
#define FEED_ACCESSORS(Type, getter, setter, member)                                                              \
    Type KVRCGFeedItem::getter() const                                                                             \
    {                                                                                                              \
        std::lock_guard lock(m_feedLock);                                                                          \
        return member;                                                                                             \
    }                                                                                                              \
    void KVRCGFeedItem::setter(const Type &value)                                                                  \
    {                                                                                                              \
        std::lock_guard lock(m_feedLock);                                                                          \
        member = value;                                                                                            \
    }

FEED_ACCESSORS(QString, identifier, setIdentifier, m_identifier)
FEED_ACCESSORS(QString, link, setLink, m_link)
FEED_ACCESSORS(QDateTime, date, setDate, m_date)
FEED_ACCESSORS(QDateTime, updated, setUpdated, m_updated)
FEED_ACCESSORS(QString, summary, setSummary, m_summary)
FEED_ACCESSORS(QString, content, setContent, m_content)
FEED_ACCESSORS(QString, author, setAuthor, m_author)
FEED_ACCESSORS(QVariantList, enclosures, setEnclosures, m_enclosures)
FEED_ACCESSORS(QString, hashString, setHashString, m_hashString)

#undef FEED_ACCESSORS

qint64 KVRCGFeedItem::index() const
{
    std::lock_guard lock(m_feedLock);
    return m_index;
}

// Written out by hand because the macro's setter would take a const reference, which does not
// match the declaration.
void KVRCGFeedItem::setIndex(qint64 index)
{
    std::lock_guard lock(m_feedLock);
    m_index = index;
}

// The reference instant itself also gives 0.0, and earlier dates give negative values. For
// 2002-09-07 09:42:31 UTC, 1031391751000 / 1000 - 978307200 = 53084551.0.
double KVRCGFeedItem::referenceSeconds(const QDateTime &date)
{
    if (!date.isValid())
        return 0.0;
    return double(date.toMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch;
}

QString KVRCGFeedItem::makeHashString(const QString &title, const QDateTime &date, const QDateTime &updated)
{
    // A single arg() call fills all three places in one pass, so a title containing "%2" stays
    // intact; chained calls would replace it. Title "A" with date 53084551 and no updated date
    // gives "A - 53084551.000000 -0.000000". The uneven spacing is part of the identity: changing
    // it would stop new strings from matching archived ones.
    return QStringLiteral("%1 - %2 -%3")
        .arg(title, QString::number(referenceSeconds(date), 'f', 6), QString::number(referenceSeconds(updated), 'f', 6));
}

QString KVRCGFeedItem::plainTextSummary() const
{
    return platform::plainTextFromHtml(summary());
}

QString KVRCGFeedItem::description() const
{
    QString text;
    const QString itemTitle = title();
    if (!itemTitle.isEmpty())
        text += QStringLiteral("\u201c%1\u201d").arg(itemTitle);
    if (!summary().isEmpty())
        text += QStringLiteral(" - %1").arg(plainTextSummary());
    const QDateTime itemDate = date();
    // Converting to UTC first is what makes the literal "+0000" true for a date held in another
    // time zone.
    if (itemDate.isValid())
        text += QStringLiteral(" - %1").arg(itemDate.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss +0000")));
    return text;
}

platform::Result<QByteArray> KVRCGFeedItem::archivedData() const
{
    QVariantMap dictionary;
    const auto putText = [&dictionary](const QString &key, const QString &value) {
        if (!value.isEmpty())
            dictionary.insert(key, value);
    };
    const auto putDate = [&dictionary](const QString &key, const QDateTime &value) {
        if (value.isValid())
            dictionary.insert(key, value.toUTC());
    };
    putText(QStringLiteral("title"), title());
    {
        // One lock over all these fields archives them as they stood at one moment. The title is
        // fetched before it, through the base class.
        std::lock_guard lock(m_feedLock);
        putText(QStringLiteral("identifier"), m_identifier);
        putText(QStringLiteral("link"), m_link);
        putDate(QStringLiteral("date"), m_date);
        putDate(QStringLiteral("updated"), m_updated);
        putText(QStringLiteral("summary"), m_summary);
        putText(QStringLiteral("content"), m_content);
        putText(QStringLiteral("author"), m_author);
        if (!m_enclosures.isEmpty())
            dictionary.insert(QStringLiteral("enclosures"), m_enclosures);
        putText(QStringLiteral("hashString"), m_hashString);
    }
    return platform::PropertyList::toData(dictionary, platform::PropertyList::Format::Binary);
}

platform::Result<std::shared_ptr<KVRCGFeedItem>> KVRCGFeedItem::fromArchivedData(const QByteArray &data)
{
    auto read = platform::PropertyList::fromData(data);
    if (!read)
        return read.error();
    if (read->typeId() != QMetaType::QVariantMap)
        return platform::Error(kDomain, 1, QStringLiteral("The archived feed item is not a dictionary."));
    const QVariantMap dictionary = read->toMap();
    auto item = std::make_shared<KVRCGFeedItem>();
    // A mismatch does not stop the reading; a later one overwrites the key, so with both "link"
    // and "date" wrong the error names "date". The partly filled item is then dropped, not
    // returned.
    QString wrongKey;
    const auto text = [&](const QString &key, auto setter) {
        const auto found = dictionary.constFind(key);
        if (found == dictionary.constEnd())
            return;
        if (found->typeId() != QMetaType::QString) {
            wrongKey = key;
            return;
        }
        (item.get()->*setter)(found->toString());
    };
    const auto date = [&](const QString &key, auto setter) {
        const auto found = dictionary.constFind(key);
        if (found == dictionary.constEnd())
            return;
        if (found->typeId() != QMetaType::QDateTime) {
            wrongKey = key;
            return;
        }
        (item.get()->*setter)(found->toDateTime());
    };
    text(QStringLiteral("identifier"), &KVRCGFeedItem::setIdentifier);
    text(QStringLiteral("title"), &KVRCGSourceItem::setTitle);
    text(QStringLiteral("link"), &KVRCGFeedItem::setLink);
    date(QStringLiteral("date"), &KVRCGFeedItem::setDate);
    date(QStringLiteral("updated"), &KVRCGFeedItem::setUpdated);
    text(QStringLiteral("summary"), &KVRCGFeedItem::setSummary);
    text(QStringLiteral("content"), &KVRCGFeedItem::setContent);
    text(QStringLiteral("author"), &KVRCGFeedItem::setAuthor);
    // The stored identity is restored as it was written, not computed again from the title and
    // dates.
    text(QStringLiteral("hashString"), &KVRCGFeedItem::setHashString);
    const auto enclosures = dictionary.constFind(QStringLiteral("enclosures"));
    if (enclosures != dictionary.constEnd()) {
        if (enclosures->typeId() != QMetaType::QVariantList)
            wrongKey = QStringLiteral("enclosures");
        else
            item->setEnclosures(enclosures->toList());
    }
    if (!wrongKey.isEmpty())
        return platform::Error(kDomain, 2, QStringLiteral("The archived feed item has a value of the wrong type under \"%1\".").arg(wrongKey));
    return item;
}
