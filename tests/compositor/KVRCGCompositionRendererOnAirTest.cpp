// The compositor as the video mixer uses it on air: the main video and the
// station logo drawn into a frame buffer and read back, the frame's audio
// and captions, the output set-up with its audio chain, the composition
// time, and the media job provider it installs.

#include "CompositorTestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"
#include "tests/doubles/TechnicalLogWindow.h"
#include "tests/graphics/GraphicsTestSupport.h"
#include "tests/graphics/ItemRenderHarness.h"

#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGMediaJobProvider.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/graphics/KVRCGQueuePlayerItem.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/playout/KVRCGOverlayLogoItem.h"
#include "KVRIOLib/playout/KVRCGRendererAudioPreview.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstring>

using namespace compositortest;
using namespace std::chrono_literals;
using vantelo::test::ItemRenderHarness;
using vantelo::test::RecordingCGProjectDocument;

namespace {

const QSize kOutputSize(320, 180);
const QColor kPlayerColor(200, 100, 50);
// Logo regions, symmetric about the middle row so that the test does not
// depend on which way up pictures are read back.
const QRect kLogoRegionA(40, 60, 100, 60);
const QRect kLogoRegionB(200, 70, 80, 40);

QStringList namesOf(const QList<std::shared_ptr<KVRCGItem>> &items)
{
    QStringList names;
    for (const auto &item : items)
        names.append(item->displayName());
    return names;
}

// A full-frame station logo: transparent but for one region of the colour.
QString writeLogo(const QString &name, const QRect &region, const QColor &color)
{
    QImage logo(kOutputSize, QImage::Format_ARGB32);
    logo.fill(Qt::transparent);
    for (int y = region.top(); y <= region.bottom(); ++y)
        for (int x = region.left(); x <= region.right(); ++x)
            logo.setPixelColor(x, y, color);
    const QString path = vantelo::test::makeTempFolder(QStringLiteral("logos")) + QLatin1Char('/') + name;
    EXPECT_TRUE(logo.save(path, "PNG"));
    return path;
}

testing::AssertionResult near(QRgb pixel, int red, int green, int blue, int alpha = 255, int tolerance = 2)
{
    if (std::abs(qRed(pixel) - red) <= tolerance && std::abs(qGreen(pixel) - green) <= tolerance
        && std::abs(qBlue(pixel) - blue) <= tolerance && std::abs(qAlpha(pixel) - alpha) <= tolerance)
        return testing::AssertionSuccess();
    return testing::AssertionFailure() << "pixel (" << qRed(pixel) << ", " << qGreen(pixel) << ", " << qBlue(pixel)
                                       << ", " << qAlpha(pixel) << ") is not (" << red << ", " << green << ", "
                                       << blue << ", " << alpha << ")";
}

testing::AssertionResult isPlayerColor(QRgb pixel)
{
    return near(pixel, kPlayerColor.red(), kPlayerColor.green(), kPlayerColor.blue());
}

// Every pixel of the picture is the player's colour.
testing::AssertionResult showsOnlyThePlayer(const QImage &picture)
{
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (auto result = isPlayerColor(picture.pixel(x, y)); !result)
                return result << " at " << x << ", " << y;
    return testing::AssertionSuccess();
}

// Records what the compositor asks of its preview sound.
class RecordingAudioPreview : public KVRCGRendererAudioPreview
{
public:
    void stop() override { recorder.record(QStringLiteral("stop")); }
    void destroyAudioPreviewQueue() override { recorder.record(QStringLiteral("destroyAudioPreviewQueue")); }
    void setPreferedAudioSamplesPerAudioBuffer(int32_t samples) override
    {
        recorder.record(QStringLiteral("setPreferedAudioSamplesPerAudioBuffer"), {samples});
    }
    void configureAudioPreviewWithAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &format) override
    {
        recorder.record(QStringLiteral("configure"), {format.bytesPerFrame});
    }
    void addPointer(const void *data, uint64_t size) override
    {
        recorder.record(QStringLiteral("addPointer"), {data != nullptr, qulonglong(size)});
    }
    vantelo::test::CallRecorder recorder;
};

class CompositorOnAirTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite() { s_context.reset(); }

    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid());
        compositor = std::make_shared<KVRCGCompositionRenderer>(s_context);
        compositor->initGL();
        player = std::make_shared<ScriptedQueuePlayer>(kPlayerColor);
        compositor->setMainSource(player);
        compositor->setOutputDisplayMode(smallFormat(), KVRCGCompositionRenderer::defaultAudioStreamBasicDescription());
        harness = std::make_unique<ItemRenderHarness>(s_context, kOutputSize);
        preview.setName(QStringLiteral("Screen Preview"));
        preview.setIsScreenPreview(true);
        preview.setOutputSize(QSizeF(kOutputSize));
        preview.setViewSize(QSizeF(kOutputSize));
    }

    void TearDown() override
    {
        KVRCGItem::setShowOfflineFiles(false);
        KVRCGCompositionRenderer::setShouldMixAudio(false);
        KVRCGCompositionRenderer::setShouldUseAudioPreview(false);
        KVRCGRendererAudioPreview::setFactory(nullptr);
        harness.reset();
        compositor.reset();
    }

    QImage pass(double seconds = 0.0, int32_t field = 0, KVRGraphicContext *context = nullptr)
    {
        return harness->pass([&](ItemRenderHarness::Pass &pass) {
            compositor->renderAtTime(seconds, field, context ? *context : *pass.graphicContext);
        });
    }

    // Passes until the picture passes the test (at most 20 s), the main
    // queue running between them; the last picture.
    QImage passUntil(const std::function<bool(const QImage &)> &test)
    {
        QImage picture;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < deadline) {
            picture = pass();
            if (test(picture))
                return picture;
            vantelo::test::spinFor(5ms);
        }
        return picture;
    }

    // As the mixer calls it: on the main queue player's queue.
    void updateLogo()
    {
        player->queuePlayerDispatchQueue()->sync([&] { compositor->updateOverlayLogo(); });
    }

    QRgb at(const QImage &picture, const QPoint &point) const { return picture.pixel(point); }

    static inline std::shared_ptr<KVROpenGLContext> s_context;
    std::shared_ptr<KVRCGCompositionRenderer> compositor;
    std::shared_ptr<ScriptedQueuePlayer> player;
    std::unique_ptr<ItemRenderHarness> harness;
    KVRGraphicContext preview;
};

TEST_F(CompositorOnAirTest, OnAirListsHoldOnlyTheMainVideoAndTheLogoForEveryKindOfContext)
{
    EXPECT_EQ(namesOf(compositor->backgroundItems()), QStringList{QStringLiteral("Main Queue Player")});
    EXPECT_EQ(namesOf(compositor->foregroundItems()), QStringList{QStringLiteral("Logo Overlay")});

    // Whatever the context asks for, there are no guides, selections or
    // backgrounds to draw on air.
    for (const bool screenPreview : {false, true}) {
        for (const bool asksForEverything : {false, true}) {
            SCOPED_TRACE(testing::Message() << "screen preview " << screenPreview << ", flags " << asksForEverything);
            KVRGraphicContext context;
            context.setIsScreenPreview(screenPreview);
            context.setShouldRenderSelections(asksForEverything);
            context.setShouldRenderTitleAndSafeArea(asksForEverything);
            context.setShouldRenderTiledBackground(asksForEverything);
            EXPECT_EQ(namesOf(compositor->backGroundItemsForContext(context)),
                      QStringList{QStringLiteral("Main Queue Player")});
            EXPECT_EQ(namesOf(compositor->foregroundItemsForContext(context)),
                      QStringList{QStringLiteral("Logo Overlay")});
        }
    }

    // The main video takes the player and the output's full frame; neither
    // built-in item is the operator's to select.
    const auto video = compositor->queuePlayerItem();
    ASSERT_TRUE(video);
    EXPECT_EQ(video->queuePlayer(), player);
    EXPECT_EQ(video->frame(), QRectF(0, 0, 320, 180));
    EXPECT_EQ(compositor->overlayLogoItem()->frame(), QRectF(0, 0, 320, 180));
    EXPECT_FALSE(video->isUserItem());
    EXPECT_TRUE(video->stayForever());
    EXPECT_EQ(compositor->outputRect(), QRectF(0, 0, 0, 0)) << "no editing format on air";

    // A second initGL makes nothing new.
    const auto logo = compositor->overlayLogoItem();
    compositor->initGL();
    EXPECT_EQ(compositor->backgroundItems().size(), 1);
    EXPECT_EQ(compositor->foregroundItems().size(), 1);
    EXPECT_EQ(compositor->queuePlayerItem(), video);
    EXPECT_EQ(compositor->overlayLogoItem(), logo);
}

TEST_F(CompositorOnAirTest, HalfTransparentLogoBlendsOverThePlayersPicture)
{
    const QString logoA = writeLogo(QStringLiteral("a.png"), kLogoRegionA, QColor(0, 0, 255, 128));
    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, QUrl::fromLocalFile(logoA)}});
    updateLogo();

    const QPoint inside = kLogoRegionA.center();
    const QPoint outside(kLogoRegionA.right() + 20, kLogoRegionA.center().y());
    const QImage picture = passUntil([&](const QImage &p) { return !isPlayerColor(at(p, inside)); });

    // Premultiplied source over: logo + (1 - alpha) x picture.
    const double keep = 1.0 - 128.0 / 255.0;
    EXPECT_TRUE(near(at(picture, inside), int(std::lround(kPlayerColor.red() * keep)),
                     int(std::lround(kPlayerColor.green() * keep)),
                     int(std::lround(128 + kPlayerColor.blue() * keep))));
    EXPECT_TRUE(isPlayerColor(at(picture, outside)));
    EXPECT_TRUE(isPlayerColor(at(picture, QPoint(0, 0))));
}

TEST_F(CompositorOnAirTest, EachClipShowsItsOwnLogoAndAClipWithoutOneShowsNoOutline)
{
    const QString logoA = writeLogo(QStringLiteral("a.png"), kLogoRegionA, QColor(0, 0, 255));
    const QString logoB = writeLogo(QStringLiteral("b.png"), kLogoRegionB, QColor(0, 255, 0));
    const QPoint insideA = kLogoRegionA.center();
    const QPoint insideB = kLogoRegionB.center();

    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, QUrl::fromLocalFile(logoA)}});
    updateLogo();
    QImage picture = passUntil([&](const QImage &p) { return near(at(p, insideA), 0, 0, 255); });
    EXPECT_TRUE(near(at(picture, insideA), 0, 0, 255));
    EXPECT_TRUE(isPlayerColor(at(picture, insideB)));

    // The next clip on air brings its own logo.
    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, QUrl::fromLocalFile(logoB)}});
    updateLogo();
    picture = passUntil([&](const QImage &p) { return near(at(p, insideB), 0, 255, 0); });
    EXPECT_TRUE(near(at(picture, insideB), 0, 255, 0));
    EXPECT_TRUE(isPlayerColor(at(picture, insideA)));

    // A clip without a logo shows none, and never the red frame of a picture
    // that does not load, whether offline files are shown or not.
    for (const bool showOffline : {false, true}) {
        SCOPED_TRACE(testing::Message() << "showOfflineFiles " << showOffline);
        KVRCGItem::setShowOfflineFiles(showOffline);
        player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, QUrl::fromLocalFile(logoA)}});
        updateLogo();
        passUntil([&](const QImage &p) { return near(at(p, insideA), 0, 0, 255); });
        // No pause: the next clip comes while the logo's texture may still
        // hold the picture it has just loaded, and it must not stay on air.
        player->putOnAir({{KVRItemDictionary::itemDisplayName, QStringLiteral("no logo")}});
        updateLogo();
        picture = passUntil([&](const QImage &p) { return isPlayerColor(at(p, insideA)); });
        // Some more frames: the failed load has long been seen by then.
        for (int i = 0; i < 10; ++i) {
            vantelo::test::spinFor(5ms);
            picture = pass();
        }
        EXPECT_TRUE(showsOnlyThePlayer(picture));
    }
}

TEST_F(CompositorOnAirTest, QueuedLogosLoadAheadAndChangeInTheFrameTheClipChanges)
{
    const QUrl logoA = QUrl::fromLocalFile(writeLogo(QStringLiteral("a.png"), kLogoRegionA, QColor(0, 0, 255)));
    const QUrl logoB = QUrl::fromLocalFile(writeLogo(QStringLiteral("b.png"), kLogoRegionB, QColor(0, 255, 0)));
    const QPoint insideA = kLogoRegionA.center();
    const QPoint insideB = kLogoRegionB.center();
    const auto logo = compositor->overlayLogoItem();

    // A on air, B and a clip without a logo queued behind it.
    logo->setUpcomingLogoURLs({logoA, logoB, QUrl()});
    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, logoA}});
    updateLogo();
    QImage picture = passUntil([&](const QImage &p) {
        return near(at(p, insideA), 0, 0, 255) && logo->isLogoReady(logoB);
    });
    ASSERT_TRUE(logo->isLogoReady(logoB)) << "the queued logo never loaded";
    EXPECT_TRUE(isPlayerColor(at(picture, insideB))) << "a queued logo is not drawn before its clip";

    // The switch happens in the pull of the frame: that very frame carries
    // the new clip's logo and nothing of the last one.
    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, logoB}});
    updateLogo();
    picture = pass();
    EXPECT_TRUE(near(at(picture, insideB), 0, 255, 0));
    EXPECT_TRUE(isPlayerColor(at(picture, insideA)));

    player->putOnAir({{KVRItemDictionary::itemDisplayName, QStringLiteral("no logo")}});
    updateLogo();
    EXPECT_TRUE(showsOnlyThePlayer(pass()));

    // Back to A, loaded ahead and never let go while queued.
    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, logoA}});
    updateLogo();
    picture = pass();
    EXPECT_TRUE(near(at(picture, insideA), 0, 0, 255));
    EXPECT_TRUE(isPlayerColor(at(picture, insideB)));

    // Logos no longer queued nor shown go; the shown one stays.
    logo->setUpcomingLogoURLs({});
    pass();
    EXPECT_EQ(logo->standbyLogoURLs(), QList<QUrl>{logoA});

    // A clip put on air without being queued first, and one queued just
    // before it goes on air (its logo still loading on a worker): each
    // shows its own logo from its first frame, never the last clip's.
    const QUrl logoC = QUrl::fromLocalFile(writeLogo(QStringLiteral("c.png"), kLogoRegionB, QColor(255, 0, 255)));
    player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, logoC}});
    updateLogo();
    picture = pass();
    EXPECT_TRUE(isPlayerColor(at(picture, insideA))) << "the last clip's logo stayed on the new clip";
    EXPECT_TRUE(near(at(picture, insideB), 255, 0, 255)) << "the logo of a clip not queued came late";
    EXPECT_EQ(logo->standbyLogoURLs(), QList<QUrl>{logoC});
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QUrl late = QUrl::fromLocalFile(
            writeLogo(QStringLiteral("late%1.png").arg(round), kLogoRegionA, QColor(0, 255, 255)));
        logo->setUpcomingLogoURLs({late});
        player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, late}});
        updateLogo();
        picture = pass();
        EXPECT_TRUE(near(at(picture, insideA), 0, 255, 255)) << "the logo of a clip queued at the last moment came late";
        EXPECT_TRUE(isPlayerColor(at(picture, insideB))) << "the last clip's logo stayed on the new clip";
        player->putOnAir({{KVRItemDictionary::itemStaticOverlayLogoURL, logoC}});
        updateLogo();
        pass();
    }
}

TEST_F(CompositorOnAirTest, FrameAudioIsThePlayersBytesAndAPreviewOfTheOtherKindGetsNone)
{
    const QByteArray sample("\x01\x02\x03\x04", 4);
    player->setAudioSample(sample);

    uint64_t size = 99;
    const uint8_t *audio = compositor->nextAudioSamples(1602, &size, harness->graphicContext());
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(size, 1602u * 4u);
    for (uint64_t frame = 0; frame < 1602; ++frame)
        ASSERT_EQ(std::memcmp(audio + frame * 4, sample.constData(), 4), 0) << "frame " << frame;
    EXPECT_EQ(player->audioCountsPulled, std::vector<uint64_t>{1602});

    // A screen preview while the compositor renders for the output: no
    // audio, and the player is not asked.
    size = 99;
    EXPECT_EQ(compositor->nextAudioSamples(1602, &size, preview), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(player->audioCountsPulled.size(), 1u);

    // Rendering for a preview flips which kind gets audio.
    compositor->setIsRenderingOnOutput(false);
    EXPECT_EQ(compositor->nextAudioSamples(1602, &size, harness->graphicContext()), nullptr);
    EXPECT_NE(compositor->nextAudioSamples(1601, &size, preview), nullptr);
    EXPECT_EQ(size, 1601u * 4u);
}

TEST_F(CompositorOnAirTest, TimeFollowsOnlyPassesOfTheKindRenderedForAndFieldsReachThePlayer)
{
    EXPECT_TRUE(compositor->isPaused()) << "paused at creation";
    pass(2.0);
    EXPECT_EQ(compositor->currentTime(), 0.0) << "paused: the time stays";
    EXPECT_EQ(compositor->timeStamp(), 2.0) << "the time stamp follows the output";

    compositor->setIsPaused(false);
    pass(3.0);
    EXPECT_DOUBLE_EQ(compositor->currentTime(), 1.0);
    pass(5.0, 0, &preview);
    EXPECT_DOUBLE_EQ(compositor->currentTime(), 1.0) << "a screen preview does not move the time";
    EXPECT_EQ(compositor->timeStamp(), 3.0);
    pass(3.5, 1);
    pass(3.5, 2);
    EXPECT_DOUBLE_EQ(compositor->currentTime(), 1.5);
    EXPECT_EQ(compositor->renderingCount(), 5u);

    // Every pass hands its field to the main queue player before the pull.
    const std::vector<int32_t> fields = {0, 0, 0, 1, 2};
    EXPECT_EQ(player->fieldsPulled, fields);
}

TEST_F(CompositorOnAirTest, MovieItemsPullFramesOnlyInPassesOfTheKindRenderedForAndGetTheirField)
{
    auto movie = KVRCGItem::create<KVRCGMovieItem>();
    auto moviePlayer = std::make_shared<ScriptedQueuePlayer>(Qt::transparent, QStringLiteral("MovieItem"));
    movie->setQueuePlayer(moviePlayer);
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->draw = {movie};
    compositor->setDataSource(source);

    pass(0.0, 2, &preview);
    EXPECT_FALSE(movie->requestNextFrame()) << "a screen preview while rendering on output";
    EXPECT_EQ(moviePlayer->fieldToRender(), 2);
    pass(0.0, 1);
    EXPECT_TRUE(movie->requestNextFrame());
    EXPECT_EQ(moviePlayer->fieldToRender(), 1);
}

TEST_F(CompositorOnAirTest, ANegativeCompositionTimePreparesEveryItemWithIt)
{
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->currentTimeAnswer.store(3.5);
    auto projectItem = KVRCGItem::createWithFrame<TimeRecordingItem>(QRectF(0, 0, 10, 10));
    projectItem->setCGProject(project);
    auto preparedOnly = KVRCGItem::createWithFrame<TimeRecordingItem>(QRectF(0, 0, 10, 10));
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->draw = {projectItem};
    source->prepare = {preparedOnly};
    compositor->setDataSource(source);

    pass();
    EXPECT_EQ(projectItem->times(), std::vector<double>{3.5}) << "its project's time";
    EXPECT_EQ(preparedOnly->times(), std::vector<double>{0.0}) << "no project: 0";

    compositor->showAllItems();
    EXPECT_EQ(compositor->currentTime(), -1.0);
    pass();
    EXPECT_EQ(projectItem->times().back(), -1.0);
    EXPECT_EQ(preparedOnly->times().back(), -1.0);

    compositor->setCurrentTime(-2.5, false);
    pass();
    EXPECT_EQ(projectItem->times().back(), -2.5);
    EXPECT_EQ(preparedOnly->times().back(), -2.5);
}

TEST_F(CompositorOnAirTest, TimeChangesReachTheProjectsToRender)
{
    auto project = std::make_shared<RecordingCGProjectDocument>();
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->projects = {project};
    compositor->setDataSource(source);

    QList<double> heard;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &,
                                            const void *) { heard.append(compositor->currentTime()); });
    compositor->addObserver(observer, QStringLiteral("currentTime"));

    compositor->manualSetCurrentTime(4.0);
    compositor->gotoStart();
    compositor->showAllItems();
    EXPECT_EQ(heard, (QList<double>{4.0, 0.0, -1.0})) << "observers hear every move of the time";
    EXPECT_TRUE(compositor->isPaused());

    // Set by key, as an editing view's controls do: a number, or nothing
    // for 0; anything else is refused.
    EXPECT_TRUE(compositor->setValueForKey(QStringLiteral("currentTime"), 2.5));
    EXPECT_EQ(compositor->currentTime(), 2.5);
    EXPECT_FALSE(compositor->setValueForKey(QStringLiteral("currentTime"), QStringLiteral("soon")));
    EXPECT_EQ(compositor->currentTime(), 2.5);
    EXPECT_TRUE(compositor->setValueForKey(QStringLiteral("mnCurrentTime"), QVariant()));
    EXPECT_EQ(compositor->currentTime(), 0.0);
    compositor->removeObserver(observer, QStringLiteral("currentTime"));

    QVariantList calls;
    for (const auto &call : project->recorder.calls())
        if (call.name == QStringLiteral("updateCurrentTimeForTime"))
            calls.append(QVariant(call.arguments));
    const QVariantList expected = {QVariantList{4.0, true}, QVariantList{0.0, true}, QVariantList{-1.0, false},
                                   QVariantList{2.5, false}, QVariantList{0.0, false}};
    EXPECT_EQ(calls, expected);
}

TEST_F(CompositorOnAirTest, SameFormatsTwiceDoNothingAndANewAudioFormatBuildsTheChainOnce)
{
    auto source = std::make_shared<RecordingRendererDataSource>();
    compositor->setDataSource(source);
    compositor->setVolume(0.5);
    const auto format = smallFormat();
    const auto audio = pcmFormat(8, 32, false);

    // When the data source hears of the change, the chain is whole: silence,
    // engine with its inputs, ring, output format, volume.
    struct Chain
    {
        KVRAudioEngine *engine = nullptr;
        std::size_t inputs = 0;
        std::size_t silence = 0;
        uint64_t ring = 0;
        uint32_t outputBytesPerFrame = 0;
        double outputVolume = 0.0;
    };
    std::vector<Chain> seen;
    source->onReset = [&] {
        Chain chain;
        chain.engine = compositor->audioEngine();
        if (chain.engine) {
            chain.inputs = chain.engine->inputs().size();
            chain.outputBytesPerFrame = chain.engine->outputFormat().bytesPerFrame;
            chain.outputVolume = chain.engine->outputVolume();
        }
        chain.silence = compositor->silenceAudioBufferSize();
        chain.ring = compositor->circularAudioBuffer() ? compositor->circularAudioBuffer()->bufferSize() : 0;
        seen.push_back(chain);
    };

    compositor->setOutputDisplayMode(format, audio);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].engine, nullptr);
    EXPECT_EQ(seen[0].inputs, 20u);
    EXPECT_EQ(seen[0].silence, 2002u * 32u);
    EXPECT_EQ(seen[0].ring, 10010u * 32u);
    EXPECT_EQ(seen[0].outputBytesPerFrame, 32u);
    EXPECT_EQ(seen[0].outputVolume, 0.5);
    EXPECT_EQ(compositor->queuePlayerItem()->frame(), QRectF(0, 0, 320, 180));

    // The same formats again (new objects of equal value): nothing at all.
    const KVRDisplayMode::Ptr stored = compositor->outputDisplayMode();
    compositor->setOutputDisplayMode(smallFormat(), pcmFormat(8, 32, false));
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_EQ(compositor->audioEngine(), seen[0].engine) << "the same engine";
    EXPECT_EQ(compositor->outputDisplayMode(), stored) << "the stored format stays";

    // A new output format alone: new frames, the same chain, one reset.
    compositor->setOutputDisplayMode(smallFormat(640, 360), audio);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].engine, seen[0].engine);
    EXPECT_EQ(compositor->queuePlayerItem()->frame(), QRectF(0, 0, 640, 360));
    EXPECT_EQ(compositor->overlayLogoItem()->frame(), QRectF(0, 0, 640, 360));

    // A new audio format alone: a new chain, one reset.
    compositor->setOutputDisplayMode(smallFormat(640, 360), pcmFormat(2, 32, true));
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[2].inputs, 20u);
    EXPECT_EQ(seen[2].silence, 2002u * 8u);
    EXPECT_EQ(seen[2].ring, 10010u * 8u);
    EXPECT_EQ(source->recorder.count(QStringLiteral("resetProjectsForNewOutputSettings")), 3);
}

TEST_F(CompositorOnAirTest, AnAudioFormatWithoutADescriptionGetsAnEngineWithoutInputs)
{
    platform::AudioStreamBasicDescription unusable = pcmFormat(2, 16, false);
    unusable.channelsPerFrame = 0;
    vantelo::test::StderrCapture console;
    compositor->setOutputDisplayMode(smallFormat(), unusable);
    EXPECT_EQ(console.count(QStringLiteral("Failed to create AudioFormatDescription.")), 1);
    ASSERT_NE(compositor->audioEngine(), nullptr);
    EXPECT_TRUE(compositor->audioEngine()->inputs().empty());
}

TEST_F(CompositorOnAirTest, MixSwitchFeedsTheMovieItemsToTheirInputsAndSilenceToTheRest)
{
    KVRCGCompositionRenderer::setShouldMixAudio(true);
    compositor->setOutputDisplayMode(smallFormat(), pcmFormat(2, 32, true));

    // Two movie items whose players give constant samples, and an item that
    // is not a movie between them.
    auto movieWith = [](float value) {
        auto movie = KVRCGItem::create<KVRCGMovieItem>();
        auto moviePlayer = std::make_shared<ScriptedQueuePlayer>(Qt::transparent, QStringLiteral("MovieItem"));
        QByteArray frame(8, Qt::Uninitialized);
        std::memcpy(frame.data(), &value, 4);
        std::memcpy(frame.data() + 4, &value, 4);
        moviePlayer->setAudioSample(frame);
        movie->setQueuePlayer(moviePlayer);
        return std::make_pair(movie, moviePlayer);
    };
    const auto [first, firstPlayer] = movieWith(0.25f);
    const auto [second, secondPlayer] = movieWith(0.125f);
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->draw = {first, KVRCGItem::create<KVRCGItem>(), second};
    compositor->setDataSource(source);

    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        uint64_t size = 0;
        const uint8_t *mix = compositor->nextAudioSamples(1602, &size, harness->graphicContext());
        ASSERT_NE(mix, nullptr);
        ASSERT_EQ(size, 1602u * 8u);
        std::vector<float> samples(1602 * 2);
        std::memcpy(samples.data(), mix, size);
        // Inputs 0 and 1 carry 0.25 and 0.125; if any of inputs 2 to 19 got
        // anything but silence the sum would differ, and if one got nothing
        // the engine would mix nothing.
        for (std::size_t i = 0; i < samples.size(); ++i)
            ASSERT_NEAR(samples[i], 0.375f, 1e-6) << "sample " << i;
    }
    EXPECT_EQ(firstPlayer->audioCountsPulled, (std::vector<uint64_t>{1602, 1602, 1602}));
    EXPECT_EQ(secondPlayer->audioCountsPulled, (std::vector<uint64_t>{1602, 1602, 1602}));
    EXPECT_TRUE(player->audioCountsPulled.empty()) << "the main queue player's audio is not used";
}

TEST_F(CompositorOnAirTest, AudioPreviewSwitchPlaysTheMixThroughTheInstalledPreviewOrSaysOnceThereIsNone)
{
    KVRCGCompositionRenderer::setShouldUseAudioPreview(true);
    KVRCGCompositionRenderer::setShouldMixAudio(true);

    // None installed: two format changes, one log line, no preview.
    vantelo::test::TechnicalLogWindow log;
    compositor->setOutputDisplayMode(smallFormat(), pcmFormat(2, 32, true));
    compositor->setOutputDisplayMode(smallFormat(), pcmFormat(2, 16, false));
    EXPECT_FALSE(compositor->audioPreview());
    EXPECT_EQ(log.linesSoFar().count(QStringLiteral("preview sound is unavailable")), 1);

    // Installed: made at the next format change and configured for it; the
    // one after stops and reconfigures the same preview.
    auto preview = std::make_shared<RecordingAudioPreview>();
    KVRCGRendererAudioPreview::setFactory([preview] { return preview; });
    compositor->setOutputDisplayMode(smallFormat(), pcmFormat(2, 32, true));
    ASSERT_EQ(compositor->audioPreview(), preview);
    compositor->setOutputDisplayMode(smallFormat(), pcmFormat(4, 32, true));
    const QStringList expected = {
        QStringLiteral("setPreferedAudioSamplesPerAudioBuffer"), QStringLiteral("configure"),
        QStringLiteral("stop"), QStringLiteral("destroyAudioPreviewQueue"),
        QStringLiteral("setPreferedAudioSamplesPerAudioBuffer"), QStringLiteral("configure"),
    };
    EXPECT_EQ(preview->recorder.callNames(), expected);
    EXPECT_EQ(preview->recorder.calls().at(0).arguments, QVariantList{1602}) << "ceil(48000 / 29.97)";
    EXPECT_EQ(preview->recorder.calls().at(5).arguments, QVariantList{16u});

    // Every frame's mix goes to it.
    preview->recorder.clear();
    uint64_t size = 0;
    ASSERT_NE(compositor->nextAudioSamples(1602, &size, harness->graphicContext()), nullptr);
    ASSERT_EQ(preview->recorder.calls().size(), 1);
    EXPECT_EQ(preview->recorder.calls().at(0).arguments, (QVariantList{true, qulonglong(1602 * 16)}));
}

TEST_F(CompositorOnAirTest, CaptionsComeFromTheCaptionProjectsItemElseFromTheMainPlayer)
{
    player->caption = platform::SampleBuffer::createWithBlock(
        platform::BlockBuffer::fromByteArray(QByteArray(4, '\0')),
        platform::FormatDescription::createClosedCaption(platform::FourCC("c608")), 1, {});
    ASSERT_TRUE(player->caption);
    EXPECT_EQ(compositor->nextClosedCaptionSampleBuffer(), player->caption);
    EXPECT_EQ(player->captionPulls, 1);

    auto movie = KVRCGItem::create<KVRCGMovieItem>();
    auto moviePlayer = std::make_shared<ScriptedQueuePlayer>(Qt::transparent, QStringLiteral("MovieItem"));
    movie->setQueuePlayer(moviePlayer);
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->closedCaptionItemAnswer = movie;
    auto source = std::make_shared<RecordingRendererDataSource>();
    source->captionProject = project;
    compositor->setDataSource(source);
    moviePlayer->caption = platform::SampleBuffer::createWithBlock(
        platform::BlockBuffer::fromByteArray(QByteArray(4, '\0')),
        platform::FormatDescription::createClosedCaption(platform::FourCC("c608")), 1, {});
    EXPECT_EQ(compositor->nextClosedCaptionSampleBuffer(), moviePlayer->caption);
    EXPECT_EQ(moviePlayer->captionPulls, 1);
    EXPECT_EQ(player->captionPulls, 1);
}

TEST_F(CompositorOnAirTest, TheFirstCompositorInstallsTheMediaJobQueueThatValidatesMovieItems)
{
    // The fixture made a compositor: the provider is in place.
    ASSERT_TRUE(KVRCGMediaJobProvider::sharedProvider());
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->setDisplayMode(std::make_shared<KVRDisplayMode>(QString(), 1000, 25000, 320, 240, 3));
    auto movie = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 320, 240));
    movie->setCGProject(project);
    movie->setFileURL(QUrl::fromLocalFile(vantelo::test::fixturePath(QStringLiteral("movie_index_320p25.mov"))));
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return movie->infoAvailable() && !movie->loadingFileInfo(); }, 30s));
    EXPECT_EQ(movie->validityStatus(), uint64_t(KVRCGMovieItem::Valid));
    EXPECT_NEAR(movie->framesPerSeconds(), 25.0, 1e-6);
}

} // namespace

namespace {

// A queue player that hands out one '2vuy' picture of noise (made at the
// first pull, on the rendering thread) to be drawn with the '2vuy' item
// program in the rectangle the test sets.
class YuvQueuePlayer : public KVRQueuePlayer
{
public:
    YuvQueuePlayer(QSize picture, QRectF frame) : KVRQueuePlayer(QStringLiteral("YUV")), m_size(picture), m_frame(frame)
    {
        unsigned seed = 5;
        codes.resize(std::size_t(picture.width()) * picture.height() * 2);
        for (uint8_t &code : codes) {
            seed = seed * 1103515245u + 12345u;
            code = uint8_t(seed >> 16);
        }
    }

    bool nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader, QRectF *outFrame,
                     platform::Error *) override
    {
        if (!m_texture) {
            const QSizeF texels(m_size.width() / 2, m_size.height());
            const GLuint name = KVROpenGLTexture::create2DTextureWithSize(texels, codes.data(), GL_RGBA, -1);
            m_texture = std::make_shared<KVROpenGLTexture>(QStringLiteral("YUV"), GL_TEXTURE_2D, name, nullptr, texels,
                                                           GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr,
                                                           KVRTextureState::Uploaded, false);
        }
        *outTexture = m_texture;
        *outShader = KVRShaderYuv2rgb3D;
        *outFrame = m_frame;
        return true;
    }
    ItemPtr currentItem() const override { return m_item; }
    void putOnAir() { m_item = KVRPlayerItem::createWithDictionary({}, nullptr, {}, nullptr, nullptr); }

    // Cb Y0 Cr Y1 of each pair of pixels, row after row.
    std::vector<uint8_t> codes;

private:
    const QSize m_size;
    const QRectF m_frame;
    std::shared_ptr<KVROpenGLTexture> m_texture;
    ItemPtr m_item;
};

// Video-range BT.601 (180 lines) to full-range RGB, rounded.
QRgb rgbOfCodes(int y, int cb, int cr)
{
    const double luma = (y - 16) / 219.0;
    const double pb = (cb - 128) / 224.0;
    const double pr = (cr - 128) / 224.0;
    const auto code = [](double v) { return int(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return qRgb(code(luma + 1.402 * pr), code(luma - 0.3441362862 * pb - 0.7141362862 * pr), code(luma + 1.772 * pb));
}

// The worst channel difference between the picture and the codes converted
// pixel by pixel, read either way up.
int worstAgainstCodes(const QImage &picture, const std::vector<uint8_t> &codes, QSize size)
{
    int best = 255;
    for (const bool flipped : {false, true}) {
        int worst = 0;
        for (int y = 0; y < size.height(); ++y) {
            for (int x = 0; x < size.width(); ++x) {
                const uint8_t *pair = &codes[(std::size_t(y) * size.width() + (x & ~1)) * 2];
                const QRgb expected = rgbOfCodes(pair[(x & 1) ? 3 : 1], pair[0], pair[2]);
                const QRgb actual = picture.pixel(x, flipped ? size.height() - 1 - y : y);
                worst = std::max({worst, std::abs(qRed(actual) - qRed(expected)),
                                  std::abs(qGreen(actual) - qGreen(expected)),
                                  std::abs(qBlue(actual) - qBlue(expected)), std::abs(qAlpha(actual) - 255)});
            }
        }
        best = std::min(best, worst);
    }
    return best;
}

} // namespace

// A '2vuy' clip of the output's size is converted straight from its decoded
// texture as it is placed, every pixel from its own codes; a picture of
// another size is still drawn, scaled over its frame, with black around.
TEST_F(CompositorOnAirTest, TheMainVideoConvertsAPictureOfTheOutputsSizeFromItsOwnCodes)
{
    auto fitting = std::make_shared<YuvQueuePlayer>(kOutputSize, QRectF(QPointF(0, 0), QSizeF(kOutputSize)));
    fitting->putOnAir();
    compositor->setMainSource(fitting);
    compositor->queuePlayerItem()->setQueuePlayer(fitting);
    for (const int32_t field : {1, 2}) {
        SCOPED_TRACE(testing::Message() << "field " << field);
        EXPECT_LE(worstAgainstCodes(pass(0.0, field), fitting->codes, kOutputSize), 1);
    }

    // Half the output's size, letterboxed in the middle rows: drawn over
    // them, black above and below.
    const QSize half(kOutputSize.width() / 2, kOutputSize.height() / 2);
    auto smaller = std::make_shared<YuvQueuePlayer>(half, QRectF(0, 45, 320, 90));
    smaller->putOnAir();
    compositor->setMainSource(smaller);
    compositor->queuePlayerItem()->setQueuePlayer(smaller);
    const QImage letterboxed = pass(0.0, 1);
    EXPECT_TRUE(near(at(letterboxed, QPoint(160, 5)), 0, 0, 0, 0));
    EXPECT_TRUE(near(at(letterboxed, QPoint(160, 174)), 0, 0, 0, 0));
    int drawn = 0;
    for (int x = 0; x < kOutputSize.width(); ++x)
        drawn += qAlpha(at(letterboxed, QPoint(x, 90))) == 255 ? 1 : 0;
    EXPECT_EQ(drawn, kOutputSize.width());
    compositor->queuePlayerItem()->setQueuePlayer(player);
}
