#include "KVRIOLib/graphics/KVRBasicAnimation.h"

std::shared_ptr<KVRCGItem> KVRBasicAnimation::item() const
{
    std::lock_guard lock(m_itemLock);
    return m_item.lock();
}

void KVRBasicAnimation::setItem(const std::weak_ptr<KVRCGItem> &item)
{
    std::lock_guard lock(m_itemLock);
    m_item = item;
}

QVariant KVRBasicAnimation::valueForKey(const QString &key) const
{
    if (key == kTypeKey)
        return type();
    if (key == kOptionKey)
        return option();
    if (key == kDurationKey)
        return duration();
    return Observable::valueForKey(key);
}
