#include "playlist/ResumePositionTracker.h"

#include "playlist/PlaylistDocument.h"

#include <cmath>

bool ResumePositionTracker::playbackTimerTick(PlaylistDocument &document, int32_t itemIndex,
                                              double positionInSeconds)
{
    if (std::isnan(positionInSeconds))
        return false;
    // Items shorter than the interval would otherwise leave the file naming
    // an item that has already left the air.
    const bool newItem = itemIndex != m_lastSavedItemIndex;
    const double moved = positionInSeconds - m_lastSavedItemPosition;
    if (!newItem && !(moved > kRewriteIntervalInSeconds || moved < 0))
        return false;
    document.saveCurrentRestartItemIndex(itemIndex, positionInSeconds);
    m_lastSavedItemPosition = positionInSeconds;
    m_lastSavedItemIndex = itemIndex;
    return true;
}

void ResumePositionTracker::forget()
{
    m_lastSavedItemPosition = 0;
    m_lastSavedItemIndex = -1;
}
