#include <gtest/gtest.h>

#include "tests/doubles/TechnicalLogWindow.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QUuid>

#include <cstring>
#include <unistd.h>
#include <vector>

namespace {

using vantelo::test::TechnicalLogWindow;

// How many times the message was logged: its lines, plus the repeats the log
// folded into "last message repeated N time(s)" lines after it.
int timesLogged(const QString &log, const QString &message)
{
    int times = 0;
    bool afterMessage = false;
    static const QRegularExpression repeated(QStringLiteral("--- last message repeated (\\d+) time"));
    for (const QString &line : log.split(QStringLiteral("\r\n"))) {
        if (line.endsWith(message)) {
            ++times;
            afterMessage = true;
        } else if (const auto match = repeated.match(line); match.hasMatch() && afterMessage) {
            times += match.captured(1).toInt();
        } else {
            afterMessage = false;
        }
    }
    return times;
}

// Writes `count` bytes numbered from `first` (mod 256) and commits them, the
// way an owner does: copy to the write pointer, then advance.
void writeSequence(KVRCircularBuffer &buffer, int first, int count)
{
    uint8_t *out = buffer.getWritePointer();
    for (int i = 0; i < count; ++i)
        out[i] = uint8_t(first + i);
    buffer.advanceWritePointer(uint64_t(count));
}

// Reads `count` bytes and checks they continue the numbering from `first`.
void readSequence(KVRCircularBuffer &buffer, int first, int count)
{
    ASSERT_GE(buffer.availableBytesForReading(), uint64_t(count));
    const uint8_t *in = buffer.getReadPointer();
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(in[i], uint8_t(first + i)) << "byte " << i;
    buffer.advanceReadPointer(uint64_t(count));
}

// Offsets of the two positions from the start of the memory.
uint64_t readOffset(const KVRCircularBuffer &buffer, const uint8_t *base) { return uint64_t(buffer.getReadPointer() - base); }
uint64_t writeOffset(const KVRCircularBuffer &buffer, const uint8_t *base) { return uint64_t(buffer.getWritePointer() - base); }

} // namespace

TEST(KVRCircularBuffer, StartsEmpty)
{
    KVRCircularBuffer buffer(100);
    EXPECT_EQ(buffer.bufferSize(), 100u);
    EXPECT_EQ(buffer.availableBytesForReading(), 0u);
    EXPECT_EQ(buffer.availableBytesForWriting(), 100u);
    EXPECT_EQ(buffer.getReadPointer(), buffer.getWritePointer());
}

// A clip's audio ring is made as the clip joins the queue: its memory must
// cost nothing until audio is written to it (writing zeros over it took a
// loaded machine hundreds of milliseconds for a 10-second read-ahead).
TEST(KVRCircularBuffer, MemoryIsTakenOnlyAsItIsWritten)
{
    const auto residentBytes = []() -> int64_t {
        QFile statm(QStringLiteral("/proc/self/statm"));
        if (!statm.open(QIODevice::ReadOnly))
            return int64_t(-1);
        return statm.readAll().split(' ').value(1).toLongLong() * int64_t(sysconf(_SC_PAGESIZE));
    };
    constexpr uint64_t kCapacity = 64ull << 20; // 192 MB of memory
    const int64_t before = residentBytes();
    ASSERT_GE(before, 0);
    KVRCircularBuffer buffer(kCapacity);
    const int64_t made = residentBytes();
    EXPECT_LT(made - before, int64_t(8) << 20) << "making the buffer touched its memory";

    // What is written and read back is what was committed, nothing else.
    writeSequence(buffer, 7, 4096);
    readSequence(buffer, 7, 4096);
    EXPECT_LT(residentBytes() - before, int64_t(8) << 20);
}

TEST(KVRCircularBuffer, SlidesUnreadBytesBackToTheStartInsteadOfWrapping)
{
    KVRCircularBuffer buffer(100);
    const uint8_t *base = buffer.getReadPointer();

    writeSequence(buffer, 0, 60);
    readSequence(buffer, 0, 60);
    writeSequence(buffer, 60, 60);
    readSequence(buffer, 60, 60);
    EXPECT_EQ(buffer.availableBytesForReading(), 0u);
    EXPECT_EQ(readOffset(buffer, base), 120u); // past one capacity, not slid: nothing to commit yet

    writeSequence(buffer, 120, 60); // written at byte 120, then slid to the start
    EXPECT_EQ(readOffset(buffer, base), 0u);
    EXPECT_EQ(writeOffset(buffer, base), 60u);
    EXPECT_EQ(buffer.availableBytesForReading(), 60u);
    EXPECT_EQ(buffer.availableBytesForWriting(), 40u);
    readSequence(buffer, 120, 60);

    EXPECT_EQ(buffer.totalWritten(), 180u);
    EXPECT_EQ(buffer.totalRead(), 180u);
}

TEST(KVRCircularBuffer, KeepsDataContiguousOverAnUnevenStream)
{
    // Audio-sized chunks that never line up with the capacity: every read is
    // one contiguous run that continues the byte numbering exactly.
    KVRCircularBuffer buffer(1000);
    const int writes[] = {333, 401, 17, 999, 250, 1000, 1, 640};
    int written = 0, read = 0;
    for (int round = 0; round < 50; ++round) {
        for (int w : writes) {
            if (buffer.availableBytesForWriting() < uint64_t(w))
                continue;
            writeSequence(buffer, written, w);
            written += w;
            const int chunk = int(buffer.availableBytesForReading() * 2 / 3);
            readSequence(buffer, read, chunk);
            read += chunk;
            ASSERT_LE(buffer.getReadPointer() + buffer.availableBytesForReading() + buffer.availableBytesForWriting(),
                      buffer.getWritePointer() + 2000) << "a full write must fit in memory";
        }
    }
    readSequence(buffer, read, int(buffer.availableBytesForReading()));
    EXPECT_EQ(buffer.totalRead(), buffer.totalWritten());
}

TEST(KVRCircularBuffer, CommittingNothingNeverSlides)
{
    KVRCircularBuffer buffer(100);
    const uint8_t *base = buffer.getReadPointer();
    writeSequence(buffer, 0, 100);
    readSequence(buffer, 0, 100);
    ASSERT_EQ(readOffset(buffer, base), 100u);

    buffer.advanceWritePointer(0);
    EXPECT_EQ(readOffset(buffer, base), 100u);
    EXPECT_EQ(writeOffset(buffer, base), 100u);
    EXPECT_EQ(buffer.totalWritten(), 100u);

    writeSequence(buffer, 100, 10); // the next real commit slides
    EXPECT_EQ(readOffset(buffer, base), 0u);
    readSequence(buffer, 100, 10);
}

TEST(KVRCircularBuffer, OverflowDropsTheOldestBytesAndLogsOnce)
{
    const TechnicalLogWindow technicalLog;
    KVRCircularBuffer buffer(100);
    writeSequence(buffer, 0, 80);
    EXPECT_EQ(timesLogged(technicalLog.linesSoFar(), QStringLiteral("Circular Buffer is full")), 0);

    writeSequence(buffer, 80, 50);
    const QString log = technicalLog.linesSoFar();
    EXPECT_EQ(timesLogged(log, QStringLiteral("Circular Buffer is full")), 1);
    // Level 0: a problem line.
    for (const QString &line : log.split(QStringLiteral("\r\n"))) {
        if (line.contains(QStringLiteral("Circular Buffer is full"))) {
            EXPECT_TRUE(line.startsWith(QLatin1Char('!'))) << qPrintable(line);
        }
    }
    EXPECT_EQ(buffer.availableBytesForReading(), 100u);
    EXPECT_EQ(buffer.availableBytesForWriting(), 0u);
    EXPECT_EQ(buffer.totalWritten(), 130u);
    EXPECT_EQ(buffer.totalRead(), 30u); // the dropped bytes count as read
    readSequence(buffer, 30, 100);      // the newest 100, in order
}

TEST(KVRCircularBuffer, OverflowPastOneCapacitySlidesTheNewestBytes)
{
    const TechnicalLogWindow technicalLog;
    KVRCircularBuffer buffer(100);
    const uint8_t *base = buffer.getReadPointer();
    writeSequence(buffer, 0, 100);
    writeSequence(buffer, 100, 100); // drops all of the first hundred
    EXPECT_EQ(readOffset(buffer, base), 0u);
    EXPECT_EQ(writeOffset(buffer, base), 100u);
    readSequence(buffer, 100, 100);

    writeSequence(buffer, 200, 100);
    writeSequence(buffer, 300, 60);
    writeSequence(buffer, 360, 60);
    readSequence(buffer, 320, 100);

    // One message per overflowing commit.
    const QString log = technicalLog.linesSoFar();
    EXPECT_EQ(timesLogged(log, QStringLiteral("Circular Buffer is full")), 3) << qPrintable(log);
}

TEST(KVRCircularBuffer, BytesBeingWrittenMoveWithTheSlide)
{
    KVRCircularBuffer buffer(100);
    const uint8_t *base = buffer.getReadPointer();
    writeSequence(buffer, 0, 100);
    readSequence(buffer, 0, 90); // read position 90, 10 unread

    // A writer places 30 bytes but commits only the first 20 for now.
    uint8_t *out = buffer.getWritePointer();
    for (int i = 0; i < 30; ++i)
        out[i] = uint8_t(100 + i);
    buffer.markAsBeingWritten(10);
    EXPECT_EQ(buffer.bytesBeingWritten(), 10u);
    buffer.advanceWritePointer(20);
    // Read position was 90 (< capacity): nothing slid yet.
    EXPECT_EQ(readOffset(buffer, base), 90u);

    readSequence(buffer, 90, 20); // read position 110: 10 unread, 10 more placed
    out = buffer.getWritePointer();
    buffer.advanceWritePointer(0); // nothing committed: no slide
    EXPECT_EQ(buffer.getWritePointer(), out);

    buffer.markAsBeingWritten(5);
    buffer.advanceWritePointer(5); // commits 120..124; slides the 15 unread and 5 pending
    EXPECT_EQ(readOffset(buffer, base), 0u);
    EXPECT_EQ(writeOffset(buffer, base), 15u);
    // The uncommitted bytes now follow the write pointer.
    const uint8_t *pending = buffer.getWritePointer();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(pending[i], uint8_t(125 + i)) << i;
    buffer.advanceWritePointer(5);
    readSequence(buffer, 110, 20);
}

TEST(KVRCircularBuffer, ReadingPastTheCommittedBytesStopsAtTheWritePosition)
{
    KVRCircularBuffer buffer(100);
    writeSequence(buffer, 0, 10);
    buffer.advanceReadPointer(50);
    EXPECT_EQ(buffer.availableBytesForReading(), 0u);
    EXPECT_EQ(buffer.availableBytesForWriting(), 100u);
    EXPECT_EQ(buffer.totalRead(), 10u);
    writeSequence(buffer, 10, 20);
    readSequence(buffer, 10, 20);
}

TEST(KVRCircularBuffer, ResetEmptiesTheBufferAndTheTotals)
{
    KVRCircularBuffer buffer(100);
    writeSequence(buffer, 0, 70);
    readSequence(buffer, 0, 20);
    buffer.markAsBeingWritten(3);
    buffer.reset();
    EXPECT_EQ(buffer.availableBytesForReading(), 0u);
    EXPECT_EQ(buffer.availableBytesForWriting(), 100u);
    EXPECT_EQ(buffer.getReadPointer(), buffer.getWritePointer());
    EXPECT_EQ(buffer.totalRead(), 0u);
    EXPECT_EQ(buffer.totalWritten(), 0u);
    EXPECT_EQ(buffer.bytesBeingWritten(), 0u);
    writeSequence(buffer, 7, 100);
    readSequence(buffer, 7, 100);
}
