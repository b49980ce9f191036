/*
 * Turns the entries of an http or https feed into the source items that a ticker takes one at a
 * time. A main-queue timer calls refresh(), the parser collects entries in a temporary list, and a
 * finished parse swaps that list in, sorted, and tells the delegate when the titles changed.
 * nextSourceItem() then walks the sorted entries with a cursor and composes each text. sourceLock
 * guards the timer, the lists and the cursor; m_settingsLock guards the URL, parser, delegate and
 * validity text. Objects come from create(), and startSource() must run before the timer fires.
 */
#include "KVRIOLib/graphics/KVRCGWebFeedSource.h"

#include "KVRIOLib/graphics/KVRCGFeedItem.h"
#include "KVRIOLib/graphics/KVRCGItem.h"

#include "platform/Dispatch.h"
#include "platform/HtmlText.h"
#include "platform/XmlValue.h"

#include <algorithm>

namespace {

const QString kRefreshIntervalKey = QStringLiteral("KVRFeedDefaultRefreshInterval");
const QString kShowTitleKey = QStringLiteral("KVRFeedDefaultShowTitle");
const QString kShowDescriptionKey = QStringLiteral("KVRFeedDefaultShowDescription");
const QString kShowContentKey = QStringLiteral("KVRFeedDefaultShowContent");
const QString kSortByKey = QStringLiteral("KVRFeedDefaultSortBy");
const QString kSortIsAscendingKey = QStringLiteral("KVRFeedDefaultSortIsAscending");

platform::DispatchOnceFlag g_defaultsOnce;

void registerDefaults()
{
    // init() reads these defaults straight after this call, so they must be registered first. The
    // flag keeps further sources from registering them again.
    platform::Dispatch::once(g_defaultsOnce, [] {
        KVRCGItem::registerDefaultValue(5, kRefreshIntervalKey);
        KVRCGItem::registerDefaultValue(1, kShowTitleKey);
        KVRCGItem::registerDefaultValue(1, kShowDescriptionKey);
        KVRCGItem::registerDefaultValue(0, kShowContentKey);
        KVRCGItem::registerDefaultValue(QStringLiteral("order"), kSortByKey);
        KVRCGItem::registerDefaultValue(1, kSortIsAscendingKey);
    });
}

bool isWebScheme(const QUrl &url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// A URL from a text of a file or a remote request; none when the text does
// not form one.
std::optional<QUrl> urlFromText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed != text)
        return std::nullopt;
    // Strict mode refuses badly formed text instead of repairing it. The scheme is tested
    // separately because a relative text such as "host/feed" is a valid QUrl without one. Other
    // schemes pass here; setUrl() reports them.
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// The sort key of an item: dates missing come before every date.
struct SortKey {
    bool present;
    double value;
    bool operator<(const SortKey &other) const
    {
        // When just one date is present, the missing one is less: missing against 100 gives true,
        // 100 against missing gives false. Otherwise the values decide.
        return present != other.present ? !present : value < other.value;
    }
};

SortKey sortKey(const KVRCGFeedItem &item, const QString &key)
{
    if (key == QLatin1String("updated"))
        return {item.updated().isValid(), KVRCGFeedItem::referenceSeconds(item.updated())};
    if (key == QLatin1String("date"))
        return {item.date().isValid(), KVRCGFeedItem::referenceSeconds(item.date())};
    // Any other key sorts by the index given at parse time, which is always present.
    return {true, double(item.index())};
}

} // namespace

// ---- life ---------------------------------------------------------------------

KVRCGWebFeedSource::KVRCGWebFeedSource() = default;

std::shared_ptr<KVRCGWebFeedSource> KVRCGWebFeedSource::create()
{
    // init() needs shared_from_this(), which works only once a shared_ptr owns the object, so this
    // cannot happen in the constructor.
    auto source = std::make_shared<KVRCGWebFeedSource>();
    source->init();
    return source;
}

void KVRCGWebFeedSource::init()
{
    registerDefaults();
    // A negative default becomes 0 before the cast; cast directly, -1 would turn into a huge
    // unsigned number of minutes.
    m_refreshInterval.store(quint64(qMax<qint64>(0, KVRCGItem::defaultValueForKey(kRefreshIntervalKey).toLongLong())));
    m_showTitle.store(KVRCGItem::defaultValueForKey(kShowTitleKey).toBool());
    m_showDescription.store(KVRCGItem::defaultValueForKey(kShowDescriptionKey).toBool());
    m_showContent.store(KVRCGItem::defaultValueForKey(kShowContentKey).toBool());
    m_sortType.store(sortTypeFromString(KVRCGItem::defaultValueForKey(kSortByKey).toString()));
    m_isAscending.store(KVRCGItem::defaultValueForKey(kSortIsAscendingKey).toBool());

    // The timer is created here but not resumed; startSource() does that, so a source that was
    // only created fetches nothing by itself.
    auto timer = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
    // The source owns its timer, so the handler holds it weakly: a source
    // dropped without destroySource() is freed, and freeing it cancels the
    // timer.
    timer->setEventHandler([weak = std::weak_ptr<KVRCGWebFeedSource>(self())] {
        if (const auto source = weak.lock())
            source->refresh();
    });
    std::lock_guard lock(sourceLock());
    m_refreshTimer = std::move(timer);
}

std::shared_ptr<KVRCGWebFeedSource> KVRCGWebFeedSource::self()
{
    // Throws std::bad_weak_ptr when no shared_ptr owns the object, so neither the constructor nor
    // the destructor may use it.
    return std::static_pointer_cast<KVRCGWebFeedSource>(shared_from_this());
}

KVRCGWebFeedSource::~KVRCGWebFeedSource()
{
    std::shared_ptr<KVRFeedParser> parser;
    {
        // The parser is moved out under the lock and stopped after its release, so a parser report
        // that needs m_settingsLock is not held up by this thread.
        std::lock_guard lock(m_settingsLock);
        parser = std::move(m_feedParser);
    }
    if (parser)
        parser->stopParsing();
}

std::shared_ptr<KVRCGWebFeedSourceDelegate> KVRCGWebFeedSource::delegate() const
{
    std::lock_guard lock(m_settingsLock);
    // Returns a strong pointer, so the delegate stays alive while the caller uses it; null once it
    // is gone or when none was set.
    return m_delegate.lock();
}

void KVRCGWebFeedSource::setDelegate(const std::weak_ptr<KVRCGWebFeedSourceDelegate> &delegate)
{
    std::lock_guard lock(m_settingsLock);
    m_delegate = delegate;
}

// ---- URL and refresh ------------------------------------------------------------

QUrl KVRCGWebFeedSource::url() const
{
    std::lock_guard lock(m_settingsLock);
    return m_url;
}

// Replaces the parser along with the URL. Nothing is fetched here: the next timer fire or a call
// of parse() does that.
void KVRCGWebFeedSource::setUrl(const QUrl &url)
{
    std::shared_ptr<KVRFeedParser> previous;
    {
        std::lock_guard lock(m_settingsLock);
        // The encoded texts are compared too, so two spellings with the same encoded form count as
        // one URL. Setting the same URL again leaves a running parse alone.
        if (url == m_url || url.toString(QUrl::FullyEncoded) == m_url.toString(QUrl::FullyEncoded))
            return;
        // From here until the new parser is stored m_feedParser is null, and parse() and refresh()
        // do nothing.
        previous = std::move(m_feedParser);
    }
    if (previous)
        previous->stopParsing();
    // Both notifications go out without m_settingsLock, because an observer that reads url() takes
    // that lock.
    willChange(QStringLiteral("url"));
    {
        std::lock_guard lock(m_settingsLock);
        m_url = url;
        m_feedParser = url.isEmpty() ? nullptr : KVRFeedParser::create(url, std::static_pointer_cast<KVRFeedParserDelegate>(self()));
    }
    didChange(QStringLiteral("url"));
    // An empty URL is no error: it drops the parser and leaves the validity as it was.
    if (!url.isEmpty() && !isWebScheme(url))
        updateValidityOnMain(false, QStringLiteral("The feed URL's scheme '%1' is not allowed: only http and https feeds are read.")
                                        .arg(url.scheme()));
    requestReset();
}

void KVRCGWebFeedSource::parse()
{
    std::shared_ptr<KVRFeedParser> parser;
    {
        std::lock_guard lock(m_settingsLock);
        // The copy keeps the parser alive for the call even if setUrl() replaces it meanwhile, and
        // lets the call run without the lock.
        parser = m_feedParser;
    }
    if (parser)
        parser->parse();
}

void KVRCGWebFeedSource::refresh()
{
    std::shared_ptr<KVRFeedParser> parser;
    {
        std::lock_guard lock(m_settingsLock);
        parser = m_feedParser;
    }
    // Unlike parse(), a refresh is skipped while a parse is running, so a feed slower than the
    // interval is not started again by the timer.
    if (parser && !parser->isParsing())
        parser->parse();
}

bool KVRCGWebFeedSource::isParsing() const
{
    std::lock_guard lock(m_settingsLock);
    return m_feedParser && m_feedParser->isParsing();
}

void KVRCGWebFeedSource::setRefreshInterval(quint64 minutes)
{
    {
        platform::Observable::ChangeScope change(*this, QStringLiteral("refreshInterval"));
        // An interval of 0 minutes is stored as 1. The change scope closes before sourceLock is
        // taken, so observers are not called under that lock.
        m_refreshInterval.store(minutes == 0 ? 1 : minutes);
    }
    std::lock_guard lock(sourceLock());
    applyRefreshIntervalLocked();
}

// The caller holds sourceLock. After destroySource() there is no timer, and the new interval is
// only stored in m_refreshInterval.
void KVRCGWebFeedSource::applyRefreshIntervalLocked()
{
    if (!m_refreshTimer)
        return;
    m_timerInterval = std::chrono::minutes(m_refreshInterval.load());
    // The first fire is due after 0 ns and the next ones an interval apart: 5 minutes gives 300 s.
    // Changing the interval of a running source therefore also refreshes it at once.
    m_refreshTimer->setTimer(std::chrono::nanoseconds(0), m_timerInterval, std::chrono::seconds(1));
}

std::chrono::nanoseconds KVRCGWebFeedSource::timerInterval() const
{
    std::lock_guard lock(sourceLock());
    return m_timerInterval;
}

bool KVRCGWebFeedSource::isTimerRunning() const
{
    std::lock_guard lock(sourceLock());
    return m_isTimerRunning;
}

void KVRCGWebFeedSource::startSource()
{
    std::lock_guard lock(sourceLock());
    // m_isTimerRunning pairs each resume with one suspend, so a second start does nothing. A
    // destroyed source has no timer and cannot be started again.
    if (m_isTimerRunning || !m_refreshTimer)
        return;
    m_refreshTimer->resume();
    // Fires at once: the first refresh happens now.
    applyRefreshIntervalLocked();
    m_isTimerRunning = true;
}

void KVRCGWebFeedSource::stopSource()
{
    std::lock_guard lock(sourceLock());
    if (m_isTimerRunning && m_refreshTimer) {
        m_refreshTimer->suspend();
        m_isTimerRunning = false;
    }
    // Only the list handed out is emptied. m_parsedItems stays, so reset() can fill it again, and
    // the cursor stays too.
    setSourceItems({});
    // Forgets which entries were played, so a parse after a restart accepts them again.
    m_usedItemsStringRep.clear();
}

void KVRCGWebFeedSource::destroySource()
{
    platform::DispatchTimerPtr timer;
    {
        std::lock_guard lock(sourceLock());
        // Moving the timer out leaves m_refreshTimer null, which turns later calls of
        // startSource(), stopSource() and destroySource() into no-ops for the timer.
        timer = std::move(m_refreshTimer);
        // A suspended timer is resumed before it is cancelled, without a
        // new schedule: cancelling means no further fire anyway.
        if (timer && !m_isTimerRunning)
            timer->resume();
        m_isTimerRunning = false;
    }
    if (!timer)
        return;
    // Outside the lock: cancel() waits for a handler running on the main queue.
    timer->cancel();
}

void KVRCGWebFeedSource::requestReset()
{
    // This only notifies the delegate. A new sort order reaches the entries when reset() or the
    // next finished parse sorts them again.
    if (const auto target = delegate())
        target->setShouldReset();
}

// ---- settings ------------------------------------------------------------------

#define FEED_FLAG_SETTER(setter, member, key)                                                                     \
    void KVRCGWebFeedSource::setter(bool value)                                                                   \
    {                                                                                                            \
        {                                                                                                        \
            platform::Observable::ChangeScope change(*this, QStringLiteral(key));                               \
            member.store(value);                                                                                 \
        }                                                                                                        \
        requestReset();                                                                                          \
    }

// In each setter the inner block ends first, so the value is stored and announced before the
// delegate hears of it. The three show flags are read anew for every item; isAscending matters
// only when the list is sorted.
FEED_FLAG_SETTER(setShowTitle, m_showTitle, "showTitle")
FEED_FLAG_SETTER(setShowDescription, m_showDescription, "showDescription")
FEED_FLAG_SETTER(setShowContent, m_showContent, "showContent")
FEED_FLAG_SETTER(setIsAscending, m_isAscending, "isAscending")

#undef FEED_FLAG_SETTER

void KVRCGWebFeedSource::setSortType(quint64 sortType)
{
    {
        platform::Observable::ChangeScope change(*this, QStringLiteral("sortType"));
        // Any number is accepted; values other than the two date types sort by index and are saved
        // as "order".
        m_sortType.store(sortType);
    }
    requestReset();
}

void KVRCGWebFeedSource::setPlayContentOnlyOnce(bool once)
{
    platform::Observable::ChangeScope change(*this, QStringLiteral("playContentOnlyOnce"));
    // Requests no reset: nextFeedItem() reads the flag on its next call.
    m_playContentOnlyOnce.store(once);
}

void KVRCGWebFeedSource::setIsValid(bool valid)
{
    platform::Observable::ChangeScope change(*this, QStringLiteral("isValid"));
    m_isValid.store(valid);
}

QString KVRCGWebFeedSource::validityString() const
{
    std::lock_guard lock(m_settingsLock);
    return m_validityString;
}

void KVRCGWebFeedSource::setValidityString(const QString &text)
{
    // Declared before the lock, so it is destroyed after it: observers are told once the lock is
    // free and can call validityString().
    platform::Observable::ChangeScope change(*this, QStringLiteral("validityString"));
    std::lock_guard lock(m_settingsLock);
    m_validityString = text;
}

QString KVRCGWebFeedSource::errorDescription() const
{
    // The stored text may outlive a failure, so it counts as an error only while the source is
    // invalid.
    return isValid() ? QStringLiteral("") : validityString();
}

void KVRCGWebFeedSource::updateValidityOnMain(bool valid, const QString &text)
{
    // The queued block holds the source weakly, so a pending report neither keeps it alive nor
    // touches a freed one.
    const std::weak_ptr<KVRCGWebFeedSource> weak = self();
    platform::Dispatch::mainQueue()->async([weak, valid, text] {
        const auto source = weak.lock();
        if (!source)
            return;
        source->setIsValid(valid);
        // A null text means "keep the present message"; an empty but non-null text replaces it.
        if (!text.isNull())
            source->setValidityString(text);
    });
}

// ---- sorting ---------------------------------------------------------------------

QList<KVRCGWebFeedSource::SortDescriptor> KVRCGWebFeedSource::sortDescriptors() const
{
    // Type 1 sorts by the update date and type 2 by the publication date:
    // stored projects name them so and rely on it.
    QString key;
    switch (sortType()) {
    case SortByPublicationDate: key = QStringLiteral("updated"); break;
    case SortByLastUpdate: key = QStringLiteral("date"); break;
    default: key = QStringLiteral("index"); break;
    }
    return {SortDescriptor{key, isAscending()}};
}

quint64 KVRCGWebFeedSource::sortTypeFromString(const QString &text)
{
    // The match is exact. Unknown or empty text falls back to feed order, so a bad value in a
    // project file is not an error.
    if (text == QLatin1String("publicationDate"))
        return SortByPublicationDate;
    if (text == QLatin1String("lastUpdate"))
        return SortByLastUpdate;
    return SortByOrder;
}

QString KVRCGWebFeedSource::stringFromSortType(quint64 sortType)
{
    switch (sortType) {
    case SortByPublicationDate: return QStringLiteral("publicationDate");
    case SortByLastUpdate: return QStringLiteral("lastUpdate");
    default: return QStringLiteral("order");
    }
}

// The caller holds sourceLock. Sorts a copy, so the list passed in keeps its parse order.
QList<KVRCGSource::ItemPtr> KVRCGWebFeedSource::sortedLocked(const QList<std::shared_ptr<KVRCGFeedItem>> &items) const
{
    QList<std::shared_ptr<KVRCGFeedItem>> sorted = items;
    const SortDescriptor descriptor = sortDescriptors().first();
    std::stable_sort(sorted.begin(), sorted.end(), [&descriptor](const auto &a, const auto &b) {
        const SortKey left = sortKey(*a, descriptor.key);
        const SortKey right = sortKey(*b, descriptor.key);
        // Descending swaps the operands instead of reversing the result, so entries with equal
        // keys keep their parse order both ways. Dates 30, missing, 10 become missing, 10, 30
        // ascending and 30, 10, missing descending.
        return descriptor.ascending ? left < right : right < left;
    });
    QList<ItemPtr> entries;
    entries.reserve(sorted.size());
    for (const auto &item : sorted)
        entries.append(item);
    return entries;
}

// ---- entries ---------------------------------------------------------------------

void KVRCGWebFeedSource::setParsedItems(const QList<std::shared_ptr<KVRCGFeedItem>> &items)
{
    const std::weak_ptr<KVRCGSource> weak = shared_from_this();
    // feedParserDidFinish() already holds this lock when it calls, so the lock has to be
    // recursive.
    std::lock_guard lock(sourceLock());
    setSourceItems({});
    for (const auto &item : items)
        item->setSource(weak);
    m_parsedItems = items;
    setSourceItems(sortedLocked(m_parsedItems));
    // Must stay last: feedParserDidFinish() passes m_tempParsedItems itself as items, so clearing
    // it earlier would empty the argument. The cursor is left alone, so playback goes on across a
    // refresh.
    m_tempParsedItems.clear();
}

QList<std::shared_ptr<KVRCGFeedItem>> KVRCGWebFeedSource::parsedItems() const
{
    std::lock_guard lock(sourceLock());
    return m_parsedItems;
}

void KVRCGWebFeedSource::reset()
{
    std::lock_guard lock(sourceLock());
    // Without a cursor the next call of nextFeedItem() starts at the first entry of the newly
    // sorted list.
    m_currentFeedItem.reset();
    setSourceItems(sortedLocked(m_parsedItems));
}

std::shared_ptr<KVRCGFeedItem> KVRCGWebFeedSource::nextFeedItem()
{
    std::lock_guard lock(sourceLock());
    const QList<ItemPtr> entries = sourceItems();
    std::shared_ptr<KVRCGFeedItem> next;
    if (!m_currentFeedItem) {
        if (!entries.isEmpty())
            next = std::static_pointer_cast<KVRCGFeedItem>(entries.first());
    } else {
        // Looks for the very same object first, since titles may repeat within a feed.
        qsizetype position = -1;
        for (qsizetype i = 0; i < entries.size() && position < 0; ++i) {
            if (entries.at(i).get() == m_currentFeedItem.get())
                position = i;
        }
        if (position < 0) {
            // The list came from a later parse: the same title stands for the cursor.
            const QString title = m_currentFeedItem->title();
            // The first equal title wins. With the cursor on an old "B" and a new list N, A, B, C,
            // position becomes 2 and C is next.
            for (qsizetype i = 0; i < entries.size() && position < 0; ++i) {
                if (entries.at(i)->title() == title)
                    position = i;
            }
        }
        // The cursor's entry has left the feed, so playback begins again at the top of the list.
        if (position < 0) {
            if (!entries.isEmpty())
                next = std::static_pointer_cast<KVRCGFeedItem>(entries.first());
        } else if (position + 1 < entries.size()) {
            next = std::static_pointer_cast<KVRCGFeedItem>(entries.at(position + 1));
        } else if (!playContentOnlyOnce() && !entries.isEmpty()) {
            // After the last entry the list wraps around; in play-once mode next stays null
            // instead, which tells the caller that the list has ended.
            next = std::static_pointer_cast<KVRCGFeedItem>(entries.first());
        }
    }
    m_currentFeedItem = next;
    // Recorded when handed out, so that feedParserDidParseItem() drops the same entry from later
    // parses. Entries already in the list are not affected.
    if (next && playContentOnlyOnce())
        m_usedItemsStringRep.insert(next->hashString());
    return next;
}

KVRCGSource::ItemPtr KVRCGWebFeedSource::nextSourceItem(platform::Error *)
{
    // The cursor moves before the show flags are checked, so a call with all three off returns
    // null but still uses up an entry.
    const auto item = nextFeedItem();
    const bool withTitle = showTitle();
    const bool withDescription = showDescription();
    const bool withContent = showContent();
    if (!item || !(withTitle || withDescription || withContent))
        return nullptr;
    QString text;
    const QString title = item->title();
    if (withTitle && !title.isEmpty())
        text += title;
    const auto append = [&text](const QString &html) {
        if (html.isEmpty())
            return;
        // The separator goes only between parts: title "Rain" and summary "<p>Heavy</p>" give
        // "Rain: Heavy", and without a title the text starts with the summary. The title itself is
        // not converted from HTML.
        if (!text.isEmpty())
            text += QStringLiteral(": ");
        text += platform::plainTextFromHtml(html);
    };
    if (withDescription)
        append(item->summary());
    if (withContent)
        append(item->content());
    // Replaces a null title by an empty one. Qt compares the two as equal, so the title search in
    // nextFeedItem() is not affected.
    if (title.isNull())
        item->setTitle(QStringLiteral(""));
    item->setString(text);
    return item;
}

// ---- parser reports ----------------------------------------------------------------

void KVRCGWebFeedSource::feedParserDidStart()
{
    std::lock_guard lock(sourceLock());
    // Drops what a parse that never finished may have left, so its entries do not mix with the new
    // ones.
    m_tempParsedItems.clear();
}

void KVRCGWebFeedSource::feedParserDidParseItem(const std::shared_ptr<KVRCGFeedItem> &item)
{
    std::lock_guard lock(sourceLock());
    // Checked whatever the play-once flag says now: entries recorded earlier stay excluded until
    // stopSource() clears the set.
    if (m_usedItemsStringRep.contains(item->hashString()))
        return;
    m_tempParsedItems.append(item);
    // The counter is not set back when a parse starts: after indexes 0 to 9 the next parse goes on
    // with 10. Sorting needs only the order within one list, and skipped entries use up no index.
    item->setIndex(m_currentIndex++);
}

void KVRCGWebFeedSource::feedParserDidFinish()
{
    {
        std::lock_guard lock(sourceLock());
        // Both title lists must be gathered before setParsedItems(), which replaces the old
        // entries and clears the temporary ones.
        QStringList before;
        QStringList after;
        for (const auto &item : std::as_const(m_parsedItems))
            before.append(item->title());
        for (const auto &item : std::as_const(m_tempParsedItems))
            after.append(item->title());
        setParsedItems(m_tempParsedItems);
        // Compares titles in parse order, so a new, missing or moved title counts as an update. A
        // change in a summary alone still replaces the entries but is not reported.
        if (before != after) {
            // delegate() takes m_settingsLock while sourceLock is held, so code holding
            // m_settingsLock must not wait for sourceLock. The delegate itself is called with
            // sourceLock held.
            if (const auto target = delegate())
                target->feedDidUpdate(*this);
        }
    }
    std::shared_ptr<KVRFeedParser> parser;
    {
        std::lock_guard lock(m_settingsLock);
        parser = m_feedParser;
    }
    const bool valid = !(parser && parser->parseFailed());
    // A parse can finish after having failed. The null text then keeps the message that
    // feedParserDidFail() stored.
    updateValidityOnMain(valid, valid ? kValidString : QString());
}

void KVRCGWebFeedSource::feedParserDidFail(const platform::Error &error)
{
    // The entries of the last good parse stay; observers and the ticker
    // read the validity on the main queue, so it changes there.
    updateValidityOnMain(false, error.description());
}

// ---- project file and remote control -----------------------------------------------

platform::XmlElement KVRCGWebFeedSource::XMLElement() const
{
    // createWithXMLElement() reads these same child names, so change both together. Two differ
    // from the property keys: "sortBy" for sortType and "ascending" for isAscending. The play-once
    // flag is not written.
    platform::XmlElement element(QStringLiteral("webFeedTicker"));
    const QUrl feedUrl = url();
    element.appendChild(QStringLiteral("feedURL"), feedUrl.isEmpty() ? QStringLiteral("") : feedUrl.toString(QUrl::FullyEncoded));
    element.appendChild(QStringLiteral("refreshInterval"), QString::number(refreshInterval()));
    element.appendChild(QStringLiteral("showTitle"), boolText(showTitle()));
    element.appendChild(QStringLiteral("showDescription"), boolText(showDescription()));
    element.appendChild(QStringLiteral("showContent"), boolText(showContent()));
    element.appendChild(QStringLiteral("sortBy"), stringFromSortType(sortType()));
    element.appendChild(QStringLiteral("ascending"), boolText(isAscending()));
    return element;
}

std::shared_ptr<KVRCGWebFeedSource> KVRCGWebFeedSource::createWithXMLElement(const platform::XmlElement &element,
                                                                             platform::Error *)
{
    auto source = create();
    const auto text = [&element](const char *name) {
        return element.childText(QString::fromLatin1(name)).value_or(QString());
    };
    // Text that forms no URL leaves the source without one; the source is still returned and no
    // error is set.
    if (const auto feedUrl = urlFromText(text("feedURL")))
        source->setUrl(*feedUrl);
    // Zero and negative numbers become 1 minute. The timer is still suspended, so this only
    // prepares its schedule.
    source->setRefreshInterval(quint64(qMax<qint64>(1, platform::XmlValue::toLongLong(text("refreshInterval")))));
    source->setShowTitle(platform::XmlValue::toBool(text("showTitle")));
    source->setShowDescription(platform::XmlValue::toBool(text("showDescription")));
    source->setShowContent(platform::XmlValue::toBool(text("showContent")));
    source->setSortType(sortTypeFromString(text("sortBy")));
    source->setIsAscending(platform::XmlValue::toBool(text("ascending")));
    return source;
}

std::optional<QVariantMap> KVRCGWebFeedSource::dictionaryRepresentation() const
{
    const QUrl feedUrl = url();
    return QVariantMap{{QStringLiteral("feedURL"), feedUrl.isEmpty() ? QStringLiteral("") : feedUrl.toString(QUrl::FullyEncoded)}};
}

void KVRCGWebFeedSource::removeAppliableValuesFromRESTDictionary(QVariantMap &dictionary, QString *outErrorString)
{
    QString error;
    const QString key = QStringLiteral("feedURL");
    if (dictionary.contains(key)) {
        // Only the type is checked here, not whether the text forms a URL. The key is removed in
        // either case, so the caller can treat what remains as unknown keys.
        if (dictionary.value(key).typeId() != QMetaType::QString)
            error = QStringLiteral("Wrong type for '%1' property. Expected type 'string'").arg(key);
        dictionary.remove(key);
    }
    if (outErrorString)
        *outErrorString = error;
}

void KVRCGWebFeedSource::applyValuesFromRESTDictionary(const QVariantMap &dictionary)
{
    const auto found = dictionary.constFind(QStringLiteral("feedURL"));
    // A missing key, a wrong type, a malformed URL or the present URL changes nothing and reports
    // nothing.
    if (found == dictionary.constEnd() || found->typeId() != QMetaType::QString)
        return;
    const auto feedUrl = urlFromText(found->toString());
    if (!feedUrl || *feedUrl == url())
        return;
    setUrl(*feedUrl);
    // setUrl() only prepares the parser, so the fetch is started here instead of waiting for the
    // next timer fire.
    parse();
}

QSet<QString> KVRCGWebFeedSource::undoKeys()
{
    // These are keys that setValueForKey() accepts, so an undo can write the old value back. The
    // validity keys are results of parsing and are left out.
    return {QStringLiteral("url"), QStringLiteral("refreshInterval"), QStringLiteral("showTitle"),
            QStringLiteral("showDescription"), QStringLiteral("showContent"), QStringLiteral("sortType"),
            QStringLiteral("isAscending")};
}

// ---- key-value access ---------------------------------------------------------------

QVariant KVRCGWebFeedSource::valueForKey(const QString &key) const
{
    // isValid, validityString, errorDescription and type can be read here but have no branch in
    // setValueForKey(), which passes them to the base class.
    if (key == QLatin1String("url"))
        return url();
    if (key == QLatin1String("refreshInterval"))
        return refreshInterval();
    if (key == QLatin1String("showTitle"))
        return showTitle();
    if (key == QLatin1String("showDescription"))
        return showDescription();
    if (key == QLatin1String("showContent"))
        return showContent();
    if (key == QLatin1String("sortType"))
        return sortType();
    if (key == QLatin1String("isAscending"))
        return isAscending();
    if (key == QLatin1String("playContentOnlyOnce"))
        return playContentOnlyOnce();
    if (key == QLatin1String("isValid"))
        return isValid();
    if (key == QLatin1String("validityString"))
        return validityString();
    if (key == QLatin1String("errorDescription"))
        return errorDescription();
    if (key == QLatin1String("type"))
        return type();
    return KVRCGSource::valueForKey(key);
}

bool KVRCGWebFeedSource::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == QLatin1String("url")) {
        setUrl(value.toUrl());
        return true;
    }
    if (key == QLatin1String("refreshInterval")) {
        // Values are converted by QVariant, and a failed conversion gives 0: "abc" becomes 0,
        // which setRefreshInterval() stores as 1 minute. The result is true all the same.
        setRefreshInterval(value.toULongLong());
        return true;
    }
    if (key == QLatin1String("showTitle")) {
        setShowTitle(value.toBool());
        return true;
    }
    if (key == QLatin1String("showDescription")) {
        setShowDescription(value.toBool());
        return true;
    }
    if (key == QLatin1String("showContent")) {
        setShowContent(value.toBool());
        return true;
    }
    if (key == QLatin1String("sortType")) {
        setSortType(value.toULongLong());
        return true;
    }
    if (key == QLatin1String("isAscending")) {
        setIsAscending(value.toBool());
        return true;
    }
    if (key == QLatin1String("playContentOnlyOnce")) {
        setPlayContentOnlyOnce(value.toBool());
        return true;
    }
    return KVRCGSource::setValueForKey(key, value);
}

QStringList KVRCGWebFeedSource::keyPathsAffectingKey(const QString &key) const
{
    QStringList paths = KVRCGSource::keyPathsAffectingKey(key);
    // errorDescription is computed from these two and has no setter of its own, so its observers
    // depend on changes of either.
    if (key == QLatin1String("errorDescription"))
        paths << QStringLiteral("isValid") << QStringLiteral("validityString");
    return paths;
}
