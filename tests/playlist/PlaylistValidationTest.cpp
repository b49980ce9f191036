// Validation of playlist items through the player's jobs (the recording
// player double completes them), and the duration of a playlist file read
// without a document.

#include "PlaylistDocumentTestSupport.h"
#include "PlaylistTestSupport.h"

#include "platform/Defaults.h"
#include "tests/common/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTimeZone>
#include <QUrl>

using namespace vantelo::test;

namespace {

// ASSERT macros return without a value, so a helper that returns a path can use only EXPECT: a
// failed open is reported and the test goes on. The content doesn't matter to these tests, because
// the answers given to completeValidation decide the outcome. QFile's destructor closes and
// flushes the file before the caller uses the path.
QString writeFile(const QString &folder, const QString &name, const QByteArray &data = "media")
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
    return path;
}

// The path need not exist, as fromLocalFile only builds a URL. The item belongs to no document
// yet, which is what the replacement test needs.
std::shared_ptr<PlaylistItem> clipAt(const QString &path)
{
    auto item = std::make_shared<PlaylistItem>();
    item->setMediaFileURL(QUrl::fromLocalFile(path));
    return item;
}

// The answer for a good movie, neither a still nor sound only. Tests that need another kind of
// answer insert over single entries of the returned map. There is no drop-frame key, so the item
// has to derive that flag from the rate.
QVariantMap movieInformation(double frameRate, double duration)
{
    return {
        {QStringLiteral("itemIsValidMediaFile"), true},
        {QStringLiteral("itemIsStillImage"), false},
        {QStringLiteral("itemIsSoundOnly"), false},
        {QStringLiteral("itemFrameRate"), frameRate},
        {QStringLiteral("itemDuration"), duration},
        {QStringLiteral("itemMediaFileDisplayWidth"), 1920},
        {QStringLiteral("itemMediaFileDisplayHeight"), 1080},
    };
}

class PlaylistValidationTest : public PlaylistDocumentTest
{
protected:
    // GoogleTest runs this before each test of the fixture, so `folder` is set before a test body
    // writes a file.
    void SetUp() override
    {
        PlaylistDocumentTest::SetUp();
        folder = makeTempFolder(QStringLiteral("validation"));
    }

    // Undo registration is off only around the add, and the two calls form a pair. The returned
    // pointer is the object the document works on: tests read the results of a validation straight
    // from it.
    std::shared_ptr<PlaylistItem> addClipAt(const QString &path)
    {
        auto item = clipAt(path);
        document->undoManager().disableUndoRegistration();
        document->addClips({item});
        document->undoManager().enableUndoRegistration();
        return item;
    }

    QString folder;
};

} // namespace

TEST_F(PlaylistValidationTest, FrameRateAgainstTheOutputGivesReasonElevenOnlyWhenNoMultiple)
{
    struct Case
    {
        double output;
        double clip;
        int32_t reason;
    };
    // Rates fit when one is a whole multiple of the other, in either direction: 50 / 25 = 2, and
    // 25 on 50 or 59.94 on 29.97 differ by a factor of 2 too. 29.97 / 25 = 1.1988 and 59.94 / 25 =
    // 2.3976 are no whole numbers and give the reason.
    const Case cases[] = {
        {29.97, 25, PlaylistItem::ValidationReasonIncorrectFrameRate},
        {50, 25, PlaylistItem::ValidationReasonNone},
        {25, 50, PlaylistItem::ValidationReasonNone},
        {29.97, 59.94, PlaylistItem::ValidationReasonNone},
        {25, 59.94, PlaylistItem::ValidationReasonIncorrectFrameRate},
        {25, 25, PlaylistItem::ValidationReasonNone},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.clip << " on " << c.output);
        player.framesPerSecondAnswer = c.output;
        // Lines of the round before would spoil the exact count of one line below.
        services.asRunLines.clear();
        // Each round adds another item for this same path, so its validation has to be completed
        // before the next round starts; completeValidation finds a request by path alone.
        const QString path = writeFile(folder, QStringLiteral("clip.mov"));
        auto item = addClipAt(path);
        // True means the request went to the player. The item's status and reason are settled only
        // when completeValidation delivers the answer.
        EXPECT_TRUE(document->validatePlaylistItem(item));
        ASSERT_TRUE(player.completeValidation(path, movieInformation(c.clip, 20)));
        // A rate that does not fit is a remark, not a refusal: the status stays valid and only the
        // reason tells the difference.
        EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusValid);
        EXPECT_EQ(item->validationErrorReason(), c.reason);
        if (c.reason == PlaylistItem::ValidationReasonIncorrectFrameRate) {
            ASSERT_EQ(services.asRunLines.size(), 1);
            // The number in brackets is the clip's rate with two decimals, so 25 is written as
            // 25.00.
            EXPECT_EQ(services.asRunLines[0].text,
                      QStringLiteral("CLIP %1 has a different frame rate than the output (%2)")
                          .arg(path)
                          .arg(c.clip, 0, 'f', 2));
            EXPECT_TRUE(services.asRunLines[0].isProblem);
            EXPECT_FALSE(services.asRunLines[0].show);
        } else {
            EXPECT_TRUE(services.asRunLines.isEmpty());
            EXPECT_DOUBLE_EQ(item->durationInSeconds(), 20);
        }
    }
}

TEST_F(PlaylistValidationTest, WithoutAnOutputDeviceADifferentRateIsNotAProblem)
{
    player.framesPerSecondAnswer = 29.97;
    // 25 on 29.97 gives a reason and a line when an output device is selected, as the test above
    // shows. With none selected, the same pair must give neither.
    player.hasSelectedOutputDeviceAnswer = false;
    const QString path = writeFile(folder, QStringLiteral("clip.mov"));
    auto item = addClipAt(path);
    document->validatePlaylistItem(item);
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 12)));
    EXPECT_EQ(item->validationErrorReason(), PlaylistItem::ValidationReasonNone);
    EXPECT_TRUE(services.asRunLines.isEmpty());
}

TEST_F(PlaylistValidationTest, AnUnchangedValidFileIsNotSentToThePlayerAgain)
{
    const QString path = writeFile(folder, QStringLiteral("clip.mov"));
    // A fixed time in whole seconds makes the stored date exactly predictable, whatever the clock
    // or the file system's resolution.
    ASSERT_TRUE(setModificationTime(path, 1700000000));
    auto item = addClipAt(path);
    document->validatePlaylistItem(item);
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 20)));
    // The validation stored the file's date.
    EXPECT_EQ(item->mediaFileLastModificationDate(), QDateTime::fromSecsSinceEpoch(1700000000, QTimeZone::utc()));
    player.recorder.clear();

    // The status is valid and the stored date equals the file's, so the call answers false and the
    // recorder, cleared just before, shows no request.
    EXPECT_FALSE(document->validatePlaylistItem(item));
    EXPECT_EQ(player.recorder.count(QStringLiteral("validateMediaFileAtPath")), 0);
    EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusValid);

    // A changed file is sent again, once: its new date is stored.
    ASSERT_TRUE(setModificationTime(path, 1700000500));
    EXPECT_TRUE(document->validatePlaylistItem(item));
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 30)));
    EXPECT_EQ(item->mediaFileLastModificationDate(), QDateTime::fromSecsSinceEpoch(1700000500, QTimeZone::utc()));
    player.recorder.clear();
    EXPECT_FALSE(document->validatePlaylistItem(item));
    EXPECT_EQ(player.recorder.count(QStringLiteral("validateMediaFileAtPath")), 0);

    // Its frame rate is still compared with the output's.
    player.framesPerSecondAnswer = 29.97;
    // False again, as nothing is sent, yet the reason changes during the call itself: the item's
    // stored rate of 25 is compared with the new output rate of 29.97.
    EXPECT_FALSE(document->validatePlaylistItem(item));
    EXPECT_EQ(item->validationErrorReason(), PlaylistItem::ValidationReasonIncorrectFrameRate);

    // A file that disappears makes the valid item offline, without a line.
    services.asRunLines.clear();
    ASSERT_TRUE(QFile::remove(path));
    // The missing file is noticed without the player, so the result is there when the call returns
    // and no completeValidation follows.
    EXPECT_FALSE(document->validatePlaylistItem(item));
    EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(item->validationErrorReason(), PlaylistItem::ValidationReasonFileNotFound);
    EXPECT_TRUE(services.asRunLines.isEmpty());
    EXPECT_EQ(document->missingOrInvalidClipsCount(), 1);
}

TEST_F(PlaylistValidationTest, DurationChangesKeepOrClearTheInAndOutPoints)
{
    const QString path = writeFile(folder, QStringLiteral("clip.mov"));
    auto item = addClipAt(path);
    // With a 30 s file and points at 2 s and 25 s the clip plays 25 - 2 = 23 s, the value that
    // must survive the first validation.
    item->setMediaFileDurationInSeconds(30);
    item->setInPointInSeconds(2);
    item->setHasInPoint(true);
    item->setOutPointInSeconds(25);
    item->setHasOutPoint(true);
    item->updateDuration();

    // Half a millisecond is no change.
    document->validatePlaylistItem(item);
    // The answer is 0.0005 s longer than the stored 30 s. The old value is kept exactly, so the
    // points are not touched and the duration stays 23 s.
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 30.0005)));
    EXPECT_DOUBLE_EQ(item->mediaFileDurationInSeconds(), 30);
    EXPECT_TRUE(item->hasInPoint());
    EXPECT_TRUE(item->hasOutPoint());
    EXPECT_DOUBLE_EQ(item->durationInSeconds(), 23);

    // Now 20 s long: the out point at 25 s lies beyond, both points go.
    item->setValidationStatus(PlaylistItem::ValidationStatusNotYetValidated);
    document->validatePlaylistItem(item);
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 20)));
    EXPECT_DOUBLE_EQ(item->mediaFileDurationInSeconds(), 20);
    // The flags and the values are both cleared, also for the in point at 2 s, which would still
    // fit. The duration falls back to the whole 20 s.
    EXPECT_FALSE(item->hasInPoint());
    EXPECT_FALSE(item->hasOutPoint());
    EXPECT_DOUBLE_EQ(item->inPointInSeconds(), 0);
    EXPECT_DOUBLE_EQ(item->outPointInSeconds(), 0);
    EXPECT_DOUBLE_EQ(item->durationInSeconds(), 20);
}

TEST_F(PlaylistValidationTest, AStillImageWithoutDurationTakesTheDefaultAndThePlayersRate)
{
    // The value differs from anything in the player's answer, so a duration of 7.5 s can come only
    // from this setting.
    platform::Defaults::standard().setValue(QStringLiteral("StillImagesDefaultDuration"), 7.5);
    player.framesPerSecondAnswer = 50;
    const QString path = writeFile(folder, QStringLiteral("still.png"));
    auto item = addClipAt(path);
    document->validatePlaylistItem(item);
    // The answer has rate 0 and duration 0, and insert replaces the false that movieInformation
    // put under itemIsStillImage. Because the item then takes the output's 50 as its own rate, no
    // rate reason can arise.
    QVariantMap information = movieInformation(0, 0);
    information.insert(QStringLiteral("itemIsStillImage"), true);
    ASSERT_TRUE(player.completeValidation(path, information));
    EXPECT_TRUE(item->isStillImage());
    EXPECT_DOUBLE_EQ(item->framesPerSecond(), 50);
    EXPECT_DOUBLE_EQ(item->mediaFileDurationInSeconds(), 7.5);
    EXPECT_DOUBLE_EQ(item->durationInSeconds(), 7.5);
    EXPECT_EQ(item->validationErrorReason(), PlaylistItem::ValidationReasonNone);
    EXPECT_EQ(item->displayName(), QStringLiteral("still"));
}

TEST_F(PlaylistValidationTest, MediaInformationFillsTheItemAndAsksForAThumbnail)
{
    const QString path = writeFile(folder, QStringLiteral("clip.mov"));
    auto item = addClipAt(path);
    document->validatePlaylistItem(item);
    // Without a drop-frame key, a rate that is not a whole number of
    // thousandths counts as drop frame.
    QVariantMap information = movieInformation(30000.0 / 1001, 40);
    // The code is given as a number and must come back as the readable type name CEA-608.
    information.insert(QStringLiteral("itemClosedCaptionCodec"), 0x63363038u); // 'c608'
    information.insert(QStringLiteral("itemMetadata"), QVariantMap{{QStringLiteral("title"), QStringLiteral("News")}});
    information.insert(QStringLiteral("itemMediaFileDisplayWidth"), 1440);
    information.insert(QStringLiteral("itemMediaFileDisplayHeight"), 1081);
    // The output runs at the clip's own rate, so the frame rate comparison has nothing to report
    // here.
    player.framesPerSecondAnswer = 30000.0 / 1001;
    ASSERT_TRUE(player.completeValidation(path, information));
    // 30000 / 1001 is about 29.97003, or 29970.03 thousandths: not a whole number, so drop frame
    // is set.
    EXPECT_TRUE(item->dropFrame());
    EXPECT_EQ(item->availableClosedCaptionTypes(), QStringList{QStringLiteral("CEA-608")});
    EXPECT_EQ(item->metadata().value(QStringLiteral("title")).toString(), QStringLiteral("News"));
    EXPECT_EQ(item->mediaFileDisplaySize(), QSizeF(1440, 1081));

    // 1081 x 120 / 1440 = 90.08: 90 pixels high, at half the duration.
    const auto thumbnailCalls = player.recorder.calls();
    // The calls were copied into a local list first. Both iterators must come from one list that
    // stays unchanged, and the recorder may go on recording.
    const auto call = std::find_if(thumbnailCalls.cbegin(), thumbnailCalls.cend(), [](const RecordedCall &c) {
        return c.name == QStringLiteral("getThumbnailOfMediaFileAtPath");
    });
    ASSERT_NE(call, thumbnailCalls.cend());
    // After the path come the width, the height and the time of the wanted picture: 120 wide, 90
    // high, and 40 s / 2 = 20 s into the file.
    EXPECT_EQ(call->arguments.at(1).toInt(), 120);
    EXPECT_EQ(call->arguments.at(2).toInt(), 90);
    EXPECT_DOUBLE_EQ(call->arguments.at(3).toDouble(), 20);

    // No picture twice: the default video thumbnail.
    ASSERT_TRUE(player.completeThumbnail(path, QByteArray()));
    // This succeeds only if a request is still pending after the first empty answer. The default
    // picture is checked after both answers.
    ASSERT_TRUE(player.completeThumbnail(path, QByteArray()));
    EXPECT_EQ(item->thumbnailData(), QByteArrayLiteral("default-video-thumbnail"));
    // A lower bound, so further notices to the window do not break the test.
    EXPECT_GE(window->recorder.count(QStringLiteral("playlistDidChangeForItem")), 4);
}

TEST_F(PlaylistValidationTest, OfflineAndInvalidAnswersWriteTheirLines)
{
    player.framesPerSecondAnswer = 50;
    // This file is never created, while broken.mov exists, so the two clips stand for a missing
    // file and an unreadable one.
    const QString missing = QDir(folder).filePath(QStringLiteral("gone.mov"));
    const QString broken = writeFile(folder, QStringLiteral("broken.mov"));
    auto offline = addClipAt(missing);
    auto invalid = addClipAt(broken);
    document->validateUnvalidatedPlaylistItems();
    // The error number decides the status: 1 makes the item offline with the reason file not
    // found, while 10 makes it invalid and is kept as the reason.
    ASSERT_TRUE(player.completeValidation(missing, {{QStringLiteral("itemIsValidMediaFile"), false},
                                                    {QStringLiteral("itemValidationErrorKey"), 1}}));
    ASSERT_TRUE(player.completeValidation(broken, {{QStringLiteral("itemIsValidMediaFile"), false},
                                                   {QStringLiteral("itemValidationErrorKey"), 10}}));
    EXPECT_EQ(offline->validationStatus(), PlaylistItem::ValidationStatusOffline);
    EXPECT_EQ(offline->validationErrorReason(), PlaylistItem::ValidationReasonFileNotFound);
    // A clip that was never opened has no rate of its own and takes the output's.
    EXPECT_DOUBLE_EQ(offline->framesPerSecond(), 50);
    EXPECT_EQ(invalid->validationStatus(), PlaylistItem::ValidationStatusInvalid);
    EXPECT_EQ(invalid->validationErrorReason(), 10);
    ASSERT_EQ(services.asRunLines.size(), 2);
    // The lines follow the order in which the answers were delivered, not the order of the
    // playlist.
    EXPECT_EQ(services.asRunLines[0].text, QStringLiteral("CLIP %1 is offline").arg(missing));
    EXPECT_EQ(services.asRunLines[1].text, QStringLiteral("CLIP %1 is invalid").arg(broken));
    EXPECT_EQ(document->missingOrInvalidClipsCount(), 2);
    EXPECT_FALSE(document->hasUnvalidatedPlaylistItems());
}

TEST_F(PlaylistValidationTest, AClipPathHoldingTabsAndLineEndsStaysOneFieldOfItsLine)
{
    // A playlist file may name any path: its TABs and line ends must not
    // add fields or lines to the as-run log.
    const QString missing = QDir(folder).filePath(QStringLiteral("gone\tfield\r\nforged.mov"));
    addClipAt(missing);
    document->validateUnvalidatedPlaylistItems();
    // The request still carries the raw path, control characters included; only the logged text is
    // changed. Each of them becomes one space, so CR and LF together leave two spaces before
    // "forged".
    ASSERT_TRUE(player.completeValidation(missing, {{QStringLiteral("itemIsValidMediaFile"), false},
                                                    {QStringLiteral("itemValidationErrorKey"), 1}}));
    ASSERT_EQ(services.asRunLines.size(), 1);
    EXPECT_EQ(services.asRunLines[0].text,
              QStringLiteral("CLIP %1 is offline").arg(QDir(folder).filePath(QStringLiteral("gone field  forged.mov"))));
}

TEST_F(PlaylistValidationTest, ValidatingAllLooksAtFilesInTheBackgroundAndReloadsTheWindow)
{
    const QString path = writeFile(folder, QStringLiteral("clip.mov"));
    auto item = addClipAt(path);
    document->validatePlaylistItem(item);
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 20)));
    // The date has to be read while the file still exists. It makes the item look unchanged and
    // valid, so only the file's disappearance can change its status.
    item->setMediaFileLastModificationDate(PlaylistItem::lastModificationDateOfFileAtURL(item->mediaFileURL()));
    ASSERT_TRUE(QFile::remove(path));
    // Reloads caused by the first validation must not end the wait below too early.
    window->recorder.clear();

    document->validateAllPlaylistItems();
    // The files are looked at in the background, so the status may be read only after the window
    // has been told to reload. A timeout ends the test here.
    ASSERT_TRUE(spinUntil([&] { return window->recorder.count(QStringLiteral("reloadDurationAndInOutPoints")) > 0; }));
    EXPECT_EQ(item->validationStatus(), PlaylistItem::ValidationStatusOffline);
}

TEST_F(PlaylistValidationTest, AReplacementIsValidated)
{
    addClips({QStringLiteral("a")});
    const QString path = writeFile(folder, QStringLiteral("new.mov"));
    auto replacement = clipAt(path);
    // The replacement starts its own validation: the test never calls validatePlaylistItem, yet
    // one request is recorded.
    document->replaceClipAtIndex(0, replacement);
    EXPECT_EQ(player.recorder.count(QStringLiteral("validateMediaFileAtPath")), 1);
    ASSERT_TRUE(player.completeValidation(path, movieInformation(25, 9)));
    EXPECT_EQ(replacement->validationStatus(), PlaylistItem::ValidationStatusValid);
    // The playlist's total follows the answer: the only clip left is the 9 s replacement.
    EXPECT_DOUBLE_EQ(document->playlistDurationInSeconds(), 9);
}
