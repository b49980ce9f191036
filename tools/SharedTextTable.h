#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace tools {

// One copy of each distinct text, numbered in order of first appearance:
// the as-run analysis meets the same clip, playlist and action names on
// hundreds of thousands of lines, and keeps each once. Texts are keyed by
// their UTF-8 bytes, the form the log files hold, so that a line's field is
// looked up where it lies in the file's buffer, never decoded first; the
// text is decoded and copied only the first time. Looking one up costs a
// hash of its bytes and, on a hit, one comparison.
//
// One thread at a time; hashOfUtf8 on any thread, and a Snapshot's look-ups
// on any thread while the table lives and is not cleared.
class SharedTextTable
{
    struct Slot;

public:
    // The texts the table held when it was taken, for look-ups on other
    // threads while the table's own thread goes on adding: a number found
    // in it is the one the table gives the text, now and later. It never
    // changes, and needs the table it was taken from to outlive it and not
    // be cleared (it reads the table's copies of the texts).
    class Snapshot
    {
    public:
        // The number of valid UTF-8 with its hashOfUtf8, or -1 when the
        // table did not hold it when the snapshot was taken (or, rarely,
        // cannot tell here: the table then gives the answer).
        int32_t find(QByteArrayView utf8, uint64_t hash) const;
        int32_t size() const { return m_size; }

    private:
        friend class SharedTextTable;
        std::vector<Slot> m_slots;
        int32_t m_size = 0;
    };

    // The number of the text, added when new.
    int32_t insert(QStringView text);
    // The same from valid UTF-8 with its hashOfUtf8 already known.
    int32_t insertUtf8(QByteArrayView utf8, uint64_t hash);
    // The number of the text, or -1 when it is not in the table.
    int32_t find(QStringView text) const;
    // The text numbered id (0 <= id < size()), shared with every holder.
    const QString &text(int32_t id) const { return m_texts[size_t(id)]; }
    int32_t size() const { return int32_t(m_texts.size()); }
    void clear();

    // For look-ups about to come: the hash of a text's UTF-8 bytes, then,
    // as early as possible, a hint to bring the text's place in the table
    // into the cache, and later (once that place is there) the bytes of the
    // text it holds. Only hints: the results never depend on them.
    static uint64_t hashOfUtf8(QByteArrayView utf8);
    void prefetchSlot(uint64_t hash) const;
    void prefetchText(uint64_t hash) const;

    // The texts as they are now (a copy of the table's places, not of the
    // texts).
    std::shared_ptr<const Snapshot> snapshot() const;

private:
    // Everything a look-up needs but the bytes, so that a hit reads two
    // places in memory (the slot and the bytes), not three.
    struct Slot
    {
        const char *bytes = nullptr; // the key's own, stable while it lives in m_keys
        int32_t id = -1;             // -1: empty
        uint16_t hashTag = 0;        // part of the hash not used for the position: most misses end here
        uint16_t length = 0;         // kLongText: longer, compare with m_keys
    };
    static constexpr uint16_t kLongText = UINT16_MAX;

    bool holds(const Slot &slot, QByteArrayView utf8, uint16_t tag) const;
    // holds() for a slot of a short text, which its bytes alone decide.
    static bool holdsShort(const Slot &slot, QByteArrayView utf8, uint16_t tag);
    Slot slotFor(int32_t id, uint64_t hash) const;
    // The first place from the hash's on that is empty or that `stops`
    // accepts (open addressing, linear probing).
    template <class Stops>
    static size_t probe(const std::vector<Slot> &places, uint64_t hash, Stops stops);
    size_t slotOf(QByteArrayView utf8, uint64_t hash) const;
    void grow();

    std::vector<QString> m_texts;
    std::vector<QByteArray> m_keys; // beside m_texts: the UTF-8 bytes
    std::vector<Slot> m_slots;      // open addressing, a power of two, at most half full
};

} // namespace tools
