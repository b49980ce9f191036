/*
 * Tests PlaylistItem from the outside, through its setters, getters and static helpers. The cases
 * check the starting values, what an item takes from its media file and from the user defaults,
 * what a copy keeps, the values computed from other fields, the change notices for those values,
 * and reads from a second thread. Tests that build items use a fixture that registers the playlist
 * defaults before and after each run; the two that call only static functions do without it.
 * Several tests apply a sequence of edits to one item, so their steps depend on the state left by
 * earlier ones and can't be reordered freely.
 */
#include <gtest/gtest.h>

#include "platform/CallbackObserver.h"
#include "platform/Defaults.h"
#include "playlist/PlaylistItem.h"
#include "PlaylistTestSupport.h"

#include <QColor>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTimeZone>

#include <atomic>
#include <thread>

using namespace vantelo::test;

namespace {

// The defaults are registered at both ends because the tests share one
// platform::Defaults::standard() object, and one of them writes playbackMode and
// logoEnabledByDefault into it.
class PlaylistItemTest : public ::testing::Test
{
protected:
    void SetUp() override { registerPlaylistDefaults(); }
    void TearDown() override { registerPlaylistDefaults(); }
};

} // namespace

TEST_F(PlaylistItemTest, NewEmptyItemHoldsTheInitialValues)
{
    PlaylistItem item;
    // Only the length of the ID is fixed here; that two items get different IDs is checked at the
    // end of the test.
    EXPECT_EQ(item.uniqueID().size(), 36);
    EXPECT_TRUE(item.displayName().isEmpty());
    EXPECT_TRUE(item.mediaFileURL().isEmpty());
    EXPECT_EQ(item.mediaFilePath(), QString());
    // A plain new item has a valid date, the epoch. That differs from an item made for a missing
    // file, whose date is invalid.
    EXPECT_EQ(item.mediaFileLastModificationDate(), QDateTime::fromSecsSinceEpoch(0, QTimeZone::utc()));
    EXPECT_EQ(item.framesPerSecond(), 25.0);
    EXPECT_EQ(item.audioVolume(), 1.0);
    EXPECT_EQ(item.resizeMode(), 0);
    EXPECT_EQ(item.playbackMode(), 0);
    EXPECT_EQ(item.validationStatus(), 0);
    EXPECT_EQ(item.mediaFileDisplaySize(), QSizeF(0, 0));
    EXPECT_EQ(item.displayRect(), QRectF(0, 0, 0, 0));
    EXPECT_FALSE(item.isResized());
    EXPECT_TRUE(item.isPlayable());
    EXPECT_FALSE(item.isLiveClip());
    EXPECT_TRUE(item.subTitle().isEmpty());
    // isNull() is stricter than the isEmpty() used for the subtitle: an empty but non-null string
    // would fail here.
    EXPECT_TRUE(item.videoCodecDescription().isNull());
    EXPECT_TRUE(item.logoFilename().isNull());
    EXPECT_EQ(item.actions().count(), 0);

    // Actions added to a new item stay in its list, in order.
    item.actions().append(QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("lights")},
                                      {PlaylistItem::kActionTimeKey, 1.5f},
                                      {PlaylistItem::kActionParameterKey, QStringLiteral("")}});
    // ASSERT stops the test when the append did not arrive, so at(0) below is never asked of an
    // empty list.
    ASSERT_EQ(item.actions().count(), 1);
    EXPECT_EQ(item.actions().at(0).value(PlaylistItem::kActionNameKey).toString(), QStringLiteral("lights"));
    EXPECT_NE(PlaylistItem().uniqueID(), item.uniqueID());
}

TEST_F(PlaylistItemTest, ItemForAMediaFileTakesItsNameDateAndTheUserDefaults)
{
    const QString folder = makeTempFolder(QStringLiteral("new-item"));
    // The copy's name has two dots so that the test can tell which part counts as the suffix: only
    // ".mov" goes, and "Opening.Titles" remains as the display name.
    const QString path = copyFixture(QStringLiteral("prores_1080p25.mov"), folder, QStringLiteral("Opening.Titles.mov"));
    ASSERT_FALSE(path.isEmpty());
    // The time is given as seconds plus nanoseconds: 1700000123 s and 400000000 ns make the
    // 1700000123400 ms expected below, so a date cut to whole seconds would fail.
    ASSERT_TRUE(setModificationTime(path, 1700000123, 400000000));

    platform::Defaults &defaults = platform::Defaults::standard();
    // Both values must be written before the item is created, since the item is expected to carry
    // them from the start. They differ from what a plain PlaylistItem has: its playback mode is 0.
    defaults.setValue(QStringLiteral("playbackMode"), 3);
    defaults.setValue(QStringLiteral("logoEnabledByDefault"), true);

    const auto item = PlaylistItem::itemWithMediaFilePath(path);
    EXPECT_EQ(item->displayName(), QStringLiteral("Opening.Titles"));
    EXPECT_EQ(item->mediaFilePath(), path);
    EXPECT_EQ(item->mediaFileURL(), QUrl::fromLocalFile(path));
    EXPECT_EQ(item->mediaFileLastModificationDate().toMSecsSinceEpoch(), 1700000123400);
    // The plain constructor gives 0 here, so the 2 shows that this way of creating an item reads
    // the defaults.
    EXPECT_EQ(item->resizeMode(), 2); // the registered factory value
    EXPECT_EQ(item->playbackMode(), 3);
    EXPECT_TRUE(item->logoIsEnabled());
    EXPECT_EQ(item->framesPerSecond(), 25.0);
    EXPECT_EQ(item->validationStatus(), 0);

    // A file that is not there has no date.
    const auto missing = PlaylistItem::itemWithMediaFilePath(folder + QStringLiteral("/gone.mxf"));
    EXPECT_FALSE(missing->mediaFileLastModificationDate().isValid());
    EXPECT_EQ(missing->displayName(), QStringLiteral("gone"));

    // The date is the one the file information gives, read through a link;
    // a link that leads nowhere has none.
    const QString link = folder + QStringLiteral("/link.mov");
    ASSERT_TRUE(QFile::link(path, link));
    const QDateTime throughLink = PlaylistItem::lastModificationDateOfFileAtURL(QUrl::fromLocalFile(link));
    EXPECT_EQ(throughLink, QFileInfo(path).lastModified());
    // QDateTime equality compares the moment and not how it is expressed, so the time spec needs a
    // check of its own.
    EXPECT_EQ(throughLink.timeSpec(), QFileInfo(path).lastModified().timeSpec());
    const QString dangling = folder + QStringLiteral("/dangling.mov");
    // A link can be made to a target that does not exist; creating it has to succeed, or the next
    // check would only repeat the missing-file case.
    ASSERT_TRUE(QFile::link(folder + QStringLiteral("/gone.mxf"), dangling));
    EXPECT_FALSE(PlaylistItem::lastModificationDateOfFileAtURL(QUrl::fromLocalFile(dangling)).isValid());
}

// The rule under test: the played duration is the out point, or the media duration when the out
// flag is off, minus the in point, or 0 when the in flag is off. A point's value has no effect
// until its flag is set.
TEST_F(PlaylistItemTest, PlayedDurationFollowsPointsAndFlags)
{
    // One edit and the duration expected after it; the text names the failing step in the test
    // output.
    struct Step {
        const char *what;
        std::function<void(PlaylistItem &)> edit;
        double expected;
    };
    PlaylistItem item;
    item.setMediaFileDurationInSeconds(60);
    // All steps act on the same item, so each expected value builds on the ones before: 60 - 2 =
    // 58 with the in point, 7 - 2 = 5 with both, 3600 - 2 = 3598 once the out point is off, and 7
    // - 0 = 7 with the in point off. Inserting or moving a step changes the later results.
    const Step steps[] = {
        {"flag on without points", [](PlaylistItem &i) { i.setHasInPoint(false); }, 60},
        {"in point value without its flag", [](PlaylistItem &i) { i.setInPointInSeconds(2); }, 60},
        {"in point flag", [](PlaylistItem &i) { i.setHasInPoint(true); }, 58},
        {"out point value without its flag", [](PlaylistItem &i) { i.setOutPointInSeconds(7); }, 58},
        {"out point flag", [](PlaylistItem &i) { i.setHasOutPoint(true); }, 5},
        {"media duration does not matter with both points",
         [](PlaylistItem &i) {
             // The longer media duration doesn't show in this step, as 7 - 2 is still 5; it
             // appears in the next one, where the end of the file counts again.
             i.setMediaFileDurationInSeconds(3600);
             i.setHasInPoint(true);
         },
         5},
        {"out point off runs to the end again", [](PlaylistItem &i) { i.setHasOutPoint(false); }, 3598},
        {"the out point value stays", [](PlaylistItem &i) { i.setHasOutPoint(true); }, 5},
        {"in point off", [](PlaylistItem &i) { i.setHasInPoint(false); }, 7},
        {"in point of 0 in force", [](PlaylistItem &i) {
             // An in point of 0 with its flag set is a real point, and gives the same 7 as having
             // none.
             i.setInPointInSeconds(0);
             i.setHasInPoint(true);
         },
         7},
        {"a stored duration holds until a point changes", [](PlaylistItem &i) { i.setDurationInSeconds(42); }, 42},
        {"then the rule applies again", [](PlaylistItem &i) { i.setOutPointInSeconds(9.5); }, 9.5},
    };
    for (const Step &step : steps) {
        step.edit(item);
        // Works the rule out again from the item's own getters, so a wrong number in the table and
        // a wrong result in the item can be told apart.
        const double end = item.hasOutPoint() ? item.outPointInSeconds() : item.mediaFileDurationInSeconds();
        const double start = item.hasInPoint() ? item.inPointInSeconds() : 0;
        EXPECT_DOUBLE_EQ(item.durationInSeconds(), step.expected) << step.what;
        // The stored 42 is the one step that departs from the rule, which would give 7 - 0 = 7.
        // The text must match the table entry exactly, and std::string makes this a comparison of
        // characters rather than of pointers.
        if (std::string(step.what) != "a stored duration holds until a point changes") {
            EXPECT_DOUBLE_EQ(item.durationInSeconds(), end - start) << step.what;
        }
    }
}

// Every field gets a value unlike that of a new item, so a field the copy drops is visible as a
// return to its initial value. A new property of PlaylistItem needs a line in the setting part and
// one in the matching checking part.
TEST_F(PlaylistItemTest, CopyKeepsIdentityAndEditingButNotStateFlags)
{
    auto item = PlaylistItem::itemWithMediaFilePath(QStringLiteral("/media/clips/news.mxf"));
    item->setValidationStatus(PlaylistItem::ValidationStatusInvalid);
    item->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
    item->setResizeMode(1);
    item->setPlaybackMode(4);
    item->setMediaFileDurationInSeconds(120);
    item->setRelativeStartTimeInSeconds(300);
    item->setAbsoluteStartTimeInSeconds(36000);
    item->setHasAbsoluteStartTime(true);
    item->setTimeUntilNextStopOrEndOfPlaylist(900);
    item->setFramesPerSecond(29.97);
    item->setDropFrame(true);
    item->setInPointInSeconds(10);
    item->setHasInPoint(true);
    item->setOutPointInSeconds(100);
    item->setHasOutPoint(true);
    // Must come after the point setters, because a point change recomputes the duration. The
    // points alone would give 100 - 10 = 90, so 77 in the copy proves that the stored value was
    // carried over and not worked out again.
    item->setDurationInSeconds(77); // a duration of its own, which the copy keeps
    item->setAudioVolume(0.5);
    item->setInputMIDIChannel(2);
    item->setInputMIDINote(60);
    item->setOutputMIDIChannel(3);
    item->setOutputMIDINote(61);
    item->setDisplayRect(QRectF(10, 20, 640, 360));
    item->setMediaFileDisplaySize(QSizeF(1920, 1080));
    item->setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
    item->setAudioCodecDescription(QStringLiteral("Linear PCM"));
    item->setLogoFilename(QStringLiteral("bug.png"));
    item->setLogoIsEnabled(true);
    item->setReverseFieldOrder(true);
    item->setAvailableAudioLanguages({QStringLiteral("eng"), QStringLiteral("fra")});
    item->setAvailableClosedCaptionTypes({QStringLiteral("CEA-608")});
    item->setAvailableSubtitleLanguages({QStringLiteral("deu")});
    item->setThumbnailData(QByteArray("thumbnail"));
    item->setMetadata({{QStringLiteral("Title"), QStringLiteral("News")}});
    item->setActions({QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("gpi")},
                                  {PlaylistItem::kActionTimeKey, 3.0f},
                                  {PlaylistItem::kActionParameterKey, QStringLiteral("1")}}});
    item->setNodeUniqueID(QStringLiteral("node"));
    // Still image and sound file are both set although they describe different kinds of item; here
    // they only need to be true so that false in the copy means something.
    item->setIsStillImage(true);
    item->setIsSoundFile(true);
    item->setIsLocked(true);
    item->setIsAlreadyPlayed(true);
    item->setPlaybackStatus(PlaylistItem::PlaybackStatusPlaying);

    const std::shared_ptr<PlaylistItem> copy = item->copy();
    ASSERT_NE(copy.get(), item.get());
    // The copy is a separate object with the same ID, unlike two items created independently,
    // which get different ones. Code that looks items up by ID can't tell original and copy apart.
    EXPECT_EQ(copy->uniqueID(), item->uniqueID());
    EXPECT_EQ(copy->displayName(), QStringLiteral("news"));
    EXPECT_EQ(copy->mediaFileURL(), item->mediaFileURL());
    EXPECT_EQ(copy->validationStatus(), PlaylistItem::ValidationStatusInvalid);
    EXPECT_EQ(copy->validationErrorReason(), PlaylistItem::ValidationReasonIncorrectFrameRate);
    EXPECT_EQ(copy->resizeMode(), 1);
    EXPECT_EQ(copy->playbackMode(), 4);
    EXPECT_EQ(copy->mediaFileDurationInSeconds(), 120);
    EXPECT_EQ(copy->relativeStartTimeInSeconds(), 300);
    EXPECT_EQ(copy->framesPerSecond(), 29.97);
    EXPECT_TRUE(copy->dropFrame());
    EXPECT_TRUE(copy->hasInPoint());
    EXPECT_TRUE(copy->hasOutPoint());
    EXPECT_EQ(copy->inPointInSeconds(), 10);
    EXPECT_EQ(copy->outPointInSeconds(), 100);
    EXPECT_EQ(copy->durationInSeconds(), 77);
    EXPECT_EQ(copy->audioVolume(), 0.5);
    EXPECT_EQ(copy->inputMIDIChannel(), 2);
    EXPECT_EQ(copy->inputMIDINote(), 60);
    EXPECT_EQ(copy->outputMIDIChannel(), 3);
    EXPECT_EQ(copy->outputMIDINote(), 61);
    EXPECT_EQ(copy->displayRect(), QRectF(10, 20, 640, 360));
    EXPECT_EQ(copy->mediaFileDisplaySize(), QSizeF(1920, 1080));
    EXPECT_EQ(copy->videoCodecDescription(), QStringLiteral("Apple ProRes 422"));
    EXPECT_EQ(copy->audioCodecDescription(), QStringLiteral("Linear PCM"));
    EXPECT_EQ(copy->logoFilename(), QStringLiteral("bug.png"));
    EXPECT_TRUE(copy->logoIsEnabled());
    EXPECT_TRUE(copy->reverseFieldOrder());
    EXPECT_EQ(copy->availableAudioLanguages(), item->availableAudioLanguages());
    EXPECT_EQ(copy->availableClosedCaptionTypes(), item->availableClosedCaptionTypes());
    EXPECT_EQ(copy->availableSubtitleLanguages(), item->availableSubtitleLanguages());
    EXPECT_EQ(copy->thumbnailData(), QByteArray("thumbnail"));
    EXPECT_EQ(copy->metadata(), item->metadata());
    // Compares the contents of the two lists; that they are separate lists is shown at the end of
    // the test.
    EXPECT_EQ(copy->actions().snapshot(), item->actions().snapshot());

    // Not carried: state of the original and its place in the playlist.
    EXPECT_FALSE(copy->isStillImage());
    EXPECT_FALSE(copy->isSoundFile());
    EXPECT_FALSE(copy->isLocked());
    EXPECT_FALSE(copy->isAlreadyPlayed());
    // Without this flag the copy's startTimeInSeconds() falls back to the relative start, 300,
    // which is carried.
    EXPECT_FALSE(copy->hasAbsoluteStartTime());
    EXPECT_EQ(copy->absoluteStartTimeInSeconds(), 0);
    EXPECT_EQ(copy->timeUntilNextStopOrEndOfPlaylist(), 0);
    EXPECT_TRUE(copy->nodeUniqueID().isEmpty());
    EXPECT_EQ(copy->playbackStatus(), PlaylistItem::PlaybackStatusNotPlaying);

    // The copy's action list is its own.
    copy->actions().removeAll();
    // Emptying the copy's list must leave the original's one action in place; a shared list would
    // give 0 here.
    EXPECT_EQ(item->actions().count(), 1);
}

TEST_F(PlaylistItemTest, ContentDescriptionOfAMovieAStillAndASoundFile)
{
    // As validation leaves each kind of item.
    const auto movie = PlaylistItem::itemWithMediaFilePath(fixturePath(QStringLiteral("prores_1080p25.mov")));
    // Codec text, size and rate are set by hand, so the expected strings depend on how the
    // description is put together and not on reading the file.
    movie->setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
    movie->setMediaFileDisplaySize(QSizeF(1920, 1080));
    movie->setFramesPerSecond(25);
    EXPECT_EQ(movie->contentDescription(), QStringLiteral("Apple ProRes 422 (1920 x 1080) 25.00 fps"));
    movie->setFramesPerSecond(30000.0 / 1001.0);
    // 30000 / 1001 is 29.97002997..., shown with two decimals. The size is shown as whole numbers.
    EXPECT_EQ(movie->contentDescription(), QStringLiteral("Apple ProRes 422 (1920 x 1080) 29.97 fps"));

    const auto still = PlaylistItem::itemWithMediaFilePath(fixturePath(QStringLiteral("bars_1920x1080.png")));
    still->setVideoCodecDescription(QStringLiteral("PNG"));
    still->setMediaFileDisplaySize(QSizeF(1920, 1080));
    still->setIsStillImage(true);
    // The still flag replaces the rate, even though the item still has the initial 25 frames per
    // second.
    EXPECT_EQ(still->contentDescription(), QStringLiteral("PNG (1920 x 1080) Still Image"));

    const auto sound = PlaylistItem::itemWithMediaFilePath(fixturePath(QStringLiteral("tone_48k_stereo.wav")));
    sound->setIsSoundFile(true);
    // A sound file without audio codec text has an empty description; it doesn't fall back to size
    // and rate as a movie does.
    EXPECT_EQ(sound->contentDescription(), QString());
    sound->setAudioCodecDescription(QStringLiteral("Linear PCM, 16 bit little-endian signed integer"));
    // Set so that the next check shows the video text being passed over for a sound file.
    sound->setVideoCodecDescription(QStringLiteral("ignored"));
    EXPECT_EQ(sound->contentDescription(), QStringLiteral("Linear PCM, 16 bit little-endian signed integer"));

    // Without any codec text a movie still shows its size and rate.
    PlaylistItem unknown;
    // The leading space is what remains of the missing codec text. Size and rate are the initial
    // values of a new item.
    EXPECT_EQ(unknown.contentDescription(), QStringLiteral(" (0 x 0) 25.00 fps"));
}

TEST(PlaylistItemClass, RoundedFramesPerSecond)
{
    // Rates are rounded to three decimals: 24000 / 1001 = 23.976023... becomes 23.976 and
    // 29.97002997 becomes 29.97. The pair 0.0005 and -0.0005 fixes the halfway case, which goes
    // away from zero on both sides.
    const struct {
        double rate;
        double rounded;
    } cases[] = {
        {30000.0 / 1001.0, 29.97}, {29.97002997, 29.97}, {25.0, 25.0}, {59.94005994, 59.94},
        {24000.0 / 1001.0, 23.976}, {0.0005, 0.001},     {-0.0005, -0.001}, {50.0, 50.0},
    };
    for (const auto &c : cases)
        EXPECT_DOUBLE_EQ(PlaylistItem::roundedFramesPerSecond(c.rate), c.rounded) << c.rate;
    // What the document tests: a fractional rate differs from its rounding.
    EXPECT_NE(PlaylistItem::roundedFramesPerSecond(30000.0 / 1001.0), 30000.0 / 1001.0);
}

TEST(PlaylistItemClass, LabelNamesAndNoLabelsOnFiles)
{
    // The index is the label number. Labels 1 to 7 have names, while 0 and 8 give an empty string,
    // as does the negative number below.
    const char *names[] = {"", "Red", "Orange", "Yellow", "Green", "Blue", "Purple", "Gray", ""};
    for (int label = 0; label <= 8; ++label)
        EXPECT_EQ(PlaylistItem::preferenceNameForLabel(label), QString::fromLatin1(names[label])) << label;
    EXPECT_EQ(PlaylistItem::preferenceNameForLabel(-1), QString());
    EXPECT_EQ(PlaylistItem::finderLabelIndexForFileURL(QUrl::fromLocalFile(fixturePath(QStringLiteral("dv_pal.dv")))), 0);
}

TEST_F(PlaylistItemTest, DurationStringShowsTheRelativeStartNotTheDuration)
{
    PlaylistItem item;
    item.setMediaFileDurationInSeconds(12.0);
    item.setRelativeStartTimeInSeconds(90.0);
    // 90 seconds is 1 minute 30. The 12 second duration would read 00:00:12:00, so the two sources
    // can't be confused.
    EXPECT_EQ(item.durationString(), QStringLiteral("00:01:30:00"));
    // Even a duration of an hour leaves the string unchanged.
    item.setDurationInSeconds(3600);
    EXPECT_EQ(item.durationString(), QStringLiteral("00:01:30:00"));

    // The item's own rate and drop-frame setting.
    item.setFramesPerSecond(30000.0 / 1001.0);
    item.setDropFrame(true);
    // 1.0011 s times 29.97003 is about 30.003, just past frame 30, whereas exactly 1 s would be
    // 29.97, just short of it. Drop-frame counting skips no labels this early, and shows in the
    // semicolon before the frames.
    item.setRelativeStartTimeInSeconds(1.0011); // frame 30, labelled 00:00:01;00
    EXPECT_EQ(item.durationString(), QStringLiteral("00:00:01;00"));
}

TEST_F(PlaylistItemTest, DerivedValues)
{
    PlaylistItem item;
    item.setRelativeStartTimeInSeconds(12);
    item.setAbsoluteStartTimeInSeconds(43200);
    // The absolute time is already stored but doesn't count until its flag is set, like the in and
    // out points.
    EXPECT_EQ(item.startTimeInSeconds(), 12);
    item.setHasAbsoluteStartTime(true);
    EXPECT_EQ(item.startTimeInSeconds(), 43200);

    // Status 0, the one a new item has, counts as playable, and so does 2; 1 and 3 do not.
    const struct {
        int32_t status;
        bool playable;
    } statuses[] = {{0, true}, {1, false}, {2, true}, {3, false}};
    for (const auto &s : statuses) {
        item.setValidationStatus(s.status);
        EXPECT_EQ(item.isPlayable(), s.playable) << s.status;
    }

    // A width alone isn't enough: with a height of 0 the rectangle is empty and the item isn't
    // resized. The negative origin in the next case does no harm.
    item.setDisplayRect(QRectF(0, 0, 720, 0));
    EXPECT_FALSE(item.isResized());
    item.setDisplayRect(QRectF(-10, -10, 720, 576));
    EXPECT_TRUE(item.isResized());

    EXPECT_EQ(item.metadataAsString(), QString());
    item.setMetadata({{QStringLiteral("Title"), QStringLiteral("Evening News")},
                      {QStringLiteral("Episode"), qint64(12)},
                      {QStringLiteral("Aired"), false},
                      {QStringLiteral("Gain"), 0.5}});
    // Pairs come out sorted by key, not in the order given above, with a tab between them and none
    // at the end. The false value is written as 0.
    EXPECT_EQ(item.metadataAsString(), QStringLiteral("Aired=0\tEpisode=12\tGain=0.5\tTitle=Evening News"));
}

TEST_F(PlaylistItemTest, ThumbnailImageDecodesTheStoredBytes)
{
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const QByteArray tiff = PlaylistItem::dataWithImage(image);
    // A TIFF file opens with its byte order mark, "II" for little-endian or "MM" for big-endian;
    // either is accepted.
    ASSERT_TRUE(tiff.startsWith("II*") || tiff.startsWith("MM")) << tiff.left(4).toHex().toStdString();
    EXPECT_TRUE(PlaylistItem::dataWithImage(QImage()).isEmpty());

    PlaylistItem item;
    EXPECT_TRUE(item.thumbnailImage().isNull());
    item.setThumbnailData(tiff);
    const QImage decoded = item.thumbnailImage();
    // Has to hold before the pixel at (3, 3) is read, which exists only in an image of at least 4
    // x 4.
    ASSERT_EQ(decoded.size(), QSize(8, 6));
    // The exact colour is expected back, so the stored format has to be lossless for these pixels.
    EXPECT_EQ(decoded.pixelColor(3, 3), QColor(10, 200, 30));
    // Bytes that can't be decoded give a null image rather than an error, and the image decoded a
    // moment ago must not linger.
    item.setThumbnailData(QByteArray("not an image"));
    EXPECT_TRUE(item.thumbnailImage().isNull());
}

TEST_F(PlaylistItemTest, ObserversOfDerivedValuesHearOfWhatTheyDependOn)
{
    PlaylistItem item;
    // The callback holds references to both lists, so they are declared before the observer and
    // outlive it.
    QStringList heard;
    QList<QVariant> newValues;
    platform::CallbackObserver observer(
        [&](const QString &keyPath, platform::Observable &, const platform::ObservedChange &change, const void *) {
            heard.append(keyPath);
            newValues.append(change.newValue);
        });
    for (const char *key : {"contentDescription", "thumbnailImage", "startTimeInSeconds", "durationInSeconds"})
        item.addObserver(observer, QString::fromLatin1(key), platform::ObservingOption::New);

    // A notice follows the dependency, not an actual change of the result. The audio codec is
    // announced although a movie's description uses the video text, and the relative start is
    // announced although the absolute time, 60, is in force by then. The steps share one item and
    // leave it changed for the check after the loop.
    const struct {
        std::function<void()> edit;
        QStringList expected;
    } steps[] = {
        {[&] { item.setVideoCodecDescription(QStringLiteral("H.264")); }, {QStringLiteral("contentDescription")}},
        {[&] { item.setAudioCodecDescription(QStringLiteral("AAC")); }, {QStringLiteral("contentDescription")}},
        {[&] { item.setMediaFileDisplaySize(QSizeF(1280, 720)); }, {QStringLiteral("contentDescription")}},
        {[&] { item.setIsStillImage(true); }, {QStringLiteral("contentDescription")}},
        {[&] { item.setThumbnailData(QByteArray("x")); }, {QStringLiteral("thumbnailImage")}},
        {[&] { item.setHasAbsoluteStartTime(true); }, {QStringLiteral("startTimeInSeconds")}},
        {[&] { item.setAbsoluteStartTimeInSeconds(60); }, {QStringLiteral("startTimeInSeconds")}},
        {[&] { item.setRelativeStartTimeInSeconds(5); }, {QStringLiteral("startTimeInSeconds")}},
        // A point change announces the played duration it recomputes.
        {[&] { item.setHasOutPoint(true); }, {QStringLiteral("durationInSeconds")}},
        // Not a dependency of any observed value.
        {[&] { item.setDisplayName(QStringLiteral("name")); }, {}},
    };
    for (const auto &step : steps) {
        heard.clear();
        step.edit();
        // The whole list is compared, so a second notice for the same edit fails just as a missing
        // one does, and the display name must cause none.
        EXPECT_EQ(heard, step.expected);
    }

    // The new value is the derived value after the change.
    newValues.clear();
    // By now the item has H.264, 1280 x 720 and the still flag from the steps above. Clearing the
    // flag turns "Still Image" into "25.00 fps", so a value taken before the change would be
    // noticed.
    item.setIsStillImage(false);
    ASSERT_EQ(newValues.size(), 1);
    EXPECT_EQ(newValues.first().toString(), QStringLiteral("H.264 (1280 x 720) 25.00 fps"));
    // The observer is destroyed before the item, being declared after it, so its four
    // registrations are ended while both exist.
    for (const char *key : {"contentDescription", "thumbnailImage", "startTimeInSeconds", "durationInSeconds"})
        item.removeObserver(observer, QString::fromLatin1(key));
}

// One thread writes while another reads the same properties; a value read must be one that was
// written as a whole, or the initial empty one.
TEST_F(PlaylistItemTest, ObjectValuesReadOnAnotherThreadAreWhole)
{
    PlaylistItem item;
    // The strings differ in both length and letter, so a mix of the two equals neither.
    const QString a = QString(200, QLatin1Char('a'));
    const QString b = QString(300, QLatin1Char('b'));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    // The reader only counts what it finds wrong and leaves the verdict to the main thread. Empty
    // values are allowed because it may run before the first write.
    std::thread reader([&] {
        while (!stop.load()) {
            const QString name = item.displayName();
            const QStringList languages = item.availableAudioLanguages();
            if (!(name.isEmpty() || name == a || name == b))
                torn.fetch_add(1);
            if (!(languages.isEmpty() || languages.size() == 2))
                torn.fetch_add(1);
        }
    });
    for (int i = 0; i < 20000; ++i) {
        item.setDisplayName(i % 2 ? a : b);
        // The number makes each round write a different list, always of two entries, which is the
        // size the reader checks for.
        item.setAvailableAudioLanguages({QStringLiteral("eng"), QString::number(i)});
    }
    // The flag must be set before join(), or the reader would loop forever and join() would never
    // return. Joining before the count is read makes it final, and keeps the thread from outliving
    // the locals it refers to.
    stop = true;
    reader.join();
    EXPECT_EQ(torn.load(), 0);
}
