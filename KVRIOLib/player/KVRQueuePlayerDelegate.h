#pragma once

#include <QList>
#include <QVariantMap>

#include <cstdint>

class KVRPlayerItem;
class KVRQueuePlayer;

// Hears what a queue player does with its clips.
//
// Threads, per call: didStartItem and didStopItem come on the player's queue;
// lockedClipsChanged on the thread that changed the queue (the player's
// queue, as the queue is changed there); statusDidChange and
// didBecomeReadyForPlaybackForItem on the main queue, the player and the item
// kept alive for the call. statusDidChange carries no value: read the
// player's playbackStatus() when it comes.
class KVRQueuePlayerDelegate
{
public:
    virtual ~KVRQueuePlayerDelegate() = default;

    // An item became the one on air.
    virtual void queuePlayerDidStartItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) = 0;
    // An item stopped being the one on air.
    virtual void queuePlayerDidStopItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) = 0;
    // The status changed.
    virtual void queuePlayerStatusDidChange(KVRQueuePlayer *queuePlayer) = 0;
    // The queue changed: the item dictionaries of the queued items, in order.
    virtual void queuePlayerLockedClipsChanged(KVRQueuePlayer *queuePlayer, const QList<QVariantMap> &clips) = 0;
    // An item became ready for playback.
    virtual void queuePlayerDidBecomeReadyForPlaybackForItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) = 0;
    // The picture the pull hands out now is another item's (none: the pull
    // hands out none). It comes on the player's queue, inside the pull of
    // that frame or field, so that what goes with the picture (the station
    // logo) changes in that very frame: a new item becomes current one pull
    // before its first picture when the status keeps the pull from taking
    // one. Nothing by default.
    virtual void queuePlayerDidShowItem(KVRQueuePlayer *, KVRPlayerItem *) {}
};
