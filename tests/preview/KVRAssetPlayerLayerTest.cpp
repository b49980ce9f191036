// The clip preview layer on generated clips whose frames and sound carry
// their own number, in a real window under Xvfb, with a recording delegate
// and a recording sound sink: the audio cadence, playing in order to one end
// report, stepping both ways, scrubs and their queueing, sound files and
// files that are no media, the waiting sound chunk, and the release.

#include "ClipPreviewTestSupport.h"
#include "PreviewTestSupport.h"

#include "TestSupport.h"
#include "tests/doubles/RecordingAudioPreviewSink.h"

#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/preview/KVRAssetPlayerLayer.h"
#include "KVRIOLib/preview/KVRAssetPlayerLayerDelegate.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QWidget>
#include <QWindow>

#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

using namespace vantelo::test;
using namespace std::chrono_literals;
using platform::MediaTime;

namespace {

// Long enough for a clip of a few seconds under the sanitizers.
constexpr auto kLong = 60s;

class RecordingLayerDelegate : public KVRAssetPlayerLayerDelegate
{
public:
    struct Scrub
    {
        double time = 0;
        bool precisely = false;
    };

    void assetPlayerLayerDidInitialize(KVRAssetPlayerLayer *) override { record("initialize"); }
    void assetPlayerLayer(KVRAssetPlayerLayer *, double time, bool precisely) override
    {
        {
            std::lock_guard locker(m_mutex);
            m_scrubs.push_back({time, precisely});
        }
        record("scrub");
    }
    void assetPlayerLayerDidFinishPlaying(KVRAssetPlayerLayer *) override { record("finish"); }

    int count(const QString &call) const { return log.count(call); }
    std::vector<Scrub> scrubs() const
    {
        std::lock_guard locker(m_mutex);
        return m_scrubs;
    }
    // Calls by name with the thread they came on ("finish@main", "finish@tick").
    ThreadSafeLog log;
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

// Records the number of every picture handed to it.
class RecordingLayer : public KVRAssetPlayerLayer
{
public:
    RecordingLayer(const QUrl &url, std::weak_ptr<KVRAssetPlayerLayerDelegate> delegate, QWidget *parent,
                   KVRAudioPreviewSink::Factory sinks, ThreadSafeLog *log)
        : KVRAssetPlayerLayer(url, std::move(delegate), parent, std::move(sinks))
        , m_log(log)
    {
    }
    // The ticks end before this class goes: they call setImageBuffer.
    ~RecordingLayer() override { removeFromSuperlayer(); }

    void setImageBuffer(std::shared_ptr<platform::PixelBuffer> picture) override
    {
        if (picture)
            m_log->addPicture({frameNumberOfPicture(*picture), isMainThread(), isPlaying()});
        KVRAssetPlayerLayer::setImageBuffer(std::move(picture));
    }

private:
    ThreadSafeLog *m_log;
};

std::vector<int> range(int first, int count)
{
    std::vector<int> numbers(std::size_t(std::max(count, 0)));
    std::iota(numbers.begin(), numbers.end(), first);
    return numbers;
}

uint64_t cadence(const MediaTime &frameDuration, uint64_t frame)
{
    return KVRAssetPlayerLayer::audioSamplesPerFrameForFrameDuration(frameDuration, frame);
}

class AssetPlayerLayerTest : public ::testing::Test
{
protected:
    // A shown window of the size holding a layer on the fixture.
    // `atOnce` runs on the layer as soon as it is made, before any event.
    RecordingLayer *showLayer(const QString &fixture, bool soundPlaysItself = true, QSize size = QSize(640, 480),
                              const std::function<void(KVRAssetPlayerLayer &)> &atOnce = {})
    {
        return showLayerOnURL(QUrl::fromLocalFile(fixturePath(fixture)), soundPlaysItself, size, atOnce);
    }
    RecordingLayer *showLayerOnURL(const QUrl &url, bool soundPlaysItself = true, QSize size = QSize(640, 480),
                                   const std::function<void(KVRAssetPlayerLayer &)> &atOnce = {})
    {
        sinks.prepare = [soundPlaysItself](RecordingAudioPreviewSink &sink) {
            sink.playsAutomatically = soundPlaysItself;
        };
        window = std::make_unique<QWidget>();
        window->resize(size);
        layer = new RecordingLayer(url, delegate, window.get(), sinks.factory(), &pictures);
        if (atOnce)
            atOnce(*layer);
        layer->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        EXPECT_TRUE(spinUntil([this] {
            return layer->isValid() && window->windowHandle() && window->windowHandle()->isExposed();
        })) << "no GL window (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        return layer;
    }

    // Initialised and ready, its first frame shown.
    ::testing::AssertionResult waitUntilReady()
    {
        if (!spinUntil([this] { return delegate->count("initialize") == 1; }, kLong))
            return ::testing::AssertionFailure() << "never initialised";
        if (!spinUntil([this] { return layer->canPlay(); }, kLong))
            return ::testing::AssertionFailure() << "never ready";
        return ::testing::AssertionSuccess();
    }

    ::testing::AssertionResult waitForScrubs(int count)
    {
        if (spinUntil([&] { return delegate->count("scrub") >= count && !layer->isScrubbing(); }, kLong))
            return ::testing::AssertionSuccess();
        const auto session = std::dynamic_pointer_cast<KVRDecompressionSession>(layer->decompressionSession());
        auto failure = ::testing::AssertionFailure()
            << delegate->count("scrub") << " scrubs finished, not " << count << " (scrubbing " << layer->isScrubbing()
            << ", playing " << layer->isPlaying() << ", can play " << layer->canPlay();
        if (session) {
            failure << ", frames decoded " << session->numberOfFramesDecoded() << ", queued "
                    << session->decodedFrameCount() << "; session:"
                    << session->debugDescription().replace('\n', ' ').toStdString();
        }
        return failure << ")";
    }

    int lastNumber() const
    {
        const auto shown = pictures.pictures();
        return shown.empty() ? -2 : shown.back().number;
    }

    // The number drawn in the widget's frame buffer, in the picture's area.
    int drawnNumber(const QRect &area) { return frameNumberOfImage(layer->grabFramebuffer(), area); }

    void TearDown() override
    {
        delete layer;
        layer = nullptr;
        window.reset();
    }

    RecordingAudioPreviewSinkFactory sinks;
    std::shared_ptr<RecordingLayerDelegate> delegate = std::make_shared<RecordingLayerDelegate>();
    ThreadSafeLog pictures;
    std::unique_ptr<QWidget> window;
    RecordingLayer *layer = nullptr;
};

TEST(AssetPlayerLayerCadenceTest, SampleCountsFollowTheExactRunFromFrameZero)
{
    const struct {
        MediaTime frameDuration;
        std::vector<uint64_t> samples;  // frames 0, 1, 2, ...
        std::vector<uint64_t> offsets;  // of frames 0, 1, 2, ...
    } cases[] = {
        {MediaTime(1, 25), {1920, 1920, 1920}, {0, 1920, 3840}},
        {MediaTime(1001, 30000), {1601, 1602, 1601, 1602, 1602}, {0, 1601, 3203, 4804, 6406}},
        {MediaTime(1, 15), {3200, 3200}, {0, 3200}},
        {MediaTime(1001, 24000), {2002, 2002, 2002}, {0, 2002, 4004}},
    };
    for (const auto &c : cases) {
        for (std::size_t n = 0; n < c.samples.size(); ++n)
            EXPECT_EQ(cadence(c.frameDuration, n), c.samples[n])
                << c.frameDuration.value() << "/" << c.frameDuration.timescale() << " frame " << n;
        for (std::size_t n = 0; n < c.offsets.size(); ++n)
            EXPECT_EQ(KVRAssetPlayerLayer::audioSampleOffsetForFrameDuration(c.frameDuration, n), c.offsets[n])
                << c.frameDuration.value() << "/" << c.frameDuration.timescale() << " frame " << n;
    }
    // Thirty thousand frames on: still the exact count, no drift.
    EXPECT_EQ(KVRAssetPlayerLayer::audioSampleOffsetForFrameDuration(MediaTime(1001, 30000), 30000), 48048000u);
}

struct PlayThrough
{
    const char *fixture;
    int frames;
    MediaTime frameDuration;
};

void PrintTo(const PlayThrough &clip, std::ostream *out)
{
    *out << clip.fixture;
}

class AssetPlayerLayerPlayThroughTest : public AssetPlayerLayerTest, public ::testing::WithParamInterface<PlayThrough>
{
};

// Every frame in order, each tick with its own frame's sound in the count of
// the cadence, and one end report from the tick queue with the sound stopped.
// The 15 frames a second clip asks the session for 3200 sample frames a
// tick, more than its scratch memory starts with.
TEST_P(AssetPlayerLayerPlayThroughTest, PlaysEveryFrameInOrderWithItsSoundAndReportsTheEndOnce)
{
    const PlayThrough clip = GetParam();
    showLayer(QString::fromLatin1(clip.fixture));
    ASSERT_TRUE(waitUntilReady());
    ASSERT_NE(sinks.last, nullptr);
    RecordingAudioPreviewSink *sink = sinks.last;
    const uint32_t bytesPerFrame = sink->format.bytesPerPacket;
    ASSERT_EQ(bytesPerFrame, 4u) << "16-bit stereo";
    EXPECT_EQ(sink->format.sampleRate, 48000.0);
    // Three one-second buffers, each primed with 1920 frames of silence and
    // queued; the sink waits for play.
    EXPECT_EQ(sink->capacities, std::vector<uint32_t>(3, 48000 * bytesPerFrame));
    EXPECT_EQ(sink->queuedCount(), 3u);
    EXPECT_FALSE(sink->recordedCalls().contains(QStringLiteral("start")));
    ASSERT_FALSE(pictures.pictures().empty());
    EXPECT_EQ(pictures.pictures().front().number, 0) << "the first frame shows when ready";

    EXPECT_TRUE(layer->play());
    ASSERT_TRUE(spinUntil([this] { return delegate->count("finish") >= 1; }, kLong));
    spinFor(300ms);
    EXPECT_EQ(delegate->count("finish"), 1);
    EXPECT_EQ(delegate->threads.calls().filter(QStringLiteral("finish")), QStringList{QStringLiteral("finish@tick")});
    EXPECT_FALSE(layer->isPlaying());
    EXPECT_EQ(pictures.tickNumbers(), range(0, clip.frames));

    const QStringList calls = sink->recordedCalls();
    ASSERT_TRUE(calls.contains(QStringLiteral("start")));
    EXPECT_GT(calls.lastIndexOf(QStringLiteral("stop")), calls.indexOf(QStringLiteral("start"))) << calls.join(' ').toStdString();

    const std::vector<QByteArray> played = sink->playedChunks();
    ASSERT_GE(played.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(played[i].size(), qsizetype(1920 * bytesPerFrame)) << "priming buffer " << i;
        EXPECT_TRUE(isSilent(played[i])) << "priming buffer " << i;
    }
    std::vector<int> soundFrames;
    for (std::size_t i = 3; i < played.size(); ++i) {
        const int n = frameNumberOfSound(played[i], bytesPerFrame);
        if (n < 0)
            continue;
        soundFrames.push_back(n);
        EXPECT_EQ(uint64_t(played[i].size()), cadence(clip.frameDuration, uint64_t(n)) * bytesPerFrame)
            << "frame " << n;
        EXPECT_TRUE(soundHoldsLevel(played[i], (n + 1) * 300)) << "frame " << n << " holds its own sound";
    }
    // Each frame's sound at most once, in order. The one chunk that finds no
    // free buffer waits, and the next tick's replaces it: a frame's sound is
    // lost when the sink has not handed a buffer back within a frame (the
    // first tick after play always finds the three primed buffers queued,
    // and a loaded machine may hold the sink's thread up). Most are heard.
    for (std::size_t i = 1; i < soundFrames.size(); ++i)
        EXPECT_LT(soundFrames[i - 1], soundFrames[i]) << "chunk " << i;
    EXPECT_GE(soundFrames.size() * 4, std::size_t(clip.frames) * 3) << soundFrames.size() << " frames heard";
    if (!soundFrames.empty()) {
        EXPECT_LT(soundFrames.back(), clip.frames);
    }
}

INSTANTIATE_TEST_SUITE_P(Clips, AssetPlayerLayerPlayThroughTest,
                         ::testing::Values(PlayThrough{"preview_dv_25.mov", 50, MediaTime(1, 25)},
                                           PlayThrough{"preview_longgop_2997.mov", 30, MediaTime(1001, 30000)},
                                           PlayThrough{"preview_longgop_15.mov", 30, MediaTime(1, 15)}),
                         [](const auto &info) {
                             QString name = QString::fromLatin1(info.param.fixture).section('.', 0, 0);
                             return name.toStdString();
                         });

TEST_F(AssetPlayerLayerTest, StepsForwardOneFrameAtATimeDrawnFittedOnBlack)
{
    // 640 × 480 pictures in an 800 × 480 layer: 80 black columns each side.
    showLayer(QStringLiteral("preview_longgop_25.mov"), true, QSize(800, 480));
    ASSERT_TRUE(waitUntilReady());
    const QRect area(80, 0, 640, 480);
    EXPECT_EQ(lastNumber(), 0);
    EXPECT_EQ(drawnNumber(area), 0);

    for (int expected : {1, 2, 3}) {
        layer->displayNextFrame();
        EXPECT_EQ(lastNumber(), expected) << "the frame already shown is skipped once, then none";
        EXPECT_EQ(drawnNumber(area), expected);
    }
    EXPECT_FALSE(layer->isPlaying());

    const QImage image = layer->grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(800, 480));
    for (int x : {0, 79, 720, 799})
        for (int y : {0, 240, 479})
            EXPECT_EQ(image.pixel(x, y) & 0xffffff, 0u) << x << ", " << y;
}

struct StepBack
{
    const char *fixture;
    double scrubTime;    // asked of the session
    int shownFrame;      // the frame the imprecise backward scrub lands on
};

void PrintTo(const StepBack &clip, std::ostream *out)
{
    *out << clip.fixture;
}

class AssetPlayerLayerStepBackTest : public AssetPlayerLayerTest, public ::testing::WithParamInterface<StepBack>
{
};

TEST_P(AssetPlayerLayerStepBackTest, StepsBackOneSecondOnLongGopAndOneFrameOnIntraOnly)
{
    const StepBack clip = GetParam();
    showLayer(QString::fromLatin1(clip.fixture));
    ASSERT_TRUE(waitUntilReady());
    layer->seekToTime(1.6, true);
    ASSERT_TRUE(waitForScrubs(1));
    EXPECT_EQ(lastNumber(), 40);
    EXPECT_NEAR(layer->sessionCurrentTime(), 1.6, 1e-9);

    layer->displayPreviousFrame();
    EXPECT_NEAR(layer->scrubTime(), clip.scrubTime, 1e-9);
    ASSERT_TRUE(waitForScrubs(2));
    EXPECT_EQ(lastNumber(), clip.shownFrame);
    const auto scrubs = delegate->scrubs();
    ASSERT_EQ(scrubs.size(), 2u);
    EXPECT_FALSE(scrubs[1].precisely);
    EXPECT_NEAR(scrubs[1].time, clip.shownFrame / 25.0, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(Clips, AssetPlayerLayerStepBackTest,
                         // Long GOP: to the key frame at or before 0.6 s.
                         ::testing::Values(StepBack{"preview_longgop_25.mov", 0.6, 10},
                                           StepBack{"preview_dv_25.mov", 1.56, 39}),
                         [](const auto &info) {
                             return QString::fromLatin1(info.param.fixture).section('.', 0, 0).toStdString();
                         });

TEST_F(AssetPlayerLayerTest, PlayAskedForDuringAScrubStartsWhenTheScrubFinishes)
{
    showLayer(QStringLiteral("preview_longgop_25.mov"));
    ASSERT_TRUE(waitUntilReady());
    layer->seekToTime(2.0, true);
    ASSERT_TRUE(layer->isScrubbing());
    EXPECT_TRUE(layer->play()) << "a start is pending";
    EXPECT_FALSE(layer->isPlaying());

    ASSERT_TRUE(waitForScrubs(1));
    ASSERT_TRUE(spinUntil([this] { return pictures.tickNumbers().size() >= 5; }, kLong));
    EXPECT_TRUE(layer->isPlaying());
    EXPECT_TRUE(layer->pause());
    const std::vector<int> numbers = pictures.tickNumbers();
    EXPECT_EQ(numbers, range(50, int(numbers.size()))) << "playing from the scrub's frame";
}

TEST_F(AssetPlayerLayerTest, AScrubAskedForDuringAScrubRunsAfterItWithTheLatestTimeAndPrecision)
{
    showLayer(QStringLiteral("preview_longgop_25.mov"));
    ASSERT_TRUE(waitUntilReady());
    // No event is handled in between: all three come during the first.
    layer->seekToTime(1.0, false);
    layer->seekToTime(2.0, false);
    layer->seekToTime(3.0, true);
    EXPECT_DOUBLE_EQ(layer->scrubTime(), 3.0);

    ASSERT_TRUE(waitForScrubs(2));
    spinFor(300ms);
    const auto scrubs = delegate->scrubs();
    ASSERT_EQ(scrubs.size(), 2u) << "the middle request is superseded, not carried out";
    EXPECT_FALSE(scrubs[0].precisely);
    EXPECT_TRUE(scrubs[1].precisely);
    EXPECT_NEAR(scrubs[1].time, 3.0, 1e-9);
    EXPECT_EQ(lastNumber(), 75);
    EXPECT_TRUE(layer->canPlay());
}

TEST_F(AssetPlayerLayerTest, IgnoresScrubsBeforeBufferingWhilePlayingAndToTheTimeUnderWay)
{
    // Before the session buffers: its reports have not come yet.
    showLayer(QStringLiteral("preview_longgop_25.mov"), true, QSize(640, 480), [](KVRAssetPlayerLayer &made) {
        made.seekToTime(1.0, true);
        EXPECT_FALSE(made.isScrubbing());
        EXPECT_DOUBLE_EQ(made.scrubTime(), -1.0);
    });
    ASSERT_TRUE(waitUntilReady());
    EXPECT_EQ(delegate->count("scrub"), 0);

    // The same time again during a scrub, whatever the precision.
    layer->seekToTime(2.0, true);
    layer->seekToTime(2.0, false);
    ASSERT_TRUE(waitForScrubs(1));
    spinFor(300ms);
    EXPECT_EQ(delegate->count("scrub"), 1);
    EXPECT_EQ(lastNumber(), 50);

    // While playing.
    ASSERT_TRUE(layer->play());
    ASSERT_TRUE(spinUntil([this] { return !pictures.tickNumbers().empty(); }, kLong));
    layer->seekToTime(0.5, true);
    EXPECT_FALSE(layer->isScrubbing());
    EXPECT_DOUBLE_EQ(layer->scrubTime(), 2.0);
    EXPECT_TRUE(layer->isPlaying());
}

TEST_F(AssetPlayerLayerTest, ASoundFileShowsBlackWhileItsSoundPlays)
{
    showLayer(QStringLiteral("tone_48k_stereo.wav"));
    ASSERT_TRUE(waitUntilReady());
    ASSERT_NE(sinks.last, nullptr);
    RecordingAudioPreviewSink *sink = sinks.last;
    EXPECT_TRUE(layer->play());
    ASSERT_TRUE(spinUntil([&] { return sink->playedChunks().size() >= 10; }, kLong));

    // The tone is heard...
    int sounding = 0;
    for (const QByteArray &chunk : sink->playedChunks())
        sounding += isSilent(chunk) ? 0 : 1;
    EXPECT_GE(sounding, 5);
    // ... over a black picture of the preview's size.
    const auto picture = layer->copyImageBuffer();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(QSize(picture->width(), picture->height()), QSize(640, 480));
    for (const ShownPicture &shown : pictures.pictures())
        EXPECT_EQ(shown.number, -1);
    const QImage image = layer->grabFramebuffer();
    for (int x : {0, 320, 639})
        for (int y : {0, 240, 479})
            EXPECT_EQ(image.pixel(x, y) & 0xffffff, 0u) << x << ", " << y;

    ASSERT_TRUE(spinUntil([this] { return delegate->count("finish") >= 1; }, kLong));
    EXPECT_TRUE(sink->recordedCalls().contains(QStringLiteral("stop")));
}

TEST_F(AssetPlayerLayerTest, AFileThatIsNoMediaStaysBlackAndStillReportsItsInitialisation)
{
    const QString path = makeTempFolder(QStringLiteral("nomedia")) + QStringLiteral("/notes.txt");
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not a clip\n");
    }
    showLayerOnURL(QUrl::fromLocalFile(path));
    ASSERT_TRUE(spinUntil([this] { return delegate->count("initialize") == 1; }, kLong));
    EXPECT_EQ(delegate->threads.calls(), QStringList{QStringLiteral("initialize@main")});
    EXPECT_FALSE(layer->hasTimer());
    EXPECT_FALSE(layer->hasAudioQueue());
    EXPECT_EQ(sinks.requestCount, 0);
    ASSERT_NE(layer->decompressionSession(), nullptr);
    EXPECT_EQ(layer->decompressionSession()->status(), KVRSessionStatusInitialized) << "no buffering";

    EXPECT_TRUE(layer->play()) << "a start stays pending";
    layer->displayNextFrame();
    spinFor(200ms);
    EXPECT_FALSE(layer->isPlaying());
    EXPECT_EQ(layer->copyImageBuffer(), nullptr);
    EXPECT_EQ(layer->textureID(), 0u);
    const QImage image = layer->grabFramebuffer();
    for (int x : {0, 320, 639})
        for (int y : {0, 240, 479})
            EXPECT_EQ(image.pixel(x, y) & 0xffffff, 0u) << x << ", " << y;
}

// The chunk that waits for a free buffer is the layer's copy: the session
// moves on (and overwrites its own memory) before the chunk is played.
TEST_F(AssetPlayerLayerTest, TheWaitingSoundChunkStaysTheLayersOwnAfterTheSessionMovesOn)
{
    // A sink that plays only when told: every chunk finds no free buffer.
    showLayer(QStringLiteral("preview_longgop_25.mov"), false);
    ASSERT_TRUE(waitUntilReady());
    ASSERT_NE(sinks.last, nullptr);
    RecordingAudioPreviewSink *sink = sinks.last;
    ASSERT_TRUE(layer->play());
    ASSERT_TRUE(spinUntil([this] { return pictures.tickNumbers().size() >= 3; }, kLong));
    ASSERT_TRUE(layer->pause());

    int lastPlayed = -1;
    for (const ShownPicture &shown : pictures.pictures()) {
        if (!shown.onMainThread && shown.whilePlaying)
            lastPlayed = shown.number;
    }
    ASSERT_GE(lastPlayed, 2);
    const int level = (lastPlayed + 1) * 300;
    const std::vector<uint8_t> waiting = layer->waitingAudioChunk();
    ASSERT_EQ(waiting.size(), 1920u * 4);
    EXPECT_TRUE(soundHoldsLevel(QByteArray(reinterpret_cast<const char *>(waiting.data()), qsizetype(waiting.size())),
                                level));

    // The session hands out the sound of the next frames from its memory.
    layer->displayNextFrame();
    layer->displayNextFrame();
    layer->displayNextFrame();

    // The three primed buffers play; the first to come back takes the chunk.
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(isSilent(sink->playNext())) << "priming buffer " << i;
    const QByteArray chunk = sink->playNext();
    EXPECT_EQ(chunk.size(), qsizetype(1920 * 4));
    EXPECT_TRUE(soundHoldsLevel(chunk, level)) << "the sound of frame " << lastPlayed;
    EXPECT_TRUE(layer->waitingAudioChunk().empty());
}

TEST_F(AssetPlayerLayerTest, RemovalDiscardsTheSessionAndEndsTheTimerAndTheSound)
{
    showLayer(QStringLiteral("preview_longgop_25.mov"));
    ASSERT_TRUE(waitUntilReady());
    ASSERT_TRUE(layer->play());
    ASSERT_TRUE(spinUntil([this] { return pictures.tickNumbers().size() >= 3; }, kLong));
    const std::weak_ptr<KVRSessionBase> session = layer->decompressionSession();
    ASSERT_TRUE(layer->hasTimer());
    ASSERT_TRUE(layer->hasAudioQueue());

    layer->removeFromSuperlayer();
    const std::size_t shownAtRemoval = pictures.pictures().size();
    EXPECT_EQ(layer->decompressionSession(), nullptr);
    if (const auto held = session.lock()) {
        EXPECT_EQ(held->status(), KVRSessionStatusDiscarded);
    }
    EXPECT_FALSE(layer->hasTimer());
    EXPECT_FALSE(layer->hasAudioQueue());
    EXPECT_EQ(layer->parentWidget(), nullptr);
    EXPECT_FALSE(layer->isVisible());

    spinFor(400ms);
    EXPECT_EQ(pictures.pictures().size(), shownAtRemoval) << "no tick after the removal";
    EXPECT_EQ(delegate->count("finish"), 0);
    EXPECT_TRUE(spinUntil([&] { return session.expired(); })) << "nothing holds the session";
}

// Ticks, the session's reports on the main queue and drawing all run at
// once; run under ThreadSanitizer too.
TEST_F(AssetPlayerLayerTest, PlaysPausesStepsAndScrubsWhileDrawing)
{
    showLayer(QStringLiteral("preview_longgop_25.mov"));
    ASSERT_TRUE(waitUntilReady());
    const double targets[] = {1.0, 2.4, 0.4};
    int scrubsDone = 0;
    for (double target : targets) {
        pictures.clear();
        ASSERT_TRUE(layer->play());
        ASSERT_TRUE(spinUntil(
            [this] {
                layer->update();
                (void)layer->sessionCurrentTime();
                (void)layer->copyImageBuffer();
                return pictures.tickNumbers().size() >= 6;
            },
            kLong));
        ASSERT_TRUE(layer->pause());
        const std::vector<int> played = pictures.tickNumbers();
        ASSERT_FALSE(played.empty());
        EXPECT_EQ(played, range(played.front(), int(played.size()))) << "in order while playing";

        layer->displayNextFrame();
        EXPECT_EQ(lastNumber(), played.back() + 1);
        (void)layer->grabFramebuffer();

        layer->seekToTime(target, true);
        ASSERT_TRUE(waitForScrubs(++scrubsDone));
        EXPECT_EQ(lastNumber(), int(std::lround(target * 25)));
    }
}

} // namespace

