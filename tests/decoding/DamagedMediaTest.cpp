/*
 * Feeds damaged media to the asset readers and checks that each file is either refused with a
 * known validation error or still described as usable video. Two tests write variants of the same
 * fixtures into a temporary folder, one cutting them short and one overwriting bytes near both
 * ends, and pass each to one shared check. A third gives the reader factory named pipes under
 * media names and bounds the time it may take. A crash or a hang counts as much as a wrong answer
 * here.
 */
#include <gtest/gtest.h>

#include "DecodingTestSupport.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <random>
#include <set>

using vantelo::test::fixturePath;

namespace {

// Each fixture goes through six truncations and six corruptions, so a new entry adds twelve files
// to write and load.
const char *const kSources[] = {
    "h264_2997_dftc.mov", "pcm_layouts.mov", "dnxhd_1080p25.mov", "imx50_pal.mxf", "dnxhd_1080i25.mxf",
    "mpeg2_pal.vob",      "h264_720p50.ts",  "dvcpro_pal.dv",     "dv_pal.avi",
};

// The errors a refusal may carry. KVRAssetValidationErrorNone is left out on purpose: a reader
// that is invalid yet names no error fails the check.
const std::set<int32_t> kValidationErrors{KVRAssetValidationErrorFileMissing, KVRAssetValidationErrorCannotOpen,
                                          KVRAssetValidationErrorNoStreamInformation,
                                          KVRAssetValidationErrorNoUsableFormat, KVRAssetValidationErrorNoVideoTrack,
                                          KVRAssetValidationErrorUnsupportedFile};

// Returns the path of the written file. The QFile closes as it goes out of scope, so the bytes are
// flushed before the caller opens the path.
QString writeVariant(const QString &folder, const QString &name, const QByteArray &bytes)
{
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return path;
}

// Loads the damaged file: the handler comes, and the reader either refuses
// it with one of its validation errors or describes a usable video stream.
void expectLoadedOrRefused(const QString &path, bool mustBeRefused)
{
    // The file name holds the fixture and the size or seed, which is enough to make a failing
    // variant again.
    SCOPED_TRACE(qPrintable(path));
    const auto reader = decodingtest::loadedMovieReader(path, true);
    if (reader->isValid()) {
        // With mustBeRefused false either outcome passes; with true a valid reader is a failure.
        EXPECT_FALSE(mustBeRefused);
        EXPECT_NE(reader->videoFormatDescription(), nullptr);
        EXPECT_TRUE(reader->duration().isNumeric());
        EXPECT_EQ(reader->validationError(), KVRAssetValidationErrorNone);
    } else {
        EXPECT_TRUE(kValidationErrors.count(reader->validationError())) << reader->validationError();
    }
    // Whatever was found, the answers stay answerable.
    reader->displaySize();
    // The results are dropped: the calls only have to return, on a refused reader as well.
    reader->framerate();
    reader->firstTimeCode();
    for (int i = 0; i < reader->numberOfAudioTracks(); ++i)
        EXPECT_NE(reader->audioFormatDescriptionForTrackIndex(i), nullptr);
}

} // namespace

TEST(DamagedMedia, TruncatedFilesAreRefusedOrReadWithinTheirBytes)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("truncated"));
    for (const char *source : kSources) {
        QFile file(fixturePath(QString::fromLatin1(source)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << source;
        const QByteArray bytes = file.readAll();
        const QString suffix = QStringLiteral(".") + QFileInfo(file.fileName()).suffix();
        // From a few bytes up to a file that lacks only its last byte. left() gives the whole
        // array when a size exceeds the file.
        for (qsizetype size : {qsizetype(8), qsizetype(100), qsizetype(1000), qsizetype(10000), bytes.size() / 2,
                               bytes.size() - 1}) {
            // The suffix is repeated at the end, as in "dv_pal.avi-100.avi", so the variant keeps
            // the extension of its source.
            const QString path = writeVariant(folder, QStringLiteral("%1-%2%3").arg(QString::fromLatin1(source)).arg(size).arg(suffix),
                                              bytes.left(size));
            // At 8 and 100 bytes refusal is required; from 1000 on the reader may find enough to
            // go by.
            expectLoadedOrRefused(path, size <= 100);
        }
    }
}

TEST(DamagedMedia, CorruptedHeadersAndTailsAreRefusedOrReadWithinTheirBytes)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("corrupted"));
    for (const char *source : kSources) {
        QFile file(fixturePath(QString::fromLatin1(source)));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << source;
        const QByteArray original = file.readAll();
        const QString suffix = QStringLiteral(".") + QFileInfo(file.fileName()).suffix();
        // The seed fixes the damage, so a failure comes back on the next run, and also sets its
        // amount: 40 writes for seed 1, 240 for seed 6.
        for (unsigned seed = 1; seed <= 6; ++seed) {
            // Scatter wrong bytes over where the headers and indexes lie: the
            // first and the last 64 KiB.
            std::mt19937 random(seed);
            // A fresh copy for each seed, so damage does not add up from one variant to the next.
            QByteArray bytes = original;
            // For a file under 64 KiB the zone is the whole file, and the two ends overlap.
            const qsizetype zone = std::min<qsizetype>(65536, bytes.size());
            for (int i = 0; i < 40 * int(seed); ++i) {
                const qsizetype offset = std::uniform_int_distribution<qsizetype>(0, zone - 1)(random);
                // Odd steps hit the head, even steps the tail. Offset 0 gives the last byte and
                // offset zone - 1 gives size - zone, which is 0 at the lowest, so the index stays
                // inside the array.
                const qsizetype at = (i % 2) ? offset : bytes.size() - 1 - offset;
                bytes[at] = char(std::uniform_int_distribution<int>(0, 255)(random));
            }
            const QString path =
                writeVariant(folder, QStringLiteral("%1-seed%2%3").arg(QString::fromLatin1(source)).arg(seed).arg(suffix), bytes);
            // Random bytes may miss whatever the reader relies on, so refusal cannot be demanded.
            expectLoadedOrRefused(path, false);
        }
    }
}

// A pipe named as a movie, a sound file or a still (a playlist line pointing
// at one) is refused at once by each reader, never waited on.
TEST(DamagedMedia, APipeNamedAsMediaIsRefusedAtOnce)
{
    const QString folder = vantelo::test::makeTempFolder(QStringLiteral("pipes"));
    for (const char *name : {"clip.mov", "sound.wav", "still.png"}) {
        SCOPED_TRACE(name);
        const QString pipe = QDir(folder).filePath(QLatin1String(name));
        ASSERT_TRUE(vantelo::test::makeFifo(pipe));
        // Opening a pipe for reading normally blocks until a writer comes. The limit turns such a
        // wait into a failed test, and as the factory call runs inside it too, a wait while
        // choosing the reader also counts.
        const bool ended = vantelo::test::endsWithin(
            std::chrono::seconds(20),
            [&] {
                const auto reader = KVRAssetReader::assetReaderWithFileURL(QUrl::fromLocalFile(pipe));
                if (!reader)
                    return; // no reader takes it at all
                EXPECT_TRUE(decodingtest::loadAndWait(*reader, true));
                EXPECT_FALSE(reader->isValid());
                EXPECT_TRUE(kValidationErrors.count(reader->validationError())) << reader->validationError();
            },
            pipe);
        EXPECT_TRUE(ended);
    }
}
