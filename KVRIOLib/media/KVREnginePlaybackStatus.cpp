/*
 * Maps a numeric playback status to its fixed, untranslated display text.
 */
#include "KVRIOLib/media/KVREnginePlaybackStatus.h"

QString enginePlaybackStatusString(int32_t status)
{
    switch (status) {
    case KVREnginePlaybackStatusClosed:
        return QStringLiteral("Closed");
    case KVREnginePlaybackStatusStopped:
        return QStringLiteral("Stopped");
    case KVREnginePlaybackStatusPlaying:
        return QStringLiteral("Playing");
    case KVREnginePlaybackStatusPaused:
        return QStringLiteral("Paused");
    case KVREnginePlaybackStatusHoldLastFrame:
        return QStringLiteral("Hold Last Frame");
    case KVREnginePlaybackStatusHoldFirstFrame:
        return QStringLiteral("Hold First Frame");
    // The parameter is a plain integer, so values outside the enum, such as 6 or -1, can arrive
    // and end here.
    default:
        return QStringLiteral("Undefined");
    }
}
