/*
 * Turns frames pushed by a capture thread into frames pulled at the consumer's output rate.
 * Arrivals go into three queues under one mutex, and a video pull takes pictures with their audio
 * from there, writing the audio to the ring after the mutex is released. Two running times steer
 * the pulls: the input time taken so far and the output time handed out so far. The audio path and
 * the queues must exist before the session registers with the source, and unregistering must come
 * before the queues are dropped, because deliveries can arrive at any moment in between.
 */
#include "KVRIOLib/decoding/KVRLiveInputSession.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/audio/KVRAudioConverter.h"
#include "KVRIOLib/audio/KVRAudioUtility.h"
#include "KVRIOLib/decoding/KVRCCUtilities.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/devices/KVRDeviceInput.h"
#include "KVRIOLib/media/KVRCircularBuffer.h"
#include "platform/BufferQueue.h"
#include "platform/Clock.h"
#include "platform/Defaults.h"
#include "platform/FormatDescription.h"
#include "platform/SampleBuffer.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>

using platform::BufferQueue;
using platform::MediaTime;
using platform::SampleBuffer;

namespace {

using Delegate = KVRDecompressionSessionDelegate;

// One line on the process's standard log, as the live source writes its own.
void console(const QString &line)
{
    qInfo().noquote() << line;
}

double nowInSeconds()
{
    return double(platform::Clock::now().toMSecsSinceEpoch()) / 1000.0;
}

// Has to run before bufferSizeFromDefaults reads the key, which is why create calls it ahead of
// the constructor.
void registerDefaultsOnce()
{
    static platform::DispatchOnceFlag once;
    platform::Dispatch::once(once, [] {
        platform::Defaults::standard().registerDefaults(
            {{KVRLiveInputSession::kLiveInputBufferSizeKey, KVRLiveInputSession::kDefaultLiveInputBufferSize}});
    });
}

int32_t bufferSizeFromDefaults()
{
    const qint64 size = platform::Defaults::standard().integerForKey(KVRLiveInputSession::kLiveInputBufferSizeKey);
    // Trimming leaves one frame less than the depth, so a depth of 1 would empty the queue after
    // every arrival and leave the pulls nothing. A stored 0 or 1 therefore becomes 2, and the
    // upper bound keeps the narrowing to 32 bits exact.
    return int32_t(std::clamp<qint64>(size, KVRLiveInputSession::kMinimumLiveInputBufferSize, INT32_MAX));
}

uint64_t bytesPerPacketOf(const platform::AudioStreamBasicDescription &format)
{
    // The result is used as a divisor, so a format that gives 0 bytes per packet counts as 1.
    return std::max<uint64_t>(format.bytesPerPacket, 1);
}

} // namespace

// ---- construction -----------------------------------------------------------

KVRLiveInputSession::KVRLiveInputSession(std::shared_ptr<KVRLiveSource> source,
                                         const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                         platform::DispatchQueuePtr delegateQueue)
    : KVRSessionBase(delegate, std::move(delegateQueue))
    , m_liveSource(std::move(source))
    , m_liveBufferSize(bufferSizeFromDefaults())
    , m_lastReceivedFrameTime(nowInSeconds())
{
    // The source itself is not null here, since create refuses a null one, but it may have no
    // input; the buffer format then keeps the base's value.
    if (const std::shared_ptr<KVRDeviceInput> input = m_liveSource->input())
        m_bufferFormat = platform::FourCC(input->bufferFormat());
    m_content.store(KVRSessionContentVideoAndAudio);
    setPlaybackPTS(MediaTime::zero());
}

std::shared_ptr<KVRLiveInputSession> KVRLiveInputSession::create(
    std::shared_ptr<KVRLiveSource> source, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
    platform::DispatchQueuePtr delegateQueue)
{
    registerDefaultsOnce();
    if (!source)
        return nullptr;
    std::shared_ptr<KVRLiveInputSession> session(
        new KVRLiveInputSession(std::move(source), delegate, std::move(delegateQueue)));
    // Needs shared_from_this, which works only once a shared_ptr owns the session, so this cannot
    // move into the constructor.
    session->queueInitialized();
    return session;
}

KVRLiveInputSession::~KVRLiveInputSession() = default;

void KVRLiveInputSession::queueInitialized()
{
    // Without a delegate queue nobody is told, and the status is not raised to initialised either.
    if (!delegateQueue())
        return;
    // The queued block holds a strong reference, so the session outlives a caller that drops it
    // before the block runs.
    auto self = std::static_pointer_cast<KVRLiveInputSession>(shared_from_this());
    delegateQueue()->async([self] {
        // A consumer that started buffering already keeps its status 4.
        int32_t expected = KVRSessionStatusCreated;
        self->m_status.compare_exchange_strong(expected, KVRSessionStatusInitialized);
        if (const DelegatePtr target = self->delegate())
            target->decompressionSessionDidInitialize(self.get());
    });
}

// ---- configuration ----------------------------------------------------------

void KVRLiveInputSession::setOutputAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description)
{
    KVRSessionBase::setOutputAudioStreamBasicDescription(description);
    setUpAudioPath();
}

// Chooses one of three ways for the audio: copy, convert or write silence. The input's audio
// format is read here and kept, so a different input format takes effect only when this runs
// again.
void KVRLiveInputSession::setUpAudioPath()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    // The old choice is cleared first. If no branch below sets a converter or the pass-through
    // flag, convertAudioSample falls back to silence.
    m_audioPathSetUp = true;
    m_audioConverter.reset();
    m_audioPassesThrough = false;
    const std::shared_ptr<KVRDeviceInput> input = m_liveSource->input();
    m_inputAudioFormatDescription = input ? input->audioFormatDescription() : nullptr;
    const platform::AudioStreamBasicDescription output = outputAudioStreamBasicDescription();
    const platform::AudioStreamBasicDescription *inputFormat =
        m_inputAudioFormatDescription ? m_inputAudioFormatDescription->audioStreamBasicDescription() : nullptr;

    if (!inputFormat) {
        console(QStringLiteral("invalid input asbd"));
    } else if (KVRAudioUtility::isAudioFormat(*inputFormat, output)) {
        m_audioPassesThrough = true;
    } else {
        auto converter = KVRAudioConverter::create(*inputFormat, output);
        // The ring holds interleaved audio only.
        if (converter && KVRAudioConverter::planeCount(output) == 1) {
            m_audioConverter = std::move(*converter);
            // Compressed formats may need this out-of-band data before they can be decoded, so it
            // is handed over before the first sample.
            if (const QByteArray cookie = m_inputAudioFormatDescription->magicCookie(); !cookie.isEmpty())
                m_audioConverter->setDecompressionMagicCookie(cookie);
        } else {
            console(QStringLiteral("Failed to create audio converter"));
        }
    }

    // With 4 bytes a packet at 48000 Hz this gives 4 x 48000 x 10 = 1920000 bytes. A zero,
    // negative, infinite or NaN result asks for a ring of 0 bytes, as converting such a double to
    // an integer could be undefined.
    const double ringBytes = double(output.bytesPerPacket) * output.sampleRate * kAudioRingSeconds;
    createAudioBuffers(ringBytes > 0 && std::isfinite(ringBytes) ? uint64_t(ringBytes) : 0);
    // A new ring owes nothing of the old one.
    resetAudio();
    // The silence account counts in frames of the output rate, so a total kept from an earlier
    // format would make the next difference wrong.
    m_silenceDurationDue = MediaTime::zero();
    m_silenceFramesDue = 0;
}

void KVRLiveInputSession::setOutputFrameDuration(const MediaTime &frameDuration)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    setStoredOutputFrameDuration(frameDuration);
}

// ---- running ----------------------------------------------------------------

bool KVRLiveInputSession::startBuffering()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    // The discarded flag is tested first, so a discarded session never marks itself as started.
    // The exchange lets the block run once, however often this is called.
    if (!m_discarded.load() && !m_bufferingStarted.exchange(true)) {
        m_lastReceivedFrameTime.store(nowInSeconds());
        // Without it the ring would not exist and every frame's audio would
        // be lost: the consumer gets the default output format.
        if (!m_audioPathSetUp)
            setUpAudioPath();
        {
            // The queues are made before registering, because a frame may arrive as soon as the
            // source knows the session, and an arrival that finds no video queue is dropped.
            std::lock_guard lock(m_jitterMutex);
            m_audioBufferQueue = std::make_shared<BufferQueue>(BufferQueue::Ordering::FirstInFirstOut);
            m_videoBufferQueue = std::make_shared<BufferQueue>(BufferQueue::Ordering::FirstInFirstOut);
            m_closedCaptionQueue = std::make_shared<BufferQueue>(BufferQueue::Ordering::FirstInFirstOut);
        }
        m_liveSource->addLiveSession(std::static_pointer_cast<KVRLiveInputSession>(shared_from_this()));
        m_status.store(KVRSessionStatusReadyForPlayback);
    }
    // Asked afresh on every call, so calling again on a session that already started only reports
    // whether the input is running.
    const std::shared_ptr<KVRDeviceInput> input = m_liveSource->input();
    return input && input->isRunning();
}

void KVRLiveInputSession::stopBuffering()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
}

void KVRLiveInputSession::discard()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE_OR_RELEASED();
    // The exchange makes a second discard return at once. The flag also turns away arrivals that
    // begin before the source has removed the session.
    if (m_discarded.exchange(true))
        return;
    // Once this returns no delivery to the session is under way, and none
    // will come: the source removes it under the lock of its fan-out.
    if (m_bufferingStarted.load())
        m_liveSource->removeLiveSession(std::static_pointer_cast<KVRLiveInputSession>(shared_from_this()));
    {
        // The source no longer delivers at this point, but numberOfQueuedFrames may still look at
        // the queue from another thread.
        std::lock_guard lock(m_jitterMutex);
        m_audioBufferQueue.reset();
        m_videoBufferQueue.reset();
        m_closedCaptionQueue.reset();
    }
    m_currentAudioSample.reset();
    m_lastDequeuedVideoSample.reset();
    m_lastReturnedVideoSample.reset();
}

// ---- arrivals (capture thread) ------------------------------------------------

void KVRLiveInputSession::inputDidProduceVideoBuffer(const std::shared_ptr<SampleBuffer> &videoBuffer,
                                                     const std::shared_ptr<SampleBuffer> &audioBuffer,
                                                     const std::shared_ptr<SampleBuffer> &closedCaptionBuffer,
                                                     const QVariant &)
{
    // Noted before the check below, so a delivery counts as a sign of life even when its samples
    // are not kept.
    m_lastReceivedFrameTime.store(nowInSeconds());
    if (!m_bufferingStarted.load() || m_discarded.load())
        return;

    // Made before the lock: the pull never waits for an allocation.
    std::shared_ptr<SampleBuffer> captions = closedCaptionBuffer;
    // The empty sample takes the picture's time and duration, so it can only be made when there is
    // a picture. The 16-bit sequence counter wraps from 65535 to 0.
    if (!captions && videoBuffer)
        captions = KVRCCUtilities::emptyClosedCaptionSampleBuffer(m_ccSequenceCounter++, videoBuffer->presentationTime(),
                                                                  videoBuffer->duration());

    bool becameReady = false;
    {
        std::lock_guard lock(m_jitterMutex);
        if (!m_videoBufferQueue)
            return; // not buffering, or discarded
        // Audio before its picture: a pull that finds the picture finds its audio.
        if (audioBuffer)
            m_audioBufferQueue->enqueue(audioBuffer);
        if (videoBuffer)
            m_videoBufferQueue->enqueue(videoBuffer);
        if (captions)
            m_closedCaptionQueue->enqueue(captions);
        // With a depth of 5 the fifth queued frame makes the session ready, and the trim below
        // then drops the oldest, leaving 4. The count must be taken before the trim, or it would
        // never reach the depth. The exchange lets only the first such arrival report.
        if (m_videoBufferQueue->count() >= m_liveBufferSize)
            becameReady = !m_isReadyForPlayback.exchange(true);
        // The jitter buffer holds at most depth - 1 frames between arrivals.
        for (BufferQueue *queue : {m_audioBufferQueue.get(), m_videoBufferQueue.get(), m_closedCaptionQueue.get()}) {
            // Each queue is trimmed by its own count, and its oldest entry goes first, so the
            // delay stays bounded when the consumer pulls slowly or not at all.
            if (queue->count() >= m_liveBufferSize)
                queue->dequeue();
        }
    }
    if (becameReady) {
        // Queued after the mutex is released, and both messages share one block, so the delegate
        // hears that the session is ready before it hears that all frames were read.
        queueDelegateCallLookingUpDelegate([](Delegate &d, KVRSessionBase *s) {
            d.decompressionSessionIsReadyForPlayback(s);
            d.decompressionSessionDidReadAllFrames(s);
        });
    }
}

void KVRLiveInputSession::inputFormatWillChange(const std::shared_ptr<const KVRDeviceDisplayMode> &)
{
}

void KVRLiveInputSession::inputFormatDidChange()
{
}

void KVRLiveInputSession::logMessage(const QString &message, int32_t level, bool show)
{
    KVRLogController::logMessage(message, level, show);
}

// ---- pulls (consumer's queue) -------------------------------------------------

std::shared_ptr<SampleBuffer> KVRLiveInputSession::nextVideoSampleBuffer()
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    const MediaTime frameDuration = outputFrameDuration();
    if (!frameDuration.isNumeric() || frameDuration <= MediaTime::zero()) {
        // No output clock to convert to: the input's own pace, one frame a
        // pull, and the output time stays where it is.
        console(QStringLiteral("invalid outputFrameDuration"));
        // Audio still reaches the ring on this path, because takeFrame converts it. An empty queue
        // leaves the last returned picture unchanged.
        std::shared_ptr<SampleBuffer> answer = takeFrame();
        if (answer)
            m_lastReturnedVideoSample = answer;
        noticeMissingFrames();
        return answer;
    }

    // The input time taken must reach this output time. For 25 fps input and 50 fps output, the
    // first pull aims at 0.02 s and takes a frame, moving the input time to 0.04 s; the second
    // aims at 0.04 s and repeats that frame. For 50 fps input and 25 fps output, one pull takes
    // two frames to reach 0.04 s and shows the first.
    const MediaTime target = m_outTimeStamp + frameDuration;
    std::shared_ptr<SampleBuffer> answer;
    if (m_dequeueEndTimeStamp < target) {
        // The input time lags the output time: take frames up to it; the
        // first is shown, the others are skipped (their audio is kept).
        while (m_dequeueEndTimeStamp < target) {
            // A frame without a positive duration does not move the input time, so the loop goes
            // on to the next one; it still ends, at the latest when the queue is empty.
            std::shared_ptr<SampleBuffer> frame = takeFrame();
            if (!frame)
                break;
            if (!answer)
                answer = std::move(frame);
        }
        // The queue ran dry before the target. Output time and position stay put, so the next pull
        // aims at the same target.
        if (m_dequeueEndTimeStamp < target) {
            noticeMissingFrames();
            return nullptr;
        }
    } else {
        // The input is ahead of the output clock: show the last frame again.
        answer = m_lastReturnedVideoSample;
        // There is nothing to repeat after a discard or after a pull that reached the duration,
        // since that pull stored a null answer.
        if (!answer) {
            noticeMissingFrames();
            return nullptr;
        }
    }

    const MediaTime position = playbackPTS() + frameDuration;
    setPlaybackPTS(position);
    const MediaTime total = duration();
    MediaTime queued = MediaTime::zero();
    {
        std::lock_guard lock(m_jitterMutex);
        if (m_videoBufferQueue)
            queued = m_videoBufferQueue->duration();
    }
    // Frames still queued count as played for the status. With a total of 10 s and 0.16 s queued,
    // the session is marked finished at position 9.84 s, while pictures are still handed out until
    // the position itself reaches 10 s.
    if (position + queued >= total) {
        // The exchange returns the former status, so the delegate is told only on the change to
        // finished and not on each later pull.
        if (m_status.exchange(KVRSessionStatusFinished) != KVRSessionStatusFinished)
            queueDelegateCallLookingUpDelegate(
                [](Delegate &d, KVRSessionBase *s) { d.decompressionSessionDidDecompressAllFrames(s); });
        if (position >= total)
            answer.reset();
    }

    m_outTimeStamp += frameDuration;
    // The null stored at the end also keeps later pulls from repeating an old picture.
    m_lastReturnedVideoSample = answer;
    noticeMissingFrames();
    return answer;
}

std::shared_ptr<SampleBuffer> KVRLiveInputSession::takeFrame()
{
    std::shared_ptr<SampleBuffer> frame;
    std::shared_ptr<SampleBuffer> audio;
    {
        std::lock_guard lock(m_jitterMutex);
        if (!m_videoBufferQueue)
            return nullptr;
        frame = m_videoBufferQueue->dequeue();
        if (!frame)
            return nullptr;
        // Taken under the same lock as the picture, so an arrival's trim cannot fall between the
        // two. A null here means that no audio is queued, and the picture is still handed out.
        audio = m_audioBufferQueue->dequeue();
    }
    // Converted after the lock is released, so the capture thread does not wait for the
    // conversion.
    if (audio)
        convertAudioSample(audio);
    m_lastDequeuedVideoSample = frame;
    // This sum is what the pull compares with its target, and it moves for skipped frames as well
    // as shown ones.
    if (const MediaTime frameDuration = frame->duration();
        frameDuration.isNumeric() && frameDuration > MediaTime::zero())
        m_dequeueEndTimeStamp += frameDuration;
    return frame;
}

void KVRLiveInputSession::noticeMissingFrames()
{
    const double silence = nowInSeconds() - m_lastReceivedFrameTime.load();
    // The time is tested first, so the flag is used up only when the limit has really passed. This
    // runs only within video pulls: a consumer that stops pulling gets no notice.
    if (silence <= kNoFramesNoticeSeconds || m_noFramesNoticeSent.exchange(true))
        return;
    queueDelegateCallLookingUpDelegate([silence](Delegate &d, KVRSessionBase *s) {
        d.liveSessionDidNotReceiveAnyFramesSince(s, silence);
    });
}

// ---- audio (consumer's queue) -----------------------------------------------------

uint64_t KVRLiveInputSession::writableFrames() const
{
    const KVRCircularBuffer *ring = circularAudioBuffer();
    // Integer division counts whole packets only; a remainder too small for one more packet is not
    // offered. No ring means no room.
    return ring ? ring->availableBytesForWriting() / bytesPerPacketOf(outputAudioStreamBasicDescription()) : 0;
}

void KVRLiveInputSession::logRingFull()
{
    // What the ring itself says when it must drop audio: here the newest is
    // cut instead, so the audio a pull handed out stays in place.
    KVRLogController::logMessage(QStringLiteral("Circular Buffer is full"), 0, false);
}

void KVRLiveInputSession::convertAudioSample(const std::shared_ptr<SampleBuffer> &sample)
{
    KVRCircularBuffer *ring = circularAudioBuffer();
    if (!ring)
        return;
    const uint64_t bytesPerPacket = bytesPerPacketOf(outputAudioStreamBasicDescription());

    if (m_audioConverter) {
        // Holds the sample for as long as the converter may read from it; it is released after
        // discardInput below.
        m_currentAudioSample = sample;
        if (const int error = m_audioConverter->fillFromSampleBuffer(*sample)) {
            KVRLogController::logMessageWithLevel(1, false, "AudioConverter error: %i", error);
        } else {
            // All the output the sample yields (more or fewer frames than it
            // holds when the rates differ), as far as the ring has room.
            for (;;) {
                // Room is measured anew in each round because the previous one used some. The loop
                // ends when the ring is full, on a negative result, or when the converter has no
                // more output.
                const uint64_t room = writableFrames();
                if (room == 0) {
                    logRingFull();
                    break;
                }
                // Interleaved output: one plane.
                std::array<uint8_t *, KVRAudioConverter::kMaxChannels> planes{};
                planes[0] = ring->getWritePointer();
                // The converter writes straight into the ring, so its limit must be the room left,
                // held to what 32 bits can carry.
                const int64_t frames = m_audioConverter->drain(planes.data(), uint32_t(std::min<uint64_t>(room, UINT32_MAX)));
                if (frames < 0) {
                    KVRLogController::logMessageWithLevel(1, false, "AudioConverter error: %i", int(frames));
                    break;
                }
                if (frames == 0)
                    break;
                // Advanced only by what was really written, which can be less than the room
                // offered.
                ring->advanceWritePointer(uint64_t(frames) * bytesPerPacket);
                m_audioSamplesBuffered += int32_t(frames);
            }
        }
        // Nothing of this sample waits for the next one.
        m_audioConverter->discardInput();
        m_currentAudioSample.reset();
        return;
    }

    if (!m_audioPassesThrough) {
        // Reached when the input format is unknown or no usable converter could be made.
        writeSilenceFor(*sample);
        return;
    }

    // Already in the output format.
    const platform::BlockBuffer &data = sample->dataBuffer();
    const uint64_t frames = data.size() / bytesPerPacket;
    // When room is short, the start of the sample is kept and its end cut: of 1920 frames with
    // room for 1000, the first 1000 are copied.
    const uint64_t kept = std::min(frames, writableFrames());
    if (kept < frames)
        logRingFull();
    if (kept == 0)
        return;
    std::memcpy(ring->getWritePointer(), data.data(), kept * bytesPerPacket);
    ring->advanceWritePointer(kept * bytesPerPacket);
    m_audioSamplesBuffered += int32_t(kept);
}

// The ring must exist; convertAudioSample, the one caller, has already checked it.
void KVRLiveInputSession::writeSilenceFor(const SampleBuffer &sample)
{
    // Audio that cannot be converted would be noise in the output format:
    // silence as long as the sample keeps sound and pictures aligned.
    KVRCircularBuffer *ring = circularAudioBuffer();
    const platform::AudioStreamBasicDescription output = outputAudioStreamBasicDescription();
    const uint64_t bytesPerPacket = bytesPerPacketOf(output);
    // A rate below 1, NaN or beyond 32 bits becomes 0, which selects the sample-count branch
    // below.
    const int32_t outputRate = output.sampleRate >= 1 && output.sampleRate <= INT32_MAX
                                   ? int32_t(std::lround(output.sampleRate))
                                   : 0;
    uint64_t frames = 0;
    const MediaTime sampleDuration = sample.duration();
    if (sampleDuration.isNumeric() && sampleDuration > MediaTime::zero() && outputRate > 0) {
        m_silenceDurationDue += sampleDuration;
        // The total is rounded, not each sample. At 48000 Hz a duration of 1001/30000 s is 1601.6
        // frames: the totals run 1601, 3203, 4804, 6406, 8008, so 1601, 1602, 1601, 1602 and 1602
        // frames are written, exactly 8008 after five.
        const int64_t due =
            m_silenceDurationDue.convertScale(outputRate, MediaTime::Rounding::TowardZero).value();
        frames = uint64_t(std::max<int64_t>(due - m_silenceFramesDue, 0));
        // Recorded before the ring's room is considered, so silence cut for lack of room is not
        // made up by later samples.
        m_silenceFramesDue = due;
    } else {
        // With no usable duration or rate, the sample's own frame count is taken as the number of
        // output frames, and the running totals are left alone.
        frames = uint64_t(std::max<int64_t>(sample.sampleCount(), 0));
    }
    const uint64_t kept = std::min(frames, writableFrames());
    if (kept < frames)
        logRingFull();
    if (kept == 0)
        return;
    std::memset(ring->getWritePointer(), 0, kept * bytesPerPacket);
    ring->advanceWritePointer(kept * bytesPerPacket);
    m_audioSamplesBuffered += int32_t(kept);
}

// ---- state ------------------------------------------------------------------

bool KVRLiveInputSession::isFinishedPlaying() const
{
    // The position moves only in pulls that have a valid output frame duration, so without one it
    // cannot reach a later duration.
    return playbackPTS() >= duration();
}

int KVRLiveInputSession::numberOfQueuedFrames() const
{
    // The lock keeps the queue from being replaced or reset by startBuffering or discard while it
    // is counted.
    std::lock_guard lock(m_jitterMutex);
    return m_videoBufferQueue ? m_videoBufferQueue->count() : 0;
}

std::shared_ptr<const KVRDeviceDisplayMode> KVRLiveInputSession::selectedDisplayMode() const
{
    // Read from the input at every call, so the answers built on it follow the mode selected at
    // that moment.
    const std::shared_ptr<KVRDeviceInput> input = m_liveSource->input();
    return input ? input->selectedDisplayMode() : nullptr;
}

MediaTime KVRLiveInputSession::frameRateAsCMTime() const
{
    const auto mode = selectedDisplayMode();
    // The frame duration becomes a 32-bit time scale, so a value that is not positive or does not
    // fit goes to the base instead. A duration of 1001 on a scale of 30000 gives 30000/1001, about
    // 29.97 frames a second.
    if (!mode || mode->frameDuration() <= 0 || mode->frameDuration() > INT32_MAX)
        return KVRSessionBase::frameRateAsCMTime();
    return MediaTime(mode->timeScale(), int32_t(mode->frameDuration()));
}

double KVRLiveInputSession::framerate() const
{
    const auto mode = selectedDisplayMode();
    // Guards the division below against a mode with no frame length.
    if (!mode || mode->frameDuration() <= 0)
        return 0;
    return double(mode->timeScale()) / double(mode->frameDuration());
}

QSizeF KVRLiveInputSession::decodedFrameSize() const
{
    const auto mode = selectedDisplayMode();
    return mode ? QSizeF(mode->width(), mode->height()) : QSizeF(0, 0);
}

QSizeF KVRLiveInputSession::displaySize() const
{
    return decodedFrameSize();
}

int32_t KVRLiveInputSession::fieldOrder() const
{
    const auto mode = selectedDisplayMode();
    // A missing mode and an unknown dominance both answer 0, so a caller cannot tell them apart
    // from this value.
    if (!mode)
        return 0;
    switch (mode->fieldDominance()) {
    case KVRFieldDominanceUnknown: return 0;
    case KVRFieldDominanceLowerFieldFirst: return 3;
    case KVRFieldDominanceUpperFieldFirst: return 2;
    default: return 1;
    }
}

int32_t KVRLiveInputSession::numberOfAudioChannels() const
{
    const std::shared_ptr<KVRDeviceInput> input = m_liveSource->input();
    const QList<uint32_t> counts = input ? input->supportedNumberOfChannels() : QList<uint32_t>();
    // Takes the end of the list, so it relies on the input listing its counts in ascending order.
    return counts.isEmpty() ? 0 : int32_t(counts.last());
}

void KVRLiveInputSession::loadInfoWithMetadata(bool, const std::function<void()> &handler)
{
    // An empty std::function would throw when called, so a missing handler is skipped.
    if (handler)
        handler();
}
