#pragma once

// A content source for dynamic-ticker tests: entries of the texts given,
// handed out in order, cycling or not, with an error on demand (the entry
// that comes with it is handed out all the same, as a folder source does
// with a file it cannot read). It counts its requests, resets and starts,
// With fresh entries, each hand-out is a new entry object (a real source
// hands out the same object again when it cycles). With an answer delay,
// each request takes that long, the source's lock held.
//
// Threads: any; the script is guarded by the source's lock.

#include "KVRIOLib/graphics/KVRCGSource.h"
#include "KVRIOLib/graphics/KVRCGSourceItem.h"

#include <QStringList>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace vantelo::test {

class ScriptedTickerSource : public KVRCGSource
{
public:
    static std::shared_ptr<ScriptedTickerSource> make(const QStringList &texts, bool cycling)
    {
        auto source = std::make_shared<ScriptedTickerSource>();
        source->setTexts(texts, cycling);
        return source;
    }

    // Replaces the entries (new objects) and forgets the cursor.
    void setTexts(const QStringList &texts, bool cycling)
    {
        QList<ItemPtr> items;
        for (const QString &text : texts) {
            auto item = std::make_shared<KVRCGSourceItem>();
            item->setTitle(text);
            item->setString(text);
            item->setSource(weak_from_this());
            items.append(item);
        }
        std::lock_guard lock(sourceLock());
        m_cycling = cycling;
        m_next = 0;
        setSourceItems(items);
    }
    // More entries after those there (the cursor stays).
    void appendTexts(const QStringList &texts)
    {
        std::lock_guard lock(sourceLock());
        QList<ItemPtr> items = sourceItems();
        for (const QString &text : texts) {
            auto item = std::make_shared<KVRCGSourceItem>();
            item->setTitle(text);
            item->setString(text);
            item->setSource(weak_from_this());
            items.append(item);
        }
        setSourceItems(items);
    }
    // The next n requests fail with this text.
    void failNext(int n, const QString &text)
    {
        std::lock_guard lock(sourceLock());
        m_failures = n;
        m_failureText = text;
    }

    ItemPtr nextSourceItem(platform::Error *outError = nullptr) override
    {
        std::lock_guard lock(sourceLock());
        ++requests;
        // A held source answers late (when released, or after the hold's
        // longest time), holding its lock as a real one reading a file on a
        // stalled share does.
        {
            std::unique_lock hold(m_holdMutex);
            if (m_holding) {
                answering.store(true);
                m_released.wait_for(hold, kLongestHold, [this] { return !m_holding; });
                answering.store(false);
            }
        }
        const QList<ItemPtr> items = sourceItems();
        if (items.isEmpty())
            return nullptr;
        if (m_next >= items.size()) {
            if (!m_cycling)
                return nullptr;
            m_next = 0;
        }
        ItemPtr item = items.at(m_next++);
        if (freshEntries) {
            auto copy = std::make_shared<KVRCGSourceItem>();
            copy->setTitle(item->title());
            copy->setSource(weak_from_this());
            item = copy;
        }
        // A fresh text each time: the ticker puts the separator in front.
        item->setString(item->title());
        if (m_failures > 0) {
            --m_failures;
            if (outError)
                *outError = platform::Error(QStringLiteral("Scripted"), 1, m_failureText);
        }
        return item;
    }
    QUrl url() const override { return QUrl(QStringLiteral("scripted:source")); }
    void startSource() override { ++starts; }
    void stopSource() override { ++stops; }
    void reset() override
    {
        std::lock_guard lock(sourceLock());
        ++resets;
        m_next = 0;
    }
    void setPlayContentOnlyOnce(bool once) override { playOnce.store(once); }

    std::atomic<int> requests{0};
    std::atomic<int> starts{0};
    std::atomic<int> stops{0};
    std::atomic<int> resets{0};
    std::atomic<bool> playOnce{false};
    std::atomic<bool> freshEntries{false};
    // While held, every answer waits for release (at most kLongestHold).
    static constexpr std::chrono::seconds kLongestHold{20};
    void holdAnswers()
    {
        std::lock_guard hold(m_holdMutex);
        m_holding = true;
    }
    void releaseAnswers()
    {
        {
            std::lock_guard hold(m_holdMutex);
            m_holding = false;
        }
        m_released.notify_all();
    }
    // Whether an answer is being held.
    std::atomic<bool> answering{false};

private:
    std::mutex m_holdMutex;
    std::condition_variable m_released;
    bool m_holding = false;
    bool m_cycling = false;
    qsizetype m_next = 0;
    int m_failures = 0;
    QString m_failureText;
};

} // namespace vantelo::test
