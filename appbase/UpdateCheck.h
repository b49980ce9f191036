#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QEventLoop;

// The once-per-start check for a newer published version: fetch the
// application's feed, take the first release item, and tell the operator when
// it is newer than the running version.
//
// Thread contract: decide(), versionNumber() and systemNumber() are pure and
// run on any thread. fetchFeed() blocks and must never run on the main
// thread; start() moves the fetch and decision to the global queue of default
// priority and calls the notifier there.
class UpdateCheck
{
public:
    // One check under way, shared by its worker and whoever started it, so
    // that the starter can end it before the things it uses go (the
    // application object at exit).
    //
    // Thread contract: cancel() on any thread; waitUntilFinished() on any
    // thread but the worker's.
    class Run
    {
    public:
        // Ends a fetch under way at once, and stops the check before it
        // notifies; a notification already being sent is let finish.
        void cancel();
        bool isCancelled() const;
        // Whether the check had ended (or ends) within the limit.
        bool waitUntilFinished(std::chrono::milliseconds limit);

    private:
        friend class UpdateCheck;
        // Worker side: the fetch's event loop while it runs (nullptr when
        // none); false when the run was cancelled before the fetch began.
        bool beginFetch(QEventLoop *loop);
        void endFetch();
        void finish();

        mutable std::mutex m_mutex;
        std::condition_variable m_finishedChanged;
        bool m_cancelled = false;
        bool m_finished = false;
        QEventLoop *m_fetchLoop = nullptr; // lives on the worker's stack; guarded by m_mutex
    };

    // A notification to show; actions are the button titles.
    struct Notification {
        QString title;
        QString subtitle;
        QString informativeText;
        QStringList actions;
        bool operator==(const Notification &other) const = default;
    };

    // Bounds of one fetch: a slow or endless answer must not hold the check.
    static constexpr qint64 kMaxFeedBytes = 1024 * 1024;
    static constexpr std::chrono::milliseconds kFetchTimeout{30000};

    // "a.b.c" as a × 10000 + b × 100 + c; fewer than two parts read 0.
    static int versionNumber(const QString &version);
    // The system number S: first × 100 + second of the system-version text,
    // 9999 when there is no text, it has fewer than 4 characters or fewer
    // than two parts.
    static int systemNumber(const std::optional<QString> &systemVersion);

    // The notification the feed calls for, or none (no newer release, an
    // unreadable feed, an item without the expected elements).
    static std::optional<Notification> decide(const QByteArray &feed, const QString &bundleName,
                                              const QString &runningVersion, int systemNumber);

    // The feed's bytes; none on any failure (network, TLS, HTTP status,
    // time-out, more than kMaxFeedBytes) or when the run is cancelled.
    // Blocks.
    static std::optional<QByteArray> fetchFeed(const QUrl &url, Run *run = nullptr);

    using Notifier = std::function<void(const Notification &notification)>;
    // The whole check on the global queue: nothing (nullptr) on an empty
    // identifier; fetch, decide, and notify from that queue.
    static std::shared_ptr<Run> start(const QUrl &feedUrl, const QString &crashReportIdentifier,
                                      const QString &bundleName, const QString &runningVersion,
                                      const std::optional<QString> &systemVersion, Notifier notify);
};
