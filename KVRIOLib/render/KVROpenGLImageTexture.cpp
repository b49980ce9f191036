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
        // An image held from another file is no longer the texture's: kept,
        // it would make the next preparation fail without a word, and the
        // owner would go on showing the old picture.
        if (url != m_url)
            m_imageRef = QImage();
        m_url = url;
        ++m_urlGeneration;
    }
    // A preparation under way sees the new generation when it ends and
    // empties the texture then; emptied now, a second preparation could
    // start beside it.
    if (state() != KVRTextureState::PreparingData)
        setState(KVRTextureState::Empty);
}

uint64_t KVROpenGLImageTexture::urlGeneration() const
{
    std::lock_guard guard(m_fieldsLock);
    return m_urlGeneration;
}

bool KVROpenGLImageTexture::keepPreparedData(uint64_t generation)
{
    if (urlGeneration() == generation)
        return true;
    setState(KVRTextureState::Empty);
    return false;
}

bool KVROpenGLImageTexture::generateTexture(platform::Error *error)
{
    if (m_preparedGeneration.load() != urlGeneration()) {
        // Pixels of a file the texture no longer shows.
        setState(KVRTextureState::Empty);
        if (error)
            *error = platform::Error();
        return false;
    }
    return KVRCoreGraphicOpenGLTexture::generateTexture(error);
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
    QUrl url;
    uint64_t generation = 0;
    {
        std::lock_guard guard(m_fieldsLock);
        url = m_url;
        generation = m_urlGeneration;
    }
    // Set before the pixels are: an upload checks it once they are ready.
    m_preparedGeneration.store(generation);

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
            return keepPreparedData(generation);
        }
        // Refused by the reader: the image loader may still read it.
    }

    if (!imageRef().isNull()) {
        setState(KVRTextureState::LoadFailed);
        return false;
    }
    if (!loadImage(generation, error)) {
        if (keepPreparedData(generation))
            setState(KVRTextureState::LoadFailed);
        return false;
    }
    // Drawn pixels are RGBA, top row first, whatever an earlier TGA file set.
    m_glPixelFormat = GL_RGBA;
    setShouldFlipVertically(false);
    const bool prepared = KVRCoreGraphicOpenGLTexture::prepareData(error);
    return keepPreparedData(generation) && prepared;
}

bool KVROpenGLImageTexture::reloadImage(platform::Error *error)
{
    return loadImage(urlGeneration(), error);
}

bool KVROpenGLImageTexture::loadImage(uint64_t generation, platform::Error *error)
{
    platform::Error loadError;
    QUrl url;
    {
        std::lock_guard guard(m_fieldsLock);
        url = m_url;
    }
    if (!url.isEmpty()) {
        const QImage image = CGImageUtil::newImageRefFromURL(url, &loadError);
        if (!image.isNull()) {
            bool current = false;
            {
                std::lock_guard guard(m_fieldsLock);
                // A file loaded for a URL replaced meanwhile is not the texture's.
                current = m_urlGeneration == generation;
                if (current)
                    m_imageRef = image;
            }
            if (current)
                setImageSize(QSizeF(image.size()));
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
