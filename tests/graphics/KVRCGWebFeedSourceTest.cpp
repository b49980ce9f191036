// The web-feed source: fetching from a real HTTP server on loopback,
// refreshes and the ticker's notices, the cursor, play-once mode, the shown
// text, sorting, settings and their element, and what a hostile or failing
// server gets.

#include "KVRIOLib/graphics/KVRCGFeedItem.h"
#include "KVRIOLib/graphics/KVRCGWebFeedSource.h"
#include "platform/CallbackObserver.h"
#include "platform/Dispatch.h"
#include "TestSupport.h"
#include "tests/doubles/FakeSupportDesk.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QThread>
#include <QTimeZone>

#include <atomic>
#include <thread>

namespace {

using vantelo::test::FakeSupportDesk;
using vantelo::test::HttpResponse;
using vantelo::test::makeFifo;
using vantelo::test::makeTempFolder;
using vantelo::test::spinFor;
using vantelo::test::spinUntil;

// Counts the source's notices. The counters are atomic so that the test can read them while the
// source reports, whichever thread the report comes from.
class RecordingFeedDelegate : public KVRCGWebFeedSourceDelegate
{
public:
    void feedDidUpdate(KVRCGWebFeedSource &) override { updates.fetch_add(1); }
    void setShouldReset() override { resets.fetch_add(1); }
    std::atomic<int> updates{0};
    std::atomic<int> resets{0};
};

// Destroys the source the way the ticker does when it goes away.
struct SourceHolder {
    std::shared_ptr<KVRCGWebFeedSource> source = KVRCGWebFeedSource::create();
    // Runs at the end of the scope and also when a failed ASSERT leaves a test early, so the
    // source is always destroyed explicitly.
    ~SourceHolder() { source->destroySource(); }
    KVRCGWebFeedSource *operator->() const { return source.get(); }
};

// Builds a small RSS document with one item per title. The titles go in as they are, without
// escaping, so a title with markup characters would change the document. The items carry no dates,
// so two documents with equal title lists are the same byte for byte.
QByteArray rss(const QStringList &titles)
{
    QByteArray document = "<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>F</title>";
    for (const QString &title : titles)
        document += "<item><title>" + title.toUtf8() + "</title><description>About " + title.toUtf8() + "</description></item>";
    return document + "</channel></rss>";
}

HttpResponse feed(const QStringList &titles)
{
    return FakeSupportDesk::body(rss(titles), "application/rss+xml");
}

QStringList titlesOf(const QList<KVRCGSource::ItemPtr> &items)
{
    QStringList titles;
    for (const auto &item : items)
        titles.append(item->title());
    return titles;
}

// One parse to its end: the request, the reports and the validity update
// (every parse ends with one, queued on the main queue after the parser
// has let go of its flag).
bool parseOnce(KVRCGWebFeedSource &source, FakeSupportDesk &server)
{
    // Counted by the observer below through a reference to this local, which is why the observer
    // is taken off before the function returns.
    int validityUpdates = 0;
    platform::CallbackObserver observer{
        [&](const QString &, platform::Observable &, const platform::ObservedChange &change, const void *) {
            // A change is reported before and after it happens. Only the report after it shows
            // that the new value is in place.
            if (!change.isPrior)
                ++validityUpdates;
        }};
    source.addObserver(observer, QStringLiteral("isValid"));
    // Taken before the parse starts, so requests from earlier parses on the same server do not
    // count as this one's.
    const qsizetype before = server.requests().size();
    source.parse();
    // All three conditions are needed: the request alone comes too early, and the parser's flag
    // falls before the validity update has run on the main queue. A caller that went on sooner
    // could still read the old state.
    const bool done = spinUntil(
        [&] { return server.requests().size() > before && !source.isParsing() && validityUpdates > 0; });
    source.removeObserver(observer, QStringLiteral("isValid"));
    return done;
}

// Makes an entry without a parser. The hash is built from the title and the two dates but not from
// the summary, so two separate objects with the same title and dates carry equal hashes, as the
// play-once test needs.
std::shared_ptr<KVRCGFeedItem> feedItem(const QString &title, const QString &summary = {},
                                        const QDateTime &date = {}, const QDateTime &updated = {})
{
    auto item = std::make_shared<KVRCGFeedItem>();
    item->setTitle(title);
    item->setSummary(summary);
    item->setDate(date);
    item->setUpdated(updated);
    item->setHashString(KVRCGFeedItem::makeHashString(title, date, updated));
    return item;
}

// What the parser reports for one parse, handed to the source directly.
void deliverParse(KVRCGWebFeedSource &source, const QList<std::shared_ptr<KVRCGFeedItem>> &items)
{
    // Start, items and finish come in the order a parse reports them. There is no server and no
    // waiting here, so callers check the entries right after the call.
    source.feedParserDidStart();
    for (const auto &item : items)
        source.feedParserDidParseItem(item);
    source.feedParserDidFinish();
}

// Takes the next entry and so moves the cursor: each call in a test counts. A missing entry
// becomes a marker text that no test uses as a title, which lets it stand in a list of expected
// titles.
QString nextTitle(KVRCGWebFeedSource &source)
{
    const auto item = source.nextFeedItem();
    return item ? item->title() : QStringLiteral("<none>");
}

TEST(WebFeedSourceTest, ANewSourceHasTheItemDefaultsAndTheIntervalSetterKeepsAtLeastAMinute)
{
    SourceHolder source;
    EXPECT_EQ(source->type(), QStringLiteral("Web Feed"));
    EXPECT_EQ(source->refreshInterval(), 5u);
    EXPECT_TRUE(source->showTitle());
    EXPECT_TRUE(source->showDescription());
    EXPECT_FALSE(source->showContent());
    EXPECT_EQ(source->sortType(), 0u);
    EXPECT_TRUE(source->isAscending());
    EXPECT_FALSE(source->isValid());
    EXPECT_EQ(source->errorDescription(), QStringLiteral("' ' is not a valid URL"));
    EXPECT_TRUE(source->url().isEmpty());
    EXPECT_EQ(source->keysForValuesToObserveForUndo(),
              (QSet<QString>{"url", "refreshInterval", "showTitle", "showDescription", "showContent", "sortType",
                             "isAscending"}));

    // The interval is given in minutes: 0 is raised to 1, which the timer gets as 60 seconds.
    // Setting it does not start the timer, as the last check shows.
    source->setRefreshInterval(0);
    EXPECT_EQ(source->refreshInterval(), 1u);
    EXPECT_EQ(source->timerInterval(), std::chrono::seconds(60));
    source->setRefreshInterval(3);
    EXPECT_EQ(source->timerInterval(), std::chrono::minutes(3));
    EXPECT_FALSE(source->isTimerRunning());
}

TEST(WebFeedSourceTest, ARefreshNotifiesTheTickerOnlyWhenTheTitlesChangeAndFindsTheCursorAgainByTitle)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /feed.xml"), feed({"A", "B", "C"}));
    SourceHolder source;
    const auto delegate = std::make_shared<RecordingFeedDelegate>();
    // The delegate is set before the URL so that it sees the reset which the new URL asks for.
    source->setDelegate(delegate);
    source->setUrl(server.url(QStringLiteral("/feed.xml")));
    EXPECT_EQ(delegate->resets.load(), 1);

    ASSERT_TRUE(parseOnce(*source.source, server));
    EXPECT_TRUE(source->isValid());
    EXPECT_EQ(source->validityString(), QStringLiteral("Feed is Valid"));
    EXPECT_EQ(source->errorDescription(), QStringLiteral(""));
    EXPECT_EQ(titlesOf(source->sourceItems()), (QStringList{"A", "B", "C"}));
    // Going from no entries to three is a change of titles too, so the first parse already gives
    // one notice.
    EXPECT_EQ(delegate->updates.load(), 1);
    EXPECT_EQ(nextTitle(*source.source), QStringLiteral("A"));
    // Two entries are taken to leave the cursor on B. The next one due is then C, the starting
    // point for the table.
    EXPECT_EQ(nextTitle(*source.source), QStringLiteral("B"));

    // The rows build on each other. The cursor stands on the entry last handed out, and the next
    // one is the entry after it: A from the second row leads to B in the third, and B leads to D
    // in the fourth, where it is found again in the new list. The notice counts are running
    // totals, so a row that repeats the number before it expects no notice.
    const struct {
        const char *what;
        QStringList titles;
        int updates; // in total after this refresh
        const char *next;
    } steps[] = {
        {"same titles, new objects: no notice, the cursor found by title", {"A", "B", "C"}, 1, "C"},
        {"one title changed", {"A", "B", "D"}, 2, "A"}, // the cursor C has gone: the first entry
        {"one item more", {"A", "B", "D", "E"}, 3, "B"},
        {"same again", {"A", "B", "D", "E"}, 3, "D"},
    };
    for (const auto &step : steps) {
        SCOPED_TRACE(step.what);
        // The server's answer is replaced before the parse, so each refresh meets the list of its
        // own row.
        server.answer(QStringLiteral("GET /feed.xml"), feed(step.titles));
        ASSERT_TRUE(parseOnce(*source.source, server));
        EXPECT_EQ(titlesOf(source->sourceItems()), step.titles);
        EXPECT_EQ(delegate->updates.load(), step.updates);
        // This call checks the cursor and also moves it, which sets the starting point of the next
        // row.
        EXPECT_EQ(nextTitle(*source.source), QString::fromLatin1(step.next));
    }
    // Arrival numbers run on over the source's life.
    EXPECT_EQ(source->parsedItems().last()->index(), 3 + 3 + 3 + 4 + 4 - 1);
}

TEST(WebFeedSourceTest, ARefreshDueWhileAParseRunsIsSkipped)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    HttpResponse slow = feed({"A"});
    // The delay keeps the first parse running long enough for the two further refreshes to fall
    // into it.
    slow.delay = std::chrono::milliseconds(400);
    server.answer(QStringLiteral("GET /feed.xml"), slow);
    SourceHolder source;
    source->setUrl(server.url(QStringLiteral("/feed.xml")));

    source->refresh();
    // Once the server has seen the request, the parse is surely under way and still waits for its
    // late answer.
    ASSERT_TRUE(spinUntil([&] { return server.requests().size() == 1; }));
    EXPECT_TRUE(source->isParsing());
    source->refresh();
    source->refresh();
    ASSERT_TRUE(spinUntil([&] { return !source->isParsing(); }));
    // The parse's entries reach the source as it reports its end.
    EXPECT_TRUE(spinUntil([&] { return titlesOf(source->sourceItems()) == QStringList{"A"}; }));
    // A skipped refresh would have asked by now.
    spinFor(std::chrono::milliseconds(100));
    // Three refreshes, one request: the two made during the parse were neither sent nor kept for
    // later.
    EXPECT_EQ(server.requests().size(), 1);

    // With the parse over, a refresh asks the server again, so skipping leaves nothing blocked.
    source->refresh();
    EXPECT_TRUE(spinUntil([&] { return server.requests().size() == 2 && !source->isParsing(); }));
}

TEST(WebFeedSourceTest, StartingTheSourceFetchesAtOnceAndStoppingEmptiesTheEntries)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /feed.xml"), feed({"A", "B"}));
    SourceHolder source;
    source->setUrl(server.url(QStringLiteral("/feed.xml")));
    source->startSource();
    EXPECT_TRUE(source->isTimerRunning());
    // The default interval of 5 minutes. The entries awaited below can therefore only come from
    // the fetch made at the start, not from the timer.
    EXPECT_EQ(source->timerInterval(), std::chrono::minutes(5));
    ASSERT_TRUE(spinUntil([&] { return source->sourceItems().size() == 2; }));
    EXPECT_EQ(server.requests().size(), 1);

    // Stopping ends the timer and empties the list offered to the ticker, but not the list of
    // parsed items, from which the reset below fills it again.
    source->stopSource();
    EXPECT_FALSE(source->isTimerRunning());
    EXPECT_TRUE(source->sourceItems().isEmpty());
    // The last parse stays: a reset brings the entries back.
    source->reset();
    EXPECT_EQ(titlesOf(source->sourceItems()), (QStringList{"A", "B"}));
}

// The refresh timer belongs to the source: a source let go without
// destroySource() (new, running after a fetch, or stopped again) is freed,
// and the fetches stop with it.
TEST(WebFeedSourceTest, ASourceDroppedWithoutBeingDestroyedIsFreed)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /feed.xml"), feed({"A", "B"}));
    // The three states differ in what the timer has been through: never started, running, or
    // started and stopped. None of them may leave something behind that keeps the source alive.
    enum class State { New, Running, Stopped };
    for (const State state : {State::New, State::Running, State::Stopped}) {
        SCOPED_TRACE(int(state));
        std::weak_ptr<KVRCGWebFeedSource> weak;
        {
            // A plain shared pointer is used here and not SourceHolder, whose destructor would
            // call destroySource() and so hide what the test is about. It is the only owner the
            // test has, and it goes at the end of this block.
            auto source = KVRCGWebFeedSource::create();
            weak = source;
            source->setUrl(server.url(QStringLiteral("/feed.xml")));
            if (state != State::New) {
                source->startSource();
                // Waits until the parse is over, so that the source is let go with only its timer
                // active and not in the middle of a fetch.
                ASSERT_TRUE(spinUntil([&] { return source->sourceItems().size() == 2 && !source->isParsing(); }));
            }
            if (state == State::Stopped)
                source->stopSource();
        }
        // A parse's last report may still hold it on the parser's queue.
        EXPECT_TRUE(spinUntil([&] { return weak.expired(); }));
    }
}

TEST(WebFeedSourceTest, EntriesCycleAndInPlayOnceModeAreNotOfferedAgainUntilTheSourceStops)
{
    SourceHolder source;
    const auto a = feedItem("A"), b = feedItem("B"), c = feedItem("C"), d = feedItem("D");
    // Handing the entries over directly keeps the server and its timing out of the test.
    deliverParse(*source.source, {a, b, c});
    QStringList cycled;
    for (int i = 0; i < 5; ++i)
        cycled << nextTitle(*source.source);
    // In the normal mode the list starts over after its end, so the fourth entry taken is A again.
    EXPECT_EQ(cycled, (QStringList{"A", "B", "C", "A", "B"}));

    // The five calls above left the cursor on B. The reset puts it back before the first entry, so
    // the next list starts with A.
    source->reset();
    // A, B and C were already handed out in the normal mode, yet each is offered again here after
    // the reset and the change of mode.
    source->setPlayContentOnlyOnce(true);
    QStringList once;
    for (int i = 0; i < 5; ++i)
        once << nextTitle(*source.source);
    // Nothing once after the last; the cursor is then gone and the list begins again.
    EXPECT_EQ(once, (QStringList{"A", "B", "C", "<none>", "A"}));

    // A later parse with the same items and a new one offers only the new one.
    deliverParse(*source.source, {feedItem("A"), feedItem("B"), feedItem("C"), d});
    // The first three are new objects with the same titles and no dates as those already played,
    // so they are told from D by their contents and not by their pointers.
    EXPECT_EQ(titlesOf(source->sourceItems()), QStringList{"D"});

    // Stopping also forgets what has been played. Without that only D would be left of the same
    // four entries.
    source->stopSource();
    deliverParse(*source.source, {feedItem("A"), feedItem("B"), feedItem("C"), feedItem("D")});
    EXPECT_EQ(titlesOf(source->sourceItems()), (QStringList{"A", "B", "C", "D"}));
}

TEST(WebFeedSourceTest, TheShownTextIsMadeOfTheChosenPartsAsPlainText)
{
    // The chosen parts are joined with ": " in the fixed order title, description, content, and
    // the tags are taken out: "<p>Detour <b>via</b> B2</p>" is shown as "Detour via B2". With
    // nothing chosen there is no text, and so no entry.
    const struct {
        bool title, description, content;
        const char *text; // nullptr: no entry
    } cases[] = {
        {true, true, false, "Traffic: A1 closed"},
        {false, true, false, "A1 closed"},
        {true, false, false, "Traffic"},
        {true, true, true, "Traffic: A1 closed: Detour via B2"},
        {false, false, true, "Detour via B2"},
        {false, false, false, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.title) + std::to_string(c.description) + std::to_string(c.content));
        SourceHolder source;
        auto item = feedItem("Traffic", "<i>A1 closed</i>");
        item->setContent(QStringLiteral("<p>Detour <b>via</b> B2</p>"));
        // Sets the list without a parse. The second item is there only to show where the cursor
        // stands after the first one was taken.
        source->setParsedItems({item, feedItem("Next", "n")});
        source->setShowTitle(c.title);
        source->setShowDescription(c.description);
        source->setShowContent(c.content);
        // Takes an item and turns it into an entry with text. It shares its cursor with
        // nextFeedItem(), so an item that gives no text still uses up its turn.
        const auto entry = source->nextSourceItem();
        if (!c.text) {
            EXPECT_EQ(entry, nullptr);
            // The cursor still moved.
            EXPECT_EQ(nextTitle(*source.source), QStringLiteral("Next"));
            continue;
        }
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->string(), QString::fromUtf8(c.text));
    }
}

TEST(WebFeedSourceTest, SortingOrdersByArrivalByUpdateDateForTypeOneAndByPublicationDateForTypeTwo)
{
    // Noon in UTC, so neither the time zone nor the clock changes of the machine can move the
    // order.
    const auto day = [](int d) { return QDateTime(QDate(2024, 1, d), QTime(12, 0), QTimeZone::utc()); };
    // Arrival order X, Y, Z; publication dates Z < X < Y; update dates Y < Z < X.
    const QList<std::shared_ptr<KVRCGFeedItem>> items = {feedItem("X", {}, day(2), day(9)),
                                                         feedItem("Y", {}, day(3), day(7)),
                                                         feedItem("Z", {}, day(1), day(8))};
    // The dates are chosen so that arrival, publication and update each give another order, and a
    // result shows which one was used. The descending row of each pair is the exact reverse of the
    // ascending one. A name that is not known falls back to arrival order.
    const struct {
        const char *sortBy;
        bool ascending;
        QStringList titles;
    } cases[] = {
        {"order", true, {"X", "Y", "Z"}},          {"order", false, {"Z", "Y", "X"}},
        {"publicationDate", true, {"Y", "Z", "X"}}, {"publicationDate", false, {"X", "Z", "Y"}},
        {"lastUpdate", true, {"Z", "X", "Y"}},      {"lastUpdate", false, {"Y", "X", "Z"}},
        {"anything else", true, {"X", "Y", "Z"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.sortBy) + (c.ascending ? " ascending" : " descending"));
        SourceHolder source;
        const auto delegate = std::make_shared<RecordingFeedDelegate>();
        source->setDelegate(delegate);
        deliverParse(*source.source, items);
        source->setSortType(KVRCGWebFeedSource::sortTypeFromString(QString::fromLatin1(c.sortBy)));
        source->setIsAscending(c.ascending);
        // One reset for the sort type and one for the direction. The first row sets both to the
        // values they already have and still expects two, so the setters ask for a reset even
        // without a change.
        EXPECT_EQ(delegate->resets.load(), 2);
        // The ticker's reset sorts again.
        source->reset();
        EXPECT_EQ(titlesOf(source->sourceItems()), c.titles);
    }
    EXPECT_EQ(KVRCGWebFeedSource::stringFromSortType(1), QStringLiteral("publicationDate"));
    EXPECT_EQ(KVRCGWebFeedSource::stringFromSortType(2), QStringLiteral("lastUpdate"));
    // A number without a name of its own is written as "order", so what is stored can always be
    // read back as a valid type.
    EXPECT_EQ(KVRCGWebFeedSource::stringFromSortType(7), QStringLiteral("order"));
}

TEST(WebFeedSourceTest, TheElementIsWrittenAndReadBack)
{
    SourceHolder source;
    // The ampersand in the URL makes sure that it is stored whole, without being cut or changed.
    source->setUrl(QUrl(QStringLiteral("http://example.org/feed?a=1&b=2")));
    source->setRefreshInterval(12);
    source->setShowTitle(false);
    source->setShowContent(true);
    source->setSortType(2);
    source->setIsAscending(false);
    const platform::XmlElement element = source->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("webFeedTicker"));
    // Each child is put down as name and text in one string, so a single comparison covers names,
    // values and order.
    QStringList names;
    for (const auto &child : element.childElements())
        names << child.name() + QLatin1Char('=') + child.text();
    EXPECT_EQ(names, (QStringList{"feedURL=http://example.org/feed?a=1&b=2", "refreshInterval=12", "showTitle=false",
                                  "showDescription=true", "showContent=true", "sortBy=lastUpdate", "ascending=false"}));

    // The source read back is compared by writing it out again. Equal elements mean that all seven
    // settings came through, without a check for each of them.
    SourceHolder read{KVRCGWebFeedSource::createWithXMLElement(element)};
    EXPECT_EQ(read->XMLElement(), element);
    EXPECT_EQ(read->dictionaryRepresentation()->value(QStringLiteral("feedURL")).toString(),
              QStringLiteral("http://example.org/feed?a=1&b=2"));

    // Intervals below 1 read as 1. The negative one matters because the value is kept unsigned,
    // where -5 taken over directly would be a huge number. A text that is no valid URL leaves the
    // URL empty, but the source is still made and its interval is kept.
    const struct {
        const char *interval;
        const char *url;
        quint64 readInterval;
        const char *readUrl;
    } cases[] = {
        {"0", "http://example.org/a", 1, "http://example.org/a"},
        {"-5", "http://example.org/a", 1, "http://example.org/a"},
        {"7", "not a url at all", 7, ""},
        {"7", "http://exa mple.org/", 7, ""},
        {"7", "", 7, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.interval) + " " + c.url);
        // Built by hand with two children only, since the setters of a source would not let such
        // values through to be written.
        platform::XmlElement hand(QStringLiteral("webFeedTicker"));
        hand.appendChild(QStringLiteral("feedURL"), QString::fromLatin1(c.url));
        hand.appendChild(QStringLiteral("refreshInterval"), QString::fromLatin1(c.interval));
        SourceHolder made{KVRCGWebFeedSource::createWithXMLElement(hand)};
        EXPECT_EQ(made->refreshInterval(), c.readInterval);
        EXPECT_EQ(made->url().toString(), QString::fromLatin1(c.readUrl));
    }
}

TEST(WebFeedSourceTest, RemoteControlTakesATextFeedUrlAndRefusesOtherTypes)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /remote.xml"), feed({"R"}));
    SourceHolder source;
    // One key of the source with a value of the wrong type, and one key that is not its own.
    QVariantMap wrong{{QStringLiteral("feedURL"), 5}, {QStringLiteral("other"), 1}};
    // Starts with an old text, to show that the call sets the error anew each time and also
    // empties it when there is nothing to report.
    QString error = QStringLiteral("stale");
    source->removeAppliableValuesFromRESTDictionary(wrong, &error);
    EXPECT_EQ(error, QStringLiteral("Wrong type for 'feedURL' property. Expected type 'string'"));
    // The source takes its key out even though the value was refused, and leaves the key it does
    // not know for others to handle.
    EXPECT_EQ(wrong.keys(), QStringList{"other"});
    QVariantMap none;
    source->removeAppliableValuesFromRESTDictionary(none, &error);
    EXPECT_TRUE(error.isEmpty());

    // A text that is no URL is dropped while applying: the URL stays empty as it was.
    source->applyValuesFromRESTDictionary({{QStringLiteral("feedURL"), QStringLiteral("not a url")}});
    EXPECT_TRUE(source->url().isEmpty());
    source->applyValuesFromRESTDictionary({{QStringLiteral("feedURL"), server.url(QStringLiteral("/remote.xml")).toString()}});
    EXPECT_EQ(source->url(), server.url(QStringLiteral("/remote.xml")));
    // Applying starts a parse.
    EXPECT_TRUE(spinUntil([&] { return source->sourceItems().size() == 1; }));
}

TEST(WebFeedSourceTest, AHostileOrFailingServerMakesTheSourceInvalidAndKeepsTheLastGoodEntries)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    const QString folder = makeTempFolder(QStringLiteral("feed-safety"));
    // A named pipe without a writer blocks whoever opens it for reading. A source that opened the
    // file would therefore hang, and the case would not reach its expected error.
    const QString fifo = QDir(folder).filePath(QStringLiteral("never-opened"));
    ASSERT_TRUE(makeFifo(fifo));
    const QByteArray fileUrl = QUrl::fromLocalFile(fifo).toEncoded();

    server.answer(QStringLiteral("GET /good.xml"), feed({"Good 1", "Good 2"}));
    server.answer(QStringLiteral("GET /to-file"), FakeSupportDesk::redirect(fileUrl));
    // A valid feed followed by 9 MiB of spaces. Only its size speaks against it, being over the
    // default limit of 8388608 bytes, which is 8 MiB.
    server.answer(QStringLiteral("GET /big.xml"), FakeSupportDesk::body(rss({"Big"}) + QByteArray(9 * 1024 * 1024, ' '), "application/rss+xml"));
    HttpResponse endless = FakeSupportDesk::body(QByteArray(64 * 1024, 'x'), "application/rss+xml");
    endless.endless = true;
    server.answer(QStringLiteral("GET /endless.xml"), endless);
    HttpResponse stalled = feed({"Late"});
    // Much longer than both the 0.3 seconds allowed in its case and the 10 seconds the test waits,
    // so only the parser's own time limit can end this fetch.
    stalled.delay = std::chrono::seconds(20);
    server.answer(QStringLiteral("GET /stalled.xml"), stalled);
    server.answer(QStringLiteral("GET /error.xml"), FakeSupportDesk::body("oops", "text/plain", 500));
    server.answer(QStringLiteral("GET /page.html"), FakeSupportDesk::body("<html><body>hi</body></html>", "text/html"));

    // The limits are static and apply to every parser, so the defaults are kept here and put back
    // at the end for the tests that follow.
    const KVRFeedParser::Limits defaults = KVRFeedParser::limits();
    // Each row names a URL, the limits to use and a part of the error text that tells its cause.
    // The causes must be told apart by that text, since they all end in the same way, with an
    // invalid source.
    const struct {
        const char *what;
        QUrl url;
        const char *inText;
        std::chrono::milliseconds stallTimeout;
        qint64 maxBytes;
        bool requested; // whether the server sees a request
    } cases[] = {
        {"a file URL", QUrl::fromLocalFile(fifo), "scheme 'file' is not allowed", defaults.stallTimeout, defaults.maxBytes, false},
        {"a redirect to a file", server.url(QStringLiteral("/to-file")), "not followed", defaults.stallTimeout, defaults.maxBytes, true},
        // Refused by its announced length, before any of it is read.
        {"a 9 MiB body", server.url(QStringLiteral("/big.xml")), "larger than 8388608 bytes", defaults.stallTimeout,
         defaults.maxBytes, true},
        // Cut off as it is read, once past a smaller limit: what is read
        // until then is the same at any limit.
        {"an endless body", server.url(QStringLiteral("/endless.xml")), "larger than 1048576 bytes", defaults.stallTimeout,
         1024 * 1024, true},
        {"a stalled answer", server.url(QStringLiteral("/stalled.xml")), "sent nothing for 0.3 seconds",
         std::chrono::milliseconds(300), defaults.maxBytes, true},
        {"a 404", server.url(QStringLiteral("/missing.xml")), "answered 404", defaults.stallTimeout, defaults.maxBytes, true},
        {"a 500", server.url(QStringLiteral("/error.xml")), "answered 500", defaults.stallTimeout, defaults.maxBytes, true},
        {"not a feed", server.url(QStringLiteral("/page.html")), "not an RSS, Atom or RDF feed", defaults.stallTimeout,
         defaults.maxBytes, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round starts from the defaults again, so a tighter limit from one row does not
        // reach the next.
        KVRFeedParser::Limits limits = defaults;
        limits.stallTimeout = c.stallTimeout;
        limits.maxBytes = c.maxBytes;
        KVRFeedParser::setLimits(limits);
        SourceHolder source;
        // The source first loads a good feed. This gives it entries to keep, and makes it valid,
        // so that the wait for it to become invalid below really waits for something.
        source->setUrl(server.url(QStringLiteral("/good.xml")));
        ASSERT_TRUE(parseOnce(*source.source, server));
        ASSERT_TRUE(source->isValid());

        std::atomic<int> offMain{0};
        // Counts reports that do not arrive on the application's main thread. It is added after
        // the good fetch, so only the failing one is watched.
        platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
            if (QThread::currentThread() != QCoreApplication::instance()->thread())
                offMain.fetch_add(1);
        });
        source->addObserver(observer, QStringLiteral("isValid"));
        source->addObserver(observer, QStringLiteral("validityString"));

        const qsizetype requestsBefore = server.requests().size();
        source->setUrl(c.url);
        source->parse();
        // The wait may take longer than the default, since some answers are given up only after a
        // time limit or after much data has been read.
        EXPECT_TRUE(spinUntil([&] { return !source->isValid(); }, std::chrono::seconds(10)));
        // Leaves time for reports that come in late, so that they are part of the thread count and
        // of the final error text.
        spinFor(std::chrono::milliseconds(50));
        EXPECT_TRUE(source->errorDescription().contains(QLatin1String(c.inText))) << qPrintable(source->errorDescription());
        // A failed fetch changes the validity and the error, but not the entries: the ticker goes
        // on with what it had.
        EXPECT_EQ(titlesOf(source->sourceItems()), (QStringList{"Good 1", "Good 2"}));
        EXPECT_EQ(offMain.load(), 0);
        // Of all the rows only the file URL is refused before anything is sent. The others must
        // have reached the server, or their errors would come from somewhere else.
        EXPECT_EQ(server.requests().size() > requestsBefore, c.requested);
        // The observer is declared after the source and is gone before it, so it has to be taken
        // off while both still exist.
        source->removeObserver(observer, QStringLiteral("isValid"));
        source->removeObserver(observer, QStringLiteral("validityString"));
    }
    KVRFeedParser::setLimits(defaults);
}

TEST(WebFeedSourceTest, RedirectsAreFollowedAtMostFiveTimes)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /feed.xml"), feed({"Moved"}));
    // /hop/N redirects to /hop/N-1; /hop/0 to the feed (relative, as servers often send).
    server.answer(QStringLiteral("GET /hop/0"), FakeSupportDesk::redirect("/feed.xml", 301));
    // Each address points to the one below it, so starting at hop N takes N + 1 redirects to reach
    // the feed, counting the one from hop 0.
    for (int hop = 1; hop <= 5; ++hop)
        server.answer(QStringLiteral("GET /hop/%1").arg(hop), FakeSupportDesk::redirect("/hop/" + QByteArray::number(hop - 1)));
    // Starting at 0 is one redirect and at 4 is five, the most that are followed. Starting at 5
    // makes six and fails.
    const struct {
        int firstHop;
        bool valid;
    } cases[] = {{0, true}, {4, true}, {5, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.firstHop + 1);
        SourceHolder source;
        source->setUrl(server.url(QStringLiteral("/hop/%1").arg(c.firstHop)));
        ASSERT_TRUE(parseOnce(*source.source, server));
        // A new source is invalid from the start, so isValid() alone could not tell a refused
        // redirect from a result that has not arrived. The changed text shows that the outcome is
        // in.
        ASSERT_TRUE(spinUntil([&] { return source->validityString() != KVRCGWebFeedSource::kInitialValidityString; }));
        EXPECT_EQ(source->isValid(), c.valid) << qPrintable(source->validityString());
        EXPECT_EQ(titlesOf(source->sourceItems()), c.valid ? QStringList{"Moved"} : QStringList());
    }
}

TEST(WebFeedSourceTest, EntriesAreHandedOutOnAnotherQueueWhileRefreshesRun)
{
    FakeSupportDesk server(FakeSupportDesk::Transport::PlainHttp);
    server.answer(QStringLiteral("GET /feed.xml"), feed({"A", "B", "C"}));
    SourceHolder source;
    const auto delegate = std::make_shared<RecordingFeedDelegate>();
    source->setDelegate(delegate);
    source->setUrl(server.url(QStringLiteral("/feed.xml")));

    std::atomic<bool> stop{false};
    std::atomic<int> handedOut{0};
    platform::DispatchSemaphore done(0);
    // The block works on the test's own variables by reference, so the test has to wait for its
    // signal before they go away.
    platform::Dispatch::globalQueue(platform::DispatchPriority::High)->async([&] {
        while (!stop.load()) {
            // An entry may be missing at any moment while the list is being replaced, which is no
            // failure. Only entries with text are counted, and reading that text also touches the
            // entry after it was handed out.
            if (const auto entry = source->nextSourceItem())
                handedOut.fetch_add(entry->string().isEmpty() ? 0 : 1);
        }
        done.signal();
    });
    for (int i = 0; i < 6; ++i) {
        // Even rounds serve A, C, D, E and odd ones A, B, C. Every parse thus brings titles other
        // than the one before, the first one against an empty list.
        server.answer(QStringLiteral("GET /feed.xml"), feed(i % 2 ? QStringList{"A", "B", "C"} : QStringList{"A", "C", "D", "E"}));
        ASSERT_TRUE(parseOnce(*source.source, server));
        // Changes the sort type once in the middle of the run, so that a new order is also put in
        // place while the other queue is taking entries.
        if (i == 3)
            source->setSortType(1);
        source->reset();
    }
    // The order counts: the flag ends the loop, and the wait then makes sure the block has left it
    // before the counters are read and the source is destroyed.
    stop.store(true);
    done.wait();
    EXPECT_GT(handedOut.load(), 0);
    // One notice for each of the six parses. The resets and the new sort type change no titles and
    // add none.
    EXPECT_EQ(delegate->updates.load(), 6);
}

} // namespace
