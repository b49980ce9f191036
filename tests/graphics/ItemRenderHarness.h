#pragma once

// The compositor's side of the graphic items' per-frame contract, for
// tests: on a serial rendering queue holding the KVROpenGLContext lock, a
// pass binds a frame buffer of the harness's size, sets the renderers'
// default state (blending on, scissor test on over the whole view, the
// items' premultiplied source-over blending), clears to transparent black,
// lets the test send setOpenGLContext, prepareForTime and render (with a
// KVRGraphicContext of the frame buffer's size, as an output's), calls
// cleanup() and reads the pixels back.
//
// Orientation: the output's graphic context maps the composition's maxY to
// frame-buffer row 0, and the picture read back keeps GL's row order, so
// row 0 of the image is the top of the picture the output sends and
// composition point (x, y) lands at image pixel (x, height - 1 - y).
//
// Threads: made and used on the main thread; everything GL runs on the
// harness's queue. The caller must not hold the context's lock.

#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "platform/Dispatch.h"

#include <QImage>
#include <QOpenGLFunctions_3_3_Core>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>
#include <memory>
#include <vector>

class KVRCGItem;

namespace vantelo::test {

class ItemRenderHarness
{
public:
    // What a pass's block may use.
    struct Pass
    {
        QOpenGLFunctions_3_3_Core *gl = nullptr;
        KVRGraphicContext *graphicContext = nullptr;
        std::shared_ptr<KVROpenGLContext> context;

        void prepare(KVRCGItem &item, double time) const;
        void render(KVRCGItem &item) const;
    };

    ItemRenderHarness(std::shared_ptr<KVROpenGLContext> context, QSize size);
    ~ItemRenderHarness();

    ItemRenderHarness(const ItemRenderHarness &) = delete;
    ItemRenderHarness &operator=(const ItemRenderHarness &) = delete;

    // One pass with the test's own calls; answers the picture read back.
    QImage pass(const std::function<void(Pass &)> &block);
    // The contract's pass: every item prepared for the time, then every one
    // rendered, in order.
    QImage frame(const std::vector<std::shared_ptr<KVRCGItem>> &items, double time);
    // Frames at the time until the predicate holds after one (at most 30 s),
    // running the main queue between them; the last picture.
    QImage frameUntil(const std::vector<std::shared_ptr<KVRCGItem>> &items, double time,
                      const std::function<bool()> &predicate, bool *held = nullptr);
    // Runs the block on the rendering queue with the context locked and
    // current (no frame buffer or state set).
    void onRenderingQueue(const std::function<void(QOpenGLFunctions_3_3_Core *)> &block);

    const platform::DispatchQueuePtr &queue() const { return m_queue; }
    KVRGraphicContext &graphicContext() { return m_graphicContext; }
    QSize size() const { return m_size; }

    // The image pixel of a composition point.
    QPoint pixelOf(double x, double y) const { return QPoint(int(x), m_size.height() - 1 - int(y)); }
    QRgb at(const QImage &picture, double x, double y) const { return picture.pixel(pixelOf(x, y)); }
    // The smallest rectangle (in composition units, y up) holding every
    // pixel whose channel passes the threshold; empty when none does.
    QRect compositionBoundsWhere(const QImage &picture, const std::function<bool(QRgb)> &test) const;

private:
    const std::shared_ptr<KVROpenGLContext> m_context;
    const QSize m_size;
    const platform::DispatchQueuePtr m_queue;
    KVRGraphicContext m_graphicContext;
    GLuint m_frameBuffer = 0;
    GLuint m_colorTexture = 0;
};

// A fill of the whole bitmap in one colour, as a drawing block.
std::function<void(class QPainter &)> fillBlock(const QColor &color);

} // namespace vantelo::test
