/*
 * Checks what a PlaylistItem keeps when it is written out and read back: as a dictionary, as an
 * archive made from that dictionary, and from the clip dictionaries of three older playlist forms.
 * The fixture gives the tests a real media file with a known modification time, because the
 * readers compare the date stored with a clip with that of the file on disk. An unchanged file
 * keeps its stored facts, a changed one voids them, and a missing one leaves them in place but
 * marks the clip offline. Several tests therefore move one file through these states, and the
 * order of their steps matters.
 */
#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/PropertyList.h"
#include "playlist/PlaylistItem.h"
#include "PlaylistTestSupport.h"

#include <QFile>
#include <QRandomGenerator>

using namespace vantelo::test;

namespace {

// Builds one action entry with its three keys. The time is a float, and the times used here (0.5,
// 1 and 2.5) are exact in binary, so a trip through a wider number type still compares equal.
QVariantMap action(const QString &name, float time, const QString &parameter = QStringLiteral(""))
{
    return {{PlaylistItem::kActionNameKey, name},
            {PlaylistItem::kActionTimeKey, time},
            {PlaylistItem::kActionParameterKey, parameter}};
}

// Each test gets its own fixture object, so changing, re-dating or deleting the media file in one
// test does not reach the next.
class PlaylistItemDictionaryFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Registered before a test creates an item, because values such as the resize mode of an
        // older clip are taken from the defaults.
        registerPlaylistDefaults();
        folder = makeTempFolder(QStringLiteral("dictionary-form"));
        mediaPath = copyFixture(QStringLiteral("h264_720p50.mp4"), folder);
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs against a file
        // that was not copied or dated.
        ASSERT_FALSE(mediaPath.isEmpty());
        // The half second is deliberate. The file can move to .9 within the same second, and the
        // older clips below, dated exactly 1700000000 s, still count as matching it.
        ASSERT_TRUE(setModificationTime(mediaPath, 1700000000, 500000000));
    }
    // The defaults are shared through Defaults::standard(), and one test here sets
    // defaultResizeMode in them, so they are registered again after each test.
    void TearDown() override { registerPlaylistDefaults(); }

    // Gives the fields values that mostly differ from what a reader falls back to, such as 50
    // frames per second against 25, or Letterbox against Fill. A field lost on the way then shows
    // up as a difference instead of matching by luck.
    std::shared_ptr<PlaylistItem> filledItem()
    {
        auto item = PlaylistItem::itemWithMediaFilePath(mediaPath);
        item->setDisplayName(QStringLiteral("Promo"));
        item->setVideoCodecDescription(QStringLiteral("H.264"));
        item->setAudioCodecDescription(QStringLiteral("AAC"));
        item->setMediaFileDisplaySize(QSizeF(1280, 720));
        item->setValidationStatus(PlaylistItem::ValidationStatusValid);
        // A valid status together with an error reason: the two are stored separately, and a
        // reader that derived the reason from the status would fail the comparison.
        item->setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
        item->setLogoIsEnabled(true);
        item->setLogoFilename(QStringLiteral("bug.png"));
        item->setPlaybackMode(PlaylistItem::PlaybackModeLoop);
        item->setMediaFileDurationInSeconds(2.0);
        item->setResizeMode(PlaylistItem::ResizeModeLetterbox);
        item->setFramesPerSecond(50);
        item->setDropFrame(true);
        item->setReverseFieldOrder(true);
        // A point's time and its flag are separate fields, so both have to be set for the point to
        // count and both are compared after reading.
        item->setInPointInSeconds(0.2);
        item->setHasInPoint(true);
        item->setOutPointInSeconds(1.8);
        item->setHasOutPoint(true);
        item->setAudioVolume(0.8);
        item->setActions({action(QStringLiteral("cue"), 0.5f, QStringLiteral("A"))});
        item->setAvailableAudioLanguages({QStringLiteral("eng")});
        item->setAvailableClosedCaptionTypes({QStringLiteral("-")});
        item->setAvailableSubtitleLanguages({QStringLiteral("spa")});
        item->setThumbnailData(QByteArray("jpeg"));
        // Mixes a text with a whole number. QVariant compares numbers by value across integer
        // types, so the 3 still matches if the property list returns it in a wider type.
        item->setMetadata({{QStringLiteral("Title"), QStringLiteral("Promo")}, {QStringLiteral("Take"), 3}});
        // Not carried by the form:
        item->setInputMIDIChannel(1);
        item->setInputMIDINote(40);
        item->setOutputMIDINote(41);
        item->setDisplayRect(QRectF(0, 0, 640, 360));
        item->setIsStillImage(true);
        item->setIsSoundFile(true);
        item->setIsLocked(true);
        item->setIsAlreadyPlayed(true);
        return item;
    }

    QString folder;
    QString mediaPath;
};

// Compares with EXPECT, so one run reports every field that differs. Floating-point values must
// match exactly, and 0.2 and 1.8 have no exact binary form, so rounding them to a few decimals on
// the way would fail here. Use it only while the media file is unchanged on disk; otherwise the
// reader resets many of these fields.
void expectSameFormFields(const PlaylistItem &read, const PlaylistItem &item)
{
    EXPECT_EQ(read.uniqueID(), item.uniqueID());
    EXPECT_EQ(read.displayName(), item.displayName());
    EXPECT_EQ(read.mediaFileURL(), item.mediaFileURL());
    EXPECT_EQ(read.mediaFileLastModificationDate(), item.mediaFileLastModificationDate());
    EXPECT_EQ(read.videoCodecDescription(), item.videoCodecDescription());
    EXPECT_EQ(read.audioCodecDescription(), item.audioCodecDescription());
    EXPECT_EQ(read.mediaFileDisplaySize(), item.mediaFileDisplaySize());
    EXPECT_EQ(read.validationStatus(), item.validationStatus());
    EXPECT_EQ(read.validationErrorReason(), item.validationErrorReason());
    EXPECT_EQ(read.logoIsEnabled(), item.logoIsEnabled());
    EXPECT_EQ(read.logoFilename(), item.logoFilename());
    EXPECT_EQ(read.playbackMode(), item.playbackMode());
    EXPECT_EQ(read.mediaFileDurationInSeconds(), item.mediaFileDurationInSeconds());
    // filledItem() does not set this one, nor the played duration below, so these lines compare
    // whatever the source item reports by itself.
    EXPECT_EQ(read.finderLabelIndex(), item.finderLabelIndex());
    EXPECT_EQ(read.resizeMode(), item.resizeMode());
    EXPECT_EQ(read.framesPerSecond(), item.framesPerSecond());
    EXPECT_EQ(read.dropFrame(), item.dropFrame());
    EXPECT_EQ(read.reverseFieldOrder(), item.reverseFieldOrder());
    EXPECT_EQ(read.hasInPoint(), item.hasInPoint());
    EXPECT_EQ(read.hasOutPoint(), item.hasOutPoint());
    EXPECT_EQ(read.inPointInSeconds(), item.inPointInSeconds());
    EXPECT_EQ(read.outPointInSeconds(), item.outPointInSeconds());
    EXPECT_EQ(read.durationInSeconds(), item.durationInSeconds());
    EXPECT_EQ(read.audioVolume(), item.audioVolume());
    EXPECT_EQ(read.actions().snapshot(), item.actions().snapshot());
    EXPECT_EQ(read.availableAudioLanguages(), item.availableAudioLanguages());
    EXPECT_EQ(read.availableClosedCaptionTypes(), item.availableClosedCaptionTypes());
    EXPECT_EQ(read.availableSubtitleLanguages(), item.availableSubtitleLanguages());
    EXPECT_EQ(read.thumbnailData(), item.thumbnailData());
    EXPECT_EQ(read.metadata(), item.metadata());
}

// filledItem() sets these fields to something other than zero or false, so finding zero or false
// here shows that the form left them out.
void expectNotCarried(const PlaylistItem &read)
{
    EXPECT_EQ(read.inputMIDIChannel(), 0);
    EXPECT_EQ(read.inputMIDINote(), 0);
    EXPECT_EQ(read.outputMIDINote(), 0);
    EXPECT_EQ(read.displayRect(), QRectF(0, 0, 0, 0));
    EXPECT_FALSE(read.isStillImage());
    EXPECT_FALSE(read.isSoundFile());
    EXPECT_FALSE(read.isLocked());
    EXPECT_FALSE(read.isAlreadyPlayed());
}

} // namespace

// Goes from item to dictionary to item without touching the file in between, so the stored date
// still matches and nothing is reset.
TEST_F(PlaylistItemDictionaryFormTest, DictionaryRoundTripKeepsWhatTheFormCarries)
{
    const auto item = filledItem();
    const QVariantMap dictionary = item->dictionary();
    EXPECT_EQ(dictionary.value(QStringLiteral("fileDurationInSeconds")).toDouble(), 2.0);
    // Checks the stored type, not just the truth value, since a number would also convert to a
    // bool.
    EXPECT_EQ(dictionary.value(QStringLiteral("isLiveClip")).typeId(), QMetaType::Bool);
    // In the dictionary the size is a real QSizeF; only the archive turns it into text.
    EXPECT_EQ(dictionary.value(QStringLiteral("mediaFileDisplaySize")).toSizeF(), QSizeF(1280, 720));
    for (const char *absent : {"inputMIDIChannel", "displayRect", "isStillImage", "isLocked", "nodeUniqueID"})
        EXPECT_FALSE(dictionary.contains(QString::fromLatin1(absent))) << absent;

    const auto read = PlaylistItem::itemWithDictionary(dictionary);
    ASSERT_NE(read, nullptr);
    expectSameFormFields(*read, *item);
    expectNotCarried(*read);

    // Keys written only when there is something to write.
    PlaylistItem empty;
    // Cleared by hand, so that the missing date key below does not depend on what a new item
    // starts with.
    empty.setMediaFileLastModificationDate(QDateTime());
    const QVariantMap emptyDictionary = empty.dictionary();
    for (const char *absent : {"fileLastModificationDate", "mediaFileDisplaySize", "videoCodecDescription",
                               "audioCodecDescription", "logoFilename", "thumbnailData"})
        EXPECT_FALSE(emptyDictionary.contains(QString::fromLatin1(absent))) << absent;
    // The name is written even for an item that was never given one, unlike the optional keys
    // above.
    EXPECT_TRUE(emptyDictionary.contains(QStringLiteral("displayName")));

    // Something that is not a dictionary gives a null pointer, so callers have to check the result
    // before using it.
    EXPECT_EQ(PlaylistItem::itemWithDictionary(QVariant()), nullptr);
    EXPECT_EQ(PlaylistItem::itemWithDictionary(QStringLiteral("not a dictionary")), nullptr);
}

// Both forms are taken once, while the file still has its first date, and are then read against
// three later states of the file: touched within the same second, changed, and removed.
TEST_F(PlaylistItemDictionaryFormTest, MissingFileReadsOfflineAndAChangedFileResetsWhatDependsOnIt)
{
    const auto item = filledItem();
    const QVariantMap dictionary = item->dictionary();
    const auto archived = item->archivedData();
    ASSERT_TRUE(archived);

    // A fraction of a second more is no change: the dates compare at whole seconds.
    ASSERT_TRUE(setModificationTime(mediaPath, 1700000000, 900000000));
    EXPECT_EQ(PlaylistItem::itemWithDictionary(dictionary)->validationStatus(), PlaylistItem::ValidationStatusValid);

    // A hundred seconds later is a different whole second, so the stored facts no longer describe
    // this file.
    ASSERT_TRUE(setModificationTime(mediaPath, 1700000100, 0));
    // The dictionary and the archive (clipboard) form read alike.
    const auto fromArchive = PlaylistItem::itemWithArchivedData(*archived);
    ASSERT_TRUE(fromArchive);
    for (const auto &changed : {PlaylistItem::itemWithDictionary(dictionary), *fromArchive}) {
        // The stored status was valid, but that verdict was about the old contents, so the clip
        // has to be validated again.
        EXPECT_EQ(changed->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
        EXPECT_EQ(changed->validationErrorReason(), 0);
        EXPECT_EQ(changed->mediaFileDurationInSeconds(), 0);
        // Back to the fallback of 25, not the stored 50.
        EXPECT_EQ(changed->framesPerSecond(), 25);
        EXPECT_FALSE(changed->dropFrame());
        EXPECT_TRUE(changed->availableAudioLanguages().isEmpty());
        EXPECT_TRUE(changed->thumbnailData().isEmpty());
        EXPECT_TRUE(changed->metadata().isEmpty());
        // Points, played duration, resize mode and field order were chosen
        // for the old contents.
        EXPECT_FALSE(changed->hasInPoint());
        EXPECT_FALSE(changed->hasOutPoint());
        EXPECT_EQ(changed->inPointInSeconds(), 0);
        EXPECT_EQ(changed->outPointInSeconds(), 0);
        EXPECT_EQ(changed->durationInSeconds(), 0);
        EXPECT_EQ(changed->resizeMode(), PlaylistItem::ResizeModeFill);
        EXPECT_FALSE(changed->reverseFieldOrder());
        // What is not about the file's contents stays.
        EXPECT_EQ(changed->playbackMode(), PlaylistItem::PlaybackModeLoop);
        EXPECT_EQ(changed->audioVolume(), 0.8);
        // The clip keeps its identity although its file changed; only a form without a usable ID
        // gets a new one.
        EXPECT_EQ(changed->uniqueID(), item->uniqueID());
    }

    // Comes last, because the earlier steps need the file in place to change its date.
    ASSERT_TRUE(QFile::remove(mediaPath));
    const auto missing = PlaylistItem::itemWithDictionary(dictionary);
    EXPECT_EQ(missing->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(missing->validationErrorReason(), PlaylistItem::ValidationReasonFileNotFound);
    // With no file there is nothing to contradict the stored facts, so the 2.0 s and the metadata
    // survive, whereas a changed file clears them.
    EXPECT_EQ(missing->mediaFileDurationInSeconds(), 2.0);
    EXPECT_EQ(missing->metadata(), item->metadata());
}

// Starts from a good dictionary and spoils single values. The reader must still return an item,
// dropping or converting just the values that do not fit.
TEST_F(PlaylistItemDictionaryFormTest, DictionaryValuesOfTheWrongKindAreNotTaken)
{
    QVariantMap dictionary = filledItem()->dictionary();
    dictionary.insert(QStringLiteral("uniqueID"), 42);
    dictionary.insert(QStringLiteral("displayName"), QVariantList{1, 2});
    dictionary.insert(QStringLiteral("audioVolume"), QStringLiteral("0.5"));        // a number as text reads
    dictionary.insert(QStringLiteral("hasInPoint"), QStringLiteral("YES"));
    dictionary.insert(QStringLiteral("resizeMode"), 1e300);                         // clamped, not undefined
    // Lists are filtered entry by entry: the 7 goes and "eng" stays.
    dictionary.insert(QStringLiteral("availableAudioLanguages"), QVariantList{QStringLiteral("eng"), 7});
    dictionary.insert(QStringLiteral("thumbnailData"), QStringLiteral("not bytes"));
    // Three entries, one survivor: "junk" is not a dictionary, the second has no name, and the
    // third is taken with its time converted from the text "2.5".
    dictionary.insert(QStringLiteral("actions"),
                      QVariantList{QStringLiteral("junk"), QVariantMap{{PlaylistItem::kActionTimeKey, 1.0}},
                                   QVariantMap{{PlaylistItem::kActionNameKey, QStringLiteral("ok")},
                                               {PlaylistItem::kActionTimeKey, QStringLiteral("2.5")}}});
    // Metadata is filtered by value in the same way: the text stays and the entry holding a list
    // is dropped.
    dictionary.insert(QStringLiteral("metadata"),
                      QVariantMap{{QStringLiteral("kept"), QStringLiteral("x")}, {QStringLiteral("odd"), QVariantList{}}});

    const auto read = PlaylistItem::itemWithDictionary(dictionary);
    ASSERT_NE(read, nullptr);
    // 36 characters is the length of a UUID with its hyphens and without braces. Had the number 42
    // been taken as text, the size would be 2.
    EXPECT_EQ(read->uniqueID().size(), 36);
    EXPECT_EQ(read->displayName(), QString());
    EXPECT_EQ(read->audioVolume(), 0.5);
    EXPECT_TRUE(read->hasInPoint());
    // The value is limited to the int32 range only: 1e300 ends as 2147483647 and is not replaced
    // by a default mode.
    EXPECT_EQ(read->resizeMode(), INT32_MAX);
    EXPECT_EQ(read->availableAudioLanguages(), QStringList{QStringLiteral("eng")});
    EXPECT_TRUE(read->thumbnailData().isEmpty());
    // The surviving entry had no parameter, yet the expected map has one, so the reader fills in
    // an empty text for the missing key.
    EXPECT_EQ(read->actions().snapshot(), QList<QVariantMap>{action(QStringLiteral("ok"), 2.5f)});
    EXPECT_EQ(read->metadata(), (QVariantMap{{QStringLiteral("kept"), QStringLiteral("x")}}));
}

// Looks at the bytes and the plain property list first, then reads the item back, so a change of
// format is noticed even if writer and reader still agree with each other.
TEST_F(PlaylistItemDictionaryFormTest, ArchiveIsThePropertyListOfTheDictionaryForm)
{
    const auto item = filledItem();
    const platform::Result<QByteArray> data = item->archivedData();
    ASSERT_TRUE(data.hasValue()) << data.error().toString().toStdString();
    // The signature of a binary property list.
    EXPECT_TRUE(data->startsWith("bplist00"));

    // Plain typed data: readable as a property list by anyone.
    const platform::Result<QVariant> plist = platform::PropertyList::fromData(*data);
    ASSERT_TRUE(plist.hasValue());
    // Property lists have no type for a size, so it is stored as text with six decimals, and the
    // reader has to parse it back.
    EXPECT_EQ(plist->toMap().value(QStringLiteral("mediaFileDisplaySize")).toString(),
              QStringLiteral("{1280.000000, 720.000000}"));

    const platform::Result<std::shared_ptr<PlaylistItem>> read = PlaylistItem::itemWithArchivedData(*data);
    ASSERT_TRUE(read.hasValue()) << read.error().toString().toStdString();
    // Two dereferences: the first opens the Result, the second the shared pointer inside it.
    expectSameFormFields(**read, *item);
    expectNotCarried(**read);
}

TEST_F(PlaylistItemDictionaryFormTest, MalformedOrHostileArchivesAreRefused)
{
    const QByteArray good = *filledItem()->archivedData();
    // Returns false when the data was read. When it was refused, it also checks that the error has
    // the archive domain and a description, so each call below covers the error as well.
    const auto refused = [](const QByteArray &data) {
        const platform::Result<std::shared_ptr<PlaylistItem>> read = PlaylistItem::itemWithArchivedData(data);
        if (read.hasValue())
            return false;
        EXPECT_EQ(read.error().domain(), PlaylistItem::kArchiveErrorDomain);
        EXPECT_FALSE(read.error().description().isEmpty());
        return true;
    };
    EXPECT_TRUE(refused(QByteArray()));
    EXPECT_TRUE(refused("not an archive at all"));
    // A binary property list ends with a trailer that locates its objects, so cutting off the
    // second half removes what a parser needs first.
    EXPECT_TRUE(refused(good.left(good.size() / 2)));
    // This and the next are well-formed property lists, one binary and one XML, but their root is
    // a list or a text instead of a dictionary.
    EXPECT_TRUE(refused(*platform::PropertyList::toData(QVariantList{1, 2}, platform::PropertyList::Format::Binary)));
    EXPECT_TRUE(refused(*platform::PropertyList::toData(QStringLiteral("text"), platform::PropertyList::Format::Xml)));

    // Deeply nested values where the form expects a list of texts.
    QVariant nested = QVariantList{QStringLiteral("deep")};
    // Wraps the inner list 150 times, giving 151 levels.
    for (int i = 0; i < 150; ++i)
        nested = QVariantList{nested};
    QVariantMap hostile = filledItem()->dictionary();
    // Taken out because this dictionary goes straight to PropertyList, without the step in
    // archivedData() that turns the QSizeF into text.
    hostile.remove(QStringLiteral("mediaFileDisplaySize"));
    hostile.insert(QStringLiteral("availableAudioLanguages"), nested);
    const platform::Result<QByteArray> hostileData =
        platform::PropertyList::toData(hostile, platform::PropertyList::Format::Binary);
    ASSERT_TRUE(hostileData.hasValue());
    const auto hostileItem = PlaylistItem::itemWithArchivedData(*hostileData);
    // The archive as a whole is well formed, so the item is read; just the language list ends up
    // empty, as its one entry is a list and not a text.
    ASSERT_TRUE(hostileItem.hasValue());
    EXPECT_TRUE((*hostileItem)->availableAudioLanguages().isEmpty());

    // Damaged copies of a good archive: refused or read, never a crash.
    QRandomGenerator random(20240611);
    // The generator has a fixed seed, so a failing round repeats on the next run. A round
    // overwrites up to four bytes; a position may come up twice or receive the value it already
    // had.
    for (int round = 0; round < 300; ++round) {
        QByteArray damaged = good;
        for (int flips = 0; flips < 4; ++flips)
            damaged[random.bounded(int(damaged.size()))] = char(random.bounded(256));
        const auto result = PlaylistItem::itemWithArchivedData(damaged);
        // Damage inside a text or a number can leave a readable archive, so success is allowed,
        // but it must then come with an item.
        if (result.hasValue()) {
            EXPECT_NE(*result, nullptr);
        }
    }
}

// A damaged binary list on which libplist would abort the process (a UTF-16
// key holding U+0000), pasted or dropped: an error, and the process lives.
TEST_F(PlaylistItemDictionaryFormTest, AnArchiveWithATextHoldingANulIsRefused)
{
    const QByteArray damaged = regressionCase(QStringLiteral("property_list"), QStringLiteral("utf16-nul-key.hex"));
    // An empty array would be refused too, so this makes sure the stored case was really loaded.
    ASSERT_FALSE(damaged.isEmpty());
    const platform::Result<std::shared_ptr<PlaylistItem>> read = PlaylistItem::itemWithArchivedData(damaged);
    ASSERT_FALSE(read.hasValue());
    EXPECT_EQ(read.error().domain(), PlaylistItem::kArchiveErrorDomain);
    // Looks for the cause in the message, to show that the NUL itself was detected and not some
    // other damage.
    EXPECT_TRUE(read.error().description().contains(QStringLiteral("NUL"))) << read.error().description().toStdString();
}

// --- Clips of older playlist files -------------------------------------------------

TEST_F(PlaylistItemDictionaryFormTest, VNTV2ClipByStateOfItsFile)
{
    // The file's own time is half a second later, which still counts as unchanged because whole
    // seconds are compared.
    const QDateTime fileDate = QDateTime::fromMSecsSinceEpoch(1700000000000);
    // The numbers fit together: the file lasts 2.0 s, the clip starts at 0.5 and ends with the
    // file, so it plays 2.0 - 0.5 = 1.5 s with an in point and no out point.
    const QVariantMap clip = {
        {QStringLiteral("File Name"), QStringLiteral("Old Promo")},
        {QStringLiteral("File Path"), mediaPath},
        {QStringLiteral("Actions"), QVariantList{action(QStringLiteral("cue"), 1.0f)}},
        {QStringLiteral("mediaFileDisplaySize"), QStringLiteral("{1280, 720}")},
        {QStringLiteral("videoCodecDescription"), QStringLiteral("H.264")},
        {QStringLiteral("Playback Mode"), 2},
        {QStringLiteral("Overlay Logo Path"), QStringLiteral("logo.png")},
        {QStringLiteral("Should Overlay Logo"), true},
        {QStringLiteral("Reverse Field Order"), true},
        {QStringLiteral("Last Modification Date"), fileDate},
        {QStringLiteral("File Duration"), 2.0},
        {QStringLiteral("In Point"), 0.5},
        {QStringLiteral("Out Point"), 2.0}, // the media duration: no out point
        {QStringLiteral("Duration"), 1.5},
        {QStringLiteral("Languages"), QVariantList{QStringLiteral("eng")}},
        {QStringLiteral("Thumbnail"), QByteArray("png")},
        {QStringLiteral("Metadata"), QVariantMap{{QStringLiteral("Show"), QStringLiteral("Old")}}},
        {QStringLiteral("Horizontal Position"), 16},
        {QStringLiteral("Vertical Position"), 8},
        {QStringLiteral("Horizontal Size"), 640},
        {QStringLiteral("Vertical Size"), 360},
        {QStringLiteral("MIDI Channel"), 3},
        {QStringLiteral("MIDI Note"), 70},
    };
    // The clip carries no resize mode, so the reader takes it from the defaults; this has to be
    // set before the clip is read.
    platform::Defaults::standard().setValue(QStringLiteral("defaultResizeMode"), 1);

    const auto item = PlaylistItem::itemWithVNTV2Dictionary(clip);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->uniqueID().size(), 36);
    EXPECT_EQ(item->displayName(), QStringLiteral("Old Promo"));
    EXPECT_EQ(item->mediaFilePath(), mediaPath);
    // The file is unchanged, but this form does not bring the clip back as valid, so it waits for
    // validation.
    EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    EXPECT_EQ(item->actions().snapshot(), QList<QVariantMap>{action(QStringLiteral("cue"), 1.0f)});
    EXPECT_EQ(item->mediaFileDisplaySize(), QSizeF(1280, 720));
    EXPECT_EQ(item->videoCodecDescription(), QStringLiteral("H.264"));
    EXPECT_EQ(item->audioCodecDescription(), QString(""));
    EXPECT_EQ(item->playbackMode(), 2);
    EXPECT_EQ(item->logoFilename(), QStringLiteral("logo.png"));
    EXPECT_TRUE(item->logoIsEnabled());
    EXPECT_TRUE(item->reverseFieldOrder());
    EXPECT_EQ(item->mediaFileDurationInSeconds(), 2.0);
    EXPECT_TRUE(item->hasInPoint());
    EXPECT_FALSE(item->hasOutPoint());
    EXPECT_EQ(item->durationInSeconds(), 1.5);
    EXPECT_EQ(item->availableAudioLanguages(), QStringList{QStringLiteral("eng")});
    EXPECT_EQ(item->thumbnailData(), QByteArray("png"));
    EXPECT_EQ(item->metadata().value(QStringLiteral("Show")).toString(), QStringLiteral("Old"));
    // The four position and size numbers of the clip become one rectangle.
    EXPECT_EQ(item->displayRect(), QRectF(16, 8, 640, 360));
    EXPECT_EQ(item->inputMIDIChannel(), 3);
    EXPECT_EQ(item->inputMIDINote(), 70);
    // The clip has no volume, so it plays at full level.
    EXPECT_EQ(item->audioVolume(), 1.0);
    EXPECT_EQ(item->resizeMode(), 1);
    EXPECT_EQ(item->framesPerSecond(), 25);
    // The clip has no ID and the reader makes one per call, so reading the same clip twice gives
    // two distinct items.
    EXPECT_EQ(PlaylistItem::itemWithVNTV2Dictionary(clip)->uniqueID() == item->uniqueID(), false);

    // The file changed: its knowledge is void, the clip's editing stays.
    ASSERT_TRUE(setModificationTime(mediaPath, 1700000060));
    const auto changed = PlaylistItem::itemWithVNTV2Dictionary(clip);
    EXPECT_EQ(changed->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    EXPECT_EQ(changed->mediaFileDurationInSeconds(), 0);
    EXPECT_FALSE(changed->hasInPoint());
    // The clip's own 1.5 s is dropped along with the points, since it was measured against the old
    // contents.
    EXPECT_EQ(changed->durationInSeconds(), 0);
    EXPECT_TRUE(changed->availableAudioLanguages().isEmpty());
    EXPECT_TRUE(changed->thumbnailData().isEmpty());
    EXPECT_EQ(changed->playbackMode(), 2);
    EXPECT_EQ(changed->inputMIDINote(), 70);

    // The file is gone: offline, with what the clip knew.
    ASSERT_TRUE(QFile::remove(mediaPath));
    // With no file there is no date to compare, so the clip keeps its 2.0 s file duration and its
    // 1.5 s played duration.
    const auto missing = PlaylistItem::itemWithVNTV2Dictionary(clip);
    EXPECT_EQ(missing->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(missing->validationErrorReason(), PlaylistItem::ValidationReasonFileNotFound);
    EXPECT_EQ(missing->mediaFileDurationInSeconds(), 2.0);
    EXPECT_EQ(missing->durationInSeconds(), 1.5);

    EXPECT_EQ(PlaylistItem::itemWithVNTV2Dictionary(QVariant()), nullptr);
}

// The clip also holds keys that belong to other forms, with values unlike the fallbacks, so a
// reader that picked one up would be caught below.
TEST_F(PlaylistItemDictionaryFormTest, VNTVO1ClipReadsOnlyItsOwnKeys)
{
    const QVariantMap clip = {
        {QStringLiteral("File Name"), QStringLiteral("Bumper")},
        {QStringLiteral("File Path"), mediaPath},
        {QStringLiteral("Last Modification Date"), QDateTime::fromMSecsSinceEpoch(1700000000000)},
        {QStringLiteral("File Duration"), 2.0},
        {QStringLiteral("In Point"), 0.0},
        {QStringLiteral("Out Point"), 1.0},
        {QStringLiteral("Duration"), 1.0},
        {QStringLiteral("Thumbnail"), QByteArray("gif")},
        {QStringLiteral("MIDI Channel"), 5},
        {QStringLiteral("MIDI Note"), 50},
        {QStringLiteral("Volume"), 0.25},
        // Keys of other forms, not read by this one:
        {QStringLiteral("Playback Mode"), 4},
        {QStringLiteral("Should Overlay Logo"), true},
        {QStringLiteral("Languages"), QVariantList{QStringLiteral("eng")}},
        {QStringLiteral("Metadata"), QVariantMap{{QStringLiteral("k"), QStringLiteral("v")}}},
        {QStringLiteral("Horizontal Size"), 640},
        {QStringLiteral("Vertical Size"), 360},
        {QStringLiteral("videoCodecDescription"), QStringLiteral("H.264")},
    };
    const auto item = PlaylistItem::itemWithVNTVO1Dictionary(clip);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->displayName(), QStringLiteral("Bumper"));
    EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    // An in point of 0.0 is the start of the file and counts as none, while the out point of 1.0
    // lies before the 2.0 s end and is kept.
    EXPECT_FALSE(item->hasInPoint());
    EXPECT_TRUE(item->hasOutPoint());
    EXPECT_EQ(item->outPointInSeconds(), 1.0);
    EXPECT_EQ(item->durationInSeconds(), 1.0);
    EXPECT_EQ(item->thumbnailData(), QByteArray("gif"));
    EXPECT_EQ(item->inputMIDIChannel(), 5);
    EXPECT_EQ(item->inputMIDINote(), 50);
    EXPECT_EQ(item->audioVolume(), 0.25);
    // 0 and not the 4 in the clip, because the playback mode key is not one of this form's.
    EXPECT_EQ(item->playbackMode(), 0);
    EXPECT_FALSE(item->logoIsEnabled());
    // Null, not merely empty: the reader never set the name.
    EXPECT_TRUE(item->logoFilename().isNull());
    EXPECT_TRUE(item->availableAudioLanguages().isEmpty());
    EXPECT_TRUE(item->metadata().isEmpty());
    // The 640 by 360 in the clip is ignored, so no rectangle is set.
    EXPECT_FALSE(item->isResized());
    EXPECT_TRUE(item->videoCodecDescription().isNull());
    EXPECT_EQ(item->actions().count(), 0);
}

TEST_F(PlaylistItemDictionaryFormTest, VNTR1ClipComesBackValidWhenItsFileIsUnchanged)
{
    // Not const, because the attributes are replaced further down to try other words on the same
    // clip.
    QVariantMap clip = {
        {QStringLiteral("clipInfoDisplayName"), QStringLiteral("Feature")},
        {QStringLiteral("clipInfoAbsolutePathToMediaItem"), mediaPath},
        {QStringLiteral("clipInfoLastModificationDate"), QDateTime::fromMSecsSinceEpoch(1700000000000)},
        {QStringLiteral("clipInfoMediaFileDurationInSeconds"), 2.0},
        {QStringLiteral("clipInfoInPointInSeconds"), 0.0},
        {QStringLiteral("clipInfoOutPointInSeconds"), 1.5},
        {QStringLiteral("clipInfoDurationInSeconds"), 1.5},
        {QStringLiteral("clipInfoLanguages"), QVariantList{QStringLiteral("ita")}},
        {QStringLiteral("clipInfoThumbnail"), QByteArray("tiff")},
        {QStringLiteral("clipInfoDisplayVideoOriginX"), 1},
        {QStringLiteral("clipInfoDisplayVideoOriginY"), 2},
        {QStringLiteral("clipInfoDisplayVideoSizeWidth"), 0}, // one size 0: no rectangle
        {QStringLiteral("clipInfoDisplayVideoSizeHeight"), 100},
        {QStringLiteral("clipInfoAttributes"),
         QVariantMap{{QStringLiteral("Clip End Behaviour"), QStringLiteral("Hold Last Frame")},
                     {QStringLiteral("Overlay Logo"), QStringLiteral("corner.png")},
                     {QStringLiteral("Reverse Field Order"), QStringLiteral("Reversed")},
                     {QStringLiteral("Audio Volume"), 0.5}}},
    };
    const auto item = PlaylistItem::itemWithVNTR1Dictionary(clip);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->displayName(), QStringLiteral("Feature"));
    // Unlike the two older forms above, this one trusts an unchanged file and brings the clip back
    // as valid at once.
    EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusValid);
    EXPECT_EQ(item->validationErrorReason(), 0);
    EXPECT_FALSE(item->hasInPoint());
    EXPECT_TRUE(item->hasOutPoint());
    EXPECT_EQ(item->durationInSeconds(), 1.5);
    EXPECT_EQ(item->availableAudioLanguages(), QStringList{QStringLiteral("ita")});
    EXPECT_EQ(item->playbackMode(), PlaylistItem::PlaybackModeHoldLastFrame);
    // No separate switch exists in this clip: naming a logo file turns the logo on.
    EXPECT_TRUE(item->logoIsEnabled());
    EXPECT_EQ(item->logoFilename(), QStringLiteral("corner.png"));
    EXPECT_TRUE(item->reverseFieldOrder());
    EXPECT_EQ(item->audioVolume(), 0.5);
    // A height of 100 and an origin do not make a rectangle when the width is 0.
    EXPECT_FALSE(item->isResized());
    EXPECT_EQ(item->inputMIDINote(), 0);

    // The words of the end behaviour, and the logo without an entry or "None".
    const struct {
        // A QVariant, so that an invalid value can stand for a clip with no entry at all.
        QVariant behaviour;
        int32_t mode;
    } behaviours[] = {{QStringLiteral("Normal"), 0}, {QStringLiteral("Stop At End"), 1},
                      {QStringLiteral("Loop"), 4},   {QStringLiteral("Chain"), 3},
                      {QStringLiteral("Pause"), 0},  {QVariant(), 0}};
    // Each pass replaces the whole attributes dictionary, so the logo, field order and volume from
    // the first read are gone and their fallbacks can be checked too. "Pause" and a missing entry
    // both end as mode 0.
    for (const auto &b : behaviours) {
        QVariantMap attributes;
        if (b.behaviour.isValid())
            attributes.insert(QStringLiteral("Clip End Behaviour"), b.behaviour);
        clip.insert(QStringLiteral("clipInfoAttributes"), attributes);
        const auto read = PlaylistItem::itemWithVNTR1Dictionary(clip);
        EXPECT_EQ(read->playbackMode(), b.mode) << b.behaviour.toString().toStdString();
        // Without a logo entry the logo stays on but has no file name of its own; it takes the
        // word "None" to turn it off.
        EXPECT_TRUE(read->logoIsEnabled());
        EXPECT_TRUE(read->logoFilename().isNull());
        EXPECT_FALSE(read->reverseFieldOrder());
        EXPECT_EQ(read->audioVolume(), 1.0);
    }
    clip.insert(QStringLiteral("clipInfoAttributes"), QVariantMap{{QStringLiteral("Overlay Logo"), QStringLiteral("None")}});
    EXPECT_FALSE(PlaylistItem::itemWithVNTR1Dictionary(clip)->logoIsEnabled());

    // The same clip in the VNTV2 form would be "not yet validated"; a changed
    // file makes this one so too.
    ASSERT_TRUE(setModificationTime(mediaPath, 1690000000));
    EXPECT_EQ(PlaylistItem::itemWithVNTR1Dictionary(clip)->validationStatus(),
              PlaylistItem::ValidationStatusNotYetValidated);
}
