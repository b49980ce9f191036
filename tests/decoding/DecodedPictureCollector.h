/*
 * Gives decoder tests a delegate that records what a decoder hands out, and helpers to get samples
 * and decoders for it. A test opens a fixture with movieReaderReadyToRead, drains it with
 * videoSamples, has the factory make a decoder of the expected class, and sets a collector as its
 * delegate. Pictures are copied out of their buffers during the callback, so they can be examined
 * after the decoder is gone.
 */
#pragma once

#include "DecodingTestSupport.h"
#include "KVRIOLib/decoding/KVRDecoder.h"
#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "TestSupport.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QByteArray>

#include <algorithm>
#include <memory>
#include <vector>

namespace decodingtest {

// One picture a decoder handed out, copied while the call lasted.
struct DecodedPicture {
    platform::MediaTime presentationTime;
    platform::MediaTime duration;
    platform::MediaTime decodeTime;        // of the sample buffer: always invalid
    platform::MediaTime decodingTimestamp; // passed beside it
    // Size, pixel format and bytes keep their defaults when the sample buffer carries no image
    // buffer.
    int width = 0;
    int height = 0;
    platform::FourCC pixelFormat;
    bool hasSurface = false;
    std::shared_ptr<const platform::FormatDescription> formatDescription;
    // Can be more than the width needs, so rows are found through this value and not through the
    // width.
    std::size_t bytesPerRow = 0;
    QByteArray bytes;

    // '2vuy' samples at pixel x of a row.
    int luma(int row, int x) const { return byteAt(row, x * 2 + 1); }
    // Two neighbouring pixels share one Cb and one Cr, laid out as Cb, Y, Cr, Y. Clearing the low
    // bit of x finds the pair: x = 5 reads luma at byte 11, Cb at byte 8 and Cr at byte 10.
    int cb(int row, int x) const { return byteAt(row, (x & ~1) * 2); }
    int cr(int row, int x) const { return byteAt(row, (x & ~1) * 2 + 2); }
    int byteAt(int row, int offset) const
    {
        // The cast matters where char is signed: a sample of 200 would otherwise come back as -56.
        // The offset is in bytes, so this also serves formats other than '2vuy'.
        return uint8_t(bytes.at(qsizetype(std::size_t(row) * bytesPerRow + std::size_t(offset))));
    }
    // Leaves out the padding at the row's end, so rows of buffers with different strides can be
    // compared. Two bytes per pixel holds for '2vuy', not for the 32-bit formats.
    QByteArray row(int r) const { return bytes.mid(qsizetype(std::size_t(r) * bytesPerRow), width * 2); }
};

// Keeps pictures and failures in the order the decoder reports them. Both lists grow until the
// test clears them, and no lock guards them, so a decoder calling from another thread must be done
// before they are read.
class DecodedPictureCollector : public KVRDecoderDelegateProtocol
{
public:
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                   const platform::MediaTime &decodingTimestamp) override
    {
        DecodedPicture picture;
        picture.presentationTime = sampleBuffer->presentationTime();
        picture.duration = sampleBuffer->duration();
        picture.decodeTime = sampleBuffer->decodeTime();
        picture.decodingTimestamp = decodingTimestamp;
        picture.formatDescription = sampleBuffer->formatDescription();
        // A sample buffer without an image is still recorded, with size 0, so the count of
        // pictures equals the count of calls.
        if (const auto &buffer = sampleBuffer->imageBuffer()) {
            buffer->lockBaseAddress(platform::PixelBuffer::LockReadOnly);
            picture.width = buffer->width();
            picture.height = buffer->height();
            picture.pixelFormat = buffer->pixelFormat();
            picture.hasSurface = buffer->surfaceID() != 0;
            picture.bytesPerRow = buffer->bytesPerRow();
            // This QByteArray constructor makes a deep copy, padding included, and does so before
            // the unlock.
            picture.bytes = QByteArray(reinterpret_cast<const char *>(buffer->baseAddress()),
                                       qsizetype(buffer->bytesPerRow() * std::size_t(buffer->height())));
            buffer->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
        }
        pictures.push_back(std::move(picture));
    }
    void decodingFailedForPresentationTimestamp(const platform::MediaTime &presentationTimestamp) override
    {
        failures.push_back(presentationTimestamp);
    }

    // Decoders may hand pictures out in another order than they are shown. Pictures with equal
    // times end up in no fixed order, and failures are left as they came.
    void sortByPresentation()
    {
        std::sort(pictures.begin(), pictures.end(), [](const DecodedPicture &a, const DecodedPicture &b) {
            return platform::MediaTime::compare(a.presentationTime, b.presentationTime) < 0;
        });
    }

    std::vector<DecodedPicture> pictures;
    std::vector<platform::MediaTime> failures;
};

// A loaded movie reader of a fixture, ready to hand out its samples.
inline std::shared_ptr<KVRFFmpegMovieAssetReader> movieReaderReadyToRead(const char *file)
{
    auto reader = loadedMovieReader(vantelo::test::fixturePath(QString::fromLatin1(file)));
    // Callers get null for a fixture that did not load and have to check for it.
    if (!reader || !reader->isValid())
        return nullptr;
    reader->calculateInOutCMTimes();
    reader->initReading();
    reader->calculateInOutPoints();
    return reader;
}

// The decoder the factory makes for the reader, when it is a `Decoder`;
// null when the factory makes none or one of another kind.
template <typename Decoder>
std::unique_ptr<Decoder> factoryDecoderOfKind(const KVRAssetReader &reader)
{
    auto decoder = KVRDecoder::copyDecoderForAsset(reader);
    // A null decoder stays null through the cast, so both cases leave by the same return, where a
    // decoder of another class is destroyed.
    auto *ofKind = dynamic_cast<Decoder *>(decoder.get());
    if (!ofKind)
        return nullptr;
    // Ownership is given up before the same object is wrapped again; with two owners it would be
    // deleted twice.
    decoder.release();
    return std::unique_ptr<Decoder>(ofKind);
}

// The video samples left in the reader, in decode order.
inline std::vector<std::shared_ptr<platform::SampleBuffer>> videoSamples(KVRAssetReader &reader)
{
    std::vector<std::shared_ptr<platform::SampleBuffer>> samples;
    // Reads until the first null and so uses the reader up: a second call needs a seek first.
    // Samples of other media, or without a format description, are dropped on the way.
    while (auto sample = reader.nextSampleBufferForTrackIndex(nullptr)) {
        if (sample->formatDescription()
            && sample->formatDescription()->mediaType() == platform::FormatDescription::kMediaTypeVideo)
            samples.push_back(sample);
    }
    return samples;
}

} // namespace decodingtest
