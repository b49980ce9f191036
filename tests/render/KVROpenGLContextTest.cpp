/*
 * Exercises the context wrapper against a live OpenGL driver: its recursive lock, the queues of
 * names waiting for deletion, the store of spare textures, its default state and the driver lock
 * shared between contexts. Tests on the fixture start with the fixture's locker holding the
 * context, so GL calls can be made at once, and those that hand the context to other threads
 * unlock it first and lock it again before they end. Deletion is checked in two steps: names go
 * into a queue, whose pending count is read, and cleanup() then deletes them, which the glIs...
 * calls confirm. Tests outside the fixture make their own contexts, to look at sharing, creation
 * on a worker thread and two contexts at once.
 */
#include "RenderTestSupport.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "TestSupport.h"
#include "platform/Dispatch.h"

#include <gtest/gtest.h>

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

using vantelo::test::GLContextTest;

namespace {

// Needs a current context. The array buffer binding is left at 0, so no binding refers to the
// buffer when a test deletes it.
GLuint newBuffer(QOpenGLFunctions_3_3_Core *gl)
{
    GLuint name = 0;
    gl->glGenBuffers(1, &name);
    gl->glBindBuffer(GL_ARRAY_BUFFER, name); // a name is an object once bound
    gl->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return name;
}

// As with buffers, the bind makes the generated name an object; without it glIsVertexArray would
// be false even before any deletion. Binding 0 again keeps later calls from changing this array.
GLuint newVertexArray(QOpenGLFunctions_3_3_Core *gl)
{
    GLuint name = 0;
    gl->glGenVertexArrays(1, &name);
    gl->glBindVertexArray(name);
    gl->glBindVertexArray(0);
    return name;
}

// Makes a 2 by 2 texture and uploads it at once, so the caller gets one with a GL name to queue. A
// failed upload is recorded but the texture is still returned.
std::shared_ptr<KVROpenGLTexture> newUploadedTexture()
{
    // Static, because the texture is given a plain pointer to these four pixels and outlives this
    // call.
    static const uint32_t pixels[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};
    auto texture = std::make_shared<KVROpenGLTexture>(QStringLiteral("queued"), GL_TEXTURE_2D, 0,
                                                      const_cast<uint32_t *>(pixels), QSizeF(2, 2), GL_NEAREST,
                                                      GL_NEAREST, GL_CLAMP_TO_EDGE, 0, 0, 0, nullptr,
                                                      KVRTextureState::DataReady, false);
    EXPECT_TRUE(texture->generateTexture());
    return texture;
}

} // namespace

TEST_F(GLContextTest, MakesAThreeThreeCoreContextAndDescribesItsRenderer)
{
    const QSurfaceFormat format = context->openGLContext()->format();
    EXPECT_EQ(format.profile(), QSurfaceFormat::CoreProfile);
    // Folds the version into one number, 3.3 into 33 and 4.1 into 41, so any context from 3.3 on
    // passes.
    EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 33);

    // Pre-core calls fail in this context.
    gl()->glGetError();
    // The glGetError just above takes off an error left by earlier calls, so that the one read
    // next comes from this glEnable.
    gl()->glEnable(0x0BC0 /* GL_ALPHA_TEST, removed from the core profile */);
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_INVALID_ENUM));

    unsigned glsl = 0;
    QString vendor, renderer, version;
    KVROpenGLUtility::getGraphicCardInfoFromContext(*context, &vendor, &renderer, &version, &glsl);
    EXPECT_FALSE(vendor.isEmpty());
    EXPECT_FALSE(renderer.isEmpty());
    EXPECT_GE(glsl, 330u);
    // The version read from the given context and the one the utility reports without a context
    // argument must agree.
    EXPECT_EQ(glsl, KVROpenGLUtility::glslVersion());
    EXPECT_EQ(KVROpenGLUtility::getGLContextDescription(*context),
              QStringLiteral("%1 %2 %3 (GLSL: %4)").arg(vendor, renderer, version).arg(glsl));

    // The description limits texture sizes to what the context allows.
    GLint maxSize = 0;
    // The limit differs between drivers, so it is asked for here instead of being written as a
    // number.
    gl()->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxSize);
    EXPECT_EQ(KVROpenGLTexture::textureMaxWidthHeight(), maxSize);
    KVROpenGLTexture texture;
    // Only the side that is too long is cut: with a limit of 16384 the width asked for is 17384
    // and becomes 16384, while the height stays 500.
    texture.setSize(QSizeF(maxSize + 1000, 500));
    EXPECT_EQ(texture.size(), QSizeF(maxSize, 500));
}

TEST(GLContext, ShadingLanguageVersionTextsAreReadExactly)
{
    struct Case {
        const char *text;
        unsigned expected;
    };
    // The result is major times 100 plus a two-digit minor. A short minor is filled up, so "4.6"
    // gives 460 and "4" gives 400; text before or after the number is passed over, and text
    // without a number gives 0.
    const Case cases[] = {
        {"4.50", 450}, {"1.20", 120}, {"1.50", 150}, {"4.10", 410},  {"3.30 NVIDIA via Cg compiler", 330},
        {"4.6", 460},  {"4", 400},    {"", 0},       {"none", 0},    {"OpenGL ES GLSL ES 3.20", 320},
    };
    for (const Case &c : cases)
        EXPECT_EQ(KVROpenGLUtility::glslVersionFromString(c.text), c.expected) << c.text;
    // A null pointer counts as text without a number, so a caller may pass on a failed version
    // query unchecked.
    EXPECT_EQ(KVROpenGLUtility::glslVersionFromString(nullptr), 0u);
}

TEST_F(GLContextTest, TheLockIsRecursiveAndTheContextIsCurrentOnlyWhileHeld)
{
    EXPECT_TRUE(context->isLockedByCurrentThread());
    // The fixture's locker already holds the lock on this thread, so this is the second level; a
    // lock that was not recursive would block here for good.
    context->lock();
    context->unlock();
    EXPECT_EQ(QOpenGLContext::currentContext(), context->openGLContext()) << "inner unlock kept the context";
    // The outermost unlock: only now is the context released from the thread.
    locker.unlock();
    EXPECT_FALSE(context->isLockedByCurrentThread());
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);

    // A context current on the thread before the lock is current again after it.
    QOffscreenSurface surface;
    surface.setFormat(KVROpenGLUtility::contextFormat());
    surface.create();
    QOpenGLContext other;
    other.setFormat(KVROpenGLUtility::contextFormat());
    ASSERT_TRUE(other.create());
    // Made current while the lock is free, so that the lock taken below finds a foreign context in
    // place and has something to restore.
    ASSERT_TRUE(other.makeCurrent(&surface));
    {
        std::lock_guard again(*context);
        EXPECT_EQ(QOpenGLContext::currentContext(), context->openGLContext());
    }
    EXPECT_EQ(QOpenGLContext::currentContext(), &other);
    other.doneCurrent();
    // Gives the fixture's locker back the lock it held when the test began.
    locker.lock();
}

// Threads that take the lock in turn each render with the one context: the
// colour each clears is the colour it reads back, whatever thread had the
// context before.
TEST_F(GLContextTest, ThreadsTakingTheLockInTurnEachRenderWithTheContext)
{
    // Receives the colour texture behind the frame buffer, which is read back at the end and has
    // to be deleted along with it.
    QList<std::shared_ptr<KVROpenGLTexture>> textures;
    const GLuint frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(4, 4), {QStringLiteral("target")},
                                                                           0, 0, 0, 0, &textures);
    // The workers need the lock; keeping it here would block them and then this thread in join().
    locker.unlock();

    constexpr int kThreads = 3;
    constexpr int kRounds = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard guard(*context);
                QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
                // Counted, not asserted, so the loop goes on; the guard still lets go of the lock
                // on continue.
                if (QOpenGLContext::currentContext() != context->openGLContext() || !gl) {
                    ++failures;
                    continue;
                }
                // Thread 0 uses 40 to 64, thread 1 uses 80 to 104 and thread 2 uses 120 to 144.
                // The ranges don't meet, so a pixel left by another thread can't pass for this
                // one's.
                const uint8_t mine = uint8_t(40 * (t + 1) + round);
                gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
                gl->glClearColor(mine / 255.0f, 0, 0, 1);
                gl->glClear(GL_COLOR_BUFFER_BIT);
                // Invites the other threads to run between the clear and the read; if the lock let
                // one in, its colour would show up below.
                std::this_thread::yield();
                uint8_t pixel[4] = {};
                gl->glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                // The binding belongs to the context, not the thread, so it is put back before the
                // next holder comes.
                gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
                if (pixel[0] != mine)
                    ++failures;
            }
        });
    }
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(failures.load(), 0);

    // And on a queue of the dispatch layer, which the renderer uses.
    auto queue = platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.test.render"));
    std::atomic<bool> rendered{false};
    // Returns once the block has run, so the flag and the picture can be checked straight after.
    queue->sync([&] {
        std::lock_guard guard(*context);
        QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
        gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
        gl->glClearColor(0, 1, 0, 1);
        gl->glClear(GL_COLOR_BUFFER_BIT);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        rendered = true;
    });
    EXPECT_TRUE(rendered.load());

    locker.lock();
    // The workers cleared to shades of red with no green, so red 0 and green 255 show that the
    // clear made on the queue was the last one to land.
    const std::vector<uint8_t> pixels = readTexture(textures.first()->ID(), 4, 4);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 255);
    // The frame buffer and its texture are queued separately, as deleting a frame buffer doesn't
    // delete what is attached to it.
    context->addFBOToDelete(frameBuffer);
    context->addTextureToDelete(textures.first());
    context->cleanup();
}

TEST_F(GLContextTest, NameZeroQueuesNothing)
{
    context->addVBOToDelete(0, 0);
    context->addFBOToDelete(0);
    context->addTextureToDelete(nullptr);
    // This texture was never uploaded and so has no GL name, which makes it as empty for the queue
    // as the null pointer above.
    context->addTextureToDelete(std::make_shared<KVROpenGLTexture>());
    EXPECT_EQ(context->pendingBufferCount(), 0u);
    EXPECT_EQ(context->pendingVertexArrayCount(), 0u);
    EXPECT_EQ(context->pendingFrameBufferCount(), 0u);
    EXPECT_EQ(context->pendingTextureCount(), 0u);

    // One name of a pair is queued without the other.
    const GLuint buffer = newBuffer(gl());
    // A vertex array of 0 is left out while the buffer beside it is still taken.
    context->addVBOToDelete(buffer, 0);
    EXPECT_EQ(context->pendingBufferCount(), 1u);
    EXPECT_EQ(context->pendingVertexArrayCount(), 0u);
    context->cleanup();
    EXPECT_FALSE(gl()->glIsBuffer(buffer));
}

TEST_F(GLContextTest, ANameQueuedTwiceIsDeletedOnce)
{
    const GLuint buffer = newBuffer(gl());
    const GLuint vertexArray = newVertexArray(gl());
    GLuint frameBuffer = 0;
    gl()->glGenFramebuffers(1, &frameBuffer);
    // Without a bind the generated name would not be an object, and glIsFramebuffer would be false
    // after the cleanup whether or not it was deleted.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    auto texture = newUploadedTexture();
    // Kept apart because the test gives up its pointer to the texture before the check.
    const GLuint textureName = texture->ID();

    for (int i = 0; i < 2; ++i) {
        context->addVBOToDelete(buffer, vertexArray);
        context->addFBOToDelete(frameBuffer);
        context->addTextureToDelete(texture);
    }
    EXPECT_EQ(context->pendingBufferCount(), 1u);
    EXPECT_EQ(context->pendingVertexArrayCount(), 1u);
    EXPECT_EQ(context->pendingFrameBufferCount(), 1u);

    // A name GL hands out again after the deletion must survive: a second
    // deletion of the old name would take it.
    texture.reset(); // the queue keeps the texture alive until it is cleaned
    context->cleanup();
    EXPECT_FALSE(gl()->glIsBuffer(buffer));
    EXPECT_FALSE(gl()->glIsVertexArray(vertexArray));
    EXPECT_FALSE(gl()->glIsFramebuffer(frameBuffer));
    EXPECT_FALSE(gl()->glIsTexture(textureName));
    EXPECT_EQ(context->pendingTextureCount(), 0u);
    EXPECT_EQ(context->pendingBufferCount(), 0u);

    // GL may hand out the number just freed. If the queues still held the old name, the second
    // cleanup would delete this new buffer.
    const GLuint later = newBuffer(gl());
    context->cleanup();
    EXPECT_TRUE(gl()->glIsBuffer(later));
    gl()->glDeleteBuffers(1, &later);
}

TEST_F(GLContextTest, NamesQueuedOnOtherThreadsWithoutTheLockAreAllDeleted)
{
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<GLuint> buffers;
    std::vector<GLuint> vertexArrays;
    std::vector<std::shared_ptr<KVROpenGLTexture>> textures;
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        buffers.push_back(newBuffer(gl()));
        // A vertex array goes with each even index only, giving 200 buffers and 100 vertex arrays,
        // so pairs with and without one are both queued.
        if (i % 2 == 0)
            vertexArrays.push_back(newVertexArray(gl()));
    }
    for (int i = 0; i < kThreads; ++i)
        textures.push_back(newUploadedTexture());

    // The lock stays here, on the rendering thread, while others queue.
    std::vector<std::thread> threads;
    // The threads only read the shared vectors, which are complete by now, so the context's queues
    // are the one thing they change together.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Each thread has its own block of 50. Thread 1 at i = 2 has index 52, which is
                // even and takes vertex array 26; index 53 is odd and passes 0.
                const size_t index = size_t(t * kPerThread + i);
                context->addVBOToDelete(buffers[index], index % 2 == 0 ? vertexArrays[index / 2] : 0);
            }
            context->addTextureToDelete(textures[size_t(t)]);
        });
    }
    // This thread holds the context lock while it waits, so queueing must not need that lock or
    // the join would never return.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(context->pendingBufferCount(), buffers.size());
    EXPECT_EQ(context->pendingVertexArrayCount(), vertexArrays.size());
    EXPECT_EQ(context->pendingTextureCount(), textures.size());

    context->cleanup();
    for (GLuint name : buffers)
        EXPECT_FALSE(gl()->glIsBuffer(name));
    for (GLuint name : vertexArrays)
        EXPECT_FALSE(gl()->glIsVertexArray(name));
    for (const auto &texture : textures) {
        // The vector still owns the textures, so cleanup() must have emptied them itself; dropping
        // the queue's references would not do it.
        EXPECT_EQ(texture->ID(), 0u);
        EXPECT_EQ(texture->state(), KVRTextureState::Empty);
    }
    EXPECT_EQ(context->pendingBufferCount(), 0u);
    EXPECT_EQ(context->pendingVertexArrayCount(), 0u);
}

TEST_F(GLContextTest, ABoundFrameBufferIsUnboundBeforeItIsDeleted)
{
    QList<std::shared_ptr<KVROpenGLTexture>> textures;
    const GLuint frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(8, 8), {QStringLiteral("a")}, 0, 0,
                                                                           0, 0, &textures);
    GLuint other = 0;
    gl()->glGenFramebuffers(1, &other);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffer);

    context->addFBOToDelete(frameBuffer);
    context->addFBOToDelete(other);
    context->addTextureToDelete(textures.first());
    context->cleanup();

    // Starting at -1 makes a query that writes nothing fail the comparison with 0.
    GLint draw = -1, read = -1, drawBuffer = 0, readBuffer = 0;
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    gl()->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read);
    gl()->glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
    gl()->glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    GLboolean doubleBuffered = GL_FALSE;
    // Frame buffer 0 draws to and reads from the back buffer when it is double buffered and the
    // front one otherwise, so the expected value depends on the surface the test got.
    gl()->glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffered);
    EXPECT_EQ(draw, 0);
    EXPECT_EQ(read, 0);
    EXPECT_EQ(drawBuffer, doubleBuffered ? GL_BACK : GL_FRONT);
    EXPECT_EQ(readBuffer, doubleBuffered ? GL_BACK : GL_FRONT);
    EXPECT_FALSE(gl()->glIsFramebuffer(frameBuffer));
    EXPECT_FALSE(gl()->glIsFramebuffer(other));
    EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR));

    // An unbound one leaves the binding alone.
    GLuint kept = 0, dropped = 0;
    gl()->glGenFramebuffers(1, &kept);
    gl()->glGenFramebuffers(1, &dropped);
    // Bound once to become an object, then replaced by the next bind, so it is queued while
    // another frame buffer is current.
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, dropped);
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, kept);
    context->addFBOToDelete(dropped);
    context->cleanup();
    gl()->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw);
    EXPECT_EQ(draw, GLint(kept));
    gl()->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl()->glDeleteFramebuffers(1, &kept);
}

// A gone clip's picture textures wait as spares for the next clip's of the
// same kind: the oldest first, never one still held elsewhere (a picture
// still shown), and never more than the limit, the oldest beyond it queued
// for deletion.
TEST_F(GLContextTest, SpareTexturesGoByKindOldestFirstAndNeverWhileHeldElsewhere)
{
    // Makes a texture with storage but no pixels. Only size and internal format vary, which
    // together with the target decide whether a spare fits.
    const auto spare = [](QSizeF size, GLint internalFormat) {
        auto texture = std::make_shared<KVROpenGLTexture>(QStringLiteral("spare"), GL_TEXTURE_2D, 0, nullptr, size,
                                                          GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE, internalFormat,
                                                          GL_RGBA, GL_UNSIGNED_BYTE, nullptr,
                                                          KVRTextureState::Empty, false);
        texture->createTextureWithoutData();
        EXPECT_NE(texture->ID(), 0u);
        return texture;
    };
    // Two of one kind, one that differs only in size and one only in internal format, so each part
    // of the match is tried by itself.
    auto first = spare(QSizeF(8, 4), GL_RGBA8);
    auto second = spare(QSizeF(8, 4), GL_RGBA8);
    auto larger = spare(QSizeF(16, 4), GL_RGBA8);
    auto deeper = spare(QSizeF(8, 4), GL_RGBA16);
    // Read before the pointers are moved into the store, after which they are null.
    const GLuint firstName = first->ID(), secondName = second->ID();
    // A second reference stands for a picture still on screen: the store holds the texture but may
    // not hand it out.
    std::shared_ptr<KVROpenGLTexture> stillShown = second;
    context->keepSpareTexture(std::move(first));
    context->keepSpareTexture(std::move(second));
    context->keepSpareTexture(larger);
    context->keepSpareTexture(deeper);
    context->keepSpareTexture(nullptr);
    context->keepSpareTexture(std::make_shared<KVROpenGLTexture>()); // no GL name
    EXPECT_EQ(context->spareTextureCount(), 4u);
    // The store was given copies; without dropping these the textures would count as held
    // elsewhere and could not be taken.
    larger.reset();
    deeper.reset();

    std::shared_ptr<KVROpenGLTexture> taken = context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, QSizeF(8, 4));
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken->ID(), firstName) << "the oldest first";
    EXPECT_EQ(context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, QSizeF(8, 4)), nullptr)
        << "the other one is still shown";
    EXPECT_EQ(context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, QSizeF(8, 8)), nullptr);
    EXPECT_EQ(context->takeSpareTexture(GL_TEXTURE_RECTANGLE, GL_RGBA8, QSizeF(8, 4)), nullptr);
    // Drops the last reference outside the store, and the same request that failed above now
    // succeeds.
    stillShown.reset();
    std::shared_ptr<KVROpenGLTexture> next = context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, QSizeF(8, 4));
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->ID(), secondName);
    ASSERT_NE(context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA16, QSizeF(8, 4)), nullptr);
    // Four were kept and the two of one kind and the deeper one taken, which leaves the larger
    // one.
    EXPECT_EQ(context->spareTextureCount(), 1u);
    // A texture that was taken is no longer among the spares, so the test deletes these two
    // itself.
    taken->cleanTexture();
    next->cleanTexture();

    // Past the limit the oldest goes to the deletion queue and is deleted
    // by the next cleanup.
    while (context->spareTextureCount() < KVROpenGLContext::kSpareTextureLimit)
        context->keepSpareTexture(spare(QSizeF(4, 4), GL_RGBA8));
    const std::size_t pending = context->pendingTextureCount();
    // The larger spare is now the oldest. Taking it out and keeping it again moves it to the
    // newest place, so it should outlast the 4 by 4 ones.
    const std::shared_ptr<KVROpenGLTexture> kept = context->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, QSizeF(16, 4));
    ASSERT_NE(kept, nullptr);
    const GLuint keptName = kept->ID();
    context->keepSpareTexture(kept); // now the newest
    context->keepSpareTexture(spare(QSizeF(4, 4), GL_RGBA8));
    // The store was full again once the larger spare came back, so these two push out the two
    // oldest, both 4 by 4, and the deletion queue grows by 2.
    context->keepSpareTexture(spare(QSizeF(4, 4), GL_RGBA8));
    EXPECT_EQ(context->spareTextureCount(), KVROpenGLContext::kSpareTextureLimit);
    EXPECT_EQ(context->pendingTextureCount(), pending + 2);
    context->cleanup();
    EXPECT_EQ(context->pendingTextureCount(), 0u);
    EXPECT_TRUE(gl()->glIsTexture(keptName)) << "a spare still kept is not deleted";
}

// What is still queued when the context goes is deleted with it, which the
// contexts it shares objects with can see.
TEST(GLContext, NamesStillQueuedAreDeletedWhenTheContextGoes)
{
    QOffscreenSurface surface;
    surface.setFormat(KVROpenGLUtility::contextFormat());
    surface.create();
    QOpenGLContext views;
    views.setFormat(KVROpenGLUtility::contextFormat());
    ASSERT_TRUE(views.create());

    GLuint buffer = 0;
    GLuint textureName = 0;
    GLuint spareName = 0;
    {
        // Shares objects with the outer context, so its names can still be looked up there once
        // this one is gone.
        KVROpenGLContext engine(&views);
        ASSERT_TRUE(engine.isValid());
        // Declared after the context, so it is destroyed first and the lock is released before the
        // context goes.
        std::lock_guard locker(engine);
        buffer = newBuffer(engine.functions());
        auto texture = newUploadedTexture();
        textureName = texture->ID();
        engine.addVBOToDelete(buffer, 0);
        engine.addTextureToDelete(texture);
        auto spare = newUploadedTexture();
        spareName = spare->ID();
        // Moved in, so the store has the only reference and the texture's end depends on the
        // context alone.
        engine.keepSpareTexture(std::move(spare));
        // Waits until GL has carried out the creation and upload, so the other context doesn't
        // look at objects still in the making.
        engine.functions()->glFinish();
    }
    ASSERT_TRUE(views.makeCurrent(&surface));
    auto *gl = KVROpenGLUtility::functions();
    EXPECT_FALSE(gl->glIsBuffer(buffer));
    EXPECT_FALSE(gl->glIsTexture(textureName));
    EXPECT_FALSE(gl->glIsTexture(spareName)) << "a spare goes with its context";
    views.doneCurrent();
}

TEST_F(GLContextTest, SetupStateVariableSetsTheRenderersDefaults)
{
    // These four calls set the opposite of what is expected below, so the checks can't pass on
    // values that were right beforehand.
    gl()->glDisable(GL_BLEND);
    gl()->glEnable(GL_SCISSOR_TEST);
    gl()->glDepthMask(GL_TRUE);
    gl()->glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_TRUE);
    context->setupStateVariable();
    EXPECT_TRUE(gl()->glIsEnabled(GL_BLEND));
    // Dithering and multisampling are on in a fresh context, so the setup has to turn them off
    // itself.
    for (GLenum capability : {GL_DEPTH_TEST, GL_MULTISAMPLE, GL_DITHER, GL_SCISSOR_TEST, GL_CULL_FACE, GL_LINE_SMOOTH})
        EXPECT_FALSE(gl()->glIsEnabled(capability)) << std::hex << capability;
    GLboolean mask[4] = {};
    gl()->glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    EXPECT_TRUE(mask[0] && mask[1] && mask[2] && mask[3]);
    GLboolean depthMask = GL_TRUE;
    gl()->glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
    EXPECT_FALSE(depthMask);
    GLint stencilMask = -1;
    gl()->glGetIntegerv(GL_STENCIL_WRITEMASK, &stencilMask);
    // Stencil writes start with all bits on; 0 means that no draw or clear can change the stencil.
    EXPECT_EQ(stencilMask, 0);
}

// The renderer may make its context on its own queue: the surface is made on
// the main thread through its event loop, and the context serves any thread.
TEST(GLContext, AContextMadeOnAWorkerThreadServesOtherThreads)
{
    std::unique_ptr<KVROpenGLContext> made;
    std::atomic<bool> done{false};
    std::thread maker([&] {
        made = std::make_unique<KVROpenGLContext>();
        done = true;
    });
    // Keeps this thread's event loop running while the worker builds the context. A plain join
    // here would hang, as the worker waits for the main thread to make the surface.
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return done.load(); }));
    maker.join();
    ASSERT_TRUE(made && made->isValid());

    {
        std::lock_guard locker(*made);
        QOpenGLFunctions_3_3_Core *gl = made->functions();
        GLuint buffer = newBuffer(gl);
        EXPECT_TRUE(gl->glIsBuffer(buffer));
        made->addVBOToDelete(buffer, 0);
        made->cleanup();
        EXPECT_FALSE(gl->glIsBuffer(buffer));
    }

    // And goes on another worker; its surface follows on the main thread.
    std::thread ender([&] { made.reset(); });
    // A plain join is enough this time: the surface's deletion is only posted to this thread, and
    // the worker doesn't wait for it.
    ender.join();
    ASSERT_TRUE(vantelo::test::drainPostedEvents()); // the surface's deletion, posted before
    EXPECT_EQ(QOpenGLContext::currentContext(), nullptr);
}

// Two outputs render at once, each on its own context and thread: the
// driver is held by one of them at a time, each still draws only its own
// pictures, and a context of another kind made current under lockDriver
// (the engine's compatibility check) waits its turn too.
TEST(GLContext, TwoContextsOnTwoThreadsTakeTheDriverInTurns)
{
    std::array<std::unique_ptr<KVROpenGLContext>, 2> contexts;
    std::array<GLuint, 2> frameBuffers{};
    std::array<QList<std::shared_ptr<KVROpenGLTexture>>, 2> targets;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        // Made without a context to share with, so the two have separate objects and may well use
        // the same number for their frame buffers.
        contexts[i] = std::make_unique<KVROpenGLContext>(nullptr);
        ASSERT_TRUE(contexts[i]->isValid());
        // Held for this round only, so both contexts are free when the threads start.
        std::lock_guard locker(*contexts[i]);
        frameBuffers[i] = KVROpenGLUtility::createFrameBufferWithSize(QSizeF(8, 8), {QStringLiteral("target")}, 0, 0,
                                                                      0, 0, &targets[i]);
        ASSERT_NE(frameBuffers[i], 0u);
    }

    constexpr int kRounds = 40;
    std::atomic<int> holding{0};
    std::atomic<int> overlaps{0};
    std::atomic<int> wrongPictures{0};
    std::vector<std::thread> outputs;
    for (std::size_t i = 0; i < contexts.size(); ++i) {
        outputs.emplace_back([&, i] {
            for (int round = 0; round < kRounds; ++round) {
                std::lock_guard locker(*contexts[i]);
                // fetch_add returns the count before the addition; anything but 0 means the other
                // thread was inside its own lock at the same time.
                if (holding.fetch_add(1) != 0)
                    ++overlaps;
                QOpenGLFunctions_3_3_Core *gl = contexts[i]->functions();
                // Context 0 uses 1 to 40 and context 1 uses 101 to 140, so the value read back
                // tells whose picture it is, and none equals the 0 the pixel starts with.
                const uint8_t mine = uint8_t(100 * i + round + 1);
                gl->glBindFramebuffer(GL_FRAMEBUFFER, frameBuffers[i]);
                gl->glViewport(0, 0, 8, 8);
                gl->glClearColor(mine / 255.0f, 0, 0, 1);
                gl->glClear(GL_COLOR_BUFFER_BIT);
                std::this_thread::yield();
                uint8_t pixel[4] = {};
                gl->glReadPixels(3, 3, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
                gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
                if (pixel[0] != mine)
                    ++wrongPictures;
                // Runs before the guard releases the lock at the end of the round; counting down
                // after that could report an overlap that never was.
                holding.fetch_sub(1);
            }
        });
    }
    for (auto &output : outputs)
        output.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(wrongPictures.load(), 0);

    // Held through lockDriver, no context can be taken elsewhere until it goes.
    std::atomic<bool> taken{false};
    // Declared outside the block because it can only be joined once the driver lock has gone; a
    // join inside would wait forever.
    std::thread other;
    {
        const auto driver = KVROpenGLContext::lockDriver();
        other = std::thread([&] {
            // Nobody holds this context, so the driver lock alone keeps the thread waiting.
            std::lock_guard locker(*contexts[1]);
            taken = true;
        });
        // Gives the thread time to reach the lock, so that the flag is still false because it
        // waits and not because it hasn't started.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_FALSE(taken.load());
    }
    EXPECT_TRUE(vantelo::test::spinUntil([&] { return taken.load(); }));
    other.join();

    for (std::size_t i = 0; i < contexts.size(); ++i) {
        std::lock_guard locker(*contexts[i]);
        // Frame buffer names hold only in the context that made them, so each context queues and
        // deletes its own.
        contexts[i]->addFBOToDelete(frameBuffers[i]);
        for (const auto &texture : targets[i])
            contexts[i]->addTextureToDelete(texture);
        contexts[i]->cleanup();
    }
}
