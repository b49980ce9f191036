// The live item over the process's live-source list and the test-input
// plug-in, with a test project and a real GL context: binding by name as
// the list changes, validation from the source and its input (also when
// the input changes on another thread), frame rate against the project,
// the start once a GL context arrives, the data source's live clip, the
// "live" element, asset collection, release during observation, and the
// input's pattern drawn through the item.

#include "GraphicsTestSupport.h"
#include "ItemRenderHarness.h"
#include "MovieItemTestSupport.h"
#include "TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"
#include "tests/doubles/TestInputPlugin.h"

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGLiveItem.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlaybackStatus.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/CallbackObserver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>

#include <atomic>
#include <thread>

using vantelo::test::ItemRenderHarness;
using vantelo::test::requestedStatus;
using vantelo::test::RecordingCGProjectDocument;
using vantelo::test::spinFor;
using vantelo::test::StderrCapture;
using vantelo::test::spinUntil;
using vantelo::test::TestInputPlugin;
using namespace std::chrono_literals;
namespace Keys = KVRItemDictionary;

namespace {

KVRLiveSourceController &sourceList()
{
    return KVRLiveSourceController::sharedLiveSourceController();
}

KVRDisplayMode::Ptr mode25() { return std::make_shared<KVRDisplayMode>(QString(), 1000, 25000, 720, 576, 3); }
KVRDisplayMode::Ptr mode2997() { return std::make_shared<KVRDisplayMode>(QString(), 1001, 30000, 720, 486, 3); }

struct Validation
{
    uint64_t status;
    int32_t reason;
    QString error;
    friend bool operator==(const Validation &, const Validation &) = default;
    friend std::ostream &operator<<(std::ostream &out, const Validation &v)
    {
        return out << "status " << v.status << " reason " << v.reason << " \"" << v.error.toStdString() << "\""
                   << (v.error.isNull() ? " (null)" : "");
    }
};

Validation validationOf(const KVRCGLiveItem &item)
{
    return {item.validityStatus(), item.validationErrorReason(), item.errorDescription()};
}

const Validation kNotAvailable{3, 12, QStringLiteral("Live source is not available")};
const Validation kDisabled{3, 13, QStringLiteral("Live source disabled")};
const Validation kNotStarted{3, 14, QStringLiteral("Live capture not started")};
const Validation kValid{1, 0, QString()};

// The process's list starts and ends empty; the test input is loaded; the
// project runs at 25 frames a second.
class LiveItemTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_context = std::make_shared<KVROpenGLContext>(); }
    static void TearDownTestSuite()
    {
        KVRShaderManager::resetShaderManager();
        s_context.reset();
    }
    void SetUp() override
    {
        ASSERT_TRUE(s_context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        ASSERT_TRUE(plugin.isLoaded()) << "the test-input plug-in was not found";
        KVRShaderManager::resetShaderManager();
        sourceList().setLiveSources({});
        project = std::make_shared<RecordingCGProjectDocument>();
        project->setDisplayMode(mode25());
    }
    void TearDown() override
    {
        for (const auto &source : sourceList().liveSources())
            source->setEnabled(false);
        sourceList().setLiveSources({});
        // Blocks the items queued for the main queue run before the next test.
        spinFor(50ms);
    }

    // A source at the end of the list, on the first test input, capturing
    // the pattern in PAL (25 frames a second) when enabled.
    std::shared_ptr<KVRLiveSource> addSource(const QString &name, bool enabled = true)
    {
        auto source = std::make_shared<KVRLiveSource>();
        source->setDisplayName(name);
        source->setSettings({{QStringLiteral("displayModeName"), QStringLiteral("PAL")}});
        source->setInput(plugin.input(1), true);
        source->setEnabled(enabled);
        sourceList().insertLiveSources({source}, platform::IndexSet(sourceList().liveSources().size()));
        return source;
    }

    // An item of the project read from a "live" element naming the source,
    // not started by itself unless asked.
    std::shared_ptr<KVRCGLiveItem> itemNamed(const QString &name)
    {
        auto written = KVRCGItem::createWithFrame<KVRCGLiveItem>(QRectF(0, 0, 320, 240));
        written->setLiveSourceName(name);
        platform::Error error;
        const std::shared_ptr<KVRCGItem> read =
            KVRCGItemRegistry::shared().itemFromXMLElement(written->XMLElement(), project, &error);
        EXPECT_TRUE(error.isNull()) << error.description().toStdString();
        return std::dynamic_pointer_cast<KVRCGLiveItem>(read);
    }

    // The data source's answer, asked on the player's queue as the player does.
    static std::shared_ptr<KVRPlayerItem> nextItem(KVRCGLiveItem &item)
    {
        std::shared_ptr<KVRPlayerItem> answer;
        const std::shared_ptr<KVRQueuePlayer> player = item.queuePlayer();
        player->queuePlayerDispatchQueue()->sync([&] { answer = item.nextItemForQueuePlayer(player.get(), false); });
        return answer;
    }


    static std::shared_ptr<KVROpenGLContext> s_context;
    TestInputPlugin plugin;
    std::shared_ptr<RecordingCGProjectDocument> project;
};
std::shared_ptr<KVROpenGLContext> LiveItemTest::s_context;

} // namespace

TEST_F(LiveItemTest, ANewItemIsAnUnboundOfflineLiveClipThatIsNoAsset)
{
    const auto item = KVRCGItem::create<KVRCGLiveItem>();
    EXPECT_EQ(validationOf(*item), kNotAvailable);
    EXPECT_FALSE(item->online());
    EXPECT_FALSE(item->isValid());
    EXPECT_FALSE(item->infoAvailable());
    // Offline from the start without the offline row's red outline.
    EXPECT_EQ(item->shaderID(), KVRShaderTexture);
    EXPECT_EQ(item->primitiveType(), GLenum(GL_TRIANGLE_FAN));
    EXPECT_EQ(item->liveSourceName(), QStringLiteral("Untitled Source"));
    EXPECT_EQ(item->liveSource(), nullptr);
    EXPECT_EQ(item->contentDescription(), QStringLiteral(""));
    EXPECT_EQ(item->videoCodecDescription(), QStringLiteral("Live Input"));
    EXPECT_EQ(item->audioCodecDescription(), QStringLiteral("PCM"));
    EXPECT_TRUE(item->stayForever());
    EXPECT_EQ(item->displayName(), QStringLiteral("Live Item"));
    EXPECT_EQ(item->CGItemTypeKey(), QStringLiteral("live"));
    EXPECT_TRUE(item->keysForValuesToObserveForUndo().contains(QStringLiteral("liveSource")));
    EXPECT_TRUE(item->keysForValuesToObserveForUndo().contains(QStringLiteral("loop")));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("liveSource")),
              QStringLiteral("Selected Live Source"));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("loop")), QStringLiteral("Movie is looping"));

    // No media information to wait for: the handler runs at once, with none.
    int calls = 0;
    item->loadMediaInfoWithCompletionHandler([&](const QVariantMap &info) {
        ++calls;
        EXPECT_TRUE(info.isEmpty());
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(item->loadingFileInfo());

    // A project collecting its files finds the image and the movie, never
    // the live item, though it descends from the movie item.
    const QList<std::shared_ptr<KVRCGItem>> items = {KVRCGItem::create<KVRCGImageItem>(),
                                                     KVRCGItem::create<KVRCGMovieItem>(), item};
    QList<KVRCGItem *> collected;
    for (const auto &each : items) {
        if (each->asAssetItem())
            collected.append(each.get());
    }
    EXPECT_EQ(collected, (QList<KVRCGItem *>{items[0].get(), items[1].get()}));
}

TEST_F(LiveItemTest, AnUnconfiguredNameBindsWhenItsSourceJoinsTheListAndUnbindsWhenItLeaves)
{
    const auto item = itemNamed(QStringLiteral("Studio"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(validationOf(*item), kNotAvailable);
    EXPECT_TRUE(item->isReadyForPlayback()) << "a project must not wait for a missing input";
    EXPECT_EQ(item->liveSourceName(), QStringLiteral("Studio"));

    // Another name joins: nothing. The name joins: bound, element unread.
    addSource(QStringLiteral("Elsewhere"));
    EXPECT_EQ(item->liveSource(), nullptr);
    const auto source = addSource(QStringLiteral("Studio"));
    ASSERT_EQ(item->liveSource(), source);
    EXPECT_EQ(validationOf(*item), kValid);
    EXPECT_EQ(item->contentDescription(), QStringLiteral("Test Input 1 (PAL)"));

    // A replacement in the list, even one that takes the bound source out
    // and puts another of the name in, changes nothing.
    auto other = std::make_shared<KVRLiveSource>();
    other->setDisplayName(QStringLiteral("Studio"));
    const QList<std::shared_ptr<KVRLiveSource>> before{source}, after{other};
    sourceList().willChange(KVRLiveSourceController::kLiveSourcesKey, platform::ChangeKind::Replacement,
                            platform::IndexSet(1), QVariant::fromValue(before));
    sourceList().didChange(KVRLiveSourceController::kLiveSourcesKey, platform::ChangeKind::Replacement,
                           platform::IndexSet(1), QVariant::fromValue(after));
    EXPECT_EQ(item->liveSource(), source);

    // Removing another source leaves it; removing its own unbinds it.
    sourceList().removeLiveSourcesAtIndexes(platform::IndexSet(0));
    EXPECT_EQ(item->liveSource(), source);
    sourceList().removeLiveSourcesAtIndexes(platform::IndexSet(0));
    EXPECT_EQ(item->liveSource(), nullptr);
    EXPECT_EQ(validationOf(*item), kNotAvailable);
    EXPECT_TRUE(item->isReadyForPlayback());
    EXPECT_EQ(item->liveSourceName(), QStringLiteral("Studio"));

    // A whole new list binds the first source of the name in it.
    auto elsewhere = std::make_shared<KVRLiveSource>();
    elsewhere->setDisplayName(QStringLiteral("Elsewhere"));
    auto first = std::make_shared<KVRLiveSource>();
    first->setDisplayName(QStringLiteral("Studio"));
    auto second = std::make_shared<KVRLiveSource>();
    second->setDisplayName(QStringLiteral("Studio"));
    sourceList().setLiveSources({elsewhere, first, second});
    EXPECT_EQ(item->liveSource(), first);
    EXPECT_EQ(validationOf(*item), kNotAvailable) << "a source without input";
}

TEST_F(LiveItemTest, ValidationFollowsTheSourceAndTheInputsRunningStateFromAnyThread)
{
    const auto source = addSource(QStringLiteral("Feed"), false);
    const auto input = plugin.input(1);
    const auto item = itemNamed(QStringLiteral("Feed"));
    ASSERT_EQ(item->liveSource(), source);
    EXPECT_EQ(validationOf(*item), kDisabled);
    EXPECT_TRUE(item->isReadyForPlayback());

    source->setEnabled(true);
    ASSERT_TRUE(input->isRunning());
    EXPECT_EQ(validationOf(*item), kValid);
    EXPECT_TRUE(item->online());

    // On the main thread a change applies at once.
    input->stopCapture();
    EXPECT_EQ(validationOf(*item), kNotStarted);
    source->restartCapture();
    EXPECT_EQ(validationOf(*item), kValid);

    // From another thread it waits for the main queue.
    std::thread([&] { input->stopCapture(); }).join();
    EXPECT_EQ(validationOf(*item), kValid) << "applied off the main thread";
    EXPECT_TRUE(spinUntil([&] { return validationOf(*item) == kNotStarted; }));
    std::thread([&] { source->restartCapture(); }).join();
    EXPECT_TRUE(spinUntil([&] { return validationOf(*item) == kValid; }));

    // The device input goes away, and comes back.
    source->setInput(nullptr, false);
    EXPECT_EQ(validationOf(*item), kNotAvailable);
    EXPECT_EQ(item->liveSource(), source);
    source->setInput(input, true);
    EXPECT_EQ(validationOf(*item), kValid);

    // A disabled source is seen at the next revalidation, whatever runs it.
    source->setEnabled(false);
    EXPECT_EQ(validationOf(*item), kDisabled);
    project->setDisplayMode(mode2997());
    EXPECT_EQ(validationOf(*item), kDisabled);
}

TEST_F(LiveItemTest, AnInputThatStopsOnItsOwnCaptureThreadRevalidatesTheItemFromTheMainQueue)
{
    // The input plays a copy of a short stream in a loop; once the copy is
    // emptied under it, it finds no picture after starting again and its
    // capture ends on the capture thread.
    const QString copy =
        QDir(vantelo::test::makeTempFolder(QStringLiteral("livefeed"))).filePath(QStringLiteral("feed.ts"));
    ASSERT_TRUE(QFile::copy(vantelo::test::fixturePath(QStringLiteral("mpeg2_pal.ts")), copy));

    const auto source = addSource(QStringLiteral("Feed"), false);
    source->setSettings({{QStringLiteral("displayModeName"), QStringLiteral("PAL")}, {QStringLiteral("source"), copy}});
    const auto input = plugin.input(1);
    const auto item = itemNamed(QStringLiteral("Feed"));
    item->setShouldAutoStart(false);
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> stoppedElsewhere{false};
    platform::CallbackObserver running(
        [&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
            if (!input->isRunning() && std::this_thread::get_id() != mainThread)
                stoppedElsewhere.store(true);
        });
    input->addObserver(running, QStringLiteral("isRunning"));

    source->setEnabled(true);
    ASSERT_TRUE(input->isRunning());
    EXPECT_EQ(validationOf(*item), kValid);
    ASSERT_TRUE(QFile::resize(copy, 0));
    EXPECT_TRUE(spinUntil([&] { return validationOf(*item) == kNotStarted; }, 30s)) << validationOf(*item);
    EXPECT_TRUE(stoppedElsewhere.load()) << "the capture did not end on its own thread";
    input->removeObserver(running, QStringLiteral("isRunning"));
}

TEST_F(LiveItemTest, FrameRateAndSizeComeFromTheInputsModeAndAreCheckedAgainstTheProject)
{
    const auto source = addSource(QStringLiteral("Feed"));
    struct Case
    {
        KVRDisplayMode::Ptr projectMode;
        uint64_t status;
        QString warning;
    };
    const Case cases[] = {
        {mode25(), 1, QString()},
        {mode2997(), 2, QStringLiteral("The Movie uses a different fps than the project")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.projectMode->frameRate());
        project->setDisplayMode(c.projectMode);
        const auto item = itemNamed(QStringLiteral("Feed"));
        item->setShouldAutoStart(false);
        ASSERT_EQ(item->liveSource(), source);
        EXPECT_TRUE(item->infoAvailable());
        EXPECT_DOUBLE_EQ(item->framesPerSeconds(), 25.0);
        EXPECT_EQ(item->naturalSize(), QSizeF(720, 576));
        EXPECT_EQ(item->validityStatus(), c.status);
        EXPECT_EQ(item->validationErrorReason(), 0);
        EXPECT_EQ(item->warningDescription(), c.warning);
        EXPECT_TRUE(item->isValid());
        // Valid either way: the player gets the clip.
        EXPECT_NE(nextItem(*item), nullptr);
    }
}

TEST_F(LiveItemTest, PlaybackStartsByItselfOnlyOnceValidAutoStartingAndGivenItsGLContext)
{
    const QString starting = QStringLiteral("Starting Live Playback");
    const auto source = addSource(QStringLiteral("Feed"), false);
    const auto input = plugin.input(1);
    const auto item = itemNamed(QStringLiteral("Feed"));
    const auto quiet = itemNamed(QStringLiteral("Feed"));
    quiet->setShouldAutoStart(false);

    {
        StderrCapture console;
        // Not valid yet: a GL context starts nothing.
        item->setOpenGLContext(s_context);
        EXPECT_FALSE(item->startWhenGLContext());
        item->setOpenGLContext(nullptr);

        // Valid without a context: it waits for one.
        source->setEnabled(true);
        EXPECT_EQ(validationOf(*item), kValid);
        EXPECT_TRUE(item->startWhenGLContext());
        EXPECT_FALSE(quiet->startWhenGLContext()) << "an item that should not start by itself does not wait";
        EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusStopped);
        EXPECT_EQ(console.count(starting), 0);
    }
    {
        StderrCapture console;
        // The context arrives, as the compositor sends it, from its own queue.
        std::thread([&] { item->setOpenGLContext(s_context); }).join();
        EXPECT_FALSE(item->startWhenGLContext());
        EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusPlaying);
        item->setOpenGLContext(s_context);
        quiet->setOpenGLContext(s_context);
        EXPECT_EQ(requestedStatus(*quiet), KVRPlaybackStatusStopped);
        EXPECT_EQ(console.count(starting), 1) << "one start per wait, none for the quiet item";
    }

    // A live input is never paused: the input runs and the request stays.
    item->pausePlayback();
    item->projectChangedFromStatus(KVRPlaybackStatusPlaying, KVRPlaybackStatusPaused);
    EXPECT_TRUE(input->isRunning());
    EXPECT_EQ(requestedStatus(*item), KVRPlaybackStatusPlaying);

    item->stopPlayback();
    quiet->stopPlayback();
}

TEST_F(LiveItemTest, TheDataSourceHandsOutALiveClipAtEveryRequest)
{
    const auto source = addSource(QStringLiteral("Feed"));
    const auto item = itemNamed(QStringLiteral("Feed"));
    item->setShouldAutoStart(false);
    ASSERT_TRUE(item->isValid());

    const QVariantMap dictionary = item->nextItemDictionary();
    EXPECT_FALSE(dictionary.contains(Keys::itemURL));
    EXPECT_EQ(dictionary.value(Keys::itemIsLiveInput).typeId(), QMetaType::Bool);
    EXPECT_TRUE(dictionary.value(Keys::itemIsLiveInput).toBool());
    EXPECT_EQ(dictionary.value(Keys::itemDuration).typeId(), QMetaType::Int);
    EXPECT_EQ(dictionary.value(Keys::itemDuration).toInt(), -1);
    EXPECT_EQ(dictionary.value(Keys::itemDisplayName).toString(), QStringLiteral("Feed"));
    EXPECT_EQ(dictionary.value(Keys::itemLiveSource).value<std::shared_ptr<KVRLiveSource>>(), source);
    // The movie item's keys are there as for a file.
    EXPECT_EQ(dictionary.value(Keys::itemResizeMode).toInt(), 4);
    EXPECT_EQ(dictionary.value(Keys::itemTimeScale).toLongLong(), 25000);
    EXPECT_EQ(dictionary.value(Keys::itemFrameDuration).toLongLong(), 1000);

    // Unlike a movie that does not loop, every request gets a clip.
    for (int request = 0; request < 3; ++request) {
        SCOPED_TRACE(request);
        EXPECT_NE(nextItem(*item), nullptr);
        EXPECT_TRUE(item->shouldReturnNextItem());
    }

    // Unbound and nameless: no source, the movie item's name.
    item->setLiveSource(nullptr);
    item->setLiveSourceName(QString());
    const QVariantMap unbound = item->nextItemDictionary();
    EXPECT_FALSE(unbound.contains(Keys::itemLiveSource));
    EXPECT_EQ(unbound.value(Keys::itemDisplayName).toString(), QStringLiteral("Untitled item"));
    EXPECT_EQ(nextItem(*item), nullptr) << "an unbound item is not valid";
}

TEST_F(LiveItemTest, TheNameFollowsARenamedSourceAndTheElementKeepsTheStoredName)
{
    const auto source = addSource(QStringLiteral("Studio"));
    const auto item = itemNamed(QStringLiteral("Studio"));
    item->setShouldAutoStart(false);
    ASSERT_EQ(item->liveSource(), source);

    int subTitleChanges = 0;
    platform::CallbackObserver observer(
        [&](const QString &, platform::Observable &, const platform::ObservedChange &, const void *) {
            ++subTitleChanges;
        });
    item->addObserver(observer, QStringLiteral("subTitle"));
    source->setDisplayName(QStringLiteral("Studio B"));
    EXPECT_EQ(item->liveSourceName(), QStringLiteral("Studio B"));
    EXPECT_EQ(item->subTitle(), QStringLiteral("Studio B"));
    EXPECT_GE(subTitleChanges, 1);
    item->removeObserver(observer, QStringLiteral("subTitle"));

    struct Case
    {
        QString storedName;
        bool hasChild;
        QString readName; // after reading back, with no source of that name
    };
    const Case cases[] = {
        {QStringLiteral("Studio"), true, QStringLiteral("Studio")},
        {QStringLiteral(""), true, QStringLiteral("")},
        {QString(), false, QStringLiteral("Untitled Source")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.storedName.isNull() ? std::string("(none)") : c.storedName.toStdString());
        const auto written = KVRCGItem::create<KVRCGLiveItem>();
        written->setLiveSourceName(c.storedName);
        const platform::XmlElement element = written->XMLElement();
        EXPECT_EQ(element.name(), QStringLiteral("live"));
        EXPECT_EQ(element.childText(QStringLiteral("liveSourceName")).has_value(), c.hasChild);
        EXPECT_EQ(element.childText(QStringLiteral("moviePath")), std::optional<QString>(QStringLiteral("")));
        const auto read = std::dynamic_pointer_cast<KVRCGLiveItem>(
            KVRCGItemRegistry::shared().itemFromXMLElement(element, project));
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->liveSourceName(), c.readName);
        EXPECT_EQ(read->liveSource(), nullptr) << "\"Studio\" is now \"Studio B\"";
        EXPECT_TRUE(read->fileURL().isEmpty());
    }
}

TEST_F(LiveItemTest, ReleasingTheItemWhileItsInputChangesOnAnotherThreadEndsEveryObservation)
{
    const auto source = addSource(QStringLiteral("Feed"));
    const auto input = plugin.input(1);
    ASSERT_FALSE(source->hasObservers(QStringLiteral("input")));
    ASSERT_FALSE(sourceList().hasObservers(KVRLiveSourceController::kLiveSourcesKey));
    auto item = itemNamed(QStringLiteral("Feed"));
    item->setShouldAutoStart(false);
    ASSERT_EQ(item->liveSource(), source);
    ASSERT_TRUE(source->hasObservers(QStringLiteral("input")));
    ASSERT_TRUE(sourceList().hasObservers(KVRLiveSourceController::kLiveSourcesKey));
    const std::weak_ptr<KVRCGLiveItem> weakItem = item;

    // Running-state changes keep coming from another thread while the main
    // thread lets the item go, and reach the main queue after it went.
    std::atomic<bool> stop{false};
    std::thread toggler([&] {
        while (!stop.load()) {
            input->stopCapture();
            source->restartCapture();
        }
    });
    spinFor(30ms);
    item.reset();
    spinFor(30ms);
    stop.store(true);
    toggler.join();
    spinFor(50ms);

    EXPECT_TRUE(weakItem.expired());
    EXPECT_FALSE(source->hasObservers(QStringLiteral("input")));
    EXPECT_FALSE(sourceList().hasObservers(KVRLiveSourceController::kLiveSourcesKey));
    // The list changing afterwards reaches nobody.
    sourceList().setLiveSources({});
    addSource(QStringLiteral("Feed"));
}

TEST_F(LiveItemTest, ARunningInputShownThroughTheItemDrawsItsPatternIntoTheFrameBuffer)
{
    addSource(QStringLiteral("Feed"));
    const auto item = itemNamed(QStringLiteral("Feed"));
    ASSERT_EQ(validationOf(*item), kValid);
    ASSERT_TRUE(item->startWhenGLContext());
    // The compositor gives the player its output format.
    item->queuePlayer()->setOutputDisplayMode(project->displayModeForMovies());
    ItemRenderHarness harness(s_context, QSize(320, 240));

    auto litShare = [](const QImage &picture) {
        qsizetype lit = 0;
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb pixel = picture.pixel(x, y);
                lit += (qRed(pixel) + qGreen(pixel) + qBlue(pixel)) > 60 ? 1 : 0;
            }
        }
        return double(lit) / double(picture.width() * picture.height());
    };
    QImage picture;
    bool shown = false;
    // The first pass gives the item its context, which starts the clip.
    picture = harness.frameUntil(
        {item}, 0.0, [&] { return item->queuePlayer()->playbackStatus() == KVRPlaybackStatusPlaying; }, &shown);
    ASSERT_TRUE(shown) << "the live clip never played";
    shown = false;
    for (int frame = 0; frame < 100 && !shown; ++frame) {
        picture = harness.frame({item}, 0.0);
        shown = litShare(picture) > 0.5;
    }
    EXPECT_TRUE(shown) << "lit share " << litShare(picture);
    EXPECT_FALSE(item->startWhenGLContext());
    item->stopPlayback();
}
