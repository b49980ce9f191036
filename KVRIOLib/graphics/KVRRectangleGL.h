#pragma once

#include "KVRIOLib/graphics/KVRCGItem.h"

// A one-pixel coloured outline of a rectangle, drawn from the base item's
// four vertices as a line loop with the flat-colour shader; no texture. The
// compositor's safe-area and title-area guides are two of them. Never
// stored in a project.
//
// Its frame sits on the half-pixel grid (whole numbers plus 0.5), so the
// lines fall on pixel centres and light exactly one pixel row or column.
//
// Threads and lifetime: as every graphic item (KVRCGItem.h); ready for
// playback from creation, since there is nothing to load.
class KVRRectangleGL : public KVRCGItem
{
public:
    explicit KVRRectangleGL(ConstructionKey key) : KVRCGItem(key) {}

    // initWithFrame:colors:lineWidth: the base's initWithFrame:color: with
    // the rectangle and the one colour, then a line loop in GL_LINE mode
    // with shader KVRShaderColor, source-alpha blending (770/771 for colour
    // and alpha) and ready for playback. The line width is accepted for
    // callers and not used: lines are always GL's one pixel.
    static std::shared_ptr<KVRRectangleGL> createWithFrameColorsLineWidth(const QRectF &frame, const Color &color,
                                                                         float lineWidth);

    // Each of x, y, width and height raised to the next whole number, then
    // the origin moved by (0.5, 0.5). A rectangle already on that grid (to
    // within single-precision noise: the frame is read back from float
    // vertices) is answered as it is: the base passes a frame through here
    // more than once (setFrame, then setFrame:anchorPoint:, and the first
    // vertex build), and each pass must not move the outline a pixel.
    QRectF validRectWithRect(const QRectF &rect) const override;
    // None: the outline carries no texture.
    KVRTextureClass textureClass() const override { return {}; }

protected:
    std::shared_ptr<KVRCGItem> newBlankItem() const override
    {
        return std::make_shared<KVRRectangleGL>(ConstructionKey{});
    }
};
