#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"

#include <mutex>

// The frame an editing view draws around selected or dragged items: a
// translucent fill over an outline, both from the base item's four
// vertices with the flat-colour shader, and on request eight square resize
// trackers drawn in one instanced call per pass (white squares, then their
// outlines in the stroke colour). The compositor keeps three of them. No
// texture; never stored in a project.
//
// The tracker buffer (128 bytes, GL_DYNAMIC_DRAW, 32-bit floats): bytes
// 0-47 one square's four corners (attribute 0, x y z, per vertex), 48-63
// one colour (attribute 1, divisor 8: shared by the eight squares), 64-127
// the eight centres (attribute 2, x y, divisor 1).
//
// Threads. Drawn on the rendering queue holding the item's GL context, inside
// the base's property lock (render, renderTrackers, glInitialize). The two
// colours may be read and replaced on any thread (their own lock). The GL
// names are made on the rendering thread and only ever handed to the
// context's deferred deletion (cleanInstancedArray, also from the
// destructor on any thread).
class KVRSelectionItem : public KVRCGItem
{
public:
    explicit KVRSelectionItem(ConstructionKey key) : KVRCGItem(key) {}
    // cleanInstancedArray, then the base's tear-down.
    ~KVRSelectionItem() override;

    static inline const QString kStrokeColorKey = QStringLiteral("strokeColor");
    static inline const QString kFillColorKey = QStringLiteral("fillColor");

    // The eight trackers on or off (off at creation).
    bool renderTracker() const { return m_renderTrackers.load(); }
    void setRenderTracker(bool render);

    // The outline's and the trackers' outline colour; takes effect at the
    // next render.
    Color strokeColor() const;
    void setStrokeColor(const Color &color);
    // The translucent inside; takes effect at the next render. (The base's
    // fillColor is its vertex colour; here it is a colour of its own.)
    Color fillColor() const override;
    void setFillColor(const Color &color) override;

    // Nothing for an empty frame. Else the outline (flat colour, GL_LINE,
    // line loop, in the stroke colour) and the fill over it (GL_FILL,
    // triangle fan, in the fill colour) through the base's render, then
    // the trackers when they are on. The item is left in the fill settings.
    // Rendering thread.
    void render(KVRGraphicContext &context) override;
    // The eight squares, 4.5 / zoom units each side of their centres (one
    // size on screen at every zoom), around the anchor point without the
    // item's rotation or scaling. Sent by render. Rendering thread.
    void renderTrackers(KVRGraphicContext &context);
    // The base's set-up, then the tracker buffer and its vertex array; ready
    // for playback. Nothing when the item is GL-initialised already.
    // Rendering thread.
    void glInitialize() override;
    // The tracker buffer and vertex array to the context's deferred deletion;
    // both names 0. Any thread.
    void cleanInstancedArray();

    // The rectangle unchanged: a selection follows fractional frames.
    QRectF validRectWithRect(const QRectF &rect) const override { return rect; }
    KVRTextureClass textureClass() const override { return {}; }

    // The tracker buffer and its vertex array (0 while none exists).
    GLuint instancedBuffer() const;
    GLuint instancedVertexArray() const;

    QStringList keyPathsAffectingKey(const QString &key) const override;

protected:
    // Blend factors 770 / 1 / 771 / 771, the default selection colours,
    // no GL names, trackers off.
    void init() override;
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRSelectionItem>(ConstructionKey{});
    }

private:
    // The colour the vertices take at the next draw, without a change notice:
    // switching between the stroke and the fill each pass is no edit.
    void useVertexColor(const Color &color);

    mutable std::mutex m_colorsLock; // guards the two colours
    Color m_strokeColor;
    Color m_fillColor;

    // Under m_itemPropertyLock.
    GLuint m_instancedBuffer = 0;
    GLuint m_instancedVertexArray = 0;

    std::atomic<bool> m_renderTrackers{false};
};
