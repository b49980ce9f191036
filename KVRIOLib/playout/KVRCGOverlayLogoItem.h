#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"

#include <QHash>
#include <QList>
#include <QUrl>

#include <atomic>
#include <memory>
#include <mutex>

class KVRCGImageItem;

// The compositor's station logo. On air the logo must change in the very
// frame the clip changes: the frame where the next clip takes over carries
// that clip's logo whole, and never the last clip's. Loading a logo file
// takes longer than a frame, so each logo the player's queue will need is
// loaded ahead into an image item of its own (a standby), uploaded while it
// waits, and the item draws the standby of the logo shown. A standby that
// is not ready when its clip's first frame is drawn (a clip queued at the
// last moment) is loaded and uploaded right then, on the rendering thread:
// waiting for its reading when a worker has it under way, reading the file
// itself when none has started. The logo is never late, nor the wrong one.
//
// A standby loads again when its file changed on disk (its modification
// date) at the moment its clip is queued; until the new picture is uploaded
// the old one stays.
//
// Threads.
// - setUpcomingLogoURLs and setShownLogoURL: the main queue player's queue
//   (or the thread that owns the compositor in tests). Nothing is loaded on
//   the calling thread for a URL that is already upcoming.
// - prepareForTime, render, the frame: the rendering thread, GL context
//   locked (standbys no longer needed are cleaned there).
// - The URLs and the standbys are read and replaced under one mutex, never
//   held while a standby prepares, draws or reads its file.
class KVRCGOverlayLogoItem : public KVRCGItem
{
public:
    explicit KVRCGOverlayLogoItem(ConstructionKey key) : KVRCGItem(key) {}

    // The logos of the clips queued (the one on air included), in any
    // order; empty URLs stand for no logo. A standby is made for every new
    // one and its file read on a global queue; standbys neither listed nor
    // shown go at the next preparation.
    void setUpcomingLogoURLs(const QList<QUrl> &urls);
    // The logo drawn from the next drawing on; empty for none. A URL with
    // no standby yet gets one at once (its file read on this thread).
    void setShownLogoURL(const QUrl &url);
    QUrl shownLogoURL() const;
    // Whether the picture of the logo is uploaded, ready to be drawn
    // (false without a standby for it or when its file does not load).
    bool isLogoReady(const QUrl &url) const;
    // The URLs that have a standby, in no order.
    QList<QUrl> standbyLogoURLs() const;

    // The standbys take the frame too.
    void setFrame(const QRectF &rect) override;
    // Every standby prepares (loads, uploads); those no longer needed are
    // cleaned and dropped first.
    void prepareForTime(double time) override;
    // Draws the shown logo's standby; nothing without one.
    void render(KVRGraphicContext &context) override;
    void cleanTexture() override;

protected:
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRCGOverlayLogoItem>(ConstructionKey{});
    }

private:
    std::shared_ptr<KVRCGImageItem> makeStandby(const QUrl &url) const;

    // Reads a standby's file once, whoever comes first (the worker, the
    // late path or the drawing); the others wait for that reading.
    struct Load
    {
        std::once_flag once;
    };
    static void loadOnce(Load &load, const std::shared_ptr<KVRCGImageItem> &standby, const QUrl &url);

    mutable std::mutex m_logosMutex;
    QUrl m_shownURL;
    QList<QUrl> m_upcomingURLs;
    QHash<QUrl, std::shared_ptr<KVRCGImageItem>> m_standbys; // no entry for the empty URL
    QHash<QUrl, std::shared_ptr<Load>> m_loads;               // one per standby
    std::atomic<double> m_preparedTime{0.0};                  // of the last preparation
};
