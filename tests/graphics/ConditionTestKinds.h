#pragma once

// An item kind for condition tests: a shape with a text property "mode" and
// a Boolean property "isLive", both offered to conditions, and a text
// property "secret" it answers by name but does not offer. It offers the
// start and stop conditions a test gives it, and counts the loop restarts
// it is told of, as a dynamic ticker resets its crawl.

#include "KVRIOLib/graphics/KVRCondition.h"
#include "KVRIOLib/graphics/KVRShapeItem.h"

#include <atomic>
#include <mutex>

namespace vantelo::test {

class ConditionTestItem : public KVRShapeItem
{
public:
    explicit ConditionTestItem(ConstructionKey key) : KVRShapeItem(key) {}

    static std::shared_ptr<ConditionTestItem> make(const QString &name)
    {
        auto item = KVRCGItem::create<ConditionTestItem>();
        item->setDisplayName(name);
        KVRCondition::registerConditionProperty(item->conditionKindName(), QStringLiteral("mode"),
                                                KVRCondition::ValueKind::Text);
        KVRCondition::registerConditionProperty(item->conditionKindName(), QStringLiteral("isLive"),
                                                KVRCondition::ValueKind::Number);
        return item;
    }

    QString mode() const
    {
        std::lock_guard lock(m_mutex);
        return m_mode;
    }
    void setMode(const QString &mode)
    {
        willChange(QStringLiteral("mode"));
        {
            std::lock_guard lock(m_mutex);
            m_mode = mode;
        }
        didChange(QStringLiteral("mode"));
    }
    bool isLive() const { return m_isLive.load(); }
    void setIsLive(bool live)
    {
        willChange(QStringLiteral("isLive"));
        m_isLive.store(live);
        didChange(QStringLiteral("isLive"));
    }

    void resetDynamicTicker() override { ++tickerResets; }
    std::atomic<int> tickerResets{0};

    QVariant valueForKey(const QString &key) const override
    {
        if (key == QLatin1String("mode"))
            return mode();
        if (key == QLatin1String("isLive"))
            return isLive();
        if (key == QLatin1String("secret"))
            return QStringLiteral("hidden");
        return KVRShapeItem::valueForKey(key);
    }

    QList<KVRCondition::Ptr> possibleStartConditions() const override
    {
        std::lock_guard lock(m_mutex);
        return offeredStart;
    }
    QList<KVRCondition::Ptr> possibleStopConditions() const override
    {
        std::lock_guard lock(m_mutex);
        return offeredStop;
    }
    void offer(const QList<KVRCondition::Ptr> &start, const QList<KVRCondition::Ptr> &stop)
    {
        std::lock_guard lock(m_mutex);
        offeredStart = start;
        offeredStop = stop;
    }

private:
    mutable std::mutex m_mutex;
    QString m_mode = QStringLiteral("");
    std::atomic<bool> m_isLive{false};
    QList<KVRCondition::Ptr> offeredStart;
    QList<KVRCondition::Ptr> offeredStop;
};

} // namespace vantelo::test
