/*
 * Makes one thumbnail of a media file, as JPEG data or as raw 32-bit pixels, without blocking the
 * caller on the decoding. A request loads the asset, then moves to a serial queue, where the asset
 * type decides the path: embedded artwork for sound, the single picture for a still image, and a
 * decoding run for everything else. In that run the generator is the decoder's delegate, and the
 * decoder hands its picture or its failure back through two members that the reading loop watches.
 * Those members belong to the serial queue, so requests to one generator do not mix. Failures
 * reach the completion handler as null data with a row length of 0.
 */
#include "KVRIOLib/decoding/KVRAssetThumbnailGenerator.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRAudioAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "platform/Dispatch.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QBuffer>
#include <QImage>
#include <QImageWriter>

using platform::FourCC;

// The object must be owned by a shared pointer from the start, because thumbnailWithDimensions
// calls shared_from_this, which throws when there is no such owner.
std::shared_ptr<KVRAssetThumbnailGenerator> KVRAssetThumbnailGenerator::create(const QUrl &fileURL)
{
    return std::shared_ptr<KVRAssetThumbnailGenerator>(new KVRAssetThumbnailGenerator(fileURL));
}

// The asset is null when no reader class accepts the file; the constructor does not report this,
// the first request does.
KVRAssetThumbnailGenerator::KVRAssetThumbnailGenerator(const QUrl &fileURL)
    : m_asset(KVRAssetReader::assetReaderWithFileURL(fileURL)),
      m_thumbnailGenerationQueue(
          platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.thumbnailGenerationQueue")))
{
}

KVRAssetThumbnailGenerator::~KVRAssetThumbnailGenerator() = default;

void KVRAssetThumbnailGenerator::thumbnailWithDimensions(KVRDimensions dimensions, double seconds, bool,
                                                         int32_t format, CompletionHandler completionHandler)
{
    if (!m_asset) {
        // With no reader there is nothing to load, so the handler runs at once on the caller's
        // thread, not on the queue.
        if (completionHandler)
            completionHandler(QByteArray(), 0);
        return;
    }
    // Captured by both closures below, so the generator outlives the load and the queued work even
    // if the caller lets go of it.
    auto self = shared_from_this();
    // The lambda is mutable so that the completion handler can be moved on into the queued block;
    // in a const closure std::move would only copy it. The handler is thus good for one run of
    // this closure.
    m_asset->loadInfoWithMetadata(false, [self, dimensions, seconds, format,
                                          completionHandler = std::move(completionHandler)]() mutable {
        // The load may finish on another thread. Moving to the serial queue keeps generate() and
        // the delegate calls in one place, as their queue assertions require.
        self->m_thumbnailGenerationQueue->async(
            [self, dimensions, seconds, format, completionHandler = std::move(completionHandler)]() {
                uint32_t rowLength = 0;
                const QByteArray result = self->generate(dimensions, seconds, format, &rowLength);
                if (completionHandler)
                    completionHandler(result, result.isNull() ? 0 : rowLength);
            });
    });
}

QByteArray KVRAssetThumbnailGenerator::generate(KVRDimensions dimensions, double seconds, int32_t format,
                                                uint32_t *rowLength)
{
    DISPATCH_ASSERT_QUEUE(m_thumbnailGenerationQueue);
    *rowLength = 0;
    // Read only after loading, which sets the type. KVRAssetTypeNone also stands for containers
    // the movie reader does not know by name, so it takes the decoding path with the other movie
    // types.
    switch (m_asset->assetType()) {
    case KVRAssetTypeSound:
        // Artwork is handed over as stored bytes, with no pixels to return, so the raw formats get
        // null. The requested dimensions are not applied to it.
        if (format != KVRThumbnailFormatJPEG)
            return {};
        if (auto *soundReader = dynamic_cast<KVRAudioAssetReader *>(m_asset.get()))
            return soundReader->artwork();
        return {};
    case KVRAssetTypeImage:
        return stillImageThumbnail(dimensions, format);
    default:
        return decodedThumbnail(dimensions, seconds, format, rowLength);
    }
}

QByteArray KVRAssetThumbnailGenerator::stillImageThumbnail(KVRDimensions dimensions, int32_t format)
{
    if (format != KVRThumbnailFormatJPEG)
        return {};
    // The size has to be set before the sample is fetched, since the reader delivers the picture
    // itself and no decoder follows that could scale it.
    m_asset->setDesiredDimensions(dimensions.width, dimensions.height);
    const std::shared_ptr<platform::SampleBuffer> sample = m_asset->nextSampleBufferForTrackIndex(nullptr);
    if (!sample || !sample->imageBuffer())
        return {};
    return jpegDataFromPixelBuffer(*sample->imageBuffer());
}

// Configures a new decoder, reads samples until it delivers a picture, then converts that picture.
// The decoder lives only for this call, so the plain delegate pointer to this object cannot
// outlast it.
QByteArray KVRAssetThumbnailGenerator::decodedThumbnail(KVRDimensions dimensions, double seconds, int32_t format,
                                                        uint32_t *rowLength)
{
    std::unique_ptr<KVRDecoderProtocol> decoder = KVRDecoder::copyDecoderForAsset(*m_asset);
    if (!decoder)
        return {};
    decoder->setDelegate(this);
    // Without a size of its own the picture keeps the video's.
    if (dimensions.width > 0 && dimensions.height > 0)
        decoder->setOutputDimensions(dimensions);
    // JPEG requests decode to ARGB as well; jpegDataFromPixelBuffer takes either byte order.
    decoder->setPixelFormat(format == KVRThumbnailFormatBGRA ? platform::kPixelFormat32BGRA
                                                             : platform::kPixelFormat32ARGB);
    if (!decoder->setup())
        return {};

    // The loop below ends as soon as this member is set, so a picture left from earlier would be
    // returned as the new thumbnail.
    m_thumbnailPixelBuffer.reset();
    // A failure of an earlier request says nothing about this one.
    m_decodingFailed = false;
    // A decoder on the movie reader's own codec context would otherwise hand
    // out pictures an earlier request left in it.
    decoder->flush();

    auto isVideo = [](const std::shared_ptr<platform::SampleBuffer> &sample) {
        return sample->formatDescription()
               && sample->formatDescription()->mediaType() == platform::FormatDescription::kMediaTypeVideo;
    };

    // MPEG-1 and -2 decoders are primed with the file's first picture before
    // the jump: the first pictures after it refer to one they have not seen.
    const FourCC codec = m_asset->videoFormatDescription() ? m_asset->videoFormatDescription()->mediaSubType()
                                                           : FourCC();
    if ((codec == FourCC("mp1v") || codec == FourCC("mp2v")) && seconds != 0) {
        // Samples of other kinds are dropped until the first video sample; the loop also ends when
        // the reader has no more.
        while (const auto sample = m_asset->nextSampleBufferForTrackIndex(nullptr)) {
            if (isVideo(sample)) {
                decoder->decodeSampleBuffer(sample, false);
                break;
            }
        }
    }

    // At 0 no seek is made, and reading goes on from where the reader stands.
    if (seconds != 0)
        m_asset->seekToTime(seconds, false, false);

    bool endOfStream = false;
    // A decoder may take several samples before it gives out a picture, so the loop goes on until
    // one arrives, the samples end or decoding fails. This works because the delegate methods run
    // inside the decoder calls: the serial queue is occupied by this very function, so a block
    // queued on it could not run in the meantime.
    while (!m_thumbnailPixelBuffer) {
        int32_t trackIndex = -1;
        const std::shared_ptr<platform::SampleBuffer> sample = m_asset->nextSampleBufferForTrackIndex(&trackIndex);
        if (!sample) {
            endOfStream = true;
            break;
        }
        // Audio and caption samples come from the same reader and must not reach the video
        // decoder.
        if (!isVideo(sample))
            continue;
        decoder->decodeSampleBuffer(sample, true);
        if (m_decodingFailed)
            break;
    }
    // A short clip may end while its only pictures are still held in the decoder.
    if (!m_thumbnailPixelBuffer && endOfStream && !m_decodingFailed)
        decoder->finish();

    // Taking the picture out of the member means the generator does not keep a frame in memory
    // between requests. The local shared pointer holds it after the decoder is gone.
    const std::shared_ptr<platform::PixelBuffer> picture = std::move(m_thumbnailPixelBuffer);
    m_thumbnailPixelBuffer.reset();
    decoder.reset();
    if (!picture)
        return {};

    switch (format) {
    case KVRThumbnailFormatARGB:
    case KVRThumbnailFormatBGRA: {
        // QByteArray has no release action for outside memory: the bytes are copied.
        if (picture->lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
            return {};
        // Whole rows are copied, padding included. A picture 100 pixels wide with 448 bytes per
        // row and 50 rows gives 22400 bytes, not 20000, so the caller needs the row length to find
        // each row.
        const std::size_t size = picture->bytesPerRow() * std::size_t(picture->height());
        // This constructor makes a deep copy, which has to happen before the unlock below.
        QByteArray pixels(reinterpret_cast<const char *>(picture->baseAddress()), qsizetype(size));
        picture->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
        *rowLength = uint32_t(picture->bytesPerRow());
        return pixels;
    }
    case KVRThumbnailFormatJPEG:
        return jpegDataFromPixelBuffer(*picture);
    default:
        return {};
    }
}

// Repacks the pixels into a QImage and encodes that in memory. Formats other than 32-bit ARGB and
// BGRA, and empty pictures, give null.
QByteArray KVRAssetThumbnailGenerator::jpegDataFromPixelBuffer(platform::PixelBuffer &pixelBuffer)
{
    const FourCC pixelFormat = pixelBuffer.pixelFormat();
    const bool alphaFirst = pixelFormat == platform::kPixelFormat32ARGB;
    if (!alphaFirst && pixelFormat != platform::kPixelFormat32BGRA)
        return {};
    if (pixelBuffer.width() <= 0 || pixelBuffer.height() <= 0)
        return {};
    if (pixelBuffer.lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return {};

    // The premultiplied colours made opaque: transparent areas come out black.
    QImage image(pixelBuffer.width(), pixelBuffer.height(), QImage::Format_RGB32);
    if (!image.isNull()) {
        const uint8_t *base = pixelBuffer.baseAddress();
        const std::size_t bytesPerRow = pixelBuffer.bytesPerRow();
        for (int y = 0; y < image.height(); ++y) {
            // Each row starts from the base address, because bytesPerRow may be larger than four
            // times the width.
            const uint8_t *source = base + std::size_t(y) * bytesPerRow;
            auto *destination = reinterpret_cast<uint32_t *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x, source += 4) {
                // In memory ARGB is A, R, G, B and BGRA is B, G, R, A, so red is byte 1 or 2,
                // green 2 or 1, blue 3 or 0.
                const uint32_t r = alphaFirst ? source[1] : source[2];
                const uint32_t g = alphaFirst ? source[2] : source[1];
                const uint32_t b = alphaFirst ? source[3] : source[0];
                // Red 0x12, green 0x34 and blue 0x56 become 0xFF123456, the layout Format_RGB32
                // expects. The source alpha is dropped.
                destination[x] = 0xFF000000u | r << 16 | g << 8 | b;
            }
        }
    }
    // Unlocked before the null test, so the lock is also released when the image could not be
    // allocated.
    pixelBuffer.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    if (image.isNull())
        return {};

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    if (!buffer.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&buffer, "jpeg");
    // On failure a null array is returned rather than the bytes written so far.
    if (!writer.write(image))
        return {};
    return jpeg;
}

// Called by the decoder during decodeSampleBuffer or finish. A sample without an image is ignored;
// if one call delivers several pictures, the last one is kept.
void KVRAssetThumbnailGenerator::didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                                           const platform::MediaTime &)
{
    DISPATCH_ASSERT_QUEUE(m_thumbnailGenerationQueue);
    if (sampleBuffer && sampleBuffer->imageBuffer())
        m_thumbnailPixelBuffer = sampleBuffer->imageBuffer();
}

// Only raises the flag; the reading loop stops on it after the current decoder call returns, and
// the next decoding request clears it.
void KVRAssetThumbnailGenerator::decodingFailedForPresentationTimestamp(const platform::MediaTime &)
{
    DISPATCH_ASSERT_QUEUE(m_thumbnailGenerationQueue);
    m_decodingFailed = true;
}
