#include "playlist/ResumePositionTracker.h"

#include "playlist/PlaylistDocument.h"

bool ResumePositionTracker::playbackTimerTick(PlaylistDocument &document, int32_t itemIndex,
                                              double positionInSeconds)
{
    const double moved = positionInSeconds - m_lastSavedItemPosition;
    if (!(moved > kRewriteIntervalInSeconds || moved < 0))
        return false;
    document.saveCurrentRestartItemIndex(itemIndex, positionInSeconds);
    m_lastSavedItemPosition = positionInSeconds;
    return true;
}
