// The clip preview layer's drawing: the picture handed over by ticks,
// uploaded as a '2vuy' texture of half its width and drawn fitted on black
// with the '2vuy'-to-RGB program (GUI thread, the widget's context current).

#include "KVRIOLib/preview/KVRAssetPlayerLayer.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "KVRIOLib/render/KVRShaderManager.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QThread>

#include <cmath>

#define KVR_ASSERT_GUI_THREAD() \
    Q_ASSERT_X(QThread::currentThread() == thread(), Q_FUNC_INFO, "called off the layer's GUI thread")

std::shared_ptr<platform::PixelBuffer> KVRAssetPlayerLayer::copyImageBuffer() const
{
    std::lock_guard locker(m_pictureMutex);
    return m_imageBuffer;
}

void KVRAssetPlayerLayer::setImageBuffer(std::shared_ptr<platform::PixelBuffer> imageBuffer)
{
    if (!imageBuffer)
        return;
    std::lock_guard locker(m_pictureMutex);
    m_imageBuffer = std::move(imageBuffer);
    m_imageBufferHasBeenDrawn = false;
}

void KVRAssetPlayerLayer::initializeGL()
{
    KVR_ASSERT_GUI_THREAD();
    QOpenGLContext *glContext = context();
    const QSurfaceFormat format = glContext->format();
    m_gl = nullptr;
    if (!glContext->isOpenGLES() && format.version() >= qMakePair(3, 3)
        && format.profile() == QSurfaceFormat::CoreProfile)
        m_gl = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(glContext);
    if (!m_gl) {
        KVRConsole::log(QStringLiteral("No OpenGL pixel format"));
        return;
    }
    // Direct: the context is still there, about to go (destruction, or a
    // new window that needs a context of its own).
    connect(glContext, &QOpenGLContext::aboutToBeDestroyed, this, &KVRAssetPlayerLayer::cleanupGL,
            Qt::DirectConnection);
    KVROpenGLUtility::createDefaultVertex2DBuffer(&m_vertexBuffer, &m_vertexArray);
    m_shaderManager = std::make_unique<KVRShaderManager>(QList<uint64_t>{KVRShaderYuv2rgb});
    m_previousRect = QRectF();
}

void KVRAssetPlayerLayer::cleanupGL()
{
    if (!m_gl)
        return;
    const bool wasCurrent = QOpenGLContext::currentContext() == context();
    if (!wasCurrent)
        makeCurrent();
    if (m_texture)
        m_gl->glDeleteTextures(1, &m_texture);
    if (m_vertexArray)
        m_gl->glDeleteVertexArrays(1, &m_vertexArray);
    if (m_vertexBuffer)
        m_gl->glDeleteBuffers(1, &m_vertexBuffer);
    // The program lives in the share group, which outlasts this context.
    if (m_shaderManager) {
        if (const GLuint program = m_shaderManager->program(KVRShaderYuv2rgb))
            m_gl->glDeleteProgram(program);
        m_shaderManager.reset();
    }
    m_texture = m_vertexArray = m_vertexBuffer = 0;
    m_textureSize = QSize();
    m_displaySize = QSizeF();
    m_previousRect = QRectF();
    if (!wasCurrent)
        doneCurrent();
    m_gl = nullptr;
}

void KVRAssetPlayerLayer::resizeGL(int, int)
{
    // The drawing rectangle follows the bounds at the next paint.
}

void KVRAssetPlayerLayer::paintGL()
{
    KVR_ASSERT_GUI_THREAD();
    QOpenGLContext *current = QOpenGLContext::currentContext();
    if (!m_gl) {
        if (current) {
            current->functions()->glClearColor(0, 0, 0, 1);
            current->functions()->glClear(GL_COLOR_BUFFER_BIT);
        }
        return;
    }

    std::shared_ptr<platform::PixelBuffer> picture;
    bool isNew = false;
    {
        std::lock_guard locker(m_pictureMutex);
        picture = m_imageBuffer;
        isNew = !m_imageBufferHasBeenDrawn;
        m_imageBufferHasBeenDrawn = true;
    }
    // A context made anew (the widget moved to another window) has lost
    // the texture: the picture is uploaded again.
    if (picture && (isNew || m_texture == 0))
        uploadPicture(*picture);

    const qreal ratio = devicePixelRatioF();
    const double width = std::round(this->width() * ratio);
    const double height = std::round(this->height() * ratio);
    m_gl->glViewport(0, 0, GLsizei(width), GLsizei(height));
    m_gl->glClearColor(0, 0, 0, 1);
    m_gl->glClear(GL_COLOR_BUFFER_BIT);
    if (m_texture == 0 || m_displaySize.isEmpty() || width <= 0 || height <= 0)
        return;

    // The largest rectangle of the picture's shape inside the bounds, centred.
    const QSizeF fitted = m_displaySize.scaled(QSizeF(width, height), Qt::KeepAspectRatio);
    const QRectF rect(QPointF((width - fitted.width()) / 2.0, (height - fitted.height()) / 2.0), fitted);
    m_gl->glBindVertexArray(m_vertexArray);
    m_gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBuffer);
    if (rect != m_previousRect) {
        m_previousRect = rect;
        const GLfloat x0 = GLfloat(rect.left() / width * 2.0 - 1.0);
        const GLfloat x1 = GLfloat(rect.right() / width * 2.0 - 1.0);
        const GLfloat y0 = GLfloat(rect.top() / height * 2.0 - 1.0);
        const GLfloat y1 = GLfloat(rect.bottom() / height * 2.0 - 1.0);
        // From the bottom left, counter-clockwise; each vertex keeps its
        // texture coordinate, which puts the picture's first line at the top.
        const GLfloat positions[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (int i = 0; i < 4; ++i)
            m_gl->glBufferSubData(GL_ARRAY_BUFFER, GLintptr(i) * 16, sizeof(positions[i]), positions[i]);
    }
    m_shaderManager->useShader(KVRShaderYuv2rgb, GL_TEXTURE_2D, m_texture);
    m_gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);
    m_gl->glBindVertexArray(0);
    m_gl->glBindTexture(GL_TEXTURE_2D, 0);
    m_gl->glUseProgram(0);
}

void KVRAssetPlayerLayer::uploadPicture(platform::PixelBuffer &picture)
{
    // Only '2vuy' is drawn by the program; anything else leaves the
    // previous picture on screen.
    if (picture.pixelFormat() != platform::kPixelFormat422YpCbCr8)
        return;
    if (picture.lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return;
    const int width = picture.width();
    const int height = picture.height();
    const std::size_t bytesPerRow = picture.bytesPerRow();
    // Whole pixel pairs: one texel holds two pixels.
    const int texels = width / 2;
    const bool readable = texels > 0 && height > 0 && picture.baseAddress() && picture.heightOfPlane(0) >= height
        && std::size_t(texels) * 4 <= bytesPerRow;
    if (!readable) {
        picture.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
        return;
    }

    if (m_texture == 0 || m_textureSize != QSize(texels, height)) {
        if (m_texture)
            m_gl->glDeleteTextures(1, &m_texture);
        m_gl->glGenTextures(1, &m_texture);
        m_gl->glBindTexture(GL_TEXTURE_2D, m_texture);
        m_gl->glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, texels, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        m_gl->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        m_textureSize = QSize(texels, height);
    }
    GLenum glFormat = 0;
    GLenum glType = 0;
    KVROpenGLUtility::getGLTextureFormat(&glFormat, &glType, platform::kPixelFormat422YpCbCr8);
    m_gl->glBindTexture(GL_TEXTURE_2D, m_texture);
    if (bytesPerRow % 4 == 0) {
        m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, GLint(bytesPerRow / 4));
        m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        m_gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, texels, height, glFormat, glType, picture.baseAddress());
    } else {
        // Rows that are not a whole number of texels apart: one at a time.
        m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        for (int row = 0; row < height; ++row)
            m_gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 0, row, texels, 1, glFormat, glType,
                                  picture.baseAddress() + std::size_t(row) * bytesPerRow);
    }
    // Later uploads by other code (Qt's own included) expect GL's defaults.
    m_gl->glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    m_gl->glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    m_gl->glBindTexture(GL_TEXTURE_2D, 0);
    picture.unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
    m_displaySize = QSizeF(2 * texels, height);
}
