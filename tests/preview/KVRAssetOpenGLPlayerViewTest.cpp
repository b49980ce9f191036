// The asset preview view on generated clips whose frames and sound carry
// their own number, in a real window under Xvfb, with a recording delegate
// and a recording sound sink: the sound buffers' size, playing in order to
// one end report, the clip changing (or not), and scrubs.

#include "ClipPreviewTestSupport.h"
#include "PreviewTestSupport.h"

#include "TestSupport.h"
#include "tests/doubles/RecordingAudioPreviewSink.h"

#include "KVRIOLib/Utilities/KVRTimeCodeUtility.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/preview/KVRAssetOpenGLPlayerView.h"
#include "KVRIOLib/preview/KVRAssetOpenGLPlayerViewDelegate.h"
#include "KVRIOLib/preview/KVRAudioPreview.h"

#include <gtest/gtest.h>

#include <QWidget>
#include <QWindow>

#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

using namespace vantelo::test;
using namespace std::chrono_literals;
using platform::MediaTime;

namespace {

// The limit given to spinUntil for waits that depend on opening, decoding or playing a clip.
constexpr auto kLong = 60s;

// Records the view's callbacks, which may arrive on the main thread or on a tick's thread. Each
// goes through record(), which writes it to both logs; a scrub also keeps its time and precision.
class RecordingViewDelegate : public KVRAssetOpenGLPlayerViewDelegate
{
public:
    struct Scrub
    {
        double time = 0;
        bool precisely = false;
    };

    void assetOpenGLPlayerViewStatusChanged(KVRAssetOpenGLPlayerView *) override { record("status"); }
    void assetOpenGLPlayerLayerTimeCodeDidChange(KVRAssetOpenGLPlayerView *) override { record("picture"); }
    void assetOpenGLPlayerViewDidFinishPlaying(KVRAssetOpenGLPlayerView *) override { record("finish"); }
    void assetOpenGLPlayerViewDidInitialize(KVRAssetOpenGLPlayerView *) override { record("initialize"); }
    void assetOpenGLPlayerView(KVRAssetOpenGLPlayerView *, double time, bool precisely) override
    {
        {
            // The scrub is stored before its call is logged, so a test that has seen
            // count("scrub") reach 1 can read scrubs().front(). The inner scope releases the mutex
            // before record() takes the locks of the logs.
            std::lock_guard locker(m_mutex);
            m_scrubs.push_back({time, precisely});
        }
        record("scrub");
    }

    int count(const QString &call) const { return log.count(call); }
    std::vector<Scrub> scrubs() const
    {
        std::lock_guard locker(m_mutex);
        return m_scrubs;
    }
    // Holds bare names, because count() matches whole strings and would miss "finish@tick".
    ThreadSafeLog log;
    // The same calls with the thread they came on; "@tick" stands for any thread but the main one.
    ThreadSafeLog threads;

private:
    void record(const char *call)
    {
        log.addCall(QString::fromLatin1(call));
        threads.addCall(QString::fromLatin1(call) + (isMainThread() ? "@main" : "@tick"));
    }

    mutable std::mutex m_mutex;
    std::vector<Scrub> m_scrubs;
};

// A view that notes the number of each picture on its way to the real setImageBuffer, together
// with the calling thread and the playing state at that moment.
class RecordingView : public KVRAssetOpenGLPlayerView
{
public:
    RecordingView(QWidget *parent, KVRAudioPreviewSink::Factory sinks, ThreadSafeLog *log)
        : KVRAssetOpenGLPlayerView(parent, std::move(sinks))
        , m_log(log)
    {
    }
    // The ticks end before this class goes: they call setImageBuffer.
    ~RecordingView() override { stopTimer(); }

    void setImageBuffer(std::shared_ptr<platform::PixelBuffer> picture) override
    {
        // The number has to be read before the picture is moved into the base class. A null
        // picture is passed on but not logged, so the log holds real pictures only.
        if (picture)
            m_log->addPicture({frameNumberOfPicture(*picture), isMainThread(), isPlaying()});
        KVRAssetOpenGLPlayerView::setImageBuffer(std::move(picture));
    }

private:
    // Not owned: the log must outlive the view, whose ticks write to it until the destructor stops
    // them.
    ThreadSafeLog *m_log;
};

// Consecutive numbers for comparing with the log: range(25, 3) is 25, 26, 27. A negative count
// gives an empty list.
std::vector<int> range(int first, int count)
{
    std::vector<int> numbers(std::size_t(std::max(count, 0)));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

QUrl fixtureURL(const char *name)
{
    return QUrl::fromLocalFile(fixturePath(QString::fromLatin1(name)));
}

// Holds one window with one recording view, and the recorders that the view writes to. A test
// calls showView() first, then sets a URL, then waits with waitUntilShown() before it looks at
// pictures or plays.
class AssetOpenGLPlayerViewTest : public ::testing::Test
{
protected:
    RecordingView *showView(bool soundPlaysItself = true)
    {
        // Set before the view gets the factory, so that it is in place for the first sink made.
        // The flag is captured by value because sinks are made after showView() has returned.
        sinks.prepare = [soundPlaysItself](RecordingAudioPreviewSink &sink) {
            sink.playsAutomatically = soundPlaysItself;
        };
        window = std::make_unique<QWidget>();
        window->resize(640, 480);
        view = new RecordingView(window.get(), sinks.factory(), &pictures);
        view->setGeometry(0, 0, 640, 480);
        view->setDelegate(delegate);
        window->show();
        // EXPECT rather than ASSERT, since a function that returns a value cannot use the ASSERT
        // macros.
        EXPECT_TRUE(spinUntil([this] {
            return view->isValid() && window->windowHandle() && window->windowHandle()->isExposed();
        })) << "no GL window (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        return view;
    }

    // Initialised (the count of initialisations reached) and its first frame shown.
    ::testing::AssertionResult waitUntilShown(int initialisations = 1)
    {
        // The count is a total over the life of the delegate, so a second clip in the same test
        // waits for 2.
        if (!spinUntil([&] { return delegate->count("initialize") == initialisations; }, kLong))
            return ::testing::AssertionFailure() << "never initialised";
        // Any logged picture satisfies this, so a test that changes clips has to clear the log
        // first.
        if (!spinUntil([this] { return !pictures.pictures().empty(); }, kLong))
            return ::testing::AssertionFailure() << "no first frame";
        return ::testing::AssertionSuccess();
    }

    int lastNumber() const
    {
        const auto shown = pictures.pictures();
        // -2 means that nothing was shown yet, as distinct from -1, a picture that carries no
        // number.
        return shown.empty() ? -2 : shown.back().number;
    }

    void TearDown() override
    {
        // The view goes first: its destructor ends the ticks while the logs still exist, and a
        // deleted child leaves its parent, so the window does not delete it a second time.
        delete view;
        view = nullptr;
        window.reset();
    }

    RecordingAudioPreviewSinkFactory sinks;
    std::shared_ptr<RecordingViewDelegate> delegate = std::make_shared<RecordingViewDelegate>();
    ThreadSafeLog pictures;
    std::unique_ptr<QWidget> window;
    RecordingView *view = nullptr;
};

TEST_F(AssetOpenGLPlayerViewTest, SoundBuffersHoldOneFrameOfSoundAtTheClipsRate)
{
    // At 30000/1001 frames a second a frame lasts 48000 * 1001 / 30000 = 1601.6 samples, so a
    // buffer needs room for 1602.
    const struct {
        const char *fixture;
        uint32_t frames; // ceil(48000 ÷ rate)
    } cases[] = {
        {"preview_dv_25.mov", 1920},
        {"preview_longgop_2997.mov", 1602},
        {"preview_longgop_15.mov", 3200},
    };
    showView();
    int initialisations = 0;
    for (const auto &c : cases) {
        // The clips follow one another in the same view, so the counts of initialisations and of
        // sinks made must both grow by one per clip.
        view->setAssetURL(fixtureURL(c.fixture), 0);
        ASSERT_TRUE(spinUntil([&] { return delegate->count("initialize") == initialisations + 1; }, kLong))
            << c.fixture;
        ++initialisations;
        ASSERT_NE(sinks.last, nullptr);
        EXPECT_EQ(sinks.madeCount, initialisations) << c.fixture;
        EXPECT_EQ(view->audioPreview().preferedAudioSamplesPerAudioBuffer(), int32_t(c.frames)) << c.fixture;
        // Three buffers, at 4 bytes for each frame of 16-bit stereo: 1602 frames make 6408 bytes.
        EXPECT_EQ(sinks.last->capacities, std::vector<uint32_t>(3, c.frames * 4)) << c.fixture;
    }
}

TEST_F(AssetOpenGLPlayerViewTest, PlaysEveryFrameInOrderAndReportsTheEndOnceWithTheSoundStopped)
{
    showView();
    view->setAssetURL(fixtureURL("preview_longgop_2997.mov"), 0);
    ASSERT_TRUE(waitUntilShown());
    EXPECT_EQ(lastNumber(), 0);
    ASSERT_NE(sinks.last, nullptr);
    RecordingAudioPreviewSink *sink = sinks.last;

    view->play();
    EXPECT_TRUE(view->isPlaying());
    ASSERT_TRUE(spinUntil([this] { return delegate->count("finish") >= 1; }, kLong));
    // Leaves time for a second end report to arrive, which the exact count below would catch.
    spinFor(300ms);
    EXPECT_EQ(delegate->count("finish"), 1);
    EXPECT_EQ(delegate->threads.calls().filter(QStringLiteral("finish")), QStringList{QStringLiteral("finish@tick")});
    EXPECT_FALSE(view->isPlaying());
    EXPECT_EQ(view->frameCount(), 0);
    // Ticks show all 30 frames, 0 included, although frame 0 was already on screen before play.
    EXPECT_EQ(pictures.tickNumbers(), range(0, 30));
    EXPECT_GE(delegate->count("picture"), 30);
    EXPECT_GE(delegate->count("status"), 2) << "playing, then stopped";

    const QStringList calls = sink->recordedCalls();
    // lastIndexOf gives -1 for a call that is absent, so this also fails when the sink was never
    // stopped.
    EXPECT_GT(calls.lastIndexOf(QStringLiteral("stop")), calls.lastIndexOf(QStringLiteral("start")))
        << calls.join(' ').toStdString();
    // The sound of each frame in the count of the cadence (the preview keeps
    // only the newest chunks, so some may be dropped, never reordered).
    int previous = -1;
    for (const QByteArray &chunk : sink->playedChunks()) {
        const int n = frameNumberOfSound(chunk, 4);
        // Silent chunks carry no frame number and are left out of the order check.
        if (n < 0)
            continue;
        EXPECT_GT(n, previous);
        previous = n;
        // The size depends on n: 1601.6 samples is no whole number, so chunks of different lengths
        // have to make up the exact rate.
        EXPECT_EQ(uint64_t(chunk.size()),
                  4 * KVRTimeCodeUtility::audioSamplesPerFrameForFrameDuration(MediaTime(1001, 30000), uint64_t(n)))
            << "frame " << n;
        EXPECT_TRUE(soundHoldsLevel(chunk, (n + 1) * 300)) << "frame " << n;
    }
    // Guards against an empty loop: had no sound been heard, previous would still be -1. It also
    // requires sound from near the end of the 30 frames.
    EXPECT_GE(previous, 25);
}

TEST_F(AssetOpenGLPlayerViewTest, TheSameURLChangesNothingAndANewOneReplacesEverything)
{
    showView();
    const QUrl first = fixtureURL("preview_longgop_25.mov");
    view->setAssetURL(first, 0);
    ASSERT_TRUE(waitUntilShown());
    // A weak pointer, so that the test itself does not keep the old session alive and spoil the
    // expiry check further down.
    const std::weak_ptr<KVRSessionBase> firstSession = view->decompressionSession();
    view->setAssetURL(first, 0);
    EXPECT_EQ(view->decompressionSession(), firstSession.lock()) << "the same session";
    // Time for a second initialisation to be reported, if setting the same URL had started one.
    spinFor(200ms);
    EXPECT_EQ(delegate->count("initialize"), 1);

    // State worth resetting: playing, a scrub asked for during another.
    view->seekToTime(2.0, true);
    // No event is handled since the seek to 2.0, so this request arrives while that scrub is under
    // way.
    view->seekToTime(3.0, true);
    EXPECT_TRUE(view->isScrubbing());
    view->play();
    // A picture from a tick proves that the view really plays before the clip is changed.
    ASSERT_TRUE(spinUntil([this] { return !pictures.tickNumbers().empty(); }, kLong));

    view->setAssetURL(fixtureURL("preview_dv_25.mov"), 0);
    // These checks follow without handling events, so setAssetURL itself must have reset the state
    // by the time it returns.
    EXPECT_FALSE(view->isPlaying());
    EXPECT_FALSE(view->isScrubbing());
    EXPECT_DOUBLE_EQ(view->requestedScrubTime(), -1.0);
    EXPECT_EQ(view->frameCount(), 0);
    EXPECT_FALSE(view->shouldUpdateTexture());
    EXPECT_NE(view->decompressionSession(), firstSession.lock());
    // The old session may already be gone, and then there is no status to check. The strong
    // reference ends with this block, before the wait for the expiry below.
    if (const auto held = firstSession.lock()) {
        EXPECT_EQ(held->status(), KVRSessionStatusDiscarded);
    }
    EXPECT_TRUE(spinUntil([&] { return firstSession.expired(); })) << "nothing holds the old session";

    // Drops the pictures of the first clip, which would otherwise pass for the first frame of the
    // new one.
    pictures.clear();
    ASSERT_TRUE(waitUntilShown(2));
    EXPECT_EQ(lastNumber(), 0) << "the new clip's first frame";
    view->setAssetURL(QUrl(), 0);
    EXPECT_EQ(view->decompressionSession(), nullptr);
    EXPECT_TRUE(view->decompressedImageSize().isEmpty()) << "no clip, no picture";
}

TEST_F(AssetOpenGLPlayerViewTest, AScrubWithinAHundredthOfASecondOfTheCurrentTimeIsNotMade)
{
    showView();
    view->setAssetURL(fixtureURL("preview_longgop_25.mov"), 0);
    ASSERT_TRUE(waitUntilShown());
    // A shown first frame does not by itself establish this status, so it is awaited separately.
    // The comparison relies on the order of the status values.
    ASSERT_TRUE(spinUntil([this] { return view->decompressionSession()->status() >= KVRSessionStatusReadyForPlayback; },
                          kLong));
    // The current time is 0, so 0.009 s falls under the threshold of 0.01 s and 0.02 s below lies
    // beyond it.
    view->seekToTime(0.009, true);
    EXPECT_FALSE(view->isScrubbing());
    EXPECT_DOUBLE_EQ(view->requestedScrubTime(), -1.0);

    view->seekToTime(0.02, true);
    EXPECT_TRUE(view->isScrubbing());
    ASSERT_TRUE(spinUntil([this] { return delegate->count("scrub") == 1; }, kLong));
    const auto scrubs = delegate->scrubs();
    // Frames are 1/25 = 0.04 s apart, so 0.02 s falls between frame 0 and frame 1.
    EXPECT_NEAR(scrubs.front().time, 0.04, 1e-9) << "the frame at or after 0.02 s";
    EXPECT_TRUE(scrubs.front().precisely);
}

// A request made during a scrub is carried out after it, on either side of
// the time the scrub reached, with its precision; play asked for during the
// scrubs starts once they are done.
TEST_F(AssetOpenGLPlayerViewTest, ARequestDuringAScrubIsCarriedOutAfterItThenPlayStarts)
{
    showView();
    view->setAssetURL(fixtureURL("preview_longgop_25.mov"), 0);
    ASSERT_TRUE(waitUntilShown());
    ASSERT_TRUE(spinUntil([this] { return view->decompressionSession()->status() >= KVRSessionStatusReadyForPlayback; },
                          kLong));
    view->seekToTime(2.0, true);
    view->seekToTime(1.0, true); // before the time under way
    view->play();
    EXPECT_FALSE(view->isPlaying()) << "not while scrubbing";

    // Both conditions are needed: the count alone could be reached while the view still reports a
    // scrub under way.
    ASSERT_TRUE(spinUntil([this] { return delegate->count("scrub") == 2 && !view->isScrubbing(); }, kLong));
    const auto scrubs = delegate->scrubs();
    EXPECT_NEAR(scrubs[0].time, 2.0, 1e-9);
    EXPECT_NEAR(scrubs[1].time, 1.0, 1e-9);
    EXPECT_TRUE(scrubs[1].precisely);
    ASSERT_TRUE(spinUntil([this] { return pictures.tickNumbers().size() >= 3; }, kLong));
    EXPECT_TRUE(view->isPlaying());
    view->pause();
    const std::vector<int> played = pictures.tickNumbers();
    // 1.0 s at 25 frames a second is frame 25. The expected length comes from the same copy of the
    // log, so it does not matter how many ticks ran before the pause.
    EXPECT_EQ(played, range(25, int(played.size())));
}

// Dragging ends with a precise request for the time the imprecise scrub
// has just reached: there is nothing left to scrub, and the session is let
// fill its whole read-ahead again, as after any finished scrub, so that
// playing does not go on one frame at a time.
TEST_F(AssetOpenGLPlayerViewTest, APreciseRequestForTheTimeAnImpreciseScrubReachedEndsTheScrubs)
{
    showView();
    view->setAssetURL(fixtureURL("preview_longgop_25.mov"), 0);
    ASSERT_TRUE(waitUntilShown());
    ASSERT_TRUE(spinUntil([this] { return view->decompressionSession()->status() >= KVRSessionStatusReadyForPlayback; },
                          kLong));
    // The read-ahead is asked of the concrete session class, hence the cast.
    const auto session = std::dynamic_pointer_cast<KVRDecompressionSession>(view->decompressionSession());
    ASSERT_NE(session, nullptr);
    const int32_t readAhead = session->allowedBufferSize();
    // With a read-ahead of 1 the final comparison could not tell a restored buffer from a reduced
    // one.
    ASSERT_GT(readAhead, 1);

    // 2.0 s is a key frame: the imprecise scrub lands on it exactly.
    view->seekToTime(2.0, false);
    // The same time again, differing only in precision, while the imprecise scrub is still under
    // way.
    view->seekToTime(2.0, true);
    ASSERT_TRUE(view->isScrubbing());
    ASSERT_TRUE(spinUntil([this] { return delegate->count("scrub") == 1 && !view->isScrubbing(); }, kLong));
    // Time for a second scrub to be reported, if the precise request had started one.
    spinFor(200ms);
    EXPECT_EQ(delegate->count("scrub"), 1) << "nothing left to scrub";
    EXPECT_NEAR(view->sessionCurrentTime(), 2.0, 1e-9);
    EXPECT_DOUBLE_EQ(view->requestedScrubTime(), -1.0);
    EXPECT_EQ(session->allowedBufferSize(), readAhead) << "the whole read-ahead again";
    // 2.0 s at 25 frames a second is frame 50.
    EXPECT_EQ(lastNumber(), 50);
}

// A seek is made only once the session buffers; while playing it pauses
// first (sound included) and the view stays paused at the new time.
TEST_F(AssetOpenGLPlayerViewTest, ASeekWaitsForBufferingAndPausesAPlayingView)
{
    showView();
    view->setAssetURL(fixtureURL("preview_longgop_25.mov"), 0);
    // No report has come yet: the session has not opened the file.
    view->seekToTime(2.0, true);
    EXPECT_FALSE(view->isScrubbing());
    EXPECT_DOUBLE_EQ(view->requestedScrubTime(), -1.0);
    ASSERT_TRUE(waitUntilShown());
    ASSERT_TRUE(spinUntil([this] { return view->decompressionSession()->status() >= KVRSessionStatusReadyForPlayback; },
                          kLong));
    // The early seek was dropped rather than kept for later: nothing was scrubbed once the session
    // became ready.
    EXPECT_EQ(delegate->count("scrub"), 0);
    ASSERT_NE(sinks.last, nullptr);
    RecordingAudioPreviewSink *sink = sinks.last;

    view->play();
    // Waits for a few ticks, so that the seek below meets a view that is really playing.
    ASSERT_TRUE(spinUntil([this] { return pictures.tickNumbers().size() >= 3; }, kLong));
    view->seekToTime(3.0, true);
    EXPECT_FALSE(view->isPlaying());
    EXPECT_TRUE(view->isScrubbing());
    // Exactly one pause reached the sink, so the seek stopped the sound along with the pictures.
    EXPECT_EQ(sink->recordedCalls().filter(QStringLiteral("pause")).size(), 1);

    ASSERT_TRUE(spinUntil([this] { return delegate->count("scrub") == 1 && !view->isScrubbing(); }, kLong));
    EXPECT_NEAR(delegate->scrubs().front().time, 3.0, 1e-9);
    // 3.0 s at 25 frames a second is frame 75.
    EXPECT_EQ(lastNumber(), 75);
    // A view that had resumed would tick past frame 75 in this time, and the checks below would
    // fail.
    spinFor(300ms);
    EXPECT_FALSE(view->isPlaying()) << "paused by the seek, not resumed after it";
    EXPECT_EQ(lastNumber(), 75);
}

} // namespace
