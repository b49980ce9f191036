/*
 * Draws the logo of the clip on air from a set of image items, one for each logo URL, loaded ahead
 * of need. Upcoming URLs get an item and a load on a worker, and the shown URL selects the item
 * that render draws. Each preparation drops the items that are neither shown nor upcoming. The
 * maps and URLs are guarded by m_logosMutex, which is released before files are read or items are
 * prepared and drawn. A once flag for each load lets the worker and the drawing share a single
 * read, whichever gets there first.
 */
#include "KVRIOLib/playout/KVRCGOverlayLogoItem.h"

#include "KVRIOLib/graphics/KVRCGImageItem.h"
#include "platform/Dispatch.h"

#include <QtGui/qopengl.h>

namespace {

// A logo picture: never the red outline of a file that does not load (a
// clip whose logo is missing would be framed on air).
class StandbyLogo : public KVRCGImageItem
{
public:
    explicit StandbyLogo(ConstructionKey key) : KVRCGImageItem(key) {}
    bool showsOfflineOutline() const override { return false; }

protected:
    // Overridden so that a blank item made from a standby is a standby too and keeps the outline
    // off.
    std::shared_ptr<KVRCGItem> newBlankItem() const override { return std::make_shared<StandbyLogo>(ConstructionKey{}); }
};

} // namespace

// Both callers hold m_logosMutex, so no file is read here; that is left to loadOnce. The item
// starts with rendering off, and as readiness includes that flag, it does not count as ready yet.
std::shared_ptr<KVRCGImageItem> KVRCGOverlayLogoItem::makeStandby(const QUrl &url) const
{
    auto standby = KVRCGItem::createWithFrame<StandbyLogo>(frame());
    standby->setDisplayName(QStringLiteral("%1 (%2)").arg(displayName(), url.fileName()));
    standby->setShouldRender(false);
    standby->setShouldGenerateMipMap(false, true, GL_LINEAR, GL_LINEAR);
    standby->setOpenGLContext(openGLContext());
    return standby;
}

// A second caller waits until the first has finished and then finds the data loaded. If the load
// throws, the flag stays unset and the next caller tries again.
void KVRCGOverlayLogoItem::loadOnce(Load &load, const std::shared_ptr<KVRCGImageItem> &standby, const QUrl &url)
{
    std::call_once(load.once, [&] {
        standby->setURL(url);
        standby->prepareTextureDataNow();
    });
}

// Replaces the upcoming list and makes items only for URLs not held yet. Given A, an empty URL, A
// again and B, with B already held, the list becomes A, B and only A is made and loaded. The loads
// are started after the lock is released, and each shares ownership of its item, so dropping the
// entry meanwhile does no harm.
void KVRCGOverlayLogoItem::setUpcomingLogoURLs(const QList<QUrl> &urls)
{
    struct Made
    {
        QUrl url;
        std::shared_ptr<KVRCGImageItem> standby;
        std::shared_ptr<Load> load;
    };
    QList<Made> made;
    {
        std::lock_guard lock(m_logosMutex);
        m_upcomingURLs.clear();
        for (const QUrl &url : urls) {
            if (url.isEmpty() || m_upcomingURLs.contains(url))
                continue;
            m_upcomingURLs.append(url);
            if (m_standbys.contains(url))
                continue;
            auto standby = makeStandby(url);
            auto load = std::make_shared<Load>();
            m_standbys.insert(url, standby);
            m_loads.insert(url, load);
            made.append({url, std::move(standby), std::move(load)});
        }
    }
    // Reading the file (its date, identity and size) and its picture is
    // left to a worker (the clip is queued in the middle of a frame's
    // pull); the next preparation only uploads it.
    for (const Made &each : std::as_const(made))
        platform::Dispatch::globalQueue(platform::DispatchPriority::High)->async(
            [url = each.url, standby = each.standby, load = each.load] { loadOnce(*load, standby, url); });
}

// A logo that was announced costs only a lookup. An unknown one is read on the calling thread
// before this returns. An empty URL is stored as well and makes render draw nothing.
void KVRCGOverlayLogoItem::setShownLogoURL(const QUrl &url)
{
    std::shared_ptr<KVRCGImageItem> late;
    std::shared_ptr<Load> load;
    {
        std::lock_guard lock(m_logosMutex);
        m_shownURL = url;
        if (url.isEmpty() || m_standbys.contains(url))
            return;
        late = makeStandby(url);
        load = std::make_shared<Load>();
        m_standbys.insert(url, late);
        m_loads.insert(url, load);
    }
    loadOnce(*load, late, url);
}

QUrl KVRCGOverlayLogoItem::shownLogoURL() const
{
    std::lock_guard lock(m_logosMutex);
    return m_shownURL;
}

bool KVRCGOverlayLogoItem::isLogoReady(const QUrl &url) const
{
    std::shared_ptr<KVRCGImageItem> standby;
    {
        std::lock_guard lock(m_logosMutex);
        standby = m_standbys.value(url);
    }
    return standby && standby->isReadyForPlayback() && standby->shouldRender();
}

QList<QUrl> KVRCGOverlayLogoItem::standbyLogoURLs() const
{
    std::lock_guard lock(m_logosMutex);
    return m_standbys.keys();
}

// The base frame is set first, so an item made after the list is copied already takes the new
// frame in makeStandby.
void KVRCGOverlayLogoItem::setFrame(const QRectF &rect)
{
    KVRCGItem::setFrame(rect);
    QList<std::shared_ptr<KVRCGImageItem>> standbys;
    {
        std::lock_guard lock(m_logosMutex);
        standbys = m_standbys.values();
    }
    for (const auto &standby : std::as_const(standbys))
        standby->setFrame(rect);
}

void KVRCGOverlayLogoItem::prepareForTime(double time)
{
    QList<std::shared_ptr<KVRCGImageItem>> kept;
    QList<std::shared_ptr<KVRCGImageItem>> dropped;
    {
        std::lock_guard lock(m_logosMutex);
        // Erasing returns the next position, so the iterator is advanced by hand only for an item
        // that is kept. The load goes with its item, so a URL that comes back later is read
        // afresh.
        for (auto it = m_standbys.begin(); it != m_standbys.end();) {
            if (it.key() == m_shownURL || m_upcomingURLs.contains(it.key())) {
                kept.append(it.value());
                ++it;
            } else {
                dropped.append(it.value());
                m_loads.remove(it.key());
                it = m_standbys.erase(it);
            }
        }
    }
    // Kept for render, which may have to prepare a late logo itself and needs the time of this
    // pass.
    m_preparedTime.store(time);
    for (const auto &standby : std::as_const(dropped))
        standby->cleanTexture();
    const std::shared_ptr<KVROpenGLContext> context = openGLContext();
    for (const auto &standby : std::as_const(kept)) {
        // Given again at each preparation, since the item may have been made before the overlay
        // had its present context.
        standby->setOpenGLContext(context);
        standby->prepareForTime(time);
    }
}

void KVRCGOverlayLogoItem::render(KVRGraphicContext &context)
{
    if (isHidden())
        return;
    std::shared_ptr<KVRCGImageItem> standby;
    std::shared_ptr<Load> load;
    QUrl url;
    {
        // The item and its load are copied out under the lock, so both stay alive through the
        // drawing even if a preparation drops their entry.
        std::lock_guard lock(m_logosMutex);
        if (m_shownURL.isEmpty())
            return;
        url = m_shownURL;
        standby = m_standbys.value(url);
        load = m_loads.value(url);
    }
    if (!standby)
        return;
    // Its clip's picture is on air in this very drawing: a logo not
    // uploaded yet is read (or its reading waited for) and uploaded now.
    if (load && !(standby->isReadyForPlayback() && standby->shouldRender())) {
        loadOnce(*load, standby, url);
        standby->setOpenGLContext(openGLContext());
        standby->prepareForTime(m_preparedTime.load());
    }
    standby->render(context);
}

// The entries stay in the maps, so the same items can be prepared again later.
void KVRCGOverlayLogoItem::cleanTexture()
{
    QList<std::shared_ptr<KVRCGImageItem>> standbys;
    {
        std::lock_guard lock(m_logosMutex);
        standbys = m_standbys.values();
    }
    for (const auto &standby : std::as_const(standbys))
        standby->cleanTexture();
    KVRCGItem::cleanTexture();
}
