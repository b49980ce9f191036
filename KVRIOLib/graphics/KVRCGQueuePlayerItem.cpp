#include "KVRIOLib/graphics/KVRCGQueuePlayerItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "platform/Dispatch.h"

KVRCGQueuePlayerItem::KVRCGQueuePlayerItem(ConstructionKey key) : KVRCGItem(key)
{
}

KVRCGQueuePlayerItem::~KVRCGQueuePlayerItem()
{
    // The drawn texture is the player's: the base must not queue it for
    // deletion while a player item still draws into it.
    {
        std::lock_guard lock(m_referencesLock);
        m_texture.reset();
    }
    std::shared_ptr<KVRQueuePlayer> player;
    {
        std::lock_guard lock(m_playerLock);
        player = std::move(m_queuePlayer);
    }
    if (!player)
        return;
    player->setDelegate({});
    player->setDataSource({});
    if (player->queuePlayerDispatchQueue()->isCurrent()) {
        // The last reference went on the player's own queue, where a stop
        // would wait for itself: stop it from another thread.
        platform::Dispatch::globalQueue()->async([player] { player->stopPlayback(); });
        return;
    }
    player->stopPlayback();
}

void KVRCGQueuePlayerItem::init()
{
    KVRCGItem::init();
    setPrimitiveType(GL_TRIANGLE_FAN);
    setShaderID(KVRShaderTexture);
    setPolygonMode(GL_FILL);
    m_requestNextFrame.store(true);
    m_allowTorvexaResize.store(true);
}

std::shared_ptr<KVRQueuePlayer> KVRCGQueuePlayerItem::queuePlayer() const
{
    std::lock_guard lock(m_playerLock);
    return m_queuePlayer;
}

void KVRCGQueuePlayerItem::setQueuePlayer(std::shared_ptr<KVRQueuePlayer> player)
{
    static const QString key = QStringLiteral("queuePlayer");
    willChange(key);
    {
        std::lock_guard lock(m_playerLock);
        m_queuePlayer = std::move(player);
    }
    didChange(key);
}

void KVRCGQueuePlayerItem::setAllowTorvexaResize(bool allow)
{
    m_allowTorvexaResize.store(allow);
    const std::shared_ptr<KVRQueuePlayer> player = queuePlayer();
    if (!player)
        return;
    // The items read the permission on the player's queue, so it is set
    // there, on the items queued now.
    const QList<KVRQueuePlayer::ItemPtr> items = player->itemsArray();
    auto apply = [items, allow] {
        for (const auto &item : items)
            item->setAllowDeinterlace(allow);
    };
    if (player->queuePlayerDispatchQueue()->isCurrent())
        apply();
    else
        player->queuePlayerDispatchQueue()->async(apply);
}

void KVRCGQueuePlayerItem::setFrame(const QRectF &rect)
{
    std::lock_guard lock(m_itemPropertyLock);
    if (GeometryUtil::isRect(validRectWithRect(rect), frame()))
        return;
    KVRCGItem::setFrame(rect);
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->setItemsContentRect(frame());
}

void KVRCGQueuePlayerItem::beforeRender(KVRGraphicContext &context)
{
    const std::shared_ptr<KVRQueuePlayer> player = queuePlayer();
    if (m_requestNextFrame.load() && player) {
        Q_ASSERT_X(!player->queuePlayerDispatchQueue()->isCurrent(), "beforeRender",
                   "the pull would wait for the player's own queue");
        std::shared_ptr<KVROpenGLTexture> pulled;
        uint64_t shader = KVRShaderTexture;
        QRectF rect;
        KVRFrameTrace::mark(KVRFrameTrace::Point::MainSourceBegin);
        const bool answered = player->nextTexture(&pulled, &shader, &rect, nullptr);
        KVRFrameTrace::mark(KVRFrameTrace::Point::MainSourceEnd);
        if (answered) {
            setTexture(pulled);
            if (shaderID() != KVRShaderID(shader))
                setShaderID(KVRShaderID(shader));
            if (!GeometryUtil::isRect(rect, QRectF(0.0, 0.0, 0.0, 0.0))) {
                // The player's own rectangle: no undo record, and not sent
                // back to the player (the base class's setFrame).
                setIgnoreUndoChanges(true);
                KVRCGItem::setFrame(rect);
                setIgnoreUndoChanges(false);
            }
            // The pull's answer says whether a clip's picture is on air for
            // this frame: asking the player again for its current item would
            // see a stop made since the pull (between a frame's two fields,
            // or between its picture and the draw) and blank a picture whose
            // sound still goes out.
            const bool drawable = pulled && pulled->target() != 0 && pulled->ID() != 0;
            if (shouldRender() != drawable)
                setShouldRender(drawable);
        } else if (shouldRender()) {
            setShouldRender(false);
        }
    }
    KVRCGItem::beforeRender(context);
}

QString KVRCGQueuePlayerItem::description() const
{
    const std::shared_ptr<KVRQueuePlayer> player = queuePlayer();
    return QStringLiteral("%1 queuePlayer: %2")
        .arg(KVRCGItem::description(), player ? player->description() : QStringLiteral("(null)"));
}

void KVRCGQueuePlayerItem::queuePlayerDidBecomeReadyForPlaybackForItem(KVRQueuePlayer *, KVRPlayerItem *)
{
    setIsReadyForPlayback(true);
}
