// Decoding, putting frames back in presentation order, and delivery on the
// output time line.

#include "KVRIOLib/decoding/KVRDecompressionSession.h"

#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "platform/Dispatch.h"
#include "platform/SampleBuffer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <utility>

using platform::BufferQueue;
using platform::MediaTime;
using platform::SampleBuffer;

namespace {

using Delegate = KVRDecompressionSessionDelegate;

// A time's value on another time scale (the same value when the scales match).
int64_t valueIn(const MediaTime &time, int32_t timescale)
{
    if (time.timescale() == timescale || timescale <= 0)
        return time.value();
    return time.convertScale(timescale, MediaTime::Rounding::TowardNegativeInfinity).value();
}

// The turns of decoding ahead: one pace for every session of the process.
KVRDecompressionSession::ReadAheadTurns s_readAheadTurns;

} // namespace

// ---- decoding loop (decoding queue) -------------------------------------------

void KVRDecompressionSession::startDecodingThread()
{
    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    m_videoDecompressionQueue->async([self] { self->decodingLoop(); });
}

void KVRDecompressionSession::decodingLoop()
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    m_decodingResumeQueued = false;
    if (isShutDown())
        return;
    const auto compressed = m_compressedBufferQueue;
    while (m_shouldDecode.load() == 1 && !isShutDown()) {
        if (!compressed->isEmpty()) {
            if (const std::chrono::nanoseconds delay = readAheadTurnDelay(); delay.count() > 0) {
                // Back on this queue at the turn; shouldDecode stays set, so
                // the reading starts no second loop meanwhile.
                m_decodingResumeQueued = true;
                platform::Dispatch::after(delay, m_videoDecompressionQueue,
                                          [weakSelf = weak_from_this()] {
                                              if (const auto self = std::static_pointer_cast<KVRDecompressionSession>(
                                                      weakSelf.lock()))
                                                  self->decodingLoop();
                                          });
                return;
            }
        }
        std::shared_ptr<SampleBuffer> sample = compressed->dequeue();
        const int32_t allowed = m_allowedBufferSize.load();
        // A quick scrub allows one frame; a decoder that holds pictures back
        // (B-frames) gives none for it until it has more samples, so reading
        // goes on until the scrub's first frame is there.
        const bool scrubWaits = m_scrubbingTriggerToken.load() != 0 && compressed->isEmpty();
        if (m_status.load() <= KVRSessionStatusReadyForPlayback && compressed->count() < 0.2 * allowed
            && (m_numberOfFramesBuffered.load() < allowed || scrubWaits))
            startReadingThreadIfNotStarted();
        if (sample) {
            decodeVideoSampleBuffer(sample);
            continue;
        }
        int32_t expected = 1;
        if (!m_shouldDecode.compare_exchange_strong(expected, 0))
            break;
        // A sample queued between the empty dequeue and the pause found the
        // flag still set and started nobody: take it on here, or it would
        // wait for the next sample (and the last one of a clip forever).
        if (compressed->isEmpty())
            break;
        expected = 0;
        if (!m_shouldDecode.compare_exchange_strong(expected, 1))
            break;
    }
    // Every sample read was decoded while the reading had already ended.
    if (std::exchange(m_finishWhenDecoded, false))
        finishDecoding();
}

std::chrono::nanoseconds KVRDecompressionSession::readAheadTurnDelay()
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    if (std::exchange(m_readAheadTurnTaken, false))
        return std::chrono::nanoseconds::zero();
    const int32_t status = m_status.load();
    if (!m_isReadyForPlayback.load() || m_scrubbingTriggerToken.load() != 0 || !m_videoBufferQueue
        || (status != KVRSessionStatusReadyForPlayback && status != KVRSessionStatusAllFramesRead))
        return std::chrono::nanoseconds::zero();
    const double frameRate = m_asset->framerate();
    const int64_t cushion = std::max<int64_t>(
        framesNeededForPlayback(),
        std::isfinite(frameRate) && frameRate > 0 ? int64_t(std::ceil(frameRate * kReadAheadCushionSeconds)) : 1);
    const int64_t queued = m_videoBufferQueue->count();
    if (queued < cushion)
        return std::chrono::nanoseconds::zero();
    // A picture taken (played, or dropped) is decoded again without a turn.
    if (m_numberOfFramesDecoded.load() - queued > m_readAheadRefills) {
        ++m_readAheadRefills;
        return std::chrono::nanoseconds::zero();
    }
    const QSizeF size = decompressSize();
    const double pictureShare = size.isEmpty() ? 1.0 : size.width() * size.height() / (1920.0 * 1080.0);
    const auto cost = std::chrono::nanoseconds(
        int64_t(double(std::chrono::nanoseconds(kReadAheadPictureInterval).count()) * pictureShare));
    const std::chrono::nanoseconds delay = s_readAheadTurns.take(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()),
        cost);
    m_readAheadTurnTaken = delay.count() > 0;
    return delay;
}

std::chrono::nanoseconds KVRDecompressionSession::ReadAheadTurns::take(std::chrono::nanoseconds now,
                                                                       std::chrono::nanoseconds cost)
{
    // Turns left unused while loops waited to be woken (a loaded machine
    // wakes them late) are taken now, up to kReadAheadTurnsCaughtUp of them:
    // the pace holds on average, not only while every wake-up is on time.
    const int64_t earliest =
        now.count() - kReadAheadTurnsCaughtUp * std::chrono::nanoseconds(kReadAheadPictureInterval).count();
    int64_t turn = m_next.load();
    int64_t start = 0;
    do {
        start = std::max(turn, earliest);
    } while (!m_next.compare_exchange_weak(turn, start + cost.count()));
    return std::chrono::nanoseconds(std::max<int64_t>(0, start - now.count()));
}

void KVRDecompressionSession::decodeVideoSampleBuffer(const std::shared_ptr<SampleBuffer> &sampleBuffer)
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    if (!m_decoder)
        return;
    const bool shouldOutput = !sampleBuffer->doNotDisplay();
    const auto start = std::chrono::steady_clock::now();
    m_decoder->decodeSampleBuffer(sampleBuffer, shouldOutput);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    addDecompressionPerformance(1, seconds);
    const double frameSeconds = sampleBuffer->duration().seconds();
    if (seconds >= frameSeconds)
        KVRLogController::logMessageWithLevel(1, false, " !!! Decoding took %fs (frame duration: %fs)", seconds,
                                              frameSeconds);
    // A sample decoded only as a reference never comes out as a frame.
    if (!shouldOutput)
        --m_numberOfFramesBuffered;
}

void KVRDecompressionSession::rememberDecodedFrame(const std::shared_ptr<SampleBuffer> &frame)
{
    if (int(m_last5DecodedSampleBufferArray.size()) >= kLastDecodedFrames)
        m_last5DecodedSampleBufferArray.pop_front();
    m_last5DecodedSampleBufferArray.push_back(frame);
}

void KVRDecompressionSession::recordUnorderedPTS(const MediaTime &time)
{
    int64_t slot = m_unorderedFrames.load();
    if (slot < 0 || slot >= kUnorderedPTSCapacity)
        slot = 0;
    m_unorderedPTS[std::size_t(slot)] = time;
    // A thirtieth time starts the ring over: the earlier ones are forgotten.
    m_unorderedFrames.store(slot + 1 >= kUnorderedPTSCapacity ? 0 : slot + 1);
}

void KVRDecompressionSession::enqueueDecoded(const std::shared_ptr<SampleBuffer> &frame)
{
    if (m_videoBufferQueue)
        m_videoBufferQueue->enqueue(frame);
    wakeDecodedFrameWaiters();
}

void KVRDecompressionSession::wakeDecodedFrameWaiters()
{
    {
        std::lock_guard lock(m_decodedFrameWaitMutex);
    }
    m_decodedFrameArrived.notify_all();
}

void KVRDecompressionSession::didDecompressSampleBuffer(const std::shared_ptr<SampleBuffer> &sampleBuffer,
                                                        const MediaTime &decodingTimestamp)
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    if (!sampleBuffer || m_flushingDecoder)
        return;
    const MediaTime presentationTime = sampleBuffer->presentationTime();

    // No presentation time: straight out during a quick scrub, else it
    // waits to fill the first gap.
    if (!presentationTime.isNumeric()) {
        if (m_scrubbingTriggerToken.load() != 0) {
            enqueueDecoded(sampleBuffer);
            frameIsReadyForScrub();
        } else if (int(m_videoBuffersToReorderQueue.size()) < kReorderQueueCapacity) {
            m_videoBuffersToReorderQueue.push_back(sampleBuffer);
        }
        return;
    }

    // Kept among the last frames decoded, to stand in for one that fails later.
    rememberDecodedFrame(sampleBuffer);

    // In order, ahead of order, or behind.
    const int32_t scale = presentationTime.timescale();
    const MediaTime frameDuration = sampleBuffer->duration();
    const int64_t durationValue = valueIn(frameDuration, scale);
    MediaTime expected = m_lastOrderedPTS + frameDuration;
    const int64_t p = presentationTime.value();
    const int64_t e = valueIn(expected, scale);
    if (p == e || (p + 1 == e && durationValue >= 2)) {
        m_lastOrderedPTS = presentationTime;
        expected = presentationTime + frameDuration;
    } else if (p > e) {
        recordUnorderedPTS(presentationTime);
    }

    // Gap filling: by the time the sample of decoding time T is decoded,
    // every frame presented before T has been seen. A time that is not a
    // number, or frames without a duration, would never end the filling.
    if (decodingTimestamp.isNumeric() && durationValue > 0) {
        const int64_t t = valueIn(decodingTimestamp, scale);
        for (;;) {
            const int64_t last = valueIn(m_lastOrderedPTS, scale);
            if (!(last < t && (durationValue == 1 || last + 1 < t)))
                break;
            const int64_t next = valueIn(expected, scale);

            // First, an early time that lies before the next expected frame ends.
            bool filled = false;
            const int64_t held = m_unorderedFrames.load();
            for (int64_t i = 0; i < held; ++i) {
                const MediaTime early = m_unorderedPTS[std::size_t(i)];
                if (valueIn(early, scale) - durationValue < next) {
                    m_lastOrderedPTS = early;
                    expected = early + frameDuration;
                    for (int64_t j = i; j + 1 < held; ++j)
                        m_unorderedPTS[std::size_t(j)] = m_unorderedPTS[std::size_t(j + 1)];
                    m_unorderedFrames.store(held - 1);
                    filled = true;
                    break;
                }
            }
            if (filled)
                continue;

            // Else a time whose frame failed: a neighbour's copy stands in.
            const auto dropped = std::find_if(m_droppedPTSArray.begin(), m_droppedPTSArray.end(),
                                              [&](const MediaTime &time) { return valueIn(time, scale) == next; });
            if (dropped != m_droppedPTSArray.end()) {
                if (auto duplicate = duplicateSampleBufferNearPresentationTimestamp(expected)) {
                    ++m_numberOfFramesBuffered;
                    enqueueDecoded(duplicate);
                }
                m_droppedPTSArray.erase(dropped);
            } else if (!m_videoBuffersToReorderQueue.empty()) {
                // Else a frame that came without a time takes this one.
                auto frame = m_videoBuffersToReorderQueue.front();
                m_videoBuffersToReorderQueue.pop_front();
                frame->setOutputPresentationTime(expected);
                enqueueDecoded(frame);
                KVRLogController::logMessageWithLevel(1, false, "Reordering a frame at %lli", (long long)next);
            } else {
                // Else there is nothing to fill it with.
                KVRLogController::logMessage(QStringLiteral("Frame may be missing, this may result in a sync issue"), 3,
                                             false);
            }
            m_lastOrderedPTS = expected;
            expected = expected + frameDuration;
        }
    }

    // Counted and queued before the readiness check: a session said ready
    // has its picture to give (a still announced before its one picture was
    // queued could be asked for it in between and have none).
    if (++m_numberOfFramesDecoded == 1)
        KVRFrameTrace::mark(KVRFrameTrace::Point::FirstDecoded);
    enqueueDecoded(sampleBuffer);
    becomeReadyIfEnoughDecoded();
}

void KVRDecompressionSession::becomeReadyIfEnoughDecoded()
{
    if (m_isReadyForPlayback.load())
        return;
    const int32_t status = m_status.load();
    const bool allRead = status == KVRSessionStatusAllFramesRead;
    const bool enoughFrames = m_numberOfFramesDecoded.load() >= framesNeededForPlayback() || allRead;
    const bool enoughAudio = !hasAudio() || m_audioSamplesBuffered.load() > kAudioFramesBeforePause - 1 || allRead;
    if (!enoughFrames || !enoughAudio)
        return;
    int32_t buffering = KVRSessionStatusBuffering;
    m_status.compare_exchange_strong(buffering, KVRSessionStatusReadyForPlayback);
    m_isReadyForPlayback.store(true);
    KVRFrameTrace::mark(KVRFrameTrace::Point::SessionReady);
    queueDelegateCall([](Delegate &d, KVRSessionBase *s) { d.decompressionSessionIsReadyForPlayback(s); });
}

void KVRDecompressionSession::decodingFailedForPresentationTimestamp(const MediaTime &presentationTimestamp)
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    if (m_flushingDecoder)
        return;
    if (auto duplicate = duplicateSampleBufferNearPresentationTimestamp(presentationTimestamp)) {
        // Counts as seen when the gap filling reaches it. The copy stands for
        // the sample counted when it was read: the count stays as it is.
        recordUnorderedPTS(presentationTimestamp);
        enqueueDecoded(duplicate);
        return;
    }
    KVRLogController::logMessageWithLevel(
        2, false, "Frame %lli could not be decoded. Will try to duplicate another frame to maintain sync",
        (long long)presentationTimestamp.value());
    m_droppedPTSArray.push_back(presentationTimestamp);
    --m_numberOfFramesBuffered;
}

std::shared_ptr<SampleBuffer> KVRDecompressionSession::duplicateSampleBufferNearPresentationTimestamp(
    const MediaTime &presentationTimestamp)
{
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    const int32_t scale = presentationTimestamp.timescale();
    const int64_t target = presentationTimestamp.value();
    // Copied: a copy made here joins the list.
    const auto candidates = m_last5DecodedSampleBufferArray;
    for (const auto &frame : candidates) {
        const MediaTime time = frame->presentationTime();
        const MediaTime duration = frame->duration();
        if (valueIn(time + duration, scale) != target && valueIn(time - duration, scale) != target)
            continue;
        // Only the timing is new: the copy shares the picture.
        auto copy = frame->copyWithTiming({duration, presentationTimestamp, MediaTime()});
        if (!copy)
            continue;
        KVRLogController::logMessageWithLevel(1, false, "Frame %lli could not be decoded. Frame %lli got duplicated",
                                              (long long)target, (long long)time.value());
        rememberDecodedFrame(copy);
        return copy;
    }
    return nullptr;
}

// ---- pulls (consumer's queue) -------------------------------------------------

std::shared_ptr<SampleBuffer> KVRDecompressionSession::nextVideoSampleBuffer()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    switch (assetType()) {
    case KVRAssetTypeImage:
        return nextStillSampleBuffer();
    case KVRAssetTypeSound:
        return nextSoundSampleBuffer();
    default:
        return nextMovieSampleBuffer();
    }
}

std::shared_ptr<SampleBuffer> KVRDecompressionSession::dropOldestFrame()
{
    auto frame = m_videoBufferQueue->dequeue();
    if (frame) {
        m_shift = m_shift - frame->duration();
        --m_numberOfFramesBuffered;
    }
    return frame;
}

std::shared_ptr<SampleBuffer> KVRDecompressionSession::nextMovieSampleBuffer()
{
    std::lock_guard lock(m_pullMutex);
    const auto queue = m_videoBufferQueue;
    if (!queue)
        return nullptr;
    const MediaTime outputDuration = outputFrameDuration();

    // As many frames as early times are pending stay back, so that a late
    // frame can still be sorted in before them.
    auto moreThanHeldBack = [&] { return queue->count() > m_unorderedFrames.load(); };

    // A frame due to be dropped and not decoded yet stays due: the frame
    // after it is not handed out before it has gone, even when the decoder
    // queues one between the checks below.
    if (m_shouldDropFrame) {
        if (moreThanHeldBack()) {
            const auto dropped = dropOldestFrame();
            m_shouldDropFrame = false;
            if (dropped && m_shift >= dropped->duration()) {
                if (moreThanHeldBack())
                    dropOldestFrame();
                else
                    m_shouldDropFrame = true;
            }
        }
    } else if (m_shouldRepeatFrame) {
        m_shift = m_shift + outputDuration;
        auto repeated = std::move(m_sampleBufferToRepeat);
        m_sampleBufferToRepeat.reset();
        m_shouldRepeatFrame = false;
        if (m_shift > -outputDuration)
            return repeated;
        m_shouldRepeatFrame = true;
        m_sampleBufferToRepeat = repeated;
        const auto format = outputAudioStreamBasicDescription();
        const KVRCircularBuffer *ring = circularAudioBuffer();
        if (hasAudio() && m_status.load() == KVRSessionStatusReadyForPlayback && ring && format.channelsPerFrame > 0
            && format.bytesPerPacket > 0
            && ring->availableBytesForReading() / format.channelsPerFrame / format.bytesPerPacket < 24000)
            startReadingThreadIfNotStarted();
        return repeated;
    }

    const bool readingMayRestart =
        m_status.load() == KVRSessionStatusReadyForPlayback && m_shouldDecode.load() == 0;
    if (m_shouldDropFrame || !moreThanHeldBack()) {
        // Starved: a decoder holding pictures back (B-frames) can hold more
        // than a small allowed buffer, and nothing else would read on.
        if (readingMayRestart)
            startReadingThreadIfNotStarted();
        return nullptr;
    }
    auto frame = queue->dequeue();
    if (!frame)
        return nullptr;
    if (readingMayRestart)
        startReadingThreadIfNotStarted();
    setPlaybackPTS(frame->outputPresentationTime());

    if (outputDuration.isValid()) {
        MediaTime duration = frame->duration();
        if (m_status.load() == KVRSessionStatusFinished && queue->isEmpty()) {
            // The very last frame of a file may carry an implausible duration.
            const int64_t rate = duration.value() != 0 ? int64_t(duration.timescale()) / duration.value() : 0;
            const double readerRate = m_asset ? m_asset->framerate() : 0.0;
            if (double(rate) < readerRate / 2.0 || double(rate) > readerRate * 2.0)
                duration = outputDuration;
        }
        const MediaTime difference = outputDuration - duration;
        if (difference.value() != 0) {
            m_shift = m_shift + difference;
            if (!m_loggedTimeDifference) {
                m_loggedTimeDifference = true;
                if (std::fabs(difference.seconds()) > 0.000001)
                    KVRLogController::logMessageWithLevel(
                        2, false,
                        "Frame rate is different than output. Will drop or duplicate frames to maintain audio sync. "
                        "(file %lli/%i - output %lli/%i)",
                        (long long)duration.value(), duration.timescale(), (long long)outputDuration.value(),
                        outputDuration.timescale());
            }
            if (m_shift >= duration) {
                m_shouldDropFrame = true;
            } else if (m_shift <= -outputDuration) {
                m_shouldRepeatFrame = true;
                m_sampleBufferToRepeat = frame;
            }
        }
    }
    --m_numberOfFramesBuffered;
    return frame;
}

std::shared_ptr<SampleBuffer> KVRDecompressionSession::nextStillSampleBuffer()
{
    const auto queue = m_videoBufferQueue;
    const auto frame = queue ? queue->head() : nullptr;
    if (!frame)
        return nullptr;
    const MediaTime previous = playbackPTS();
    const MediaTime position = previous.isValid() ? previous + frame->duration() : frame->outputPresentationTime();
    setPlaybackPTS(position);

    if (playbackDuration() >= MediaTime(10, 1) && remainingTime() < MediaTime(10, 1)) {
        bool notify = false;
        {
            std::lock_guard lock(m_stillImageWarnMutex);
            notify = !std::exchange(m_stillImageWarnedDelegate, true);
        }
        if (notify)
            queueDelegateCall([](Delegate &d, KVRSessionBase *s) {
                d.decompressionSessionDidReadAllFrames(s);
                d.decompressionSessionDidDecompressAllFrames(s);
            });
    }
    // Times compared as times: the frame's scale need not be the duration's.
    // A frame that would start at the duration is past the still's end (a
    // still of n frame periods shows n frames).
    if (position >= storedDuration()) {
        m_status.store(KVRSessionStatusFinished);
        return nullptr;
    }
    return frame;
}

std::shared_ptr<SampleBuffer> KVRDecompressionSession::nextSoundSampleBuffer()
{
    const auto queue = m_videoBufferQueue;
    const auto frame = queue ? queue->head() : nullptr;
    if (!frame)
        return nullptr;
    const MediaTime previous = playbackPTS();
    setPlaybackPTS(previous.isValid() ? previous + frame->duration() : m_asset->inPoint());
    // The sound the last pull handed out is still in the ring until the next
    // audio pull: it does not make one more frame.
    if (m_status.load() == KVRSessionStatusFinished && audioBytesNotYetPulled() == 0)
        return nullptr;
    return frame;
}

bool KVRDecompressionSession::waitForDecodedFrame(std::chrono::nanoseconds limit)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    const int32_t type = assetType();
    if (type == KVRAssetTypeImage || type == KVRAssetTypeSound)
        return false;
    std::shared_ptr<BufferQueue> queue;
    {
        std::lock_guard lock(m_pullMutex);
        queue = m_videoBufferQueue;
    }
    if (!queue)
        return false;
    // What the pull hands out: more frames than early times pending.
    const auto frameQueued = [&] { return queue->count() > m_unorderedFrames.load(); };
    const auto decoding = [&] {
        const int32_t status = m_status.load();
        return !isShutDown() && status >= KVRSessionStatusBuffering && status <= KVRSessionStatusAllFramesRead;
    };
    std::unique_lock lock(m_decodedFrameWaitMutex);
    m_decodedFrameArrived.wait_for(lock, limit, [&] { return frameQueued() || !decoding(); });
    return !isShutDown() && frameQueued();
}

std::shared_ptr<SampleBuffer> KVRDecompressionSession::videoBufferHead()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    const int32_t type = assetType();
    if (type == KVRAssetTypeImage || type == KVRAssetTypeSound) {
        const auto queue = m_videoBufferQueue;
        return queue ? queue->head() : nullptr;
    }
    return KVRSessionBase::videoBufferHead();
}

const uint8_t *KVRDecompressionSession::nextAudioSamples(uint64_t frames)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    if (!hasAudio())
        return nullptr;
    if (assetType() == KVRAssetTypeSound && m_status.load() <= KVRSessionStatusReadyForPlayback)
        startReadingThreadIfNotStarted();
    return KVRSessionBase::nextAudioSamples(frames);
}

// ---- state ----------------------------------------------------------------------

MediaTime KVRDecompressionSession::playbackDuration() const
{
    if (!m_asset)
        return KVRSessionBase::playbackDuration();
    return m_asset->outPoint() - m_asset->inPoint();
}

MediaTime KVRDecompressionSession::remainingTime() const
{
    const MediaTime position = playbackPTS();
    if (!position.isValid() || !m_asset)
        return playbackDuration();
    return m_asset->outPoint() - position;
}

MediaTime KVRDecompressionSession::elapsedTime() const
{
    const MediaTime position = playbackPTS();
    if (!m_asset)
        return KVRSessionBase::elapsedTime();
    if (!position.isValid())
        return MediaTime(0, std::max(m_asset->duration().timescale(), 1));
    return position - m_asset->inPoint();
}

bool KVRDecompressionSession::isFinishedPlaying() const
{
    const int32_t status = m_status.load();
    switch (assetType()) {
    case KVRAssetTypeSound:
        return status == KVRSessionStatusFinished && audioBytesNotYetPulled() == 0;
    case KVRAssetTypeImage: {
        const MediaTime position = playbackPTS();
        return position.isValid() && position >= storedDuration();
    }
    default:
        // A repeat still due is a frame left to show: without it a clip of
        // another rate would end short of its last frame's time, and its
        // last sound would be cut.
        return status == KVRSessionStatusFinished && (!m_videoBufferQueue || m_videoBufferQueue->isEmpty())
               && !m_shouldRepeatFrame.load();
    }
}
