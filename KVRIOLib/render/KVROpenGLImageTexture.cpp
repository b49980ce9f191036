#include "KVRIOLib/render/KVROpenGLImageTexture.h"

#include "KVRIOLib/render/CGImageUtil.h"
#include "KVRIOLib/render/KVROpenGLImageDelegate.h"
#include "KVRIOLib/render/TGAFile.h"

#include <QPainter>

KVROpenGLImageTexture::KVROpenGLImageTexture()
{
    installDrawingBlock();
}

KVROpenGLImageTexture::KVROpenGLImageTexture(const QString &displayName, QSizeF size, GLint magFilter,
                                             GLint minFilter, GLint wrapMode, GLenum glPixelFormat,
                                             KVRTextureState state, bool freeDataWhenDone)
    : KVRCoreGraphicOpenGLTexture(displayName, size, magFilter, minFilter, wrapMode, glPixelFormat, state,
                                  freeDataWhenDone)
{
    installDrawingBlock();
}

void KVROpenGLImageTexture::installDrawingBlock()
{
    // The block belongs to the texture and goes with it, so it may refer to it.
    setDrawingBlock([this](QPainter &context) {
        const QImage image = imageRef();
        const QSizeF bitmapSize = size();
        if (image.isNull() || bitmapSize.isEmpty())
            return;
        context.drawImage(QRectF(QPointF(0, 0), bitmapSize), image);
    });
}

void KVROpenGLImageTexture::setDelegate(KVROpenGLImageDelegate *delegate)
{
    std::lock_guard guard(m_delegateLock);
    m_delegate.store(delegate);
}

void KVROpenGLImageTexture::withDelegate(const std::function<void(KVROpenGLImageDelegate &)> &block) const
{
    std::lock_guard guard(m_delegateLock);
    if (KVROpenGLImageDelegate *receiver = m_delegate.load())
        block(*receiver);
}

QUrl KVROpenGLImageTexture::URL() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_url;
}

void KVROpenGLImageTexture::setURL(const QUrl &url)
{
    {
        std::lock_guard guard(m_fieldsLock);
        m_url = url;
    }
    setState(KVRTextureState::Empty);
}

QImage KVROpenGLImageTexture::imageRef() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_imageRef;
}

void KVROpenGLImageTexture::setImageRef(const QImage &image)
{
    std::lock_guard guard(m_fieldsLock);
    m_imageRef = image;
}

void KVROpenGLImageTexture::setSize(QSizeF)
{
}

void KVROpenGLImageTexture::setImageSize(QSizeF size)
{
    std::lock_guard guard(m_lock);
    m_size = size;
}

bool KVROpenGLImageTexture::prepareData(platform::Error *error)
{
    setState(KVRTextureState::PreparingData);
    const QUrl url = URL();

    if (isTGAFileURL(url)) {
        int width = 0;
        int height = 0;
        GLint internalFormat = 0;
        GLenum glFormat = 0;
        bool flip = false;
        if (void *pixels = readTGAFile(url.toLocalFile(), &width, &height, &internalFormat, &glFormat, &flip)) {
            adoptData(pixels, QSizeF(width, height));
            m_glPixelFormat = glFormat;
            setShouldFlipVertically(flip);
            withDelegate([this](KVROpenGLImageDelegate &receiver) {
                receiver.openGLImageTexture(this, true, platform::Error());
            });
            setImageRef(QImage());
            setState(KVRTextureState::DataReady);
            if (error)
                *error = platform::Error();
            return true;
        }
        // Refused by the reader: the image loader may still read it.
    }

    if (!imageRef().isNull()) {
        setState(KVRTextureState::LoadFailed);
        return false;
    }
    if (!reloadImage(error)) {
        setState(KVRTextureState::LoadFailed);
        return false;
    }
    // Drawn pixels are RGBA, top row first, whatever an earlier TGA file set.
    m_glPixelFormat = GL_RGBA;
    setShouldFlipVertically(false);
    return KVRCoreGraphicOpenGLTexture::prepareData(error);
}

bool KVROpenGLImageTexture::reloadImage(platform::Error *error)
{
    platform::Error loadError;
    const QUrl url = URL();
    if (!url.isEmpty()) {
        const QImage image = CGImageUtil::newImageRefFromURL(url, &loadError);
        if (!image.isNull()) {
            setImageSize(QSizeF(image.size()));
            setImageRef(image);
        }
    }
    withDelegate([&](KVROpenGLImageDelegate &receiver) { receiver.openGLImageTexture(this, !loadError, loadError); });
    // Looked up again: the outcome may have cleared the delegate.
    if (loadError)
        withDelegate([&](KVROpenGLImageDelegate &receiver) { receiver.addErrorMessage(loadError.description(), this); });
    if (error)
        *error = loadError;
    return !loadError;
}

void KVROpenGLImageTexture::cleanTexture()
{
    KVRCoreGraphicOpenGLTexture::cleanTexture();
    setImageRef(QImage());
}
