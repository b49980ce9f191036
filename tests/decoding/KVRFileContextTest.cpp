#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRFileContext.h"
#include "KVRIOLib/decoding/KVRLiveAssetReader.h"
#include "KVRIOLib/decoding/KVRReadWatchdog.h"
#include "TestSupport.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <cstring>
#include <fcntl.h>
#include <random>
#include <unistd.h>

namespace {

// A file of `size` bytes that each tell their own offset.
QString numberedFile(int size)
{
    const QString path = QDir(vantelo::test::makeTempFolder(QStringLiteral("pages"))).filePath(QStringLiteral("data.bin"));
    QByteArray bytes(size, 0);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Reads the file through the context in random-sized pieces with random seeks
// and checks every byte against the file.
void readEverythingThrough(KVRFileContext &context, const QByteArray &expected, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<uint8_t> buffer(5000);
    for (int round = 0; round < 200; ++round) {
        const int64_t offset = std::uniform_int_distribution<int64_t>(0, expected.size() + 10)(random);
        ASSERT_EQ(KVRFileContext::fileContextSeek(&context, offset, SEEK_SET), offset);
        int64_t position = offset;
        for (int piece = 0; piece < 5; ++piece) {
            const int wanted = std::uniform_int_distribution<int>(1, int(buffer.size()))(random);
            const int got = KVRFileContext::fileContextRead(&context, buffer.data(), wanted);
            if (position >= expected.size()) {
                ASSERT_EQ(got, AVERROR_EOF) << "at " << position;
                break;
            }
            ASSERT_GT(got, 0) << "at " << position;
            ASSERT_LE(got, wanted);
            ASSERT_EQ(QByteArray(reinterpret_cast<const char *>(buffer.data()), got), expected.mid(position, got))
                << "at " << position;
            position += got;
        }
    }
}

} // namespace

TEST(KVRFileContext, PagedAndDirectReadsDeliverTheFileAsItIs)
{
    const QString path = numberedFile(100000);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();

    for (int pages : {0, 1, 3}) {
        SCOPED_TRACE(pages);
        KVRFileContext context;
        context.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        ASSERT_GE(context.fd, 0);
        EXPECT_TRUE(context.disableFileCache());
        context.allocateMemoryPages(pages, 4096 * 3, 4096);
        EXPECT_EQ(context.usesMemoryPages, pages > 0);
        EXPECT_EQ(context.numberOfMemoryPages, pages);
        EXPECT_EQ(KVRFileContext::fileContextSeek(&context, 0, AVSEEK_SIZE), expected.size());
        readEverythingThrough(context, expected, 17u + unsigned(pages));

        // Changing the ring keeps the position reached.
        ASSERT_EQ(KVRFileContext::fileContextSeek(&context, 12345, SEEK_SET), 12345);
        uint8_t byte = 0;
        ASSERT_EQ(KVRFileContext::fileContextRead(&context, &byte, 1), 1);
        context.allocateMemoryPages(2, 8192, 4096);
        ASSERT_EQ(KVRFileContext::fileContextRead(&context, &byte, 1), 1);
        EXPECT_EQ(byte, uint8_t(expected.at(12346)));
        context.freeMemoryPages();
        ASSERT_EQ(KVRFileContext::fileContextRead(&context, &byte, 1), 1);
        EXPECT_EQ(byte, uint8_t(expected.at(12347)));
        ::close(context.fd);
    }
}

// Pages of a huge page or more are mappings of their own, rounded up to whole
// huge pages and aligned by hand: each must still hold its whole size at the
// alignment asked for, whatever the two are.
TEST(KVRFileContext, LargePagesHoldTheirWholeSizeAtTheirAlignment)
{
    constexpr uint64_t MiB = 1 << 20;
    const struct {
        uint64_t size;
        std::size_t alignment;
    } cases[] = {
        {4096 * 3, 4096},         // small: from the heap
        {2 * MiB, 4096},          // exactly a huge page (on x86-64)
        {2 * MiB + 4096, 4096},   // a huge page and a bit
        {6127616, 4096},          // a ring page of a 1080 intra clip
        {3 * MiB, 8 * MiB},       // an alignment larger than a huge page
        {5 * MiB + 512, 1 * MiB}, // an alignment between the two
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes at " << c.alignment);
        KVRMemoryPage::Data data = KVRMemoryPage::allocate(c.size, c.alignment);
        ASSERT_TRUE(data);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(data.get()) % c.alignment, 0u);
        // Every byte is writable and keeps what was written.
        std::memset(data.get(), 0x5A, std::size_t(c.size));
        data.get()[c.size - 1] = 0xA5;
        EXPECT_EQ(data.get()[0], 0x5A);
        EXPECT_EQ(data.get()[c.size - 1], 0xA5);
    }
    EXPECT_FALSE(KVRMemoryPage::allocate(0, 4096));
    EXPECT_FALSE(KVRMemoryPage::allocate(4 * MiB, 3000)); // no power of two

    // A file larger than a huge page, read through two pages larger than one.
    const QString path = numberedFile(int(5 * MiB + 777));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray expected = file.readAll();
    KVRFileContext context;
    context.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    ASSERT_GE(context.fd, 0);
    context.allocateMemoryPages(2, 2 * MiB + 512 * 1024, 4096);
    ASSERT_EQ(context.numberOfMemoryPages, 2);
    readEverythingThrough(context, expected, 29u);
    ::close(context.fd);
}

TEST(KVRFileContext, PageFillsAreReportedToTheReader)
{
    const QString path = numberedFile(50000);
    auto reader = KVRLiveAssetReader::create();
    KVRFileContext context;
    context.fd = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    context.assetReader = reader.get();
    context.watchedAssetReader = reader;
    context.allocateMemoryPages(1, 16384, 4096);
    std::vector<uint8_t> buffer(60000);
    int total = 0;
    while (true) {
        const int got = KVRFileContext::fileContextRead(&context, buffer.data() + total, int(buffer.size()) - total);
        if (got <= 0)
            break;
        total += got;
    }
    EXPECT_EQ(total, 50000);
    // Four pages of data and one that found the end: ten frames each.
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 50);
    ::close(context.fd);
}

TEST(KVRReadWatchdog, AStalledReadShowsEveryHalfSecondFromOneSecondOn)
{
    auto reader = KVRLiveAssetReader::create();
    QElapsedTimer clock;
    clock.start();
    const auto watchdog = KVRReadWatchdog::arm(reader);
    double total = 0;
    qint64 firstReportMs = -1;
    ASSERT_TRUE(vantelo::test::spinUntil(
        [&] {
            const double added = reader->diskReadPerformanceElapsedTime();
            if (added > 0 && firstReportMs < 0)
                firstReportMs = clock.elapsed();
            total += added;
            return total >= 1.5;
        },
        std::chrono::seconds(20)));
    EXPECT_GE(firstReportMs, 950);
    EXPECT_DOUBLE_EQ(total, 1.5); // 0.5 s a check
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 0);

    // Once the read has returned, nothing more comes.
    watchdog->finish();
    vantelo::test::spinFor(std::chrono::milliseconds(1200));
    EXPECT_EQ(reader->diskReadPerformanceElapsedTime(), 0.0);
}

TEST(KVRReadWatchdog, EndsWithItsReader)
{
    std::weak_ptr<KVRReadWatchdog> watched;
    {
        auto reader = KVRLiveAssetReader::create();
        watched = KVRReadWatchdog::arm(reader);
        // The reader goes while its read is still being watched.
    }
    ASSERT_FALSE(watched.expired());
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return watched.expired(); }, std::chrono::seconds(10)));
}
