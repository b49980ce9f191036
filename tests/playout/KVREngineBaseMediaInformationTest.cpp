/*
 * Checks the media jobs KVREngineBase runs for a file: reading its information into a map and
 * making its thumbnail. The information tests go through one helper that starts the job, runs the
 * main thread's loop until the callback has come and hands back the map, which is then compared
 * with expected keys, value kinds and values. The thumbnail tests cover the form that answers
 * through a callback and the form that blocks its caller. The last test replaces the engine's job
 * factory and time limit through static functions, so its calls that need a real generator have to
 * come before that.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRAssetThumbnailGenerator.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"
#include "platform/FourCC.h"
#include "tests/doubles/TechnicalLogWindow.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QSet>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;
using namespace KVRItemDictionary;
using platform::FourCC;
using vantelo::test::fixturePath;
using vantelo::test::spinUntil;

namespace {

// Readable QStrings in failure messages.
std::string text(const QStringList &list)
{
    return list.join(QStringLiteral(", ")).toStdString();
}

// The media-information result of a file, through the job queue with the
// real readers.
QVariantMap mediaInformation(const QString &path)
{
    // An optional keeps "no answer yet" apart from an answer that is an empty map, so the wait
    // below ends on either kind of result.
    std::optional<QVariantMap> answer;
    bool onMain = false;
    KVREngineBase::loadInfoDictionaryForURL(QUrl::fromLocalFile(path), [&](const QVariantMap &result) {
        // The queue has to be asked inside the callback; after the wait the code is on the test's
        // own thread whatever thread the answer came on.
        onMain = platform::Dispatch::mainQueue()->isCurrent();
        answer = result;
    });
    // The answer is delivered on the main thread, so the wait has to keep that thread's loop
    // running; simply blocking here would hold back the very callback it waits for.
    if (!spinUntil([&] { return answer.has_value(); }, 30s)) {
        // A fatal ASSERT needs a function that returns void. This records the failure and returns
        // an empty map, so the remaining cases of a table still run.
        ADD_FAILURE() << "no answer for " << path.toStdString();
        return {};
    }
    EXPECT_TRUE(onMain);
    return *answer;
}

// The keys every result of a file a reader loaded carries.
const QStringList kLoadedKeys{itemURL, itemMediaFileDisplayWidth, itemMediaFileDisplayHeight, itemFrameRate,
                              itemFieldOrder, itemIsValidMediaFile};
// Built from kLoadedKeys, which has to stay defined above it: globals of one source file are
// initialised in the order they are written.
const QStringList kValidKeys = kLoadedKeys
    + QStringList{itemDuration, itemVideoCodec, itemNumberOfAudioStreams, itemIsStillImage, itemIsSoundOnly,
                  itemMetadata};
const QStringList kTimeCodeKeys{itemTimeCodeIsDropFrame, itemTimeCodeFramePerSecond, itemTimeCodeFirstFrameNumber,
                                itemTimeCodeFirstTimeCode};

// The value kind of each key a result may carry.
QMetaType::Type kindOf(const QString &key)
{
    // A key missing from this table gives UnknownType, which no valid value has, so a key newly
    // added to the results fails the kind check until it is entered here.
    static const QHash<QString, QMetaType::Type> kinds{
        {itemURL, QMetaType::QUrl},
        {itemMediaFileDisplayWidth, QMetaType::Double},
        {itemMediaFileDisplayHeight, QMetaType::Double},
        {itemFrameRate, QMetaType::Double},
        {itemFieldOrder, QMetaType::UInt},
        {itemIsValidMediaFile, QMetaType::Bool},
        {itemValidationErrorKey, QMetaType::Int},
        {itemDuration, QMetaType::Double},
        {itemVideoCodec, QMetaType::UInt},
        {itemNumberOfAudioStreams, QMetaType::Int},
        {itemIsStillImage, QMetaType::Bool},
        {itemIsSoundOnly, QMetaType::Bool},
        {itemAudioCodec, QMetaType::UInt},
        {itemClosedCaptionCodec, QMetaType::UInt},
        {itemMetadata, QMetaType::QVariantMap},
        {itemTimeCodeIsDropFrame, QMetaType::Bool},
        {itemTimeCodeFramePerSecond, QMetaType::UInt},
        {itemTimeCodeFirstFrameNumber, QMetaType::Int},
        {itemTimeCodeFirstTimeCode, QMetaType::QString},
    };
    return kinds.value(key, QMetaType::UnknownType);
}

} // namespace

// Runs a table of files through the real readers and holds each result to an exact key set, the
// kind of its values and the values the case names. The failing cases pair a name a reader takes
// with one that none takes, because only the first kind of result carries the URL, size, rate and
// field order.
TEST(KVREngineBaseMediaInformation, ResultKeysAndValuesByFile)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("information"));
    // Both text files get the same bytes, so the extension alone decides whether a reader takes
    // them. The QFile closes when the lambda returns, which puts the text on disk before a job
    // opens the path.
    const auto writeText = [&](const QString &name) {
        const QString path = QDir(folder).filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("This is a text file.\n");
        return path;
    };
    const QString textMovie = writeText(QStringLiteral("notes.mov"));
    const QString plainText = writeText(QStringLiteral("notes.txt"));

    // Values a case expects; keys not named here are only checked for their
    // presence and kind.
    const struct {
        QString path;
        QStringList keys; // exactly these
        // The time code case can be worked out: 01:00:00;00 at 30 frames per second is 3600 * 30 =
        // 108000 counted frames, less the two numbers dropped in 54 of the 60 minutes, 108000 -
        // 108 = 107892. The rate there is the whole number 30, while the movie's frame rate is
        // about 29.97.
        QVariantMap values;
    } cases[] = {
        // A reader takes the name but finds no file, or no reader takes it.
        {QDir(folder).filePath(QStringLiteral("missing.mov")), kLoadedKeys + QStringList{itemValidationErrorKey},
         {{itemIsValidMediaFile, false}, {itemValidationErrorKey, 1}}},
        {QDir(folder).filePath(QStringLiteral("missing.xyz")), {itemIsValidMediaFile, itemValidationErrorKey},
         {{itemIsValidMediaFile, false}, {itemValidationErrorKey, 1}}},
        // A file that is there but is no media: by the reader, or with none.
        {textMovie, kLoadedKeys + QStringList{itemValidationErrorKey},
         {{itemIsValidMediaFile, false}, {itemValidationErrorKey, 10}}},
        {plainText, {itemIsValidMediaFile, itemValidationErrorKey},
         {{itemIsValidMediaFile, false}, {itemValidationErrorKey, 10}}},
        {fixturePath(QStringLiteral("tone_48k_stereo.wav")), kValidKeys + QStringList{itemAudioCodec},
         {{itemIsValidMediaFile, true},
          {itemIsSoundOnly, true},
          {itemIsStillImage, false},
          {itemAudioCodec, FourCC("lpcm").value()},
          {itemNumberOfAudioStreams, 1},
          {itemVideoCodec, 0u}}},
        {fixturePath(QStringLiteral("bars_1920x1080.png")), kValidKeys,
         {{itemIsValidMediaFile, true},
          {itemIsStillImage, true},
          {itemIsSoundOnly, false},
          {itemMediaFileDisplayWidth, 1920.0},
          {itemMediaFileDisplayHeight, 1080.0},
          {itemNumberOfAudioStreams, 0}}},
        {fixturePath(QStringLiteral("h264_2997_dftc.mov")), kValidKeys + kTimeCodeKeys,
         {{itemIsValidMediaFile, true},
          {itemVideoCodec, FourCC("avc1").value()},
          {itemTimeCodeIsDropFrame, true},
          {itemTimeCodeFramePerSecond, 30u},
          {itemTimeCodeFirstFrameNumber, 107892},
          {itemTimeCodeFirstTimeCode, QStringLiteral("01:00:00;00")},
          {itemMediaFileDisplayWidth, 320.0},
          {itemMediaFileDisplayHeight, 240.0}}},
        {fixturePath(QStringLiteral("h264_720p50.mp4")), kValidKeys + QStringList{itemAudioCodec},
         {{itemIsValidMediaFile, true},
          {itemVideoCodec, FourCC("avc1").value()},
          {itemAudioCodec, FourCC("aac ").value()},
          {itemFrameRate, 50.0},
          {itemIsStillImage, false},
          {itemIsSoundOnly, false}}},
        // MPEG-2 gives its profile when it has one, else its code.
        {fixturePath(QStringLiteral("xdcam422_1080i25.mov")), kValidKeys,
         {{itemVideoCodec, FourCC("xd5c").value()}, {itemFieldOrder, 2u}}},
        {fixturePath(QStringLiteral("mpeg2_pal.vob")), kValidKeys + QStringList{itemAudioCodec},
         {{itemVideoCodec, FourCC("mp2v").value()}}},
        {fixturePath(QStringLiteral("captions_608.mov")), kValidKeys + QStringList{itemClosedCaptionCodec},
         {{itemClosedCaptionCodec, FourCC("c608").value()}}},
    };
    for (const auto &c : cases) {
        // All cases share the checks below, so the path is what tells in a failure message which
        // file was at fault.
        SCOPED_TRACE(c.path.toStdString());
        const QVariantMap result = mediaInformation(c.path);
        QStringList keys = result.keys();
        QStringList expected = c.keys;
        // With both lists sorted, the order in which a case adds its keys does not matter, while a
        // missing or an extra key still fails.
        keys.sort();
        expected.sort();
        EXPECT_EQ(keys, expected) << "got " << text(keys) << "\nwanted " << text(expected);
        // Kinds are checked apart from values because QVariant compares numbers across types: an
        // int 50 would equal the expected 50.0 and hide a changed type.
        for (auto it = result.cbegin(); it != result.cend(); ++it)
            EXPECT_EQ(it.value().typeId(), kindOf(it.key())) << it.key().toStdString();
        // A key the result lacks yields an invalid QVariant here, which does not equal the
        // expected value, so absence fails too.
        for (auto it = c.values.cbegin(); it != c.values.cend(); ++it)
            EXPECT_EQ(result.value(it.key()), it.value()) << it.key().toStdString() << " is "
                                                          << result.value(it.key()).toString().toStdString();
        // Results for files no reader takes have no URL, as their key lists above show.
        if (result.contains(itemURL)) {
            EXPECT_EQ(result.value(itemURL).toUrl(), QUrl::fromLocalFile(c.path));
        }
    }
}

TEST(KVREngineBaseMediaInformation, AValidMovieTellsItsDurationMetadataAndAudio)
{
    const QVariantMap movie = mediaInformation(fixturePath(QStringLiteral("h264_2997_dftc.mov")));
    // A tolerance is needed because whole frames at this rate do not add up to an even second: 30
    // frames last about 1.001 s.
    EXPECT_NEAR(movie.value(itemDuration).toDouble(), 1.0, 0.05);
    EXPECT_NEAR(movie.value(itemFrameRate).toDouble(), 29.97, 0.01);
    EXPECT_EQ(movie.value(itemMetadata).toMap().value(QStringLiteral("title")).toString(),
              QStringLiteral("Drop-frame bars"));
    EXPECT_EQ(movie.value(itemNumberOfAudioStreams).toInt(), 0);

    const QVariantMap sound = mediaInformation(fixturePath(QStringLiteral("tone_48k_stereo.wav")));
    EXPECT_NEAR(sound.value(itemDuration).toDouble(), 2.0, 0.01);
}

TEST(KVREngineBaseThumbnails, AJobAnswersWithTheGeneratorsTwoResultsOnTheMainThread)
{
    struct Answer
    {
        // Calls are counted rather than flagged, so that a handler called twice shows up.
        QByteArray thumbnail;
        uint32_t rowLength = 0;
        bool onMain = false;
        int calls = 0;
    };
    // The inner lambda's reference is to the caller's Answer, not to this lambda's parameter, so
    // it stays valid after the return. The Answer itself has to outlive the job.
    const auto ask = [](const QString &file, uint32_t format, Answer &answer) {
        KVREngineBase::thumbnailForURL(QUrl::fromLocalFile(fixturePath(file)), KVRDimensions{160, 90}, 0.5, false,
                                       format, [&answer](const QByteArray &thumbnail, uint32_t rowLength) {
                                           answer.thumbnail = thumbnail;
                                           answer.rowLength = rowLength;
                                           answer.onMain = platform::Dispatch::mainQueue()->isCurrent();
                                           ++answer.calls;
                                       });
    };
    Answer still;
    Answer movie;
    ask(QStringLiteral("bars_1920x1080.png"), KVRThumbnailFormatJPEG, still);
    ask(QStringLiteral("h264_720p50.mp4"), KVRThumbnailFormatBGRA, movie);
    // Both jobs are under way at once and may finish in either order, so the wait is for the two
    // together.
    ASSERT_TRUE(spinUntil([&] { return still.calls && movie.calls; }, 30s));
    // Keeps the loop running a little longer, giving a surplus second call time to arrive before
    // the counts are checked.
    vantelo::test::spinFor(100ms);

    EXPECT_EQ(still.calls, 1);
    EXPECT_TRUE(still.onMain);
    // A JPEG is a compressed stream without pixel rows, hence a row length of 0.
    EXPECT_EQ(still.rowLength, 0u);
    EXPECT_FALSE(QImage::fromData(still.thumbnail, "JPEG").isNull());

    EXPECT_EQ(movie.calls, 1);
    EXPECT_TRUE(movie.onMain);
    // Four bytes a pixel without padding: 160 * 4 = 640 bytes a row, and 640 * 90 = 57600 bytes in
    // all.
    EXPECT_EQ(movie.rowLength, 160u * 4);
    EXPECT_EQ(movie.thumbnail.size(), qsizetype(160 * 4 * 90));
}

TEST(KVREngineBaseThumbnails, TheSynchronousFormWaitsForTheGeneratorAtMostTheTimeLimit)
{
    const QByteArray jpeg = KVREngineBase::thumbnailForURL(
        QUrl::fromLocalFile(fixturePath(QStringLiteral("bars_1920x1080.png"))), KVRDimensions{160, 90}, 0, false);
    EXPECT_FALSE(QImage::fromData(jpeg, "JPEG").isNull());
    EXPECT_TRUE(KVREngineBase::thumbnailForURL(QUrl::fromLocalFile(QStringLiteral("/nowhere/missing.xyz")),
                                               KVRDimensions{160, 90}, 0, false)
                    .isNull());

    // A generator that never answers.
    auto kept = std::make_shared<std::vector<KVRAssetThumbnailGenerator::CompletionHandler>>();
    KVRMediaJobFactory silent;
    // The factory hands out a request that only stores the handler it is given. The caller
    // therefore gets no answer, and the test can deliver one later through the shared list.
    silent.thumbnailGeneratorWithFileURL = [kept](const QUrl &) -> KVRMediaJobFactory::ThumbnailRequest {
        return [kept](KVRDimensions, double, bool, int32_t, KVRAssetThumbnailGenerator::CompletionHandler handler) {
            kept->push_back(std::move(handler));
        };
    };
    KVREngineBase::setMediaJobFactory(silent);
    // Shortens the wait for this test; the limit belongs to the class, not to an object, and is
    // set back at the end.
    KVREngineBase::setMediaJobTimeLimit(200ms);
    // Has to exist before the call below, whose time-out message it is to catch.
    const vantelo::test::TechnicalLogWindow log;
    const auto started = std::chrono::steady_clock::now();
    const QByteArray none =
        KVREngineBase::thumbnailForURL(QUrl::fromLocalFile(QStringLiteral("/clips/stalled.mov")), KVRDimensions{160, 90},
                                       0, false);
    EXPECT_TRUE(none.isNull());
    // The lower bound shows that the call really waited and did not fail at once. A steady clock
    // is not moved by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - started, 200ms);
    // Fatal, because taking the front of an empty vector below would be undefined.
    ASSERT_EQ(kept->size(), 1u);
    // The answer that comes after the caller gave up finds nothing to write to.
    kept->front()(QByteArray("late"), 0);
    // Read after the late answer, so the count of one also covers anything that answer might have
    // logged. The limit appears in seconds: 200 ms as 0.2 s.
    const QString lines = log.linesSoFar();
    EXPECT_EQ(lines.count(QStringLiteral("Thumbnail of /clips/stalled.mov got no answer within 0.2 s")), 1)
        << qPrintable(lines);
    KVREngineBase::setMediaJobTimeLimit(KVREngineBase::kMediaJobTimeLimit);
}
