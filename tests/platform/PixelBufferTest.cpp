/*
 * Checks pixel buffers from the bottom up: how rows and planes are laid out, which requests are
 * refused, how borrowed memory is kept alive, and how shared memory is recycled and mapped
 * elsewhere. Global buffers get an ID from the process-wide SurfaceRegistry, and MappedSurface
 * turns a socket path and that ID back into a mapping. The registry's count and the spare memory
 * of SharedMemorySegment are shared by the whole process, so the tests either clear them first or
 * compare with a value read beforehand. One test runs in two roles, parent and child, chosen by
 * environment variables.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>

#include "TestSupport.h"

extern "C" {
#include <libavcodec/packet.h>
}

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "platform/BlockBuffer.h"
#include "platform/MappedSurface.h"
#include "platform/PixelBuffer.h"
#include "platform/SharedMemorySegment.h"
#include "platform/SurfaceRegistry.h"

using namespace platform;

namespace {

// Both variables are set only for the child that the cross-process test starts. The presence of
// the path alone selects the child's role, so setting it by hand makes that test look for a server
// instead of starting one.
const char *kChildPathVariable = "VANTELO_TEST_SURFACE_PATH";
const char *kChildIDVariable = "VANTELO_TEST_SURFACE_ID";

// Video black in '2vuy': Cb 80, Y 10, Cr 80, Y 10.
void fillBlack2vuy(PixelBuffer &buffer)
{
    // Four bytes cover two pixels, which share one Cb and one Cr, so the pattern has to start at a
    // multiple of four bytes in the row.
    static const uint8_t pattern[4] = {0x80, 0x10, 0x80, 0x10};
    for (int y = 0; y < buffer.height(); ++y) {
        uint8_t *row = buffer.baseAddress() + std::size_t(y) * buffer.bytesPerRow();
        // The loop runs over the stride, not the width, so row padding is written as well. The
        // bound x + 4 keeps the last copy inside the row; a remainder of one to three bytes would
        // stay untouched.
        for (std::size_t x = 0; x + 4 <= buffer.bytesPerRow(); x += 4)
            std::memcpy(row + x, pattern, 4);
    }
}

} // namespace

// Each expected row is the bytes the pixels need, rounded up to the alignment. For 1366 BGRA
// pixels that is 5464 bytes, which gives 5472 at 16 and 5632 at 256. The 10-bit format first fills
// whole groups of 48 pixels in 128 bytes: 1280 pixels need 27 groups, so 3456 bytes. Planar 4:2:0
// halves odd sizes upwards: 721x487 has chroma of 361x244, and 361 is padded to 368.
TEST(PixelBuffer, LayoutsOfTheFormatsTable)
{
    struct Case {
        FourCC format;
        int width, height;
        int alignment;
        std::vector<std::size_t> bytesPerRow; // per plane
        std::vector<int> planeHeights;
    } cases[] = {
        {kPixelFormat422YpCbCr8, 1920, 1080, 16, {3840}, {1080}},
        {kPixelFormat422YpCbCr8, 1366, 768, 16, {2736}, {768}},     // 2732 rounded up to 16
        {kPixelFormat422YpCbCr8, 721, 486, 16, {1456}, {486}},      // odd width: whole pixel pairs
        {kPixelFormat422YpCbCr8_yuvs, 720, 576, 16, {1440}, {576}},
        {kPixelFormat422YpCbCr10, 1920, 1080, 16, {5120}, {1080}},  // 40 groups of 48 pixels
        {kPixelFormat422YpCbCr10, 1280, 720, 16, {3456}, {720}},    // 27 groups
        {kPixelFormat422YpCbCr10, 720, 486, 16, {1920}, {486}},     // 15 groups
        {kPixelFormat32BGRA, 1366, 768, 16, {5472}, {768}},
        {kPixelFormat32BGRA, 1366, 768, 256, {5632}, {768}},
        {kPixelFormat32ARGB, 1920, 1080, 16, {7680}, {1080}},
        {kPixelFormat32RGBA, 3, 2, 1, {12}, {2}},
        {kPixelFormat420YpCbCr8Planar, 1920, 1080, 16, {1920, 960, 960}, {1080, 540, 540}},
        {kPixelFormat420YpCbCr8Planar, 721, 487, 16, {736, 368, 368}, {487, 244, 244}},
        {kPixelFormat420YpCbCr8BiPlanarVideoRange, 1280, 720, 64, {1280, 1280}, {720, 360}},
    };
    for (const Case &c : cases) {
        // Several cases share a format, so the width is added to tell which one failed.
        SCOPED_TRACE(c.format.toString().toStdString() + " " + std::to_string(c.width));
        PixelBuffer::Attributes attributes{c.format, c.width, c.height};
        attributes.bytesPerRowAlignment = c.alignment;
        const auto buffer = PixelBuffer::create(attributes);
        ASSERT_TRUE(buffer);
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // lists by the buffer's own plane count.
        ASSERT_EQ(buffer->planeCount(), int(c.bytesPerRow.size()));
        EXPECT_EQ(buffer->isPlanar(), c.bytesPerRow.size() > 1);
        for (int p = 0; p < buffer->planeCount(); ++p) {
            EXPECT_EQ(buffer->bytesPerRowOfPlane(p), c.bytesPerRow[p]);
            EXPECT_EQ(buffer->heightOfPlane(p), c.planeHeights[p]);
            // Planes start aligned, one after the other, and fit the memory.
            const uintptr_t start = reinterpret_cast<uintptr_t>(buffer->baseAddressOfPlane(p));
            // The start of a plane is aligned to 64 bytes whatever row alignment was asked for,
            // even in the case that asks for 1.
            EXPECT_EQ(start % 64, 0u);
            if (p > 0) {
                // A gap between planes is allowed, since the start alignment can need one. At
                // 721x487 the first plane takes 736 * 487 = 358432 bytes, 32 past a multiple of
                // 64, so the second cannot follow directly.
                EXPECT_GE(buffer->baseAddressOfPlane(p),
                          buffer->baseAddressOfPlane(p - 1)
                              + buffer->bytesPerRowOfPlane(p - 1) * buffer->heightOfPlane(p - 1));
            }
        }
        // The memory starts zeroed and can be written end to end.
        EXPECT_EQ(buffer->baseAddress()[0], 0);
        // Writing dataSize() bytes from the first plane checks that the reported size is really
        // backed by writable memory, padding and later planes included.
        std::memset(buffer->baseAddress(), 0xab, buffer->dataSize());
        EXPECT_EQ(buffer->baseAddressOfPlane(buffer->planeCount()), nullptr);
    }
}

// A refused request gives no buffer and reports its reason through the optional result pointer.
// Size, format and attribute errors have separate codes, so each case breaks just one thing in an
// otherwise usable request; the alignment of 24, for instance, is not a power of two.
TEST(PixelBuffer, RefusesUnusableAttributesWithTheirCodes)
{
    struct Case {
        PixelBuffer::Attributes attributes;
        PixelBufferResult expected;
    } cases[] = {
        {{FourCC("yuv2"), 1920, 1080}, PixelBufferResult::InvalidPixelFormat},
        {{kPixelFormat422YpCbCr8, 0, 1080}, PixelBufferResult::InvalidSize},
        {{kPixelFormat422YpCbCr8, 1920, -1}, PixelBufferResult::InvalidSize},
        {{kPixelFormat422YpCbCr8, 100000, 1080}, PixelBufferResult::InvalidSize},
        {{kPixelFormat422YpCbCr8, 1920, 1080, 24}, PixelBufferResult::InvalidPixelBufferAttributes},
        {{kPixelFormat422YpCbCr8, 1920, 1080, 16, 0}, PixelBufferResult::InvalidPixelBufferAttributes},
    };
    for (const Case &c : cases) {
        // Starting from Success means that a refusal which forgets to write its code fails the
        // comparison below.
        PixelBufferResult result = PixelBufferResult::Success;
        EXPECT_FALSE(PixelBuffer::create(c.attributes, &result));
        EXPECT_EQ(result, c.expected);
    }
}

TEST(PixelBuffer, LockCountsAndAttachments)
{
    const auto buffer = PixelBuffer::create({kPixelFormat32BGRA, 16, 16});
    // An unlock without a lock must be refused rather than take the count below zero, which would
    // leave a later lock looking unlocked.
    EXPECT_EQ(buffer->unlockBaseAddress(), PixelBufferResult::InvalidArgument); // never locked
    EXPECT_EQ(buffer->lockBaseAddress(PixelBuffer::LockReadOnly), PixelBufferResult::Success);
    EXPECT_TRUE(buffer->isLocked());
    // The unlock passes the same flag as the lock it ends.
    EXPECT_EQ(buffer->unlockBaseAddress(PixelBuffer::LockReadOnly), PixelBufferResult::Success);
    EXPECT_FALSE(buffer->isLocked());

    buffer->setAttachment(PixelBuffer::kFieldCountKey, 2);
    buffer->setAttachment(PixelBuffer::kYCbCrMatrixKey, QStringLiteral("ITU_R_709_2"));
    EXPECT_EQ(buffer->attachment(PixelBuffer::kFieldCountKey).toInt(), 2);
    EXPECT_EQ(buffer->attachments().size(), 2);
    buffer->removeAttachment(PixelBuffer::kFieldCountKey);
    // A removed key reads back as an invalid QVariant, which differs from a stored zero or empty
    // text.
    EXPECT_FALSE(buffer->attachment(PixelBuffer::kFieldCountKey).isValid());
}

TEST(PixelBuffer, WrapsPacketBytesOfRawVideoWithoutCopying)
{
    // One '2vuy' frame of 8x2 as a demuxer delivers it: rows of 16 bytes.
    AVPacket *packet = av_packet_alloc();
    // The packet gets a reference-counted buffer of 32 bytes, two rows of 16. That counting is
    // what lets the bytes outlive the packet itself.
    ASSERT_EQ(av_new_packet(packet, 32), 0);
    for (int i = 0; i < 32; ++i)
        packet->data[i] = uint8_t(i);
    // Taken before the packet is freed, so that the picture's address can be compared with the
    // original one: equal addresses prove that nothing was copied.
    const uint8_t *bytes = packet->data;
    std::shared_ptr<PixelBuffer> frame;
    {
        const BlockBuffer block = BlockBuffer::referencingPacket(*packet);
        // The packet goes before the picture is made, and the block goes at the end of this scope.
        // From then on only the picture keeps the bytes alive.
        av_packet_free(&packet);
        // The stride is worked out from the block: 32 bytes over 2 rows is 16, exactly what 8
        // pixels of 2 bytes need.
        frame = PixelBuffer::wrapBlock(kPixelFormat422YpCbCr8, 8, 2, block.size() / 2, block);
    }
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->baseAddress(), bytes);
    EXPECT_EQ(frame->bytesPerRow(), 16u);
    EXPECT_EQ(frame->baseAddress()[31], 31); // still alive through the picture
    EXPECT_EQ(frame->surfaceID(), 0u);
    EXPECT_FALSE(frame->hasSurface());

    // Rows shorter than the width needs, or memory short of the rows: refused.
    uint8_t memory[64] = {};
    PixelBufferResult result = PixelBufferResult::Success;
    // Eight pixels need 16 bytes a row, so a stride of 12 would make the rows overlap.
    EXPECT_FALSE(PixelBuffer::wrapMemory(kPixelFormat422YpCbCr8, 8, 2, 12, memory, sizeof memory, nullptr, &result));
    EXPECT_EQ(result, PixelBufferResult::InvalidArgument);
    // Five rows of 16 bytes need 80, more than the 64 there are.
    EXPECT_FALSE(PixelBuffer::wrapMemory(kPixelFormat422YpCbCr8, 8, 5, 16, memory, sizeof memory, nullptr, &result));
    EXPECT_FALSE(PixelBuffer::wrapMemory(kPixelFormat422YpCbCr8, 8, 2, 16, nullptr, 64, nullptr, &result));
    // One base address and one stride cannot describe three planes, so a planar format is refused
    // by its format even though the memory would be large enough.
    EXPECT_FALSE(PixelBuffer::wrapMemory(kPixelFormat420YpCbCr8Planar, 8, 2, 16, memory, 64, nullptr, &result));
    EXPECT_EQ(result, PixelBufferResult::InvalidPixelFormat);
    // Four rows of 16 fill the 64 bytes exactly, so the limit itself is accepted. The result
    // pointer may be left out.
    EXPECT_TRUE(PixelBuffer::wrapMemory(kPixelFormat422YpCbCr8, 8, 4, 16, memory, sizeof memory, nullptr));
}

// A new picture's memory is there when it is made: writing the whole of it
// costs no page fault (a 1080 picture would otherwise take about a thousand).
TEST(PixelBuffer, ANewPictureIsWrittenWithoutAFaultAPage)
{
    // Spare memory left by an earlier test already has its pages in place. Dropping it first makes
    // the count below speak for newly made memory.
    SharedMemorySegment::releaseSpares();
    PixelBuffer::Attributes attributes;
    attributes.pixelFormat = kPixelFormat422YpCbCr8;
    attributes.width = 1920;
    attributes.height = 1080;
    const auto buffer = PixelBuffer::create(attributes);
    ASSERT_TRUE(buffer);
    // The lock is taken before the first reading, so whatever it costs is not counted as part of
    // the writing.
    ASSERT_EQ(buffer->lockBaseAddress(), PixelBufferResult::Success);
    // Used only in the failure message: 3840 * 1080 is 4147200 bytes, about 1013 pages of 4096.
    const std::size_t bytes = buffer->bytesPerRow() * std::size_t(buffer->height());

    // Counts the faults of the calling thread alone, so other threads of the test program cannot
    // disturb the result. Minor and major faults are added, as either would mean a page was not
    // there yet.
    const auto faults = [] {
        rusage usage{};
        getrusage(RUSAGE_THREAD, &usage);
        return usage.ru_minflt + usage.ru_majflt;
    };
    const long before = faults();
    fillBlack2vuy(*buffer);
    const long during = faults() - before;
    buffer->unlockBaseAddress();
    // The bound is a little above zero because the thread can also fault on pages that are not the
    // picture's, such as its code or stack.
    EXPECT_LT(during, 8) << "pages of " << bytes << " bytes";
}

TEST(SharedMemorySegment, OwnerOnlySealedAndHandedOutReadOnly)
{
    // The size asked for is deliberately not a whole number of pages; with pages of 4096 bytes,
    // 10000 becomes 12288.
    const auto segment = SharedMemorySegment::create(10000, "test");
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->size() % std::size_t(sysconf(_SC_PAGESIZE)), 0u);
    EXPECT_GE(segment->size(), 10000u);

    struct stat info{};
    ASSERT_EQ(fstat(segment->fileDescriptor(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Without close-on-exec, any program started by this process would inherit a writable
    // descriptor to the memory.
    EXPECT_TRUE(fcntl(segment->fileDescriptor(), F_GETFD) & FD_CLOEXEC);
    // No one holding the memory can shrink it under another's mapping.
    EXPECT_NE(ftruncate(segment->fileDescriptor(), 4096), 0);

    const int readOnly = segment->openReadOnlyDescriptor();
    ASSERT_GE(readOnly, 0);
    // The kernel refuses a shared writable mapping of a descriptor opened read-only, so a receiver
    // cannot gain write access by asking for it.
    EXPECT_EQ(mmap(nullptr, segment->size(), PROT_READ | PROT_WRITE, MAP_SHARED, readOnly, 0), MAP_FAILED);
    void *view = mmap(nullptr, segment->size(), PROT_READ, MAP_SHARED, readOnly, 0);
    ASSERT_NE(view, MAP_FAILED);
    // Index 9999 is the last byte asked for. The write goes through the segment after the
    // read-only view was made, so seeing it there proves both map the same memory.
    segment->data()[9999] = 42;
    EXPECT_EQ(static_cast<const uint8_t *>(view)[9999], 42); // the same memory
    munmap(view, segment->size());
    close(readOnly);
}

// A segment that goes leaves its memory to the next one of its size, which
// still starts zeroed; one whose memory was handed to another process never
// does, so what that process maps keeps showing the old bytes; and no more
// than the limit is kept, the oldest going first.
TEST(SharedMemorySegment, MemoryOfAGoneSegmentIsReusedZeroedUnlessItWasHandedOut)
{
    // spareBytes() is a total for the process, and the exact comparisons below hold only when it
    // starts at zero.
    SharedMemorySegment::releaseSpares();
    // Whole pages are used so that no rounding takes place and spareBytes() can be compared
    // directly with the size asked for.
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    const std::size_t size = 3 * page;

    auto first = SharedMemorySegment::create(size, "test");
    ASSERT_TRUE(first);
    std::memset(first->data(), 0x5a, size);
    // Kept only to compare addresses later; the segment it points into is gone after the reset
    // below.
    const uint8_t *firstMemory = first->data();
    first.reset();
    EXPECT_EQ(SharedMemorySegment::spareBytes(), size);

    // Another size does not take it.
    const auto other = SharedMemorySegment::create(2 * page, "test");
    ASSERT_TRUE(other);
    EXPECT_EQ(SharedMemorySegment::spareBytes(), size);

    const auto second = SharedMemorySegment::create(size, "test");
    ASSERT_TRUE(second);
    // The same address comes back, so the mapping itself was kept, not just the memory behind it.
    EXPECT_EQ(second->data(), firstMemory);
    EXPECT_EQ(SharedMemorySegment::spareBytes(), 0u);
    EXPECT_TRUE(std::all_of(second->data(), second->data() + size, [](uint8_t byte) { return byte == 0; }));

    auto handedOut = SharedMemorySegment::create(size, "test");
    ASSERT_TRUE(handedOut);
    handedOut->data()[0] = 42;
    // Handing out a descriptor is what bars the memory from reuse, since the segment cannot know
    // how long the receiver keeps its mapping.
    const int readOnly = handedOut->openReadOnlyDescriptor();
    ASSERT_GE(readOnly, 0);
    void *view = mmap(nullptr, size, PROT_READ, MAP_SHARED, readOnly, 0);
    // The mapping stays valid after its descriptor is closed, and here it plays the part of the
    // other process.
    close(readOnly);
    ASSERT_NE(view, MAP_FAILED);
    handedOut.reset();
    EXPECT_EQ(SharedMemorySegment::spareBytes(), 0u);
    const auto next = SharedMemorySegment::create(size, "test");
    ASSERT_TRUE(next);
    // If the memory had been reused, this 7, or the zeroing before it, would show through the old
    // view in place of 42.
    next->data()[0] = 7;
    EXPECT_EQ(static_cast<const uint8_t *>(view)[0], 42);
    munmap(view, size);

    // Over the limit the oldest goes. Untouched, these pages cost no memory.
    const std::size_t large = SharedMemorySegment::kSpareBytesLimit / 2 + page;
    // Each is half the limit plus a page, so either one fits alone but the two together do not.
    auto older = SharedMemorySegment::create(large, "test");
    auto newer = SharedMemorySegment::create(large, "test");
    ASSERT_TRUE(older && newer);
    older.reset();
    newer.reset();
    EXPECT_EQ(SharedMemorySegment::spareBytes(), large);
    SharedMemorySegment::releaseSpares();
    EXPECT_EQ(SharedMemorySegment::spareBytes(), 0u);
}

// Kept memory nobody takes goes back to the system once its keep time is
// over, without any further segment coming or going.
TEST(SharedMemorySegment, KeptMemoryIsGivenBackAfterTheKeepTime)
{
    SharedMemorySegment::releaseSpares();
    const std::size_t size = 5 * std::size_t(sysconf(_SC_PAGESIZE));
    // Read before the segment goes, so the time measured at the end cannot come out shorter than
    // the time the memory was really kept.
    const auto kept = std::chrono::steady_clock::now();
    SharedMemorySegment::create(size, "test").reset();
    ASSERT_EQ(SharedMemorySegment::spareBytes(), size);
    const auto deadline = kept + SharedMemorySegment::kSpareKeepTime + std::chrono::seconds(5);
    // Only the total is polled, and no segment is made or dropped meanwhile, so the release has to
    // happen by itself. The deadline allows five seconds beyond the keep time for a slow machine.
    while (SharedMemorySegment::spareBytes() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SharedMemorySegment::spareBytes(), 0u);
    // The loop ends soon after the total reaches zero, so memory given back much too early fails
    // here.
    EXPECT_GE(std::chrono::steady_clock::now() - kept, SharedMemorySegment::kSpareKeepTime);
}

// The parent fills a global '2vuy' buffer with black and starts this same
// test in a child process, which maps the buffer by its ID and reads the
// pattern back.
TEST(PixelBuffer, GlobalBufferIsMappedByItsIDInAnotherProcess)
{
    // The child's half: it asks the parent's socket for the surface and then returns, so it never
    // reaches the code that starts a child.
    if (qEnvironmentVariableIsSet(kChildPathVariable)) {
        const QString path = qEnvironmentVariable(kChildPathVariable);
        const uint32_t id = qEnvironmentVariable(kChildIDVariable).toUInt();
        QString error;
        const auto surface = MappedSurface::open(path, id, &error);
        ASSERT_TRUE(surface) << error.toStdString();
        EXPECT_EQ(surface->pixelFormat(), kPixelFormat422YpCbCr8);
        EXPECT_EQ(surface->width(), 1920);
        EXPECT_EQ(surface->height(), 1080);
        // The loop below relies on rows of 3840 bytes without padding, so another stride must stop
        // the test here.
        ASSERT_EQ(surface->bytesPerRow(), 3840u);
        // Mismatches are counted and checked once, because a check for each of the 1036800 groups
        // of four bytes could flood the output.
        int wrong = 0;
        for (int y = 0; y < surface->height(); ++y) {
            const uint8_t *row = surface->baseAddress() + std::size_t(y) * surface->bytesPerRow();
            for (int x = 0; x < 3840; x += 4)
                wrong += row[x] != 0x80 || row[x + 1] != 0x10 || row[x + 2] != 0x80 || row[x + 3] != 0x10;
        }
        EXPECT_EQ(wrong, 0);
        // An ID that is not served is an error, not a picture.
        EXPECT_FALSE(MappedSurface::open(path, id + 1000, &error));
        EXPECT_TRUE(error.contains(QStringLiteral("no surface")));
        return;
    }

    PixelBuffer::Attributes attributes{kPixelFormat422YpCbCr8, 1920, 1080};
    attributes.global = true;
    const auto buffer = PixelBuffer::create(attributes);
    ASSERT_TRUE(buffer);
    ASSERT_NE(buffer->surfaceID(), 0u);
    // The picture is filled before the child starts, so the child needs no signal that the content
    // is ready.
    fillBlack2vuy(*buffer);

    const QString socketPath = SurfaceRegistry::instance().socketPath();
    ASSERT_FALSE(socketPath.isEmpty());
    EXPECT_EQ(socketPath, SurfaceRegistry::socketPathForProcess(QCoreApplication::applicationPid()));
    // Only this user may even reach the socket.
    EXPECT_EQ(QFileInfo(socketPath).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther
                                                     | QFile::WriteOther),
              QFile::Permissions());

    // The filter limits the child to this one test, and the environment gives it the socket and
    // the ID. The buffer must stay alive until this returns, as its ID goes with it.
    const vantelo::test::ProgramRun child = vantelo::test::runProgram(
        QCoreApplication::applicationFilePath(),
        {QStringLiteral("--gtest_filter=PixelBuffer.GlobalBufferIsMappedByItsIDInAnotherProcess")},
        {{QString::fromLatin1(kChildPathVariable), socketPath},
         {QString::fromLatin1(kChildIDVariable), QString::number(buffer->surfaceID())}},
        std::chrono::seconds(60), true);
    ASSERT_TRUE(child.finished);
    const QString output = QString::fromLocal8Bit(child.output);
    EXPECT_TRUE(child.normalExit);
    EXPECT_EQ(child.exitCode, 0) << output.toStdString();
    // A filter that matches no test also ends with exit code 0, so the output has to show that one
    // test really ran and passed.
    EXPECT_TRUE(output.contains(QStringLiteral("[  PASSED  ] 1 test"))) << output.toStdString();
}

TEST(PixelBuffer, SurfaceIDsAreUniqueAndGoWithTheirBuffers)
{
    PixelBuffer::Attributes attributes{kPixelFormat32BGRA, 32, 32};
    attributes.global = true;
    // Other buffers may be registered already, so the checks use the difference from this count.
    const int before = SurfaceRegistry::instance().count();
    auto a = PixelBuffer::create(attributes);
    auto b = PixelBuffer::create(attributes);
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->surfaceID(), b->surfaceID());
    EXPECT_EQ(SurfaceRegistry::instance().count(), before + 2);
    // Saved before the buffer goes, to ask afterwards for an ID that was once served.
    const uint32_t id = a->surfaceID();
    a.reset();
    EXPECT_EQ(SurfaceRegistry::instance().count(), before + 1);
    QString error;
    EXPECT_FALSE(MappedSurface::open(SurfaceRegistry::instance().socketPath(), id, &error));
    EXPECT_TRUE(error.contains(QStringLiteral("no surface"))) << error.toStdString();

    // A mapping outlives the buffer it came from.
    auto mapped = MappedSurface::open(SurfaceRegistry::instance().socketPath(), b->surfaceID(), &error);
    ASSERT_TRUE(mapped) << error.toStdString();
    // Written after the mapping was made, so reading 77 back shows shared memory rather than a
    // copy taken when it was opened.
    b->baseAddress()[5] = 77;
    b.reset();
    EXPECT_EQ(mapped->baseAddress()[5], 77);

    // Not global: no ID.
    EXPECT_EQ(PixelBuffer::create({kPixelFormat32BGRA, 32, 32})->surfaceID(), 0u);
    // No server there.
    EXPECT_FALSE(MappedSurface::open(QStringLiteral("/nonexistent/socket"), 1, &error));
    EXPECT_FALSE(error.isEmpty());
}
