#pragma once

#include "KVRIOLib/decoding/KVRAssetReader.h"

#include <QByteArray>
#include <QSize>

#include <memory>

namespace platform {
class FormatDescription;
class SampleBuffer;
}

// The reader of still images: the image is loaded through the Qt image
// plug-ins and delivered as one 32-bit ARGB frame (bytes A, R, G, B,
// premultiplied alpha) of the desired size, which the session shows for the
// clip's duration. The frame is drawn once, at the first request, and kept.
//
// Image files come from outside: Qt's allocation limit for decoded images
// stays in force, and images or desired sizes wider or taller than
// kMaximumImageSide are refused.
//
// Threads: loadInfoWithMetadata runs on a new serial queue
// "com.kelvramedia.loadInfoQueue" per call and calls its handler there; the
// frame is made on the consumer's reading queue. No lock: a consumer reads
// only after its load handler has run.
class KVRImageAssetReader : public KVRAssetReader
{
public:
    // The largest picture side a texture takes; larger images and frames are refused.
    static constexpr int kMaximumImageSide = 16384;

    static std::shared_ptr<KVRImageAssetReader> create(const QUrl &fileURL);
    ~KVRImageAssetReader() override;

    // True for image types, by the file's name (no byte is read).
    static bool canOpenAssetWithFileURL(const QUrl &fileURL);
    // The four-character code of the video description for a Qt image
    // format name ("jpeg", "png", ...): 'jpeg', 'png ', 'gif ', 'bmp ',
    // 'tiff', else 'img '.
    static platform::FourCC codecTypeForImageFormat(const QByteArray &format);

    // Finds a plug-in that reads the file; false (validation error 10) when
    // none does. Opening an open reader does nothing.
    bool open();
    void close();
    bool isOpen() const { return m_isOpen; }

    // A reader opened before answers at once on the caller's thread (and may
    // then deliver its frame again); otherwise opens and loads on a new serial
    // queue and calls the handler there, in every case.
    void loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler) override;

    bool setFrameDuration(const platform::MediaTime &frameDuration) override;
    bool setDuration(const platform::MediaTime &duration) override;
    // 0 for either side means the image's own size at the first frame.
    bool setDesiredDimensions(int32_t width, int32_t height) override;
    QSize desiredDimensions() const { return m_desiredDimensions; }
    QSize imageSize() const { return QSize(m_imageWidth, m_imageHeight); }

    bool isIFrameOnlyCodec() const override;
    platform::MediaTime duration() const override;
    QSizeF displaySize() const override;
    double framerate() const override;
    platform::MediaTime frameRateAsCMTime() const override;
    int32_t fieldOrder() const override;
    // The EXIF entries read when loading with metadata; empty otherwise.
    QVariantMap metadata() const override;

    // The one frame (drawn at the first call), then null until the next load
    // request. The track index is not touched.
    std::shared_ptr<platform::SampleBuffer> nextSampleBufferForTrackIndex(int32_t *trackIndex) override;

protected:
    explicit KVRImageAssetReader(const QUrl &fileURL);

private:
    void load(bool withMetadata);
    std::shared_ptr<platform::SampleBuffer> makeSampleBuffer();

    QByteArray m_imageFormat;                         // the plug-in's format name, found by open
    std::shared_ptr<platform::SampleBuffer> m_sampleBuffer;  // the one frame, kept once made
    std::shared_ptr<const platform::FormatDescription> m_pixelFormatDescription;
    QVariantMap m_metadataDictionary;
    platform::MediaTime m_frameDuration{1, 25};
    platform::MediaTime m_duration{10, 1};
    QSize m_desiredDimensions{0, 0};
    int32_t m_imageWidth = 0;
    int32_t m_imageHeight = 0;
};
