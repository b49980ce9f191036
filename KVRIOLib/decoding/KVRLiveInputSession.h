#pragma once

#include "KVRIOLib/decoding/KVRLiveFrameReceiver.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "platform/MediaTime.h"

#include <QSizeF>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

class KVRAudioConverter;
class KVRDeviceDisplayMode;
class KVRLiveSource;

namespace platform {
class BufferQueue;
class FormatDescription;
}

// Plays one live input for one consumer, through the same interface as a
// file. The session registers with its live source when buffering starts and
// receives every captured frame, with its audio and captions, on the capture
// thread. It keeps a few frames as a jitter buffer and becomes ready once
// that is full; each pull then hands out the frame that belongs to the next
// output frame, skipping frames when the input runs ahead of the output clock
// and repeating the last one when it falls behind. The audio of every frame
// taken (skipped ones too) is converted to the output format into the audio
// ring, from which the consumer pulls it with the base's audio pull. A frame
// without captions gets an empty caption sample (KVRCCUtilities), so the
// caption stream keeps one sample per picture.
//
// Pictures are never copied: a pull hands out the very sample the input
// delivered (a repeated frame is the same object once more).
//
// Lifetime: made by create() and held by std::shared_ptr; while registered
// (startBuffering to discard) the source holds it too, so a consumer must
// discard it when done.
//
// Threads:
// - capture thread (inside the source's session-list lock): arrivals only
//   queue samples, make empty caption samples and trim the jitter buffer;
//   they never convert audio and never call the source;
// - consumer's queue (the delegate queue): configuration, startBuffering,
//   the pulls (the audio conversion runs in the video pull, when a frame is
//   taken), stopBuffering and discard (discard also on any other queue
//   once the consumer has cut its delegate link). The audio handed out by
//   nextAudioSamples stays valid until the next pull of either kind.
// Delegate calls are queued on the delegate queue, the delegate looked up
// when the call runs. Once discard returns, no arrival touches the session
// (the source's lock gives that) and the session holds no frame any more.
class KVRLiveInputSession : public KVRSessionBase, public KVRLiveFrameReceiver
{
public:
    // The user default of the jitter buffer's depth, in frames.
    static inline const QString kLiveInputBufferSizeKey = QStringLiteral("liveInputBufferSize");
    static constexpr int32_t kDefaultLiveInputBufferSize = 5;
    static constexpr int32_t kMinimumLiveInputBufferSize = 2;
    // The delegate hears once when no frame arrived for longer than this.
    static constexpr double kNoFramesNoticeSeconds = 5.0;
    // The audio ring holds this much output audio.
    static constexpr int kAudioRingSeconds = 10;

    // A session of the source (none without one); its consumer learns that it
    // is initialised (status 2) on the delegate queue. Registers the default
    // of "liveInputBufferSize" the first time it is called, from any thread.
    static std::shared_ptr<KVRLiveInputSession> create(std::shared_ptr<KVRLiveSource> source,
                                                       const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                                                       platform::DispatchQueuePtr delegateQueue);
    ~KVRLiveInputSession() override;

    const std::shared_ptr<KVRLiveSource> &liveSource() const { return m_liveSource; }
    // Depth of the jitter buffer: the user default read at creation, at least 2.
    int32_t liveBufferSize() const { return m_liveBufferSize; }

    // ---- configuration (consumer's queue) --------------------------------------

    // Stores the format and sets the audio path up again: the input's audio
    // format is read from the device input; audio in the same format goes to
    // the ring as it is, other formats through a converter. Without an input
    // format, or when no converter can be made, the audio of each frame
    // becomes silence of the same duration (a line on the console says why).
    // Makes the ring anew, with room for 10 s of output.
    void setOutputAudioStreamBasicDescription(const platform::AudioStreamBasicDescription &description) override;
    // Stored whatever the input's rate. One that is not a positive number
    // stops rate conversion: each pull then takes at most one frame, the
    // output time and the position stay put, and every pull says so on the
    // console.
    void setOutputFrameDuration(const platform::MediaTime &frameDuration) override;

    // ---- running (consumer's queue) --------------------------------------------

    // Makes the queues and registers with the source (once; not after
    // discard); status 4. Sets the audio path up with the current output
    // format when the consumer has not. Answers whether the input captures
    // now: a session whose input is not running yet stays registered and
    // becomes ready as soon as frames arrive.
    bool startBuffering() override;
    // Nothing: the session keeps receiving until discarded.
    void stopBuffering() override;
    // Unregisters from the source and lets go of every frame and sample it
    // holds; the status does not change.
    void discard() override;

    // The frame for the next output frame (the caller's), or none: none
    // before the first frame, when the input lags and nothing is queued, and
    // at and after the duration.
    std::shared_ptr<platform::SampleBuffer> nextVideoSampleBuffer() override;

    // ---- state --------------------------------------------------------------

    bool isValid() const override { return true; }
    // The playback position has reached the duration.
    bool isFinishedPlaying() const override;

    // The media description comes from the input's selected display mode
    // (any thread); without an input or mode the base's neutral answers.
    platform::MediaTime frameRateAsCMTime() const override;
    // Frames per second of the mode; 0 without one.
    double framerate() const;
    QSizeF decodedFrameSize() const override;
    QSizeF displaySize() const override;
    // The readers' field order: lower field first → 3 (bottom first), upper
    // field first → 2 (top first), unknown → 0, anything else → 1
    // (progressive). 0 without a mode.
    int32_t fieldOrder() const override;
    int32_t numberOfAudioStreams() const { return 1; }
    // The last (largest) count the input supports; 0 without an input.
    int32_t numberOfAudioChannels() const;
    bool finishedReading() const { return true; }
    // The description is known at once: calls the handler before returning.
    void loadInfoWithMetadata(bool withMetadata, const std::function<void()> &handler);

    // When the last frame arrived (creation or the start of buffering until
    // then), seconds of the system clock (platform::Clock).
    double lastReceivedFrameTime() const { return m_lastReceivedFrameTime.load(); }

    // Consumer's queue: the summed durations of the frames taken, and of the
    // output frames handed out.
    platform::MediaTime dequeueEndTimeStamp() const { return m_dequeueEndTimeStamp; }
    platform::MediaTime outTimeStamp() const { return m_outTimeStamp; }
    // Frames waiting in the jitter buffer (any thread).
    int numberOfQueuedFrames() const;
    // Whether the audio path converts (consumer's queue).
    bool hasAudioConverter() const { return m_audioConverter != nullptr; }

    // ---- from the source (capture thread) ------------------------------------

    // One captured frame. The time code is not used.
    void inputDidProduceVideoBuffer(const std::shared_ptr<platform::SampleBuffer> &videoBuffer,
                                    const std::shared_ptr<platform::SampleBuffer> &audioBuffer,
                                    const std::shared_ptr<platform::SampleBuffer> &closedCaptionBuffer,
                                    const QVariant &timecode) override;
    void inputFormatWillChange(const std::shared_ptr<const KVRDeviceDisplayMode> &format);
    void inputFormatDidChange();
    // Passed to the technical log.
    void logMessage(const QString &message, int32_t level, bool show);

private:
    KVRLiveInputSession(std::shared_ptr<KVRLiveSource> source,
                        const std::weak_ptr<KVRDecompressionSessionDelegate> &delegate,
                        platform::DispatchQueuePtr delegateQueue);

    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const;
    void queueInitialized();
    void setUpAudioPath();
    // Takes the oldest frame with the oldest audio sample and converts that;
    // none when no frame is queued.
    std::shared_ptr<platform::SampleBuffer> takeFrame();
    void convertAudioSample(const std::shared_ptr<platform::SampleBuffer> &sample);
    void writeSilenceFor(const platform::SampleBuffer &sample);
    // Sample frames of output room left in the ring.
    uint64_t writableFrames() const;
    void logRingFull();
    void noticeMissingFrames();

    const std::shared_ptr<KVRLiveSource> m_liveSource;
    const int32_t m_liveBufferSize;

    // ---- set once, before registration or after unregistering (consumer's queue)
    std::atomic<bool> m_bufferingStarted{false};
    std::atomic<bool> m_discarded{false};
    std::shared_ptr<platform::BufferQueue> m_audioBufferQueue; // one audio sample per frame

    // ---- capture thread (one arrival at a time: the source's lock) -------------
    uint16_t m_ccSequenceCounter = 0;

    // ---- both sides -------------------------------------------------------------
    // Keeps a frame and its audio together: a pull's take of both and an
    // arrival's queueing and trimming of all three queues exclude each other.
    mutable std::mutex m_jitterMutex;
    std::atomic<double> m_lastReceivedFrameTime{0};
    std::atomic<bool> m_noFramesNoticeSent{false}; // once in the session's life

    // ---- consumer's queue ---------------------------------------------------------
    std::shared_ptr<const platform::FormatDescription> m_inputAudioFormatDescription;
    std::unique_ptr<KVRAudioConverter> m_audioConverter;
    bool m_audioPathSetUp = false;
    bool m_audioPassesThrough = false; // the input's format is the output's
    std::shared_ptr<platform::SampleBuffer> m_currentAudioSample;
    // Silence written in place of audio that cannot be converted: the
    // durations due and the sample frames written for them, so rounding
    // never accumulates.
    platform::MediaTime m_silenceDurationDue{0, 1};
    int64_t m_silenceFramesDue = 0;
    std::shared_ptr<platform::SampleBuffer> m_lastDequeuedVideoSample;
    std::shared_ptr<platform::SampleBuffer> m_lastReturnedVideoSample;
    platform::MediaTime m_dequeueEndTimeStamp{0, 1};
    platform::MediaTime m_outTimeStamp{0, 1};
};
