// Web feeds: the feed parser and the HTML-to-text converter its entries'
// texts go through.

#include "fuzz/FuzzTargets.h"

#include "KVRIOLib/graphics/KVRCGFeedItem.h"
#include "KVRIOLib/graphics/KVRFeedParser.h"
#include "platform/HtmlText.h"

namespace fuzz {

// Runs the HTML converter on the raw input before the parser, so that input which is no feed still
// exercises it. The parser's error alone decides the answer.
platform::Error webFeed(const QByteArray &input)
{
    // The input as an HTML fragment, as a summary would carry it.
    (void)platform::plainTextFromHtml(QString::fromUtf8(input));
    const auto items = KVRFeedParser::parseDocument(input);
    if (!items)
        return items.error();
    // The results are thrown away; the calls are there to run the code behind each entry on
    // whatever the parser let through. A feed without entries skips the loop and counts as
    // accepted.
    for (const auto &item : *items) {
        (void)item->plainTextSummary();
        (void)platform::plainTextFromHtml(item->content());
        (void)item->description();
        (void)item->archivedData();
    }
    return {};
}

QList<QByteArray> webFeedSeeds()
{
    // Adjacent literals join into one seed, and a comma starts the next. The four are RSS 2.0,
    // Atom, RDF-based RSS 1.0 and a bare HTML fragment with unclosed tags. The first three write
    // one publishing time in different notations: 11:42:31 at +02:00 is 09:42:31 UTC. Markup
    // arrives both escaped and in a CDATA section, giving the fuzzer both forms to vary.
    return {
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\" "
        "xmlns:content=\"http://purl.org/rss/1.0/modules/content/\"><channel><title>News</title>"
        "<item><title>Traffic</title><link>http://example.org/1</link><guid>1</guid>"
        "<description>&lt;i&gt;A1 closed&lt;/i&gt;</description>"
        "<content:encoded><![CDATA[<p>More <b>text</b></p>]]></content:encoded>"
        "<pubDate>Sat, 07 Sep 2002 09:42:31 GMT</pubDate>"
        "<enclosure url=\"http://example.org/a.mp3\" type=\"audio/mpeg\" length=\"10\"/></item></channel></rss>\n",
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<feed xmlns=\"http://www.w3.org/2005/Atom\"><title>F</title>"
        "<entry><title>Sport</title><link href=\"http://example.org/s\"/><id>urn:x:1</id>"
        "<published>2002-09-07T11:42:31+02:00</published><updated>2003-12-13T18:30:02Z</updated>"
        "<summary type=\"html\">&lt;b&gt;Goal&lt;/b&gt;</summary><author><name>Ann</name></author></entry></feed>\n",
        "<?xml version=\"1.0\"?>\n<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\" "
        "xmlns=\"http://purl.org/rss/1.0/\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
        "<channel rdf:about=\"http://example.org/\"><title>C</title></channel>"
        "<item rdf:about=\"http://example.org/a\"><title>Arts</title><description>Opening</description>"
        "<dc:date>2002-09-07T09:42:31Z</dc:date></item></rdf:RDF>\n",
        "<p>One &amp; two<br>three</p><script>x</script><div><i>unclosed",
    };
}

} // namespace fuzz
