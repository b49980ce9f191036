#pragma once

class KVRSessionBase;

// The consumer of a session: the player item of the frame pipeline, the clip
// previews, the direct engine's item.
//
// Every call but shouldInverseFieldOrder arrives asynchronously on the
// delegate queue the consumer gave when it created the session, never on the
// thread that saw the event. Sessions hold their delegate weakly: a consumer
// is held by std::shared_ptr, and a call already queued keeps it alive until
// the call has run.
class KVRDecompressionSessionDelegate
{
public:
    virtual ~KVRDecompressionSessionDelegate() = default;

    // Once, when the media information is known; the status is already 2.
    virtual void decompressionSessionDidInitialize(KVRSessionBase *session) = 0;
    // Enough is buffered to start playing (again after a scrub).
    virtual void decompressionSessionIsReadyForPlayback(KVRSessionBase *session) = 0;
    // The reader has delivered its last sample: the disk is no longer used.
    virtual void decompressionSessionDidReadAllFrames(KVRSessionBase *session) = 0;
    // The last frame is decoded: the processor is no longer used.
    virtual void decompressionSessionDidDecompressAllFrames(KVRSessionBase *session) = 0;
    // Asked directly (any thread) when buffering starts: true swaps the two
    // fields of interlaced frames.
    virtual bool shouldInverseFieldOrder() { return false; }
    // A live session got no frame for that many seconds (at most once).
    virtual void liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase * /*session*/, double /*seconds*/) {}
};
