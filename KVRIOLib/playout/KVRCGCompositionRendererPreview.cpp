// KVRCGCompositionRenderer: project thumbnails in edition mode.

#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/graphics/KVRCGTickerItem.h"
#include "KVRIOLib/playout/KVRCGRendererDataSource.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVRGraphicContext.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"

#include <QBuffer>
#include <QOpenGLFunctions_3_3_Core>

namespace {

// Builds the lookup key of the preview buffers; 1920 by 1080 gives "{1920, 1080}".
QString sizeKey(const QSizeF &size)
{
    return QStringLiteral("{%1, %2}").arg(size.width()).arg(size.height());
}

// The process's thumbnail context, made once; one thumbnail at a time
// uses it, whichever compositor draws it.
std::mutex s_thumbnailContextMutex;

// Callers must hold s_thumbnailContextMutex for as long as they use the reference, because the
// sizes set on the context belong to one thumbnail at a time. The object is never deleted, so it
// stays valid up to the end of the process whatever the order of destruction.
KVRGraphicContext &thumbnailContext()
{
    static KVRGraphicContext *const context = [] {
        auto *made = new KVRGraphicContext;
        made->setName(KVRCGCompositionRenderer::kThumbnailContextName);
        made->setIsThumbnailContext(true);
        made->setIsScreenPreview(true);
        made->setZoomValue(1.0f);
        made->setHorizontalScrollValue(0.0f);
        made->setVerticalScrollValue(0.0f);
        made->setFlipHorizontal(true);
        return made;
    }();
    return *context;
}

} // namespace

// Draws only when the active project is marked dirty, so calling it often costs little. The
// returned picture is dropped here, as the result reaches the project through setPreviewData.
void KVRCGCompositionRenderer::renderPreview()
{
    if (!editionMode())
        return;
    const std::shared_ptr<KVRCGRendererDataSource> source = dataSource();
    if (!source)
        return;
    const std::shared_ptr<KVRCGProjectInterface> project = source->activeProject();
    if (project && project->isPreviewDirty())
        renderPreviewForProject(project);
}

// Returns the cached pair for this size or makes and caches one. A pair of zeros means failure,
// which the caller has to test. The cache keeps ownership: callers must not delete the names,
// which live until cleanPreviewFrameBuffer.
KVRCGCompositionRenderer::PreviewFrameBuffer KVRCGCompositionRenderer::previewFrameBufferWithSize(const QSizeF &size)
{
    const QString key = sizeKey(size);
    if (const auto cached = m_sizeToPreviewBuffers.constFind(key); cached != m_sizeToPreviewBuffers.constEnd())
        return cached.value();
    const double maxSide = KVROpenGLTexture::textureMaxWidthHeight();
    // Written as a negated "greater than zero" so that a NaN side is refused as well, since any
    // comparison with NaN is false.
    if (!(size.width() > 0.0 && size.height() > 0.0) || size.width() > maxSide || size.height() > maxSide) {
        KVRConsole::log(QStringLiteral("Invalid Size for Preview Buffer"));
        return {};
    }

    std::lock_guard hold(*m_openGLContext);
    QOpenGLFunctions_3_3_Core *gl = m_openGLContext->functions();
    if (!gl)
        return {};
    // The binding is remembered and put back below, because this can run while another framebuffer
    // is in use.
    GLint previousFrameBuffer = 0;
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFrameBuffer);
    PreviewFrameBuffer pair;
    gl->glGenRenderbuffers(1, &pair.renderBuffer);
    gl->glBindRenderbuffer(GL_RENDERBUFFER, pair.renderBuffer);
    gl->glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, GLsizei(size.width()), GLsizei(size.height()));
    gl->glBindRenderbuffer(GL_RENDERBUFFER, 0);
    gl->glGenFramebuffers(1, &pair.frameBuffer);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, pair.frameBuffer);
    gl->glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, pair.renderBuffer);
    const GLenum status = gl->glCheckFramebufferStatus(GL_FRAMEBUFFER);
    if (status != GL_FRAMEBUFFER_COMPLETE)
        KVRConsole::logf("failed to make complete framebuffer object %x", unsigned(status));
    gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previousFrameBuffer));
    if (pair.frameBuffer != 0 && pair.renderBuffer != 0)
        m_sizeToPreviewBuffers.insert(key, pair);
    return pair;
}

// The context has to be held for the deletion, as the names mean something only within it. Pairs
// handed out earlier are invalid afterwards, and the next request for a size makes a new one.
void KVRCGCompositionRenderer::cleanPreviewFrameBuffer()
{
    if (m_sizeToPreviewBuffers.isEmpty())
        return;
    std::lock_guard hold(*m_openGLContext);
    QOpenGLFunctions_3_3_Core *gl = m_openGLContext->functions();
    if (gl) {
        for (const PreviewFrameBuffer &pair : std::as_const(m_sizeToPreviewBuffers)) {
            gl->glDeleteRenderbuffers(1, &pair.renderBuffer);
            gl->glDeleteFramebuffers(1, &pair.frameBuffer);
        }
    }
    m_sizeToPreviewBuffers.clear();
}

// Draws the project off screen at its display size, stores it in the project as JPEG and returns
// the uncompressed picture. The GL bindings, buffers and viewport that it changes, and the current
// time, are put back before the encoding. A null project or an unusable size gives a null image.
QImage KVRCGCompositionRenderer::renderPreviewForProject(const std::shared_ptr<KVRCGProjectInterface> &project)
{
    if (!project)
        return {};
    const QSizeF displaySize = project->displaySize();
    const PreviewFrameBuffer pair = previewFrameBufferWithSize(displaySize);
    if (pair.frameBuffer == 0 || pair.renderBuffer == 0)
        return {};
    // Cleared before the drawing, so a change that marks the project dirty meanwhile is not lost.
    // The failures above return earlier and leave the mark, so renderPreview tries again.
    project->setIsPreviewDirty(false);

    std::lock_guard hold(*m_openGLContext);
    QOpenGLFunctions_3_3_Core *gl = m_openGLContext->functions();
    // Taken after the GL context; code that needs both has to keep this order, or two threads
    // could wait for each other.
    std::lock_guard thumbnailLock(s_thumbnailContextMutex);
    KVRGraphicContext &context = thumbnailContext();
    context.setOutputSize(displaySize);
    context.setViewSize(displaySize);
    context.setOrthoRectFor169(QRectF(QPointF(0.0, 0.0), displaySize));

    const double savedTime = currentTime();
    // Backgrounds come first so that the project's items are drawn over them. The foreground items
    // are not added, which keeps guides and selection frames out of thumbnails.
    QList<std::shared_ptr<KVRCGItem>> items = backgroundItems();
    if (const std::shared_ptr<KVRCGRendererDataSource> source = dataSource())
        items += source->itemsToDraw();

    GLint savedFrameBuffer = 0;
    GLint savedReadBuffer = 0;
    GLint savedViewport[4] = {0, 0, 0, 0};
    gl->glGetIntegerv(GL_FRAMEBUFFER_BINDING, &savedFrameBuffer);
    // The read buffer belongs to the bound framebuffer, so it is read before the switch and put
    // back only after the old framebuffer is bound again.
    gl->glGetIntegerv(GL_READ_BUFFER, &savedReadBuffer);
    gl->glGetIntegerv(GL_VIEWPORT, savedViewport);
    const bool frameBufferChanged = GLuint(savedFrameBuffer) != pair.frameBuffer;
    if (frameBufferChanged)
        gl->glBindFramebuffer(GL_FRAMEBUFFER, pair.frameBuffer);
    GLint savedDrawBuffer = 0;
    // This one is read after the switch and so belongs to the preview framebuffer; it is restored
    // below before the old framebuffer returns.
    gl->glGetIntegerv(GL_DRAW_BUFFER, &savedDrawBuffer);
    const bool drawBufferChanged = savedDrawBuffer != GL_COLOR_ATTACHMENT0;
    if (drawBufferChanged)
        gl->glDrawBuffer(GL_COLOR_ATTACHMENT0);

    gl->glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    setCurrentTime(-1.0, false);
    for (const std::shared_ptr<KVRCGItem> &item : items) {
        if (!item)
            continue;
        // Set before the ticker test, because tickers skip the preparation but are still drawn
        // below and need the context.
        item->setOpenGLContext(m_openGLContext);
        // A thumbnail does not move a ticker's crawl: tickers are drawn as
        // they were last prepared.
        if (dynamic_cast<const KVRCGTickerItem *>(item.get()))
            continue;
        item->prepareForTime(-1.0);
    }
    const int width = int(displaySize.width());
    const int height = int(displaySize.height());
    gl->glViewport(0, 0, width, height);
    // Drawing starts once the whole list is prepared. Hidden items have been prepared as well but
    // are left out here.
    for (const std::shared_ptr<KVRCGItem> &item : items) {
        if (item && !item->isHidden())
            item->render(context);
    }

    gl->glFlush();
    QImage picture(width, height, QImage::Format_RGBA8888);
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    // Each row takes four bytes a pixel, so an alignment of 4 adds no padding and matches the
    // 32-bit rows of QImage: 1921 pixels make 7684 bytes in both.
    gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gl->glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_INT_8_8_8_8_REV, picture.bits());

    setCurrentTime(savedTime, false);
    if (drawBufferChanged)
        gl->glDrawBuffer(GLenum(savedDrawBuffer));
    if (frameBufferChanged)
        gl->glBindFramebuffer(GL_FRAMEBUFFER, GLuint(savedFrameBuffer));
    gl->glReadBuffer(GLenum(savedReadBuffer));
    gl->glViewport(savedViewport[0], savedViewport[1], savedViewport[2], savedViewport[3]);

    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    // If the encoding fails, the project keeps its former preview data, and the caller still gets
    // the picture.
    if (!picture.save(&buffer, "JPEG", kThumbnailJPEGQuality))
        KVRConsole::log(QStringLiteral("KVRCGCompositionRenderer: the thumbnail could not be written as JPEG."));
    else
        project->setPreviewData(jpeg);
    return picture;
}
