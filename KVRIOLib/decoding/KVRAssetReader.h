#pragma once

#include "platform/FormatDescription.h"
#include "platform/MediaTime.h"
#include "platform/SampleBuffer.h"

#include <QSizeF>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

class QMimeType;

// Container kind of an opened asset.
enum KVRAssetType : int32_t {
    KVRAssetTypeNone = 0,      // not opened, or a container the movie reader does not know by name
    KVRAssetTypeQuickTime = 1,
    KVRAssetTypeMXF = 2,
    KVRAssetTypeMPEG = 3,      // transport or program stream
    KVRAssetTypeDV = 4,
    KVRAssetTypeAVI = 5,
    KVRAssetTypeImage = 6,     // still image, or the live-event placeholder
    KVRAssetTypeSound = 7,
};

// Why opening or loading an asset failed.
enum KVRAssetValidationError : int32_t {
    KVRAssetValidationErrorNone = 0,
    KVRAssetValidationErrorFileMissing = 1,
    KVRAssetValidationErrorCannotOpen = -1,
    KVRAssetValidationErrorNoStreamInformation = 5,
    KVRAssetValidationErrorNoUsableFormat = 6,   // no usable video format or duration
    KVRAssetValidationErrorNoVideoTrack = 7,
    KVRAssetValidationErrorUnsupportedFile = 10,
};

// Field orders as FFmpeg numbers them.
enum KVRFieldOrder : int32_t {
    KVRFieldOrderUnknown = 0,
    KVRFieldOrderProgressive = 1,
    KVRFieldOrderTopFirst = 2,
    KVRFieldOrderBottomFirst = 3,
    KVRFieldOrderTopCodedFirstBottomDisplayedFirst = 4,
    KVRFieldOrderBottomCodedFirstTopDisplayedFirst = 5,
};

// One opened media file that delivers its content as compressed sample
// buffers (video frames, audio packets, caption packets), each with its format
// description and presentation times on the file's own time line from zero.
//
// The base of every reader: it answers every operation with a default and
// holds the fields all readers share. Its class operations choose the reader
// for a file.
//
// A consumer uses a reader in this order:
//   1. assetReaderWithFileURL (or a reader's create);
//   2. loadInfoWithMetadata: the reader opens the file and fills its
//      descriptions, duration, type and validity, then calls the handler;
//      isValid and validationError tell the outcome;
//   3. setStartPosition, setInPoint, setOutPoint, setDuration,
//      setFrameDuration, setDesiredDimensions as the clip needs;
//      calculateInOutCMTimes;
//   4. initReading, calculateInOutPoints, syncPTS;
//   5. nextSampleBufferForTrackIndex until finishedReading;
//   6. for scrubbing: seekToTime, syncPTS, then step 5 again;
//   7. stopReading, then release.
//
// Readers are held by std::shared_ptr (a load in progress holds its reader).
// Failures are reported only through validationError and isValid; the load
// handler is called in every case.
//
// Threads: loading runs where the concrete reader says (the file readers on a
// serial queue of their own) and its results are read after the handler has
// been called. Reading, seeking and stopping come from one thread at a time
// (the consumer's reading queue); the reader does not lock them. The
// performance counters are the only state shared between threads; they have
// their own lock.
class KVRAssetReader : public std::enable_shared_from_this<KVRAssetReader>
{
public:
    using CompletionHandler = std::function<void()>;

    virtual ~KVRAssetReader();
    KVRAssetReader(const KVRAssetReader &) = delete;
    KVRAssetReader &operator=(const KVRAssetReader &) = delete;

    // ---- choosing a reader ------------------------------------------------

    // The base reader opens nothing.
    static bool canOpenAssetWithFileURL(const QUrl &fileURL);
    // A new, unopened reader (no byte of the file read) of the first reader
    // class that accepts the file, asked in a fixed order; null when none does.
    static std::shared_ptr<KVRAssetReader> assetReaderWithFileURL(const QUrl &fileURL);
    // True when any reader class accepts the file.
    static bool fileURLIsValidAsset(const QUrl &fileURL);
    // The same, telling whether the accepting reader is the still-image or the
    // sound-file reader. Outputs may be null; with no reader they are untouched.
    static bool fileURLIsValidAsset(const QUrl &fileURL, bool *isImage, bool *isAudioOnly);

    // ---- loading ----------------------------------------------------------

    // Opens and loads the media information, then calls the handler. The
    // base calls the handler at once on the caller's thread.
    virtual void loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler);
    virtual bool isValid() const;
    virtual int32_t validationError() const;

    // ---- the clip's settings ----------------------------------------------

    virtual bool setDesiredDimensions(int32_t width, int32_t height);
    virtual bool setFrameDuration(const platform::MediaTime &frameDuration);
    virtual bool setDuration(const platform::MediaTime &duration);
    // A position above 0 is kept (true); 0 or less keeps the previous value.
    virtual bool setStartPosition(double seconds);
    double startPosition() const { return m_startPosition; }
    virtual bool setInPoint(double seconds);
    virtual bool setOutPoint(double seconds);
    virtual void calculateInOutPoints();
    virtual void calculateInOutCMTimes();
    virtual platform::MediaTime inPoint() const;
    virtual platform::MediaTime outPoint() const;

    // ---- media information ------------------------------------------------

    const QUrl &fileURL() const { return m_fileURL; }
    virtual int32_t assetType() const;
    // The description of an audio track, or null for an index outside the tracks.
    virtual std::shared_ptr<const platform::FormatDescription> audioFormatDescriptionForTrackIndex(int32_t index) const;
    virtual std::shared_ptr<const platform::FormatDescription> videoFormatDescription() const;
    virtual std::shared_ptr<const platform::FormatDescription> closedCaptionFormatDescription() const;
    virtual std::shared_ptr<const platform::FormatDescription> timeCodeFormatDescription() const;
    // A time-code description with the drop-frame flag.
    virtual bool isDropFrame() const;
    virtual bool isIFrameOnlyCodec() const;
    virtual platform::MediaTime duration() const;
    virtual int64_t numberOfAudioTracks() const;
    virtual int64_t numberOfAudioChannels() const;
    // Coded picture size; the video description's dimensions in the base.
    virtual QSizeF decodedFrameSize() const;
    virtual QSizeF displaySize() const;
    virtual double framerate() const;
    virtual platform::MediaTime frameRateAsCMTime() const;
    virtual bool isInterlaced() const;
    // A KVRFieldOrder.
    virtual int32_t fieldOrder() const;
    virtual bool hasBFrames() const;
    virtual QVariantMap metadata() const;
    virtual platform::MediaTime syncPTS() const;
    virtual int32_t firstFrameNumber() const;
    // The time-code text of the first frame number under the time-code
    // description; null without one.
    virtual QString firstTimeCode() const;

    // ---- reading ----------------------------------------------------------

    virtual bool finishedReading() const;
    virtual void initReading();
    virtual void stopReading();
    virtual void seekToTime(double seconds, bool precisely, bool backwards);
    // The next sample, the caller's to keep, or null. An audio sample puts
    // its audio track index in *trackIndex (which may be null).
    virtual std::shared_ptr<platform::SampleBuffer> nextSampleBufferForTrackIndex(int32_t *trackIndex);

    // ---- disk performance -------------------------------------------------

    // The frames counted since the last query; the counter restarts at 0.
    virtual int32_t diskReadPerformanceCpt();
    // The seconds spent reading them; the counter restarts at 0.
    virtual double diskReadPerformanceElapsedTime();
    // Adds to both counters. Any thread (the reading thread, the read watchdog).
    virtual void didReadFrames(int32_t frames, double seconds);

protected:
    // Keeps the URL; nothing is opened. Readers are made through their own
    // create() so that they are held by a shared pointer.
    explicit KVRAssetReader(const QUrl &fileURL);

    QString filePath() const;

    // True when the type is of the top-level media type `prefix` ("video/",
    // "audio/", "image/"), itself or through one of its ancestors: how the
    // readers accept a file by the type its name gives.
    static bool mimeTypeIsOfMediaType(const QMimeType &type, QLatin1String prefix);

    // Fields every reader shares. Written while loading (or reading) and read
    // after the load handler has run; see the thread contract above. The
    // type alone is also asked of a reader still loading (from the main
    // thread while a skip brings its item), so it is atomic.
    std::atomic<int32_t> m_assetType{KVRAssetTypeNone};
    std::vector<std::shared_ptr<const platform::FormatDescription>> m_audioFormatDescriptionArray;
    std::shared_ptr<const platform::FormatDescription> m_videoFormatDescription;
    std::shared_ptr<const platform::FormatDescription> m_closedCaptionFormatDescription;
    std::shared_ptr<const platform::FormatDescription> m_timeCodeFormatDescription;
    const QUrl m_fileURL;
    int32_t m_validationError = KVRAssetValidationErrorNone;
    bool m_isValid = false;
    bool m_isOpen = false;
    bool m_finishedReading = false;
    double m_startPosition = 0;
    int32_t m_firstFrameNumber = 0;

private:
    std::mutex m_performanceSync; // guards the two counters
    int32_t m_readPerformanceCpt = 0;
    double m_readPerformanceElapsedTime = 0;
};
