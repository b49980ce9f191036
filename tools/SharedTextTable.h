#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <vector>

namespace tools {

// One copy of each distinct text, numbered in order of first appearance:
// the as-run analysis meets the same clip, playlist and action names on
// hundreds of thousands of lines, and keeps each once. Looking a line's
// text up costs a hash of its characters and, on a hit, one comparison; the
// text is copied only the first time.
//
// One thread at a time.
class SharedTextTable
{
public:
    // The number of the text, added when new.
    int32_t insert(QStringView text) { return insert(text, hashOf(text)); }
    // The same with the text's hashOf already known.
    int32_t insert(QStringView text, uint64_t hash);
    // The number of the text, or -1 when it is not in the table.
    int32_t find(QStringView text) const;
    // The text numbered id (0 <= id < size()), shared with every holder.
    const QString &text(int32_t id) const { return m_texts[size_t(id)]; }
    int32_t size() const { return int32_t(m_texts.size()); }
    void clear();

    // For look-ups about to come: the hash of a text, then, as early as
    // possible, a hint to bring the text's place in the table into the cache,
    // and later (once that place is there) the characters of the text it
    // holds. Only hints: the results never depend on them.
    static uint64_t hashOf(QStringView text);
    void prefetchSlot(uint64_t hash) const;
    void prefetchText(uint64_t hash) const;

private:
    // Everything a look-up needs but the characters, so that a hit reads two
    // places in memory (the slot and the text), not three.
    struct Slot
    {
        const QChar *characters = nullptr; // the text's own, stable while it lives in m_texts
        int32_t id = -1;                   // -1: empty
        uint16_t hashTag = 0;              // part of the hash not used for the position: most misses end here
        uint16_t length = 0;               // kLongText: longer, compare with m_texts
    };
    static constexpr uint16_t kLongText = UINT16_MAX;

    bool holds(const Slot &slot, QStringView text, uint16_t tag) const;
    static Slot slotFor(const QString &text, int32_t id, uint64_t hash);
    size_t slotOf(QStringView text, uint64_t hash) const;
    void grow();

    std::vector<QString> m_texts;
    std::vector<Slot> m_slots; // open addressing, a power of two, at most half full
};

} // namespace tools
