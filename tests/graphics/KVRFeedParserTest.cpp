// The feed parser: the fields of RSS, Atom and RDF items, their completion,
// the identity text, the dates, hostile documents, the HTML-to-text
// converter, and the feed item's archive.

#include "KVRIOLib/graphics/KVRCGFeedItem.h"
#include "KVRIOLib/graphics/KVRFeedParser.h"
#include "platform/HtmlText.h"
#include "platform/PropertyList.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTimeZone>

namespace {

using vantelo::test::endsWithin;
using vantelo::test::makeFifo;
using vantelo::test::makeTempFolder;

// Checks the way from feed bytes to items, and from items to their text and archive. The parser
// tests pass whole documents to KVRFeedParser::parseDocument and compare the fields after missing
// ones were filled in. Others call the date readers, the identity text and the HTML converter
// directly. The item tests then write an item to a property list and read it back, and build its
// description. Expected times are made here in UTC, so zone offsets in the input must already be
// worked out.
QDateTime utc(int year, int month, int day, int hour, int minute, int second)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc());
}

// Parses a document that is expected to succeed. A failure is recorded with its message and an
// empty list is returned, so callers have to check the size before they take an item.
QList<std::shared_ptr<KVRCGFeedItem>> parsed(const QByteArray &document)
{
    auto items = KVRFeedParser::parseDocument(document);
    EXPECT_TRUE(items.hasValue()) << (items ? "" : qPrintable(items.error().description()));
    return items ? *items : QList<std::shared_ptr<KVRCGFeedItem>>();
}

TEST(FeedParserTest, ReadsTheFieldsOfRssAtomAndRdfItemsAndCompletesThem)
{
    // The fields of one item after completion. A default QDateTime is invalid and stands for a
    // date that the feed did not give.
    struct Expected {
        QString title, link, identifier, summary, content, author;
        QDateTime date, updated;
    };
    struct Case {
        const char *what;
        QByteArray document;
        QList<Expected> items;
    };
    const QDateTime sep7 = utc(2002, 9, 7, 9, 42, 31);
    const QDateTime dec13 = utc(2003, 12, 13, 18, 30, 2);
    // Completion works both ways: "Weather" has only content, which also becomes its summary, and
    // the third item has only a summary, which also becomes its content. A single date fills both
    // date fields. In the Atom feed 11:42:31+02:00 is 09:42:31 UTC, and the alternate link is
    // taken over the self link. In RDF the about attribute is the identifier, and a date without a
    // time means midnight UTC.
    const Case cases[] = {
        {"RSS 2.0 with content module and Dublin Core",
         "<?xml version=\"1.0\"?><rss version=\"2.0\" xmlns:content=\"http://purl.org/rss/1.0/modules/content/\""
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel><title>News</title>"
         "<item><title>Traffic</title><link>http://example.org/1</link><guid>id-1</guid>"
         "<description>&lt;i&gt;A1 closed&lt;/i&gt;</description><content:encoded><![CDATA[<p>Long</p>]]></content:encoded>"
         "<pubDate>Sat, 07 Sep 2002 09:42:31 GMT</pubDate><dc:creator>Desk</dc:creator></item>"
         "<item><title>Weather</title><content:encoded>Rain</content:encoded>"
         "<pubDate>Sat, 13 Dec 2003 20:30:02 +0200</pubDate></item>"
         "<item><description>Only a summary</description></item>"
         "</channel></rss>",
         {{"Traffic", "http://example.org/1", "id-1", "<i>A1 closed</i>", "<p>Long</p>", "Desk", sep7, sep7},
          {"Weather", "", "", "Rain", "Rain", "", dec13, dec13},
          {"", "", "", "Only a summary", "Only a summary", "", {}, {}}}},
        {"Atom 1.0: published and updated, summary from content",
         "<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title>"
         "<entry><title type=\"html\">Sport</title><link rel=\"alternate\" href=\"http://example.org/s\"/>"
         "<link rel=\"self\" href=\"http://example.org/self\"/><id>urn:x:1</id>"
         "<published>2002-09-07T11:42:31+02:00</published><updated>2003-12-13T18:30:02Z</updated>"
         "<content type=\"html\">&lt;b&gt;Goal&lt;/b&gt;</content><author><name>Ann</name></author></entry>"
         "<entry><title>Only updated</title><link href=\"http://example.org/u\"/><updated>2003-12-13T18:30:02Z</updated>"
         "<summary>Short</summary></entry>"
         "</feed>",
         {{"Sport", "http://example.org/s", "urn:x:1", "<b>Goal</b>", "<b>Goal</b>", "Ann", sep7, dec13},
          {"Only updated", "http://example.org/u", "", "Short", "Short", "", dec13, dec13}}},
        {"RSS 1.0 (RDF): items beside the channel, Dublin Core dates",
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" xmlns=\"http://purl.org/rss/1.0/\""
         " xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><channel rdf:about=\"http://example.org/\"><title>C</title></channel>"
         "<item rdf:about=\"http://example.org/a\"><title>Arts</title><link>http://example.org/a</link>"
         "<description>Opening</description><dc:date>2002-09-07T09:42:31Z</dc:date></item>"
         "<item rdf:about=\"http://example.org/b\"><title>Books</title><dc:date>2003-12-13</dc:date></item>"
         "</rdf:RDF>",
         {{"Arts", "http://example.org/a", "http://example.org/a", "Opening", "Opening", "", sep7, sep7},
          {"Books", "", "http://example.org/b", "", "", "", utc(2003, 12, 13, 0, 0, 0), utc(2003, 12, 13, 0, 0, 0)}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const auto items = parsed(c.document);
        // This must stop the test on a mismatch, because the loop below indexes both lists with
        // the same number.
        ASSERT_EQ(items.size(), c.items.size());
        for (qsizetype i = 0; i < items.size(); ++i) {
            SCOPED_TRACE(i);
            const Expected &e = c.items.at(i);
            EXPECT_EQ(items.at(i)->title(), e.title);
            EXPECT_EQ(items.at(i)->link(), e.link);
            EXPECT_EQ(items.at(i)->identifier(), e.identifier);
            EXPECT_EQ(items.at(i)->summary(), e.summary);
            EXPECT_EQ(items.at(i)->content(), e.content);
            EXPECT_EQ(items.at(i)->author(), e.author);
            EXPECT_EQ(items.at(i)->date(), e.date);
            EXPECT_EQ(items.at(i)->updated(), e.updated);
            // The expected identity text is made from the completed dates, so the parser has to
            // fill in missing dates before it makes the hash string.
            EXPECT_EQ(items.at(i)->hashString(), KVRCGFeedItem::makeHashString(e.title, e.date, e.updated));
        }
    }
}

TEST(FeedParserTest, TheHashStringHoldsTheTitleAndBothDatesInSecondsSince2001)
{
    // One minute after the start of 2001 is 60 seconds and one day is 86400. The dash before the
    // second number is a fixed separator and not a sign.
    EXPECT_EQ(KVRCGFeedItem::makeHashString(QStringLiteral("News"), utc(2001, 1, 1, 0, 1, 0), utc(2001, 1, 2, 0, 0, 0)),
              QStringLiteral("News - 60.000000 -86400.000000"));
    // An invalid date counts as 0 seconds, so an item without dates still gets a text of the same
    // shape.
    EXPECT_EQ(KVRCGFeedItem::makeHashString(QStringLiteral("News"), {}, {}), QStringLiteral("News - 0.000000 -0.000000"));
    // Dates before the reference are negative.
    EXPECT_EQ(KVRCGFeedItem::makeHashString(QStringLiteral(""), utc(2000, 12, 31, 23, 59, 59), {}),
              QStringLiteral(" - -1.000000 -0.000000"));
    // The parser must give the same form as the direct calls above, here for an item with a title
    // and no dates.
    const auto items = parsed("<rss><channel><item><title>T</title></item></channel></rss>");
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items.first()->hashString(), QStringLiteral("T - 0.000000 -0.000000"));
}

TEST(FeedParserTest, ReadsFeedDatesInTheirZonesAndRefusesMalformedOnes)
{
    const QDateTime expected = utc(2002, 9, 7, 9, 42, 31);
    // One row for either date reader; iso picks which one. An empty date means the text must be
    // refused.
    const struct {
        const char *text;
        bool iso;
        QDateTime date;
    } cases[] = {
        {"Sat, 07 Sep 2002 09:42:31 GMT", false, expected},
        {"Sat, 07 Sep 2002 11:42:31 +0200", false, expected},
        {"07 Sep 2002 05:42:31 EDT", false, expected},
        {"Sat, 7 Sep 02 09:42:31 Z", false, expected},
        {"Sat, 07 Sep 2002 09:42 GMT", false, utc(2002, 9, 7, 9, 42, 0)},
        {"Sat, 07 Sop 2002 09:42:31 GMT", false, {}},
        {"Sat, 31 Feb 2002 09:42:31 GMT", false, {}},
        {"Sat, 07 Sep 2002 09:42:31 XYZ", false, {}},
        {"", false, {}},
        {"2002-09-07T09:42:31Z", true, expected},
        {"2002-09-07T04:42:31-05:00", true, expected},
        {"2002-09-07T09:42:31.250Z", true, expected.addMSecs(250)},
        {"2002-09-07T09:42:31", true, expected},
        {"2002-09-07", true, utc(2002, 9, 7, 0, 0, 0)},
        {"2002-13-07T09:42:31Z", true, {}},
        {"yesterday", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromLatin1(c.text);
        // Offsets are taken off to reach UTC: 11:42:31 +0200 and 05:42:31 EDT, which is four hours
        // behind, both give 09:42:31. The year 02 is read as 2002, missing seconds are 0, and ISO
        // text without a zone is taken as UTC. An unknown month or zone, or a day that does not
        // exist, makes the whole date invalid.
        const QDateTime read = c.iso ? KVRFeedParser::dateFromIso8601(text) : KVRFeedParser::dateFromRfc822(text);
        EXPECT_EQ(read.isValid(), c.date.isValid());
        // For a refused text the validity check above is the whole test, as there is no date to
        // compare.
        if (c.date.isValid()) {
            EXPECT_EQ(read, c.date);
        }
    }
}

TEST(FeedParserTest, DocumentsThatAreNotFeedsFailWithAClearMessage)
{
    // The code separates XML that reads well but has the wrong root from input that cannot be read
    // as XML. The binary row states its length of 4 because its first byte is zero, which would
    // end a plain C string at once.
    const struct {
        const char *what;
        QByteArray document;
        int code;
        const char *inMessage;
    } cases[] = {
        {"HTML page", "<html><body>Not a feed</body></html>", KVRFeedParser::NotAFeed, "not an RSS, Atom or RDF feed"},
        {"not well-formed", "<rss><channel><item></channel></rss>", KVRFeedParser::Unreadable, "could not be read"},
        {"empty", "", KVRFeedParser::Unreadable, "could not be read"},
        {"binary", QByteArray("\x00\xff\xfe\x01", 4), KVRFeedParser::Unreadable, "could not be read"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto result = KVRFeedParser::parseDocument(c.document);
        // The error may be asked for only when there is no value, so the test stops here if the
        // document was accepted.
        ASSERT_FALSE(result.hasValue());
        EXPECT_EQ(result.error().domain(), KVRFeedParser::kDomain);
        EXPECT_EQ(result.error().code(), c.code);
        EXPECT_TRUE(result.error().description().contains(QLatin1String(c.inMessage))) << qPrintable(result.error().description());
    }
    // A feed without items is a feed.
    const auto empty = KVRFeedParser::parseDocument("<rss version=\"2.0\"><channel><title>T</title></channel></rss>");
    // An empty list is a success here, which lets a caller tell a feed without news from a
    // document that failed.
    ASSERT_TRUE(empty.hasValue());
    EXPECT_TRUE(empty->isEmpty());
}

TEST(FeedParserTest, NeitherAnExternalEntityNorAnExternalDtdIsRead)
{
    // The test sets up two files that the document points to: one with known content, which would
    // show up in the result if read, and one that blocks its reader, which would show up as a
    // hang.
    const QString folder = makeTempFolder(QStringLiteral("feed-entities"));
    const QString secret = QDir(folder).filePath(QStringLiteral("secret.txt"));
    {
        // The file is closed at the end of this block, so its content is on disk before the parser
        // runs.
        QFile file(secret);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("SECRET-CONTENT");
    }
    // A FIFO without a writer: a reader that opened it would wait for ever.
    const QString fifo = QDir(folder).filePath(QStringLiteral("never-opened"));
    ASSERT_TRUE(makeFifo(fifo));

    // The FIFO is named both as the external DTD and as an entity, and the text file as a second
    // entity. Each way of reaching outside the document is thus used at least once.
    const QByteArray document =
        "<?xml version=\"1.0\"?>\n"
        "<!DOCTYPE rss SYSTEM \"file://" + fifo.toUtf8() + "\" [\n"
        "  <!ENTITY secret SYSTEM \"file://" + secret.toUtf8() + "\">\n"
        "  <!ENTITY blocked SYSTEM \"file://" + fifo.toUtf8() + "\">\n"
        "]>\n"
        "<rss version=\"2.0\"><channel><item><title>A&secret;B</title><description>&blocked;x</description></item>"
        "</channel></rss>";
    // The result needs a starting value before the lambda can assign to it. An error is used, so
    // that a result which was not replaced fails the check for a value below.
    platform::Result<QList<std::shared_ptr<KVRCGFeedItem>>> result = platform::Error(QStringLiteral("test"), 1);
    // The parse runs under a time limit, so a parser that opens the FIFO makes this check fail
    // instead of stopping the test run.
    ASSERT_TRUE(endsWithin(std::chrono::seconds(10), [&] { result = KVRFeedParser::parseDocument(document); }, fifo));
    ASSERT_TRUE(result.hasValue()) << qPrintable(result.error().description());
    ASSERT_EQ(result->size(), 1);
    // The reference adds nothing, but the text on both sides of it is kept: "A", the entity and
    // "B" give "AB". The document as a whole is still accepted.
    EXPECT_EQ(result->first()->title(), QStringLiteral("AB"));
    EXPECT_FALSE(result->first()->summary().contains(QLatin1String("SECRET")));
}

TEST(FeedParserTest, HtmlBecomesItsTextWithWhiteSpaceCollapsed)
{
    // Paragraphs and line breaks separate words with one space, while inline tags add none, so
    // "A<b>1</b>" stays "A1". Script and style contents are dropped, entities are decoded, and
    // space at the ends is removed.
    const struct {
        const char *html;
        const char *text;
    } cases[] = {
        {"<i>A1 closed</i>", "A1 closed"},
        {"<b>Hello</b>", "Hello"},
        {"Plain   text\n\twith  runs ", "Plain text with runs"},
        {"<p>One</p><p>Two</p>", "One Two"},
        {"Line<br>break", "Line break"},
        {"A<b>1</b>", "A1"},
        {"Fish &amp; chips &eacute;t&eacute; &#8364;", "Fish & chips \u00e9t\u00e9 \u20ac"},
        {"<script>alert(1)</script>Shown<style>p{}</style>", "Shown"},
        {"<div><span>unclosed <i>tags", "unclosed tags"},
        {"<img src=\"http://example.org/x.png\">", ""},
        {"", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.html);
        EXPECT_EQ(platform::plainTextFromHtml(QString::fromUtf8(c.html)), QString::fromUtf8(c.text));
    }
    // Nesting as deep as the HTML parser takes is read whole; deeper input
    // ends quietly at its depth limit instead of exhausting the stack.
    EXPECT_EQ(platform::plainTextFromHtml(QString::fromLatin1(QByteArray("<span>").repeated(200) + "deep")),
              QStringLiteral("deep"));
    // Either outcome is accepted at this depth, as it depends on where the HTML parser gives up.
    // What matters is that the call returns and leaves no stray markup in the text.
    const QString deepest = platform::plainTextFromHtml(QString::fromLatin1(QByteArray("<span>").repeated(100000) + "deep"));
    EXPECT_TRUE(deepest.isEmpty() || deepest == QLatin1String("deep")) << qPrintable(deepest);
}

TEST(FeedItemTest, TheArchiveKeepsTheFeedFieldsAndRefusesWrongTypes)
{
    KVRCGFeedItem item;
    item.setTitle(QStringLiteral("Traffic"));
    item.setIdentifier(QStringLiteral("id-1"));
    item.setLink(QStringLiteral("http://example.org/1"));
    item.setDate(utc(2002, 9, 7, 9, 42, 31));
    item.setUpdated(utc(2003, 12, 13, 18, 30, 2));
    item.setSummary(QStringLiteral("<i>A1</i>"));
    item.setContent(QStringLiteral("Long"));
    item.setAuthor(QStringLiteral("Desk"));
    item.setEnclosures({QVariantMap{{QStringLiteral("url"), QStringLiteral("http://example.org/a.mp3")}}});
    item.setHashString(QStringLiteral("h"));
    // The index and the string are set to values other than their defaults, so the checks on the
    // copy can show that neither was archived.
    item.setIndex(7);
    item.setString(QStringLiteral("not kept"));

    const auto data = item.archivedData();
    ASSERT_TRUE(data.hasValue());
    const auto copy = KVRCGFeedItem::fromArchivedData(*data);
    ASSERT_TRUE(copy.hasValue()) << qPrintable(copy.error().description());
    // This refers to the pointer inside the result, so copy has to stay alive while the fields are
    // compared.
    const auto &read = *copy;
    EXPECT_EQ(read->title(), item.title());
    EXPECT_EQ(read->identifier(), item.identifier());
    EXPECT_EQ(read->link(), item.link());
    EXPECT_EQ(read->date(), item.date());
    EXPECT_EQ(read->updated(), item.updated());
    EXPECT_EQ(read->summary(), item.summary());
    EXPECT_EQ(read->content(), item.content());
    EXPECT_EQ(read->author(), item.author());
    EXPECT_EQ(read->enclosures(), item.enclosures());
    EXPECT_EQ(read->hashString(), item.hashString());
    // Back at the default 0 instead of 7, and the string below is empty again. Both have to be set
    // anew after an item is read from an archive.
    EXPECT_EQ(read->index(), 0);
    EXPECT_EQ(read->string(), QStringLiteral(""));

    // Only set fields are written.
    const auto sparse = platform::PropertyList::fromData(*KVRCGFeedItem().archivedData());
    // An item with nothing set gives an empty dictionary, so an absent key is how the archive says
    // that a field was not set.
    ASSERT_TRUE(sparse.hasValue());
    EXPECT_TRUE(sparse->toMap().isEmpty()) << qPrintable(sparse->toMap().keys().join(QLatin1Char(',')));

    // The first row has the wrong outer type and the others have one field of the wrong type. One
    // bad field is enough to refuse the whole item.
    const struct {
        const char *what;
        QVariant value;
    } hostile[] = {
        {"not a dictionary", QVariantList{1, 2}},
        {"a number as title", QVariantMap{{QStringLiteral("title"), 5}}},
        {"text as date", QVariantMap{{QStringLiteral("date"), QStringLiteral("2002")}}},
        {"a dictionary as enclosures", QVariantMap{{QStringLiteral("enclosures"), QVariantMap()}}},
    };
    for (const auto &c : hostile) {
        SCOPED_TRACE(c.what);
        // Each value is a valid property list and converts without error. The refusal below must
        // therefore come from the type checks on the content and not from the decoding.
        const auto bytes = platform::PropertyList::toData(c.value, platform::PropertyList::Format::Binary);
        ASSERT_TRUE(bytes.hasValue());
        EXPECT_FALSE(KVRCGFeedItem::fromArchivedData(*bytes).hasValue());
    }
    // These bytes are no property list at all, so this covers the failure that comes before any
    // field is looked at.
    EXPECT_FALSE(KVRCGFeedItem::fromArchivedData("garbage").hasValue());
}

TEST(FeedItemTest, TheDescriptionQuotesTheTitleAndShowsThePlainSummaryAndTheDate)
{
    KVRCGFeedItem item;
    // Parts that are not set leave no trace: with nothing set there are no quotes and no dashes,
    // and with only a title there is no dash after it.
    EXPECT_EQ(item.description(), QStringLiteral(""));
    item.setTitle(QStringLiteral("News"));
    EXPECT_EQ(item.description(), QStringLiteral("\u201cNews\u201d"));
    item.setSummary(QStringLiteral("<b>Hello</b>"));
    item.setDate(utc(2002, 9, 7, 9, 42, 31));
    // The parts keep the order title, summary, date and are joined by " - ". The summary is shown
    // with its tags removed, in the same form that plainTextSummary returns.
    EXPECT_EQ(item.description(), QStringLiteral("\u201cNews\u201d - Hello - 2002-09-07 09:42:31 +0000"));
    EXPECT_EQ(item.plainTextSummary(), QStringLiteral("Hello"));
}

} // namespace
