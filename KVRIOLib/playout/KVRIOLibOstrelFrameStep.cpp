// The direct engine's frame step: what happens on the delegate queue each
// time the output pulls a frame. It picks the picture (a decoded frame of the
// on-air item, the last frame again, or black), moves the engine through its
// statuses at the item boundaries, picks the frame's audio, grants read-ahead
// to the items behind the on-air one, and fits frames of another size into
// the output's size.

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVRIOLibOstrel.h"
#include "platform/PixelBuffer.h"
#include "platform/PixelBufferPool.h"
#include "platform/SampleBuffer.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace keys = KVRItemDictionary;
using platform::PixelBuffer;

namespace {

constexpr uint32_t k2vuy = platform::kPixelFormat422YpCbCr8.value();
constexpr uint32_t kV210 = platform::kPixelFormat422YpCbCr10.value();
constexpr uint32_t kBGRA = platform::kPixelFormat32BGRA.value();
constexpr uint32_t kRGBA = platform::kPixelFormat32RGBA.value();

bool isPlaybackStatus(KVREnginePlaybackStatus status)
{
    return status == KVREnginePlaybackStatusClosed || status == KVREnginePlaybackStatusStopped
        || status == KVREnginePlaybackStatusPlaying;
}

int roundedUpToEven(int value)
{
    return value + (value & 1);
}

// Fills bytes [from, to) of a row with a 4-byte pattern whose first byte
// sits at the row's start, so that a fill that starts in the middle of a
// pixel pair keeps the pair's byte order.
void fillRow(uint8_t *row, int from, int to, const uint8_t (&pattern)[4])
{
    while (from < to && (from & 3) != 0) {
        row[from] = pattern[from & 3];
        ++from;
    }
    uint32_t word;
    std::memcpy(&word, pattern, 4);
    for (; from + 4 <= to; from += 4)
        std::memcpy(row + from, &word, 4);
    for (; from < to; ++from)
        row[from] = pattern[from & 3];
}

// Where the part of a frame that the output shows goes: `columns` × `rows`
// pixels from (sourceX, sourceY) of the frame to (x, y) of the output.
struct Placement
{
    int sourceX = 0;
    int sourceY = 0;
    int x = 0;
    int y = 0;
    int columns = 0;
    int rows = 0;
};

// Copies the placed part of `frame` into `output`, row by row, and fills
// every other byte of the output's rows with the black pattern. Nothing
// outside the frame's rows and columns is read.
void place(const PixelBuffer &frame, PixelBuffer &output, const Placement &placement, int bytesPerPixel,
           const uint8_t (&black)[4])
{
    const int rowBytes = output.width() * bytesPerPixel;
    const int columns = std::max(0, placement.columns);
    const int rows = std::max(0, placement.rows);
    const int left = placement.x * bytesPerPixel;
    const int copied = columns * bytesPerPixel;
    const uint8_t *source = frame.baseAddress();
    const std::size_t sourceBytesPerRow = frame.bytesPerRow();
    uint8_t *destination = output.baseAddress();
    const std::size_t destinationBytesPerRow = output.bytesPerRow();

    // One black row, made once: bars are copied from it like the picture
    // from the frame, so that every byte goes out through memcpy.
    std::vector<uint8_t> blackRow(static_cast<std::size_t>(rowBytes));
    fillRow(blackRow.data(), 0, rowBytes, black);
    for (int y = 0; y < output.height(); ++y) {
        uint8_t *row = destination + std::size_t(y) * destinationBytesPerRow;
        if (y < placement.y || y >= placement.y + rows || copied == 0) {
            std::memcpy(row, blackRow.data(), std::size_t(rowBytes));
            continue;
        }
        const uint8_t *from = source + std::size_t(placement.sourceY + y - placement.y) * sourceBytesPerRow
            + std::size_t(placement.sourceX) * std::size_t(bytesPerPixel);
        std::memcpy(row, blackRow.data(), std::size_t(left));
        std::memcpy(row + left, from, std::size_t(copied));
        std::memcpy(row + left + copied, blackRow.data() + left + copied, std::size_t(rowBytes - left - copied));
    }
}

} // namespace

// ---- the frame step ---------------------------------------------------------------------

void KVRIOLibOstrel::blockActionCopyPixelBuffer(std::shared_ptr<platform::PixelBuffer> *pixelBuffer,
                                                const void **audioSamples, uint64_t numberOfSamples,
                                                std::shared_ptr<platform::SampleBuffer> *closedCaptionBuffer,
                                                bool preroll)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    // The audio of the previous pull is no longer read.
    m_audioItem.reset();
    bringWaitingForcedItemOnAirWithItsPicture();

    std::shared_ptr<platform::PixelBuffer> picture;
    const KVREnginePlaybackStatus status = enginePlaybackStatus();
    const bool wantsFrame = m_hasFrames.load()
        && (status == KVREnginePlaybackStatusStopped || status == KVREnginePlaybackStatusPlaying
            || m_shouldGetPixelBufferForHoldFirstFrame.load());
    const auto item = wantsFrame ? firstItem() : nullptr;
    const auto forced = m_forcedItem.lock();

    if (item && item == forced) {
        // First in the list but not on air: its readiness brings it on.
        if (waitForForcedItemOrHold(&picture))
            return;
        m_shouldGetPixelBufferForHoldFirstFrame.store(false);
    } else if (!item) {
        if (isPlaybackStatus(status)) {
            picture = m_blackPixelBuffer;
        } else {
            // Paused, holding the last or the first frame.
            picture = m_lastPixelBuffer;
            if (m_unpauseHoldFirstFrame.load()) {
                // A resume came while the first frame was held: playing goes
                // on from here, with this frame's audio.
                m_holdFirstFrame.store(false);
                m_unpauseHoldFirstFrame.store(false);
                m_shouldSendAudioSamples.store(true);
                m_itemTimeWhenUnpausing.store(-1.0); // so the resume does not wait for this queue
                m_shouldScrubAgain.store(false);
                if (m_isScrubbing.load())
                    endScrub();
                pausePlayback(false);
            }
        }
    } else if (auto sample = item->nextVideoSampleBuffer(m_decodedFrameWaitLimit)) {
        if (const uint64_t repeated = m_repeatedFrameCount.exchange(0); repeated > 1)
            KVRLogController::logMessage(
                QStringLiteral("Video frame now available for output. %1 frames got duplicated").arg(repeated), 0,
                true);
        auto captions = item->nextClosedCaptionSampleBuffer();
        if (closedCaptionBuffer)
            *closedCaptionBuffer = std::move(captions);

        picture = sample->imageBuffer();
        sample.reset();
        if (!picture)
            picture = m_lastPixelBuffer;
        else if (m_blackPixelBuffer
                 && (picture->width() != m_blackPixelBuffer->width()
                     || picture->height() != m_blackPixelBuffer->height()))
            picture = resizePixelBuffer(std::move(picture));

        if (m_holdFirstFrame.load()) {
            m_lastPixelBuffer = picture;
            const KVREnginePlaybackStatus now = enginePlaybackStatus();
            if (now == KVREnginePlaybackStatusHoldLastFrame || now == KVREnginePlaybackStatusStopped) {
                KVRLogController::logMessage(
                    QStringLiteral("Item %1 started playing on hold first frame").arg(item->itemFileName()), 2, false);
                queueItemDidChange(item->itemDictionary());
            }
            pausePlayback(true);
        } else {
            const KVREnginePlaybackStatus now = enginePlaybackStatus();
            if (now == KVREnginePlaybackStatusPaused && m_isScrubbing.load()) {
                // The frame of a scrub: shown, and the next position (if
                // one came meanwhile) is asked for now.
                m_lastPixelBuffer = picture;
                m_shouldGetPixelBufferForHoldFirstFrame.store(false);
                m_hasFrames.store(false);
                if (m_shouldScrubAgain.load()) {
                    m_delegateQueue->async([weakSelf = weak_from_this()] {
                        const auto self = weakSelf.lock();
                        if (self && self->m_shouldScrubAgain.load())
                            self->scrub();
                    });
                } else {
                    m_isScrubbing.store(false);
                }
            }
            if (now != KVREnginePlaybackStatusPaused)
                m_shouldSendAudioSamples.store(true);
            if (now == KVREnginePlaybackStatusStopped) {
                setStatus(KVREnginePlaybackStatusPlaying);
                setOutputAudioRoutingForItem(*item);
                KVRLogController::logMessage(QStringLiteral("Item %1 started playing").arg(item->itemFileName()), 2,
                                             false);
                queueItemDidChange(item->itemDictionary());
                queueStatusCallback();
            }
        }
        growReadAheadOfWaitingItem();
        m_shouldGetPixelBufferForHoldFirstFrame.store(false);
    } else if (item->isFinishedPlaying()) {
        const bool holdsLastFrame = item->shouldHoldLastFrame();
        KVRLogController::logMessage(QStringLiteral("Item %1 finished playing%2")
                                         .arg(item->itemFileName(),
                                              holdsLastFrame ? QStringLiteral(" on hold last frame") : QString()),
                                     2, false);
        QList<std::shared_ptr<KVRItem>> finished;
        {
            std::lock_guard lock(m_itemArrayMutex);
            if (!m_itemArray.isEmpty() && m_itemArray.constFirst() == item)
                finished = takeItemsLocked(0, 1);
        }
        detachItems(finished);
        lockedItemArrayDidChange();

        const auto next = firstItem();
        if (next && next == m_forcedItem.lock()) {
            // The forced item follows, once it is ready.
            if (waitForForcedItemOrHold(&picture))
                return;
        } else if (!holdsLastFrame || m_forcedItem.lock()) {
            if (next) {
                next->setAllowedBufferCompletionPercentage(kFullBufferShare);
                next->allowBufferingWithBufferFormat(outputBufferFormat());
                const bool holdsFirstFrame = next->shouldHoldFirstFrame();
                m_holdFirstFrame.store(holdsFirstFrame);
                if (next == m_itemWithAllowedBufferToIncrease.lock())
                    m_itemWithAllowedBufferToIncrease.reset();
                queueItemDidChange(next->itemDictionary());
                setOutputAudioRoutingForItem(*next);
                KVRLogController::logMessage(
                    QStringLiteral("Next item %1 started playing%2")
                        .arg(next->itemFileName(),
                             holdsFirstFrame ? QStringLiteral(" on hold first frame") : QString()),
                    2, false);
                // The next item's first frame (or its wait) fills this very pull.
                blockActionCopyPixelBuffer(pixelBuffer, audioSamples, numberOfSamples, closedCaptionBuffer, preroll);
                return;
            }
            setStatus(KVREnginePlaybackStatusStopped);
            queueStatusCallback();
            queueItemDidChange({});
            m_hasFrames.store(false);
            m_repeatedFrameCount.store(0);
            picture = m_blackPixelBuffer;
        } else {
            setStatus(KVREnginePlaybackStatusHoldLastFrame);
            m_isScrubbing.store(false);
            m_shouldScrubAgain.store(false);
            m_itemTimeWhenUnpausing.store(-1.0);
            queueStatusCallback();
            picture = m_lastPixelBuffer;
            m_hasFrames.store(false);
        }
        m_shouldGetPixelBufferForHoldFirstFrame.store(false);
    } else if (forced && stepWaitsForForcedItem()) {
        // Stopped for the forced item, with nothing left to show: a stepped
        // output waits for the forced item rather than repeating.
        waitForForcedItemOrHold(&picture);
        return;
    } else {
        // Reading or decoding is late (on a stepped output, later than the
        // step waits for): the last frame again, without sound.
        if (m_repeatedFrameCount.load() == 0) {
            KVRLogController::logMessage(
                QStringLiteral(
                    "Item %1 has no video frame available for output (Reading and/or decompression took too long)")
                    .arg(item->itemFileName()),
                0, true);
            KVRLogController::logMessage(item->decompressionSessionDebugDescription(), 3, false);
        }
        m_repeatedFrameCount.fetch_add(1);
        picture = m_lastPixelBuffer;
        m_shouldSendAudioSamples.store(false);
        m_shouldGetPixelBufferForHoldFirstFrame.store(false);
    }

    // While playing or stopped what goes out is what a hold repeats (after
    // the last item, black).
    if (isPlaybackStatus(enginePlaybackStatus()))
        m_lastPixelBuffer = picture;
    const void *audio = nextAudioSamples(numberOfSamples);
    if (audioSamples)
        *audioSamples = audio;
    if (pixelBuffer)
        *pixelBuffer = std::move(picture);
}

bool KVRIOLibOstrel::waitForForcedItemOrHold(std::shared_ptr<platform::PixelBuffer> *picture)
{
    // Nothing is left to show ahead of it: it need not wait for the items
    // ahead to fill any more.
    if (m_checkIfForcedClipCanStartBuffering.exchange(false)) {
        if (const auto forced = m_forcedItem.lock()) {
            stopBufferingAheadOfForcedItem(itemsOtherThan(forced));
            forced->allowBufferingWithBufferFormat(outputBufferFormat());
        }
    }
    if (stepWaitsForForcedItem()) {
        m_stepWaitsForForcedItem = true;
        return true;
    }
    // On a real-time clock the last frame holds, silent, while it buffers.
    *picture = m_lastPixelBuffer;
    m_shouldSendAudioSamples.store(false);
    return false;
}

void KVRIOLibOstrel::growReadAheadOfWaitingItem()
{
    const auto growing = m_itemWithAllowedBufferToIncrease.lock();
    if (!growing)
        return;
    QList<std::shared_ptr<KVRItem>> ahead;
    {
        std::lock_guard lock(m_itemArrayMutex);
        const qsizetype index = m_itemArray.indexOf(growing);
        if (index < 0) {
            m_itemWithAllowedBufferToIncrease.reset();
            return;
        }
        ahead = QList<std::shared_ptr<KVRItem>>(m_itemArray.cbegin(), m_itemArray.cbegin() + index);
    }
    // What the items ahead do not use of the buffer.
    double share = 1.0;
    for (const auto &item : std::as_const(ahead))
        share -= item->bufferCompletionPercentage();
    if (share > 0) {
        growing->setAllowedBufferCompletionPercentage(share);
        growing->allowBufferingWithBufferFormat(outputBufferFormat());
    }
}

// ---- audio ---------------------------------------------------------------------------------

const void *KVRIOLibOstrel::nextAudioSamples(uint64_t numberOfSamples)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    const std::size_t silenceBytes =
        std::size_t(numberOfSamples) * std::max<std::size_t>(audioStreamBasicDescription().bytesPerPacket, 1);
    if (m_silenceAudioBuffer.size() < silenceBytes)
        m_silenceAudioBuffer.resize(silenceBytes, 0); // an output asking for more than a frame at 23.98
    const void *audio = m_silenceAudioBuffer.data();

    // Sound flows only with a freshly delivered frame of a playing item.
    if (m_shouldSendAudioSamples.exchange(false)) {
        if (const auto item = firstItem(); item && item->hasAudio()) {
            if (const uint8_t *samples = item->nextAudioSamples(numberOfSamples)) {
                audio = samples;
                m_audioItem = item;
            }
        }
    }
    if (m_checkIfForcedClipCanStartBuffering.load())
        letForcedItemStartWhenItemsAheadHaveEnough();
    return audio;
}

void KVRIOLibOstrel::letForcedItemStartWhenItemsAheadHaveEnough()
{
    const auto forced = m_forcedItem.lock();
    if (!forced) {
        m_checkIfForcedClipCanStartBuffering.store(false);
        return;
    }
    const QList<std::shared_ptr<KVRItem>> others = itemsOtherThan(forced);
    double filled = 0;
    bool allDone = true;
    for (const auto &other : others) {
        filled += other->bufferCompletionPercentage();
        if (other->decompressionStatus() < KVRSessionStatusFinished)
            allDone = false;
    }
    if (!others.isEmpty() && filled < kForcedItemCanStartShare && !allDone)
        return; // checked again on the next frame
    stopBufferingAheadOfForcedItem(others);
    forced->allowBufferingWithBufferFormat(outputBufferFormat());
    m_checkIfForcedClipCanStartBuffering.store(false);
}

// ---- resizing --------------------------------------------------------------------------------

std::shared_ptr<platform::PixelBuffer> KVRIOLibOstrel::resizePixelBuffer(std::shared_ptr<platform::PixelBuffer> frame)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (!frame || !m_blackPixelBuffer)
        return frame;
    const uint32_t format = m_blackPixelBuffer->pixelFormat().value();
    // Rows are copied byte for byte: only whole pixels of 2 or 4 bytes in
    // the output's own format, with a black of their own. A 'v210' frame
    // (6 pixels in 16 bytes) goes out in its own size.
    if (frame->pixelFormat().value() != format || frame->isPlanar()
        || (format != k2vuy && format != kBGRA && format != kRGBA))
        return frame;

    const auto item = firstItem();
    const QVariantMap dictionary = item ? item->itemDictionary() : QVariantMap();
    bool hasMode = false;
    int32_t mode = dictionary.value(keys::itemResizeMode).toInt(&hasMode);
    if (!hasMode)
        mode = resizeMode();
    // A 16:9 picture on a 720-wide output is letterboxed, not cropped.
    if (mode == 0 && m_blackPixelBuffer->width() == 720)
        mode = dictionary.value(keys::itemSDAspectRatio).toInt() == 1 ? 1 : 0;

    std::shared_ptr<platform::PixelBuffer> resized;
    if (mode == 0) {
        resized = panAndScan(*frame, format);
        if (!resized)
            KVRLogController::logMessage(QStringLiteral("Could not get pixelbuffer from pool to do pan and scan"), 0,
                                         true);
    } else if (mode == 1) {
        resized = letterbox(*frame, format);
        if (!resized)
            KVRLogController::logMessage(QStringLiteral("Could not get pixelbuffer from pool to do letterbox"), 0,
                                         true);
    }
    return resized ? resized : frame;
}

std::shared_ptr<platform::PixelBuffer> KVRIOLibOstrel::panAndScan(platform::PixelBuffer &frame, uint32_t format)
{
    auto output = m_pixelBufferPool ? m_pixelBufferPool->createPixelBuffer() : nullptr;
    if (!output)
        return nullptr;
    const int width = output->width();
    const int height = output->height();
    Placement placement;
    if (frame.height() - height >= 2) {
        // Taller: the middle rows.
        placement.sourceY = (frame.height() - height) / 2;
    } else if (frame.width() > width) {
        // Wider: the middle columns, from a whole pixel pair.
        placement.sourceX = roundedUpToEven((frame.width() - width) / 2);
    }
    placement.columns = std::min(width, frame.width() - placement.sourceX);
    placement.rows = std::min(height, frame.height() - placement.sourceY);
    uint8_t black[4];
    std::memcpy(black, blackPatternForPixelFormat(format).constData(), 4);
    frame.lockBaseAddress(PixelBuffer::LockReadOnly);
    output->lockBaseAddress();
    place(frame, *output, placement, format == k2vuy ? 2 : 4, black);
    output->unlockBaseAddress();
    frame.unlockBaseAddress(PixelBuffer::LockReadOnly);
    return output;
}

std::shared_ptr<platform::PixelBuffer> KVRIOLibOstrel::letterbox(platform::PixelBuffer &frame, uint32_t format)
{
    auto output = m_pixelBufferPool ? m_pixelBufferPool->createPixelBuffer() : nullptr;
    if (!output)
        return nullptr;
    const int width = output->width();
    const int height = output->height();
    const int dh = height - frame.height();
    const int dw = width - frame.width();
    Placement placement;
    if (dh > 0)
        placement.y = dh / 2; // bars above and below
    else if (dh < -1)
        placement.sourceY = (-dh + 1) / 2; // cut evenly top and bottom
    if (dw > 0)
        placement.x = roundedUpToEven(dw / 2); // bars left and right
    placement.columns = std::min(frame.width(), width - placement.x);
    placement.rows = std::min(frame.height() - placement.sourceY, height - placement.y);
    uint8_t black[4];
    std::memcpy(black, blackPatternForPixelFormat(format).constData(), 4);
    frame.lockBaseAddress(PixelBuffer::LockReadOnly);
    output->lockBaseAddress();
    place(frame, *output, placement, format == k2vuy ? 2 : 4, black);
    output->unlockBaseAddress();
    frame.unlockBaseAddress(PixelBuffer::LockReadOnly);
    return output;
}

// ---- black --------------------------------------------------------------------------------------

QByteArray KVRIOLibOstrel::blackPatternForPixelFormat(uint32_t pixelFormat)
{
    switch (pixelFormat) {
    case k2vuy:
        return QByteArray("\x80\x10\x80\x10", 4); // Cb 128, Y 16, Cr 128, Y 16
    case kV210:
        // 10-bit Y 64, Cb and Cr 512, six pixels in 16 bytes.
        return QByteArray("\x00\x02\x01\x20\x40\x00\x08\x04\x00\x02\x01\x20\x40\x00\x08\x04", 16);
    case kBGRA:
    case kRGBA:
        return QByteArray(4, '\0');
    default:
        return {};
    }
}

void KVRIOLibOstrel::fillPixelBuffer(platform::PixelBuffer &pixelBuffer, const QByteArray &pattern)
{
    const qsizetype length = pattern.size();
    if (length != 16 && length != 4)
        return;
    pixelBuffer.lockBaseAddress();
    uint8_t *bytes = pixelBuffer.baseAddress();
    const std::size_t total = pixelBuffer.bytesPerRow() * std::size_t(pixelBuffer.height());
    std::size_t offset = 0;
    for (; offset + std::size_t(length) <= total; offset += std::size_t(length))
        std::memcpy(bytes + offset, pattern.constData(), std::size_t(length));
    std::memcpy(bytes + offset, pattern.constData(), total - offset);
    pixelBuffer.unlockBaseAddress();
}
