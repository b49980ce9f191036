#pragma once

#include "platform/AudioStreamBasicDescription.h"
#include "platform/Dispatch.h"
#include "platform/FourCC.h"
#include "platform/MediaTime.h"

#include <QSizeF>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KVRAssetReader;
class KVRCircularBuffer;
class KVRDecompressionSessionDelegate;

namespace platform {
class BufferQueue;
class SampleBuffer;
}

// What a session will deliver.
enum KVRSessionContent : int32_t {
    KVRSessionContentVideoAndAudio = 0,
    KVRSessionContentVideoOnly = 1, // the media has no audio track
    KVRSessionContentNone = 2,      // not valid, or not known yet
};

enum KVRSessionStatus : int32_t {
    KVRSessionStatusCreated = 1,
    KVRSessionStatusInitialized = 2,  // media information known, delegate told
    KVRSessionStatusBuffering = 3,
    KVRSessionStatusReadyForPlayback = 4,
    KVRSessionStatusAllFramesRead = 5,
    KVRSessionStatusFinished = 6,     // or failed
    KVRSessionStatusStopped = 7,
    KVRSessionStatusDiscarded = 8,
};

// The entry points that run on the consumer's queue (see below) state it with
// this (like DISPATCH_ASSERT_QUEUE: debug builds only). A session made without
// a delegate queue has no consumer queue to hold its caller to, and one that
// its consumer has let go (releaseFromConsumer) no longer has a consumer. A
// consumer that pulls from a queue of its own names it (setPullQueue).
#define KVR_SESSION_ASSERT_CONSUMER_QUEUE()                                                                 \
    Q_ASSERT_X(!delegateQueue() || consumerReleased() || isOnPullQueue()                                     \
                   || ::platform::Dispatch::checkQueue(delegateQueue(), Q_FUNC_INFO),                          \
               Q_FUNC_INFO, "called off the consumer's queue")
// discard may also come from any other thread once the consumer has let go
// of the session: it has cut its delegate link and pulls no more.
#define KVR_SESSION_ASSERT_CONSUMER_QUEUE_OR_RELEASED()                                                      \
    Q_ASSERT_X(!delegateQueue() || !delegate() || consumerReleased()                                         \
                   || ::platform::Dispatch::checkQueue(delegateQueue(), Q_FUNC_INFO),                          \
               Q_FUNC_INFO, "called off the consumer's queue while it still holds the session")

// The common part of the sessions that read and decode one clip ahead of
// playback for one consumer: the consumer and its queue, status and content,
// the output audio format with the audio ring and the audio pull that keeps
// audio in step with video, the queue of decoded frames, the caption queue,
// the decode format and size, the read-ahead, the playback position and
// duration, and the decoding counters. Most operations have a neutral
// behaviour here that the sessions replace.
//
// Sessions are held by std::shared_ptr (queued work and delegate calls hold
// the session until they have run); make them with the subclasses' create().
//
// Threads: the consumer configures the session and pulls frames, audio and
// captions from its own serial queue, the delegate queue. The sessions fill
// the ring and the queues from their own queues (or a capture thread). The
// status, the ready flag and the sample count of the ring are atomics; the
// playback position, the duration and the output frame duration are read and
// replaced whole under a lock; the audio pull's own counters are the
// consumer's, reset by a scrub under the pull's lock.
class KVRSessionBase : public std::enable_shared_from_this<KVRSessionBase>
{
public:
    using DelegatePtr = std::shared_ptr<KVRDecompressionSessionDelegate>;

    // One output frame of audio at 23.98 frames a second and 48 kHz: the size
    // the scratch memory of a short read starts with. It grows to the largest
    // request made (a preview asks for a frame at the clip's own rate).
    static constexpr uint64_t kDefaultTempAudioFrames = 2002;
    // A late period is reported at least once per this many sample frames.
    static constexpr uint64_t kLateAudioReportFrames = 48000;

    virtual ~KVRSessionBase();
    KVRSessionBase(const KVRSessionBase &) = delete;
    KVRSessionBase &operator=(const KVRSessionBase &) = delete;

    // ---- the consumer -------------------------------------------------------

    // Not owned. A stopped or discarded session has forgotten it.
    void setDelegate(const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate);
    DelegatePtr delegate() const;
    const platform::DispatchQueuePtr &delegateQueue() const { return m_delegateQueue; }
    // The consumer lets the session go for good, from any thread, once it
    // makes no further call: the delegate is cleared, and from then on the
    // session is no longer held to the consumer's queue, so that its last
    // holder may tear it down (discard) on a queue of its own, one thread at
    // a time, without making the consumer's queue wait.
    void releaseFromConsumer();
    bool consumerReleased() const { return m_consumerReleased.load(); }
    // A consumer that pulls from a queue other than its delegate queue (a
    // clip preview ticks on a queue of its own) names it before it pulls; it
    // keeps its calls from there and from the delegate queue apart with a
    // lock of its own. Any thread.
    void setPullQueue(platform::DispatchQueuePtr queue);
    // True on that queue.
    bool isOnPullQueue() const;

    // ---- configuration (consumer's queue, before buffering starts) -----------

    virtual void setOutputAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description);
    platform::AudioStreamBasicDescription outputAudioStreamBasicDescription() const;
    platform::FourCC bufferFormat() const { return m_bufferFormat; }
    void setBufferFormat(platform::FourCC format)
    {
        KVR_SESSION_ASSERT_CONSUMER_QUEUE();
        m_bufferFormat = format;
    }
    virtual void setKeepTransparency(bool keep)
    {
        KVR_SESSION_ASSERT_CONSUMER_QUEUE();
        m_keepTransparency = keep;
    }
    bool keepTransparency() const { return m_keepTransparency; }
    void setDecompressSize(const QSizeF &size)
    {
        KVR_SESSION_ASSERT_CONSUMER_QUEUE();
        m_decompressSize = size;
    }
    QSizeF decompressSize() const { return m_decompressSize; }
    // Seconds; the base keeps nothing and answers true.
    virtual bool setStartPosition(double seconds);
    virtual bool setInPoint(double seconds);
    virtual bool setOutPoint(double seconds);
    virtual void setDuration(const platform::MediaTime &duration);
    virtual void setOutputFrameDuration(const platform::MediaTime &frameDuration);
    platform::MediaTime outputFrameDuration() const;
    // Frames as value, seconds as time scale; 1/1 in the base.
    virtual platform::MediaTime frameRateAsCMTime() const;
    // The frame duration of frameRateAsCMTime, snapped to a broadcast rate
    // when within 0.01 frames a second of one.
    platform::MediaTime naturalFrameDuration() const;
    // The base maps nothing and answers true.
    virtual bool setChannelMap(const int32_t *map, uint32_t size);
    virtual void setOutputVolume(double volume);
    // Kept within 1 to 10 seconds.
    void setReadAheadBufferInSeconds(double seconds);
    double readAheadBufferInSeconds() const { return m_readAheadBufferInSeconds.load(); }

    // ---- running ------------------------------------------------------------

    virtual bool startBuffering();
    virtual void setAllowedBufferPercentage(double share);
    virtual double bufferCompletionPercentage() const;
    void scrubToTime(double seconds, bool quickly, bool precisely);
    // The base (live sessions) only moves the position to the head frame's
    // time, on a whole frame.
    virtual void scrubToTime(double seconds, bool quickly, bool precisely, bool backwards);
    virtual void stopBuffering();
    // On the consumer's queue, or on any thread once the consumer has cut its
    // delegate link and pulls no more (a consumer that must not wait hands
    // it to another queue).
    virtual void discard();

    // ---- pulls (consumer's queue) ---------------------------------------------

    // The frame for the next output frame, the caller's, or none.
    virtual std::shared_ptr<platform::SampleBuffer> nextVideoSampleBuffer();
    // The frame at the head of the decoded queue, left there; moves the
    // playback position to its output time.
    virtual std::shared_ptr<platform::SampleBuffer> videoBufferHead();
    // For a consumer whose output keeps no deadline (a stepped output): after
    // nextVideoSampleBuffer gave none, waits at most `limit` until the
    // decoder has queued a frame a pull may hand out. True when one may be
    // there now; false at the limit, and at once when nothing is being
    // decoded (the base: never anything).
    virtual bool waitForDecodedFrame(std::chrono::nanoseconds limit);
    // nextVideoSampleBuffer, and while it gives none and the decoder is at
    // work, waits for the decoder at most `limit` in all (zero: not at all).
    // A frame queued may still be held back or dropped to keep the clip's
    // rate: the wait then goes on for the next one. `ranOut` tells whether
    // the answer is none because the limit ran out (not because decoding
    // ended).
    std::shared_ptr<platform::SampleBuffer> nextVideoSampleBufferWaiting(std::chrono::nanoseconds limit,
                                                                         bool *ranOut = nullptr);
    platform::MediaTime videoPresentationTimestamp() const { return playbackPTS(); }
    // Exactly `frames` sample frames of the output format, valid until the
    // next pull; missing audio is silence, dropped later to regain sync.
    virtual const uint8_t *nextAudioSamples(uint64_t frames);
    std::shared_ptr<platform::SampleBuffer> nextClosedCaptionSampleBuffer();

    // ---- state ----------------------------------------------------------------

    virtual bool shouldInverseFieldOrder() const { return false; }
    virtual bool isFinishedPlaying() const;
    virtual platform::MediaTime playbackDuration() const;
    virtual platform::MediaTime remainingTime() const;
    virtual platform::MediaTime elapsedTime() const;
    int32_t status() const { return m_status.load(); }
    int32_t content() const { return m_content.load(); }
    bool isReadyForPlayback() const { return m_isReadyForPlayback.load(); }
    virtual bool isValid() const { return false; }

    virtual std::shared_ptr<KVRAssetReader> asset() const { return nullptr; }
    // Asked of the reader; zero without one.
    virtual QSizeF decodedFrameSize() const;
    virtual QSizeF displaySize() const;
    virtual int32_t fieldOrder() const;
    // The reader's; the duration given (initially 10 s) without one.
    virtual platform::MediaTime duration() const;
    // The reader is the still-image reader.
    bool isStillImage() const;

    // ---- performance ----------------------------------------------------------

    virtual int32_t diskReadPerformanceCpt();
    virtual double diskReadPerformanceElapsedTime();
    // Frames decoded and seconds spent since the last query; reading resets them.
    virtual int32_t decompressionPerformanceCpt();
    virtual double decompressionPerformanceElapsedTime();

    // Sample frames in the audio ring.
    int32_t audioSamplesBuffered() const { return m_audioSamplesBuffered.load(); }
    // Bytes of silence handed out that are still to be dropped from the ring.
    uint64_t audioBytesToDiscard() const { return m_audioBytesToDiscard.load(); }

protected:
    KVRSessionBase(const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                   platform::DispatchQueuePtr delegateQueue);

    // Queues `call` on the delegate queue with the delegate taken now and
    // kept alive until it has run; nothing when there is none.
    void queueDelegateCall(std::function<void(KVRDecompressionSessionDelegate &, KVRSessionBase *)> call);
    // The same with the delegate looked up when the call runs.
    void queueDelegateCallLookingUpDelegate(
        std::function<void(KVRDecompressionSessionDelegate &, KVRSessionBase *)> call);

    platform::MediaTime playbackPTS() const;
    void setPlaybackPTS(const platform::MediaTime &time);
    platform::MediaTime storedDuration() const;
    void setStoredDuration(const platform::MediaTime &duration);
    void setStoredOutputFrameDuration(const platform::MediaTime &frameDuration);

    // The ring (capacity in bytes) and the scratch memory of a short read;
    // on the queue that will fill the ring, before it does. Once per session:
    // the consumer's queue reads the ring without the pull's lock (to see
    // whether it has run dry), so a ring once made stays.
    void createAudioBuffers(uint64_t ringCapacity);
    // The output callback's body: appends rendered audio to the ring.
    void appendAudioToRing(const uint8_t *bytes, uint32_t byteCount);
    // Empties the ring and the pull's counters; both sides must be idle
    // but for the consumer's pulls, which the pull's lock keeps out.
    void resetAudio();
    // The ring, or null before createAudioBuffers; any thread.
    KVRCircularBuffer *circularAudioBuffer() const { return m_circularAudioRing.load(std::memory_order_acquire); }
    // Bytes in the ring that no pull has handed out yet: the last pull's
    // bytes stay in the ring until the next pull consumes them. Consumer's
    // queue.
    uint64_t audioBytesNotYetPulled() const;

    // Adds to the decoding counters (decoding queue).
    void addDecompressionPerformance(int32_t frames, double seconds);
    // Each read resets its counter.
    int32_t takeDecompressionPerformanceCpt();
    double takeDecompressionPerformanceElapsedTime();

    std::atomic<int32_t> m_status{KVRSessionStatusCreated};
    std::atomic<int32_t> m_content{KVRSessionContentNone};
    std::atomic<bool> m_isReadyForPlayback{false};
    std::atomic<int32_t> m_audioSamplesBuffered{0};

    // Made when buffering starts, released at discard (consumer's queue, while
    // no loop runs); the loops and pulls use them in between.
    std::shared_ptr<platform::BufferQueue> m_videoBufferQueue;
    std::shared_ptr<platform::BufferQueue> m_closedCaptionQueue; // none without captions

    platform::FourCC m_bufferFormat{"2vuy"};
    bool m_keepTransparency = false;
    QSizeF m_decompressSize{0, 0};

private:
    mutable std::mutex m_delegateMutex; // guards m_delegate and m_pullQueue
    std::weak_ptr<KVRDecompressionSessionDelegate> m_delegate;
    const platform::DispatchQueuePtr m_delegateQueue;
    std::atomic<bool> m_consumerReleased{false};
    platform::DispatchQueuePtr m_pullQueue; // guarded by m_delegateMutex

    mutable std::mutex m_timeMutex; // guards the three times below and the audio format
    platform::MediaTime m_duration{250, 25};
    platform::MediaTime m_playbackPTS;          // invalid until a frame is handed out
    platform::MediaTime m_outputFrameDuration;  // invalid: no rate conversion
    platform::AudioStreamBasicDescription m_outputAudioStreamBasicDescription;

    std::atomic<double> m_readAheadBufferInSeconds{10.0};

    // Audio pull. The ring has one writer (the filling queue) and one reader
    // (the pull); the pull's lock keeps a scrub's reset out of a pull.
    std::mutex m_audioPullMutex;
    std::unique_ptr<KVRCircularBuffer> m_circularAudioBuffer;
    std::atomic<KVRCircularBuffer *> m_circularAudioRing{nullptr}; // the same, published for unlocked readers
    std::vector<uint8_t> m_tempAudioBuffer;
    std::atomic<uint64_t> m_audioBytesToDiscard{0};
    std::atomic<uint64_t> m_audioSamplesLateToLog{0};
    std::atomic<int64_t> m_lastAudioReadSize{0};

    std::mutex m_performanceSync; // guards the two counters
    int32_t m_decompressionPerformanceCpt = 0;
    double m_decompressionPerformanceElapsedTime = 0;
};
