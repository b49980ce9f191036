/*
 * Draws graphic items off screen and hands the pixels back as a QImage. The constructor sizes the
 * graphic context and builds a frame buffer backed by one texture, which each pass clears, draws
 * into and reads. pass() puts the state setup and the read-back around a block, frame() supplies a
 * block that prepares and renders a list of items, and frameUntil() repeats frame() until a
 * condition holds. GL work goes through onRenderingQueue(), which returns only when its block has
 * finished, so blocks can capture locals by reference.
 */
#include "ItemRenderHarness.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "TestSupport.h"

#include <QColor>
#include <QPainter>

#include <chrono>
#include <thread>

namespace vantelo::test {

void ItemRenderHarness::Pass::prepare(KVRCGItem &item, double time) const
{
    item.setOpenGLContext(context);
    item.prepareForTime(time);
}

void ItemRenderHarness::Pass::render(KVRCGItem &item) const
{
    item.render(*graphicContext);
}

ItemRenderHarness::ItemRenderHarness(std::shared_ptr<KVROpenGLContext> context, QSize size)
    : m_context(std::move(context)), m_size(size),
      m_queue(platform::Dispatch::createSerialQueue(QStringLiteral("test.rendering")))
{
    m_graphicContext.setName(QStringLiteral("Test Output"));
    m_graphicContext.setIsScreenPreview(false);
    m_graphicContext.setOutputSize(QSizeF(size));
    m_graphicContext.setViewSize(QSizeF(size));
    m_graphicContext.setOrthoRectFor169(QRectF(0, 0, size.width(), size.height()));
    onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
        gl->glGenTextures(1, &m_colorTexture);
        gl->glBindTexture(GL_TEXTURE_2D, m_colorTexture);
        gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size.width(), size.height(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                         nullptr);
        // The texture has one level, while GL's default minifying filter expects mipmaps; without
        // this, sampling the texture would find it incomplete.
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        gl->glGenFramebuffers(1, &m_frameBuffer);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, m_colorTexture, 0);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
}

ItemRenderHarness::~ItemRenderHarness()
{
    // Waits for the deletions, so they finish while the context and the queue are still alive as
    // members.
    onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
        gl->glDeleteFramebuffers(1, &m_frameBuffer);
        gl->glDeleteTextures(1, &m_colorTexture);
        m_context->cleanup();
    });
}

void ItemRenderHarness::onRenderingQueue(const std::function<void(QOpenGLFunctions_3_3_Core *)> &block)
{
    m_queue->sync([&] {
        // Locked for the whole block, so no other holder of the context can change GL state
        // halfway through it.
        std::lock_guard hold(*m_context);
        block(m_context->functions());
    });
}

QImage ItemRenderHarness::pass(const std::function<void(Pass &)> &block)
{
    // Four bytes a pixel, matching GL_RGBA with GL_UNSIGNED_BYTE, so glReadPixels can write
    // straight into the image. A row 400 pixels wide takes 1600 bytes on both sides under the pack
    // alignment of 4.
    QImage picture(m_size, QImage::Format_RGBA8888);
    onRenderingQueue([&](QOpenGLFunctions_3_3_Core *gl) {
        m_context->setupStateVariable();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        gl->glViewport(0, 0, m_size.width(), m_size.height());
        // glClear obeys the scissor rectangle, so one left by an earlier pass would keep old
        // pixels outside it.
        gl->glDisable(GL_SCISSOR_TEST);
        gl->glClearColor(0, 0, 0, 0);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glEnable(GL_SCISSOR_TEST);
        gl->glScissor(0, 0, m_size.width(), m_size.height());
        gl->glBlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
        Pass pass{gl, &m_graphicContext, m_context};
        block(pass);
        m_context->cleanup();
        // glReadPixels reads the bound frame buffer, and the block may have bound another one.
        gl->glBindFramebuffer(GL_FRAMEBUFFER, m_frameBuffer);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, m_size.width(), m_size.height(), GL_RGBA, GL_UNSIGNED_BYTE, picture.bits());
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    });
    return picture;
}

QImage ItemRenderHarness::frame(const std::vector<std::shared_ptr<KVRCGItem>> &items, double time)
{
    return pass([&](Pass &pass) {
        // Every item is prepared before the first is rendered. Hidden items are prepared too and
        // only skipped when rendering.
        for (const auto &item : items)
            pass.prepare(*item, time);
        for (const auto &item : items) {
            if (!item->isHidden())
                pass.render(*item);
        }
    });
}

QImage ItemRenderHarness::frameUntil(const std::vector<std::shared_ptr<KVRCGItem>> &items, double time,
                                     const std::function<bool()> &predicate, bool *held)
{
    // The limit is checked between frames only. On a timeout the last picture is still returned,
    // so a caller learns of the failure through held alone.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    QImage picture;
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        picture = frame(items, time);
        done = predicate();
        // The main queue runs meanwhile: readiness reports arrive there.
        if (!done)
            spinFor(std::chrono::milliseconds(2));
    }
    if (held)
        *held = done;
    return picture;
}

QRect ItemRenderHarness::compositionBoundsWhere(const QImage &picture, const std::function<bool(QRgb)> &test) const
{
    // The bounds start inside out, so the first match sets all four; maxX still at -1 means
    // nothing matched.
    int minX = m_size.width(), minY = m_size.height(), maxX = -1, maxY = -1;
    for (int row = 0; row < picture.height(); ++row) {
        for (int x = 0; x < picture.width(); ++x) {
            if (!test(picture.pixel(x, row)))
                continue;
            // Image rows run opposite to composition y: at height 300, row 0 is y 299 and row 299
            // is y 0.
            const int y = m_size.height() - 1 - row;
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
        }
    }
    if (maxX < 0)
        return {};
    // The two-corner QRect includes both corners: x from 10 to 19 gives a width of 10.
    return QRect(QPoint(minX, minY), QPoint(maxX, maxY));
}

std::function<void(QPainter &)> fillBlock(const QColor &color)
{
    // The colour is captured by value because the returned function outlives the argument.
    return [color](QPainter &painter) {
        painter.fillRect(QRect(0, 0, painter.device()->width(), painter.device()->height()), color);
    };
}

} // namespace vantelo::test
