/*
 * Wraps a clip layer in the ClipPreview interface. Commands and queries go straight to the layer,
 * while its reports come back through the Forwarder, which posts them to the main queue and names
 * the adapter as their source. The forwarder is an object of its own so that a report under way
 * can be checked after the adapter has gone. Without a layer, commands do nothing and queries
 * answer false, zero or null.
 */
#include "ui/AssetPlayerLayerPreview.h"

#include "KVRIOLib/preview/KVRAssetPlayerLayer.h"
#include "KVRIOLib/preview/KVRAssetPlayerLayerDelegate.h"
#include "platform/Dispatch.h"

// The layer's delegate. Reports are posted to the main queue and delivered
// there only while the adapter still lives (detach() runs on the main queue
// when it goes, so a posted report checks the same thread's state).
class AssetPlayerLayerPreview::Forwarder : public KVRAssetPlayerLayerDelegate,
                                           public std::enable_shared_from_this<Forwarder>
{
public:
    Forwarder(ClipPreview *preview, ClipPreviewDelegate *delegate) : m_preview(preview), m_delegate(delegate) {}

    // Reports already queued find null pointers after this and are dropped. The pointers are
    // cleared on the same queue that reads them, so no lock is needed.
    void detach()
    {
        DISPATCH_ASSERT_MAIN_QUEUE();
        m_preview = nullptr;
        m_delegate = nullptr;
    }

    void assetPlayerLayerDidInitialize(KVRAssetPlayerLayer *) override
    {
        post([](ClipPreviewDelegate *delegate, ClipPreview *preview) { delegate->assetPlayerLayerDidInitialize(preview); });
    }
    void assetPlayerLayer(KVRAssetPlayerLayer *, double time, bool precisely) override
    {
        post([time, precisely](ClipPreviewDelegate *delegate, ClipPreview *preview) {
            delegate->assetPlayerLayer(preview, time, precisely);
        });
    }
    // Called from the layer's tick queue while it plays.
    void assetPlayerLayerDidFinishPlaying(KVRAssetPlayerLayer *) override
    {
        post([](ClipPreviewDelegate *delegate, ClipPreview *preview) {
            delegate->assetPlayerLayerDidFinishPlaying(preview);
        });
    }

private:
    template<typename Report>
    void post(Report report)
    {
        // The weak reference keeps a queued report from prolonging the forwarder's life. It needs
        // an object owned by a shared_ptr, which the adapter's make_shared provides; without one,
        // lock() would give null and every report would be lost.
        platform::Dispatch::mainQueue()->async([self = weak_from_this(), report] {
            const std::shared_ptr<Forwarder> forwarder = self.lock();
            if (forwarder && forwarder->m_delegate && forwarder->m_preview)
                report(forwarder->m_delegate, forwarder->m_preview);
        });
    }

    // Main queue only.
    ClipPreview *m_preview;
    ClipPreviewDelegate *m_delegate;
};

AssetPlayerLayerPreview::AssetPlayerLayerPreview(const QUrl &fileURL, ClipPreviewDelegate *delegate, QWidget *parent)
    : m_forwarder(std::make_shared<Forwarder>(this, delegate))
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_layer = new KVRAssetPlayerLayer(fileURL, m_forwarder, parent);
}

AssetPlayerLayerPreview::~AssetPlayerLayerPreview()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Detached before the layer is touched, so that a report caused by the teardown cannot reach
    // the delegate with a half-destroyed adapter.
    m_forwarder->detach();
    // The QPointer is null if the layer was already deleted, for instance by a parent widget, and
    // it is then not deleted twice.
    if (m_layer) {
        m_layer->removeFromSuperlayer();
        delete m_layer.data();
    }
}

ClipPreview::Factory AssetPlayerLayerPreview::factory()
{
    return [](const QUrl &fileURL, ClipPreviewDelegate *delegate, QWidget *parent) -> std::unique_ptr<ClipPreview> {
        return std::make_unique<AssetPlayerLayerPreview>(fileURL, delegate, parent);
    };
}

QWidget *AssetPlayerLayerPreview::view() const
{
    return m_layer.data();
}

KVRAssetPlayerLayer *AssetPlayerLayerPreview::layer() const
{
    return m_layer.data();
}

bool AssetPlayerLayerPreview::play()
{
    return m_layer && m_layer->play();
}

bool AssetPlayerLayerPreview::pause()
{
    return m_layer && m_layer->pause();
}

bool AssetPlayerLayerPreview::isPlaying() const
{
    return m_layer && m_layer->isPlaying();
}

void AssetPlayerLayerPreview::seekToTime(double seconds, bool precisely, bool backwards)
{
    if (m_layer)
        m_layer->seekToTime(seconds, precisely, backwards);
}

void AssetPlayerLayerPreview::displayNextFrame()
{
    if (m_layer)
        m_layer->displayNextFrame();
}

void AssetPlayerLayerPreview::displayPreviousFrame()
{
    if (m_layer)
        m_layer->displayPreviousFrame();
}

double AssetPlayerLayerPreview::currentTime() const
{
    // Zero can mean the start of the clip or a missing layer; view() tells the two apart.
    return m_layer ? m_layer->sessionCurrentTime() : 0.0;
}

double AssetPlayerLayerPreview::sessionDuration() const
{
    return m_layer ? m_layer->sessionDuration() : 0.0;
}

void AssetPlayerLayerPreview::setSessionDuration(double seconds)
{
    if (m_layer)
        m_layer->setSessionDuration(seconds);
}
