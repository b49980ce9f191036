#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"

#include <atomic>
#include <memory>
#include <mutex>

class KVRTextComponent;

// The child item that draws one text component (a run of words, an inline
// image's alias or a clock) of a text item in a texture of its own. Its
// frame is the component's texture frame in the text item's coordinates;
// its super item is the text item, whose model-view matrix, opacity
// animation and scissor box it takes.
//
// A sub-item without a linked item starts hidden and not ready; it is shown
// once its texture has been drawn and uploaded. A sub-item of an inline
// image (linked item) draws the linked item's texture instead and is ready
// at once; a linked image sequence draws through the sequence's shader call.
//
// Threads: made and placed by the text item's build on the main thread;
// prepared and drawn on the rendering queue holding the GL context; its
// texture is drawn on the global drawing queue by the component. The linked
// item is guarded by the sub-item's own monitor.
class KVRTextSubItem : public KVRCGItem
{
public:
    explicit KVRTextSubItem(ConstructionKey key);
    ~KVRTextSubItem() override;

    std::shared_ptr<KVRTextComponent> textComponent() const;
    // Nothing for the same component. Else takes the component's text as
    // display name, its texture frame as frame (anchor at its bottom-left),
    // its linked item and its animations; hidden with its texture marked for
    // redrawing exactly when there is no linked item. Main thread.
    void setTextComponent(const std::shared_ptr<KVRTextComponent> &component);

    std::shared_ptr<KVRCGItem> linkedItem() const;
    void setLinkedItem(const std::shared_ptr<KVRCGItem> &item);

    // Moves the component's origin, then the sub-item to the minimum X (Y)
    // of the component's texture frame.
    void setStringMinX(double x);
    void setStringMinY(double y);

    // --- Overrides ------------------------------------------------------------
    std::shared_ptr<KVRCGDrawableObject> drawer() const override;
    void prepareForTime(double time) override;
    bool isReadyForPlayback() const override;
    void setIsReadyForPlayback(bool ready) override;
    void setupTexture() override;
    void setupShader(KVRGraphicContext &context, const float *mvp) override;
    using KVRCGItem::setupShader;
    void render(KVRGraphicContext &context) override;
    // The super item's scissor box; a zero rectangle without one.
    QRectF scissorBox() const override;
    // "<description> Text: <component's text>".
    QString debugDescription() const;
    // "hidden", "should not render" and "mnRender NO", each written when
    // render first ends that way after ending otherwise (not every frame).
    void noteRenderStep(RenderStep step) override;

protected:
    void init() override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override;

private:
    mutable std::mutex m_subItemLock; // m_textComponent, m_linkedItem
    std::shared_ptr<KVRTextComponent> m_textComponent;
    std::shared_ptr<KVRCGItem> m_linkedItem;
    std::atomic<int> m_lastRenderStep{-1};
};
