#pragma once

#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRFeedParser.h"

#include "platform/DispatchTimer.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class KVRCGFeedItem;
class KVRCGWebFeedSource;

// The dynamic ticker's side of a web-feed source. Both are called on the
// source's threads (see KVRCGWebFeedSource): the ticker only raises flags
// and queues its work elsewhere.
class KVRCGWebFeedSourceDelegate
{
public:
    virtual ~KVRCGWebFeedSourceDelegate() = default;
    // The titles of a finished parse differ from the previous ones. Sent
    // under the source's lock, on the parser's queue.
    virtual void feedDidUpdate(KVRCGWebFeedSource &source) = 0;
    // A setting that changes the shown text changed: rebuild the crawl.
    virtual void setShouldReset() = 0;
};

// A content source whose entries are the items of a web feed, fetched from
// its URL now and then every refreshInterval minutes while the source runs,
// sorted as chosen. Each entry hands out a text made of its title, its
// summary and its content as plain text, as chosen; in play-once mode an
// item handed out is never offered again until the source is stopped, also
// when a later parse brings it back.
//
// Made with create() or createWithXMLElement(). destroySource() stops the
// refresh timer for good, as the ticker does when it goes away; a source
// dropped without it is freed all the same (the timer's handler holds it
// weakly) and its timer is cancelled then. The delegate is held weakly.
//
// Threads: the refresh timer fires on the main queue; the parser reports on
// its background queue; validity changes (and their notices) happen on the
// main queue. The cursor, the entry lists, the used set, the parse taking
// and the timer state are under the source's lock; the settings are atomic
// or under a lock of their own, so nextSourceItem() may be asked from any
// thread.
class KVRCGWebFeedSource : public KVRCGSource, public KVRFeedParserDelegate
{
public:
    enum SortType : quint64 { SortByOrder = 0, SortByPublicationDate = 1, SortByLastUpdate = 2 };
    struct SortDescriptor {
        QString key; // "index", "updated" or "date"
        bool ascending = true;
        bool operator==(const SortDescriptor &other) const = default;
    };

    static inline const QString kInitialValidityString = QStringLiteral("' ' is not a valid URL");
    static inline const QString kValidString = QStringLiteral("Feed is Valid");

    // A source with the item defaults, no URL, and its timer suspended.
    static std::shared_ptr<KVRCGWebFeedSource> create();
    // A source with the settings of the ticker's element (never fails: what
    // cannot be read keeps or gets its default).
    static std::shared_ptr<KVRCGWebFeedSource> createWithXMLElement(const platform::XmlElement &element,
                                                                  platform::Error *outError = nullptr);
    ~KVRCGWebFeedSource() override;

    // "Web Feed".
    QString type() const { return QStringLiteral("Web Feed"); }

    std::shared_ptr<KVRCGWebFeedSourceDelegate> delegate() const;
    void setDelegate(const std::weak_ptr<KVRCGWebFeedSourceDelegate> &delegate);

    QUrl url() const override;
    // Replaces the parser unless the URL's text is the current one; parsing
    // does not start. A URL other than http or https makes the source
    // invalid with a text naming its scheme (on the main queue).
    void setUrl(const QUrl &url);
    void parse();
    // The timer's handler: starts a parse unless one runs.
    void refresh();
    // Whether the current parser is downloading or parsing.
    bool isParsing() const;

    quint64 refreshInterval() const { return m_refreshInterval.load(); }
    // Minutes; 0 stores 1. Sets the timer to fire now and then every
    // interval, with a leeway of 1 s.
    void setRefreshInterval(quint64 minutes);
    // The interval the timer was last set to; zero before.
    std::chrono::nanoseconds timerInterval() const;
    bool isTimerRunning() const;

    void startSource() override;
    void pauseSource() {}
    void stopSource() override;
    void destroySource() override;
    void reset() override;

    bool showTitle() const { return m_showTitle.load(); }
    void setShowTitle(bool show);
    bool showDescription() const { return m_showDescription.load(); }
    void setShowDescription(bool show);
    bool showContent() const { return m_showContent.load(); }
    void setShowContent(bool show);
    quint64 sortType() const { return m_sortType.load(); }
    void setSortType(quint64 sortType);
    bool isAscending() const { return m_isAscending.load(); }
    void setIsAscending(bool ascending);
    bool playContentOnlyOnce() const { return m_playContentOnlyOnce.load(); }
    void setPlayContentOnlyOnce(bool once) override;

    bool isValid() const { return m_isValid.load(); }
    void setIsValid(bool valid);
    QString validityString() const;
    void setValidityString(const QString &text);

    QList<SortDescriptor> sortDescriptors() const;
    static quint64 sortTypeFromString(const QString &text);
    static QString stringFromSortType(quint64 sortType);

    // The next entry with its text set, or none (see nextFeedItem()).
    ItemPtr nextSourceItem(platform::Error *outError = nullptr) override;
    // The entry after the cursor: the cursor is found by identity, then by
    // title, else the first entry comes; after the last comes the first, or
    // in play-once mode nothing (once).
    std::shared_ptr<KVRCGFeedItem> nextFeedItem();
    // Takes a parse: the entries become its items, sorted. The cursor stays.
    void setParsedItems(const QList<std::shared_ptr<KVRCGFeedItem>> &items);
    // The items of the last finished parse in feed order.
    QList<std::shared_ptr<KVRCGFeedItem>> parsedItems() const;

    // Nothing while valid, else the validity text.
    QString errorDescription() const override;
    QString warningDescription() const override { return QStringLiteral(""); }

    platform::XmlElement XMLElement() const override;
    std::optional<QVariantMap> dictionaryRepresentation() const override;
    void removeAppliableValuesFromRESTDictionary(QVariantMap &dictionary, QString *outErrorString) override;
    void applyValuesFromRESTDictionary(const QVariantMap &dictionary) override;
    QSet<QString> keysForValuesToObserveForUndo() const override { return undoKeys(); }
    // The same keys without a source at hand (the dynamic ticker observes
    // them whatever source it holds).
    static QSet<QString> undoKeys();

    // Observable keys: the settings, "isValid", "validityString" and
    // "errorDescription" (which follows the two).
    QVariant valueForKey(const QString &key) const override;
    bool setValueForKey(const QString &key, const QVariant &value) override;
    QStringList keyPathsAffectingKey(const QString &key) const override;

    // The parser's reports.
    void feedParserDidStart() override;
    void feedParserDidParseItem(const std::shared_ptr<KVRCGFeedItem> &item) override;
    void feedParserDidFinish() override;
    void feedParserDidFail(const platform::Error &error) override;

    // Use create().
    KVRCGWebFeedSource();

private:
    void init();
    void applyRefreshIntervalLocked();
    void requestReset();
    // The validity as one change on the main queue.
    void updateValidityOnMain(bool valid, const QString &text);
    QList<ItemPtr> sortedLocked(const QList<std::shared_ptr<KVRCGFeedItem>> &items) const;
    std::shared_ptr<KVRCGWebFeedSource> self();

    // Settings.
    mutable std::mutex m_settingsLock; // delegate, url, parser, validity text
    std::weak_ptr<KVRCGWebFeedSourceDelegate> m_delegate;
    QUrl m_url;
    std::shared_ptr<KVRFeedParser> m_feedParser;
    QString m_validityString = kInitialValidityString;
    std::atomic<quint64> m_refreshInterval{5};
    std::atomic<bool> m_showTitle{true};
    std::atomic<bool> m_showDescription{true};
    std::atomic<bool> m_showContent{false};
    std::atomic<bool> m_playContentOnlyOnce{false};
    std::atomic<quint64> m_sortType{SortByOrder};
    std::atomic<bool> m_isValid{false};
    std::atomic<bool> m_isAscending{true};

    // Under the source's lock.
    std::shared_ptr<KVRCGFeedItem> m_currentFeedItem;
    QList<std::shared_ptr<KVRCGFeedItem>> m_parsedItems;
    QList<std::shared_ptr<KVRCGFeedItem>> m_tempParsedItems;
    QSet<QString> m_usedItemsStringRep;
    platform::DispatchTimerPtr m_refreshTimer;
    bool m_isTimerRunning = false;
    std::chrono::nanoseconds m_timerInterval{0};
    qint64 m_currentIndex = 0;
};
