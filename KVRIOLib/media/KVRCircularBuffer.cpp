#include "KVRIOLib/media/KVRCircularBuffer.h"

#include "KVRIOLib/Utilities/KVRLogController.h"

#include <QString>

#include <algorithm>
#include <cstring>

KVRCircularBuffer::KVRCircularBuffer(uint64_t byteCapacity)
    : m_bufferSize(byteCapacity)
    , m_memorySize(byteCapacity * 3)
    // Left uninitialised: only committed bytes are ever read. A session's
    // ring is tens of megabytes made as its clip joins; zeroing it touched
    // every page at once, hundreds of milliseconds on a loaded machine, while
    // untouched pages cost nothing until audio reaches them.
    , m_buffer(new uint8_t[byteCapacity * 3 > 0 ? byteCapacity * 3 : 1])
{
}

KVRCircularBuffer::~KVRCircularBuffer() = default;

uint64_t KVRCircularBuffer::availableBytesForReading() const
{
    // Read offset first: a slide stores the new write offset before the new
    // read offset, so a pair torn by a concurrent slide can only under-count
    // (clamped to 0), never read as more than was committed.
    const uint64_t read = m_readOffset.load();
    const uint64_t write = m_writeOffset.load();
    return write > read ? write - read : 0;
}

uint64_t KVRCircularBuffer::availableBytesForWriting() const
{
    const uint64_t unread = availableBytesForReading();
    return unread < m_bufferSize ? m_bufferSize - unread : 0;
}

uint8_t *KVRCircularBuffer::getReadPointer() const
{
    return m_buffer.get() + m_readOffset.load();
}

uint8_t *KVRCircularBuffer::getWritePointer() const
{
    return m_buffer.get() + m_writeOffset.load();
}

void KVRCircularBuffer::advanceReadPointer(uint64_t n)
{
    std::lock_guard lock(m_pointerMutex);
    // Reading past the committed bytes would put the read position after the
    // write position and every later count would be garbage.
    const uint64_t read = m_readOffset.load();
    n = std::min(n, m_writeOffset.load() - read);
    m_readOffset.store(read + n);
    m_totalRead += n;
}

void KVRCircularBuffer::advanceWritePointer(uint64_t n)
{
    bool overflowed = false;
    {
        std::lock_guard lock(m_pointerMutex);

        uint64_t write = m_writeOffset.load();
        // A writer never has more room than the memory's end; keep the positions
        // inside it whatever it claims.
        n = std::min(n, m_memorySize - write);
        write += n;
        m_writeOffset.store(write);
        m_totalWritten += n;

        if (n > 0) {
            uint64_t read = m_readOffset.load();
            if (write - read > m_bufferSize) {
                // Keep the newest capacity's worth; the dropped bytes count as read.
                const uint64_t excess = write - read - m_bufferSize;
                read += excess;
                m_totalRead += excess;
                m_readOffset.store(read);
                overflowed = true;
            }
            if (read >= m_bufferSize) {
                const uint64_t unread = write - read;
                const uint64_t pending = std::min(m_bytesBeingWritten.load(), m_memorySize - write);
                std::memmove(m_buffer.get(), m_buffer.get() + read, unread + pending);
                m_writeOffset.store(unread); // before the read offset: see availableBytesForReading
                m_readOffset.store(0);
            }
        }
    }
    // Logged outside the lock so the reader never waits on the log.
    if (overflowed)
        KVRLogController::logMessage(QStringLiteral("Circular Buffer is full"), 0, false);
}

void KVRCircularBuffer::reset()
{
    m_readOffset.store(0);
    m_writeOffset.store(0);
    m_totalRead.store(0);
    m_totalWritten.store(0);
    m_bytesBeingWritten.store(0);
}
