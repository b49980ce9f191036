#pragma once

#include "platform/Error.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

class KVRCGFeedItem;

// What a feed parser reports to its delegate.
//
// Threads: started, item and finished arrive on the parser's background
// queue, one parse after the other; failed arrives there for a document
// that cannot be read, and on the main thread for a download that fails.
class KVRFeedParserDelegate
{
public:
    virtual ~KVRFeedParserDelegate() = default;
    virtual void feedParserDidStart() = 0;
    virtual void feedParserDidParseItem(const std::shared_ptr<KVRCGFeedItem> &item) = 0;
    virtual void feedParserDidFinish() = 0;
    // The error's description is the text shown to the user.
    virtual void feedParserDidFail(const platform::Error &error) = 0;
};

// Downloads a web feed (RSS 2.0, Atom 1.0 or RSS 1.0/RDF) and reports its
// items, each completed: without a summary the summary is the content, then
// without content the content is the summary; without a publication date
// the date is the update date, then without an update date the update date
// is the date; the hash string is made from the title and both dates.
//
// Feeds are outside input. Only http and https are fetched; redirects are
// followed at most 5 times, only to http or https and never from https to
// http. A body over the byte limit is aborted as it arrives, a transfer
// without progress for the stall time-out is aborted, and an answer other
// than 2xx fails with its status. No cookie, cache or stored credential is
// used; https peers are verified. The document is read with our XML reader
// (no network, no DTD, no external entity, size and depth limits).
//
// Made with create(). The download runs on the main thread (its network
// manager lives there); parse() may be called from any thread and does
// nothing while a parse runs. The delegate is held weakly. Destroying the
// parser (any thread) stops it: no report is sent afterwards, except one
// already under way on the background queue.
class KVRFeedParser : public std::enable_shared_from_this<KVRFeedParser>
{
public:
    struct Limits {
        qint64 maxBytes = 8ll * 1024 * 1024;
        std::chrono::milliseconds stallTimeout{30000};
        int maxRedirects = 5;
    };
    static inline const QString kDomain = QStringLiteral("KVRFeedParser");
    enum Code {
        UnsupportedScheme = 1,
        DownloadFailed = 2,
        HttpStatus = 3,
        TooLarge = 4,
        RedirectRefused = 5,
        NotAFeed = 6,
        Unreadable = 7,
    };

    // The limits new downloads use (process-wide; tests lower them).
    static Limits limits();
    static void setLimits(const Limits &limits);

    static std::shared_ptr<KVRFeedParser> create(const QUrl &url, std::weak_ptr<KVRFeedParserDelegate> delegate);
    ~KVRFeedParser();

    QUrl url() const { return m_url; }

    // Starts a download and parse unless one runs. A URL whose scheme is not
    // http or https fails at once (reported to the delegate on the calling
    // thread) without any request.
    void parse();
    // Aborts the download; a parse already on the background queue runs out
    // but reports nothing more.
    void stopParsing();
    bool isParsing() const { return m_parsing.load(); }
    // Whether the last parse failed.
    bool parseFailed() const { return m_failed.load(); }

    // The items of a feed document, completed, in feed order; fails with a
    // clear message on a document that is not a feed. Any thread.
    static platform::Result<QList<std::shared_ptr<KVRCGFeedItem>>> parseDocument(const QByteArray &data);

    // Dates of feeds: RFC 822 ("Sat, 07 Sep 2002 09:42:31 GMT") and ISO 8601
    // ("2003-12-13T18:30:02Z", "2003-12-13"); a text without a zone is UTC.
    // Invalid when the text is neither.
    static QDateTime dateFromRfc822(const QString &text);
    static QDateTime dateFromIso8601(const QString &text);

private:
    struct Download;

    KVRFeedParser(const QUrl &url, std::weak_ptr<KVRFeedParserDelegate> delegate);

    void startDownload(quint64 generation);
    void request(Download *download, const QUrl &url);
    void replyFinished(Download *download);
    void downloadFinished(quint64 generation, const QByteArray &body);
    void fail(quint64 generation, const platform::Error &error);

    const QUrl m_url;
    const std::weak_ptr<KVRFeedParserDelegate> m_delegate;
    std::atomic<bool> m_parsing{false};
    std::atomic<bool> m_failed{false};
    // Bumped by stopParsing(): reports of an older parse are dropped.
    std::atomic<quint64> m_generation{0};
    std::mutex m_downloadLock;
    std::shared_ptr<Download> m_download; // main thread's, under m_downloadLock
};
