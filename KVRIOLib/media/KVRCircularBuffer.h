#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

// Byte buffer through which audio passes from one producer to one consumer.
//
// Its unread bytes are always contiguous: instead of wrapping, a commit slides
// them back to the start once the read position has moved a whole capacity in.
// The memory is three capacities (one of data, one of room to move forward
// before sliding, one for the largest write), so every read and every write is
// one plain copy.
//
// A full buffer never blocks: a commit that leaves more than the capacity
// unread drops the oldest bytes and writes "Circular Buffer is full" (level 0)
// to the technical log.
//
// Thread contract: one writer and one reader, possibly on different threads.
// Only the two advance operations are serialised; positions and counts read
// outside them may be one commit old. A commit may slide the unread bytes, so
// a reader must not hold a read pointer across a commit on another thread:
// each owner keeps its reads and writes on one queue at a time.
class KVRCircularBuffer
{
public:
    // Memory of three times the capacity, not initialised: nothing is read
    // from it before it is written.
    explicit KVRCircularBuffer(uint64_t byteCapacity);
    ~KVRCircularBuffer();

    KVRCircularBuffer(const KVRCircularBuffer &) = delete;
    KVRCircularBuffer &operator=(const KVRCircularBuffer &) = delete;

    // Capacity in bytes.
    uint64_t bufferSize() const { return m_bufferSize; }

    // Bytes committed and not yet consumed.
    uint64_t availableBytesForReading() const;
    // Capacity minus the unread bytes.
    uint64_t availableBytesForWriting() const;

    // First unread byte; all unread bytes follow it.
    uint8_t *getReadPointer() const;
    // Where the next bytes are written; at least the capacity is free there.
    uint8_t *getWritePointer() const;

    // Consumes n bytes. Never beyond what was committed: a larger n is cut to
    // the unread count.
    void advanceReadPointer(uint64_t n);

    // Commits n bytes written at getWritePointer() (at most the capacity at
    // once); drops the oldest bytes past the capacity, then slides the unread
    // bytes (and those marked as being written) back to the start when the
    // read position has passed one capacity.
    void advanceWritePointer(uint64_t n);

    // Bytes a writer has placed beyond the write pointer without committing
    // them; they move with the unread bytes when those slide.
    void markAsBeingWritten(uint64_t n) { m_bytesBeingWritten.store(n); }
    uint64_t bytesBeingWritten() const { return m_bytesBeingWritten.load(); }

    // Empties the buffer and zeroes the totals. Not serialised: call it only
    // while neither side is reading or writing.
    void reset();

    // Bytes consumed (dropped ones included) and committed since creation or
    // the last reset.
    uint64_t totalRead() const { return m_totalRead.load(); }
    uint64_t totalWritten() const { return m_totalWritten.load(); }

private:
    const uint64_t m_bufferSize;
    const uint64_t m_memorySize; // three capacities
    std::unique_ptr<uint8_t[]> m_buffer;
    // Offsets into m_buffer; atomics because the other side reads them
    // without the lock.
    std::atomic<uint64_t> m_readOffset{0};
    std::atomic<uint64_t> m_writeOffset{0};
    std::atomic<uint64_t> m_bytesBeingWritten{0};
    std::atomic<uint64_t> m_totalRead{0};
    std::atomic<uint64_t> m_totalWritten{0};
    // Serialises the two advances. A mutex, not a binary semaphore: GCC's
    // semaphore makes a futex call on every release even when nobody waits,
    // and audio paths advance these positions thousands of times a second.
    std::mutex m_pointerMutex;
};
