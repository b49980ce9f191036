/*
 * Follows a live playlist item through its binding, by name, to a source in the process-wide
 * live-source list, and checks the status, description, frame rate and size it derives from there.
 * A source feeds from an input of the test plugin; starting, stopping or swapping that input
 * changes what the item reports, and the recording player decides whether the format can be shown.
 * The fixture empties the shared list before and after a test, so that sources do not leak between
 * tests. Bound items come from the dictionary, XML and archive readers or from copying, since the
 * plain name setter binds nothing.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "TestSupport.h"
#include "platform/CallbackObserver.h"
#include "platform/XmlDocument.h"
#include "platform/XmlElement.h"
#include "playlist/LivePlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "tests/doubles/RecordingPlaybackController.h"
#include "tests/doubles/TestInputPlugin.h"

#include "PlaylistTestSupport.h"

using namespace vantelo::test;
using platform::XmlElement;

namespace {

using Status = std::pair<int32_t, int32_t>; // validation status, reason

// Status and reason are compared as one pair: four of these five share the offline status, so the
// reason is what tells them apart.
const Status kValid{PlaylistItem::ValidationStatusValid, PlaylistItem::ValidationReasonNone};
const Status kNotPresent{PlaylistItem::ValidationStatusOffline, PlaylistItem::ValidationReasonLiveInputNotPresent};
const Status kDisabled{PlaylistItem::ValidationStatusOffline, PlaylistItem::ValidationReasonLiveSourceDisabled};
const Status kNotRunning{PlaylistItem::ValidationStatusOffline, PlaylistItem::ValidationReasonLiveInputNotRunning};
const Status kFormatNotValid{PlaylistItem::ValidationStatusOffline,
                             PlaylistItem::ValidationReasonLiveInputFormatNotValid};

Status statusOf(const PlaylistItem &item)
{
    return {item.validationStatus(), item.validationErrorReason()};
}

KVRLiveSourceController &sourceList()
{
    return KVRLiveSourceController::sharedLiveSourceController();
}

// The process's live-source list starts and ends empty; the first player
// answers as the test says; the test input is loaded.
class LivePlaylistItemTest : public ::testing::Test
{
protected:
    // The player is handed to the services before the tests add sources, because validating a
    // running input asks it about the display mode.
    LivePlaylistItemTest()
    {
        registerPlaylistDefaults();
        services.setVideoPlayer(&player);
        sourceList().setLiveSources({});
    }
    // Runs while the player and the plugin are still alive, as members are destroyed after this
    // body. Sources are switched off first, so that no capture goes on once the list has let go of
    // them.
    ~LivePlaylistItemTest() override
    {
        for (const auto &source : sourceList().liveSources())
            source->setEnabled(false);
        sourceList().setLiveSources({});
    }

    // A source of the list, bound to the first test input, capturing PAL.
    std::shared_ptr<KVRLiveSource> addSource(const QString &name, bool enabled = true)
    {
        // The source is complete before it joins the list: an item waiting for this name binds
        // during the insertion and reads input, settings and enabled state from it. The insertion
        // index is the current size, so a new source goes to the end (index 0 in an empty list).
        auto source = std::make_shared<KVRLiveSource>();
        source->setDisplayName(name);
        source->setSettings({{QStringLiteral("displayModeName"), QStringLiteral("PAL")}});
        source->setInput(plugin.input(1), true);
        source->setEnabled(enabled);
        sourceList().insertLiveSources({source}, platform::IndexSet(sourceList().liveSources().size()));
        return source;
    }

    static std::shared_ptr<LivePlaylistItem> liveItem(const std::shared_ptr<PlaylistItem> &item)
    {
        return std::dynamic_pointer_cast<LivePlaylistItem>(item);
    }

    // Goes through the dictionary reader because reading binds the item to a listed source of that
    // name; setLiveSourceName() alone would leave it unbound.
    static std::shared_ptr<LivePlaylistItem> itemNamed(const QString &name)
    {
        return liveItem(PlaylistItem::itemWithDictionary(QVariantMap{
            {QStringLiteral("isLiveClip"), true}, {QStringLiteral("liveSourceName"), name}}));
    }

    RecordingApplicationDelegateServices services;
    RecordingPlaybackController player;
    TestInputPlugin plugin;
};

} // namespace

TEST_F(LivePlaylistItemTest, ANewLiveItemIsOfflineUntilBound)
{
    LivePlaylistItem item;
    EXPECT_TRUE(item.isLiveClip());
    EXPECT_EQ(item.liveSourceName(), QStringLiteral("Untitled Source"));
    EXPECT_EQ(item.subTitle(), QStringLiteral("Untitled Source"));
    EXPECT_EQ(item.videoCodecDescription(), QStringLiteral("Live Input"));
    EXPECT_EQ(item.audioCodecDescription(), QStringLiteral("PCM"));
    EXPECT_FALSE(LivePlaylistItem::bigLiveClipImage().isNull());
    EXPECT_FALSE(LivePlaylistItem::smallLiveClipImage().isNull());
    EXPECT_EQ(statusOf(item), kNotPresent);
    EXPECT_EQ(item.liveSource(), nullptr);
    EXPECT_EQ(item.contentDescription(), QString());
    EXPECT_FALSE(item.isPlayable());
    // Setting a name binds nothing.
    item.setLiveSourceName(QStringLiteral("Elsewhere"));
    EXPECT_EQ(item.liveSource(), nullptr);
    EXPECT_EQ(item.subTitle(), QStringLiteral("Elsewhere"));
}

TEST_F(LivePlaylistItemTest, ValidationFollowsTheSourceAndItsInput)
{
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(1);
    // Read with a name the list does not hold yet.
    const auto item = itemNamed(QStringLiteral("Studio"));
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(statusOf(*item), kNotPresent);
    EXPECT_EQ(item->subTitle(), QStringLiteral("Studio"));

    // A source of that name joins the list, disabled: bound at once.
    const auto source = addSource(QStringLiteral("Studio"), false);
    EXPECT_EQ(item->liveSource(), source);
    EXPECT_EQ(statusOf(*item), kDisabled);
    EXPECT_EQ(item->contentDescription(), QStringLiteral("Test Input 1 (PAL)"));

    source->setEnabled(true);
    ASSERT_TRUE(input->isRunning());
    EXPECT_EQ(statusOf(*item), kValid);
    EXPECT_TRUE(item->isPlayable());
    // A valid status depends on the player: the most recent call must be the question whether it
    // can show the mode the input is set to, asked by name.
    const QList<RecordedCall> calls = player.recorder.calls();
    ASSERT_FALSE(calls.isEmpty());
    EXPECT_EQ(calls.last().name, QStringLiteral("isDisplayModeValidForLiveInput"));
    EXPECT_EQ(calls.last().arguments, QVariantList({QStringLiteral("PAL")}));

    // The input stops by itself, then starts again.
    input->stopCapture();
    EXPECT_EQ(statusOf(*item), kNotRunning);
    // A capture that ended by itself leaves the source counted as enabled, hence the reason "not
    // running" instead of "disabled"; restartCapture() is enough to make the item valid again.
    source->restartCapture();
    EXPECT_EQ(statusOf(*item), kValid);

    source->setEnabled(false);
    EXPECT_EQ(statusOf(*item), kDisabled);

    // The output cannot show the input's format.
    player.displayModeValidForLiveInputAnswer = false;
    // The answer was switched beforehand, since enabling starts the capture and the validation
    // after it asks the player.
    source->setEnabled(true);
    EXPECT_EQ(statusOf(*item), kFormatNotValid);
    player.displayModeValidForLiveInputAnswer = true;
    source->restartCapture();
    EXPECT_EQ(statusOf(*item), kValid);

    // The input goes away, and comes back.
    source->setInput(nullptr, false);
    EXPECT_EQ(statusOf(*item), kNotPresent);
    // Losing the input is not losing the source: the binding stays, the description keeps the last
    // input's name with a marker, and setting the input again is enough to recover.
    EXPECT_EQ(item->liveSource(), source);
    EXPECT_EQ(item->contentDescription(), QStringLiteral("Test Input 1 (PAL) <Missing>"));
    source->setInput(input, true);
    EXPECT_EQ(statusOf(*item), kValid);

    // The source leaves the list: unbound; its name stays the item's.
    sourceList().removeLiveSourcesAtIndexes(platform::IndexSet(0));
    EXPECT_EQ(item->liveSource(), nullptr);
    EXPECT_EQ(statusOf(*item), kNotPresent);
    EXPECT_EQ(item->subTitle(), QStringLiteral("Studio"));
    EXPECT_FALSE(input->isRunning());

    // A new source of the name binds it again, without the operator.
    const auto replacement = addSource(QStringLiteral("Studio"));
    // The same name on a different object: the pointer comparison shows that the item took the new
    // source and not the removed one, which this test still holds.
    EXPECT_EQ(item->liveSource(), replacement);
    EXPECT_EQ(statusOf(*item), kValid);
    // A whole new list without it leaves the binding as it is.
    sourceList().setLiveSources({});
    // Unlike removal by index, replacing the whole list does not unbind. The local pointer keeps
    // the source alive here, so the result does not depend on who else owns it.
    EXPECT_EQ(item->liveSource(), replacement);
}

TEST_F(LivePlaylistItemTest, CaptureThreadChangesReachTheItemOnTheMainQueue)
{
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(1);
    const auto source = addSource(QStringLiteral("Feed"), false);
    // The input detects its format from a 720p 50 file once capture runs:
    // the change comes from the capture thread.
    source->setSettings({{QStringLiteral("displayModeName"), QStringLiteral("PAL")},
                         {QStringLiteral("autoDetectInputFormat"), true},
                         {QStringLiteral("source"), fixturePath(QStringLiteral("h264_720p50.mp4"))}});
    const auto item = itemNamed(QStringLiteral("Feed"));
    ASSERT_EQ(item->liveSource(), source);
    // The input's format before capture: its own setting.
    const auto before = input->selectedDisplayMode();
    // Frames per second are time units per second divided by units per frame; the expected value
    // is worked out from the input's mode so that the check does not repeat the item's own number.
    EXPECT_DOUBLE_EQ(item->framesPerSecond(), double(before->timeScale()) / double(before->frameDuration()));
    EXPECT_EQ(item->mediaFileDisplaySize(), QSizeF(before->width(), before->height()));

    QStringList descriptions;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &,
                                            const void *) {
        descriptions.append(item->contentDescription());
    });
    item->addObserver(observer, QStringLiteral("contentDescription"));

    source->setEnabled(true);
    // Detection happens on another thread and needs frames from the file, so the test waits up to
    // 20 seconds. PAL gives 25, so the condition cannot hold before the detected mode has arrived;
    // 50.0 is exact in a double, which is why a plain comparison will do.
    ASSERT_TRUE(spinUntil([&] { return item->framesPerSecond() == 50.0; }, std::chrono::seconds(20)));
    EXPECT_EQ(item->mediaFileDisplaySize(), QSizeF(1280, 720));
    EXPECT_EQ(statusOf(*item), kValid);
    EXPECT_TRUE(descriptions.contains(QStringLiteral("Test Input 1 (720p 50)")))
        << descriptions.join(QLatin1Char('|')).toStdString();
    // The item outlives the observer, which is declared later and destroyed first, so the
    // registration is ended here.
    item->removeObserver(observer, QStringLiteral("contentDescription"));
    source->setEnabled(false);
}

TEST_F(LivePlaylistItemTest, FrameRateAndSizeFollowTheInputsFormat)
{
    ASSERT_TRUE(plugin.isLoaded());
    const auto input = plugin.input(1);
    const auto source = addSource(QStringLiteral("Cam"), false);
    const auto item = itemNamed(QStringLiteral("Cam"));
    // The rate counts frames, not fields: 1080i 59.94 gives 30000 / 1001, about 29.97, half the
    // number in its name. 23.98 is likewise the rounded name of 24000 / 1001.
    const struct {
        const char *mode;
        double framesPerSecond;
        QSizeF size;
    } cases[] = {
        {"720p 50", 50.0, {1280, 720}},
        {"1080i 59.94", 30000.0 / 1001.0, {1920, 1080}},
        {"1080p 23.98", 24000.0 / 1001.0, {1920, 1080}},
        {"PAL", 25.0, {720, 576}},
    };
    for (const auto &c : cases) {
        // Not capturing, the input's format follows its settings.
        input->setSettingsDictionary({{QStringLiteral("displayModeName"), QString::fromLatin1(c.mode)}});
        ASSERT_EQ(input->selectedDisplayMode()->name(), QString::fromLatin1(c.mode));
        EXPECT_DOUBLE_EQ(item->framesPerSecond(), c.framesPerSecond) << c.mode;
        EXPECT_EQ(item->mediaFileDisplaySize(), c.size) << c.mode;
    }
    // Rate and size came from a source that was disabled throughout: they need a bound input, not
    // a running one.
    EXPECT_EQ(statusOf(*item), kDisabled);
}

TEST_F(LivePlaylistItemTest, FileFormsKeepTheSourceNameAndReadTheStateAnew)
{
    ASSERT_TRUE(plugin.isLoaded());
    const auto source = addSource(QStringLiteral("Studio"));
    const auto item = itemNamed(QStringLiteral("Studio"));
    ASSERT_EQ(statusOf(*item), kValid);
    // The points mark a span of 20 - 10 = 10 seconds, far from 600.5, so the duration check
    // further down can tell whether they were applied.
    item->setMediaFileDurationInSeconds(600.5);
    item->setHasInPoint(true);
    item->setInPointInSeconds(10);
    item->setHasOutPoint(true);
    item->setOutPointInSeconds(20);

    // XML: the name is the last child; the validation words are written ...
    const XmlElement element = item->XMLElement();
    const QList<XmlElement> children = element.childElements();
    ASSERT_FALSE(children.isEmpty());
    EXPECT_EQ(children.last().name(), QStringLiteral("liveSourceName"));
    EXPECT_EQ(children.last().text(), QStringLiteral("Studio"));
    EXPECT_EQ(element.childText(QStringLiteral("isLiveClip")), QStringLiteral("true"));
    EXPECT_EQ(element.childText(QStringLiteral("validationStatus")), QStringLiteral("valid"));

    // ... and ignored when read: the state comes from the source.
    source->setEnabled(false);
    // Written to bytes and parsed again, so the reader gets what a file would give it and not the
    // tree built in memory.
    const platform::Result<QByteArray> data = platform::XmlDocument(element).toData();
    ASSERT_TRUE(data.hasValue());
    const platform::Result<platform::XmlDocument> document = platform::XmlDocument::fromData(*data);
    ASSERT_TRUE(document.hasValue());
    const auto read = liveItem(PlaylistItem::itemWithXMLElement(document->rootElement(), 3, 2));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->liveSource(), source);
    EXPECT_EQ(read->uniqueID(), item->uniqueID());
    // The XML says "valid", but the source was disabled after it was written, so a disabled state
    // proves that the stored word was not used.
    EXPECT_EQ(statusOf(*read), kDisabled);
    // The played duration is the stored media duration, whatever the points.
    EXPECT_DOUBLE_EQ(read->mediaFileDurationInSeconds(), 600.5);
    EXPECT_DOUBLE_EQ(read->durationInSeconds(), 600.5);

    // A name that is not in the list: offline, the name shown.
    XmlElement unknown = document->rootElement();
    unknown.removeChildElements(QStringLiteral("liveSourceName"));
    unknown.appendChild(QStringLiteral("liveSourceName"), QStringLiteral("Later"));
    const auto waiting = liveItem(PlaylistItem::itemWithXMLElement(unknown, 3, 2));
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->liveSource(), nullptr);
    EXPECT_EQ(statusOf(*waiting), kNotPresent);
    EXPECT_EQ(waiting->subTitle(), QStringLiteral("Later"));
    // Without a name: the untitled source.
    unknown.removeChildElements(QStringLiteral("liveSourceName"));
    EXPECT_EQ(liveItem(PlaylistItem::itemWithXMLElement(unknown, 3, 2))->liveSourceName(),
              QStringLiteral("Untitled Source"));

    // Dictionary and archive forms carry the name too.
    source->setEnabled(true);
    const QVariantMap dictionary = item->dictionary();
    EXPECT_EQ(dictionary.value(QStringLiteral("liveSourceName")), QVariant(QStringLiteral("Studio")));
    EXPECT_EQ(dictionary.value(QStringLiteral("isLiveClip")), QVariant(true));
    const platform::Result<QByteArray> archive = item->archivedData();
    ASSERT_TRUE(archive.hasValue());
    const platform::Result<std::shared_ptr<PlaylistItem>> unarchived = PlaylistItem::itemWithArchivedData(*archive);
    ASSERT_TRUE(unarchived.hasValue());
    const auto fromArchive = liveItem(*unarchived);
    ASSERT_NE(fromArchive, nullptr);
    EXPECT_EQ(fromArchive->liveSource(), source);
    EXPECT_EQ(statusOf(*fromArchive), kValid);
    // A dictionary that claims a stored state without a name binds nothing.
    const auto unnamed = liveItem(PlaylistItem::itemWithDictionary(
        QVariantMap{{QStringLiteral("isLiveClip"), true}, {QStringLiteral("validationStatus"), 2}}));
    ASSERT_NE(unnamed, nullptr);
    EXPECT_EQ(statusOf(*unnamed), kNotPresent);

    // Clips that are not live stay file clips.
    EXPECT_EQ(liveItem(PlaylistItem::itemWithDictionary(QVariantMap{{QStringLiteral("isLiveClip"), false}})), nullptr);
}

TEST_F(LivePlaylistItemTest, CopiesAreBoundToTheSameSource)
{
    ASSERT_TRUE(plugin.isLoaded());
    const auto source = addSource(QStringLiteral("Studio"));
    const auto item = itemNamed(QStringLiteral("Studio"));
    const auto copy = liveItem(item->copy());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy.get(), item.get());
    EXPECT_EQ(copy->liveSource(), source);
    EXPECT_EQ(copy->liveSourceName(), QStringLiteral("Studio"));
    EXPECT_EQ(statusOf(*copy), kValid);
    // The copy follows the source by itself.
    source->setEnabled(false);
    EXPECT_EQ(statusOf(*copy), kDisabled);
    EXPECT_EQ(statusOf(*item), kDisabled);
    sourceList().removeLiveSourcesAtIndexes(platform::IndexSet(0));
    EXPECT_EQ(copy->liveSource(), nullptr);

    // A copy of an unbound item keeps its name and stays unbound.
    const auto unboundCopy = liveItem(copy->copy());
    // Copied after the source was removed: the name is carried over as text, and with no such
    // source in the list there is nothing to bind.
    EXPECT_EQ(unboundCopy->liveSource(), nullptr);
    EXPECT_EQ(unboundCopy->subTitle(), QStringLiteral("Studio"));
    EXPECT_EQ(statusOf(*unboundCopy), kNotPresent);
}

TEST_F(LivePlaylistItemTest, SubtitleFollowsTheSourcesName)
{
    ASSERT_TRUE(plugin.isLoaded());
    const auto source = addSource(QStringLiteral("Studio"), false);
    const auto item = itemNamed(QStringLiteral("Studio"));
    QStringList subtitles;
    platform::CallbackObserver observer([&](const QString &, platform::Observable &, const platform::ObservedChange &change,
                                            const void *) { subtitles.append(change.newValue.toString()); });
    // New asks for the new value in the change, which the callback stores; the count of entries
    // then shows how often the item notified.
    item->addObserver(observer, QStringLiteral("subTitle"), platform::ObservingOption::New);
    source->setDisplayName(QStringLiteral("Studio A"));
    EXPECT_EQ(item->subTitle(), QStringLiteral("Studio A"));
    EXPECT_EQ(item->liveSourceName(), QStringLiteral("Studio A"));
    // While bound, the getters give the source's current name, but the dictionary still writes the
    // name the item was bound by.
    EXPECT_EQ(item->dictionary().value(QStringLiteral("liveSourceName")), QVariant(QStringLiteral("Studio")));
    item->removeObserver(observer, QStringLiteral("subTitle"));
    EXPECT_EQ(subtitles, QStringList({QStringLiteral("Studio A")}));
}
