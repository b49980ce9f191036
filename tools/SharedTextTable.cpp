#include "tools/SharedTextTable.h"

#include <cstring>

namespace tools {

namespace {

constexpr size_t kFirstSlotCount = 64;

uint64_t mix(uint64_t value)
{
    value ^= value >> 33;
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    value *= 0xc4ceb9fe1a85ec53ULL;
    value ^= value >> 33;
    return value;
}

} // namespace

uint64_t SharedTextTable::hashOfUtf8(QByteArrayView utf8)
{
    // Eight bytes at a time; names are tens of characters long.
    const auto *bytes = reinterpret_cast<const unsigned char *>(utf8.data());
    size_t remaining = size_t(utf8.size());
    uint64_t hash = 0x9e3779b97f4a7c15ULL ^ remaining;
    while (remaining >= 8) {
        uint64_t chunk;
        std::memcpy(&chunk, bytes, 8);
        hash = (hash ^ chunk) * 0x9fb21c651e98df25ULL;
        hash ^= hash >> 28;
        bytes += 8;
        remaining -= 8;
    }
    uint64_t tail = 0;
    if (remaining > 0)
        std::memcpy(&tail, bytes, remaining);
    return mix(hash ^ tail);
}

SharedTextTable::Slot SharedTextTable::slotFor(int32_t id, uint64_t hash) const
{
    const QByteArray &key = m_keys[size_t(id)];
    Slot slot;
    slot.bytes = key.constData();
    slot.id = id;
    slot.hashTag = uint16_t(hash >> 48);
    slot.length = key.size() < kLongText ? uint16_t(key.size()) : kLongText;
    return slot;
}

bool SharedTextTable::holdsShort(const Slot &slot, QByteArrayView utf8, uint16_t tag)
{
    // An empty text may have no bytes at all (a null pointer), which memcmp
    // must not be given even for a length of zero.
    return slot.hashTag == tag && slot.length == utf8.size()
        && (slot.length == 0 || std::memcmp(slot.bytes, utf8.data(), slot.length) == 0);
}

bool SharedTextTable::holds(const Slot &slot, QByteArrayView utf8, uint16_t tag) const
{
    if (slot.hashTag == tag && slot.length == kLongText)
        return QByteArrayView(m_keys[size_t(slot.id)]) == utf8;
    return holdsShort(slot, utf8, tag);
}

template <class Stops>
size_t SharedTextTable::probe(const std::vector<Slot> &places, uint64_t hash, Stops stops)
{
    const size_t mask = places.size() - 1;
    for (size_t index = size_t(hash) & mask;; index = (index + 1) & mask) {
        if (places[index].id < 0 || stops(places[index]))
            return index;
    }
}

size_t SharedTextTable::slotOf(QByteArrayView utf8, uint64_t hash) const
{
    const auto tag = uint16_t(hash >> 48);
    return probe(m_slots, hash, [&](const Slot &slot) { return holds(slot, utf8, tag); });
}

std::shared_ptr<const SharedTextTable::Snapshot> SharedTextTable::snapshot() const
{
    auto taken = std::make_shared<Snapshot>();
    // The places point to the bytes of m_keys, which stay where they are as
    // texts are added (each is a buffer of its own; only the handles move).
    taken->m_slots = m_slots;
    taken->m_size = size();
    return taken;
}

int32_t SharedTextTable::Snapshot::find(QByteArrayView utf8, uint64_t hash) const
{
    if (m_slots.empty())
        return -1;
    const auto tag = uint16_t(hash >> 48);
    // A long text's bytes are compared through the table's list of texts,
    // which its own thread may be growing: the look-up stops there and
    // leaves it to the table.
    const auto isLong = [tag](const Slot &slot) { return slot.hashTag == tag && slot.length == kLongText; };
    const Slot &slot = m_slots[probe(m_slots, hash, [&](const Slot &each) {
        return isLong(each) || holdsShort(each, utf8, tag);
    })];
    return isLong(slot) ? -1 : slot.id;
}

int32_t SharedTextTable::find(QStringView text) const
{
    if (m_slots.empty())
        return -1;
    const QByteArray utf8 = text.toUtf8();
    return m_slots[slotOf(utf8, hashOfUtf8(utf8))].id;
}

void SharedTextTable::prefetchSlot(uint64_t hash) const
{
    if (!m_slots.empty())
        __builtin_prefetch(&m_slots[size_t(hash) & (m_slots.size() - 1)]);
}

void SharedTextTable::prefetchText(uint64_t hash) const
{
    if (m_slots.empty())
        return;
    const Slot &slot = m_slots[size_t(hash) & (m_slots.size() - 1)];
    if (slot.id >= 0)
        __builtin_prefetch(slot.bytes);
}

int32_t SharedTextTable::insert(QStringView text)
{
    const QByteArray utf8 = text.toUtf8();
    return insertUtf8(utf8, hashOfUtf8(utf8));
}

int32_t SharedTextTable::insertUtf8(QByteArrayView utf8, uint64_t hash)
{
    if ((m_texts.size() + 1) * 2 > m_slots.size())
        grow();
    Slot &slot = m_slots[slotOf(utf8, hash)];
    if (slot.id >= 0)
        return slot.id;
    const auto id = int32_t(m_texts.size());
    m_keys.emplace_back(utf8.data(), utf8.size());
    // QString::fromUtf8 drops a byte-order mark at the start; inside a line
    // it is a character of the name.
    QByteArrayView rest = utf8;
    QString text;
    while (rest.startsWith("\xEF\xBB\xBF")) {
        text += QChar(0xFEFF);
        rest = rest.sliced(3);
    }
    m_texts.push_back(text + QString::fromUtf8(rest));
    slot = slotFor(id, hash);
    return id;
}

void SharedTextTable::grow()
{
    std::vector<Slot> emptySlots(m_slots.empty() ? kFirstSlotCount : m_slots.size() * 2);
    m_slots.swap(emptySlots);
    const size_t mask = m_slots.size() - 1;
    for (int32_t id = 0; id < int32_t(m_keys.size()); ++id) {
        const uint64_t hash = hashOfUtf8(m_keys[size_t(id)]);
        size_t index = size_t(hash) & mask;
        while (m_slots[index].id >= 0)
            index = (index + 1) & mask;
        m_slots[index] = slotFor(id, hash);
    }
}

void SharedTextTable::clear()
{
    m_texts.clear();
    m_keys.clear();
    m_slots.clear();
}

} // namespace tools
