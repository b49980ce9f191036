#include "KVRIOLib/playout/KVRIOLibOstrel.h"

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "platform/PixelBuffer.h"

#include <algorithm>

KVRIOLibOstrel::KVRIOLibOstrel(QString bundle)
    : KVREngineBase(std::move(bundle))
    , m_delegateQueue(platform::Dispatch::createSerialQueue(QString::fromLatin1(kDelegateQueueLabel)))
{
    m_asbd.sampleRate = 48000.0;
    m_asbd.formatID = platform::kAudioFormatLinearPCM.value();
    m_asbd.framesPerPacket = 1;
}

std::shared_ptr<KVRIOLibOstrel> KVRIOLibOstrel::create(QString bundle)
{
    return std::shared_ptr<KVRIOLibOstrel>(new KVRIOLibOstrel(std::move(bundle)));
}

KVRIOLibOstrel::~KVRIOLibOstrel() = default;

// ---- settings ---------------------------------------------------------------------

void KVRIOLibOstrel::setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output)
{
    setSelectedOutputField(output);
}

std::shared_ptr<KVRDeviceOutput> KVRIOLibOstrel::selectedOutput() const
{
    return selectedOutputField();
}

void KVRIOLibOstrel::setResizeMode(int32_t resizeMode)
{
    if (resizeMode >= 0 && resizeMode <= 4)
        m_resizeMode.store(resizeMode);
}

void KVRIOLibOstrel::setAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description)
{
    std::lock_guard lock(m_itemArrayMutex);
    m_asbd = description;
}

void KVRIOLibOstrel::setItemSessionFactory(KVRItem::SessionFactory factory)
{
    std::lock_guard lock(m_itemArrayMutex);
    m_itemSessionFactory = std::move(factory);
}

uint32_t KVRIOLibOstrel::outputBufferFormat() const
{
    const auto output = selectedOutputField();
    return output ? output->bufferFormat() : platform::kPixelFormat422YpCbCr8.value();
}

void KVRIOLibOstrel::setOutputAudioRoutingForItem(const KVRItem &item)
{
    const auto output = selectedOutputField();
    if (!output || !output->supportsAudioRoutingDuringKey())
        return;
    output->setKeyModeAudioSource(item.hasAudioRoutingMode() ? item.keyModeAudioSource()
                                                             : output->defaultKeyModeAudioSource());
}

// ---- status and callbacks ----------------------------------------------------------

KVREnginePlaybackStatus KVRIOLibOstrel::enginePlaybackStatus() const
{
    return KVREnginePlaybackStatus(m_status.load());
}

void KVRIOLibOstrel::setStatus(KVREnginePlaybackStatus status)
{
    ChangeScope change(*this, kEnginePlaybackStatusKey);
    m_status.store(status);
}

void KVRIOLibOstrel::queueStatusCallback()
{
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (KVREngineDelegate *owner = self->delegate())
            owner->playbackStatusDidChange(self->enginePlaybackStatus());
    });
}

void KVRIOLibOstrel::queueItemDidChange(const QVariantMap &itemDictionary)
{
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this(), itemDictionary] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (KVREngineDelegate *owner = self->delegate())
            owner->itemDidChange(itemDictionary);
    });
}

void KVRIOLibOstrel::lockedItemArrayDidChange()
{
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        const QList<QVariantMap> dictionaries = self->lockedItemDictionaryArray();
        if (KVREngineDelegate *owner = self->delegate())
            owner->queuedItemsDidChange(dictionaries);
    });
}

// ---- the lists ----------------------------------------------------------------------

// Copies with storage of their own: a copy that shared the list's would be
// detached by whichever side changes first, the engine's thread or the
// copy's, and the thread sanitizer cannot follow that hand-over.
QList<std::shared_ptr<KVRItem>> KVRIOLibOstrel::itemArray() const
{
    std::lock_guard lock(m_itemArrayMutex);
    return QList<std::shared_ptr<KVRItem>>(m_itemArray.cbegin(), m_itemArray.cend());
}

QList<QVariantMap> KVRIOLibOstrel::lockedItemDictionaryArray() const
{
    std::lock_guard lock(m_itemArrayMutex);
    return QList<QVariantMap>(m_lockedItemDictionaryArray.cbegin(), m_lockedItemDictionaryArray.cend());
}

QList<std::shared_ptr<KVRItem>> KVRIOLibOstrel::itemsOtherThan(const std::shared_ptr<KVRItem> &item) const
{
    QList<std::shared_ptr<KVRItem>> others;
    std::lock_guard lock(m_itemArrayMutex);
    for (const auto &candidate : m_itemArray) {
        if (candidate != item)
            others.append(candidate);
    }
    return others;
}

QList<std::shared_ptr<KVRItem>> KVRIOLibOstrel::takeItemsLocked(qsizetype from, qsizetype count)
{
    from = std::clamp<qsizetype>(from, 0, m_itemArray.size());
    count = std::clamp<qsizetype>(count, 0, m_itemArray.size() - from);
    QList<std::shared_ptr<KVRItem>> removed = m_itemArray.mid(from, count);
    m_itemArray.remove(from, count);
    m_lockedItemDictionaryArray.remove(from, count);
    return removed;
}

void KVRIOLibOstrel::detachItems(const QList<std::shared_ptr<KVRItem>> &items)
{
    for (const auto &item : items)
        item->setDelegate({});
}
