// The video mixer's interlaced output (each field on its own rows) and its
// bounded waits: a render that stalls, and a stop while a pull waits.

#include "MixerTestSupport.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/FourCC.h"

#include <QOpenGLFunctions_3_3_Core>

#include <condition_variable>
#include <future>

#include <gtest/gtest.h>

using namespace mixertest;

namespace {

// Fills the whole draw buffer: white at its odd-numbered renders (a frame's
// first field), dark grey at the others (its second). Armed, a render blocks
// until released.
class FieldItem : public KVRCGItem
{
public:
    explicit FieldItem(ConstructionKey key) : KVRCGItem(key) {}

    // The hold comes before the render is counted, so a stalled render keeps its place in the
    // white and grey alternation once released. The item knows nothing of fields: white means
    // first field only while each interlaced frame renders it exactly twice.
    void render(KVRGraphicContext &) override
    {
        {
            // The lock covers the hold alone and is gone before the drawing. While waiting, the
            // condition variable gives the mutex up, which lets release() in.
            std::unique_lock lock(m_mutex);
            if (m_armed) {
                m_blocked = true;
                m_changed.notify_all();
                m_changed.wait(lock, [&] { return !m_armed; });
                m_blocked = false;
            }
        }
        // The count is read before it is raised: renders 0, 2, 4 are white and 1, 3, 5 grey.
        const bool first = (m_renders++ % 2) == 0;
        auto *f = KVROpenGLUtility::functions();
        const float value = first ? 1.0f : 0.25f;
        f->glClearColor(value, value, value, 1.0f);
        f->glClear(GL_COLOR_BUFFER_BIT);
    }

    // Takes effect at the next render to reach the check; one already past it finishes normally.
    void arm()
    {
        std::lock_guard lock(m_mutex);
        m_armed = true;
    }
    // Does nothing harmful when no render is held, so the rig's destructor can call it in every
    // case.
    void release()
    {
        std::lock_guard lock(m_mutex);
        m_armed = false;
        m_changed.notify_all();
    }
    // Also true at once if the render blocked before this call. False after ten seconds, so that a
    // render that never comes fails the test instead of hanging it.
    bool waitUntilBlocked()
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return m_blocked; });
    }

private:
    // Guards m_armed and m_blocked. m_renders is outside it, as render() alone touches it.
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_armed = false;
    bool m_blocked = false;
    int m_renders = 0;
};

// A mixer on a test output, with a FieldItem as its compositor's foreground. The mixer is given
// the plain address of clips, so it has to be gone before the members are destroyed.
struct Rig
{
    explicit Rig(KVRDisplayMode::Ptr mode, const char *format = "2vuy")
    {
        // The programs go with the context of the rig before (the test
        // program shares no context between rigs).
        KVRShaderManager::resetShaderManager();
        compositor = std::make_shared<KVRCGCompositionRenderer>(std::make_shared<KVROpenGLContext>());
        compositor->setEditionMode(false);
        compositor->initGL();
        item = KVRCGItem::createWithFrame<FieldItem>(QRectF(0, 0, mode->width(), mode->height()));
        compositor->addForegroundItem(item);
        // Left on its default clock: with a stepped one a late render is waited for, and the stall
        // tests need the deadline.
        output = std::make_shared<TestOutput>(mode, platform::FourCC::fromString(QLatin1String(format)));
        mixer = KVRVideoMixer::create(compositor);
        mixer->setMainQueueDelegate(&clips);
        mixer->setSelectedOutput(output);
    }
    ~Rig()
    {
        // A test that ends early on a failed assertion may leave a render held here, so it is let
        // go before the mixer is stopped.
        item->release();
        if (mixer->isRunning())
            mixer->stopMixer();
        const std::weak_ptr<KVRVideoMixer> gone = mixer;
        mixer.reset();
        vantelo::test::spinUntil([&] { return gone.expired(); });
    }

    std::shared_ptr<KVRCGCompositionRenderer> compositor;
    std::shared_ptr<FieldItem> item;
    std::shared_ptr<TestOutput> output;
    RecordingMainQueueDelegate clips;
    std::shared_ptr<KVRVideoMixer> mixer;
};

} // namespace

TEST(KVRVideoMixerFields, EachFieldLeavesOnItsOwnRows)
{
    struct Case
    {
        const char *name;
        int32_t dominance;
        const char *format;
        int firstFieldRowParity; // rows from the top holding the first field
    };
    // Parity 0 puts the first field on rows 0, 2, 4 and so on, parity 1 on rows 1, 3, 5. Dominance
    // 0 is expected to weave as lower field first.
    const Case cases[] = {
        {"upper first 2vuy", KVRFieldDominanceUpperFieldFirst, "2vuy", 0},
        {"lower first 2vuy", KVRFieldDominanceLowerFieldFirst, "2vuy", 1},
        {"upper first BGRA", KVRFieldDominanceUpperFieldFirst, "BGRA", 0},
        {"dominance 0 BGRA", KVRFieldDominanceUnknown, "BGRA", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(std::make_shared<KVRDisplayMode>(QStringLiteral("Test interlaced"), 1, 25, 64, 16, c.dominance),
                c.format);
        rig.output->setPacedBy(rig.mixer.get());
        // The start returns an error object, so false means that it succeeded.
        ASSERT_FALSE(rig.mixer->startMixer());
        Pulled frame;
        // Two black frames leave first, so the third pull brings the first composed one.
        for (int i = 0; i < 3; ++i)
            frame = rig.output->pull();
        ASSERT_TRUE(frame.hasPicture);
        const bool packed = QLatin1String(c.format) == QLatin1String("2vuy");
        // Luma of the first pixel of a row: Y0 of '2vuy', green of BGRA.
        auto level = [&](int row) { return int(frame.at(row, packed ? 1 : 1)); };
        const int white = packed ? 235 : 255;
        // A quarter grey is 16 + int(54.75 + 0.5) = 71 in video-range luma, and 0.25 * 255,
        // rounded to 64, in BGRA.
        const int grey = packed ? 16 + int(219 * 0.25 + 0.5) : 64;
        for (int row = 0; row < 16; ++row) {
            SCOPED_TRACE(row);
            const bool firstField = (row % 2) == c.firstFieldRowParity;
            EXPECT_NEAR(level(row), firstField ? white : grey, 2);
        }
    }
}

TEST(KVRVideoMixerStalls, LatePullRepeatsTheLastPictureWithSilenceAndLogsOnce)
{
    Rig rig(std::make_shared<KVRDisplayMode>(QStringLiteral("Test progressive"), 1, 25, 64, 16,
                                             KVRFieldDominanceProgressive));
    rig.output->setPacedBy(rig.mixer.get());
    ASSERT_FALSE(rig.mixer->startMixer());
    Pulled last;
    for (int i = 0; i < 4; ++i)
        last = rig.output->pull();
    ASSERT_TRUE(last.hasPicture);
    const vantelo::test::TechnicalLogWindow log;

    // The render queued by this pull blocks; the next pulls find it late.
    rig.item->arm();
    const Pulled queued = rig.output->pull();
    rig.output->setPacedBy(nullptr);
    ASSERT_TRUE(rig.item->waitUntilBlocked());
    // Read while the render is held, so the count can move only if a late pull queues another.
    const int renderedBefore = rig.mixer->frameCpt();
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto start = std::chrono::steady_clock::now();
        const Pulled late = rig.output->pull();
        const auto waited = std::chrono::steady_clock::now() - start;
        // Two periods of 40 ms are 80 ms; the bound leaves 5 ms of slack.
        EXPECT_GE(waited, std::chrono::milliseconds(75)); // two frame periods at 25
        EXPECT_LT(waited, std::chrono::seconds(2));
        EXPECT_TRUE(late.hasPicture);
        // Neighbouring renders differ, white against grey, so equal bytes show that the picture
        // was repeated.
        EXPECT_EQ(late.picture, queued.picture);
        EXPECT_TRUE(late.audio.isEmpty()); // silence
    }
    EXPECT_EQ(rig.mixer->frameCpt(), renderedBefore); // no second render queued
    rig.item->release();
    // Once the render is done the pulls go on.
    const Pulled after = rig.output->pull();
    EXPECT_TRUE(after.hasPicture);
    // Three pulls were late, yet the stall is logged once, not once a pull.
    EXPECT_EQ(log.occurrences(QStringLiteral("a frame was not rendered in time")), 1);
}

TEST(KVRVideoMixerStalls, StopDuringAWaitingPullReturns)
{
    Rig rig(std::make_shared<KVRDisplayMode>(QStringLiteral("Test progressive"), 1, 25, 64, 16,
                                             KVRFieldDominanceProgressive));
    rig.output->setPacedBy(rig.mixer.get());
    ASSERT_FALSE(rig.mixer->startMixer());
    rig.output->pull();
    rig.item->arm();
    rig.output->pull();
    rig.output->setPacedBy(nullptr);
    ASSERT_TRUE(rig.item->waitUntilBlocked());
    // On a thread of its own, because this pull waits for the held render while the test's thread
    // stops the mixer.
    auto pulling = std::async(std::launch::async, [&] { return rig.output->pull(); });
    // Time for the pull to begin its wait, yet well short of the 80 ms after which it would give
    // up by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    // The item is still held here, so the stop has to succeed without the render ever finishing.
    EXPECT_FALSE(rig.mixer->stopMixer());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    ASSERT_EQ(pulling.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    pulling.get();
    EXPECT_EQ(rig.output->delegate(), nullptr);
    rig.item->release();
    // The mixer starts again on the same output afterwards.
    rig.output->setPacedBy(rig.mixer.get());
    // Stopping makes the mixer forget its output, so it is selected again before the new start.
    rig.mixer->setSelectedOutput(rig.output);
    EXPECT_FALSE(rig.mixer->startMixer());
    EXPECT_TRUE(rig.output->pull().hasPicture);
}
