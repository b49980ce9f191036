// The movie item on generated clips with the engines' real media job
// queue: validity, timing fit, the data source and its item dictionary,
// scrubbing, field parity, project control, the stored and remote-control
// forms, and the still frame's data checks.

#include "MovieItemTestSupport.h"
#include "GraphicsTestSupport.h"
#include "TestSupport.h"
#include "tests/doubles/RecordingCGProjectDocument.h"

#include "KVRIOLib/graphics/KVRBasicAnimation.h"
#include "KVRIOLib/graphics/KVRCGItemRegistry.h"
#include "KVRIOLib/graphics/KVRCGMovieItem.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/Defaults.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

using vantelo::test::fixturePath;
using vantelo::test::RecordingCGProjectDocument;
using vantelo::test::ScopedMediaJobProvider;
using vantelo::test::spinFor;
using vantelo::test::spinUntil;
using namespace std::chrono_literals;
namespace Keys = KVRItemDictionary;

namespace {

const QString kIndexClip = QStringLiteral("movie_index_320p25.mov"); // 4 s, 100 frames at 25
const QString kThreeSecondClip = QStringLiteral("bars_160x120_3s.mov");
// Its name ends in .mov but its content is text, so the file exists and still gives validity
// status 4.
const QString kTextNamedMovie = QStringLiteral("text_named.mov");

// The rate is the third argument divided by the second: 25 gives 25000 over 1000. The size is
// fixed at 320 by 240, the frame size of the index clip.
KVRDisplayMode::Ptr progressiveMode(int64_t framesPerSecond)
{
    return std::make_shared<KVRDisplayMode>(QString(), 1000, framesPerSecond * 1000, 320, 240, 3);
}

std::shared_ptr<RecordingCGProjectDocument> projectAt(int64_t framesPerSecond)
{
    auto project = std::make_shared<RecordingCGProjectDocument>();
    project->setDisplayMode(progressiveMode(framesPerSecond));
    return project;
}

QUrl fixtureURL(const QString &name)
{
    return QUrl::fromLocalFile(fixturePath(name));
}

// Items here have no GL context. The tests watch state, dictionaries and the player's queue, and
// wait with spinUntil for answers from the media job queue.
class MovieItemTest : public ::testing::Test
{
protected:
    // Still frame loading is off, so the tests deal with the information request alone. The one
    // test of clipping data hands its bytes in directly.
    void SetUp() override { KVRCGMovieItem::setShouldLoadThumbnail(false); }
    void TearDown() override
    {
        KVRCGMovieItem::setShouldLoadThumbnail(true);
        // The read-ahead setting lives in the process-wide defaults and would change the buffer
        // count that later tests expect, so it is removed even though only one test sets it.
        platform::Defaults::standard().removeObject(KVRCGMovieItem::kReadAheadDefaultsKey);
    }

    // An item of the project showing the file, once its information is in.
    std::shared_ptr<KVRCGMovieItem> loadedItem(const std::shared_ptr<RecordingCGProjectDocument> &project,
                                               const QUrl &url)
    {
        auto item = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 320, 240));
        item->setCGProject(project);
        item->setFileURL(url);
        // A missing or unreadable file also has to end the loading and count as answered. The
        // validity cases rely on this: they pass such files through here and look at the status
        // afterwards.
        EXPECT_TRUE(spinUntil([&] { return item->infoAvailable() && !item->loadingFileInfo(); }, 30s))
            << "no media information for " << url.toString().toStdString();
        return item;
    }

    // The data source's answer, asked on the player's queue as the player does.
    static std::shared_ptr<KVRPlayerItem> nextItem(KVRCGMovieItem &item)
    {
        std::shared_ptr<KVRPlayerItem> answer;
        const std::shared_ptr<KVRQueuePlayer> player = item.queuePlayer();
        // The sync call returns only after its block has run, so the local answer may be captured
        // by reference and is filled in when it is returned. Each call counts as one request and
        // can use up the item's single clip.
        player->queuePlayerDispatchQueue()->sync([&] { answer = item.nextItemForQueuePlayer(player.get(), false); });
        return answer;
    }

    ScopedMediaJobProvider provider;
};

} // namespace

// One item is taken through the statuses by hand, so text, image, colour and drawing mode are
// checked as functions of the status alone, with no file involved.
TEST_F(MovieItemTest, CreationValuesAndTheStatusTableOfTextsImagesAndColours)
{
    auto item = KVRCGItem::create<KVRCGMovieItem>();
    EXPECT_EQ(item->validityStatus(), 0u);
    EXPECT_EQ(item->queuePlayer()->displayName(), QStringLiteral("MovieItem"));
    EXPECT_TRUE(item->queuePlayer()->preventFromNilCurrentItem());
    EXPECT_EQ(item->queuePlayer()->dataSource().get(), static_cast<KVRQueuePlayerDataSource *>(item.get()));
    EXPECT_TRUE(item->keepAspectRatio());
    EXPECT_EQ(item->format(), QStringLiteral(""));
    EXPECT_EQ(item->framesPerSeconds(), 1.0);
    EXPECT_TRUE(item->dropFrames());
    EXPECT_FALSE(item->loop());
    EXPECT_FALSE(item->allowTorvexaResize());
    EXPECT_TRUE(item->shouldReturnNextItem());
    EXPECT_EQ(item->itemStartPosition(), -1.0);
    EXPECT_EQ(item->CGItemTypeKey(), QStringLiteral("movie"));
    EXPECT_EQ(KVRCGMovieItem::acceptedTypes(),
              (QStringList{"video/*", "video/quicktime", "video/mpeg", "video/mp4"}));

    struct Row
    {
        uint64_t status;
        const char *text;
        const char *image;
        double red, green, blue;
        bool outline;
    };
    // The outline column marks the two error statuses. They are drawn as a coloured line loop, the
    // others as a textured fan. Status 7 is not in the item's table and shows the fallback: empty
    // texts with the colour of a valid movie.
    const Row rows[] = {
        {0, "The Movie Info is not yet validated", "", 105 / 255.0, 105 / 255.0, 105 / 255.0, false},
        {1, "The Movie is Valid", "Valid", 49 / 255.0, 205 / 255.0, 48 / 255.0, false},
        {2, "The Movie uses a different fps than the project", "Valid", 253 / 255.0, 184 / 255.0, 0.000584, false},
        {3, "The Movie file can not be found (offline)", "ErrorBlack12x12", 1, 0, 0, true},
        {4, "The Movie is in an unsupported format", "ErrorBlack12x12", 1, 0, 0, true},
        {7, "", "", 49 / 255.0, 205 / 255.0, 48 / 255.0, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.status);
        item->setValidityStatus(row.status);
        EXPECT_EQ(item->validityString(), QString::fromUtf8(row.text));
        EXPECT_EQ(KVRCGMovieItem::imageNameFromValidationStatus(row.status), QString::fromUtf8(row.image));
        const Color selection = item->selectionColor();
        EXPECT_NEAR(selection.component(0), row.red, 1e-6);
        EXPECT_NEAR(selection.component(1), row.green, 1e-6);
        EXPECT_NEAR(selection.component(2), row.blue, 1e-6);
        EXPECT_EQ(item->shaderID(), row.outline ? KVRShaderColor : KVRShaderTexture);
        EXPECT_EQ(item->primitiveType(), row.outline ? GLenum(GL_LINE_LOOP) : GLenum(GL_TRIANGLE_FAN));
        // Rendering stays on for errors too, since the red outline is what shows the user that the
        // movie is unusable.
        EXPECT_TRUE(item->shouldRender());
        EXPECT_EQ(item->errorDescription(), row.outline ? QString::fromUtf8(row.text) : QString());
        // A status fills at most one of the two descriptions: statuses 3 and 4 give an error,
        // status 2 a warning, and the rest leave both empty.
        EXPECT_EQ(item->warningDescription(), row.status == 2 ? QString::fromUtf8(row.text) : QString());
    }
}

TEST_F(MovieItemTest, ValidityFollowsTheFileItsInformationAndTheProjectsFrameRate)
{
    QTemporaryDir folder;
    struct Case
    {
        const char *name;
        QString path;
        int64_t projectRate;
        uint64_t status;
        bool readyAtOnce;
    };
    // The same clip is valid at 25 and gets a warning at 50, so the rate comparison alone decides
    // between 1 and 2. A folder does exist on disk but counts as a file that cannot be found.
    const Case cases[] = {
        {"25 fps clip in a 25 project", fixturePath(kIndexClip), 25, 1, false},
        {"25 fps clip in a 50 project", fixturePath(kIndexClip), 50, 2, false},
        {"missing file", folder.filePath(QStringLiteral("gone.mov")), 25, 3, true},
        {"folder", folder.path(), 25, 3, true},
        {"text file named .mov", fixturePath(kTextNamedMovie), 25, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto project = projectAt(c.projectRate);
        const auto item = loadedItem(project, QUrl::fromLocalFile(c.path));
        EXPECT_EQ(item->validityStatus(), c.status) << item->validityString().toStdString();
        // Usable clips are not ready yet, because nothing has prepared them. Statuses 3 and 4
        // report ready at once, since a project waiting for them would wait for good.
        EXPECT_EQ(item->isReadyForPlayback(), c.readyAtOnce) << "an unusable movie never holds the project";
        EXPECT_EQ(item->primitiveType(), c.status >= 3 ? GLenum(GL_LINE_LOOP) : GLenum(GL_TRIANGLE_FAN));
        if (c.status == 1) {
            EXPECT_EQ(item->validityString(), QStringLiteral("The Movie is Valid"));
        }
        if (c.status == 2) {
            EXPECT_EQ(item->warningDescription(), QStringLiteral("The Movie uses a different fps than the project"));
        }
        if (c.status >= 3) {
            EXPECT_EQ(item->errorDescription(), item->validityString());
        }
    }

    // Before the information arrives: not yet validated; a new display mode
    // of the project recomputes the status.
    const auto project = projectAt(25);
    auto item = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 320, 240));
    item->setCGProject(project);
    item->setFileURL(fixtureURL(kIndexClip));
    EXPECT_TRUE(item->loadingFileInfo());
    // Recomputing while the request is still running must leave the status at 0. Any other value
    // would be a verdict on a movie that nobody has looked at yet.
    item->updateValidityStatus();
    EXPECT_EQ(item->validityStatus(), 0u);
    ASSERT_TRUE(spinUntil([&] { return item->infoAvailable() && !item->loadingFileInfo(); }, 30s));
    EXPECT_EQ(item->validityStatus(), 1u);
    EXPECT_NEAR(item->framesPerSeconds(), 25.0, 1e-6);
    EXPECT_NEAR(item->movieDuration(), 4.0, 0.05);
    EXPECT_EQ(item->naturalSize(), QSizeF(320, 240));
    // There is no wait between the new mode and the check, so the item must recompute its status
    // within the setDisplayMode call. Going back to 25 shows that the warning is also withdrawn.
    project->setDisplayMode(progressiveMode(50));
    EXPECT_EQ(item->validityStatus(), 2u);
    project->setDisplayMode(progressiveMode(25));
    EXPECT_EQ(item->validityStatus(), 1u);
}

TEST_F(MovieItemTest, TimingFitsTransitionsToTheMovieUnlessItLoopsOrStaysForever)
{
    struct Case
    {
        const char *name;
        double in, out;
        bool loop, stayForever;
        double expectedIn, expectedOut, expectedHold;
    };
    // The movie lasts 3 s. Transitions of 2 + 2 s do not fit, so each gets half, 1.5 s, and the
    // hold becomes 0. With 0.5 + 0.5 s the transitions stay and the hold takes the remaining 2 s.
    // An expected hold of -1 stands for the 7 s set below being left alone.
    const Case cases[] = {
        {"transitions longer than the movie", 2.0, 2.0, false, false, 1.5, 1.5, 0.0},
        {"short transitions", 0.5, 0.5, false, false, 0.5, 0.5, 2.0},
        {"looping", 2.0, 2.0, true, false, 2.0, 2.0, -1.0},
        {"staying forever", 2.0, 2.0, false, true, 2.0, 2.0, -1.0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto project = projectAt(25);
        auto item = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 160, 120));
        item->setCGProject(project);
        // All timing values, the loop flag and the stay-forever flag are set before the file,
        // because the fit happens when the movie's information arrives. Values set afterwards
        // would not show what the fit did to them.
        item->inAnimation()->setDuration(c.in);
        item->outAnimation()->setDuration(c.out);
        item->setHoldDuration(7.0);
        item->setLoop(c.loop);
        item->setStayForever(c.stayForever);
        item->setFileURL(fixtureURL(kThreeSecondClip));
        ASSERT_TRUE(spinUntil([&] { return item->infoAvailable() && !item->loadingFileInfo(); }, 30s));
        EXPECT_NEAR(item->inAnimation()->duration(), c.expectedIn, 0.01);
        EXPECT_NEAR(item->outAnimation()->duration(), c.expectedOut, 0.01);
        EXPECT_NEAR(item->holdDuration(), c.expectedHold < 0 ? 7.0 : c.expectedHold, 0.02);
    }
}

TEST_F(MovieItemTest, ASecondInformationRequestWhileOneRunsIsIgnoredAndItsHandlerNeverCalled)
{
    const auto project = projectAt(25);
    auto item = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(0, 0, 160, 120));
    item->setCGProject(project);
    item->setShouldAutoStart(false);
    item->setFileURL(fixtureURL(kThreeSecondClip)); // its own request runs
    // Setting the file has already started a request. This must hold here, or the call below would
    // be the first request and its handler would rightly be called.
    ASSERT_TRUE(item->loadingFileInfo());
    int second = 0;
    item->loadMediaInfoWithCompletionHandler([&](const QVariantMap &) { ++second; });
    ASSERT_TRUE(spinUntil([&] { return item->infoAvailable() && !item->loadingFileInfo(); }, 30s));
    // The extra time lets a wrongly kept handler show itself. Without it the count could still be
    // 0 merely because the call had not come yet.
    spinFor(300ms);
    EXPECT_EQ(second, 0);

    int third = 0;
    // With the first request finished, a new one is accepted although the information is already
    // there. The further wait below catches a handler that is called twice.
    item->loadMediaInfoWithCompletionHandler([&](const QVariantMap &) { ++third; });
    ASSERT_TRUE(spinUntil([&] { return third == 1; }, 30s)) << "a request after the first one is answered";
    spinFor(200ms);
    EXPECT_EQ(third, 1);
}

// The item is armed for one clip, and handing it out disarms it. stopPlayback and a new file arm
// it again, looping makes the arming irrelevant, and an invalid movie gives nothing in any case.
TEST_F(MovieItemTest, TheDataSourceHandsOutOneClipPerArmingUnlessItLoopsAndNoneForAnInvalidMovie)
{
    const auto project = projectAt(25);
    const auto item = loadedItem(project, fixtureURL(kIndexClip));
    ASSERT_EQ(item->validityStatus(), 1u);

    EXPECT_NE(nextItem(*item), nullptr);
    EXPECT_EQ(nextItem(*item), nullptr) << "a movie that does not loop hands out one clip";
    EXPECT_EQ(nextItem(*item), nullptr);

    item->stopPlayback();
    EXPECT_NE(nextItem(*item), nullptr) << "re-armed by stopPlayback";
    EXPECT_EQ(nextItem(*item), nullptr);

    item->setFileURL(fixtureURL(kThreeSecondClip));
    // The file is loaded in the background, and until its information is in, the movie is not
    // known to be valid. Asking earlier could get an empty answer that has nothing to do with the
    // arming.
    ASSERT_TRUE(spinUntil([&] { return !item->loadingFileInfo(); }, 30s));
    EXPECT_NE(nextItem(*item), nullptr) << "re-armed by a new file";
    EXPECT_EQ(nextItem(*item), nullptr);

    item->setLoop(true);
    for (int i = 0; i < 3; ++i)
        EXPECT_NE(nextItem(*item), nullptr) << "a looping movie answers every request";

    const auto invalid = loadedItem(project, fixtureURL(kTextNamedMovie));
    ASSERT_EQ(invalid->validityStatus(), 4u);
    // Looping is switched on so that arming cannot be the reason for the empty answer: the
    // validity status alone refuses the clip.
    invalid->setLoop(true);
    EXPECT_EQ(nextItem(*invalid), nullptr);
}

TEST_F(MovieItemTest, TheItemDictionaryCarriesTheMovieTheProjectsMovieModeAndTheStartPosition)
{
    const auto project = projectAt(50);
    // The movie mode differs on purpose from the project's own 50 frames a second. The time scale
    // of 30000 and the frame duration of 1001 expected below can therefore only come from
    // displayModeForMovies.
    project->displayModeForMoviesAnswer = std::make_shared<KVRDisplayMode>(QString(), 1001, 30000, 320, 240, 3);
    const auto item = loadedItem(project, fixtureURL(kIndexClip));
    item->setFrame(QRectF(10, 20, 320, 240));
    item->setExplicitInvertFieldOrder(true);

    const QVariantMap first = item->nextItemDictionary();
    EXPECT_EQ(first.value(Keys::itemURL).toUrl(), fixtureURL(kIndexClip));
    // The display name is the whole path without the .mov ending, not just the file's base name.
    EXPECT_EQ(first.value(Keys::itemDisplayName).toString(),
              QDir(QFileInfo(fixturePath(kIndexClip)).path()).filePath(QStringLiteral("movie_index_320p25")));
    EXPECT_EQ(first.value(Keys::itemIsLiveEvent), QVariant(int32_t(0)));
    EXPECT_EQ(first.value(Keys::itemIsStillImage), QVariant(int32_t(0)));
    EXPECT_EQ(first.value(Keys::itemHoldFirstFrame), QVariant(int32_t(0)));
    EXPECT_EQ(first.value(Keys::itemKeepTransparency), QVariant(int32_t(1)));
    EXPECT_EQ(first.value(Keys::itemReverseFieldOrder), QVariant(true));
    EXPECT_EQ(first.value(Keys::itemIgnoreOutputFrameRate), QVariant(int32_t(0)));
    EXPECT_EQ(first.value(Keys::itemResizeMode), QVariant(int32_t(4)));
    EXPECT_EQ(first.value(Keys::itemContentRect).toRectF(), item->frame());
    EXPECT_EQ(first.value(Keys::itemAllowTorvexaResize), QVariant(false));
    EXPECT_EQ(first.value(Keys::itemTimeScale), QVariant(qint64(30000)));
    EXPECT_EQ(first.value(Keys::itemFrameDuration), QVariant(qint64(1001)));
    EXPECT_EQ(first.value(Keys::itemReadAheadBuffer), QVariant(int32_t(3)));
    EXPECT_FALSE(first.contains(Keys::itemStartPosition));
    EXPECT_FALSE(first.value(QStringLiteral("uniqueID")).toString().isEmpty());
    // Each dictionary gets a new identifier, so two clips of the same movie can be told apart.
    EXPECT_NE(item->nextItemDictionary().value(QStringLiteral("uniqueID")), first.value(QStringLiteral("uniqueID")));

    platform::Defaults::standard().setValue(KVRCGMovieItem::kReadAheadDefaultsKey, QStringLiteral("many"));
    EXPECT_EQ(item->nextItemDictionary().value(Keys::itemReadAheadBuffer), QVariant(int32_t(3)))
        << "a setting that is not a number is ignored";
    platform::Defaults::standard().setValue(KVRCGMovieItem::kReadAheadDefaultsKey, 6);
    EXPECT_EQ(item->nextItemDictionary().value(Keys::itemReadAheadBuffer), QVariant(int32_t(6)));

    struct Start
    {
        double position;
        bool loop;
        bool included;
    };
    // The clip lasts 4 s. Positions 0 and 3.9 lie inside it, while 5 lies past the end and is
    // dropped unless the movie loops. It is then passed on as 5, not wrapped to 1. A position of
    // -1 means that none is set. The request for a single frame goes along with the start position
    // and is missing whenever that is.
    const Start starts[] = {
        {0.0, false, true}, {3.9, false, true}, {5.0, false, false}, {5.0, true, true}, {-1.0, false, false},
    };
    for (const Start &s : starts) {
        SCOPED_TRACE(testing::Message() << s.position << (s.loop ? " looping" : ""));
        item->setLoop(s.loop);
        item->setItemStartPosition(s.position);
        const QVariantMap dictionary = item->nextItemDictionary();
        EXPECT_EQ(dictionary.contains(Keys::itemStartPosition), s.included);
        EXPECT_EQ(dictionary.contains(Keys::itemDequeueOneFrameRequestedKey), s.included);
        if (s.included) {
            EXPECT_EQ(dictionary.value(Keys::itemStartPosition).toDouble(), s.position);
            EXPECT_EQ(dictionary.value(Keys::itemDequeueOneFrameRequestedKey), QVariant(true));
        }
    }

    // The clip handed out takes the start position once.
    item->setLoop(true);
    // Looping lets the source answer again if asked, yet the position goes back to -1 after the
    // first clip. Later rounds of the loop thus start at the movie's beginning instead of at 1 s.
    item->setItemStartPosition(1.0);
    EXPECT_NE(nextItem(*item), nullptr);
    EXPECT_EQ(item->itemStartPosition(), -1.0);

    // Without a file.
    const auto bare = KVRCGItem::create<KVRCGMovieItem>();
    EXPECT_FALSE(bare->nextItemDictionary().contains(Keys::itemURL));
    EXPECT_EQ(bare->nextItemDictionary().value(Keys::itemDisplayName).toString(), QStringLiteral("Untitled item"));
}

TEST_F(MovieItemTest, FieldParityKeepsTheTopEdgeEvenAndInvertedOrderLowersOneLine)
{
    auto item = KVRCGItem::create<KVRCGMovieItem>();
    struct Case
    {
        QRectF in;
        bool invert;
        QRectF out;
    };
    const Case cases[] = {
        {QRectF(0, 100.2, 10, 20), false, QRectF(0, 100, 10, 20)},
        {QRectF(0, 101, 10, 20), true, QRectF(0, 101, 10, 20)},
        {QRectF(0, 0, 10, 20), false, QRectF(0, 0, 10, 20)},
        {QRectF(0, 1, 10, 20), false, QRectF(0, 0, 10, 20)},
        {QRectF(0, 1, 10, 20), true, QRectF(0, 1, 10, 20)},
        {QRectF(0, 1061, 1920, 20), false, QRectF(0, 1060, 1920, 20)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.in.y() << (c.invert ? " inverted" : ""));
        item->setExplicitInvertFieldOrder(c.invert);
        EXPECT_EQ(item->validRectWithRect(c.in), c.out);
    }
}

TEST_F(MovieItemTest, PremultiplyingSwitchesTheSourceFactorAndInversionReachesEveryQueuedClip)
{
    const auto project = projectAt(25);
    const auto item = loadedItem(project, fixtureURL(kIndexClip));
    item->setShouldPremultiplyByAlpha(true);
    EXPECT_EQ(item->sFactorRGB(), GLenum(770));
    item->setShouldPremultiplyByAlpha(false);
    EXPECT_EQ(item->sFactorRGB(), GLenum(1));

    // A movie that does not loop would hand out one clip, and this test needs two in the queue to
    // show that a change reaches more than the current one.
    item->setLoop(true);
    const std::shared_ptr<KVRQueuePlayer> player = item->queuePlayer();
    std::vector<std::shared_ptr<KVRPlayerItem>> clips;
    for (int i = 0; i < 2; ++i) {
        clips.push_back(nextItem(*item));
        ASSERT_NE(clips.back(), nullptr);
        // The clip is added on the player's own queue, as the player's list of items is in use
        // there.
        player->queuePlayerDispatchQueue()->sync([&] { player->addItem(clips.back()); });
    }
    item->setExplicitInvertFieldOrder(true);
    // The clips are read on the player's queue and not on this thread. The block is queued after
    // the setter has returned, so work the setter put on that queue comes first.
    player->queuePlayerDispatchQueue()->sync([&] {
        for (const auto &clip : clips)
            EXPECT_TRUE(clip->explicitFieldInversion());
    });
    item->setExplicitInvertFieldOrder(false);
    player->queuePlayerDispatchQueue()->sync([&] {
        for (const auto &clip : clips)
            EXPECT_FALSE(clip->explicitFieldInversion());
    });
    item->stopPlayback();
}

TEST_F(MovieItemTest, TheMovieElementIsWrittenAndReadBackAndTheFileIsChosenAsForImages)
{
    QTemporaryDir folder;
    // The three copies have the same content and differ in path only, so the path of the file
    // chosen later tells which rule picked it.
    ASSERT_TRUE(QFile::copy(fixturePath(kThreeSecondClip), folder.filePath(QStringLiteral("present.mov"))));
    ASSERT_TRUE(QFile::copy(fixturePath(kThreeSecondClip), folder.filePath(QStringLiteral("original.mov"))));
    ASSERT_TRUE(QDir(folder.path()).mkpath(QStringLiteral("Assets/Asset 7")));
    ASSERT_TRUE(QFile::copy(fixturePath(kThreeSecondClip), folder.filePath(QStringLiteral("Assets/Asset 7/a.mov"))));
    const QString present = folder.filePath(QStringLiteral("present.mov"));
    const QString original = folder.filePath(QStringLiteral("original.mov"));
    const QString asset = folder.filePath(QStringLiteral("Assets/Asset 7/a.mov"));
    const QString gone = folder.filePath(QStringLiteral("gone.mov"));
    const QString goneOriginal = folder.filePath(QStringLiteral("gone-original.mov"));

    const auto project = projectAt(25);
    auto item = KVRCGItem::createWithFrame<KVRCGMovieItem>(QRectF(10, 20, 160, 120));
    item->setCGProject(project);
    item->setURL(QUrl::fromLocalFile(present));
    item->setOriginalFileURL(QUrl::fromLocalFile(original));
    item->setAssetWrapperID(QStringLiteral("Asset 7"));
    item->setLoop(true);
    item->setAllowTorvexaResize(true);
    item->setShouldPremultiplyByAlpha(true);
    item->setExplicitInvertFieldOrder(true);
    const platform::XmlElement element = item->XMLElement();
    EXPECT_EQ(element.name(), QStringLiteral("movie"));
    QStringList names;
    for (const platform::XmlElement &child : element.childElements())
        names << child.name();
    // The movie's own children are the last seven. Those before them are not compared, so
    // additions at the front do not break this test, but the order within the seven is fixed.
    const QStringList tail = names.mid(names.size() - 7);
    EXPECT_EQ(tail, (QStringList{"moviePath", "originalPath", "loop", "allowTorvexaResize", "premultiplyByAlpha",
                                 "invertFieldOrder", "assetID"}));
    EXPECT_EQ(element.childText(QStringLiteral("moviePath")), present);
    EXPECT_EQ(element.childText(QStringLiteral("loop")), QStringLiteral("true"));

    // The element is read through the shared registry, as a stored project would be, and the cast
    // shows that the name "movie" leads back to a movie item.
    const auto read = std::dynamic_pointer_cast<KVRCGMovieItem>(
        KVRCGItemRegistry::shared().itemFromXMLElement(element, project));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->fileURL(), QUrl::fromLocalFile(present));
    EXPECT_EQ(read->originalFileURL(), QUrl::fromLocalFile(original));
    EXPECT_EQ(read->assetWrapperID(), QStringLiteral("Asset 7"));
    EXPECT_TRUE(read->loop());
    EXPECT_TRUE(read->allowTorvexaResize());
    EXPECT_TRUE(read->shouldPremultiplyByAlpha());
    EXPECT_TRUE(read->explicitInvertFieldOrder());
    EXPECT_EQ(read->frame(), item->frame());

    struct Case
    {
        const char *name;
        bool assetPresent;
        QString moviePath;
        QString originalPath;
        QString chosen; // empty: no file, and the "Invalid URL" error
    };
    // The rows go down the order of preference, and each takes away the choice that won before. In
    // the fourth row neither file can be reached and moviePath is kept without an error, so the
    // item still knows which file is missing. Only a missing moviePath together with an
    // unreachable original leaves the item without a file.
    const Case cases[] = {
        {"the asset copy when present", true, gone, goneOriginal, asset},
        {"else moviePath when reachable", false, present, original, present},
        {"else the original when reachable", false, gone, original, original},
        {"else the unreachable moviePath", false, gone, goneOriginal, gone},
        {"else no file", false, QString(), goneOriginal, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        platform::XmlElement changed = element;
        // Both path children are removed and written again, so a row does not depend on the paths
        // left by the one before. An empty moviePath leaves the child out altogether instead of
        // writing an empty one.
        changed.removeChildElements(QStringLiteral("moviePath"));
        changed.removeChildElements(QStringLiteral("originalPath"));
        if (!c.moviePath.isEmpty())
            changed.appendChild(QStringLiteral("moviePath"), c.moviePath);
        changed.appendChild(QStringLiteral("originalPath"), c.originalPath);
        const auto choosing = projectAt(25);
        // The project double answers the asset lookup with this URL, and an empty one means there
        // is no asset copy. The element's asset ID stays the same in all rows.
        choosing->assetURLAnswer = c.assetPresent ? QUrl::fromLocalFile(asset) : QUrl();
        platform::Error error;
        const auto chosen = std::dynamic_pointer_cast<KVRCGMovieItem>(
            KVRCGItemRegistry::shared().itemFromXMLElement(changed, choosing, &error));
        ASSERT_NE(chosen, nullptr) << "the item exists even without its file";
        EXPECT_EQ(chosen->fileURL(), c.chosen.isEmpty() ? QUrl() : QUrl::fromLocalFile(c.chosen));
        if (c.chosen.isEmpty()) {
            EXPECT_EQ(error.domain(), QStringLiteral("Invalid URL"));
            EXPECT_EQ(error.code(), 0);
        } else {
            EXPECT_TRUE(error.isNull());
        }
    }
    // The condition is never true, so this runs for the full 300 ms, and its result is ignored on
    // purpose.
    spinUntil([] { return false; }, 300ms); // lets the loads started above answer before the files go
}

TEST_F(MovieItemTest, RemoteControlRefusesAMoviePathOfAnotherKindAndRelinksWithAPath)
{
    auto item = KVRCGItem::create<KVRCGMovieItem>();
    QString error;
    // The number 3 is refused by the check alone, before anything is applied, and the message
    // names both the property and the expected type.
    EXPECT_FALSE(item->canApplyValuesFromRESTDictionary({{QStringLiteral("moviePath"), 3}}, &error));
    EXPECT_EQ(error, QStringLiteral("Wrong type for MovieItem 'moviePath' property. Expected type 'string'"));
    EXPECT_EQ(item->publishedKeys(), QStringList{QStringLiteral("moviePath")});
    EXPECT_TRUE(item->isPublishable());

    item->setShouldAutoStart(false);
    // Relinking replaces the original file's URL as well as the current one. If the old original
    // stayed, a later reading of the project could fall back to the movie that was replaced.
    EXPECT_TRUE(item->applyValuesFromRESTDictionary({{QStringLiteral("moviePath"), fixturePath(kThreeSecondClip)}}));
    EXPECT_EQ(item->fileURL(), fixtureURL(kThreeSecondClip));
    EXPECT_EQ(item->originalFileURL(), fixtureURL(kThreeSecondClip));
    EXPECT_EQ(item->dictionaryRepresentation().value(QStringLiteral("moviePath")).toString(),
              fixturePath(kThreeSecondClip));
    EXPECT_TRUE(item->keysForValuesToObserveForUndo().contains(QStringLiteral("shouldPremultiplyByAlpha")));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("fileURL")), QStringLiteral("Movie Relink"));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("loop")), QStringLiteral("Movie is looping"));
    EXPECT_EQ(item->presentablePropertyNameForKey(QStringLiteral("explicitInvertFieldOrder")),
              QStringLiteral("Invert Movie Fields Priority"));
    // Applying the path has started a request for the file's information. It is awaited here so
    // that it does not outlive the item and the media job provider.
    ASSERT_TRUE(spinUntil([&] { return !item->loadingFileInfo(); }, 30s));
}

TEST_F(MovieItemTest, ClippingDataShorterThanItsSizeClaimsGivesNoTextureAndANote)
{
    auto item = KVRCGItem::create<KVRCGMovieItem>();
    struct Case
    {
        const char *name;
        qsizetype bytes;
        QSize size;
        uint32_t bytesPerRow;
        bool accepted;
    };
    // A row of 16 pixels at 4 bytes takes 64 bytes, so 8 rows need 512. Seven rows give 448 and
    // are refused. With 32 bytes a row holds 8 pixels, too few for the width, although the total
    // is large enough. Rows of 80 bytes hold 20 pixels, 4 of them padding, and 640 bytes cover all
    // 8 rows.
    const Case cases[] = {
        {"whole", 16 * 8 * 4, QSize(16, 8), 64, true},
        {"one row short", 16 * 7 * 4, QSize(16, 8), 64, false},
        {"rows narrower than the width", 16 * 8 * 4, QSize(16, 8), 32, false},
        {"padded rows", 20 * 8 * 4, QSize(16, 8), 80, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The texture of the row before is cleared first. Otherwise refused data could leave the
        // old texture in place and look accepted.
        item->setMovieClippingTexture(nullptr);
        vantelo::test::StderrCapture capture;
        item->setMovieClippingTextureData(QByteArray(c.bytes, char(0x40)), c.size, c.bytesPerRow);
        const auto texture = item->movieClippingTexture();
        EXPECT_EQ(texture != nullptr, c.accepted);
        if (c.accepted) {
            // The row length is counted in pixels, not bytes: 80 bytes give 20. That lets the
            // upload step over the padding at the end of each row.
            EXPECT_EQ(texture->rowLength(), GLint(c.bytesPerRow / 4));
            EXPECT_EQ(texture->unpackAlignment(), 4);
            EXPECT_EQ(texture->GLPixelFormat(), GLenum(GL_BGRA));
            // The data is ready but not uploaded, since there is no GL context here. Uploading is
            // left to the drawing.
            EXPECT_EQ(texture->state(), KVRTextureState::DataReady);
            EXPECT_EQ(texture->displayName(), QStringLiteral("%1 MovieClippingImage").arg(item->displayName()));
        } else {
            EXPECT_FALSE(capture.lines().isEmpty()) << "a console note";
        }
    }
}

TEST_F(MovieItemTest, ThePlayersQueueAsksForClipsWhileTheMainThreadTogglesLoopRelinksAndChangesTheMode)
{
    const auto project = projectAt(25);
    const auto item = loadedItem(project, fixtureURL(kIndexClip));
    item->setShouldAutoStart(false);
    // Both values are shared between the two threads and are therefore atomic. The item's own
    // state is what the test puts under strain, with no lock taken here on its behalf.
    std::atomic<bool> done{false};
    std::atomic<int> answered{0};
    std::thread asker([&] {
        while (!done.load()) {
            if (nextItem(*item))
                answered.fetch_add(1);
            std::this_thread::sleep_for(2ms);
        }
    });
    const QUrl files[] = {fixtureURL(kThreeSecondClip), fixtureURL(kIndexClip)};
    // Loop and file change on every round, the start position grows from 0 to 1.1 s, and the mode
    // is 50 on every third round. Twelve rounds thus meet each pairing of loop and mode at least
    // twice while the other thread keeps asking.
    for (int i = 0; i < 12; ++i) {
        item->setLoop(i % 2 == 0);
        item->setItemStartPosition(0.1 * i);
        item->setFileURL(files[i % 2]);
        project->setDisplayMode(progressiveMode(i % 3 == 0 ? 50 : 25));
        // Each file's information is awaited before the next change, so the asking thread also
        // meets a movie with a known status and not just one that is still loading.
        ASSERT_TRUE(spinUntil([&] { return !item->loadingFileInfo(); }, 30s));
        spinFor(10ms);
    }
    done.store(true);
    // The thread uses the item and the two atomics by reference, so it must have ended before they
    // go out of scope. The flag is set first, or the join would wait for good.
    asker.join();
    // How many clips were answered depends on timing, so the count only has to show that the two
    // threads really met. The rest of the check is that the run ends without a crash or a
    // deadlock.
    EXPECT_GT(answered.load(), 0);
}
