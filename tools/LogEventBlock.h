#pragma once

#include "tools/HugePageAllocator.h"
#include "tools/LogEvent.h"

#include <QExplicitlySharedDataPointer>
#include <QtGlobal>

#include <cstddef>
#include <new>
#include <utility>

namespace tools {

// Events made in place, up to a capacity fixed when the block is made, all
// pointing to texts of one owner: the block holds one reference to it for
// all of its events, so that making an event touches no reference count. An
// event copied out of a block takes a reference of its own (LogEvent), so
// the events that go without one never leave their block, and their texts
// live at least as long as they do.
//
// Events never move within a block: their addresses stay valid as long as
// the block lives (the analyser hands out pointers to them that keep their
// block).
//
// Threads: no lock of its own; one thread at a time.
class LogEventBlock
{
public:
    // Room for `capacity` events (at least one).
    LogEventBlock(QExplicitlySharedDataPointer<const LogEventTextOwner> texts, size_t capacity)
        : m_texts(std::move(texts)), m_events(HugePageAllocator<LogEvent>().allocate(capacity)), m_capacity(capacity)
    {
    }
    ~LogEventBlock()
    {
        for (size_t index = m_size; index > 0; --index)
            m_events[index - 1].~LogEvent();
        HugePageAllocator<LogEvent>().deallocate(m_events, m_capacity);
    }
    LogEventBlock(const LogEventBlock &) = delete;
    LogEventBlock &operator=(const LogEventBlock &) = delete;

    // A new event at the end, with its start and its texts, which must be
    // texts of the block's owner. The block must not be full.
    LogEvent &emplace(const LogDateTime &startDateTime, const QString &playlistName, const QString &clipName,
                      const QString &action)
    {
        Q_ASSERT(m_size < m_capacity);
        LogEvent *const event =
            new (m_events + m_size) LogEvent(startDateTime, m_texts.data(), &playlistName, &clipName, &action);
        ++m_size;
        return *event;
    }

    size_t size() const { return m_size; }
    LogEvent &operator[](size_t index) { return m_events[index]; }
    const LogEvent &operator[](size_t index) const { return m_events[index]; }

private:
    // Released after the events.
    const QExplicitlySharedDataPointer<const LogEventTextOwner> m_texts;
    // Room for m_capacity, the first m_size made (one 2 MB page for the
    // analyser's full blocks).
    LogEvent *const m_events;
    const size_t m_capacity;
    size_t m_size = 0;
};

} // namespace tools
