/*
 * Relays a session's callbacks to one target, held by a raw pointer that is not owned. Each method
 * asserts the main queue first, which is why m_target needs no lock: a callback runs either wholly
 * before detach or wholly after it. The target has to call detach before it is destroyed, since
 * nothing here notices its end.
 */
#include "KVRIOLib/preview/KVRPreviewSessionDelegate.h"

#include "platform/Dispatch.h"

KVRPreviewSessionDelegate::KVRPreviewSessionDelegate(KVRDecompressionSessionDelegate *target) : m_target(target) {}

void KVRPreviewSessionDelegate::detach()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_target = nullptr;
}

void KVRPreviewSessionDelegate::decompressionSessionDidInitialize(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_target)
        m_target->decompressionSessionDidInitialize(session);
}

void KVRPreviewSessionDelegate::decompressionSessionIsReadyForPlayback(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_target)
        m_target->decompressionSessionIsReadyForPlayback(session);
}

void KVRPreviewSessionDelegate::decompressionSessionDidReadAllFrames(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_target)
        m_target->decompressionSessionDidReadAllFrames(session);
}

void KVRPreviewSessionDelegate::decompressionSessionDidDecompressAllFrames(KVRSessionBase *session)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_target)
        m_target->decompressionSessionDidDecompressAllFrames(session);
}
