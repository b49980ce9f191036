#pragma once

#include <QPointer>
#include <QSizeF>
#include <QtGui/qopengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

class KVROpenGLTexture;
class QOffscreenSurface;
class QOpenGLContext;
class QOpenGLFunctions_3_3_Core;
class QSurface;

// The one GL context of an output renderer: OpenGL 3.3 core on an offscreen
// surface (the engine draws into frame buffers and needs no window), with the
// lock every thread takes before it touches GL state, and deferred deletion
// of GL objects released on threads that do not hold the context.
//
//     std::lock_guard locker(*context);          // lock(): context current here
//     auto *gl = context->functions();
//     ... draw ...
//     context->cleanup();                         // end of the render pass
//
// Threads. The lock is a recursive mutex. Taking it (outermost level) makes
// the context current on the locking thread; releasing it (outermost level)
// makes it not current there again and puts back whatever context was
// current on that thread before. A QOpenGLContext may only be made current
// on the thread its object lives in, so while nobody holds the lock the
// context object lives in no thread at all, and the thread that takes the
// lock adopts it (QObject::moveToThread may pull an object that has no
// thread). Any thread can therefore render with it: the rendering queue's
// workers, the main thread, a test.
// One thread at a time holds any context of the process (see lockDriver).
//
// The context shares its objects with the application's global share
// context when there is one (Qt::AA_ShareOpenGLContexts), which the preview
// views' contexts share too, so textures made here can be drawn there.
//
// Queued names (addTextureToDelete, addVBOToDelete, addFBOToDelete) may be
// added on any thread without the lock; they are deleted by cleanup(), on the
// thread holding the lock, at the end of each render pass, and finally when
// the context goes.
class KVROpenGLContext
{
public:
    // The format asked for: 3.3 core, 8-bit RGB with 8-bit alpha, double
    // buffered, no deprecated functions (calls removed from the core profile
    // fail).
    static int constexpr kMajorVersion = 3;
    static int constexpr kMinorVersion = 3;

    // Creates the context and its surface, shared with shareContext (by
    // default the application's global share context, when there is one),
    // and logs the renderer at level 2. The object exists even when no
    // context could be made (isValid() false; logged at level 0, shown).
    //
    // Threads: needs a QGuiApplication. The offscreen surface is a GUI-thread
    // object: made here on the main thread, or, from another thread, on the
    // main queue (a sync), whose event loop must then be running (never
    // construct it on a worker while the main thread waits for that worker).
    // The context is left unlocked and not current.
    KVROpenGLContext();
    explicit KVROpenGLContext(QOpenGLContext *shareContext);
    // Waits for the lock, deletes the names still queued with the context
    // current, then destroys the context. Any thread not holding the lock.
    ~KVROpenGLContext();

    KVROpenGLContext(const KVROpenGLContext &) = delete;
    KVROpenGLContext &operator=(const KVROpenGLContext &) = delete;

    bool isValid() const { return m_context != nullptr; }

    // The Qt context and its surface (null when not valid). Use them only
    // while holding the lock.
    QOpenGLContext *openGLContext() const { return m_context; }
    QSurface *surface() const;

    // The GL 3.3 core functions of this context; null when not valid. Call
    // them only while holding the lock.
    QOpenGLFunctions_3_3_Core *functions() const { return m_functions; }

    // Recursive. The outermost lock() makes the context current on the
    // calling thread (a failure is logged at level 0); the outermost unlock()
    // makes it not current and restores the thread's previous context.
    // unlock() on a thread that does not hold the lock is a bug (asserted).
    // Meets BasicLockable, so std::lock_guard and std::unique_lock work.
    void lock();
    void unlock();
    // Whether the calling thread holds the lock.
    bool isLockedByCurrentThread() const;

    // The GL driver, whichever context it serves, held by one thread at a
    // time: every lock() of any context takes it first (and so does making
    // or destroying a context), so the renders of two outputs, each on its
    // own context and thread, take turns; the renderer's own threads still
    // share each render out. The software renderer these contexts run on
    // does not bear two contexts in use at once: with two channels playing,
    // one channel's render read through driver memory already freed while
    // the other's context was being released, or waited for ever on a fence
    // no rasteriser thread would signal. Code that makes a context of its own
    // current takes this around that use. Recursive; any thread.
    [[nodiscard]] static std::unique_lock<std::recursive_mutex> lockDriver();

    // Makes the context current on the calling thread again (after other GL
    // code made another context current). Only while holding the lock;
    // false (asserted) otherwise or when making it current fails.
    bool setCurrent();

    // Kept for callers that ask for the multithreaded GL engine: there is no
    // such switch here (a driver threads on its own), so both values leave
    // the context as it is.
    void setMultithread(bool enabled);

    // The renderers' default state on the current context: blending on;
    // depth test, multisampling, dithering, scissor test, face culling and
    // line smoothing off; all colour channels written; depth mask off;
    // stencil mask 0; the default frame buffer bound. Holding the lock.
    void setupStateVariable();

    // Queue GL objects for deletion by the next cleanup(). Any thread, no
    // lock needed. Name 0 (a texture without a GL name) queues nothing; a
    // name queued twice is deleted once. The texture list keeps each queued
    // texture alive until it is cleaned.
    void addTextureToDelete(std::shared_ptr<KVROpenGLTexture> texture);
    void addVBOToDelete(GLuint buffer, GLuint vertexArray);
    void addFBOToDelete(GLuint frameBuffer);

    // Spare texture storage. A player item that goes leaves its pictures'
    // textures here rather than deleting them, and the next item's pictures
    // of the same kind fill them in place: new storage is filled page by
    // page by a software renderer (about 30 ms for a 1080-line '2vuy'
    // picture on a virtual machine), which every clip's first pictures
    // would pay at its join, on the output's clock. At most
    // kSpareTextureLimit are kept (the first two clips' pictures, made
    // ahead), the oldest first out to the deletion queue; the rest go with
    // the context. Any thread, no lock needed.
    static constexpr std::size_t kSpareTextureLimit = 6;
    void keepSpareTexture(std::shared_ptr<KVROpenGLTexture> texture);
    // The oldest kept texture of this target, internal format and size that
    // nobody else holds any more (a picture still shown is never handed
    // out), or none. Its content is undefined.
    std::shared_ptr<KVROpenGLTexture> takeSpareTexture(GLenum target, GLint internalFormat, QSizeF size);
    std::size_t spareTextureCount() const;

    // Deletes what is queued: textures in queue order (cleanTexture), then
    // vertex arrays, then buffers, then frame buffers in ascending order; a
    // frame buffer that is bound is first replaced by the default frame
    // buffer with its read and draw buffers on the back buffer. Only on the
    // thread holding the lock (asserted).
    void cleanup();

    // Names waiting for cleanup() (for diagnostics and tests).
    std::size_t pendingTextureCount() const;
    std::size_t pendingVertexArrayCount() const;
    std::size_t pendingBufferCount() const;
    std::size_t pendingFrameBufferCount() const;

    // The share context new contexts of the process use: the application's
    // global share context, or none.
    static QOpenGLContext *defaultShareContext();

    // Contexts being destroyed on threads other than the main one right now
    // (the GUI application's teardown waits for them).
    static int contextsEndingOnOtherThreads();

private:
    void initializeContext(QOpenGLContext *shareContext);
    void adoptAndMakeCurrent();
    void releaseCurrent();
    void deleteQueuedObjects();
    void contextAboutToBeDestroyed();

    QOpenGLContext *m_context = nullptr;      // owned; no thread while unlocked
    QOffscreenSurface *m_surface = nullptr;   // owned; lives in the GUI thread
    QOpenGLFunctions_3_3_Core *m_functions = nullptr; // owned by m_context

    // The context lock. m_lockDepth and m_previous* are used only by the
    // thread holding m_lock; m_owner is read by others to check contracts.
    std::recursive_mutex m_lock;
    int m_lockDepth = 0;
    std::atomic<std::thread::id> m_owner{};
    QPointer<QOpenGLContext> m_previousContext; // current before the outermost lock
    QSurface *m_previousSurface = nullptr;

    // Deletion queues, each under its own guard; buffers share the guard of
    // the vertex arrays. Sets keep every name once, in ascending order.
    mutable std::mutex m_texturesToDeleteMutex;
    std::vector<std::shared_ptr<KVROpenGLTexture>> m_texturesToDelete;
    mutable std::mutex m_vertexArraysToDeleteMutex;
    std::set<GLuint> m_vaoToDelete;
    std::set<GLuint> m_vboToDelete;
    mutable std::mutex m_frameBuffersToDeleteMutex;
    std::set<GLuint> m_fboToDelete;
    mutable std::mutex m_spareTexturesMutex;
    std::vector<std::shared_ptr<KVROpenGLTexture>> m_spareTextures; // oldest first
};
