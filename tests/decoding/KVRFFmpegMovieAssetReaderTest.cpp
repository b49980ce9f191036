/*
 * Exercises the FFmpeg-backed movie reader from outside, by loading fixture files and comparing
 * what it reports with known properties of each clip. Most tests get their reader from
 * loadedMovieReader and query it straight away, so they rely on the load being over by then. The
 * last two start the load themselves, because they look at what happens while it runs on another
 * thread: who keeps the reader alive, and which times can be seen. Failed loads still hand back a
 * reader, which then carries the validation error.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

using decodingtest::loadedMovieReader;
using vantelo::test::fixturePath;

TEST(KVRFFmpegMovieAssetReader, AssetTypeByContainer)
{
    // The types are coarser than the containers: an MP4 file counts as QuickTime, and a transport
    // stream and a VOB share the MPEG type.
    const struct {
        const char *file;
        int32_t type;
    } cases[] = {
        {"prores_1080p25.mov", KVRAssetTypeQuickTime},
        {"h264_720p50.mp4", KVRAssetTypeQuickTime},
        {"mpeg2_422_1080i5994.mxf", KVRAssetTypeMXF},
        {"h264_720p50.ts", KVRAssetTypeMPEG},
        {"mpeg2_pal.vob", KVRAssetTypeMPEG},
        {"dv_pal.dv", KVRAssetTypeDV},
        {"dv_pal.avi", KVRAssetTypeAVI},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const auto reader = loadedMovieReader(fixturePath(QString::fromLatin1(c.file)));
        EXPECT_TRUE(reader->isValid());
        EXPECT_EQ(reader->validationError(), KVRAssetValidationErrorNone);
        EXPECT_EQ(reader->assetType(), c.type);
        EXPECT_TRUE(reader->isOpen());
    }
}

TEST(KVRFFmpegMovieAssetReader, MediaInformationOfAQuickTimeMovie)
{
    const auto reader = loadedMovieReader(fixturePath(QStringLiteral("prores_1080p25.mov")));
    ASSERT_TRUE(reader->isValid());
    EXPECT_DOUBLE_EQ(reader->duration().seconds(), 2.0);
    EXPECT_EQ(reader->outPoint(), reader->duration());
    EXPECT_DOUBLE_EQ(reader->framerate(), 25.0);
    // The rate is held as a fraction, value over timescale, so 25/1 is 25 frames per second. A
    // frame duration is the other way up, as 1001/30000 in the time code test.
    EXPECT_EQ(reader->frameRateAsCMTime(), platform::MediaTime(25, 1));
    EXPECT_EQ(reader->decodedFrameSize(), QSizeF(1920, 1080));
    EXPECT_EQ(reader->displaySize(), QSizeF(1920, 1080));
    EXPECT_EQ(reader->numberOfAudioTracks(), 1);
    EXPECT_EQ(reader->numberOfAudioChannels(), 2);
    EXPECT_TRUE(reader->isIFrameOnlyCodec());
    EXPECT_FALSE(reader->isInterlaced());
    EXPECT_NE(reader->codecContext(), nullptr);
    EXPECT_EQ(reader->startOffset().value(), 0);
    // Track indexes start at zero, so with a single track index 1 is already past the end and must
    // give null.
    EXPECT_EQ(reader->audioFormatDescriptionForTrackIndex(1), nullptr);
    EXPECT_EQ(reader->timeCodeFormatDescription(), nullptr);
    EXPECT_TRUE(reader->firstTimeCode().isNull());
    EXPECT_EQ(reader->closedCaptionFormatDescription(), nullptr);
    EXPECT_TRUE(reader->metadata().isEmpty()); // not asked for

    // The per-stream records: the video's, and the audio track's index.
    ASSERT_NE(reader->streamDictionary(0), nullptr);
    EXPECT_FALSE(reader->streamDictionary(0)->isBeyondOutPoint);
    // Streams are numbered across the whole file, audio tracks only among themselves: stream 1
    // here is audio track 0.
    ASSERT_NE(reader->streamDictionary(1), nullptr);
    EXPECT_EQ(reader->streamDictionary(1)->index, 0);

    // The file came through the pages: at least one page read was counted.
    EXPECT_GE(reader->diskReadPerformanceCpt(), 10);
    EXPECT_GE(reader->diskReadPerformanceElapsedTime(), 0.0);
}

TEST(KVRFFmpegMovieAssetReader, LoadingAgainGivesTheSameInformation)
{
    auto reader = loadedMovieReader(fixturePath(QStringLiteral("pcm_layouts.mov")));
    ASSERT_TRUE(reader->isValid());
    EXPECT_EQ(reader->numberOfAudioTracks(), 8);
    EXPECT_EQ(reader->numberOfAudioChannels(), 8);
    // The second load runs on the same reader. Were the tracks added to those of the first load,
    // the counts below would be 16 instead of 8.
    ASSERT_TRUE(decodingtest::loadAndWait(*reader));
    EXPECT_TRUE(reader->isValid());
    EXPECT_EQ(reader->numberOfAudioTracks(), 8);
    EXPECT_EQ(reader->numberOfAudioChannels(), 8);
    EXPECT_NE(reader->audioFormatDescriptionForTrackIndex(7), nullptr);
    EXPECT_EQ(reader->audioFormatDescriptionForTrackIndex(8), nullptr);
}

TEST(KVRFFmpegMovieAssetReader, MetadataOfQuickTimeFilesWhenAsked)
{
    const auto reader = loadedMovieReader(fixturePath(QStringLiteral("h264_2997_dftc.mov")), true);
    ASSERT_TRUE(reader->isValid());
    const QVariantMap metadata = reader->metadata();
    EXPECT_EQ(metadata.value(QStringLiteral("title")).toString(), QStringLiteral("Drop-frame bars"));
    EXPECT_FALSE(metadata.contains(QStringLiteral("meta")));

    // Only QuickTime files carry metadata here.
    const auto mxf = loadedMovieReader(fixturePath(QStringLiteral("imx50_pal.mxf")), true);
    // Checked first, since a failed load could leave the metadata empty too and the next
    // expectation would prove nothing.
    ASSERT_TRUE(mxf->isValid());
    EXPECT_TRUE(mxf->metadata().isEmpty());
}

TEST(KVRFFmpegMovieAssetReader, FirstTimeCodeOfADropFrameTimeCodeTrack)
{
    const auto reader = loadedMovieReader(fixturePath(QStringLiteral("h264_2997_dftc.mov")));
    ASSERT_TRUE(reader->isValid());
    const auto timeCode = reader->timeCodeFormatDescription();
    ASSERT_TRUE(timeCode);
    EXPECT_EQ(timeCode->mediaType(), platform::FormatDescription::kMediaTypeTimeCode);
    EXPECT_EQ(timeCode->mediaSubType(), platform::FourCC("tmcd"));
    // The quanta are the whole frame numbers in a time code second, 30, although the real rate is
    // 30000/1001, about 29.97.
    EXPECT_EQ(timeCode->timeCodeFrameQuanta(), 30u);
    // Masked, so that other flags may be set without failing the test.
    EXPECT_EQ(timeCode->timeCodeFlags() & platform::FormatDescription::kTimeCodeFlagDropFrame,
              platform::FormatDescription::kTimeCodeFlagDropFrame);
    EXPECT_EQ(timeCode->timeCodeFrameDuration(), platform::MediaTime(1001, 30000));
    EXPECT_TRUE(reader->isDropFrame());
    // One hour at 30 numbers a second is 108000. Drop-frame counting skips two numbers each minute
    // except every tenth, 54 times in the hour, so 108 go and 107892 remain.
    EXPECT_EQ(reader->firstFrameNumber(), 107892); // 01:00:00;00 counted in frames
    EXPECT_EQ(reader->firstTimeCode(), QStringLiteral("01:00:00;00"));
    EXPECT_NEAR(reader->framerate(), 29.97, 0.01);
    // The sample looked at waits in the buffer for reading.
    EXPECT_GT(reader->bufferedPacketCount(), 0u);
}

TEST(KVRFFmpegMovieAssetReader, ValidationErrors)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("invalid"));
    const QString text = QDir(folder).filePath(QStringLiteral("notes.mov"));
    {
        // The inner scope closes the file, which puts the text on disk before a reader opens it.
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("This is a text file, not a movie.\nIt only has the name of one.\n");
    }
    const QString empty = QDir(folder).filePath(QStringLiteral("empty.mov"));
    // Opening for writing creates the file, and the temporary closes it at the end of the
    // statement, leaving zero bytes.
    QFile(empty).open(QIODevice::WriteOnly);
    const QString directory = QDir(folder).filePath(QStringLiteral("folder.mov"));
    // A folder with a movie's name exists but cannot be read as a file, which sets its error apart
    // from both the missing and the unsupported case.
    ASSERT_TRUE(QDir().mkpath(directory));

    const struct {
        QString path;
        int32_t error;
        const char *logged;
    } cases[] = {
        {QDir(folder).filePath(QStringLiteral("missing.mov")), KVRAssetValidationErrorFileMissing, nullptr},
        {text, KVRAssetValidationErrorUnsupportedFile, "Could not open file... (error "},
        {empty, KVRAssetValidationErrorUnsupportedFile, "Could not open file... (error "},
        {directory, KVRAssetValidationErrorCannotOpen, "Could not open file... (error "},
        {fixturePath(QStringLiteral("aac_only.mov")), KVRAssetValidationErrorNoVideoTrack, "No video track"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.path));
        // A sound-only QuickTime file is a movie by its type.
        ASSERT_TRUE(KVRAssetReader::fileURLIsValidAsset(QUrl::fromLocalFile(c.path)));
        // Set up before the load, so that the lines the load logs fall inside the window.
        const decodingtest::TechnicalLogWindow log;
        const auto reader = loadedMovieReader(c.path);
        EXPECT_FALSE(reader->isValid());
        EXPECT_EQ(reader->validationError(), c.error);
        EXPECT_EQ(reader->videoFormatDescription(), nullptr);
        // A null text means that the log is not checked for this case, not that it must be empty.
        if (c.logged) {
            const QString lines = log.linesSoFar();
            EXPECT_TRUE(lines.contains(QLatin1String(c.logged))) << qPrintable(lines);
        }
    }
}

TEST(KVRFFmpegMovieAssetReader, ASoundOnlyMovieFailsAgainWhenLoadedAgain)
{
    auto reader = loadedMovieReader(fixturePath(QStringLiteral("aac_only.mov")));
    EXPECT_EQ(reader->validationError(), KVRAssetValidationErrorNoVideoTrack);
    EXPECT_TRUE(reader->isOpen()); // the file stays open until closed or released
    // True here says only that the load came to its end; whether it succeeded is told by isValid.
    ASSERT_TRUE(decodingtest::loadAndWait(*reader));
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->validationError(), KVRAssetValidationErrorNoVideoTrack);
    reader->close();
    EXPECT_FALSE(reader->isOpen());
}

TEST(KVRFFmpegMovieAssetReader, HandlerRunsOnTheLoadQueueAndHoldsTheReader)
{
    // Watches the reader's lifetime without prolonging it.
    std::weak_ptr<KVRFFmpegMovieAssetReader> weak;
    std::atomic<bool> done{false};
    std::atomic<bool> valid{false};
    {
        auto reader = KVRFFmpegMovieAssetReader::create(QUrl::fromLocalFile(fixturePath(QStringLiteral("dv_pal.dv"))));
        weak = reader;
        // The handler captures a plain pointer on purpose: a shared one would keep the reader
        // alive by itself, and the test would no longer show that the load does.
        KVRFFmpegMovieAssetReader *raw = reader.get();
        reader->loadInfoWithMetadata(false, [raw, &done, &valid] {
            valid = raw->isValid();
            // Set last, so that whoever sees done as true also sees the final value of valid.
            done = true;
        });
        // The caller lets go at once; the load keeps the reader.
    }
    ASSERT_TRUE(vantelo::test::spinUntil([&] { return done.load(); }, std::chrono::seconds(60)));
    EXPECT_TRUE(valid.load());
    // The load may let go of the reader only after the handler has returned, hence the wait
    // instead of an immediate check.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return weak.expired(); }, std::chrono::seconds(10)));
}

// A player asks every clip of its queue how long it has left, a clip still
// loading too: the times are read from another thread while the load writes
// them, and come out either as before the load or as loaded.
TEST(KVRFFmpegMovieAssetReader, TimesAskedWhileTheReaderLoadsAreTheUnloadedOrTheLoadedOnes)
{
    auto reader = KVRFFmpegMovieAssetReader::create(QUrl::fromLocalFile(fixturePath(QStringLiteral("prores_1080p25.mov"))));
    std::atomic<bool> done{false};
    reader->loadInfoWithMetadata(false, [&done] { done = true; });
    // Odd values are collected and reported once after the loop, which may go round a great many
    // times.
    QStringList unexpected;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The deadline ends the loop if the load never finishes; the assertion on done then tells that
    // case apart.
    while (!done.load() && std::chrono::steady_clock::now() < deadline) {
        for (const double seconds : {reader->duration().seconds(), reader->outPoint().seconds()}) {
            // Exact comparison is meant: 0 is the time before the load and 2.0 the clip's length.
            // A half-written time, such as a new value over an old timescale, would give some
            // other number.
            if (seconds != 0 && seconds != 2.0)
                unexpected.append(QString::number(seconds));
        }
        EXPECT_EQ(reader->inPoint().seconds(), 0);
    }
    ASSERT_TRUE(done.load());
    EXPECT_TRUE(unexpected.isEmpty()) << qPrintable(unexpected.join(QStringLiteral(", ")));
    // Without this, a reader stuck at 0 would pass the loop above.
    EXPECT_DOUBLE_EQ(reader->outPoint().seconds(), 2.0);
}
