#pragma once

#include "platform/Observable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRCGItem;

// One preset transition of a graphic item (its in or out transition): a
// type (0 none), a direction option (0 none) and a duration in seconds,
// belonging to one item. Before the item is drawn its two transitions
// become key-frame animations.
//
// Shared as std::shared_ptr; the item owns its two transitions, and a
// transition refers back to its item without keeping it alive.
//
// Observable keys: "type", "option", "duration".
//
// Threads: edited on the main thread; the fields may be read from any
// thread.
class KVRBasicAnimation : public platform::Observable
{
public:
    static inline const QString kTypeKey = QStringLiteral("type");
    static inline const QString kOptionKey = QStringLiteral("option");
    static inline const QString kDurationKey = QStringLiteral("duration");

    // Type 0, option 0, duration 0, no item.
    KVRBasicAnimation() = default;

    KVRBasicAnimation(const KVRBasicAnimation &) = delete;
    KVRBasicAnimation &operator=(const KVRBasicAnimation &) = delete;

    int32_t type() const { return m_type.load(); }
    int32_t option() const { return m_option.load(); }
    double duration() const { return m_duration.load(); }

    // The item the transition belongs to; null when it has none or the item
    // is gone.
    std::shared_ptr<KVRCGItem> item() const;
    // Stores the owner without keeping it alive.
    void setItem(const std::weak_ptr<KVRCGItem> &item);

    QVariant valueForKey(const QString &key) const override;

protected:
    std::atomic<int32_t> m_type{0};
    std::atomic<int32_t> m_option{0};
    std::atomic<double> m_duration{0.0};

private:
    mutable std::mutex m_itemLock; // guards m_item
    std::weak_ptr<KVRCGItem> m_item;
};
