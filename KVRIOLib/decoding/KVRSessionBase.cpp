/*
 * Supplies the consumer link, the time and format state and the audio pull that concrete sessions
 * build on; many virtual methods here only check the calling queue and give a neutral answer.
 * Audio enters through appendAudioToRing and leaves through nextAudioSamples, which consumes a
 * pull's bytes only when the next pull comes. A short pull is filled up with silence, and as much
 * audio is dropped later to bring sound back in step. createAudioBuffers must run before audio can
 * flow. The pull's lock is held while the time lock is taken, so the two must not be nested the
 * other way round.
 */
#include "KVRIOLib/decoding/KVRSessionBase.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/decoding/KVRImageAssetReader.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "platform/BufferQueue.h"
#include "platform/SampleBuffer.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <utility>

using platform::MediaTime;

namespace {

// The format a session starts with; it stays until setOutputAudioStreamBasicDescription replaces
// it.
platform::AudioStreamBasicDescription defaultOutputFormat()
{
    return platform::linearPCM16(48000.0, 2);
}

void logLateAudio(uint64_t frames)
{
    // The cast matches %lu, since uint64_t is a different type from unsigned long on some
    // platforms.
    KVRLogController::logMessageWithLevel(1, false, "Audio was late by %lu samples", static_cast<unsigned long>(frames));
}

} // namespace

KVRSessionBase::KVRSessionBase(const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                               platform::DispatchQueuePtr delegateQueue)
    : m_delegate(delegate)
    , m_delegateQueue(std::move(delegateQueue))
    , m_outputAudioStreamBasicDescription(defaultOutputFormat())
{
}

// Defined here because the header only forward-declares KVRCircularBuffer, and the unique_ptr that
// owns the ring needs the complete type to delete it.
KVRSessionBase::~KVRSessionBase() = default;

// ---- the consumer -----------------------------------------------------------

void KVRSessionBase::setDelegate(const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

void KVRSessionBase::releaseFromConsumer()
{
    // The delegate goes first, so a thread that sees the released flag set also finds the delegate
    // cleared.
    setDelegate({});
    m_consumerReleased.store(true);
}

void KVRSessionBase::setPullQueue(platform::DispatchQueuePtr queue)
{
    std::lock_guard lock(m_delegateMutex);
    m_pullQueue = std::move(queue);
}

bool KVRSessionBase::isOnPullQueue() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_pullQueue && m_pullQueue->isCurrent();
}

KVRSessionBase::DelegatePtr KVRSessionBase::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    // Gives a strong pointer, so the delegate can't vanish while the caller uses it; null once it
    // has been cleared or destroyed. The mutex is released on return, which lets a delegate call
    // back into setDelegate without a deadlock.
    return m_delegate.lock();
}

void KVRSessionBase::queueDelegateCall(std::function<void(KVRDecompressionSessionDelegate &, KVRSessionBase *)> call)
{
    DelegatePtr target = delegate();
    if (!target || !m_delegateQueue)
        return;
    // The block owns both the session and the delegate. A delegate cleared after this point
    // therefore still receives the call. shared_from_this needs a session already held by a
    // shared_ptr, so this can't be used from a constructor.
    m_delegateQueue->async([self = shared_from_this(), target = std::move(target), call = std::move(call)] {
        call(*target, self.get());
    });
}

void KVRSessionBase::queueDelegateCallLookingUpDelegate(
    std::function<void(KVRDecompressionSessionDelegate &, KVRSessionBase *)> call)
{
    if (!m_delegateQueue)
        return;
    m_delegateQueue->async([self = shared_from_this(), call = std::move(call)] {
        // Looked up only now, so a consumer that let go while the block was queued is not called.
        if (DelegatePtr target = self->delegate())
            call(*target, self.get());
    });
}

// ---- configuration ----------------------------------------------------------

void KVRSessionBase::setOutputAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    std::lock_guard lock(m_timeMutex);
    m_outputAudioStreamBasicDescription = description;
}

platform::AudioStreamBasicDescription KVRSessionBase::outputAudioStreamBasicDescription() const
{
    std::lock_guard lock(m_timeMutex);
    return m_outputAudioStreamBasicDescription;
}

bool KVRSessionBase::setStartPosition(double)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return true;
}

bool KVRSessionBase::setInPoint(double)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return true;
}

bool KVRSessionBase::setOutPoint(double)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return true;
}

void KVRSessionBase::setDuration(const MediaTime &duration)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    setStoredDuration(duration);
}

void KVRSessionBase::setOutputFrameDuration(const MediaTime &)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
}

MediaTime KVRSessionBase::outputFrameDuration() const
{
    std::lock_guard lock(m_timeMutex);
    return m_outputFrameDuration;
}

MediaTime KVRSessionBase::frameRateAsCMTime() const
{
    return MediaTime(1, 1);
}

// Matches the rate against the table first and inverts it only when nothing fits. A rate of
// 2997/100 is 29.97, within 0.01 of 30000/1001, and gives 1001/30000; a rate of 15/1 matches
// nothing and gives 1/15.
MediaTime KVRSessionBase::naturalFrameDuration() const
{
    const MediaTime rate = frameRateAsCMTime();
    const double framesPerSecond = rate.seconds();
    struct Snap {
        double rate;
        MediaTime frameDuration;
    };
    static const Snap snaps[] = {
        {24000.0 / 1001.0, MediaTime(1001, 24000)}, {24.0, MediaTime(1000, 24000)},
        {25.0, MediaTime(1000, 25000)},             {30000.0 / 1001.0, MediaTime(1001, 30000)},
        {30.0, MediaTime(1000, 30000)},             {50.0, MediaTime(1000, 50000)},
        {60.0, MediaTime(1000, 60000)},
    };
    for (const Snap &snap : snaps) {
        // The tolerance must stay below the gap between neighbouring rates: 23.976 and 24 are only
        // 0.024 apart, so a wider one could take one for the other.
        if (std::fabs(framesPerSecond - snap.rate) < 0.01)
            return snap.frameDuration;
    }
    // A rate time holds frames as value and seconds as time scale: its
    // inverse swaps the two.
    if (rate.value() <= 0 || rate.value() > INT32_MAX)
        return MediaTime();
    // The value becomes a 32-bit time scale, hence the range check above; a rate of zero or less
    // has already returned an invalid time.
    return MediaTime(rate.timescale(), int32_t(rate.value()));
}

bool KVRSessionBase::setChannelMap(const int32_t *, uint32_t)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return true;
}

void KVRSessionBase::setOutputVolume(double)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
}

void KVRSessionBase::setReadAheadBufferInSeconds(double seconds)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    // NaN has to be caught first, because its comparisons are all false and std::clamp would let
    // it through. NaN gives 10, 0 gives 1 and 30 gives 10.
    m_readAheadBufferInSeconds.store(std::clamp(std::isnan(seconds) ? 10.0 : seconds, 1.0, 10.0));
}

// ---- running ----------------------------------------------------------------

bool KVRSessionBase::startBuffering()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return true;
}

void KVRSessionBase::setAllowedBufferPercentage(double)
{
}

double KVRSessionBase::bufferCompletionPercentage() const
{
    return 1.0;
}

void KVRSessionBase::scrubToTime(double seconds, bool quickly, bool precisely)
{
    // Forwards to the virtual overload, so a session that replaces that one handles both forms.
    scrubToTime(seconds, quickly, precisely, false);
}

void KVRSessionBase::scrubToTime(double seconds, bool, bool, bool)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    const auto queue = m_videoBufferQueue;
    const auto head = queue ? queue->head() : nullptr;
    // The head frame supplies the frame length and time scale, so with no decoded frame the
    // position stays as it was.
    if (!head)
        return;
    const MediaTime frameDuration = head->duration();
    const int32_t timescale = frameDuration.timescale();
    if (timescale <= 0)
        return;
    // Converts to ticks, then cuts back to a whole frame. With frames of 1001/24000, a scrub to
    // 1.0 s gives 24000 ticks, less the remainder 977: 23023, the start of frame 23.
    int64_t value = int64_t(double(timescale) * seconds);
    if (frameDuration.value() > 0)
        value -= value % frameDuration.value();
    setPlaybackPTS(MediaTime(value, timescale));
}

void KVRSessionBase::stopBuffering()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
}

void KVRSessionBase::discard()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE_OR_RELEASED();
}

// ---- pulls ------------------------------------------------------------------

std::shared_ptr<platform::SampleBuffer> KVRSessionBase::nextVideoSampleBuffer()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return nullptr;
}

bool KVRSessionBase::waitForDecodedFrame(std::chrono::nanoseconds)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    return false;
}

std::shared_ptr<platform::SampleBuffer> KVRSessionBase::nextVideoSampleBufferWaiting(std::chrono::nanoseconds limit,
                                                                                     bool *ranOut)
{
    using Clock = std::chrono::steady_clock;
    // Cleared first, so that the early returns also report that no limit ran out.
    if (ranOut)
        *ranOut = false;
    std::shared_ptr<platform::SampleBuffer> sample = nextVideoSampleBuffer();
    if (sample || limit <= std::chrono::nanoseconds::zero())
        return sample;
    // One deadline serves the whole loop. With a limit of 100 ms, a wait that ends after 30 ms
    // without a usable frame leaves at most 70 ms for the next.
    const Clock::time_point deadline = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
        // A false answer before the deadline means decoding has ended, and a false answer at the
        // deadline means the limit ran out; the clock check below tells the two apart for ranOut.
        if (left > std::chrono::nanoseconds::zero() && waitForDecodedFrame(left)) {
            if ((sample = nextVideoSampleBuffer()))
                return sample;
            continue;
        }
        // Decoding ended (the clip's end, a stop), or the decoder stalled.
        if (ranOut)
            *ranOut = Clock::now() >= deadline;
        return nullptr;
    }
}

std::shared_ptr<platform::SampleBuffer> KVRSessionBase::videoBufferHead()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    const auto queue = m_videoBufferQueue;
    auto head = queue ? queue->head() : nullptr;
    // An empty queue leaves the playback position where the last frame put it.
    if (head)
        setPlaybackPTS(head->outputPresentationTime());
    return head;
}

uint64_t KVRSessionBase::audioBytesNotYetPulled() const
{
    const KVRCircularBuffer *ring = circularAudioBuffer();
    const uint64_t available = ring ? ring->availableBytesForReading() : 0;
    // The last pull's bytes still count as available in the ring, so they are taken off here. With
    // 24024 bytes available and 8008 handed out, 16016 remain. The result stops at 0 rather than
    // wrapping round.
    const uint64_t handedOut = uint64_t(std::max<int64_t>(m_lastAudioReadSize.load(), 0));
    return available > handedOut ? available - handedOut : 0;
}

const uint8_t *KVRSessionBase::nextAudioSamples(uint64_t frames)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    // Held for the whole pull, so that resetAudio can't empty the ring or clear the counters
    // halfway through.
    std::lock_guard lock(m_audioPullMutex);
    // At least 1, because the byte counts below are divided by it.
    const uint64_t bytesPerPacket = std::max<uint64_t>(outputAudioStreamBasicDescription().bytesPerPacket, 1);
    const uint64_t wanted = frames * bytesPerPacket;
    KVRCircularBuffer *ring = m_circularAudioBuffer.get();

    // What the previous pull handed out in place is consumed now.
    if (const int64_t last = m_lastAudioReadSize.exchange(0); last != 0 && ring)
        ring->advanceReadPointer(uint64_t(last));

    // What the ring holds now.
    uint64_t available = ring ? ring->availableBytesForReading() : 0;

    // Catching up: silence handed out earlier is paid back once the ring
    // holds more than three pulls' worth.
    if (m_audioBytesToDiscard.load() != 0 && available > 3 * wanted) {
        // Drops no more than is owed and leaves three pulls in the ring. At 4 bytes a frame and
        // 2002 frames a pull, wanted is 8008; with 30000 bytes available and 10000 owed, 5976 are
        // dropped, 4024 stay owed and 24024 stay available.
        const uint64_t drop = std::min(m_audioBytesToDiscard.load(), available - 3 * wanted);
        if (const uint64_t late = m_audioSamplesLateToLog.exchange(0); late != 0)
            logLateAudio(late);
        KVRLogController::logMessageWithLevel(1, false, "Dropped %lu audio samples to keep sync",
                                              static_cast<unsigned long>(drop / bytesPerPacket));
        // The ring can't be null here: without one, available is 0 and the catch-up condition
        // fails.
        ring->advanceReadPointer(drop);
        m_audioBytesToDiscard -= drop;
        m_audioSamplesBuffered -= int32_t(drop / bytesPerPacket);
        // The rest of the pull reads after the dropped bytes.
        available -= drop;
    }

    // Short read: what there is, then silence. The scratch memory grows to
    // the request: a preview asks for a frame at its clip's own rate, which
    // may be more than an output frame.
    if (available < wanted) {
        if (m_tempAudioBuffer.size() < wanted)
            m_tempAudioBuffer.resize(wanted);
        uint8_t *temp = m_tempAudioBuffer.data();
        if (available != 0) {
            std::memcpy(temp, ring->getReadPointer(), available);
            // These bytes were copied but not yet consumed; the next pull moves the read pointer
            // past them, just as for a full read.
            m_lastAudioReadSize.store(int64_t(available));
            m_audioSamplesBuffered -= int32_t(available / bytesPerPacket);
        } else if (m_audioSamplesLateToLog.load() > kLateAudioReportFrames) {
            logLateAudio(m_audioSamplesLateToLog.exchange(0));
        }
        // With 8008 bytes wanted and 3000 available, 5008 bytes of silence follow the audio. They
        // are added to the debt in bytes and to the late count as 1252 frames of 4 bytes.
        std::memset(temp + available, 0, wanted - available);
        m_audioBytesToDiscard += wanted - available;
        m_audioSamplesLateToLog += (wanted - available) / bytesPerPacket;
        // The scratch memory is reused and may move when it grows, so the pointer holds only until
        // the next pull.
        return temp;
    }

    // Enough: the ring's own bytes, consumed at the next pull. They stay
    // in place until then: the ring slides its unread bytes only to its
    // start, and the writer stays below three read-aheads of audio.
    if (const uint64_t late = m_audioSamplesLateToLog.exchange(0); late != 0)
        logLateAudio(late);
    // The frame count falls as soon as the bytes are handed out, while the ring itself keeps them
    // until the next pull; the two differ by one pull in between.
    m_audioSamplesBuffered -= int32_t(frames);
    m_lastAudioReadSize.store(int64_t(wanted));
    return ring->getReadPointer();
}

std::shared_ptr<platform::SampleBuffer> KVRSessionBase::nextClosedCaptionSampleBuffer()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    const auto queue = m_closedCaptionQueue;
    return queue ? queue->dequeue() : nullptr;
}

// ---- state ------------------------------------------------------------------

bool KVRSessionBase::isFinishedPlaying() const
{
    return false;
}

MediaTime KVRSessionBase::playbackDuration() const
{
    return storedDuration();
}

MediaTime KVRSessionBase::remainingTime() const
{
    const MediaTime position = playbackPTS();
    const MediaTime total = storedDuration();
    // The position is invalid until a frame or a scrub sets it; until then the whole duration
    // remains.
    return position.isValid() ? total - position : total;
}

MediaTime KVRSessionBase::elapsedTime() const
{
    const MediaTime position = playbackPTS();
    return position.isValid() ? position : MediaTime::zero();
}

QSizeF KVRSessionBase::decodedFrameSize() const
{
    const auto reader = asset();
    return reader ? reader->decodedFrameSize() : QSizeF(0, 0);
}

QSizeF KVRSessionBase::displaySize() const
{
    const auto reader = asset();
    return reader ? reader->displaySize() : QSizeF(0, 0);
}

int32_t KVRSessionBase::fieldOrder() const
{
    const auto reader = asset();
    return reader ? reader->fieldOrder() : 0;
}

MediaTime KVRSessionBase::duration() const
{
    const auto reader = asset();
    // The stored duration is only the fallback here, whereas playbackDuration and remainingTime
    // use it even when there is a reader.
    return reader ? reader->duration() : storedDuration();
}

bool KVRSessionBase::isStillImage() const
{
    const auto reader = asset();
    // A dynamic_cast of a null pointer gives null, so a session without a reader answers false.
    return dynamic_cast<const KVRImageAssetReader *>(reader.get()) != nullptr;
}

// ---- performance ------------------------------------------------------------

int32_t KVRSessionBase::diskReadPerformanceCpt()
{
    return 0;
}

double KVRSessionBase::diskReadPerformanceElapsedTime()
{
    return 0;
}

int32_t KVRSessionBase::decompressionPerformanceCpt()
{
    // The base answers 0 and leaves the gathered counters alone; takeDecompressionPerformanceCpt
    // is what reads and resets them.
    return 0;
}

double KVRSessionBase::decompressionPerformanceElapsedTime()
{
    return 0;
}

void KVRSessionBase::addDecompressionPerformance(int32_t frames, double seconds)
{
    std::lock_guard lock(m_performanceSync);
    m_decompressionPerformanceCpt += frames;
    m_decompressionPerformanceElapsedTime += seconds;
}

int32_t KVRSessionBase::takeDecompressionPerformanceCpt()
{
    std::lock_guard lock(m_performanceSync);
    // Reads and clears under one lock, so frames added by the decoding queue land either in this
    // reading or in the next, and in just one of them.
    return std::exchange(m_decompressionPerformanceCpt, 0);
}

double KVRSessionBase::takeDecompressionPerformanceElapsedTime()
{
    std::lock_guard lock(m_performanceSync);
    return std::exchange(m_decompressionPerformanceElapsedTime, 0.0);
}

// ---- for the sessions -------------------------------------------------------

MediaTime KVRSessionBase::playbackPTS() const
{
    std::lock_guard lock(m_timeMutex);
    return m_playbackPTS;
}

void KVRSessionBase::setPlaybackPTS(const MediaTime &time)
{
    std::lock_guard lock(m_timeMutex);
    m_playbackPTS = time;
}

MediaTime KVRSessionBase::storedDuration() const
{
    std::lock_guard lock(m_timeMutex);
    return m_duration;
}

void KVRSessionBase::setStoredDuration(const MediaTime &duration)
{
    std::lock_guard lock(m_timeMutex);
    m_duration = duration;
}

void KVRSessionBase::setStoredOutputFrameDuration(const MediaTime &frameDuration)
{
    std::lock_guard lock(m_timeMutex);
    m_outputFrameDuration = frameDuration;
}

void KVRSessionBase::createAudioBuffers(uint64_t ringCapacity)
{
    const uint64_t bytesPerPacket = std::max<uint64_t>(outputAudioStreamBasicDescription().bytesPerPacket, 1);
    std::lock_guard lock(m_audioPullMutex);
    assert(!m_circularAudioBuffer && "the audio ring is made once per session");
    // Where asserts are compiled out, a second call keeps the first ring whatever capacity it asks
    // for, because unlocked readers may still hold its pointer.
    if (!m_circularAudioBuffer) {
        m_circularAudioBuffer = std::make_unique<KVRCircularBuffer>(ringCapacity);
        // Published only once the ring is fully built; the release store pairs with the acquire
        // load in circularAudioBuffer.
        m_circularAudioRing.store(m_circularAudioBuffer.get(), std::memory_order_release);
    }
    // At 4 bytes a frame this is 8008 bytes. Memory that is already larger is kept.
    if (m_tempAudioBuffer.size() < kDefaultTempAudioFrames * bytesPerPacket)
        m_tempAudioBuffer.assign(kDefaultTempAudioFrames * bytesPerPacket, 0);
}

void KVRSessionBase::appendAudioToRing(const uint8_t *bytes, uint32_t byteCount)
{
    KVRCircularBuffer *ring = m_circularAudioBuffer.get();
    // Audio that arrives before createAudioBuffers is dropped.
    if (!ring || byteCount == 0)
        return;
    const uint64_t bytesPerPacket = std::max<uint64_t>(outputAudioStreamBasicDescription().bytesPerPacket, 1);
    // The engine renders at most 4096 frames at once, far below the capacity.
    const uint64_t count = std::min<uint64_t>(byteCount, ring->bufferSize());
    std::memcpy(ring->getWritePointer(), bytes, count);
    // Moved only after the copy, so that the pull is not told of bytes that aren't written yet.
    ring->advanceWritePointer(count);
    m_audioSamplesBuffered += int32_t(count / bytesPerPacket);
}

void KVRSessionBase::resetAudio()
{
    // Keeps pulls out, but not the writer: appendAudioToRing doesn't take this lock, so the
    // filling side has to be stopped before the reset.
    std::lock_guard lock(m_audioPullMutex);
    m_audioSamplesBuffered.store(0);
    if (m_circularAudioBuffer)
        m_circularAudioBuffer->reset();
    // Must be cleared along with the ring, or the next pull would advance past bytes that are no
    // longer there. Clearing the debt keeps silence from before the reset from costing new audio.
    m_lastAudioReadSize.store(0);
    m_audioBytesToDiscard.store(0);
    m_audioSamplesLateToLog.store(0);
}
