// Moving a buffered session to another time of its clip.

#include "KVRIOLib/decoding/KVRDecompressionSession.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecoderProtocol.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/audio/KVRAudioEngine.h"
#include "platform/SampleBuffer.h"

using platform::BufferQueue;
using platform::MediaTime;

namespace {
using Delegate = KVRDecompressionSessionDelegate;
}

void KVRDecompressionSession::scrubToTime(double seconds, bool quickly, bool precisely, bool backwards)
{
    KVR_SESSION_ASSERT_CONSUMER_QUEUE();
    if (!m_asset || !m_bufferingStarted.load() || isShutDown())
        return;
    // Both loops end after their current pass.
    m_shouldRead.store(0);
    m_shouldDecode.store(0);
    if (const BufferQueue::TriggerToken token = m_scrubbingTriggerToken.exchange(0); token && m_videoBufferQueue)
        m_videoBufferQueue->removeTrigger(token);
    const double target = seconds + m_asset->inPoint().seconds();

    auto self = std::static_pointer_cast<KVRDecompressionSession>(shared_from_this());
    // Runs once the reading loop has ended; the scrub proper once the
    // decoding loop has, with the reading queue waiting for it.
    m_readingQueue->async([self, target, quickly, precisely, backwards] {
        if (self->isShutDown())
            return;
        self->m_videoDecompressionQueue->sync(
            [&] { self->scrubProper(target, quickly, precisely, backwards); });
        self->m_shouldRead.store(1);
        self->startReadingThread();
    });
}

void KVRDecompressionSession::scrubProper(double target, bool quickly, bool precisely, bool backwards)
{
    // The decoding queue's block, run for the reading queue's outer step: the
    // decoder and the audio engine are both this thread's.
    DISPATCH_ASSERT_QUEUE(m_videoDecompressionQueue);
    DISPATCH_ASSERT_QUEUE(m_readingQueue);
    // A discard that came after the scrub was queued wins: its own block
    // runs next and clears the queues.
    if (isShutDown())
        return;
    // The scrub decodes from its own point: nothing waits to end the decoder.
    m_finishWhenDecoded = false;
    const int32_t type = assetType();
    if (type == KVRAssetTypeImage) {
        // A still only moves its position, on a whole frame.
        const auto head = m_videoBufferQueue ? m_videoBufferQueue->head() : nullptr;
        if (!head)
            return;
        const MediaTime frameDuration = head->duration();
        const int32_t timescale = frameDuration.timescale();
        if (timescale <= 0)
            return;
        int64_t value = int64_t(double(timescale) * target);
        if (frameDuration.value() > 0)
            value -= value % frameDuration.value();
        setPlaybackPTS(MediaTime(std::max<int64_t>(value, 0), timescale));
        queueDelegateCall([](Delegate &d, KVRSessionBase *s) { d.decompressionSessionIsReadyForPlayback(s); });
        if (playbackDuration() < MediaTime(10, 1)) {
            queueDelegateCall([](Delegate &d, KVRSessionBase *s) {
                d.decompressionSessionDidReadAllFrames(s);
                d.decompressionSessionDidDecompressAllFrames(s);
            });
        } else {
            std::lock_guard lock(m_stillImageWarnMutex);
            m_stillImageWarnedDelegate = false;
        }
        return;
    }

    if (type == KVRAssetTypeSound) {
        setPlaybackPTS(MediaTime::fromSeconds(target, std::max(naturalFrameDuration().timescale(), 1)));
    } else {
        // What the decoder hands out as it flushes belongs to the old time
        // and is thrown away below: it must not count towards readiness.
        if (m_decoder) {
            m_flushingDecoder = true;
            m_decoder->flush();
            m_flushingDecoder = false;
        }
        if (m_compressedBufferQueue)
            m_compressedBufferQueue->reset();
        if (m_videoBufferQueue)
            m_videoBufferQueue->reset();
        if (m_closedCaptionQueue)
            m_closedCaptionQueue->reset();
        m_videoBuffersToReorderQueue.clear();
    }

    m_droppedPTSArray.clear();
    m_numberOfFramesBuffered.store(0);
    m_unorderedFrames.store(0);
    resetAudio();
    {
        // A drop or repeat still pending from before would skip the first
        // frame at the new time, or show a frame of the old one once more.
        std::lock_guard lock(m_pullMutex);
        m_shift = MediaTime(0, 1);
        m_shouldDropFrame = false;
        m_shouldRepeatFrame = false;
        m_sampleBufferToRepeat.reset();
    }
    if (const BufferQueue::TriggerToken token = m_scrubbingTriggerToken.exchange(0); token && m_videoBufferQueue)
        m_videoBufferQueue->removeTrigger(token);

    m_asset->seekToTime(target, precisely, backwards);
    const MediaTime syncPTS = m_asset->syncPTS();
    m_audioEngine->setSyncTime(syncPTS);
    m_lastOrderedPTS = syncPTS;
    // A sound file's position is the time sought (set above); its sync time
    // is only where its sound starts, at a packet near it.
    if (type != KVRAssetTypeSound && syncPTS != MediaTime::zero())
        setPlaybackPTS(syncPTS);

    if (quickly) {
        setStatusUnlessDiscarded(KVRSessionStatusReadyForPlayback);
        m_allowedBufferSize.store(1);
        if (type == KVRAssetTypeSound) {
            // Its black frame stays queued, so a trigger on the queue's count
            // would never fire: the sound's own rule (enough audio buffered,
            // or reading ended) tells the consumer instead.
            m_isReadyForPlayback.store(false);
        } else if (m_videoBufferQueue) {
            std::weak_ptr<KVRSessionBase> weakSelf = weak_from_this();
            m_scrubbingTriggerToken.store(m_videoBufferQueue->installTrigger(
                BufferQueue::TriggerCondition::CountBecomesGreaterThan, 0, [weakSelf] {
                    if (const auto self = weakSelf.lock())
                        static_cast<KVRDecompressionSession *>(self.get())->frameIsReadyForScrub();
                }));
        }
    } else {
        m_numberOfFramesDecoded.store(0);
        m_readAheadRefills = 0;
        setStatusUnlessDiscarded(KVRSessionStatusBuffering);
        m_isReadyForPlayback.store(false);
        m_allowedBufferSize.store(m_videoBufferQueueCapacity.load());
    }

    // A stopped session removed it.
    if (m_audioSetUp && !m_audioEngine->outputCallback())
        installAudioCallback();
}

void KVRDecompressionSession::frameIsReadyForScrub()
{
    m_unorderedFrames.store(0);
    if (const auto queue = m_videoBufferQueue) {
        if (const auto head = queue->head())
            m_lastOrderedPTS = head->presentationTime();
    }
    // Once per quick scrub, however many frames arrive before this runs.
    queueDelegateCall([](Delegate &d, KVRSessionBase *s) {
        auto *self = static_cast<KVRDecompressionSession *>(s);
        const BufferQueue::TriggerToken token = self->m_scrubbingTriggerToken.exchange(0);
        if (token == 0)
            return;
        if (const auto queue = self->m_videoBufferQueue)
            queue->removeTrigger(token);
        d.decompressionSessionIsReadyForPlayback(s);
    });
}
