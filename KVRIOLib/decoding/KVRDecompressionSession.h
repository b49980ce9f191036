#pragma once

#include "KVRIOLib/decoding/KVRDecoderDelegateProtocol.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "platform/BufferQueue.h"

#include <QString>
#include <QUrl>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KVRAudioEngine;
class KVRDecoderProtocol;
namespace platform {
class DispatchGroup;
}

// Plays one media file, or the live-event placeholder, for one consumer.
//
// A serial reading queue pulls compressed samples from the reader: video into
// the compressed queue, audio through the audio engine into the audio ring,
// captions into the caption queue. A serial decoding queue feeds the
// compressed samples to the decoder; its frames are put back in presentation
// order (gaps filled, failures replaced by a neighbour's copy) in the decoded
// queue. The consumer pulls one frame per output frame, frames being dropped
// or repeated when the media's rate differs from the output's, and the audio
// in the output format. Reading runs ahead of playback by the read-ahead,
// pauses when enough is buffered and is restarted as frames are consumed.
//
// Threads:
// - consumer's queue (the delegate queue): configuration, startBuffering,
//   pulls, scrubs, stopBuffering, discard (or discard on any other queue
//   once the consumer has cut its delegate link);
// - reading queue: audio set-up, the reading loop, the audio engine and its
//   output callback, the outer step of a scrub;
// - decoding queue: decoder set-up, the decoding loop and the decoder's
//   calls, the scrub proper.
// The loops start and pause through the flags shouldRead and shouldDecode,
// set from 0 to 1 and 1 to 0 by compare-and-swap, so exactly one party starts
// a loop. discard waits on both queues: never call it from them.
class KVRDecompressionSession : public KVRSessionBase, public KVRDecoderDelegateProtocol
{
public:
    static constexpr const char *kReadingQueueLabel = "com.kelvramedia.decompressionSession.readingQueue";
    static constexpr const char *kDecodingQueueLabel = "com.kelvramedia.decompressionSession.videoDecompressionQueue";
    // Times of frames that came ahead of order, at most.
    static constexpr int kUnorderedPTSCapacity = 30;
    // Frames without a presentation time kept for reordering, at most.
    static constexpr int kReorderQueueCapacity = 5;
    // Frames kept as the sources of duplicates.
    static constexpr int kLastDecodedFrames = 5;
    // The audio a reading pause waits for: one output frame at 23.98.
    static constexpr int32_t kAudioFramesBeforePause = 2002;
    // A sound file pauses reading with this much audio buffered (10 s).
    static constexpr int32_t kSoundFileReadAheadFrames = 480000;
    // A sound file is ready with more than this much audio buffered.
    static constexpr int32_t kSoundFileReadyFrames = 4003;
    // The decoded pictures a read-ahead may hold, at most: 10 s of 1080p 60
    // in '2vuy'. Every HD format gets its whole read-ahead; larger pictures
    // (UHD: 3 s at 50 frames a second instead of 10, 8 GB) get fewer frames.
    static constexpr int64_t kReadAheadPictureBytes = int64_t(600) * 1920 * 1080 * 2;
    // The decoded frames a read-ahead stands for: the larger of 25 and the
    // whole frame rate times the seconds, within kReadAheadPictureBytes for
    // pictures of pictureBytes each (0: not known, no bound), never below 25.
    static int32_t videoBufferQueueCapacityFor(double frameRate, double readAheadSeconds, int64_t pictureBytes);
    // A read-ahead grows at one pace across the process, so that
    // read-aheads filling at once (several outputs starting together, a
    // playlist of short clips) leave the processor to the renders that put
    // pictures on air. A session decodes at its own speed while it is not
    // ready, while it scrubs, while it holds less than
    // kReadAheadCushionSeconds of decoded pictures, and for every picture
    // taken from it (its read-ahead keeps its level at any output rate).
    // Beyond that every session of the process takes turns, one picture per
    // kReadAheadPictureInterval for a 1920 x 1080 picture (in proportion for
    // other sizes): the read-aheads grow by about 60 HD pictures a second
    // in all.
    static constexpr double kReadAheadCushionSeconds = 0.5;
    static constexpr std::chrono::microseconds kReadAheadPictureInterval{16000};
    // Turns missed (no loop was awake to take them) that are taken at once
    // afterwards.
    static constexpr int64_t kReadAheadTurnsCaughtUp = 8;
    // The clock of those turns, one for the process: each taker is handed
    // the next turn and moves the clock on by its picture's cost.
    class ReadAheadTurns
    {
    public:
        // How long a taker waits for its turn (zero: it decodes now), on the
        // steady clock's now; turns missed since the clock's last move count
        // as taken, but for the last kReadAheadTurnsCaughtUp of them.
        std::chrono::nanoseconds take(std::chrono::nanoseconds now, std::chrono::nanoseconds cost);

    private:
        std::atomic<int64_t> m_next{0}; // nanoseconds
    };
    // discard waits at most this long for the loops to stop.
    static constexpr std::chrono::seconds kDiscardWaitLimit{5};
    // An owner that hands its sessions' discards to other queues waits at
    // most this long for them all: they run side by side, each within its
    // own limit, but may first wait for a pool thread on a loaded machine.
    static constexpr std::chrono::seconds kReleaseWaitLimit = 2 * kDiscardWaitLimit;
    // Discards the session and lets it go on the background global queue, as
    // a piece of the release group (none: of no group): a discard may wait
    // for a read stuck on a slow volume, so never on the thread that lets
    // the session go.
    static void discardInBackground(std::shared_ptr<KVRSessionBase> session,
                                    const std::shared_ptr<platform::DispatchGroup> &releaseGroup);
    // Waits at most kReleaseWaitLimit for the discards of the release group;
    // past it, the level-1 line "<owner>: N clip sessions still being
    // released after S s".
    static void waitForDiscards(platform::DispatchGroup &releaseGroup, const char *owner);

    // The session of a reader: loads the reader's information and tells the
    // delegate (status 2) once it is known.
    static std::shared_ptr<KVRDecompressionSession> create(std::shared_ptr<KVRAssetReader> asset,
                                                           const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                                           platform::DispatchQueuePtr delegateQueue);
    // The reader the reader factory chooses for the file; none when no
    // reader accepts it (the session is then not valid).
    static std::shared_ptr<KVRDecompressionSession> createWithFileURL(
        const QUrl &fileURL, const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
        platform::DispatchQueuePtr delegateQueue);
    // A live-event placeholder.
    static std::shared_ptr<KVRDecompressionSession> createWithLiveEvent(
        const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate, platform::DispatchQueuePtr delegateQueue);

    ~KVRDecompressionSession() override;

    // ---- configuration ------------------------------------------------------

    // The settings of the reader (start position, in and out points, its
    // duration and frame duration) may come as soon as the session exists:
    // those made before the reader has loaded are kept and handed to it when
    // it has, before it computes its in and out times, and are answered
    // true; later ones go straight to the reader, which answers.
    bool setStartPosition(double seconds) override;
    bool setInPoint(double seconds) override;
    bool setOutPoint(double seconds) override;
    // Only stills and the placeholder take a duration (told by their
    // reader's class, so before loading too); other media play their own.
    void setDuration(const platform::MediaTime &duration) override;
    // The reader's frame duration (stills, the placeholder and sound files
    // time their frames with it).
    void setAssetFrameDuration(const platform::MediaTime &frameDuration);
    // Kept only when it differs from the natural frame duration.
    void setOutputFrameDuration(const platform::MediaTime &frameDuration) override;
    void setOutputVolume(double volume) override;
    void setKeepTransparency(bool keep) override;
    platform::MediaTime frameRateAsCMTime() const override;
    std::shared_ptr<KVRAssetReader> asset() const override { return m_asset; }
    bool isValid() const override;

    // ---- running ------------------------------------------------------------

    bool startBuffering() override;
    void setAllowedBufferPercentage(double share) override;
    double bufferCompletionPercentage() const override;
    // Queues the reading loop (any thread).
    void startReadingThread();
    // Starts the reading loop when it is paused; true when this call did.
    bool startReadingThreadIfNotStarted();
    // Queues the decoding loop.
    void startDecodingThread();
    using KVRSessionBase::scrubToTime;
    void scrubToTime(double seconds, bool quickly, bool precisely, bool backwards) override;
    // The first frame after a quick scrub is there (any thread).
    void frameIsReadyForScrub();
    void stopBuffering() override;
    // Waits until neither loop touches the session's queues again and the
    // decoder (with its codec's threads) is freed (at most kDiscardWaitLimit:
    // past it, they are released when the loops stop). The application's end
    // waits for every such release still under way (at most
    // kReleaseWaitLimit), so the process never ends in the middle of one.
    void discard() override;

    // ---- pulls --------------------------------------------------------------

    std::shared_ptr<platform::SampleBuffer> nextVideoSampleBuffer() override;
    std::shared_ptr<platform::SampleBuffer> videoBufferHead() override;
    // A movie's frames only: a still or a sound file that gives no frame has
    // reached its end. Wakes when the decoder queues a frame, and when
    // decoding ends (the reader finished, a stop, a discard).
    bool waitForDecodedFrame(std::chrono::nanoseconds limit) override;
    const uint8_t *nextAudioSamples(uint64_t frames) override;

    // ---- decoding (decoding queue) --------------------------------------------

    void decodeVideoSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer);
    void didDecompressSampleBuffer(const std::shared_ptr<platform::SampleBuffer> &sampleBuffer,
                                   const platform::MediaTime &decodingTimestamp) override;
    void decodingFailedForPresentationTimestamp(const platform::MediaTime &presentationTimestamp) override;
    // A copy of a neighbour of that time, re-timed to it, or none.
    std::shared_ptr<platform::SampleBuffer> duplicateSampleBufferNearPresentationTimestamp(
        const platform::MediaTime &presentationTimestamp);

    // ---- state --------------------------------------------------------------

    bool isFinishedPlaying() const override;
    platform::MediaTime playbackDuration() const override;
    platform::MediaTime remainingTime() const override;
    platform::MediaTime elapsedTime() const override;

    int32_t diskReadPerformanceCpt() override;
    double diskReadPerformanceElapsedTime() override;
    int32_t decompressionPerformanceCpt() override;
    double decompressionPerformanceElapsedTime() override;
    QString debugDescription() const;

    int32_t videoBufferQueueCapacity() const { return m_videoBufferQueueCapacity.load(); }
    int32_t allowedBufferSize() const { return m_allowedBufferSize.load(); }
    int32_t numberOfFramesBuffered() const { return m_numberOfFramesBuffered.load(); }
    int64_t numberOfFramesDecoded() const { return m_numberOfFramesDecoded.load(); }
    int64_t numberOfFramesRead() const { return m_numberOfFramesRead.load(); }
    int64_t unorderedFrames() const { return m_unorderedFrames.load(); }
    // Frames in the decoded queue.
    int decodedFrameCount() const;

protected:
    KVRDecompressionSession(std::shared_ptr<KVRAssetReader> asset,
                            const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                            platform::DispatchQueuePtr delegateQueue);

    // The decoder for the reader (on the consumer's queue, when buffering
    // starts); none when its video can't be decoded.
    virtual std::unique_ptr<KVRDecoderProtocol> copyDecoder() const;

    // Loads the reader's information, then tells the delegate; once, right
    // after construction.
    void loadAsset();

private:
    int32_t assetType() const;
    bool hasAudio() const;
    int64_t framesNeededForPlayback() const;

    void setUpAudio();
    void setUpDecoder();
    void startReading();
    void readingLoop();
    void afterReadingLoop();
    // The decoder's end once every sample read was decoded (decoding queue).
    void finishDecoding();
    void decodingLoop();
    // How long the decoding loop waits for its turn before its next sample
    // (zero: it decodes now), taking the turn (decoding queue).
    std::chrono::nanoseconds readAheadTurnDelay();
    void scrubProper(double target, bool quickly, bool precisely, bool backwards);
    void queueBlackFrame();
    void becomeReadyIfEnoughDecoded();
    void queueInitialized();
    void installAudioCallback();
    // Status changes that a stop or discard must win over.
    bool setStatusUnlessStopped(int32_t status);
    // A scrub restarts a stopped session, but nothing revives a discarded one.
    bool setStatusUnlessDiscarded(int32_t status);
    // Hands the setting to the reader now, or once it has loaded.
    bool configureReader(std::function<bool(KVRAssetReader &)> setting);
    bool isType6WithLongDuration() const;

    // Decoded-frame bookkeeping (decoding queue).
    void rememberDecodedFrame(const std::shared_ptr<platform::SampleBuffer> &frame);
    void recordUnorderedPTS(const platform::MediaTime &time);
    void enqueueDecoded(const std::shared_ptr<platform::SampleBuffer> &frame);
    void resetReordering();
    // Wakes waitForDecodedFrame after a frame was queued or the status
    // changed (any thread).
    void wakeDecodedFrameWaiters();

    std::shared_ptr<platform::SampleBuffer> nextMovieSampleBuffer();
    std::shared_ptr<platform::SampleBuffer> nextStillSampleBuffer();
    std::shared_ptr<platform::SampleBuffer> nextSoundSampleBuffer();
    std::shared_ptr<platform::SampleBuffer> dropOldestFrame();

    // True once discard or stop has run: a loop that starts after that does
    // nothing.
    bool isShutDown() const { return m_shutDown.load(); }

    const std::shared_ptr<KVRAssetReader> m_asset;
    // Reader settings made before the reader loaded (consumer's queue),
    // applied by the load's completion (the reader's loading queue).
    std::mutex m_readerSettingsMutex;
    bool m_readerLoaded = false;
    std::vector<std::function<bool(KVRAssetReader &)>> m_pendingReaderSettings;
    std::unique_ptr<KVRDecoderProtocol> m_decoder;
    std::unique_ptr<KVRAudioEngine> m_audioEngine;
    std::shared_ptr<platform::BufferQueue> m_compressedBufferQueue;
    // Frames without a presentation time (decoding queue).
    std::deque<std::shared_ptr<platform::SampleBuffer>> m_videoBuffersToReorderQueue;
    // The last five frames decoded or duplicated, oldest first (decoding queue).
    std::deque<std::shared_ptr<platform::SampleBuffer>> m_last5DecodedSampleBufferArray;
    std::atomic<platform::BufferQueue::TriggerToken> m_scrubbingTriggerToken{0};

    std::atomic<int32_t> m_videoBufferQueueCapacity{100};
    std::atomic<int32_t> m_allowedBufferSize{100};

    // Rate conversion (consumer's queue).
    platform::MediaTime m_shift{0, 1};
    std::shared_ptr<platform::SampleBuffer> m_sampleBufferToRepeat;
    bool m_loggedTimeDifference = false;
    // Also read by isFinishedPlaying(), from whichever thread asks.
    std::atomic<bool> m_shouldRepeatFrame{false};
    bool m_shouldDropFrame = false;

    std::atomic<int32_t> m_shouldRead{0};
    std::atomic<int32_t> m_shouldDecode{0};
    std::atomic<bool> m_shutDown{false};
    std::atomic<bool> m_bufferingStarted{false};

    // Reordering (decoding queue; the pull reads m_unorderedFrames).
    platform::MediaTime m_lastOrderedPTS;
    std::array<platform::MediaTime, kUnorderedPTSCapacity> m_unorderedPTS;
    std::vector<platform::MediaTime> m_droppedPTSArray;
    std::atomic<int64_t> m_unorderedFrames{0};

    std::atomic<int64_t> m_numberOfFramesDecoded{0};
    std::atomic<int64_t> m_numberOfFramesRead{0};
    std::atomic<int32_t> m_numberOfFramesBuffered{0};

    const platform::DispatchQueuePtr m_readingQueue;
    const platform::DispatchQueuePtr m_videoDecompressionQueue;
    // The still's early end notice goes out once per scrub.
    std::mutex m_stillImageWarnMutex;
    bool m_stillImageWarnedDelegate = false;

    // The decoding loop waits for its turn (decoding queue): it comes back
    // by itself, and the decoder's end waits for it.
    bool m_decodingResumeQueued = false;
    // The turn the resumed loop decodes its next sample in (decoding queue).
    bool m_readAheadTurnTaken = false;
    // Pictures decoded without a turn in place of pictures taken from the
    // session (decoding queue).
    int64_t m_readAheadRefills = 0;
    // All samples were read while the loop waited for its turn: it ends the
    // decoder once it has decoded them (decoding queue).
    bool m_finishWhenDecoded = false;
    // A scrub is flushing the decoder (decoding queue): its frames are dropped.
    bool m_flushingDecoder = false;
    // Audio set-up done (reading queue), so a scrub can install its callback again.
    bool m_audioSetUp = false;
    // Guards the rate conversion above against a scrub's reset.
    std::mutex m_pullMutex;
    // waitForDecodedFrame sleeps here; a waker takes the mutex before it
    // notifies, so a waiter between its check and its sleep is not missed.
    std::mutex m_decodedFrameWaitMutex;
    std::condition_variable m_decodedFrameArrived;
};
