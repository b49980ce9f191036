#include "KVRIOLib/decoding/KVRImageAssetReader.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRExifReader.h"
#include "platform/Dispatch.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/RegularFile.h"
#include "platform/SampleBuffer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QMimeDatabase>
#include <QtEndian>

#include <cmath>

namespace {

// Code logged when a made picture cannot become a sample buffer.
constexpr int kSampleBufferCreationFailed = -12710;

// A reader of the file that decides the format from the bytes, not the name:
// a file named .png that holds a JPEG is read as a JPEG.
void prepareImageReader(QImageReader &reader, const QString &path, const QByteArray &format = {})
{
    reader.setFileName(path);
    reader.setDecideFormatFromContent(true);
    if (!format.isEmpty())
        reader.setFormat(format);
    // Orientation tags are not applied: the frame shows the stored pixels at
    // the stored size, which is the size the description announced.
    reader.setAutoTransform(false);
}

} // namespace

std::shared_ptr<KVRImageAssetReader> KVRImageAssetReader::create(const QUrl &fileURL)
{
    return std::shared_ptr<KVRImageAssetReader>(new KVRImageAssetReader(fileURL));
}

KVRImageAssetReader::KVRImageAssetReader(const QUrl &fileURL)
    : KVRAssetReader(fileURL)
{
}

KVRImageAssetReader::~KVRImageAssetReader()
{
    close();
}

bool KVRImageAssetReader::canOpenAssetWithFileURL(const QUrl &fileURL)
{
    const QString path = fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.path();
    if (path.isEmpty())
        return false;
    static const QMimeDatabase database;
    return mimeTypeIsOfMediaType(database.mimeTypeForFile(path, QMimeDatabase::MatchExtension),
                                 QLatin1String("image/"));
}

platform::FourCC KVRImageAssetReader::codecTypeForImageFormat(const QByteArray &format)
{
    const QByteArray name = format.toLower();
    // JPEG 2000 counts as JPEG: its type is named as a kind of JPEG.
    if (name == "jpeg" || name == "jpg" || name == "jp2" || name == "j2k" || name == "jpx")
        return platform::FourCC("jpeg");
    if (name == "png")
        return platform::FourCC("png ");
    if (name == "gif")
        return platform::FourCC("gif ");
    if (name == "bmp")
        return platform::FourCC("bmp ");
    if (name == "tif" || name == "tiff")
        return platform::FourCC("tiff");
    return platform::FourCC("img ");
}

// ---- opening and loading --------------------------------------------------------------

bool KVRImageAssetReader::open()
{
    if (m_isOpen)
        return true;
    QImageReader reader;
    prepareImageReader(reader, filePath());
    if (!platform::RegularFile::isRegularFile(filePath()) || !reader.canRead()) {
        m_validationError = KVRAssetValidationErrorUnsupportedFile;
        return false;
    }
    m_imageFormat = reader.format();
    m_isOpen = true;
    m_assetType = KVRAssetTypeImage;
    return true;
}

void KVRImageAssetReader::close()
{
    // Nothing stays open between requests: each picture is read through a
    // new image reader, so no decoded image is cached.
    m_isOpen = false;
}

void KVRImageAssetReader::loadInfoWithMetadata(bool withMetadata, CompletionHandler completionHandler)
{
    if (m_assetType == KVRAssetTypeImage) {
        m_finishedReading = false;
        if (completionHandler)
            completionHandler();
        return;
    }
    auto self = std::static_pointer_cast<KVRImageAssetReader>(shared_from_this());
    const platform::DispatchQueuePtr queue =
        platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.loadInfoQueue"));
    queue->async([self, withMetadata, completionHandler = std::move(completionHandler)]() {
        self->load(withMetadata);
        if (completionHandler)
            completionHandler();
    });
}

void KVRImageAssetReader::load(bool withMetadata)
{
    if (!open())
        return;

    QImageReader reader;
    prepareImageReader(reader, filePath(), m_imageFormat);
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }
    if (size.width() > kMaximumImageSide || size.height() > kMaximumImageSide) {
        KVRLogController::logMessage(QStringLiteral("%1: image of %2 x %3 pixels is larger than %4 pixels a side")
                                         .arg(QFileInfo(filePath()).fileName())
                                         .arg(size.width())
                                         .arg(size.height())
                                         .arg(kMaximumImageSide),
                                     1, false);
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }
    m_imageWidth = size.width();
    m_imageHeight = size.height();

    if (withMetadata) {
        QFile file(filePath());
        m_metadataDictionary =
            platform::RegularFile::open(&file) ? KVRExifReader::exifDictionaryOfImage(file) : QVariantMap();
    }

    m_videoFormatDescription =
        platform::FormatDescription::createVideo(codecTypeForImageFormat(m_imageFormat), m_imageWidth, m_imageHeight);
    if (!m_videoFormatDescription) {
        m_validationError = KVRAssetValidationErrorNoUsableFormat;
        return;
    }
    m_isValid = true;
}

// ---- settings and information -----------------------------------------------------------

bool KVRImageAssetReader::setFrameDuration(const platform::MediaTime &frameDuration)
{
    m_frameDuration = frameDuration;
    return true;
}

bool KVRImageAssetReader::setDuration(const platform::MediaTime &duration)
{
    m_duration = duration;
    return true;
}

bool KVRImageAssetReader::setDesiredDimensions(int32_t width, int32_t height)
{
    m_desiredDimensions = QSize(width, height);
    return true;
}

bool KVRImageAssetReader::isIFrameOnlyCodec() const
{
    return true;
}

platform::MediaTime KVRImageAssetReader::duration() const
{
    return m_duration;
}

QSizeF KVRImageAssetReader::displaySize() const
{
    const auto description = videoFormatDescription();
    return description ? QSizeF(description->dimensions()) : QSizeF(0, 0);
}

double KVRImageAssetReader::framerate() const
{
    if (m_frameDuration.value() == 0)
        return 0;
    return double(m_frameDuration.timescale()) / double(m_frameDuration.value());
}

platform::MediaTime KVRImageAssetReader::frameRateAsCMTime() const
{
    return platform::MediaTime(m_frameDuration.timescale(), int32_t(m_frameDuration.value()));
}

int32_t KVRImageAssetReader::fieldOrder() const
{
    return KVRFieldOrderProgressive;
}

QVariantMap KVRImageAssetReader::metadata() const
{
    return m_metadataDictionary;
}

// ---- the frame ----------------------------------------------------------------------------

std::shared_ptr<platform::SampleBuffer> KVRImageAssetReader::nextSampleBufferForTrackIndex(int32_t *)
{
    if (m_finishedReading)
        return nullptr;
    if (!m_sampleBuffer) {
        m_sampleBuffer = makeSampleBuffer();
        if (!m_sampleBuffer)
            return nullptr;
    }
    m_finishedReading = true;
    return m_sampleBuffer;
}

std::shared_ptr<platform::SampleBuffer> KVRImageAssetReader::makeSampleBuffer()
{
    QElapsedTimer elapsed;
    elapsed.start();

    if (m_desiredDimensions.width() == 0 || m_desiredDimensions.height() == 0)
        m_desiredDimensions = QSize(m_imageWidth, m_imageHeight);
    const int width = m_desiredDimensions.width();
    const int height = m_desiredDimensions.height();

    // The buffer is an even number of pixels wide (a 4:2:2 conversion takes
    // pixels in pairs); the odd column left over stays transparent black.
    platform::PixelBufferResult result = platform::PixelBufferResult::InvalidSize;
    std::shared_ptr<platform::PixelBuffer> pixelBuffer;
    if (width > 0 && height > 0 && width <= kMaximumImageSide && height <= kMaximumImageSide) {
        platform::PixelBuffer::Attributes attributes;
        attributes.pixelFormat = platform::kPixelFormat32ARGB;
        attributes.width = (width + 1) & ~1;
        attributes.height = height;
        attributes.global = true;
        pixelBuffer = platform::PixelBuffer::create(attributes, &result);
    }
    if (!pixelBuffer) {
        KVRLogController::logMessage(
            QStringLiteral("Unable to create pixel buffer for image asset (%1)").arg(int32_t(result)), 1, false);
        return nullptr;
    }

    QImageReader reader;
    prepareImageReader(reader, filePath(), m_imageFormat);
    // Plug-ins that can decode straight at a smaller size (JPEG) do: a large
    // photograph need not be decoded whole for a small frame.
    if (reader.supportsOption(QImageIOHandler::ScaledSize) && QSize(width, height) != reader.size())
        reader.setScaledSize(QSize(width, height));
    QImage image = reader.read();
    if (image.isNull()) {
        KVRLogController::logMessage(QStringLiteral("Unable to read image asset %1: %2")
                                         .arg(QFileInfo(filePath()).fileName(), reader.errorString()),
                                     1, false);
        return nullptr;
    }
    // The image fills the frame; its aspect ratio is not kept.
    if (image.size() != QSize(width, height))
        image = image.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    image.convertTo(QImage::Format_ARGB32_Premultiplied);
    if (image.isNull() || image.size() != QSize(width, height)) {
        KVRLogController::logMessage(
            QStringLiteral("Unable to create pixel buffer for image asset (%1)")
                .arg(int32_t(platform::PixelBufferResult::AllocationFailed)),
            1, false);
        return nullptr;
    }

    // QImage keeps 0xAARRGGBB words (B, G, R, A in memory here); the frame's
    // bytes are A, R, G, B: each word stored big-endian.
    pixelBuffer->lockBaseAddress();
    uint8_t *base = pixelBuffer->baseAddress();
    const std::size_t bytesPerRow = pixelBuffer->bytesPerRow();
    for (int y = 0; y < height; ++y) {
        const auto *source = reinterpret_cast<const uint32_t *>(image.constScanLine(y));
        uint8_t *destination = base + std::size_t(y) * bytesPerRow;
        for (int x = 0; x < width; ++x)
            qToBigEndian<uint32_t>(source[x], destination + 4 * x);
    }
    pixelBuffer->unlockBaseAddress();

    m_pixelFormatDescription = platform::FormatDescription::createForImageBuffer(*pixelBuffer);

    // The frame's time: the start position on the frame duration's scale,
    // truncated, then down to the frame boundary at or before it.
    const int32_t timescale = m_frameDuration.timescale();
    const int64_t frameValue = m_frameDuration.value();
    const double ticks = std::trunc(double(timescale) * m_startPosition);
    int64_t pts = std::fabs(ticks) < 9.0e18 ? int64_t(ticks) : 0; // a start beyond any clip is no start
    if (frameValue > 0)
        pts -= pts % frameValue;
    platform::SampleBuffer::Timing timing;
    timing.duration = m_frameDuration;
    timing.presentationTime = platform::MediaTime(pts, timescale);
    timing.decodeTime = timing.presentationTime;

    QString error;
    auto sampleBuffer =
        platform::SampleBuffer::createWithPixelBuffer(std::move(pixelBuffer), m_pixelFormatDescription, timing, &error);
    if (!sampleBuffer) {
        KVRLogController::logMessage(
            QStringLiteral("Unable to create sample buffer for image asset (%1)").arg(kSampleBufferCreationFailed), 1,
            false);
        m_pixelFormatDescription.reset();
        return nullptr;
    }
    didReadFrames(10, double(elapsed.nsecsElapsed()) / 1e9);
    return sampleBuffer;
}
