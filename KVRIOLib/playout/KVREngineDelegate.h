#pragma once

#include "KVRIOLib/media/KVREnginePlaybackStatus.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <cstdint>

// What an engine asks of and tells its owner, the output player. The engine
// does not own its delegate; the player clears it (setDelegate none) before
// it goes away.
//
// Item dictionaries are QVariantMaps keyed by KVRItemDictionary; an empty
// map stands for "no item".
//
// Threads: each operation says where it is called. The player is written for
// those threads; an engine never calls the main-thread operations from
// anywhere else.
class KVREngineDelegate
{
public:
    virtual ~KVREngineDelegate() = default;

    // The item dictionary of the next clip to play, or an empty map when
    // there is none. Called on the engine's playback queue (the direct
    // engine's is its delegate queue), or on the main thread when a start or
    // resume of playback asks for a clip. It answers from the player's own
    // state without waiting for the main thread: the main thread may itself
    // be waiting for that queue (an engine's stop, a forced item, a new
    // position), and waiting back would never end.
    virtual QVariantMap nextItem() = 0;

    // As nextItem, after a clip failed (invalid, or an unrecoverable error).
    // Called on the engine's playback queue, under the same rule.
    virtual QVariantMap nextItemBecauseOfError() = 0;

    // As nextItem (nextItemBecauseOfError when `becauseOfError`), asked by
    // a switch out of turn (forceNextItem, or the engine's own after a
    // failure) for the clip it brings on air. Only this request may take a
    // play request made while playing: the engine's own request for the
    // clip after the last queued one, made meanwhile, must not, or the
    // switch would bring on the clip after the requested one. Same threads
    // and rule as nextItem.
    virtual QVariantMap nextForcedItem(bool becauseOfError)
    {
        return becauseOfError ? nextItemBecauseOfError() : nextItem();
    }

    // The engine's status changed. Main thread.
    virtual void playbackStatusDidChange(KVREnginePlaybackStatus status) = 0;

    // The clip of this item dictionary has just started. Main thread.
    virtual void itemDidChange(const QVariantMap &itemDictionary) = 0;

    // The item dictionaries the engine now holds queued. Main thread.
    virtual void queuedItemsDidChange(const QList<QVariantMap> &itemDictionaries) = 0;

    // A line for the technical log (level 0 critical to 3 detail); `show`
    // asks for it to be shown to the operator too. Any thread.
    virtual void logMessage(const QString &message, int32_t level, bool show) = 0;
};
