#pragma once

class QPainter;

// What a drawn texture (KVRCoreGraphicOpenGLTexture) asks to draw its
// pixels when it has no drawing block: text components and the other
// drawers of graphic items.
//
// Threads: drawInContext runs on the thread that prepares the texture's
// data (a background queue, never the rendering thread), one call at a time
// per texture. Lifetime: the texture keeps its drawer alive (shared).
class KVRCGDrawableObject
{
public:
    virtual ~KVRCGDrawableObject() = default;

    // Draws the object's content with the painter, which paints on the
    // texture's bitmap: a QImage of the texture's size, premultiplied RGBA,
    // cleared to transparent, top row first.
    virtual void drawInContext(QPainter &context) = 0;
};
