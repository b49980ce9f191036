/*
 * Pins down how a PlaylistItem is written as a playlistItem element and rebuilt from one. The
 * tests share a fixture that copies a movie into a temporary folder with a known modification
 * time. From it they make a richly filled item, write it with XMLElement() and read it back with
 * itemWithXMLElement(), in several tests through real XML text. What comes back depends on the
 * media file at the moment of reading: unchanged, touched or gone. It also depends on the file
 * version passed in, on the standard Defaults and on the application services that convert dates,
 * so the order of writing, changing and reading matters in most tests.
 */
#include <gtest/gtest.h>

#include "platform/Defaults.h"
#include "platform/XmlDocument.h"
#include "platform/XmlElement.h"
#include "playlist/PlaylistItem.h"
#include "tests/doubles/RecordingApplicationDelegateServices.h"
#include "PlaylistTestSupport.h"

#include <QFile>

using namespace vantelo::test;
using platform::XmlElement;

namespace {

// The children of a written element, in the order of the file format.
const QStringList kAllChildren = {
    "uniqueID",          "mediaFilePath",          "displayName",
    "logoFilename",      "logoIsEnabled",          "isLiveClip",
    "reverseFieldOrder", "videoCodecDescription",  "audioCodecDescription",
    "playbackMode",      "finderLabelIndex",       "actions",
    "validationStatus",  "validationErrorReason",  "resizeMode",
    "mediaFileDisplaySize", "displayRect",         "fileLastModificationDate",
    "fileDurationInSeconds", "framesPerSecond",    "dropFrame",
    "inPointInSeconds",  "outPointInSeconds",      "durationInSeconds",
    "inputMIDINote",     "outputMIDINote",         "audioVolume",
    "availableAudioLanguages", "availableClosedCaptionTypes", "availableSubtitleLanguages",
    "isStillImage",      "isSoundFile",            "thumbnailData",
    "metadata",
};

// Keeps document order and repeated names, so comparing the result with a list checks order,
// presence and count at once.
QStringList childNames(const XmlElement &element)
{
    QStringList names;
    for (const XmlElement &child : element.childElements())
        names.append(child.name());
    return names;
}

// Takes the list by value, so kAllChildren stays whole while a test cuts names out of its own
// copy. The remaining names keep their order; a name that isn't in the list is ignored.
QStringList without(QStringList names, const QStringList &removed)
{
    for (const QString &name : removed)
        names.removeAll(name);
    return names;
}

// Through the text of a file and back, as a playlist file carries it.
XmlElement throughFile(const XmlElement &element)
{
    // Serializing and parsing again puts escaping, forbidden characters and white space to the
    // test, which handing the element over directly would skip.
    const platform::Result<QByteArray> data = platform::XmlDocument(element).toData();
    EXPECT_TRUE(data.hasValue()) << (data ? "" : data.error().toString().toStdString());
    // EXPECT_TRUE records the failure but carries on, and the ASSERT macros can't be used in a
    // function that returns a value. The early return keeps the failed result from being
    // dereferenced; the caller then gets an empty element.
    if (!data)
        return {};
    const platform::Result<platform::XmlDocument> document = platform::XmlDocument::fromData(*data);
    EXPECT_TRUE(document.hasValue());
    return document ? document->rootElement() : XmlElement();
}

// Builds an action as the item stores it, for setting actions and for comparing the ones read
// back. The time stays a float, matching the single precision in which it is written and read.
QVariantMap action(const QString &name, float time, const QString &parameter = QString())
{
    // An omitted parameter is stored as an empty string instead of a null one, so the map has the
    // same three keys with or without a parameter.
    return {{PlaylistItem::kActionNameKey, name},
            {PlaylistItem::kActionTimeKey, time},
            {PlaylistItem::kActionParameterKey, parameter.isNull() ? QStringLiteral("") : parameter}};
}

// Editing and media information of a clip, in values a file keeps exactly.
void fill(PlaylistItem &item)
{
    // The leading and trailing spaces must survive the file, while the control character \x01 is
    // not allowed in XML 1.0 and gets lost. That is why the tests compare this name with a literal
    // and not with the item's own value.
    item.setDisplayName(QStringLiteral("  Evening News \x01"));
    item.setLogoFilename(QStringLiteral("station bug.png"));
    item.setLogoIsEnabled(true);
    item.setReverseFieldOrder(true);
    item.setVideoCodecDescription(QStringLiteral("Apple ProRes 422"));
    item.setAudioCodecDescription(QStringLiteral("Linear PCM"));
    item.setPlaybackMode(PlaylistItem::PlaybackModeHoldLastFrame);
    item.setActions({action(QStringLiteral("lights"), 1.5f, QStringLiteral("on")), action(QStringLiteral("gpi"), 0.25f)});
    item.setValidationStatus(PlaylistItem::ValidationStatusValid);
    item.setValidationErrorReason(PlaylistItem::ValidationReasonIncorrectFrameRate);
    item.setResizeMode(PlaylistItem::ResizeModeLetterbox);
    item.setMediaFileDisplaySize(QSizeF(1920, 1080));
    item.setDisplayRect(QRectF(10.5, 20.25, 960, 540));
    // In point 0.5 and out point 1.75 lie within these 2.0 seconds and give a duration of 1.25.
    // These numbers are exact in binary, so neither six decimals nor single precision changes them
    // and the tests can compare with ==.
    item.setMediaFileDurationInSeconds(2.0);
    // Differs from the 25 that a reset or incomplete item reports, just as dropFrame differs from
    // its reset value false, so a test can tell a kept value from a fallback.
    item.setFramesPerSecond(50);
    item.setDropFrame(true);
    item.setInPointInSeconds(0.5);
    item.setHasInPoint(true);
    item.setOutPointInSeconds(1.75);
    item.setHasOutPoint(true);
    item.setInputMIDIChannel(2);
    item.setInputMIDINote(60);
    // Channel 0 together with a real note shows that a zero channel alone doesn't suppress the
    // MIDI element.
    item.setOutputMIDIChannel(0);
    item.setOutputMIDINote(64);
    item.setAudioVolume(0.75);
    item.setAvailableAudioLanguages({QStringLiteral("eng"), QStringLiteral("fra")});
    item.setAvailableClosedCaptionTypes({QStringLiteral("CEA-608"), QStringLiteral("CEA-708")});
    item.setAvailableSubtitleLanguages({QStringLiteral("deu")});
    item.setIsStillImage(false);
    item.setIsSoundFile(false);
    item.setThumbnailData(QByteArray::fromHex("ffd8ffe000104a464946"));
    // One entry per kind of value. The title holds characters that XML must escape, the episode
    // number doesn't fit in 32 bits, and the blob needs its explicit length because its first byte
    // is zero and would end a C string at once.
    item.setMetadata({{QStringLiteral("Title"), QStringLiteral("News <at> 7 & more")},
                      {QStringLiteral("Episode"), qint64(1234567890123)},
                      {QStringLiteral("Live"), false},
                      {QStringLiteral("Gain"), QVariant::fromValue(0.5f)},
                      {QStringLiteral("Blob"), QByteArray("\x00\x01\x02", 3)}});
}

// Gives each test its own media file, so a test may touch or delete it without disturbing the next
// one.
class PlaylistItemXmlFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Comes before the first item is made, since reading falls back on these defaults for
        // resize and playback modes.
        registerPlaylistDefaults();
        folder = makeTempFolder(QStringLiteral("xml-form"));
        mediaPath = copyFixture(QStringLiteral("prores_1080p25.mov"), folder);
        ASSERT_FALSE(mediaPath.isEmpty());
        // A whole second, because the file format stores no fractions; the date read back can then
        // equal the item's date exactly. A failed ASSERT in SetUp also keeps the test body from
        // running.
        ASSERT_TRUE(setModificationTime(mediaPath, 1700000000, 0));
    }
    // Some tests change defaultResizeMode or playbackMode in the standard Defaults, which outlive
    // the fixture, so the defaults are registered again here.
    void TearDown() override { registerPlaylistDefaults(); }

    // Each call makes a separate item for the same media file. The item takes its modification
    // date from that file, so a test that needs another date has to set it before calling this.
    std::shared_ptr<PlaylistItem> filledItem()
    {
        auto item = PlaylistItem::itemWithMediaFilePath(mediaPath);
        fill(*item);
        return item;
    }

    // The fixture is built anew for each test, so call counts in the recorder start afresh.
    RecordingApplicationDelegateServices services;
    QString folder;
    QString mediaPath;
};

} // namespace

// Compares the complete list of names, so a child that is added, lost or moved fails the test. An
// item with nothing set still writes 30 of the 34 children, many of them empty; the four left out
// are the in and out points and the two MIDI notes.
TEST_F(PlaylistItemXmlFormTest, ChildrenComeInTheFileOrderAndOptionalOnesOnlyWhenSet)
{
    PlaylistItem plain;
    const XmlElement minimal = plain.XMLElement();
    EXPECT_EQ(minimal.name(), QStringLiteral("playlistItem"));
    EXPECT_TRUE(minimal.attributes().isEmpty());
    EXPECT_EQ(childNames(minimal),
              without(kAllChildren, {"inPointInSeconds", "outPointInSeconds", "inputMIDINote", "outputMIDINote"}));

    const auto item = filledItem();
    const XmlElement full = item->XMLElement();
    EXPECT_EQ(childNames(full), kAllChildren);
    // Only the output note: the input note's element goes.
    item->setInputMIDIChannel(0);
    // With channel and note both zero the input element disappears, while the output element stays
    // with channel 0 and note 64.
    item->setInputMIDINote(0);
    EXPECT_EQ(childNames(item->XMLElement()), without(kAllChildren, {"inputMIDINote"}));
    // A resize mode without a word writes no element at all.
    item->setResizeMode(7);
    // The input note is still cleared from the step before, so two names are missing here.
    EXPECT_EQ(childNames(item->XMLElement()), without(kAllChildren, {"inputMIDINote", "resizeMode"}));

    // This checks the element written before the edits above. The attribute asks XML readers to
    // keep white space, which matters for names such as the display name with its outer spaces.
    for (const char *name : {"mediaFilePath", "displayName", "logoFilename"})
        EXPECT_EQ(full.firstChildElement(QString::fromLatin1(name)).attribute(QStringLiteral("xml:space")),
                  QStringLiteral("preserve"))
            << name;
}

// Checks the exact text of values in the element tree, before serialization. Escaping therefore
// plays no part, but characters that XML forbids are already gone.
TEST_F(PlaylistItemXmlFormTest, ValuesAreWrittenInTheFileEncodings)
{
    const auto item = filledItem();
    // Replaces the two actions of the filled item with three, the middle one without a name, to
    // show that it is skipped in writing.
    item->setActions({action(QStringLiteral("lights"), 0.1f, QStringLiteral("on")), action(QString(), 2.0f),
                      action(QStringLiteral("gpi"), 3.0f)});
    const XmlElement element = item->XMLElement();
    // The fallback text separates a child that is missing from one that is there but empty.
    const auto text = [&](const char *name) { return element.childText(QString::fromLatin1(name)).value_or("<absent>"); };

    EXPECT_EQ(text("mediaFilePath"), mediaPath);
    EXPECT_EQ(text("displayName"), QStringLiteral("  Evening News ")); // XML-forbidden characters left out
    EXPECT_EQ(text("logoIsEnabled"), QStringLiteral("true"));
    EXPECT_EQ(text("isLiveClip"), QStringLiteral("false"));
    EXPECT_EQ(text("playbackMode"), QStringLiteral("holdLastFrame"));
    EXPECT_EQ(text("finderLabelIndex"), QStringLiteral("0"));
    EXPECT_EQ(text("validationStatus"), QStringLiteral("valid"));
    EXPECT_EQ(text("validationErrorReason"), QStringLiteral("incorrectFrameRate"));
    EXPECT_EQ(text("resizeMode"), QStringLiteral("letterbox"));
    // Both sides use local time, so the expected text follows the time zone of the machine and the
    // test passes in any zone.
    EXPECT_EQ(text("fileLastModificationDate"),
              QDateTime::fromSecsSinceEpoch(1700000000).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    // Precision depends on the kind of value: seconds and volume have six decimals, the frame rate
    // three, and sizes and rectangles two.
    EXPECT_EQ(text("fileDurationInSeconds"), QStringLiteral("2.000000"));
    EXPECT_EQ(text("framesPerSecond"), QStringLiteral("50.000"));
    EXPECT_EQ(text("dropFrame"), QStringLiteral("true"));
    EXPECT_EQ(text("inPointInSeconds"), QStringLiteral("0.500000"));
    EXPECT_EQ(text("outPointInSeconds"), QStringLiteral("1.750000"));
    // Derived from the points, 1.75 - 0.5 = 1.25, and not from the media file's 2.0 seconds.
    EXPECT_EQ(text("durationInSeconds"), QStringLiteral("1.250000"));
    EXPECT_EQ(text("audioVolume"), QStringLiteral("0.750000"));
    EXPECT_EQ(text("thumbnailData"), QStringLiteral("/9j/4AAQSkZJRg=="));

    const XmlElement size = element.firstChildElement(QStringLiteral("mediaFileDisplaySize"));
    EXPECT_EQ(size.attribute(QStringLiteral("width")), QStringLiteral("1920.00"));
    EXPECT_EQ(size.attribute(QStringLiteral("height")), QStringLiteral("1080.00"));
    const XmlElement rect = element.firstChildElement(QStringLiteral("displayRect"));
    EXPECT_EQ(rect.attribute(QStringLiteral("x")), QStringLiteral("10.50"));
    EXPECT_EQ(rect.attribute(QStringLiteral("y")), QStringLiteral("20.25"));
    EXPECT_EQ(rect.attribute(QStringLiteral("width")), QStringLiteral("960.00"));

    const XmlElement input = element.firstChildElement(QStringLiteral("inputMIDINote"));
    EXPECT_EQ(input.attribute(QStringLiteral("channel")), QStringLiteral("2"));
    EXPECT_EQ(input.attribute(QStringLiteral("note")), QStringLiteral("60"));
    EXPECT_EQ(element.firstChildElement(QStringLiteral("outputMIDINote")).attribute(QStringLiteral("channel")),
              QStringLiteral("0"));

    // Actions with a name only; the time in single precision; no empty parameter.
    const QList<XmlElement> actions = element.firstChildElement(QStringLiteral("actions")).childElements();
    // Stops the test on a wrong count, since the indexing below would otherwise run past the end
    // of the list.
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0].name(), QStringLiteral("action"));
    EXPECT_EQ(actions[0].attribute(QStringLiteral("name")), QStringLiteral("lights"));
    // The float 0.1f is about 0.1000000015, which six decimals round to this text.
    EXPECT_EQ(actions[0].attribute(QStringLiteral("time")), QStringLiteral("0.100000"));
    EXPECT_EQ(actions[0].attribute(QStringLiteral("parameter")), QStringLiteral("on"));
    // The third action set above has moved up to the second place because the nameless one was
    // dropped.
    EXPECT_EQ(actions[1].attribute(QStringLiteral("name")), QStringLiteral("gpi"));
    EXPECT_FALSE(actions[1].hasAttribute(QStringLiteral("parameter")));

    const QList<XmlElement> languages = element.firstChildElement(QStringLiteral("availableAudioLanguages")).childElements();
    ASSERT_EQ(languages.size(), 2);
    EXPECT_EQ(languages[1].name(), QStringLiteral("language"));
    EXPECT_EQ(languages[1].text(), QStringLiteral("fra"));
    EXPECT_EQ(element.firstChildElement(QStringLiteral("availableClosedCaptionTypes")).childElements()[0].name(),
              QStringLiteral("type"));

    // Metadata: typed pairs in key order.
    QStringList pairs;
    // Flattens the children to name=text, so one comparison covers the order, the type elements
    // and the values.
    for (const XmlElement &child : element.firstChildElement(QStringLiteral("metadata")).childElements())
        pairs.append(child.name() + QLatin1Char('=') + child.text());
    // QVariantMap iterates in sorted key order, so Blob comes first although it was inserted last.
    // A boolean is written as 0 here, unlike the item's own flags, which are written as true or
    // false. The bytes 00 01 02 become AAEC in base64.
    EXPECT_EQ(pairs, (QStringList{"key=Blob", "data=AAEC", "key=Episode", "integer=1234567890123", "key=Gain",
                                  "real=0.5", "key=Live", "boolean=0", "key=Title", "string=News <at> 7 & more"}));
}

// Fixes the words that stand for the numeric codes. A changed word would make existing playlist
// files read differently.
TEST_F(PlaylistItemXmlFormTest, WordsOfModesStatusesAndReasons)
{
    PlaylistItem item;
    // Writes the item again on each call, so the word belongs to the value set just before. The
    // element has to exist, because value() fails on an empty optional.
    const auto written = [&](const char *name) { return item.XMLElement().childText(QString::fromLatin1(name)).value(); };
    // Numbers outside the table, here -1 and 9, share the word undefined instead of leaving the
    // element out.
    const struct {
        int32_t mode;
        const char *word;
    } modes[] = {{0, "normal"}, {1, "stop"}, {2, "holdLastFrame"}, {3, "chain"}, {4, "loop"}, {-1, "undefined"}, {9, "undefined"}};
    for (const auto &m : modes) {
        item.setPlaybackMode(m.mode);
        EXPECT_EQ(written("playbackMode"), QLatin1String(m.word)) << m.mode;
    }
    const struct {
        int32_t status;
        const char *word;
    } statuses[] = {{0, "notYetValidated"}, {1, "invalid"}, {2, "valid"}, {3, "offline"}};
    for (const auto &s : statuses) {
        item.setValidationStatus(s.status);
        EXPECT_EQ(written("validationStatus"), QLatin1String(s.word)) << s.status;
    }
    const struct {
        int32_t reason;
        const char *word;
    } reasons[] = {{0, "none"}, {1, "fileNotFound"}, {2, "notAMovie"}, {6, "videoCodecNotSupported"},
                   {7, "noVideoTrack"}, {10, "fileFormatNotSupported"}, {11, "incorrectFrameRate"},
                   {12, "liveInputNotPresent"}, {-1, "unknown"}};
    for (const auto &r : reasons) {
        item.setValidationErrorReason(r.reason);
        EXPECT_EQ(written("validationErrorReason"), QLatin1String(r.word)) << r.reason;
    }
    // Reasons without a word of the table get one that no reader knows.
    const QStringList known = {"none", "fileNotFound", "notAMovie", "videoCodecNotSupported", "noVideoTrack",
                               "fileFormatNotSupported", "incorrectFrameRate", "unknown"};
    // The list known lacks liveInputNotPresent although code 12 writes that word: in the test of
    // the reading rules this word comes back as reason 0. Codes without a word must also differ
    // from unknown, which belongs to -1.
    for (int32_t reason : {3, 4, 5, 8, 9, 13, 14, 15, 99}) {
        item.setValidationErrorReason(reason);
        const QString word = written("validationErrorReason");
        EXPECT_FALSE(word.isEmpty()) << reason;
        EXPECT_FALSE(known.contains(word)) << reason;
    }
}

// Sends a fully filled item through XML text and compares it getter by getter, so a failure names
// the field that was lost. The media file stays untouched in between; otherwise reading would
// discard the media information.
TEST_F(PlaylistItemXmlFormTest, WrittenAndReadBackEqualFieldByField)
{
    const auto item = filledItem();
    // The last two arguments are the major and minor version of the file; 3.2 uses the typed
    // metadata layout.
    const auto read = PlaylistItem::itemWithXMLElement(throughFile(item->XMLElement()), 3, 2);
    ASSERT_NE(read, nullptr);

    EXPECT_EQ(read->uniqueID(), item->uniqueID());
    EXPECT_EQ(read->mediaFileURL(), item->mediaFileURL());
    // Compared with a literal, because the item still holds the \x01 that the file can't carry.
    EXPECT_EQ(read->displayName(), QStringLiteral("  Evening News "));
    EXPECT_EQ(read->logoFilename(), item->logoFilename());
    EXPECT_EQ(read->logoIsEnabled(), item->logoIsEnabled());
    EXPECT_EQ(read->reverseFieldOrder(), item->reverseFieldOrder());
    EXPECT_EQ(read->videoCodecDescription(), item->videoCodecDescription());
    EXPECT_EQ(read->audioCodecDescription(), item->audioCodecDescription());
    EXPECT_EQ(read->playbackMode(), item->playbackMode());
    EXPECT_EQ(read->finderLabelIndex(), item->finderLabelIndex());
    EXPECT_EQ(read->actions().snapshot(), item->actions().snapshot());
    EXPECT_EQ(read->validationStatus(), item->validationStatus());
    EXPECT_EQ(read->validationErrorReason(), item->validationErrorReason());
    EXPECT_EQ(read->resizeMode(), item->resizeMode());
    EXPECT_EQ(read->mediaFileDisplaySize(), item->mediaFileDisplaySize());
    EXPECT_EQ(read->displayRect(), item->displayRect());
    // Equal only because the fixture set the file time to a whole second.
    EXPECT_EQ(read->mediaFileLastModificationDate(), item->mediaFileLastModificationDate());
    EXPECT_EQ(read->mediaFileDurationInSeconds(), item->mediaFileDurationInSeconds());
    EXPECT_EQ(read->framesPerSecond(), item->framesPerSecond());
    EXPECT_EQ(read->dropFrame(), item->dropFrame());
    EXPECT_EQ(read->hasInPoint(), item->hasInPoint());
    EXPECT_EQ(read->hasOutPoint(), item->hasOutPoint());
    EXPECT_EQ(read->inPointInSeconds(), item->inPointInSeconds());
    EXPECT_EQ(read->outPointInSeconds(), item->outPointInSeconds());
    EXPECT_EQ(read->durationInSeconds(), item->durationInSeconds());
    EXPECT_EQ(read->inputMIDIChannel(), item->inputMIDIChannel());
    EXPECT_EQ(read->inputMIDINote(), item->inputMIDINote());
    EXPECT_EQ(read->outputMIDIChannel(), item->outputMIDIChannel());
    EXPECT_EQ(read->outputMIDINote(), item->outputMIDINote());
    EXPECT_EQ(read->audioVolume(), item->audioVolume());
    EXPECT_EQ(read->availableAudioLanguages(), item->availableAudioLanguages());
    EXPECT_EQ(read->availableClosedCaptionTypes(), item->availableClosedCaptionTypes());
    EXPECT_EQ(read->availableSubtitleLanguages(), item->availableSubtitleLanguages());
    EXPECT_EQ(read->isStillImage(), item->isStillImage());
    EXPECT_EQ(read->isSoundFile(), item->isSoundFile());
    EXPECT_EQ(read->thumbnailData(), item->thumbnailData());
    EXPECT_EQ(read->metadata(), item->metadata());
    // Each value keeps its kind.
    const QVariantMap metadata = read->metadata();
    // QVariant compares numbers across types, so equal maps don't prove equal types. Without these
    // checks a boolean read back as the integer 0 would pass.
    EXPECT_EQ(metadata.value(QStringLiteral("Live")).typeId(), QMetaType::Bool);
    EXPECT_EQ(metadata.value(QStringLiteral("Episode")).typeId(), QMetaType::LongLong);
    EXPECT_EQ(metadata.value(QStringLiteral("Gain")).typeId(), QMetaType::Float);
    EXPECT_EQ(metadata.value(QStringLiteral("Blob")).typeId(), QMetaType::QByteArray);

    // Not in the file: state of the running playlist.
    EXPECT_FALSE(read->isLocked());
    EXPECT_FALSE(read->isAlreadyPlayed());
    EXPECT_EQ(read->playbackStatus(), 0);
    EXPECT_EQ(read->relativeStartTimeInSeconds(), 0);
    EXPECT_TRUE(read->nodeUniqueID().isEmpty());

    // The application's date services were asked both ways.
    EXPECT_EQ(services.recorder.count(QStringLiteral("XMLStringWithDate")), 1);
    EXPECT_EQ(services.recorder.count(QStringLiteral("dateWithXMLString")), 1);
}

// A file time that differs from the stored date means the media information may be out of date.
// Reading then drops what was found out about the file and keeps what the operator set.
TEST_F(PlaylistItemXmlFormTest, TouchedFileComesBackNotYetValidatedWithItsEditing)
{
    const auto item = filledItem();
    // Must be written before the file is touched, so that the element carries 1700000000 while the
    // disk says 1700000001. One second is the smallest difference the format can show.
    const XmlElement element = throughFile(item->XMLElement());
    ASSERT_TRUE(setModificationTime(mediaPath, 1700000001, 0));

    const auto read = PlaylistItem::itemWithXMLElement(element, 3, 2);
    EXPECT_EQ(read->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    EXPECT_EQ(read->validationErrorReason(), PlaylistItem::ValidationReasonNone);
    EXPECT_TRUE(read->videoCodecDescription().isEmpty());
    EXPECT_TRUE(read->audioCodecDescription().isEmpty());
    EXPECT_TRUE(read->thumbnailData().isEmpty());
    EXPECT_TRUE(read->availableAudioLanguages().isEmpty());
    EXPECT_TRUE(read->availableClosedCaptionTypes().isEmpty());
    EXPECT_TRUE(read->metadata().isEmpty());
    // The values in the element were 2.0, 50 and true; the item reports 0, 25 and false until
    // validation fills them in again.
    EXPECT_EQ(read->mediaFileDurationInSeconds(), 0);
    EXPECT_EQ(read->framesPerSecond(), 25);
    EXPECT_FALSE(read->dropFrame());
    // The date comes from the file on disk, not from the element.
    EXPECT_EQ(read->mediaFileLastModificationDate().toSecsSinceEpoch(), 1700000001);

    // The operator's editing stays.
    EXPECT_TRUE(read->hasInPoint());
    EXPECT_TRUE(read->hasOutPoint());
    EXPECT_EQ(read->inPointInSeconds(), 0.5);
    // The out point isn't cut to the media duration, which is 0 at this point, and the duration
    // still comes to 1.75 - 0.5.
    EXPECT_EQ(read->outPointInSeconds(), 1.75);
    EXPECT_EQ(read->durationInSeconds(), 1.25);
    EXPECT_EQ(read->audioVolume(), 0.75);
    EXPECT_EQ(read->actions().snapshot(), item->actions().snapshot());
    EXPECT_TRUE(read->logoIsEnabled());
    EXPECT_EQ(read->logoFilename(), QStringLiteral("station bug.png"));
    EXPECT_EQ(read->playbackMode(), PlaylistItem::PlaybackModeHoldLastFrame);
    EXPECT_EQ(read->resizeMode(), PlaylistItem::ResizeModeLetterbox);
}

TEST_F(PlaylistItemXmlFormTest, UntouchedFileWithAFractionOfASecondReadsUnchanged)
{
    // The file system keeps nanoseconds; the file keeps whole seconds.
    ASSERT_TRUE(setModificationTime(mediaPath, 1700000000, 987654321));
    const auto item = filledItem();
    // Makes sure that the item really holds a fraction, 987 milliseconds; without one the test
    // would prove nothing.
    ASSERT_EQ(item->mediaFileLastModificationDate().toMSecsSinceEpoch(), 1700000000987);
    const auto read = PlaylistItem::itemWithXMLElement(throughFile(item->XMLElement()), 3, 2);
    // The element says 1700000000 and the disk 1700000000.987, yet the file counts as unchanged,
    // so the dates have to be compared in whole seconds. An exact comparison would reset the item
    // on every load.
    EXPECT_EQ(read->validationStatus(), PlaylistItem::ValidationStatusValid);
    EXPECT_EQ(read->validationErrorReason(), PlaylistItem::ValidationReasonIncorrectFrameRate);
    EXPECT_EQ(read->videoCodecDescription(), QStringLiteral("Apple ProRes 422"));
}

// In contrast to a touched file, a missing one gives no sign that the stored information is out of
// date, so it is kept and just the status, reason and date change.
TEST_F(PlaylistItemXmlFormTest, MissingFileComesBackOfflineWithItsMediaInformation)
{
    const auto item = filledItem();
    const XmlElement element = throughFile(item->XMLElement());
    // Removed after writing; the element therefore still says valid, and offline must come from
    // looking at the disk.
    ASSERT_TRUE(QFile::remove(mediaPath));

    const auto read = PlaylistItem::itemWithXMLElement(element, 3, 2);
    EXPECT_EQ(read->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(read->validationErrorReason(), PlaylistItem::ValidationReasonFileNotFound);
    EXPECT_FALSE(read->isPlayable());
    EXPECT_FALSE(read->mediaFileLastModificationDate().isValid());
    EXPECT_EQ(read->videoCodecDescription(), QStringLiteral("Apple ProRes 422"));
    EXPECT_EQ(read->mediaFileDurationInSeconds(), 2.0);
    EXPECT_EQ(read->framesPerSecond(), 50.0);
    EXPECT_EQ(read->thumbnailData(), item->thumbnailData());
    EXPECT_EQ(read->metadata(), item->metadata());
    EXPECT_EQ(read->availableSubtitleLanguages(), item->availableSubtitleLanguages());
    // An offline item keeps its length in the playlist, while an invalid one has a duration of 0.
    EXPECT_EQ(read->durationInSeconds(), 1.25);

    // Written again while offline, the item has no date: when the file comes
    // back, validation looks at it again.
    EXPECT_EQ(read->XMLElement().childText(QStringLiteral("fileLastModificationDate")), QString());
}

// The default mode is stored as an empty element, meaning whatever default applies on reading, so
// such items follow a later change of the setting.
TEST_F(PlaylistItemXmlFormTest, DefaultResizeModeFollowsTheSettingInForceWhenRead)
{
    const auto item = filledItem();
    item->setResizeMode(2); // the factory default
    XmlElement element = item->XMLElement();
    // Present but empty, unlike the mode without a word, which writes no element.
    EXPECT_EQ(element.childText(QStringLiteral("resizeMode")), QString());

    // Changed between writing and reading: the item was written under default 2 and comes back
    // with mode 1.
    platform::Defaults::standard().setValue(QStringLiteral("defaultResizeMode"), 1);
    EXPECT_EQ(PlaylistItem::itemWithXMLElement(element, 3, 2)->resizeMode(), 1);

    // A mode other than the default stays what it is.
    item->setResizeMode(0);
    element = item->XMLElement();
    EXPECT_EQ(element.childText(QStringLiteral("resizeMode")), QStringLiteral("fill"));
    // Moves the default once more, to show that the explicit word fill wins over the setting.
    platform::Defaults::standard().setValue(QStringLiteral("defaultResizeMode"), 2);
    EXPECT_EQ(PlaylistItem::itemWithXMLElement(element, 3, 2)->resizeMode(), 0);
}

// Presence of the element carries the flag and its text the value, so an in point at 0 stays
// distinct from no in point.
TEST_F(PlaylistItemXmlFormTest, InPointOfZeroIsKeptAndAbsentPointsAreOff)
{
    const auto item = filledItem();
    item->setInPointInSeconds(0);
    // Switches the point off without clearing its time of 1.75. That time isn't written, so the
    // item read back has 0.
    item->setHasOutPoint(false);
    const XmlElement element = item->XMLElement();
    EXPECT_EQ(element.childText(QStringLiteral("inPointInSeconds")), QStringLiteral("0.000000"));
    EXPECT_FALSE(element.childText(QStringLiteral("outPointInSeconds")).has_value());
    const auto read = PlaylistItem::itemWithXMLElement(element, 3, 2);
    EXPECT_TRUE(read->hasInPoint());
    EXPECT_EQ(read->inPointInSeconds(), 0);
    EXPECT_FALSE(read->hasOutPoint());
    EXPECT_EQ(read->outPointInSeconds(), 0);
}

TEST_F(PlaylistItemXmlFormTest, NumbersAreReadInSinglePrecision)
{
    const auto item = filledItem();
    // About 29.97003, which three decimals shorten to 29.970; the exact NTSC ratio doesn't survive
    // the file.
    item->setFramesPerSecond(30000.0 / 1001.0);
    item->setAudioVolume(0.1);
    const XmlElement element = item->XMLElement();
    EXPECT_EQ(element.childText(QStringLiteral("framesPerSecond")), QStringLiteral("29.970"));
    const auto read = PlaylistItem::itemWithXMLElement(element, 3, 2);
    // Text goes through a float before it becomes a double: 29.97f is about 29.9699993, which
    // differs from the double 29.97. Code that compares frame rates has to allow for this.
    EXPECT_EQ(read->framesPerSecond(), double(29.97f));
    EXPECT_NEAR(read->framesPerSecond(), 29.9699993, 1e-7);
    EXPECT_NE(read->framesPerSecond(), 29.97);
    EXPECT_EQ(read->audioVolume(), double(0.1f));
}

// Version 3.0 has one element per entry, 3.2 has keys followed by typed values, and 3.1 yields no
// metadata at all. The media file stays untouched throughout, since a changed one would empty the
// metadata whatever its layout.
TEST_F(PlaylistItemXmlFormTest, MetadataLayoutDependsOnTheFileVersion)
{
    const auto item = filledItem();
    XmlElement element = item->XMLElement();
    // Works on a copy and removes the old metadata first, so the result has exactly one such
    // element and the base element can be used again.
    const auto withMetadata = [&](const XmlElement &metadata) {
        XmlElement changed = element;
        changed.removeChildElements(QStringLiteral("metadata"));
        changed.appendChild(metadata);
        return changed;
    };
    const auto metadataOf = [](const XmlElement &e, int major, int minor) {
        return PlaylistItem::itemWithXMLElement(e, major, minor)->metadata();
    };

    // Eight children, an even number, so the list passes the check on pairs although its elements
    // don't strictly alternate. The key applies to the values after it until the next key.
    XmlElement typed(QStringLiteral("metadata"));
    typed.appendChild(QStringLiteral("string"), QStringLiteral("before any key")); // dropped
    typed.appendChild(QStringLiteral("key"), QStringLiteral("A"));
    typed.appendChild(QStringLiteral("boolean"), QStringLiteral("YES"));
    // Leading spaces are skipped, and this value replaces the boolean under A.
    typed.appendChild(QStringLiteral("integer"), QStringLiteral("  -42"));
    typed.appendChild(QStringLiteral("key"), QStringLiteral("B"));
    // An element name that isn't a known type keeps its text as a string, so the entry isn't lost.
    typed.appendChild(QStringLiteral("custom"), QStringLiteral("as text"));
    typed.appendChild(QStringLiteral("key"), QStringLiteral("C"));
    typed.appendChild(QStringLiteral("data"), QStringLiteral("!!not base64!!")); // dropped
    const XmlElement typedItem = withMetadata(typed);

    // Two values in a row: the second stands under the key.
    const QVariantMap expected = {{QStringLiteral("A"), qint64(-42)}, {QStringLiteral("B"), QStringLiteral("as text")}};
    EXPECT_EQ(metadataOf(typedItem, 3, 2), expected);
    EXPECT_EQ(metadataOf(typedItem, 4, 5), expected);
    EXPECT_TRUE(metadataOf(typedItem, 3, 1).isEmpty());
    // The minor number counts within a newer major version too: 4.5 reads the typed layout and 4.0
    // reads nothing.
    EXPECT_TRUE(metadataOf(typedItem, 4, 0).isEmpty());

    // An odd number of children is not a list of pairs.
    XmlElement odd = typed;
    // A ninth child makes the count odd, and the whole list is dropped, including the entries A
    // and B that were read before.
    odd.appendChild(QStringLiteral("key"), QStringLiteral("D"));
    EXPECT_TRUE(metadataOf(withMetadata(odd), 3, 2).isEmpty());

    // Version 3.0: one element per entry, named by the key.
    XmlElement old(QStringLiteral("metadata"));
    old.appendChild(QStringLiteral("Title"), QStringLiteral("Weather"));
    old.appendChild(QStringLiteral("Rating"), QStringLiteral("5"));
    // The old layout has no types, so the rating stays the string 5.
    const QVariantMap oldExpected = {{QStringLiteral("Title"), QStringLiteral("Weather")},
                                     {QStringLiteral("Rating"), QStringLiteral("5")}};
    EXPECT_EQ(metadataOf(withMetadata(old), 3, 0), oldExpected);
    EXPECT_TRUE(metadataOf(withMetadata(old), 3, 1).isEmpty());
    // Version 3.0 takes the typed layout of a newer file as names and texts.
    EXPECT_TRUE(metadataOf(typedItem, 3, 0).contains(QStringLiteral("key")));
}

// Builds an element by hand with missing, misspelled and odd content and checks the fallback for
// each. A bad value costs that value alone; the rest of the item is still read.
TEST_F(PlaylistItemXmlFormTest, ReadingRulesForMissingAndUnknownContent)
{
    // Set to a value other than 0, so the fallback for an unknown playback word can be told from a
    // zero-initialized field.
    platform::Defaults::standard().setValue(QStringLiteral("playbackMode"), 3);

    XmlElement element(QStringLiteral("playlistItem"));
    element.appendChild(QStringLiteral("mediaFilePath"), mediaPath);
    // Formatted by the same services that parse it and equal to the file time from SetUp. Without
    // a matching date the item would count as changed, and dropFrame, for one, would be reset
    // before it could be checked.
    element.appendChild(QStringLiteral("fileLastModificationDate"),
                        services.XMLStringWithDate(QDateTime::fromSecsSinceEpoch(1700000000)));
    element.appendChild(QStringLiteral("logoIsEnabled"), QStringLiteral("TRUE"));
    element.appendChild(QStringLiteral("reverseFieldOrder"), QStringLiteral("yes")); // own flags: "true" or "1" only
    element.appendChild(QStringLiteral("isStillImage"), QStringLiteral("1"));
    element.appendChild(QStringLiteral("dropFrame"), QStringLiteral("  Yes"));       // the platform reading
    element.appendChild(QStringLiteral("playbackMode"), QStringLiteral("sideways"));
    element.appendChild(QStringLiteral("resizeMode"), QStringLiteral("stretch"));
    element.appendChild(QStringLiteral("validationStatus"), QStringLiteral("perfect"));
    element.appendChild(QStringLiteral("validationErrorReason"), QStringLiteral("liveInputNotPresent"));
    // Reading skips the space, accepts the sign and stops at the first character that isn't a
    // digit, which gives 3.
    element.appendChild(QStringLiteral("finderLabelIndex"), QStringLiteral(" +3 apples"));
    element.appendChild(QStringLiteral("thumbnailData"), QStringLiteral("%%%"));
    XmlElement size(QStringLiteral("mediaFileDisplaySize"));
    // Cut to whole pixels and not rounded, so this becomes 1279 and not 1280.
    size.setAttribute(QStringLiteral("width"), QStringLiteral("1279.99"));
    size.setAttribute(QStringLiteral("height"), QStringLiteral("720"));
    element.appendChild(size);
    XmlElement input(QStringLiteral("inputMIDINote"));
    // A note is enough; the missing channel reads as 0.
    input.setAttribute(QStringLiteral("note"), QStringLiteral("61"));
    element.appendChild(input);
    XmlElement output(QStringLiteral("outputMIDINote"));
    output.setAttribute(QStringLiteral("channel"), QStringLiteral("4")); // no note: ignored
    element.appendChild(output);
    XmlElement actions(QStringLiteral("actions"));
    // Actions are recognized by their name attribute, whatever the element itself is called.
    XmlElement first(QStringLiteral("anything"));
    first.setAttribute(QStringLiteral("name"), QStringLiteral("roll"));
    first.setAttribute(QStringLiteral("time"), QStringLiteral("2.5"));
    actions.appendChild(first);
    actions.appendChild(XmlElement(QStringLiteral("action"))); // no name: cannot run
    XmlElement third(QStringLiteral("action"));
    // Has no time, which reads as 0.
    third.setAttribute(QStringLiteral("name"), QStringLiteral("stop"));
    third.setAttribute(QStringLiteral("parameter"), QString());
    actions.appendChild(third);
    element.appendChild(actions);

    const auto read = PlaylistItem::itemWithXMLElement(element, 3, 2);
    // The length of a UUID in text form without braces: 32 hexadecimal digits and four hyphens.
    EXPECT_EQ(read->uniqueID().size(), 36); // none stored: a new identity
    EXPECT_TRUE(read->logoIsEnabled());
    EXPECT_FALSE(read->reverseFieldOrder());
    EXPECT_TRUE(read->isStillImage());
    EXPECT_TRUE(read->dropFrame());
    // The unknown word takes the playbackMode setting made at the top of this test.
    EXPECT_EQ(read->playbackMode(), 3);
    EXPECT_EQ(read->resizeMode(), 2);
    EXPECT_EQ(read->validationStatus(), 0);
    EXPECT_EQ(read->validationErrorReason(), 0);
    EXPECT_EQ(read->finderLabelIndex(), 3);
    EXPECT_TRUE(read->thumbnailData().isEmpty());
    EXPECT_EQ(read->mediaFileDisplaySize(), QSizeF(1279, 720));
    EXPECT_EQ(read->inputMIDINote(), 61);
    EXPECT_EQ(read->inputMIDIChannel(), 0);
    EXPECT_EQ(read->outputMIDINote(), 0);
    EXPECT_EQ(read->outputMIDIChannel(), 0);
    // A missing volume means full level, not silence.
    EXPECT_EQ(read->audioVolume(), 1.0);
    EXPECT_EQ(read->framesPerSecond(), 25.0);
    EXPECT_FALSE(read->hasInPoint());
    const QList<QVariantMap> readActions = read->actions().snapshot();
    ASSERT_EQ(readActions.size(), 2);
    EXPECT_EQ(readActions[0], action(QStringLiteral("roll"), 2.5f));
    EXPECT_EQ(readActions[1], action(QStringLiteral("stop"), 0.0f));

    // An invalid item plays for no time.
    XmlElement invalid = filledItem()->XMLElement();
    // Removed before the new one is added, so that there is one status to find. It now stands at
    // the end, which shows that children are found by name and not by position.
    invalid.removeChildElements(QStringLiteral("validationStatus"));
    invalid.appendChild(QStringLiteral("validationStatus"), QStringLiteral("invalid"));
    const auto invalidItem = PlaylistItem::itemWithXMLElement(invalid, 3, 2);
    EXPECT_EQ(invalidItem->validationStatus(), PlaylistItem::ValidationStatusInvalid);
    // The points 0.5 and 1.75 would give 1.25. The duration is 0 because of the status, and the
    // points themselves are kept for the day the item becomes valid.
    EXPECT_EQ(invalidItem->durationInSeconds(), 0);
    EXPECT_EQ(invalidItem->outPointInSeconds(), 1.75);
}

TEST_F(PlaylistItemXmlFormTest, WithoutApplicationServicesNoDateIsKept)
{
    const auto item = filledItem();
    // Done after the item is filled, so the item has a date but nothing is there to turn it into
    // text.
    ApplicationDelegateServices::setShared(nullptr);
    const XmlElement element = item->XMLElement();
    EXPECT_EQ(element.childText(QStringLiteral("fileLastModificationDate")), QString());
    // Read back, the unknown date counts as a changed file: validation runs again.
    const auto read = PlaylistItem::itemWithXMLElement(element, 3, 2);
    EXPECT_EQ(read->validationStatus(), PlaylistItem::ValidationStatusNotYetValidated);
    EXPECT_EQ(read->inPointInSeconds(), 0.5);
    // Puts the fixture's services back before the fixture is torn down. The checks above use
    // EXPECT, which doesn't leave the test on failure, so this line is reached even when one of
    // them fails.
    ApplicationDelegateServices::setShared(&services);
}
