#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRMutex.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "PlayerItemTestSupport.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <functional>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace playeritemtest;
using namespace std::chrono_literals;

namespace {

class KVRPlayerItemLifetimeTest : public ::testing::Test
{
protected:
    void SetUp() override { context = std::make_shared<KVROpenGLContext>(); }

    std::shared_ptr<KVROpenGLContext> context;
};

// Waits (at most the timeout) for the predicate, without the event loop.
bool waitUntil(const std::function<bool()> &predicate, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Holds the GL context's lock on a thread of its own, as the renderer does
// during its pass, until told to let go.
class RendererHoldingTheContext
{
public:
    explicit RendererHoldingTheContext(KVROpenGLContext &context)
        : m_thread([this, &context] {
              context.lock();
              m_holding = true;
              while (!m_letGo)
                  std::this_thread::sleep_for(1ms);
              context.unlock();
          })
    {
        while (!m_holding)
            std::this_thread::sleep_for(1ms);
    }
    ~RendererHoldingTheContext()
    {
        m_letGo = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_holding{false};
    std::atomic<bool> m_letGo{false};
    std::thread m_thread;
};

} // namespace

TEST_F(KVRPlayerItemLifetimeTest, ReleasedAtAnyMomentTheItemLetsItsSessionGoWithoutGL)
{
    struct Moment
    {
        const char *name;
        // Brings the item to the moment; runs on the test thread.
        std::function<void(ItemUnderTest &)> reach;
    };
    const QVariantMap clip = clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv")));
    const Moment moments[] = {
        {"created, before the session initialised",
         [&](ItemUnderTest &test) {
             test.make(clip, context);
             EXPECT_EQ(test.on([&] { return test.item->itemState(); }), KVRPlayerItemStateNotInitialized);
         }},
        {"reading",
         [&](ItemUnderTest &test) {
             test.make(clip, context);
             ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("initialize")));
             // Buffering has just started when the item goes.
             test.on([&] { test.item->startReading(); });
         }},
        {"ready",
         [&](ItemUnderTest &test) {
             test.make(clip, context);
             test.on([&] { test.item->startReading(); });
             ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("ready")));
         }},
        {"finished",
         [&](ItemUnderTest &test) {
             test.make(clip, context);
             test.on([&] { test.item->startReading(); });
             ASSERT_TRUE(test.delegate->waitFor(QStringLiteral("decompressAll"), 1, 60s));
             test.on([&] { test.item->setIsFinished(true); });
             EXPECT_EQ(test.delegate->count(QStringLiteral("renderAll")), 1);
         }},
    };
    for (const Moment &moment : moments) {
        SCOPED_TRACE(moment.name);
        ItemUnderTest test;
        moment.reach(test);
        ASSERT_TRUE(test.item);
        const std::weak_ptr<KVRSessionBase> session = test.item->decompressionSession();
        const std::weak_ptr<KVRPlayerItem> item = test.item;
        ASSERT_FALSE(session.expired());
        const std::size_t textures = context->pendingTextureCount();
        const std::size_t buffers = context->pendingBufferCount();
        const std::size_t frameBuffers = context->pendingFrameBufferCount();
        {
            // Release and discard complete while the renderer holds the
            // context: neither waits for its lock nor needs it current.
            RendererHoldingTheContext renderer(*context);
            test.release();
            EXPECT_TRUE(item.expired()) << "reports queued before the release hold it only until they ran";
            EXPECT_TRUE(waitUntil([&] { return session.expired(); }, 10s)) << "the session outlived its discard";
        }
        // The item made no GL object, so it queued none.
        EXPECT_EQ(context->pendingTextureCount(), textures);
        EXPECT_EQ(context->pendingBufferCount(), buffers);
        EXPECT_EQ(context->pendingFrameBufferCount(), frameBuffers);
        EXPECT_TRUE(test.delegate->allOnQueue());
    }
}

// A clip whose file is a FIFO (that could deliver the header of a sound file
// and then nothing, stalling whoever reads it) is refused at once without
// reading from it, and holds up no other clip's set-up.
TEST_F(KVRPlayerItemLifetimeTest, AClipOnAPipeIsRefusedAtOnceAndHoldsUpNoOtherClip)
{
    QFile source(vantelo::test::fixturePath(QStringLiteral("tone_200ms.aiff")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray start = source.read(2048);
    ASSERT_EQ(start.size(), 2048);

    const QString path =
        QDir(vantelo::test::makeTempFolder(QStringLiteral("fifo"))).filePath(QStringLiteral("stall.aiff"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0) << std::strerror(errno);
    // Read and write ends in one: an open would not wait, and the pipe stays
    // open (never at its end) until the test closes it.
    const int fifo = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fifo, 0);
    ASSERT_EQ(::write(fifo, start.constData(), std::size_t(start.size())), start.size());

    ItemUnderTest refused(clipDictionary(QUrl::fromLocalFile(path)), context);
    ItemUnderTest other(clipDictionary(fixtureURL(QStringLiteral("dv_pal.dv"))), context);
    EXPECT_TRUE(refused.delegate->waitFor(QStringLiteral("initialize"), 1, 5s)) << "the pipe was not refused at once";
    EXPECT_TRUE(refused.on([&] { return !refused.item->isValid(); }));
    EXPECT_TRUE(other.delegate->waitFor(QStringLiteral("initialize"), 1, 5s)) << "the other clip waited";
    EXPECT_EQ(other.on([&] { return other.item->itemState(); }), KVRPlayerItemStateInitialized);

    // Nothing was taken from the pipe.
    int pending = -1;
    ASSERT_EQ(::ioctl(fifo, FIONREAD, &pending), 0);
    EXPECT_EQ(pending, start.size());
    ::close(fifo);
}

// Codec opening keeps the shared lock; reading a clip's information does not
// need it.
TEST_F(KVRPlayerItemLifetimeTest, ClipsInitialiseWhileTheCodecLockIsHeld)
{
    KVRMutex::sharedMutex().lock();
    const char *files[] = {"dv_pal.dv", "h264_720p50.ts", "tone_48k_stereo.wav", "still_320x240.jpg"};
    std::vector<std::unique_ptr<ItemUnderTest>> items;
    for (const char *file : files)
        items.push_back(std::make_unique<ItemUnderTest>(clipDictionary(fixtureURL(QString::fromLatin1(file))), context));
    for (std::size_t i = 0; i < items.size(); ++i)
        EXPECT_TRUE(items[i]->delegate->waitFor(QStringLiteral("initialize"), 1, 5s)) << files[i];
    KVRMutex::sharedMutex().unlock();
}
