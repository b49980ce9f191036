/*
 * Downloads a feed over http or https and turns its RSS, RDF or Atom entries into feed items for a
 * delegate. A run goes from parse to startDownload and request, back through request for each
 * redirect followed, then from replyFinished to downloadFinished, which parses on a serial queue
 * and delivers there. The network steps belong to the main thread. Each run carries the generation
 * number read when it began; stopParsing raises the number, and the later stages compare it and
 * drop out when it differs. The readers fill a RawItem from the document, and completed then
 * closes its gaps.
 */
#include "KVRIOLib/graphics/KVRFeedParser.h"

#include "KVRIOLib/graphics/KVRCGFeedItem.h"

#include "platform/Dispatch.h"
#include "platform/XmlDocument.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSslConfiguration>
#include <QThread>
#include <QTimeZone>
#include <QVariantMap>

namespace {

// Guards g_limits, which is copied whole in and out, so a reader never sees half of a new setting.
std::mutex g_limitsLock;
KVRFeedParser::Limits g_limits;

bool isWebScheme(const QString &scheme)
{
    // QUrl keeps schemes in lower case, so an exact comparison is enough for addresses typed in
    // capitals.
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

platform::Error feedError(KVRFeedParser::Code code, const QString &message)
{
    return platform::Error(KVRFeedParser::kDomain, code, message);
}

// Runs the block on the main thread: now when already there.
void onMain(platform::DispatchQueue::Block block)
{
    // On the main thread the block has run by the time onMain returns; elsewhere, or with no
    // application object to compare with, it is only queued.
    QCoreApplication *application = QCoreApplication::instance();
    if (application && QThread::currentThread() == application->thread())
        block();
    else
        platform::Dispatch::mainQueue()->async(std::move(block));
}

// The local part of a qualified name: feeds choose their own prefixes.
QString localName(const platform::XmlElement &element)
{
    const QString name = element.name();
    // "content:encoded" gives "encoded"; a name without a colon is returned whole.
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? name : name.mid(colon + 1);
}

// Empty for an unprefixed name, which is how readRssItem tells RSS's own link from one such as
// atom:link.
QString prefixOf(const platform::XmlElement &element)
{
    const QString name = element.name();
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : name.left(colon);
}

// Fields as the document gives them, before completion.
struct RawItem {
    // Fields start empty and dates invalid; setIfEmpty and setDateIfInvalid take that to mean "not
    // found yet".
    QString title;
    QString identifier;
    QString link;
    QString summary;
    QString content;
    QString author;
    QDateTime date;
    QDateTime updated;
    QVariantList enclosures;
};

// The first value with visible text wins. One of only white space trims to empty, so a later
// element can still fill the field.
void setIfEmpty(QString &field, const QString &value)
{
    if (field.isEmpty())
        field = value.trimmed();
}

// An unreadable date does not take the slot, so a later date element in the same item still gets
// its turn.
void setDateIfInvalid(QDateTime &field, const QDateTime &value)
{
    if (!field.isValid() && value.isValid())
        field = value;
}

// The address goes under "url" whichever attribute held it (RSS uses url, Atom href), so readers
// of the map need not know the format. The type and length keys exist only when the element has
// those attributes.
QVariantMap enclosureFrom(const platform::XmlElement &element, const QString &urlAttribute)
{
    QVariantMap enclosure;
    enclosure.insert(QStringLiteral("url"), element.attribute(urlAttribute));
    if (element.hasAttribute(QStringLiteral("type")))
        enclosure.insert(QStringLiteral("type"), element.attribute(QStringLiteral("type")));
    if (element.hasAttribute(QStringLiteral("length")))
        enclosure.insert(QStringLiteral("length"), element.attribute(QStringLiteral("length")));
    return enclosure;
}

// An RSS 2.0 or RDF item: the same vocabulary, with Dublin Core and the
// content module beside it.
RawItem readRssItem(const platform::XmlElement &item)
{
    RawItem raw;
    // Read before the children, so a guid counts only when this attribute is missing or empty.
    raw.identifier = item.attribute(QStringLiteral("rdf:about"));
    for (const platform::XmlElement &child : item.childElements()) {
        const QString name = localName(child);
        // Within a field, document order decides: pubDate and date both fill raw.date, each with
        // its own date format, and the first that can be read stays. The prefix test on link skips
        // atom:link, which has its address in an attribute rather than in its text.
        if (name == QLatin1String("title"))
            setIfEmpty(raw.title, child.text());
        else if (name == QLatin1String("link") && prefixOf(child).isEmpty())
            setIfEmpty(raw.link, child.text());
        else if (name == QLatin1String("guid"))
            setIfEmpty(raw.identifier, child.text());
        else if (name == QLatin1String("description"))
            setIfEmpty(raw.summary, child.text());
        else if (name == QLatin1String("encoded"))
            setIfEmpty(raw.content, child.text());
        else if (name == QLatin1String("pubDate"))
            setDateIfInvalid(raw.date, KVRFeedParser::dateFromRfc822(child.text()));
        else if (name == QLatin1String("date"))
            setDateIfInvalid(raw.date, KVRFeedParser::dateFromIso8601(child.text()));
        else if (name == QLatin1String("updated") || name == QLatin1String("modified"))
            setDateIfInvalid(raw.updated, KVRFeedParser::dateFromIso8601(child.text()));
        else if (name == QLatin1String("author") || name == QLatin1String("creator"))
            setIfEmpty(raw.author, child.text());
        else if (name == QLatin1String("enclosure") && child.hasAttribute(QStringLiteral("url")))
            raw.enclosures.append(enclosureFrom(child, QStringLiteral("url")));
    }
    return raw;
}

RawItem readAtomEntry(const platform::XmlElement &entry)
{
    RawItem raw;
    for (const platform::XmlElement &child : entry.childElements()) {
        const QString name = localName(child);
        if (name == QLatin1String("title")) {
            setIfEmpty(raw.title, child.text());
        } else if (name == QLatin1String("link")) {
            // Atom treats a link without rel as "alternate", the entry's own page. Other
            // relations, such as "self", match neither branch and are ignored.
            const QString rel = child.attribute(QStringLiteral("rel"), QStringLiteral("alternate"));
            if (rel == QLatin1String("alternate"))
                setIfEmpty(raw.link, child.attribute(QStringLiteral("href")));
            else if (rel == QLatin1String("enclosure") && child.hasAttribute(QStringLiteral("href")))
                raw.enclosures.append(enclosureFrom(child, QStringLiteral("href")));
        } else if (name == QLatin1String("id")) {
            setIfEmpty(raw.identifier, child.text());
        } else if (name == QLatin1String("summary")) {
            setIfEmpty(raw.summary, child.text());
        } else if (name == QLatin1String("content")) {
            setIfEmpty(raw.content, child.text());
        } else if (name == QLatin1String("published") || name == QLatin1String("issued")) {
            setDateIfInvalid(raw.date, KVRFeedParser::dateFromIso8601(child.text()));
        } else if (name == QLatin1String("updated") || name == QLatin1String("modified")) {
            setDateIfInvalid(raw.updated, KVRFeedParser::dateFromIso8601(child.text()));
        } else if (name == QLatin1String("author")) {
            // Atom wraps the author's name in a child element; when there is no such child, the
            // element's whole text is used.
            const platform::XmlElement person = child.firstChildElement(QStringLiteral("name"));
            setIfEmpty(raw.author, person.isNull() ? child.text() : person.text());
        }
    }
    return raw;
}

std::shared_ptr<KVRCGFeedItem> completed(RawItem raw)
{
    // Summary and content stand in for each other. Once the first test has run, the second can
    // only matter when both were empty, or when content alone was missing.
    if (raw.summary.isEmpty())
        raw.summary = raw.content;
    if (raw.content.isEmpty())
        raw.content = raw.summary;
    // The dates fill each other the same way: an Atom entry with only "updated" gets that moment
    // as its date too. With neither, both stay invalid.
    if (!raw.date.isValid() && raw.updated.isValid())
        raw.date = raw.updated;
    if (!raw.updated.isValid() && raw.date.isValid())
        raw.updated = raw.date;

    auto item = std::make_shared<KVRCGFeedItem>();
    // Without a title the item keeps the one it was made with, and the hash below is taken from
    // item->title(), so the title has to be set before it.
    if (!raw.title.isEmpty())
        item->setTitle(raw.title);
    item->setIdentifier(raw.identifier);
    item->setLink(raw.link);
    item->setSummary(raw.summary);
    item->setContent(raw.content);
    item->setAuthor(raw.author);
    item->setDate(raw.date);
    item->setUpdated(raw.updated);
    item->setEnclosures(raw.enclosures);
    item->setHashString(KVRCGFeedItem::makeHashString(item->title(), raw.date, raw.updated));
    return item;
}

int monthFromName(const QString &name)
{
    static const char *const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                         "jul", "aug", "sep", "oct", "nov", "dec"};
    // Three letters decide, so "Sep", "SEPT" and "September" all give 9.
    const QString lower = name.left(3).toLower();
    for (int i = 0; i < 12; ++i) {
        if (lower == QLatin1String(months[i]))
            return i + 1;
    }
    // Month 0 makes the QDate invalid, which is how dateFromRfc822 comes to reject an unknown
    // month name.
    return 0;
}

// Offset in seconds of an RFC 822 zone; false for an unknown one.
bool zoneOffset(const QString &zone, int *seconds)
{
    static const QRegularExpression numeric(QStringLiteral("^([+-])(\\d\\d):?(\\d\\d)$"));
    const QRegularExpressionMatch match = numeric.match(zone);
    if (match.hasMatch()) {
        // "+0530" gives 5 * 3600 + 30 * 60 = 19800 seconds, and "-08:00" gives -28800. The colon
        // is optional because ISO 8601 zones come through here as well.
        const int value = match.captured(2).toInt() * 3600 + match.captured(3).toInt() * 60;
        *seconds = match.captured(1) == QLatin1String("-") ? -value : value;
        return true;
    }
    const QString upper = zone.toUpper();
    // Whole hours east of UTC, turned into seconds on a match: EST is -5, so -18000.
    static const QList<QPair<QString, int>> named = {
        {QStringLiteral("GMT"), 0}, {QStringLiteral("UT"), 0}, {QStringLiteral("UTC"), 0}, {QStringLiteral("Z"), 0},
        {QStringLiteral("EST"), -5}, {QStringLiteral("EDT"), -4}, {QStringLiteral("CST"), -6},
        {QStringLiteral("CDT"), -5}, {QStringLiteral("MST"), -7}, {QStringLiteral("MDT"), -6},
        {QStringLiteral("PST"), -8}, {QStringLiteral("PDT"), -7}};
    for (const auto &[name, hours] : named) {
        if (upper == name) {
            *seconds = hours * 3600;
            return true;
        }
    }
    // Single-letter military zones were specified with the wrong sign;
    // like most readers, they count as UTC.
    if (upper.size() == 1 && upper.at(0).isLetter() && upper != QLatin1String("J")) {
        *seconds = 0;
        return true;
    }
    // *seconds is left as it was. Both date readers give up the whole date here rather than return
    // a time that may be hours off.
    return false;
}

} // namespace

// ---- dates --------------------------------------------------------------------

QDateTime KVRFeedParser::dateFromRfc822(const QString &text)
{
    // The weekday may be absent and is not checked against the date. Seconds and zone are optional
    // too: a time without a zone is taken as UTC, since offset starts at 0.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(?:[A-Za-z]+\\s*,\\s*)?(\\d{1,2})\\s+([A-Za-z]+)\\s+(\\d{2,4})\\s+"
        "(\\d{1,2}):(\\d\\d)(?::(\\d\\d))?\\s*([A-Za-z]+|[+-]\\d\\d:?\\d\\d)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    // Two-digit years below 50 belong to this century: 24 gives 2024, 49 gives 2049, 50 gives
    // 1950. Three digits count from 1900, so 124 is 2024. Four digits stand as written.
    int year = match.captured(3).toInt();
    if (match.captured(3).size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (match.captured(3).size() == 3)
        year += 1900;
    const QDate date(year, monthFromName(match.captured(2)), match.captured(1).toInt());
    // Seconds that were left out are an empty capture, which toInt reads as 0.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt());
    int offset = 0;
    if (!match.captured(7).isEmpty() && !zoneOffset(match.captured(7), &offset))
        return {};
    if (!date.isValid() || !time.isValid())
        return {};
    // Local time is UTC plus the offset, so the offset is taken away: 08:30 +0100 becomes 07:30
    // UTC.
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
}

QDateTime KVRFeedParser::dateFromIso8601(const QString &text)
{
    // The time part is optional as a whole, and its missing captures read as 0, so "2024-03-05"
    // means midnight UTC. A year, or a year and month, alone does not match and gives an invalid
    // date.
    static const QRegularExpression pattern(QStringLiteral(
        "^\\s*(\\d{4})-(\\d\\d)-(\\d\\d)(?:[Tt ](\\d\\d):(\\d\\d)(?::(\\d\\d)(?:[.,](\\d+))?)?)?"
        "\\s*([Zz]|[+-]\\d\\d(?::?\\d\\d)?)?\\s*$"));
    const QRegularExpressionMatch match = pattern.match(text);
    if (!match.hasMatch())
        return {};
    const QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
    // Pads or cuts the fraction to three digits: "5" becomes 500 ms and "123456" becomes 123 ms,
    // cut rather than rounded.
    const int milliseconds = match.captured(7).isEmpty() ? 0 : match.captured(7).left(3).leftJustified(3, QLatin1Char('0')).toInt();
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(), match.captured(6).toInt(), milliseconds);
    int offset = 0;
    const QString zone = match.captured(8);
    if (!zone.isEmpty() && zone.toUpper() != QLatin1String("Z")) {
        QString normal = zone;
        // ISO 8601 allows an hour-only zone, but zoneOffset's numeric form needs minutes, so "+01"
        // is extended to "+0100".
        if (normal.size() == 3)
            normal += QStringLiteral("00");
        if (!zoneOffset(normal, &offset))
            return {};
    }
    if (!date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time, QTimeZone::utc()).addSecs(-offset);
}

// ---- documents ------------------------------------------------------------------

platform::Result<QList<std::shared_ptr<KVRCGFeedItem>>> KVRFeedParser::parseDocument(const QByteArray &data)
{
    platform::XmlReadOptions options;
    // The limit in force now, not the copy the download took, so a change made in between applies
    // to the parse.
    options.maxBytes = limits().maxBytes;
    auto document = platform::XmlDocument::fromData(data, options);
    if (!document)
        return feedError(Unreadable, QStringLiteral("The feed could not be read: %1").arg(document.error().description()));
    const platform::XmlElement root = document->rootElement();
    // Dropping the prefix lets rdf:RDF match below whatever prefix the document has chosen.
    const QString kind = localName(root);

    QList<std::shared_ptr<KVRCGFeedItem>> items;
    if (kind == QLatin1String("rss")) {
        const platform::XmlElement channel = root.firstChildElement(QStringLiteral("channel"));
        for (const platform::XmlElement &child : channel.childElements()) {
            // Compares the full name, so a prefixed item inside an RSS channel is passed over; the
            // RDF and Atom branches compare local names instead.
            if (child.name() == QLatin1String("item"))
                items.append(completed(readRssItem(child)));
        }
    } else if (kind == QLatin1String("RDF")) {
        // RSS 1.0: the items stand beside the channel.
        for (const platform::XmlElement &child : root.childElements()) {
            if (localName(child) == QLatin1String("item"))
                items.append(completed(readRssItem(child)));
        }
    } else if (kind == QLatin1String("feed")) {
        for (const platform::XmlElement &child : root.childElements()) {
            if (localName(child) == QLatin1String("entry"))
                items.append(completed(readAtomEntry(child)));
        }
    } else {
        return feedError(NotAFeed, QStringLiteral("The document is not an RSS, Atom or RDF feed (its root element is '%1').")
                                       .arg(root.name()));
    }
    // The list may be empty: a feed without entries is a success, and the delegate then hears a
    // start and a finish with nothing between.
    return items;
}

// ---- downloads ------------------------------------------------------------------

// One download, on the main thread.
struct KVRFeedParser::Download {
    // Each download has its own manager. The replies are its children, so deleting the manager
    // also deletes the reply.
    QNetworkAccessManager *manager = nullptr;
    QNetworkReply *reply = nullptr;
    QByteArray body;
    // The address last asked for, which is the base for a relative redirect.
    QUrl currentUrl;
    // Copied when the download starts, so setLimits does not change the size, timeout or redirect
    // limits of a transfer under way.
    Limits limits;
    quint64 generation = 0;
    int redirects = 0;
    platform::Error error; // set when we abort the transfer ourselves

    ~Download()
    {
        // Disconnecting has to come first: abort emits finished, and that handler would then work
        // on a Download that is being destroyed.
        if (reply) {
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->abort();
        }
        if (manager)
            manager->deleteLater();
    }
};

KVRFeedParser::Limits KVRFeedParser::limits()
{
    std::lock_guard lock(g_limitsLock);
    return g_limits;
}

void KVRFeedParser::setLimits(const Limits &limits)
{
    std::lock_guard lock(g_limitsLock);
    g_limits = limits;
}

std::shared_ptr<KVRFeedParser> KVRFeedParser::create(const QUrl &url, std::weak_ptr<KVRFeedParserDelegate> delegate)
{
    // The parser has to live in a shared_ptr, because the queued blocks and the reply's handler
    // reach it through weak_from_this.
    return std::shared_ptr<KVRFeedParser>(new KVRFeedParser(url, std::move(delegate)));
}

KVRFeedParser::KVRFeedParser(const QUrl &url, std::weak_ptr<KVRFeedParserDelegate> delegate)
    : m_url(url), m_delegate(std::move(delegate))
{
}

KVRFeedParser::~KVRFeedParser()
{
    std::shared_ptr<Download> download;
    {
        // The lock covers only taking the pointer out, so no network object is torn down while it
        // is held.
        std::lock_guard lock(m_downloadLock);
        download = std::move(m_download);
    }
    if (download)
        onMain([download]() mutable { download.reset(); });
}

void KVRFeedParser::parse()
{
    bool idle = false;
    // Claims the parser in one atomic step: of several calls, even from different threads, one
    // starts a run and the others return without effect.
    if (!m_parsing.compare_exchange_strong(idle, true))
        return;
    const quint64 generation = m_generation.load();
    // Checked before anything is queued, so for a refused scheme the delegate is told on the
    // caller's thread, before parse returns.
    if (!isWebScheme(m_url.scheme())) {
        fail(generation, feedError(UnsupportedScheme,
                                   QStringLiteral("The feed URL's scheme '%1' is not allowed: only http and https feeds are read.")
                                       .arg(m_url.scheme())));
        return;
    }
    // A queued start does not keep the parser alive; if the parser is gone by then, nothing
    // happens.
    const std::weak_ptr<KVRFeedParser> weak = weak_from_this();
    onMain([weak, generation] {
        if (const auto self = weak.lock())
            self->startDownload(generation);
    });
}

void KVRFeedParser::stopParsing()
{
    // The number must rise before m_parsing is cleared. Otherwise a parse call on another thread
    // could claim the parser, read the old number and be cancelled along with the old run. A
    // stopped run reports neither failure nor finish, though a delegate call already under way is
    // not interrupted.
    m_generation.fetch_add(1);
    m_parsing.store(false);
    std::shared_ptr<Download> download;
    {
        std::lock_guard lock(m_downloadLock);
        download = std::move(m_download);
    }
    if (download)
        onMain([download]() mutable { download.reset(); });
}

void KVRFeedParser::fail(quint64 generation, const platform::Error &error)
{
    // A run that was stopped stays silent. This also keeps an old run from clearing m_parsing for
    // a newer one.
    if (generation != m_generation.load())
        return;
    // Both flags are set before the delegate hears of it, so it may call parse again from inside
    // the callback. That call comes on whichever thread failed: the main thread for a transfer,
    // the parsing queue for an unreadable document.
    m_failed.store(true);
    m_parsing.store(false);
    if (const auto delegate = m_delegate.lock())
        delegate->feedParserDidFail(error);
}

void KVRFeedParser::startDownload(quint64 generation)
{
    // stopParsing may have come between parse and this block.
    if (generation != m_generation.load())
        return;
    auto download = std::make_shared<Download>();
    download->manager = new QNetworkAccessManager;
    download->limits = limits();
    download->generation = generation;
    {
        std::lock_guard lock(m_downloadLock);
        // m_download is what keeps the object alive from here on; request and the reply's handlers
        // use a plain pointer to it.
        m_download = download;
    }
    request(download.get(), m_url);
}

// Redirects are followed here, not by the network manager, so that each
// target is checked before it is asked for.
void KVRFeedParser::request(Download *download, const QUrl &url)
{
    download->currentUrl = url;
    // A redirect answer may have a body of its own, which must not end up in front of the feed's.
    download->body.clear();
    QNetworkRequest request(url);
    // The timeout is in milliseconds and runs out only when no data moves, so a slow feed that
    // keeps sending is not cut off.
    request.setTransferTimeout(int(download->limits.stallTimeout.count()));
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // No cookies or remembered logins are used or kept, and the cache is bypassed both ways, so
    // each request depends only on its address and gets a fresh answer.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    // Set explicitly so that a changed process-wide default cannot turn certificate checks off. A
    // failed check ends the reply with a network error, reported as DownloadFailed.
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    request.setSslConfiguration(tls);

    QNetworkReply *reply = download->manager->get(request);
    download->reply = reply;
    // The connections go with the reply, which the download owns.
    Download *raw = download;
    const qint64 maxBytes = download->limits.maxBytes;
    const auto tooLarge = [raw, maxBytes] {
        // The error must be stored before abort, which emits finished at once: replyFinished then
        // finds TooLarge instead of taking the cancelled transfer for a timeout.
        raw->error = feedError(TooLarge, QStringLiteral("The feed is larger than %1 bytes.").arg(maxBytes));
        raw->reply->abort();
    };
    // A declared length over the limit ends the transfer before the body is read. Only 2xx answers
    // count, since a redirect's or error page's length says nothing about the feed.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [raw, maxBytes, tooLarge] {
        const QVariant length = raw->reply->header(QNetworkRequest::ContentLengthHeader);
        const int status = raw->reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status / 100 == 2 && length.isValid() && length.toLongLong() > maxBytes)
            tooLarge();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, reply, [raw, maxBytes, tooLarge] {
        if (raw->error)
            return;
        // Takes at most one byte more than allowed, which is enough to prove the excess: with a
        // limit of 1000 and 990 held, up to 11 are read, and a size of 1001 triggers the abort.
        raw->body += raw->reply->read(maxBytes + 1 - raw->body.size());
        if (raw->body.size() > maxBytes)
            tooLarge();
    });
    const std::weak_ptr<KVRFeedParser> weak = weak_from_this();
    QObject::connect(reply, &QNetworkReply::finished, reply, [raw, weak] {
        if (const auto self = weak.lock())
            self->replyFinished(raw);
    });
}

void KVRFeedParser::replyFinished(Download *raw)
{
    QNetworkReply *reply = raw->reply;
    const quint64 generation = raw->generation;
    // Picks up bytes that arrived without a readyRead of their own; after our own abort there is
    // nothing worth reading.
    if (!raw->error && reply->bytesAvailable() > 0)
        raw->body += reply->read(raw->limits.maxBytes + 1 - raw->body.size());
    // Stays 0 when no HTTP answer came at all, for instance when the host was not found.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QString reason = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    const QNetworkReply::NetworkError network = reply->error();
    platform::Error error = raw->error;
    // If the run was stopped, no branch follows the redirect. The 3xx status then becomes an
    // HttpStatus error below, which fail discards because the generation has changed.
    if (!error && status / 100 == 3 && reply->hasRawHeader("Location")) {
        // Location may be relative: "/new.xml" keeps the current scheme and host.
        const QUrl next = raw->currentUrl.resolved(QUrl::fromEncoded(reply->rawHeader("Location")));
        // Moving from http to https is allowed; moving back would give up the encryption the
        // feed's address asked for.
        const bool downgrade = raw->currentUrl.scheme() == QLatin1String("https") && next.scheme() == QLatin1String("http");
        if (!isWebScheme(next.scheme()) || downgrade || !next.isValid()) {
            error = feedError(RedirectRefused, QStringLiteral("The feed's server redirected to '%1', which is not followed.")
                                                   .arg(QString::fromUtf8(reply->rawHeader("Location"))));
        } else if (raw->redirects >= raw->limits.maxRedirects) {
            // With a limit of 5, five redirects are followed and the sixth ends here; the count
            // runs over the whole chain.
            error = feedError(RedirectRefused, QStringLiteral("The feed's server redirected more than %1 times.")
                                                   .arg(raw->limits.maxRedirects));
        } else if (generation == m_generation.load()) {
            ++raw->redirects;
            // This code runs inside the old reply's finished signal, so the reply is deleted later
            // instead of now. The manager stays and serves the next request.
            QObject::disconnect(reply, nullptr, nullptr, nullptr);
            reply->deleteLater();
            raw->reply = nullptr;
            request(raw, next);
            return;
        }
    }
    if (!error) {
        // The status is tested first because Qt also sets a network error for answers such as 404,
        // with less to say. A redirect without a Location ends here too. Our own aborts have
        // already set error, so a cancelled transfer further down can only be the stall timeout.
        if (status != 0 && status / 100 != 2)
            error = feedError(HttpStatus, QStringLiteral("The feed's server answered %1 %2").arg(status).arg(reason).trimmed() + QLatin1Char('.'));
        else if (network == QNetworkReply::OperationCanceledError || network == QNetworkReply::TimeoutError)
            error = feedError(DownloadFailed, QStringLiteral("The feed's server sent nothing for %1 seconds.")
                                                  .arg(double(raw->limits.stallTimeout.count()) / 1000.0));
        else if (network != QNetworkReply::NoError)
            error = feedError(DownloadFailed, QStringLiteral("The feed could not be downloaded: %1").arg(reply->errorString()));
    }
    const QByteArray body = error ? QByteArray() : raw->body;
    // The download ends here; its objects go once this handler has returned.
    std::shared_ptr<Download> finished;
    {
        std::lock_guard lock(m_downloadLock);
        // After a stop and a new parse, m_download may already hold a newer download, which must
        // be left alone.
        if (m_download.get() == raw)
            finished = std::move(m_download);
    }
    if (finished)
        platform::Dispatch::mainQueue()->async([finished]() mutable { finished.reset(); });
    if (error)
        fail(generation, error);
    else
        downloadFinished(generation, body);
}

void KVRFeedParser::downloadFinished(quint64 generation, const QByteArray &body)
{
    if (generation != m_generation.load())
        return;
    // One queue serves all parsers, so documents are read one at a time and a large one does not
    // hold up the main thread.
    static const platform::DispatchQueuePtr queue =
        platform::Dispatch::createSerialQueue(QStringLiteral("feed parsing"), platform::DispatchPriority::Default);
    const std::weak_ptr<KVRFeedParser> weak = weak_from_this();
    queue->async([weak, generation, body] {
        // Held until the block ends, so the parser cannot go away during the parse or between
        // delegate calls.
        const auto self = weak.lock();
        if (!self || generation != self->m_generation.load())
            return;
        const auto items = parseDocument(body);
        if (!items) {
            self->fail(generation, items.error());
            return;
        }
        const auto delegate = self->m_delegate.lock();
        if (!delegate) {
            // With nobody to tell, the items are dropped and the parser becomes free for another
            // run; m_failed keeps its earlier value.
            self->m_parsing.store(false);
            return;
        }
        // The whole document has been read by now, so an unreadable feed gives a failure alone,
        // never a start followed by a failure.
        delegate->feedParserDidStart();
        for (const auto &item : *items) {
            // Lets stopParsing take effect in the middle of a list. m_parsing is left alone, since
            // it may already belong to a new run.
            if (generation != self->m_generation.load())
                return;
            delegate->feedParserDidParseItem(item);
        }
        // As in fail, the flags settle before the last call, so the delegate can start the next
        // run from it.
        self->m_failed.store(false);
        self->m_parsing.store(false);
        delegate->feedParserDidFinish();
    });
}
