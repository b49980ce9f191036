#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/player/KVRQueuePlayerDelegate.h"

#include <QRectF>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class KVRQueuePlayer;

// The graphic item that shows a queue player's frames: on every output
// frame it takes the player's current texture, the shader that texture
// needs and the rectangle the clip's picture fills, and draws them as an
// ordinary item. The compositor's main video is one ("Main Queue
// Player", full frame, not a user item); movie and live items derive from
// it with players of their own.
//
// Made with KVRCGItem::create<KVRCGQueuePlayerItem>() (or createWithFrame).
// Its own two textures exist but stay empty: from the first pulled frame on
// the drawn texture is the player's, which its player items own and delete;
// the item never queues it for deletion.
//
// Lifetime: releasing the item detaches it from its player (delegate and
// data source cleared) and stops the player before letting it go.
//
// Threads. beforeRender runs on the rendering queue inside render (property
// lock held) and waits on the player's own queue for the frame: it must
// never run on that queue. setFrame and setAllowTorvexaResize come from the
// main thread; setFrame holds the property lock for the whole change, so it
// never interleaves with the rectangle beforeRender applies (observers of
// "frame" run under that lock and must not wait for the rendering thread).
// The player reference is read and replaced whole under a lock of its own.
// The delegate calls come as KVRQueuePlayerDelegate says.
class KVRCGQueuePlayerItem : public KVRCGItem, public KVRQueuePlayerDelegate
{
public:
    explicit KVRCGQueuePlayerItem(ConstructionKey key);
    ~KVRCGQueuePlayerItem() override;

    std::shared_ptr<KVRQueuePlayer> queuePlayer() const;
    void setQueuePlayer(std::shared_ptr<KVRQueuePlayer> player);

    // Whether beforeRender pulls a frame this time (set per frame by the
    // compositor for the movies of graphics projects). Any thread.
    bool requestNextFrame() const { return m_requestNextFrame.load(); }
    void setRequestNextFrame(bool request) { m_requestNextFrame.store(request); }

    // Stored, and handed to every player item queued now (setAllowDeinterlace,
    // on the player's queue); items queued later take the item dictionary's
    // value. Main thread.
    bool allowTorvexaResize() const { return m_allowTorvexaResize.load(); }
    void setAllowTorvexaResize(bool allow);

    // Nothing when the valid rectangle is the frame; else the base setFrame,
    // then the player's queued items get the new frame as their content
    // rectangle. Main thread.
    void setFrame(const QRectF &rect) override;

    // The textures shown belong to the player items: nothing to clean.
    void cleanTexture() override {}

    // Pulls the player's frame (when asked to and there is a player), then
    // the base set-up. Rendering queue, inside render.
    void beforeRender(KVRGraphicContext &context) override;

    // "<base description> queuePlayer: <player's description>".
    QString description() const override;

    // KVRQueuePlayerDelegate: readiness makes the item ready for playback;
    // the rest is not used.
    void queuePlayerDidStartItem(KVRQueuePlayer *, KVRPlayerItem *) override {}
    void queuePlayerDidStopItem(KVRQueuePlayer *, KVRPlayerItem *) override {}
    void queuePlayerStatusDidChange(KVRQueuePlayer *) override {}
    void queuePlayerLockedClipsChanged(KVRQueuePlayer *, const QList<QVariantMap> &) override {}
    void queuePlayerDidBecomeReadyForPlaybackForItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item) override;

protected:
    // The base defaults, then: triangle fan, shader KVRShaderTexture, filled
    // polygons, frames requested, Torvexa resize allowed.
    void init() override;

private:
    mutable std::mutex m_playerLock; // guards m_queuePlayer
    std::shared_ptr<KVRQueuePlayer> m_queuePlayer;
    std::atomic<bool> m_requestNextFrame{true};
    std::atomic<bool> m_allowTorvexaResize{true};
};
