/*
 * Owns one offscreen OpenGL context, lends it to one thread at a time and deletes GL objects that
 * other threads have queued. lock() takes the process-wide driver lock, then the object's own
 * lock, then moves the context to the calling thread and makes it current; unlock() undoes this in
 * reverse. The deletion queues and the spare textures have small mutexes of their own, so filling
 * them needs no GL and no context lock. cleanup() empties the queues during normal running, and
 * the context's aboutToBeDestroyed signal does so at the end. Destructors running on workers are
 * counted, so that the application's teardown can wait for them.
 */
#include "KVRIOLib/render/KVROpenGLContext.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "platform/Dispatch.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QScopeGuard>
#include <QThread>

#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Contexts that end on a worker while the application object goes: the
// GUI application's teardown (its post routines run first) waits for those
// already ending, and from then on a worker leaves its context to the
// process's end rather than ending it under a closing display connection.
struct EndingContexts
{
    // Guards both fields below. A destructor tests applicationClosing and raises ending under one
    // hold, so it is either counted before the teardown starts waiting or sees the flag and backs
    // off.
    std::mutex mutex;
    std::condition_variable allEnded;
    int ending = 0;
    bool applicationClosing = false;
};

EndingContexts &endingContexts()
{
    static EndingContexts *contexts = new EndingContexts; // never destroyed: used until the process ends
    return *contexts;
}

// The flag is set before the wait releases the mutex, so from then on the count can only fall.
// After a timeout the mutex is held again, which makes reading the count for the message valid.
void waitForEndingContexts()
{
    EndingContexts &contexts = endingContexts();
    std::unique_lock lock(contexts.mutex);
    contexts.applicationClosing = true;
    // Only a hang ends this wait: a context ends in a few milliseconds.
    if (!contexts.allEnded.wait_for(lock, std::chrono::seconds(10), [&] { return contexts.ending == 0; }))
        KVRConsole::log(QStringLiteral("%1 GL context(s) still ending on other threads as the application closes")
                            .arg(contexts.ending));
}

// See KVROpenGLContext::lockDriver.
std::recursive_mutex &driverLock()
{
    static std::recursive_mutex *lock = new std::recursive_mutex; // never destroyed: contexts may end with the process
    return *lock;
}

// qAddPostRoutine adds an entry at each call, and several threads may be making contexts at once;
// the once_flag keeps it to a single registration.
void watchApplicationTeardown()
{
    static std::once_flag once;
    std::call_once(once, [] { qAddPostRoutine(waitForEndingContexts); });
}

} // namespace

// A snapshot: the number may have changed by the time the caller looks at it.
int KVROpenGLContext::contextsEndingOnOtherThreads()
{
    EndingContexts &contexts = endingContexts();
    std::lock_guard lock(contexts.mutex);
    return contexts.ending;
}

QOpenGLContext *KVROpenGLContext::defaultShareContext()
{
    return QOpenGLContext::globalShareContext();
}

KVROpenGLContext::KVROpenGLContext()
    : KVROpenGLContext(defaultShareContext())
{
}

KVROpenGLContext::KVROpenGLContext(QOpenGLContext *shareContext)
{
    initializeContext(shareContext);
}

// Makes the surface, then the context, leaves the context without a thread, and finally goes
// through the normal lock() to resolve the GL functions. If no context results, m_context stays
// null; a surface already made is kept until the destructor.
void KVROpenGLContext::initializeContext(QOpenGLContext *shareContext)
{
    QString errorText;
    // The cast gives null both when there is no application object and when there is only a
    // non-GUI one.
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance())) {
        errorText = QStringLiteral("Error when creating the GL context: no GUI application object");
    } else {
        // The surface belongs to the GUI thread.
        auto makeSurface = [this] {
            m_surface = new QOffscreenSurface();
            m_surface->setFormat(KVROpenGLUtility::contextFormat());
            m_surface->create();
        };
        // From another thread through the main queue, whose hand-over (a
        // mutex and condition of its own) orders m_surface for this thread
        // and for thread checkers alike.
        if (platform::Dispatch::mainQueue()->isCurrent())
            makeSurface();
        else
            platform::Dispatch::mainQueue()->sync(makeSurface);

        // Taken only after the surface exists. A worker holding the driver lock during the sync
        // above would deadlock with a main thread that is waiting for that same lock.
        std::unique_lock driver(driverLock());
        std::unique_ptr<QOpenGLContext> context =
            KVROpenGLUtility::createGLContext(m_surface, shareContext, &errorText);
        driver.unlock();
        if (context) {
            watchApplicationTeardown();
            m_context = context.release();
            // Tie the queued objects to the context: they are deleted while
            // it still exists, whoever ends it.
            QObject::connect(m_context, &QOpenGLContext::aboutToBeDestroyed, m_context,
                             [this] { contextAboutToBeDestroyed(); }, Qt::DirectConnection);
            // Unlocked, the context belongs to no thread (see the header).
            m_context->moveToThread(nullptr);
        }
    }

    if (!m_context) {
        KVRLogController::logMessage(errorText.isEmpty() ? QStringLiteral("ERROR !!! Unable to Create cglContext")
                                                         : errorText,
                                     0, true);
        return;
    }

    // Resolving the functions needs a current context. The guard adopts the context that was just
    // parked, and on each way out of the scope parks it again and restores the thread's previous
    // one.
    std::lock_guard locker(*this);
    m_functions = QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(m_context);
    if (!m_functions || !m_functions->initializeOpenGLFunctions()) {
        KVRLogController::logMessage(QStringLiteral("ERROR !!! Unable to resolve the OpenGL 3.3 core functions"), 0,
                                     true);
        // isValid() looks only at m_context, so it still returns true here while functions() is
        // null; setupStateVariable and deleteQueuedObjects return early in that state.
        m_functions = nullptr;
        return;
    }
    KVRLogController::logMessage(KVROpenGLUtility::getGLContextDescription(*this), 2, false);
}

// On the main thread the context and surface are deleted directly. On a worker the destructor
// first registers itself as ending, or leaves both objects alone when the application is already
// closing.
KVROpenGLContext::~KVROpenGLContext()
{
    const bool onMainThread = platform::Dispatch::mainQueue()->isCurrent();
    if (m_context && !onMainThread) {
        EndingContexts &contexts = endingContexts();
        std::lock_guard lock(contexts.mutex);
        if (contexts.applicationClosing) {
            // Too late to end it here: the process's end takes it.
            m_context = nullptr;
            m_functions = nullptr;
            m_surface = nullptr;
            return;
        }
        ++contexts.ending;
    }
    // Counted from here to the end of this destructor on a worker.
    const auto ended = qScopeGuard([&, counted = m_context && !onMainThread] {
        // counted was evaluated when the guard was made. It cannot be worked out here, because
        // m_context has been set to null by now.
        if (!counted)
            return;
        EndingContexts &contexts = endingContexts();
        std::lock_guard lock(contexts.mutex);
        if (--contexts.ending == 0)
            contexts.allEnded.notify_all();
    });
    if (m_context) {
        // Same order as in lock(), driver first; the opposite order could deadlock against a
        // thread that is locking this context.
        driverLock().lock();
        m_lock.lock();
        // m_lock is recursive, so a thread destroying the object while it holds the lock gets past
        // the line above; the depth count is what reveals it.
        assert(m_lockDepth == 0 && "a KVROpenGLContext is destroyed while a thread holds it");
        // Destroyed on this thread: adopt the context for good. Its
        // aboutToBeDestroyed handler deletes what is still queued.
        if (m_context->thread() != QThread::currentThread())
            m_context->moveToThread(QThread::currentThread());
        // Noted before the delete, because the aboutToBeDestroyed handler makes this context
        // current and so displaces the previous one.
        QPointer<QOpenGLContext> previous = QOpenGLContext::currentContext();
        QSurface *previousSurface = previous ? previous->surface() : nullptr;
        // Emits aboutToBeDestroyed, which runs contextAboutToBeDestroyed directly. That handler
        // still uses m_context and m_functions, so both are cleared only afterwards.
        delete m_context;
        m_context = nullptr;
        m_functions = nullptr;
        // The pointer is null when the previous context was this one.
        if (previous)
            previous->makeCurrent(previousSurface);
        m_lock.unlock();
        driverLock().unlock();
    }
    // The surface goes after the context, since the handler makes the context current on it. From
    // a worker, deleteLater hands the deletion to the GUI thread, where the surface lives.
    if (m_surface) {
        if (onMainThread)
            delete m_surface;
        else
            m_surface->deleteLater();
        m_surface = nullptr;
    }
}

QSurface *KVROpenGLContext::surface() const
{
    return m_surface;
}

void KVROpenGLContext::lock()
{
    // Both mutexes are taken at every nesting level and released once by each unlock(). With two
    // nested lock() calls the depth is 2; the first unlock() brings it to 1 and leaves the context
    // current, the second reaches 0 and releases it.
    driverLock().lock();
    m_lock.lock();
    if (m_lockDepth++ > 0)
        return;
    // Relaxed order is enough: a thread only compares the value with its own id, which no other
    // thread stores, and the mutexes order everything else.
    m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    m_previousContext = QOpenGLContext::currentContext();
    m_previousSurface = m_previousContext ? m_previousContext->surface() : nullptr;
    adoptAndMakeCurrent();
}

void KVROpenGLContext::unlock()
{
    assert(isLockedByCurrentThread() && "KVROpenGLContext::unlock without the lock");
    if (!isLockedByCurrentThread()) {
        // Unlocking a mutex this thread does not hold is undefined: refuse.
        KVRConsole::log(QStringLiteral("KVROpenGLContext::unlock on a thread that does not hold the context"));
        return;
    }
    // The context must be released and the owner cleared before the mutexes open. Otherwise the
    // next thread could adopt a context still current here, or have its own id overwritten.
    if (--m_lockDepth == 0) {
        releaseCurrent();
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
    }
    m_lock.unlock();
    driverLock().unlock();
}

std::unique_lock<std::recursive_mutex> KVROpenGLContext::lockDriver()
{
    return std::unique_lock(driverLock());
}

// While unlocked, the owner is the default id, which belongs to no running thread, so the
// comparison is false everywhere.
bool KVROpenGLContext::isLockedByCurrentThread() const
{
    return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void KVROpenGLContext::adoptAndMakeCurrent()
{
    if (!m_context)
        return;
    // Pull the context to this thread: it belongs to none while unlocked.
    if (m_context->thread() != QThread::currentThread())
        m_context->moveToThread(QThread::currentThread());
    // A failure is only logged and the lock stays held, so holding the lock does not prove that
    // the context is current; cleanup() checks for that separately.
    if (!m_context->makeCurrent(m_surface))
        KVRLogController::logMessage(QStringLiteral("ERROR !!! Unable to make the GL context current"), 0, true);
}

void KVROpenGLContext::releaseCurrent()
{
    if (m_context) {
        // Other GL code may have made its own context current during the lock; doneCurrent is
        // called only if ours still is.
        if (QOpenGLContext::currentContext() == m_context)
            m_context->doneCurrent();
        // Only the thread an object lives in may push it away, so this has to happen here, before
        // another thread can take the lock.
        m_context->moveToThread(nullptr);
    }
    // The QPointer is null if the previous context was destroyed meanwhile, and then nothing is
    // restored.
    if (m_previousContext && m_previousContext != m_context)
        m_previousContext->makeCurrent(m_previousSurface);
    m_previousContext = nullptr;
    m_previousSurface = nullptr;
}

// Leaves the lock depth and the remembered previous context alone, so the outermost unlock() still
// restores what was current before lock().
bool KVROpenGLContext::setCurrent()
{
    assert(isLockedByCurrentThread() && "KVROpenGLContext::setCurrent without the lock");
    if (!m_context || !isLockedByCurrentThread()) {
        KVRConsole::log(QStringLiteral("KVROpenGLContext::setCurrent without the context lock"));
        return false;
    }
    return m_context->makeCurrent(m_surface);
}

void KVROpenGLContext::setMultithread(bool)
{
}

void KVROpenGLContext::setupStateVariable()
{
    assert(isLockedByCurrentThread() && "KVROpenGLContext::setupStateVariable without the lock");
    QOpenGLFunctions_3_3_Core *gl = m_functions;
    if (!gl || !isLockedByCurrentThread())
        return;
    gl->glEnable(GL_BLEND);
    gl->glDisable(GL_DEPTH_TEST);
    gl->glDisable(GL_MULTISAMPLE);
    gl->glDisable(GL_DITHER);
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_CULL_FACE);
    gl->glDisable(GL_LINE_SMOOTH);
    gl->glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    // The depth and stencil masks also apply to glClear: a renderer that wants to clear or write
    // those buffers must open the masks first.
    gl->glDepthMask(GL_FALSE);
    gl->glStencilMask(0);
    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_context->defaultFramebufferObject());
}

void KVROpenGLContext::addTextureToDelete(std::shared_ptr<KVROpenGLTexture> texture)
{
    if (!texture || texture->ID() == 0)
        return;
    std::lock_guard guard(m_texturesToDeleteMutex);
    m_texturesToDelete.push_back(std::move(texture));
}

void KVROpenGLContext::keepSpareTexture(std::shared_ptr<KVROpenGLTexture> texture)
{
    if (!texture || texture->ID() == 0)
        return;
    std::shared_ptr<KVROpenGLTexture> oldest;
    {
        std::lock_guard guard(m_spareTexturesMutex);
        m_spareTextures.push_back(std::move(texture));
        // With the limit at 6, a seventh texture makes the size 7; the front one moves to oldest
        // and 6 remain.
        if (m_spareTextures.size() > kSpareTextureLimit) {
            oldest = std::move(m_spareTextures.front());
            m_spareTextures.erase(m_spareTextures.begin());
        }
    }
    // Called outside the guard, so the spare and deletion mutexes are never held together. When
    // nothing was pushed out, oldest is null and the call returns at once.
    addTextureToDelete(std::move(oldest));
}

std::shared_ptr<KVROpenGLTexture> KVROpenGLContext::takeSpareTexture(GLenum target, GLint internalFormat, QSizeF size)
{
    std::lock_guard guard(m_spareTexturesMutex);
    for (auto it = m_spareTextures.begin(); it != m_spareTextures.end(); ++it) {
        const std::shared_ptr<KVROpenGLTexture> &texture = *it;
        // A use count of 1 means that the list holds the only owning reference.
        if (texture.use_count() == 1 && texture->ID() != 0 && texture->target() == target
            && texture->internalPixelFormat() == internalFormat && texture->size() == size) {
            // Moved out before the erase, which destroys the slot that the texture reference
            // points to.
            std::shared_ptr<KVROpenGLTexture> taken = std::move(*it);
            m_spareTextures.erase(it);
            return taken;
        }
    }
    return nullptr;
}

std::size_t KVROpenGLContext::spareTextureCount() const
{
    std::lock_guard guard(m_spareTexturesMutex);
    return m_spareTextures.size();
}

void KVROpenGLContext::addVBOToDelete(GLuint buffer, GLuint vertexArray)
{
    if (buffer == 0 && vertexArray == 0)
        return;
    std::lock_guard guard(m_vertexArraysToDeleteMutex);
    if (buffer != 0)
        m_vboToDelete.insert(buffer);
    if (vertexArray != 0)
        m_vaoToDelete.insert(vertexArray);
}

void KVROpenGLContext::addFBOToDelete(GLuint frameBuffer)
{
    if (frameBuffer == 0)
        return;
    std::lock_guard guard(m_frameBuffersToDeleteMutex);
    m_fboToDelete.insert(frameBuffer);
}

void KVROpenGLContext::cleanup()
{
    assert(isLockedByCurrentThread() && "KVROpenGLContext::cleanup without the lock");
    // Vertex array and frame buffer names belong to one context; deleting them with another one
    // current could hit unrelated objects. The queues are left intact for a later call.
    if (!isLockedByCurrentThread() || QOpenGLContext::currentContext() != m_context) {
        KVRConsole::log(QStringLiteral("KVROpenGLContext::cleanup without the context locked and current: "
                                       "nothing deleted this time"));
        return;
    }
    deleteQueuedObjects();
}

// Needs the context current, which both callers establish first. Without resolved functions it
// returns before touching the queues, so their entries stay queued.
void KVROpenGLContext::deleteQueuedObjects()
{
    QOpenGLFunctions_3_3_Core *gl = m_functions;
    if (!gl)
        return;

    // Taken out under each guard, deleted outside it, so that threads
    // queueing meanwhile never wait for GL.
    std::vector<std::shared_ptr<KVROpenGLTexture>> textures;
    {
        std::lock_guard guard(m_texturesToDeleteMutex);
        textures.swap(m_texturesToDelete);
    }
    for (const auto &texture : textures)
        texture->cleanTexture();
    // Drops the references now, so that a texture whose last owner was the queue is destroyed
    // while the context is still current.
    textures.clear();

    std::vector<GLuint> vertexArrays;
    std::vector<GLuint> buffers;
    {
        std::lock_guard guard(m_vertexArraysToDeleteMutex);
        vertexArrays.assign(m_vaoToDelete.begin(), m_vaoToDelete.end());
        buffers.assign(m_vboToDelete.begin(), m_vboToDelete.end());
        m_vaoToDelete.clear();
        m_vboToDelete.clear();
    }
    // Vertex arrays go before buffers because a vertex array keeps the buffers attached to it
    // alive; this way the buffers' storage can be freed at once.
    if (!vertexArrays.empty())
        gl->glDeleteVertexArrays(GLsizei(vertexArrays.size()), vertexArrays.data());
    if (!buffers.empty())
        gl->glDeleteBuffers(GLsizei(buffers.size()), buffers.data());

    std::vector<GLuint> frameBuffers;
    {
        std::lock_guard guard(m_frameBuffersToDeleteMutex);
        frameBuffers.assign(m_fboToDelete.begin(), m_fboToDelete.end());
        m_fboToDelete.clear();
    }
    if (frameBuffers.empty())
        return;
    GLint drawBinding = 0;
    GLint readBinding = 0;
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawBinding);
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readBinding);
    for (GLuint name : frameBuffers) {
        // For example, with names 3 and 5 queued and 5 bound for drawing, 3 is deleted directly;
        // at 5 the default frame buffer is bound first, then 5 is deleted.
        if (GLint(name) == drawBinding || GLint(name) == readBinding) {
            // Deleting a bound frame buffer would leave GL on no buffer at
            // all; go back to the default one and draw and read its back
            // buffer (its front one when it has no back buffer).
            const GLuint defaultFrameBuffer = m_context->defaultFramebufferObject();
            gl->glBindFramebuffer(GL_FRAMEBUFFER, defaultFrameBuffer);
            // GL_BACK and GL_FRONT are valid only for frame buffer 0; when Qt's default is a frame
            // buffer object, its own buffer selection is kept.
            if (defaultFrameBuffer == 0) {
                GLboolean doubleBuffered = GL_FALSE;
                gl->glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
                const GLenum buffer = doubleBuffered ? GL_BACK : GL_FRONT;
                gl->glReadBuffer(buffer);
                gl->glDrawBuffer(buffer);
            }
            // Binding GL_FRAMEBUFFER replaced both the draw and the read binding, so both cached
            // values follow.
            drawBinding = readBinding = GLint(defaultFrameBuffer);
        }
        gl->glDeleteFramebuffers(1, &name);
    }
}

void KVROpenGLContext::contextAboutToBeDestroyed()
{
    // Runs inside ~KVROpenGLContext, on its thread, holding the lock.
    {
        std::vector<std::shared_ptr<KVROpenGLTexture>> spares;
        {
            std::lock_guard guard(m_spareTexturesMutex);
            spares.swap(m_spareTextures);
        }
        // The spares join the deletion queue before it is emptied below, so one pass deletes them
        // too.
        for (std::shared_ptr<KVROpenGLTexture> &texture : spares)
            addTextureToDelete(std::move(texture));
    }
    if (m_context && m_context->makeCurrent(m_surface))
        deleteQueuedObjects();
}

std::size_t KVROpenGLContext::pendingTextureCount() const
{
    std::lock_guard guard(m_texturesToDeleteMutex);
    return m_texturesToDelete.size();
}

std::size_t KVROpenGLContext::pendingVertexArrayCount() const
{
    std::lock_guard guard(m_vertexArraysToDeleteMutex);
    return m_vaoToDelete.size();
}

std::size_t KVROpenGLContext::pendingBufferCount() const
{
    // Two separate calls give the vertex array and buffer counts, so a cleanup() or a new entry
    // may fall between them.
    std::lock_guard guard(m_vertexArraysToDeleteMutex);
    return m_vboToDelete.size();
}

std::size_t KVROpenGLContext::pendingFrameBufferCount() const
{
    std::lock_guard guard(m_frameBuffersToDeleteMutex);
    return m_fboToDelete.size();
}
