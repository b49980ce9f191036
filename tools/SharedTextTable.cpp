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

uint64_t SharedTextTable::hashOf(QStringView text)
{
    // Four UTF-16 units at a time; names are tens of characters long.
    const auto *bytes = reinterpret_cast<const unsigned char *>(text.utf16());
    size_t remaining = size_t(text.size()) * sizeof(char16_t);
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
    std::memcpy(&tail, bytes, remaining);
    return mix(hash ^ tail);
}

SharedTextTable::Slot SharedTextTable::slotFor(const QString &text, int32_t id, uint64_t hash)
{
    Slot slot;
    slot.characters = text.constData();
    slot.id = id;
    slot.hashTag = uint16_t(hash >> 48);
    slot.length = text.size() < kLongText ? uint16_t(text.size()) : kLongText;
    return slot;
}

bool SharedTextTable::holds(const Slot &slot, QStringView text, uint16_t tag) const
{
    if (slot.hashTag != tag)
        return false;
    if (slot.length == kLongText)
        return m_texts[size_t(slot.id)] == text;
    return slot.length == text.size() && QStringView(slot.characters, slot.length) == text;
}

size_t SharedTextTable::slotOf(QStringView text, uint64_t hash) const
{
    const size_t mask = m_slots.size() - 1;
    const auto tag = uint16_t(hash >> 48);
    for (size_t index = size_t(hash) & mask;; index = (index + 1) & mask) {
        const Slot &slot = m_slots[index];
        if (slot.id < 0 || holds(slot, text, tag))
            return index;
    }
}

int32_t SharedTextTable::find(QStringView text) const
{
    if (m_slots.empty())
        return -1;
    return m_slots[slotOf(text, hashOf(text))].id;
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
    if (slot.id >= 0) {
        __builtin_prefetch(slot.characters);
        __builtin_prefetch(&m_texts[size_t(slot.id)]);
    }
}

int32_t SharedTextTable::insert(QStringView text, uint64_t hash)
{
    if ((m_texts.size() + 1) * 2 > m_slots.size())
        grow();
    Slot &slot = m_slots[slotOf(text, hash)];
    if (slot.id >= 0)
        return slot.id;
    const auto id = int32_t(m_texts.size());
    m_texts.push_back(text.toString());
    slot = slotFor(m_texts.back(), id, hash);
    return id;
}

void SharedTextTable::grow()
{
    std::vector<Slot> emptySlots(m_slots.empty() ? kFirstSlotCount : m_slots.size() * 2);
    m_slots.swap(emptySlots);
    const size_t mask = m_slots.size() - 1;
    for (int32_t id = 0; id < int32_t(m_texts.size()); ++id) {
        const uint64_t hash = hashOf(m_texts[size_t(id)]);
        size_t index = size_t(hash) & mask;
        while (m_slots[index].id >= 0)
            index = (index + 1) & mask;
        m_slots[index] = slotFor(m_texts[size_t(id)], id, hash);
    }
}

void SharedTextTable::clear()
{
    m_texts.clear();
    m_slots.clear();
}

} // namespace tools
