/*
 * Checks how a reader is chosen for a file name, what the reader base class answers before
 * anything is loaded, and how its counters and the shared mutex behave under several threads. The
 * choice goes through static functions that look at the URL, so most of those names have no file
 * behind them. The base class is reached through a small subclass that overrides nothing and only
 * opens up the time code fields. The threaded tests join their threads before they assert, so the
 * totals they compare are final.
 */
#include <gtest/gtest.h>

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/decoding/KVRMutex.h"
#include "TestSupport.h"

#include <QDir>
#include <QFile>
#include <QUrl>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The base reader's own answers, through a reader that changes nothing.
class PlainReader : public KVRAssetReader
{
public:
    // Plain new is used because std::make_shared could not reach the private constructor.
    static std::shared_ptr<PlainReader> create(const QUrl &url)
    {
        return std::shared_ptr<PlainReader>(new PlainReader(url));
    }
    // Fills the inherited fields from which isDropFrame() and firstTimeCode() work, standing in
    // for a file that carries time code. A second call replaces both values.
    void setTimeCodeDescription(std::shared_ptr<const platform::FormatDescription> description, int32_t firstFrame)
    {
        m_timeCodeFormatDescription = std::move(description);
        m_firstFrameNumber = firstFrame;
    }

private:
    explicit PlainReader(const QUrl &url) : KVRAssetReader(url) {}
};

// Builds a path in a temporary folder but creates no file there, so an answer about it cannot rest
// on file contents.
QUrl urlOf(const QString &name)
{
    return QUrl::fromLocalFile(QDir(vantelo::test::makeTempFolder(QStringLiteral("names"))).filePath(name));
}

} // namespace

TEST(KVRAssetReader, MovieReaderTakesMovieTypesAndItsOwnExtensionsWithoutReadingTheFile)
{
    // Files that do not exist: acceptance goes by the name alone.
    for (const char *name : {"clip.mov", "clip.MOV", "clip.mp4", "clip.mxf", "clip.ts", "CLIP.M2TS", "clip.m2t",
                             "clip.vob", "clip.mpg", "clip.dv", "clip.avi", "clip.mkv"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(KVRFFmpegMovieAssetReader::canOpenAssetWithFileURL(urlOf(QString::fromLatin1(name))));
        EXPECT_TRUE(KVRAssetReader::fileURLIsValidAsset(urlOf(QString::fromLatin1(name))));
    }
    for (const char *name : {"still.png", "still.jpg", "tone.wav", "tone.m4a", "notes.txt", "noextension"}) {
        SCOPED_TRACE(name);
        // Only the movie reader is asked here. The general check accepts names such as tone.wav,
        // because the sound reader takes them.
        EXPECT_FALSE(KVRFFmpegMovieAssetReader::canOpenAssetWithFileURL(urlOf(QString::fromLatin1(name))));
    }
    // The base class refuses even a name the movie reader accepts, so the factory has to ask the
    // concrete classes.
    EXPECT_FALSE(KVRAssetReader::canOpenAssetWithFileURL(urlOf(QStringLiteral("clip.mov"))));
}

TEST(KVRAssetReader, FactoryGivesAnUnopenedMovieReaderOrNothing)
{
    const QUrl movie = QUrl::fromLocalFile(vantelo::test::fixturePath(QStringLiteral("prores_1080p25.mov")));
    const std::shared_ptr<KVRAssetReader> reader = KVRAssetReader::assetReaderWithFileURL(movie);
    ASSERT_TRUE(reader);
    // The cast shows which class the factory picked. The raw pointer is borrowed and lives only as
    // long as the shared pointer above.
    auto *movieReader = dynamic_cast<KVRFFmpegMovieAssetReader *>(reader.get());
    ASSERT_NE(movieReader, nullptr);
    EXPECT_FALSE(movieReader->isOpen());
    EXPECT_EQ(reader->assetType(), KVRAssetTypeNone);
    // Not valid together with no error is the state before loading, so a false isValid() alone
    // does not mean that the file was refused.
    EXPECT_FALSE(reader->isValid());
    EXPECT_EQ(reader->validationError(), KVRAssetValidationErrorNone);
    EXPECT_EQ(reader->fileURL(), movie);
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 0); // no byte read

    // No reader takes a text file: nothing, and the outputs stay as they were.
    const QUrl text = urlOf(QStringLiteral("notes.txt"));
    EXPECT_EQ(KVRAssetReader::assetReaderWithFileURL(text), nullptr);
    // Both start as true so that a refused call which wrote false to them would be noticed.
    bool isImage = true;
    bool isAudioOnly = true;
    EXPECT_FALSE(KVRAssetReader::fileURLIsValidAsset(text, &isImage, &isAudioOnly));
    EXPECT_TRUE(isImage);
    EXPECT_TRUE(isAudioOnly);

    // A movie: neither image nor sound only; either output may be absent.
    EXPECT_TRUE(KVRAssetReader::fileURLIsValidAsset(movie, &isImage, &isAudioOnly));
    // The refused call left both true, so false here shows that an accepted file does write its
    // answers.
    EXPECT_FALSE(isImage);
    EXPECT_FALSE(isAudioOnly);
    EXPECT_TRUE(KVRAssetReader::fileURLIsValidAsset(movie, nullptr, nullptr));
}

TEST(KVRAssetReader, BaseAnswersAndSettings)
{
    auto reader = PlainReader::create(QUrl::fromLocalFile(QStringLiteral("/nowhere/clip.mov")));
    bool called = false;
    // The lambda holds a local by reference and nothing waits for it, which works only because the
    // base answers before the call returns.
    reader->loadInfoWithMetadata(true, [&] { called = true; });
    EXPECT_TRUE(called); // at once, on this thread

    // The values are plausible ones, so the refusals show that the base does not support these
    // settings, not that a range check failed. The sound reader, for one, accepts an in point.
    EXPECT_FALSE(reader->setDesiredDimensions(720, 576));
    EXPECT_FALSE(reader->setFrameDuration(platform::MediaTime(1, 25)));
    EXPECT_FALSE(reader->setDuration(platform::MediaTime(10, 1)));
    EXPECT_FALSE(reader->setInPoint(1));
    EXPECT_FALSE(reader->setOutPoint(2));

    EXPECT_TRUE(reader->setStartPosition(2.5));
    // Zero and negative positions are refused and must leave the earlier 2.5 in place.
    EXPECT_FALSE(reader->setStartPosition(0));
    EXPECT_FALSE(reader->setStartPosition(-1));
    EXPECT_DOUBLE_EQ(reader->startPosition(), 2.5);

    EXPECT_EQ(reader->inPoint(), platform::MediaTime(0, 1));
    // With no points set, the range runs from zero to the duration, which is itself zero before
    // loading.
    EXPECT_EQ(reader->outPoint(), reader->duration());
    EXPECT_EQ(reader->duration(), platform::MediaTime(0, 1));
    EXPECT_EQ(reader->frameRateAsCMTime(), platform::MediaTime(1, 1));
    EXPECT_EQ(reader->decodedFrameSize(), QSizeF(0, 0));
    EXPECT_EQ(reader->audioFormatDescriptionForTrackIndex(0), nullptr);
    EXPECT_EQ(reader->audioFormatDescriptionForTrackIndex(-1), nullptr);
    EXPECT_EQ(reader->nextSampleBufferForTrackIndex(nullptr), nullptr);
    EXPECT_TRUE(reader->metadata().isEmpty());
    EXPECT_FALSE(reader->isDropFrame());
    EXPECT_TRUE(reader->firstTimeCode().isNull());
}

TEST(KVRAssetReader, FirstTimeCodeAndDropFrameComeFromTheTimeCodeDescription)
{
    auto reader = PlainReader::create(QUrl());
    // Drop-frame counting skips two numbers a minute except in every tenth minute. One hour is
    // therefore 30 x 3600 - 2 x 54 = 107892 frames, which must read as exactly one hour, with a
    // semicolon before the frames.
    reader->setTimeCodeDescription(
        platform::FormatDescription::createTimeCode(platform::FormatDescription::kMediaTypeTimeCode,
                                                    platform::MediaTime(1001, 30000), 30,
                                                    platform::FormatDescription::kTimeCodeFlagDropFrame),
        107892);
    EXPECT_TRUE(reader->isDropFrame());
    EXPECT_EQ(reader->firstTimeCode(), QStringLiteral("01:00:00;00"));

    // Without the flag no numbers are skipped: 25 x 3600 = 90000 frames make one hour, written
    // with colons throughout. Using the same reader again also shows that the first answer was not
    // kept.
    reader->setTimeCodeDescription(platform::FormatDescription::createTimeCode(
                                       platform::FormatDescription::kMediaTypeTimeCode, platform::MediaTime(1, 25), 25, 0),
                                   90000);
    EXPECT_FALSE(reader->isDropFrame());
    EXPECT_EQ(reader->firstTimeCode(), QStringLiteral("01:00:00:00"));
}

TEST(KVRAssetReader, PerformanceCountersResetWhenAskedAndAddUpFromManyThreads)
{
    auto reader = PlainReader::create(QUrl());
    reader->didReadFrames(10, 0.25);
    reader->didReadFrames(0, 0.5);
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 10);
    EXPECT_EQ(reader->diskReadPerformanceCpt(), 0);
    // Each query resets its own counter only: the time is still 0.25 + 0.5 after the frame count
    // has been taken twice.
    EXPECT_DOUBLE_EQ(reader->diskReadPerformanceElapsedTime(), 0.75);
    EXPECT_DOUBLE_EQ(reader->diskReadPerformanceElapsedTime(), 0);

    // Queries and their resets never lose an addition made meanwhile.
    std::atomic<bool> stop{false};
    // A plain integer is enough, since the querier alone changes it until it is joined, and this
    // thread only afterwards.
    int64_t collected = 0;
    std::thread querier([&] {
        while (!stop.load())
            collected += reader->diskReadPerformanceCpt();
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t)
        writers.emplace_back([&] {
            for (int i = 0; i < 20000; ++i)
                reader->didReadFrames(1, 0);
        });
    for (auto &writer : writers)
        writer.join();
    // Set after the writers are done, so that the querier can keep resetting the counter for as
    // long as additions arrive.
    stop = true;
    querier.join();
    // Picks up what was added after the querier's last query. The sum must then be 3 x 20000: a
    // lost addition would make it smaller, one counted twice larger.
    collected += reader->diskReadPerformanceCpt();
    EXPECT_EQ(collected, 60000);
}

TEST(KVRMutex, OneInstanceThatExcludes)
{
    std::vector<std::thread> threads;
    std::atomic<KVRMutex *> seen[8] = {};
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&, t] {
            // Each thread fills its own slot. The index is captured by value because the loop goes
            // on changing it.
            seen[t] = &KVRMutex::sharedMutex();
            for (int i = 0; i < 200; ++i) {
                // Held to the end of the loop body, so both the increment and the decrement of the
                // inside count happen under the lock.
                KVRMutex::Locker lock;
                const int now = ++inside;
                int most = mostInside.load();
                // Raises the maximum without a lock. A failed exchange reloads the stored value,
                // so the loop ends when this thread has written its number or another has stored
                // one at least as large.
                while (now > most && !mostInside.compare_exchange_weak(most, now)) {
                }
                --inside;
            }
        });
    for (auto &thread : threads)
        thread.join();
    for (auto &instance : seen)
        EXPECT_EQ(instance.load(), &KVRMutex::sharedMutex());
    EXPECT_EQ(mostInside.load(), 1);

    // Unlocked from another thread than the one that locked.
    KVRMutex::sharedMutex().lock();
    // A std::mutex may only be unlocked by the thread that locked it, so the shared mutex must
    // allow more than that. The join makes sure the unlock has happened before the next lock,
    // which would otherwise hang.
    std::thread([] { KVRMutex::sharedMutex().unlock(); }).join();
    KVRMutex::sharedMutex().lock();
    KVRMutex::sharedMutex().unlock();
}
