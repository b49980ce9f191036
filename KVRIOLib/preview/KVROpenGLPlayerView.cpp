#include "KVRIOLib/preview/KVROpenGLPlayerView.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QScreen>
#include <QThread>
#include <QTimer>

#include <cmath>

#define KVR_ASSERT_GUI_THREAD() \
    Q_ASSERT_X(QThread::currentThread() == thread(), Q_FUNC_INFO, "called off the view's GUI thread")

namespace {

constexpr double kFallbackRefreshRate = 60.0;

} // namespace

KVROpenGLPlayerView::KVROpenGLPlayerView(QWidget *parent)
    : QOpenGLWidget(parent)
    , m_mnShaderProgram(KVRShaderYuv2rgb)
    , m_mnBufferFormat(platform::kPixelFormat422YpCbCr8)
{
    setFormat(viewFormat());
    // A tick draws outside paintGL; its frame buffer must stay as drawn
    // until the window shows it.
    setUpdateBehavior(QOpenGLWidget::PartialUpdate);
    setFocusPolicy(Qt::StrongFocus);
}

KVROpenGLPlayerView::~KVROpenGLPlayerView()
{
    if (m_displayLink) {
        m_displayLink->stop();
        delete m_displayLink;
    }
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    cleanupGL();
    // The base class destroys the context after this object is gone.
    if (QOpenGLContext *glContext = context())
        disconnect(glContext, nullptr, this, nullptr);
}

QSurfaceFormat KVROpenGLPlayerView::viewFormat()
{
    QSurfaceFormat format;
    format.setRenderableType(QSurfaceFormat::OpenGL);
    format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
    format.setDepthBufferSize(24);
    format.setVersion(3, 3);
    format.setProfile(QSurfaceFormat::CoreProfile);
    // Drawing waits for the display's refresh.
    format.setSwapInterval(1);
    return format;
}

// --- Pictures (any thread) -------------------------------------------------

void KVROpenGLPlayerView::setImageBuffer(std::shared_ptr<platform::PixelBuffer> imageBuffer)
{
    if (!imageBuffer)
        return;
    {
        std::lock_guard locker(m_pictureMutex);
        m_pendingPicture = std::move(imageBuffer);
    }
    // After the picture is in place: a draw that has already taken the
    // previous one leaves this flag down, and the next tick draws again.
    m_imageBufferHasBeenDrawn = false;
}

void KVROpenGLPlayerView::markImageBufferAsDrawn()
{
    std::lock_guard locker(m_pictureMutex);
    m_pendingPicture.reset();
    m_imageBufferHasBeenDrawn = true;
}

void KVROpenGLPlayerView::setShouldDeinterlace(bool deinterlace)
{
    m_mnShouldBlurBeforeResize = deinterlace;
}

// --- Refresh timer -------------------------------------------------------------

int KVROpenGLPlayerView::getFrameForTime()
{
    KVR_ASSERT_GUI_THREAD();
    if (m_imageBufferHasBeenDrawn)
        return kNothingToDraw;
    return drawView();
}

int KVROpenGLPlayerView::drawView()
{
    KVR_ASSERT_GUI_THREAD();
    if (!m_gl || !isVisible())
        return kNothingToDraw;
    // Drawn now into the widget's frame buffer (kept between paints), then
    // shown by the window's next composition. A repaint() would not do:
    // the window defers compositions that come faster than the screen.
    makeCurrent();
    const int result = render();
    doneCurrent();
    m_frameBufferHoldsDraw = true;
    update();
    return result;
}

void KVROpenGLPlayerView::viewWillAppear()
{
    KVR_ASSERT_GUI_THREAD();
    if (m_displayLink && !m_displayLink->isActive())
        m_displayLink->start();
}

void KVROpenGLPlayerView::viewWillDisappear()
{
    KVR_ASSERT_GUI_THREAD();
    if (m_displayLink && m_displayLink->isActive())
        m_displayLink->stop();
}

bool KVROpenGLPlayerView::isDisplayLinkRunning() const
{
    return m_displayLink && m_displayLink->isActive();
}

void KVROpenGLPlayerView::watchWindow()
{
    QWidget *window = this->window();
    if (window == m_watchedWindow)
        return;
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
    m_watchedWindow = window;
    if (window)
        window->installEventFilter(this);
}

bool KVROpenGLPlayerView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::Close) {
        // A close may still be refused by the window: act once it is done.
        QTimer::singleShot(0, this, [this] {
            if (m_watchedWindow && !m_watchedWindow->isVisible())
                viewWillDisappear();
        });
    }
    return QOpenGLWidget::eventFilter(watched, event);
}

bool KVROpenGLPlayerView::event(QEvent *event)
{
    const bool handled = QOpenGLWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
        // The widget makes its context when first shown with a size; none
        // made means the format could not be had.
        if (!isValid() && !m_reportedNoContext && !size().isEmpty() && window()->windowHandle()) {
            m_reportedNoContext = true;
            KVRConsole::log(QStringLiteral("No OpenGL pixel format"));
        }
        break;
    case QEvent::ParentChange:
        if (m_displayLink)
            watchWindow();
        break;
    default:
        break;
    }
    return handled;
}

// --- GL (GUI thread, context current) ----------------------------------------

void KVROpenGLPlayerView::initializeGL()
{
    KVR_ASSERT_GUI_THREAD();
    QOpenGLContext *glContext = context();
    const QSurfaceFormat format = glContext->format();
    m_gl = nullptr;
    if (!glContext->isOpenGLES() && format.version() >= qMakePair(3, 3)
        && format.profile() == QSurfaceFormat::CoreProfile)
        m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(glContext);
    if (!m_gl) {
        if (!m_reportedNoContext) {
            m_reportedNoContext = true;
            KVRConsole::log(QStringLiteral("No OpenGL pixel format"));
        }
    } else {
        // Direct: the context is still there, about to go (destruction, or a
        // new window that needs a context of its own).
        connect(glContext, &QOpenGLContext::aboutToBeDestroyed, this, &KVROpenGLPlayerView::cleanupGL,
                Qt::DirectConnection);
        initGL();
    }

    if (m_useDisplayLink) {
        if (!m_displayLink) {
            m_displayLink = new QTimer(this);
            m_displayLink->setTimerType(Qt::PreciseTimer);
            connect(m_displayLink, &QTimer::timeout, this, [this] { getFrameForTime(); });
        }
        const QScreen *screen = this->screen();
        double rate = screen ? screen->refreshRate() : 0.0;
        if (!(rate >= 1.0))
            rate = kFallbackRefreshRate;
        m_displayLink->setInterval(std::max(1, int(std::lround(1000.0 / rate))));
        m_displayLink->start();
        watchWindow();
    }
}

void KVROpenGLPlayerView::initGL()
{
    KVROpenGLUtility::createDefaultVertex2DBuffer(&m_mnVertexBufferObject, &m_mnVertexArrayObject);
    m_mpShaderManager = std::make_unique<KVRShaderManager>(QList<uint64_t>{m_mnShaderProgram, KVRShaderDeintBlur});
    m_PreviousRenderingRect = QRectF();
}

void KVROpenGLPlayerView::cleanupGL()
{
    if (!m_gl)
        return;
    const bool wasCurrent = QOpenGLContext::currentContext() == context();
    if (!wasCurrent)
        makeCurrent();
    setDecompressedImageSize(QSizeF());
    if (m_mnBlurVertexArrayObject)
        m_gl->glDeleteVertexArrays(1, &m_mnBlurVertexArrayObject);
    if (m_mnBlurVertexBufferObject)
        m_gl->glDeleteBuffers(1, &m_mnBlurVertexBufferObject);
    if (m_mnVertexArrayObject)
        m_gl->glDeleteVertexArrays(1, &m_mnVertexArrayObject);
    if (m_mnVertexBufferObject)
        m_gl->glDeleteBuffers(1, &m_mnVertexBufferObject);
    m_mnBlurVertexArrayObject = m_mnBlurVertexBufferObject = 0;
    m_mnVertexArrayObject = m_mnVertexBufferObject = 0;
    // The programs live in the share group, which outlasts this context:
    // left there they would pile up with every view made.
    if (m_mpShaderManager) {
        for (uint64_t shader : {m_mnShaderProgram, uint64_t(KVRShaderDeintBlur)}) {
            if (const GLuint program = m_mpShaderManager->program(shader))
                m_gl->glDeleteProgram(program);
        }
        m_mpShaderManager.reset();
    }
    m_PreviousRenderingRect = QRectF();
    if (!wasCurrent)
        doneCurrent();
    m_gl = nullptr;
}

void KVROpenGLPlayerView::resizeGL(int width, int height)
{
    // A new size comes with a new frame buffer, empty.
    m_frameBufferHoldsDraw = false;
    const qreal ratio = devicePixelRatioF();
    resizeWithWidth(uint32_t(std::lround(width * ratio)), uint32_t(std::lround(height * ratio)));
}

void KVROpenGLPlayerView::resizeWithWidth(uint32_t width, uint32_t height)
{
    if (m_gl)
        m_gl->glViewport(0, 0, GLsizei(width), GLsizei(height));
    m_mnViewWidth = width;
    m_mnViewHeight = height;
}

void KVROpenGLPlayerView::paintGL()
{
    // The paint that shows what drawView has just drawn draws nothing more.
    if (m_frameBufferHoldsDraw) {
        m_frameBufferHoldsDraw = false;
        return;
    }
    render();
}

void KVROpenGLPlayerView::bindViewFrameBuffer()
{
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFramebufferObject());
}

int KVROpenGLPlayerView::render()
{
    KVR_ASSERT_GUI_THREAD();
    m_imageBufferHasBeenDrawn = true;
    if (!m_gl) {
        if (QOpenGLContext *current = QOpenGLContext::currentContext()) {
            current->functions()->glClearColor(0, 0, 0, 1);
            current->functions()->glClear(GL_COLOR_BUFFER_BIT);
        }
        return kNothingToDraw;
    }

    // The picture set since the last draw, if any.
    std::shared_ptr<platform::PixelBuffer> picture;
    {
        std::lock_guard locker(m_pictureMutex);
        picture = std::move(m_pendingPicture);
    }
    if (picture)
        updateTexture(*picture);

    m_gl->glViewport(0, 0, GLsizei(m_mnViewWidth), GLsizei(m_mnViewHeight));
    m_gl->glClearColor(0, 0, 0, 1);
    m_gl->glClear(GL_COLOR_BUFFER_BIT);
    if (m_mnDecodedTextureID == 0 || m_mnViewWidth == 0 || m_mnViewHeight == 0)
        return kNothingToDraw;

    GLenum target = m_mnDecodedTextureTarget;
    GLuint texture = m_mnDecodedTextureID;
    if (m_mnShouldBlurBeforeResize && m_mnFrameBufferID != 0) {
        blur();
        target = m_mnBlurredTextureTarget;
        texture = m_mnBlurredTextureID;
        // The blur pass drew at the picture's size.
        m_gl->glViewport(0, 0, GLsizei(m_mnViewWidth), GLsizei(m_mnViewHeight));
    }

    m_gl->glBindVertexArray(m_mnVertexArrayObject);
    m_gl->glBindBuffer(GL_ARRAY_BUFFER, m_mnVertexBufferObject);
    const QSizeF bounds(m_mnViewWidth, m_mnViewHeight);
    const QSizeF fitted = m_DecompressedImageSize.scaled(bounds, Qt::KeepAspectRatio);
    const QRectF rect(QPointF((bounds.width() - fitted.width()) / 2.0, (bounds.height() - fitted.height()) / 2.0),
                      fitted);
    if (rect != m_PreviousRenderingRect) {
        m_PreviousRenderingRect = rect;
        updateVertexPositionsWithRect(rect);
    }
    m_mpShaderManager->useShader(m_mnShaderProgram, target, texture);
    m_gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    m_gl->glBindVertexArray(0);
    return 0;
}

void KVROpenGLPlayerView::updateTexture(platform::PixelBuffer &buffer)
{
    if (buffer.lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return;

    const platform::FourCC format = buffer.pixelFormat();
    const int width = buffer.width();
    const int height = buffer.height();
    const std::size_t bytesPerRow = buffer.bytesPerRow();
    const int bytesPerTexel = KVROpenGLUtility::bytesPerTexelForBufferFormat(format);
    // Whole pixel pairs only: a '2vuy' texel holds two pixels.
    const int evenWidth = 2 * (width / 2);
    const int texels = int(KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(evenWidth, height), format).width());
    // Each row read must lie within its own row of the buffer (a planar or
    // unknown format would otherwise be read past its end).
    const bool readable = width > 0 && height > 0 && buffer.baseAddress() && buffer.heightOfPlane(0) >= height
        && std::size_t(texels) * std::size_t(bytesPerTexel) <= bytesPerRow;

    if (readable) {
        m_mnBufferFormat = format;
        setDecompressedImageSize(QSizeF(width, height));
    }
    if (readable && m_mnDecodedTextureID != 0 && texels > 0) {
        GLenum glFormat = 0;
        GLenum glType = 0;
        KVROpenGLUtility::getGLTextureFormat(&glFormat, &glType, format);
        m_gl->glBindTexture(m_mnDecodedTextureTarget, m_mnDecodedTextureID);
        if (bytesPerRow % std::size_t(bytesPerTexel) == 0) {
            m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bytesPerRow / std::size_t(bytesPerTexel)));
            m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
            m_gl->glTexSubImage2D(m_mnDecodedTextureTarget, 0, 0, 0, texels, height, glFormat, glType,
                                  buffer.baseAddress());
        } else {
            // Rows that are not a whole number of texels apart: one at a time.
            m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
            m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
            for (int row = 0; row < height; ++row)
                m_gl->glTexSubImage2D(m_mnDecodedTextureTarget, 0, 0, row, texels, 1, glFormat, glType,
                                      buffer.baseAddress() + std::size_t(row) * bytesPerRow);
        }
        // Later uploads by other code (Qt's own included) expect GL's defaults.
        m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        m_gl->glBindTexture(m_mnDecodedTextureTarget, 0);
    }
    buffer.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
}

void KVROpenGLPlayerView::setDecompressedImageSize(QSizeF size)
{
    KVR_ASSERT_GUI_THREAD();
    if (size.isEmpty())
        size = QSizeF();
    if (size == m_DecompressedImageSize || !m_gl)
        return;
    const bool wasCurrent = QOpenGLContext::currentContext() == context();
    if (!wasCurrent)
        makeCurrent();

    const GLuint oldTexture = m_mnDecodedTextureID;
    const GLuint oldFrameBuffer = m_mnFrameBufferID;
    const GLuint oldBlurredTexture = m_mnBlurredTextureID;
    m_DecompressedImageSize = size;
    m_mnDecodedTextureID = m_mnFrameBufferID = m_mnBlurredTextureID = 0;
    m_mnDecodedTextureTarget = m_mnBlurredTextureTarget = 0;
    // The new objects are made before the old ones go, so that their names
    // are new too.
    if (!size.isEmpty()) {
        initFrameBuffer(size, &m_mnFrameBufferID, &m_mnBlurredTextureID);
        m_mnBlurredTextureTarget = GL_TEXTURE_2D;
        m_mnDecodedTextureID = createTexture(size);
        m_mnDecodedTextureTarget = GL_TEXTURE_2D;
    }
    if (oldTexture)
        m_gl->glDeleteTextures(1, &oldTexture);
    if (oldBlurredTexture)
        m_gl->glDeleteTextures(1, &oldBlurredTexture);
    if (oldFrameBuffer)
        m_gl->glDeleteFramebuffers(1, &oldFrameBuffer);

    if (!wasCurrent)
        doneCurrent();
}

GLuint KVROpenGLPlayerView::createTexture(QSizeF size)
{
    const QSizeF textureSize = KVROpenGLUtility::textureSizeForBufferFormat(size, m_mnBufferFormat);
    GLuint texture = 0;
    m_gl->glGenTextures(1, &texture);
    m_gl->glBindTexture(GL_TEXTURE_2D, texture);
    m_gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(textureSize.width()), GLsizei(textureSize.height()), 0,
                       GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, nullptr);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    m_gl->glBindTexture(GL_TEXTURE_2D, 0);
    return texture;
}

void KVROpenGLPlayerView::initFrameBuffer(QSizeF size, GLuint *frameBuffer, GLuint *blurredTexture)
{
    KVROpenGLUtility::createFrameBufferForTextureWithSize(size, 1, m_mnBufferFormat, frameBuffer, blurredTexture);
    if (m_mnBlurVertexArrayObject == 0)
        KVROpenGLUtility::createDefaultVertex2DBuffer(&m_mnBlurVertexBufferObject, &m_mnBlurVertexArrayObject);
    bindViewFrameBuffer();
}

void KVROpenGLPlayerView::blur()
{
    m_gl->glBindFramebuffer(GL_FRAMEBUFFER, m_mnFrameBufferID);
    m_gl->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    m_gl->glBindVertexArray(m_mnBlurVertexArrayObject);
    m_gl->glBindBuffer(GL_ARRAY_BUFFER, m_mnBlurVertexBufferObject);
    // The frame buffer's texture has the picture's texture size ('2vuy':
    // half the width), and the pass fills it texel for texel.
    const QSizeF textureSize = KVROpenGLUtility::textureSizeForBufferFormat(m_DecompressedImageSize, m_mnBufferFormat);
    m_gl->glViewport(0, 0, GLsizei(textureSize.width()), GLsizei(textureSize.height()));
    m_mpShaderManager->useShader(KVRShaderDeintBlur, m_mnDecodedTextureTarget, m_mnDecodedTextureID);
    m_gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    m_gl->glBindVertexArray(0);
    bindViewFrameBuffer();
}

QRectF KVROpenGLPlayerView::getVerticeRectFromRect(const QRectF &rect) const
{
    const double width = m_mnViewWidth;
    const double height = m_mnViewHeight;
    const double x0 = rect.left() / width * 2.0 - 1.0;
    const double y0 = rect.top() / height * 2.0 - 1.0;
    const double x1 = rect.right() / width * 2.0 - 1.0;
    const double y1 = rect.bottom() / height * 2.0 - 1.0;
    return QRectF(x0, y0, x1 - x0, y1 - y0);
}

void KVROpenGLPlayerView::updateVertexPositionsWithRect(const QRectF &rect)
{
    const QRectF vertices = getVerticeRectFromRect(rect);
    const GLfloat x0 = GLfloat(vertices.left());
    const GLfloat y0 = GLfloat(vertices.top());
    const GLfloat x1 = GLfloat(vertices.right());
    const GLfloat y1 = GLfloat(vertices.bottom());
    // Vertex i of the quad keeps its texture coordinate; with these
    // positions the picture's first row lands at the top.
    const GLfloat positions[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
    m_gl->glBindBuffer(GL_ARRAY_BUFFER, m_mnVertexBufferObject);
    for (int i = 0; i < 4; ++i)
        m_gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(i) * 16, sizeof(positions[i]), positions[i]);
}
