/*
 * Chooses the reader class that fits a media file and supplies the default behaviour that concrete
 * readers build on. Choice runs through one ordered table: the first class that accepts the URL is
 * used both to create a reader and to answer whether the file is valid, so these answers agree.
 * The defaults describe an asset without content: no tracks, zero duration, no samples, and
 * settings that are mostly refused. Several defaults are computed through other virtual methods,
 * so a reader that overrides one of those changes the dependent answers too. Frame and time
 * counters for disk reading are kept under their own lock.
 */
#include "KVRIOLib/decoding/KVRAssetReader.h"

#include "KVRIOLib/decoding/KVRAudioAssetReader.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/decoding/KVRImageAssetReader.h"
#include "KVRIOLib/decoding/KVRTimeCodeUtilities.h"

#include <QMimeType>
#include <QStringList>

#include <array>

namespace {

// A reader class the factory asks, with what its acceptance means.
struct ReaderClass
{
    // Plain function pointers, since static class operations cannot be virtual. The lambdas in the
    // table convert to them only because they capture nothing.
    bool (*canOpenAssetWithFileURL)(const QUrl &);
    std::shared_ptr<KVRAssetReader> (*create)(const QUrl &);
    bool isImage;
    bool isAudioOnly;
};

// The readers a file is offered to, in this order: the movie reader, then the
// still-image reader, then the sound-file reader. The order decides for a file
// that several would take.
const std::array kReaderClasses{
    ReaderClass{&KVRFFmpegMovieAssetReader::canOpenAssetWithFileURL,
                [](const QUrl &url) -> std::shared_ptr<KVRAssetReader> {
                    return KVRFFmpegMovieAssetReader::create(url);
                },
                false, false},
    ReaderClass{&KVRImageAssetReader::canOpenAssetWithFileURL,
                [](const QUrl &url) -> std::shared_ptr<KVRAssetReader> { return KVRImageAssetReader::create(url); },
                true, false},
    ReaderClass{&KVRAudioAssetReader::canOpenAssetWithFileURL,
                [](const QUrl &url) -> std::shared_ptr<KVRAssetReader> { return KVRAudioAssetReader::create(url); },
                false, true},
};

// The single place where a class is chosen. The pointer leads into the constant table, so it stays
// valid for the whole run and is not to be freed; null means that every class refused.
const ReaderClass *readerClassForURL(const QUrl &fileURL)
{
    for (const ReaderClass &readerClass : kReaderClasses) {
        if (readerClass.canOpenAssetWithFileURL(fileURL))
            return &readerClass;
    }
    return nullptr;
}

} // namespace

KVRAssetReader::KVRAssetReader(const QUrl &fileURL)
    : m_fileURL(fileURL)
{
}

KVRAssetReader::~KVRAssetReader() = default;

// Accepts a type by its own name first, then by its ancestors. The prefix carries its slash, so
// "video/" cannot match a longer top-level name that merely begins with "video".
bool KVRAssetReader::mimeTypeIsOfMediaType(const QMimeType &type, QLatin1String prefix)
{
    // An unrecognised type is refused before its name is looked at.
    if (!type.isValid())
        return false;
    if (type.name().startsWith(prefix))
        return true;
    // allAncestors covers indirect parents as well, so a type that reaches the wanted media type
    // over several steps is still found.
    const QStringList ancestors = type.allAncestors();
    for (const QString &ancestor : ancestors) {
        if (ancestor.startsWith(prefix))
            return true;
    }
    return false;
}

// Static, so a reader class hides this one rather than overriding it; the table therefore names
// each class's own function.
bool KVRAssetReader::canOpenAssetWithFileURL(const QUrl &)
{
    return false;
}

std::shared_ptr<KVRAssetReader> KVRAssetReader::assetReaderWithFileURL(const QUrl &fileURL)
{
    const ReaderClass *readerClass = readerClassForURL(fileURL);
    return readerClass ? readerClass->create(fileURL) : nullptr;
}

bool KVRAssetReader::fileURLIsValidAsset(const QUrl &fileURL)
{
    return readerClassForURL(fileURL) != nullptr;
}

// Both flags come from the table row, not from the file's content. The movie reader's row has both
// false, so a file it accepts is reported as neither image nor audio-only.
bool KVRAssetReader::fileURLIsValidAsset(const QUrl &fileURL, bool *isImage, bool *isAudioOnly)
{
    const ReaderClass *readerClass = readerClassForURL(fileURL);
    if (!readerClass)
        return false;
    if (isImage)
        *isImage = readerClass->isImage;
    if (isAudioOnly)
        *isAudioOnly = readerClass->isAudioOnly;
    return true;
}

// For a URL that is not a local file only the path part is returned; scheme and host are dropped.
QString KVRAssetReader::filePath() const
{
    return m_fileURL.isLocalFile() ? m_fileURL.toLocalFile() : m_fileURL.path();
}

void KVRAssetReader::loadInfoWithMetadata(bool, CompletionHandler completionHandler)
{
    // Calling an empty std::function would throw std::bad_function_call, so a caller may pass no
    // handler.
    if (completionHandler)
        completionHandler();
}

bool KVRAssetReader::isValid() const
{
    return m_isValid;
}

int32_t KVRAssetReader::validationError() const
{
    return m_validationError;
}

bool KVRAssetReader::setDesiredDimensions(int32_t, int32_t)
{
    return false;
}

bool KVRAssetReader::setFrameDuration(const platform::MediaTime &)
{
    return false;
}

bool KVRAssetReader::setDuration(const platform::MediaTime &)
{
    return false;
}

bool KVRAssetReader::setStartPosition(double seconds)
{
    // Written as a negation so that NaN is refused too, as every comparison with NaN is false.
    // After 5 has been set, a call with 0 returns false and the position stays 5; it cannot be
    // cleared this way.
    if (!(seconds > 0))
        return false;
    m_startPosition = seconds;
    return true;
}

bool KVRAssetReader::setInPoint(double)
{
    return false;
}

bool KVRAssetReader::setOutPoint(double)
{
    return false;
}

void KVRAssetReader::calculateInOutPoints()
{
}

void KVRAssetReader::calculateInOutCMTimes()
{
}

platform::MediaTime KVRAssetReader::inPoint() const
{
    return platform::MediaTime(0, 1);
}

// Goes through the virtual duration(), so a reader that overrides only the duration gets an out
// point at its end.
platform::MediaTime KVRAssetReader::outPoint() const
{
    return duration();
}

int32_t KVRAssetReader::assetType() const
{
    return m_assetType;
}

std::shared_ptr<const platform::FormatDescription> KVRAssetReader::audioFormatDescriptionForTrackIndex(int32_t index) const
{
    // Both limits must hold: the virtual track count and the number of descriptions stored. With
    // the base count of 0 the answer is null for every index. The negative test comes first
    // because -1 converted to size_t would be a huge number.
    if (index < 0 || index >= numberOfAudioTracks() || std::size_t(index) >= m_audioFormatDescriptionArray.size())
        return nullptr;
    return m_audioFormatDescriptionArray[std::size_t(index)];
}

std::shared_ptr<const platform::FormatDescription> KVRAssetReader::videoFormatDescription() const
{
    return m_videoFormatDescription;
}

std::shared_ptr<const platform::FormatDescription> KVRAssetReader::closedCaptionFormatDescription() const
{
    return m_closedCaptionFormatDescription;
}

std::shared_ptr<const platform::FormatDescription> KVRAssetReader::timeCodeFormatDescription() const
{
    return m_timeCodeFormatDescription;
}

bool KVRAssetReader::isDropFrame() const
{
    // Uses the virtual accessor rather than the field, so a reader that supplies its description
    // another way is respected. The local shared pointer keeps the description alive while its
    // flags are read.
    const auto description = timeCodeFormatDescription();
    return description && (description->timeCodeFlags() & platform::FormatDescription::kTimeCodeFlagDropFrame);
}

bool KVRAssetReader::isIFrameOnlyCodec() const
{
    return false;
}

platform::MediaTime KVRAssetReader::duration() const
{
    return platform::MediaTime(0, 1);
}

int64_t KVRAssetReader::numberOfAudioTracks() const
{
    return 0;
}

int64_t KVRAssetReader::numberOfAudioChannels() const
{
    return 0;
}

QSizeF KVRAssetReader::decodedFrameSize() const
{
    // Without a video description the size is 0 by 0, which callers can test for.
    const auto description = videoFormatDescription();
    return description ? QSizeF(description->dimensions()) : QSizeF(0, 0);
}

QSizeF KVRAssetReader::displaySize() const
{
    return QSizeF(0, 0);
}

double KVRAssetReader::framerate() const
{
    return 0;
}

platform::MediaTime KVRAssetReader::frameRateAsCMTime() const
{
    // Not zero, unlike the default of framerate(), so this value does not show that the rate is
    // unknown.
    return platform::MediaTime(1, 1);
}

bool KVRAssetReader::isInterlaced() const
{
    return false;
}

int32_t KVRAssetReader::fieldOrder() const
{
    return KVRFieldOrderUnknown;
}

bool KVRAssetReader::hasBFrames() const
{
    return false;
}

QVariantMap KVRAssetReader::metadata() const
{
    return {};
}

platform::MediaTime KVRAssetReader::syncPTS() const
{
    return platform::MediaTime::zero();
}

int32_t KVRAssetReader::firstFrameNumber() const
{
    return m_firstFrameNumber;
}

QString KVRAssetReader::firstTimeCode() const
{
    const auto description = timeCodeFormatDescription();
    if (!description)
        return {};
    // The raw pointer is good for this call because the local shared pointer still holds the
    // description.
    const SMPTETime time = KVRTimeCodeUtilities::SMPTETimeFromFrameNumber(firstFrameNumber(), description.get());
    return KVRTimeCodeUtilities::timeCodeStringFromSMPTETime(time);
}

bool KVRAssetReader::finishedReading() const
{
    return m_finishedReading;
}

void KVRAssetReader::initReading()
{
}

void KVRAssetReader::stopReading()
{
}

void KVRAssetReader::seekToTime(double, bool, bool)
{
}

std::shared_ptr<platform::SampleBuffer> KVRAssetReader::nextSampleBufferForTrackIndex(int32_t *)
{
    return nullptr;
}

// Reading and resetting happen under one lock, so frames added by another thread land either in
// this answer or in the next and are never lost.
int32_t KVRAssetReader::diskReadPerformanceCpt()
{
    std::lock_guard lock(m_performanceSync);
    const int32_t count = m_readPerformanceCpt;
    m_readPerformanceCpt = 0;
    return count;
}

// Resets only the time. The two counters are emptied by separate calls, so a didReadFrames that
// falls between them puts its frames and its seconds into different query rounds.
double KVRAssetReader::diskReadPerformanceElapsedTime()
{
    std::lock_guard lock(m_performanceSync);
    const double elapsed = m_readPerformanceElapsedTime;
    m_readPerformanceElapsedTime = 0;
    return elapsed;
}

// Adds both values under one lock, so the two totals grow together.
void KVRAssetReader::didReadFrames(int32_t frames, double seconds)
{
    std::lock_guard lock(m_performanceSync);
    m_readPerformanceCpt += frames;
    m_readPerformanceElapsedTime += seconds;
}
