#pragma once

#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "platform/DispatchQueue.h"

#include <QByteArray>
#include <QUrl>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class KVRAssetReader;

namespace platform {
class PixelBuffer;
}

// What a thumbnail comes back as.
enum KVRThumbnailFormat : int32_t {
    KVRThumbnailFormatJPEG = 0, // JPEG data; row length 0
    KVRThumbnailFormatARGB = 1, // raw 32-bit pixels, bytes A, R, G, B, top row first
    KVRThumbnailFormatBGRA = 2, // raw 32-bit pixels, bytes B, G, R, A, top row first
};

// Makes one small picture of a media file at a given time, for the
// thumbnails of playlist items: the cover picture of a sound file, the image
// itself for a still or the live-event placeholder, and otherwise the first
// frame decoded after an imprecise seek to the time.
//
// One generator per file, held by std::shared_ptr (a request in progress
// holds its generator). Every failure answers with a null result and row
// length 0, and logs nothing: a missing thumbnail is not an error.
//
// Threads: thumbnailWithDimensions may be called from any thread; the work of
// every request runs on the generator's serial queue
// "com.kelvramedia.thumbnailGenerationQueue", one request after the other.
// The decoder is made, used and released there, and calls back there.
class KVRAssetThumbnailGenerator : public KVRDecoderDelegateProtocol,
                                  public std::enable_shared_from_this<KVRAssetThumbnailGenerator>
{
public:
    // The result (null for none) and, for raw pixels, the bytes per row.
    using CompletionHandler = std::function<void(const QByteArray &result, uint32_t rowLength)>;

    // A generator over the reader the factory chooses for the file (not
    // opened yet); without one every request answers null at once.
    static std::shared_ptr<KVRAssetThumbnailGenerator> create(const QUrl &fileURL);
    ~KVRAssetThumbnailGenerator() override;
    KVRAssetThumbnailGenerator(const KVRAssetThumbnailGenerator &) = delete;
    KVRAssetThumbnailGenerator &operator=(const KVRAssetThumbnailGenerator &) = delete;

    const std::shared_ptr<KVRAssetReader> &asset() const { return m_asset; }

    // One picture of the given size at `seconds` in the given format
    // (KVRThumbnailFormat). `precisely` is not used: seeks are imprecise. The
    // handler is called exactly once: at once on the calling thread when
    // there is no reader, else on the generator's queue.
    void thumbnailWithDimensions(KVRDimensions dimensions, double seconds, bool precisely, int32_t format,
                                 CompletionHandler completionHandler);

    // JPEG data of a 32-bit picture (ARGB or BGRA, premultiplied: transparent
    // areas come out black); null for other formats.
    static QByteArray jpegDataFromPixelBuffer(platform::PixelBuffer &pixelBuffer);

    // Decoder delegate; called on the generator's queue only.
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                   const platform::MediaTime &decodingTimestamp) override;
    void decodingFailedForPresentationTimestamp(const platform::MediaTime &presentationTimestamp) override;

private:
    explicit KVRAssetThumbnailGenerator(const QUrl &fileURL);

    // The work of one request, on the queue.
    QByteArray generate(KVRDimensions dimensions, double seconds, int32_t format, uint32_t *rowLength);
    QByteArray stillImageThumbnail(KVRDimensions dimensions, int32_t format);
    QByteArray decodedThumbnail(KVRDimensions dimensions, double seconds, int32_t format, uint32_t *rowLength);

    std::shared_ptr<KVRAssetReader> m_asset;                // null when no reader takes the file
    std::shared_ptr<platform::PixelBuffer> m_thumbnailPixelBuffer; // the last picture decoded; queue only
    platform::DispatchQueuePtr m_thumbnailGenerationQueue;
    bool m_decodingFailed = false;                          // queue only
};
