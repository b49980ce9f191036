#pragma once

#include "KVRIOLib/render/KVRCoreGraphicOpenGLTexture.h"

#include <QImage>
#include <QUrl>

#include <atomic>
#include <functional>
#include <mutex>

class KVROpenGLImageDelegate;

// A texture of an image file. Uncompressed 32-bit TGA files are read
// straight into the texture's memory (readTGAFile: GL format BGRA, flipped
// when stored bottom row first); every other image, and a TGA file that
// reader refuses, is loaded upright by CGImageUtil and drawn into the
// bitmap (GL format RGBA, top row first). The size comes from the image;
// setSize is ignored.
//
// The loaded image is held until cleanTexture or a new URL: preparing again
// before that fails (state LoadFailed), so an owner that swaps two textures
// of one file cleans the one it stopped showing before it prepares it again.
//
// A new URL given while the pixels of the old one are being prepared wins:
// that preparation ends with state Empty and false (the owner prepares
// again), and pixels prepared for an older URL are never uploaded.
//
// Threads: prepareData and reloadImage run on one thread at a time per
// texture and make no GL call; the delegate is called on that thread.
// cleanTexture runs with the context locked and current. The URL, the
// image and the delegate may be read and replaced from any thread.
// Lifetime: the delegate is not kept alive; it clears itself before it goes.
// Every call into the delegate holds the delegate lock, and setDelegate
// takes it: once setDelegate(nullptr) has returned, a call that was under
// way on another thread has returned too and no later one reaches the old
// delegate. A delegate may clear itself from inside its own callback.
class KVROpenGLImageTexture : public KVRCoreGraphicOpenGLTexture
{
public:
    // No URL, image or delegate; draws the held image over the whole
    // bitmap (nothing when there is none or the size is 0 x 0).
    KVROpenGLImageTexture();
    // The drawn texture's full initializer (no GL target of its own), with
    // the same drawing of the held image.
    KVROpenGLImageTexture(const QString &displayName, QSizeF size, GLint magFilter, GLint minFilter, GLint wrapMode,
                          GLenum glPixelFormat, KVRTextureState state, bool freeDataWhenDone);

    QUrl URL() const;
    // Keeps the URL and sets state Empty, also for the same URL (a
    // preparation under way empties the texture when it ends instead). A
    // new URL releases the image held from the old one.
    void setURL(const QUrl &url);
    QImage imageRef() const;
    void setImageRef(const QImage &image);
    KVROpenGLImageDelegate *delegate() const { return m_delegate.load(); }
    // Waits for a call into the current delegate on another thread to return.
    void setDelegate(KVROpenGLImageDelegate *delegate);

    // Ignored: the size comes from the image.
    void setSize(QSizeF size) override;

    // A TGA file the reader takes: its pixels, didLoad true, state
    // DataReady. Otherwise: an image still held gives LoadFailed and false
    // (the delegate is not told); reloadImage, whose failure gives
    // LoadFailed and false; then the image is drawn into a bitmap of its
    // size (DataReady).
    bool prepareData(platform::Error *error = nullptr) override;
    // With a URL, loads the image (CGImageUtil::newImageRefFromURL), and on
    // success takes its size (not limited to the largest texture side) and
    // holds it. Without a URL there is no error and no image. Then tells
    // the delegate openGLImageTexture(didLoad = no error) and, on an error,
    // addErrorMessage with its description. True exactly without error.
    bool reloadImage(platform::Error *error = nullptr);
    // Refuses (no error, state Empty) pixels prepared before the last
    // setURL; otherwise the base class's upload.
    bool generateTexture(platform::Error *error = nullptr) override;
    // The GL texture deleted (state Empty), then the held image released.
    void cleanTexture() override;

protected:
    // Calls the block with the delegate, when there is one, holding the
    // delegate lock (the block must not wait for another thread that calls
    // setDelegate on this texture).
    void withDelegate(const std::function<void(KVROpenGLImageDelegate &)> &block) const;

private:
    void installDrawingBlock();
    void setImageSize(QSizeF size);
    bool loadImage(uint64_t generation, platform::Error *error);
    uint64_t urlGeneration() const;
    // After the pixels for the generation are made: false (state Empty)
    // when a newer URL came meanwhile.
    bool keepPreparedData(uint64_t generation);

    mutable std::mutex m_fieldsLock; // guards the URL and the image
    QUrl m_url;
    QImage m_imageRef;
    uint64_t m_urlGeneration = 0; // counts setURL calls
    std::atomic<uint64_t> m_preparedGeneration{0}; // the generation the pixels were made for
    // Held across every call into the delegate and by setDelegate; recursive
    // so that a delegate may clear itself from its own callback.
    mutable std::recursive_mutex m_delegateLock;
    std::atomic<KVROpenGLImageDelegate *> m_delegate{nullptr}; // not owned
};
