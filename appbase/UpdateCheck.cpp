/*
 * Fetches a release feed on a worker, picks the first item that is not a pre-release and turns it
 * into a notification if it is newer than the running version. start() queues the work and hands
 * back a Run; the worker calls fetchFeed(), then decide(), then the notifier. The Run's mutex
 * guards the cancelled and finished flags and the pointer to the fetch's event loop, which is how
 * another thread can end the wait. Failures in fetching or reading the feed end the check without
 * a notification.
 */
#include "appbase/UpdateCheck.h"

#include "platform/Dispatch.h"
#include "platform/DispatchQueue.h"
#include "platform/XmlDocument.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

namespace {

// The number at the start of a part, as far as it goes: "5b3" reads 5,
// "x" reads 0.
int leadingInteger(const QString &part)
{
    const QString trimmed = part.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+')))
        ++end;
    // At most ten characters are taken, a sign included, so the text handed on stays short however
    // long the part is.
    while (end < trimmed.size() && trimmed[end].isDigit() && end < 10)
        ++end;
    // toInt() gives 0 for no digits, for a sign alone and for a value beyond int, so 3000000000
    // reads 0.
    return trimmed.left(end).toInt();
}

bool isPreRelease(const QString &version)
{
    // A letter b anywhere counts, in either case: 2.1b3 and 2.1-Beta are both pre-releases.
    return version.contains(QLatin1Char('b'), Qt::CaseInsensitive);
}

// The prefixes the feed declares on its root: its own elements and
// attributes are named with one of them.
QStringList declaredPrefixes(const platform::XmlElement &root)
{
    QStringList prefixes;
    for (const auto &attribute : root.attributes()) {
        // Six is the length of "xmlns:", so xmlns:s yields the prefix s. A default namespace has
        // no prefix and is not collected.
        if (attribute.name.startsWith(QLatin1String("xmlns:")))
            prefixes.append(attribute.name.mid(6));
    }
    return prefixes;
}

// A name in one of the declared namespaces whose local part is localName.
bool isFeedName(const QString &name, const QString &localName, const QStringList &prefixes)
{
    const qsizetype colon = name.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return false;
    // Prefixes are compared as text, so one declared only on an inner element is not recognised.
    return name.mid(colon + 1) == localName && prefixes.contains(name.left(colon));
}

std::optional<QString> feedChildText(const platform::XmlElement &item, const QString &localName,
                                     const QStringList &prefixes)
{
    for (const auto &child : item.childElements()) {
        if (isFeedName(child.name(), localName, prefixes))
            return child.text().trimmed();
    }
    return std::nullopt;
}

std::optional<QString> feedAttribute(const platform::XmlElement &element, const QString &localName,
                                     const QStringList &prefixes)
{
    for (const auto &attribute : element.attributes()) {
        if (isFeedName(attribute.name, localName, prefixes))
            return attribute.value;
    }
    return std::nullopt;
}

} // namespace

int UpdateCheck::versionNumber(const QString &version)
{
    // 2.3.4 gives 20000 + 300 + 4 = 20304, and 2.3 equals 2.3.0. Parts after the third are
    // ignored. The order of numbers follows the order of versions while the second and third parts
    // stay below 100: 1.100 and 2.0 both give 20000.
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 0;
    int number = leadingInteger(parts.at(0)) * 10000 + leadingInteger(parts.at(1)) * 100;
    if (parts.size() > 2)
        number += leadingInteger(parts.at(2));
    return number;
}

int UpdateCheck::systemNumber(const std::optional<QString> &systemVersion)
{
    // An unknown or short version counts as very new, so it does not block an upgrade: 12 gives
    // 9999, while 22.04 gives 2204.
    if (!systemVersion || systemVersion->size() < 4)
        return 9999;
    const QStringList parts = systemVersion->split(QLatin1Char('.'));
    if (parts.size() < 2)
        return 9999;
    return leadingInteger(parts.at(0)) * 100 + leadingInteger(parts.at(1));
}

std::optional<UpdateCheck::Notification> UpdateCheck::decide(const QByteArray &feed, const QString &bundleName,
                                                             const QString &runningVersion, int systemNumber)
{
    platform::XmlReadOptions options;
    // The same limit as the fetch, so bytes handed in directly are bounded too.
    options.maxBytes = kMaxFeedBytes;
    options.refuseDocumentType = true; // a feed never needs one; no entity is ever declared
    const auto document = platform::XmlDocument::fromData(feed, options);
    if (!document)
        return std::nullopt;
    const platform::XmlElement root = document->rootElement();
    if (root.name() != QLatin1String("rss"))
        return std::nullopt;
    const QStringList prefixes = declaredPrefixes(root);

    // Items are taken in document order, not sorted by version. A feed has to list its newest
    // release first, because later items are not looked at once one release has been judged.
    for (const auto &channel : root.childElements(QStringLiteral("channel"))) {
        for (const auto &item : channel.childElements(QStringLiteral("item"))) {
            const std::optional<QString> minimumSystem =
                feedChildText(item, QStringLiteral("minimumSystemVersion"), prefixes);
            const platform::XmlElement enclosure = item.firstChildElement(QStringLiteral("enclosure"));
            std::optional<QString> version;
            if (!enclosure.isNull())
                version = feedAttribute(enclosure, QStringLiteral("shortVersionString"), prefixes);
            // Only here does the search move on to the next item. From this point on each outcome
            // returns.
            if (!version || isPreRelease(*version))
                continue;

            // The first release decides.
            const int itemNumber = versionNumber(*version);
            const int runningNumber = versionNumber(runningVersion);
            // A running 2.3b1 and a release 2.3 both number 20300. The strict comparison lets the
            // pre-release be offered its final release, while a running 2.3 is already up to date.
            if (isPreRelease(runningVersion) ? runningNumber > itemNumber : runningNumber >= itemNumber)
                return std::nullopt;
            // A release without a minimum system ends the search with no notification, even if
            // later items have one.
            if (!minimumSystem)
                return std::nullopt;
            const QStringList parts = minimumSystem->split(QLatin1Char('.'));
            if (parts.size() < 2)
                return std::nullopt;
            const int minimumNumber = leadingInteger(parts.at(0)) * 100 + leadingInteger(parts.at(1));
            Notification notification;
            // Both sides use first × 100 + second: a minimum of 10.9 is 1009, which a system at
            // 2204 meets. The incompatible case sets no actions, so it offers no upgrade button.
            if (minimumNumber > systemNumber) {
                notification.title = QStringLiteral("Version %1 of %2 is now available").arg(*version, bundleName);
                notification.subtitle = QStringLiteral("But it is not compatible with your MacOS version.");
                notification.informativeText = QStringLiteral("Please consider upgrading your version of MacOS.");
            } else {
                notification.title = QStringLiteral("Version %1 of %2 is now available!").arg(*version, bundleName);
                notification.informativeText =
                    QStringLiteral("Please visit our web site in order to upgrade your version.");
                notification.actions = {QStringLiteral("Upgrade"), QStringLiteral("Close")};
            }
            return notification;
        }
    }
    return std::nullopt;
}

void UpdateCheck::Run::cancel()
{
    // The flag and the loop pointer change under one lock. Either beginFetch() sees the
    // cancellation, or this call sees the loop. Holding the lock while posting also keeps the loop
    // alive, since endFetch() needs it before the loop can go.
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    // Quit the fetch's loop on its own thread; the queued call goes with the
    // loop if it ends first.
    if (m_fetchLoop)
        QMetaObject::invokeMethod(m_fetchLoop, &QEventLoop::quit, Qt::QueuedConnection);
}

bool UpdateCheck::Run::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

bool UpdateCheck::Run::waitUntilFinished(std::chrono::milliseconds limit)
{
    std::unique_lock lock(m_mutex);
    // The condition covers a run that finished before the wait began, which returns true at once,
    // and false wake-ups. The lock is released while waiting, so the worker can still reach
    // finish().
    return m_finishedChanged.wait_for(lock, limit, [this] { return m_finished; });
}

bool UpdateCheck::Run::beginFetch(QEventLoop *loop)
{
    std::lock_guard lock(m_mutex);
    if (m_cancelled)
        return false;
    m_fetchLoop = loop;
    return true;
}

void UpdateCheck::Run::endFetch()
{
    std::lock_guard lock(m_mutex);
    m_fetchLoop = nullptr;
}

void UpdateCheck::Run::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
    }
    m_finishedChanged.notify_all();
}

std::optional<QByteArray> UpdateCheck::fetchFeed(const QUrl &url, Run *run)
{
    // A private manager and loop on this worker thread: the fetch blocks only
    // the check. The run learns of the loop before any request leaves, so a
    // cancel from now on ends the wait.
    QEventLoop loop;
    // A refused run has not stored the loop, so this return needs no endFetch().
    if (run && !run->beginFetch(&loop))
        return std::nullopt;
    QNetworkAccessManager manager;
    QNetworkRequest request(url);
    // This limit restarts whenever bytes move, so a slow trickle could outlast it; the single-shot
    // timer below bounds the whole fetch.
    request.setTransferTimeout(int(kFetchTimeout.count()));
    // Certificate checks stay on (Qt's default); no redirect to plain HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = manager.get(request);
    QByteArray data;
    bool tooLarge = false;
    QObject::connect(reply, &QNetworkReply::readyRead, &loop, [&] {
        data.append(reply->readAll());
        // Checked as data arrives, so an endless answer is cut off early. Exactly 1048576 bytes
        // still pass. The abort finishes the reply, which quits the loop.
        if (data.size() > kMaxFeedBytes) {
            tooLarge = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The loop is the timer's context, so the timer cannot fire on the deleted reply after this
    // function has returned.
    QTimer::singleShot(kFetchTimeout, &loop, [reply] { reply->abort(); });
    // A reply already finished would leave exec() waiting for a signal that has passed. A cancel
    // that arrives just before exec() is not lost, because its quit is queued and handled once the
    // loop runs.
    if (!reply->isFinished())
        loop.exec();
    bool cancelled = false;
    if (run) {
        // The pointer is withdrawn before the loop leaves the stack. The flag is read afterwards,
        // so a cancel that came too late to quit the loop still discards the data.
        run->endFetch();
        cancelled = run->isCancelled();
    }
    // Takes bytes that arrived without a readyRead being handled, which is why the size is tested
    // once more below.
    if (!tooLarge && !cancelled)
        data.append(reply->readAll());
    const bool failed = cancelled || tooLarge || !reply->isFinished() || reply->error() != QNetworkReply::NoError
                        || data.size() > kMaxFeedBytes;
    delete reply; // aborts a request still under way
    if (failed)
        return std::nullopt;
    return data;
}

std::shared_ptr<UpdateCheck::Run> UpdateCheck::start(const QUrl &feedUrl, const QString &crashReportIdentifier,
                                                     const QString &bundleName, const QString &runningVersion,
                                                     const std::optional<QString> &systemVersion, Notifier notify)
{
    // The caller must expect a null run here; the notifier is then not called.
    if (crashReportIdentifier.isEmpty())
        return nullptr;
    const int system = systemNumber(systemVersion);
    auto run = std::make_shared<Run>();
    // Everything is captured by value, so the caller's arguments may go as soon as this returns,
    // and the worker's share keeps the run alive.
    platform::Dispatch::globalQueue()->async([run, feedUrl, bundleName, runningVersion, system, notify] {
        // Finished on every way out, so that a waiter is never left hanging.
        struct Finish {
            Run &run;
            ~Finish() { run.finish(); }
        } finish{*run};
        const std::optional<QByteArray> feed = fetchFeed(feedUrl, run.get());
        std::optional<Notification> notification;
        if (feed)
            notification = decide(*feed, bundleName, runningVersion, system);
        // The last point where a cancel can stop the notification. One that comes later lets it go
        // out, so the starter also has to wait for the finish.
        if (notification && !run->isCancelled())
            notify(*notification);
    });
    return run;
}
