#pragma once

#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"

// The session delegate of a clip preview widget. Sessions hold their
// delegate by a weak pointer and keep it alive while a call to it is queued,
// which a widget (owned by its parent, not by a shared pointer) cannot offer
// itself: the widget owns one of these, makes its sessions with it, and
// detaches it before it goes. Every call is forwarded to the widget until
// then, and dropped after.
//
// Threads: the calls arrive on the main queue (the sessions' delegate
// queue), where the widget lives and detaches it (asserted).
// shouldInverseFieldOrder, asked directly on any thread, answers false
// without reaching the widget: previews never swap fields.
class KVRPreviewSessionDelegate final : public KVRDecompressionSessionDelegate
{
public:
    explicit KVRPreviewSessionDelegate(KVRDecompressionSessionDelegate *target);

    // No call reaches the widget after this. Main queue.
    void detach();

    void decompressionSessionDidInitialize(KVRSessionBase *session) override;
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *session) override;
    void decompressionSessionDidReadAllFrames(KVRSessionBase *session) override;
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *session) override;
    bool shouldInverseFieldOrder() override { return false; }

private:
    KVRDecompressionSessionDelegate *m_target; // main queue only; null once detached
};
