// The preview view in a real window under Xvfb, read back from its frame
// buffer: fitting on black, the upload width, drawing only new pictures,
// texture and frame-buffer lifetimes, the deinterlacing blur, and the
// refresh timer following the window.

#include "PreviewTestSupport.h"

#include "TestSupport.h"

#include "KVRIOLib/preview/KVROpenGLPlayerView.h"
#include "KVRIOLib/render/KVROpenGLContext.h"

#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>
#include <QOpenGLVersionFunctionsFactory>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace vantelo::test;

namespace {

// Counts the draws.
class CountingPlayerView : public KVROpenGLPlayerView
{
public:
    using KVROpenGLPlayerView::KVROpenGLPlayerView;

    // Counts finished and empty draws alike, so a test compares it with a value read shortly
    // before instead of with a fixed number.
    int renderCount = 0;

protected:
    // The base class's answer is passed on unchanged, since the tests compare what
    // getFrameForTime() returns.
    int render() override
    {
        ++renderCount;
        return KVROpenGLPlayerView::render();
    }
};

// The window owns the view as its Qt parent, and view is only a plain pointer to it. Most tests
// turn the refresh timer off and call getFrameForTime() themselves, so that each tick happens at a
// known point.
class PlayerViewTest : public ::testing::Test
{
protected:
    // A shown window of that size, filled by one view.
    CountingPlayerView *showView(QSize size, bool useDisplayLink)
    {
        window = std::make_unique<QWidget>();
        window->resize(size);
        view = new CountingPlayerView(window.get());
        // Chosen before the window is shown, because the timer starts along with the GL context.
        view->setUseDisplayLink(useDisplayLink);
        view->setGeometry(QRect(QPoint(0, 0), size));
        window->show();
        // The event loop has to run before the context exists and the window is exposed; drawing
        // earlier would have no surface. A function that returns a value cannot use ASSERT, hence
        // EXPECT.
        EXPECT_TRUE(spinUntil([this] {
            return view->isValid() && window->windowHandle() && window->windowHandle()->isExposed();
        })) << "no GL window (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
        return view;
    }

    // The view's GL functions with its context current; doneCurrent() after.
    QOpenGLFunctions_3_3_Core *makeViewCurrent()
    {
        // GL calls act on the context current in this thread, so this comes before the functions
        // are fetched and used. The fetch gives null if the context has no 3.3 core functions,
        // which callers check where it matters.
        view->makeCurrent();
        return QOpenGLVersionFunctionsFactory::get<QOpenGLFunctions_3_3_Core>(view->context());
    }

    // RGBA bytes of a texture of the view's context, rows as uploaded.
    std::vector<uint8_t> readTexture(QOpenGLFunctions_3_3_Core *gl, GLuint texture, QSize *size)
    {
        // The size is asked of the texture itself, so the vector is large enough for whatever
        // glGetTexImage writes. The context must be current.
        GLint width = 0;
        GLint height = 0;
        gl->glBindTexture(GL_TEXTURE_2D, texture);
        gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
        gl->glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
        std::vector<uint8_t> bytes(std::size_t(width) * std::size_t(height) * 4);
        // Rows follow each other without padding, so row r starts at byte r × width × 4.
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, bytes.data());
        gl->glBindTexture(GL_TEXTURE_2D, 0);
        *size = QSize(width, height);
        return bytes;
    }

    void TearDown() override
    {
        // Deletes the view along with its parent window, after which the pointer would dangle and
        // is cleared. A test that deletes the view itself sets it to null first; Qt has then
        // already taken it off the window's list of children.
        window.reset();
        view = nullptr;
    }

    std::unique_ptr<QWidget> window;
    CountingPlayerView *view = nullptr;
};

std::shared_ptr<platform::PixelBuffer> uniformPicture(int width, int height, uint8_t luma)
{
    return make2vuyPicture(width, height, [luma](int, int) { return grey(luma); });
}

TEST_F(PlayerViewTest, FitsThePictureUprightOnBlack)
{
    showView(QSize(640, 480), false);
    // Top half white, bottom half mid grey (luma 126 gives RGB 128).
    view->setImageBuffer(make2vuyPicture(1920, 1080, [](int, int y) { return grey(y < 540 ? 235 : 126); }));
    ASSERT_EQ(view->getFrameForTime(), 0);

    const QImage image = view->grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(640, 480));
    // 640 × 360 in the middle: 60 black rows above and below.
    const struct {
        // The rows come in pairs on both sides of every edge, such as 59 and 60, so a shift by one
        // row or a picture drawn upside down is noticed.
        int y;
        int level;
    } rows[] = {{0, 0}, {59, 0}, {60, 255}, {239, 255}, {240, 128}, {419, 128}, {420, 0}, {479, 0}};
    for (const auto &row : rows) {
        for (int x : {0, 320, 639})
            EXPECT_NEAR(greyLevel(image.pixel(x, row.y)), row.level, 3) << "pixel " << x << ", " << row.y;
    }
}

TEST_F(PlayerViewTest, UploadsWholePixelPairsOnly)
{
    showView(QSize(640, 480), false);
    // This first picture only makes the texture. One RGBA texel carries two pixels as Cb, Y, Cr,
    // Y, so 721 pixels need 361 texels.
    view->setImageBuffer(uniformPicture(721, 16, 235));
    ASSERT_EQ(view->getFrameForTime(), 0);
    const GLuint texture = view->decodedTextureID();
    ASSERT_NE(texture, 0u);

    // The texture has room for 361 texels a row; mark the last one, which
    // holds only the odd 721st pixel and is never uploaded.
    QOpenGLFunctions_3_3_Core *gl = makeViewCurrent();
    ASSERT_NE(gl, nullptr);
    // Differs from the 128, 100, 128, 100 of the next picture and from its odd pixel, so an
    // overwritten texel cannot be mistaken for an untouched one.
    const std::array<uint8_t, 4> marker{1, 2, 3, 4};
    std::vector<uint8_t> column;
    for (int row = 0; row < 16; ++row)
        column.insert(column.end(), marker.begin(), marker.end());
    gl->glBindTexture(GL_TEXTURE_2D, texture);
    // Writes one texel column at x = 360, all 16 rows high, directly into the view's texture.
    gl->glTexSubImage2D(GL_TEXTURE_2D, 0, 360, 0, 1, 16, GL_RGBA, GL_UNSIGNED_BYTE, column.data());
    gl->glBindTexture(GL_TEXTURE_2D, 0);
    view->doneCurrent();

    // Luma 100 everywhere, 200 in the odd last pixel.
    view->setImageBuffer(make2vuyPicture(721, 16, [](int x, int) { return grey(x == 720 ? 200 : 100); }));
    ASSERT_EQ(view->getFrameForTime(), 0);
    // The marker only survives if the texture is reused; a new one would make the comparison below
    // meaningless.
    EXPECT_EQ(view->decodedTextureID(), texture) << "same size, same texture";

    gl = makeViewCurrent();
    QSize size;
    const std::vector<uint8_t> texels = readTexture(gl, texture, &size);
    view->doneCurrent();
    // Stops the test on another size, because the offsets below assume 361 texels a row.
    ASSERT_EQ(size, QSize(361, 16));
    for (int row = 0; row < 16; ++row) {
        const uint8_t *line = texels.data() + std::size_t(row) * 361 * 4;
        const std::array<uint8_t, 4> first{line[0], line[1], line[2], line[3]};
        // Texel 359 holds pixels 718 and 719, the last whole pair. Texel 360 would begin with
        // pixel 720.
        const std::array<uint8_t, 4> lastPair{line[359 * 4], line[359 * 4 + 1], line[359 * 4 + 2], line[359 * 4 + 3]};
        const std::array<uint8_t, 4> beyond{line[360 * 4], line[360 * 4 + 1], line[360 * 4 + 2], line[360 * 4 + 3]};
        EXPECT_EQ(first, (std::array<uint8_t, 4>{128, 100, 128, 100})) << "row " << row;
        EXPECT_EQ(lastPair, (std::array<uint8_t, 4>{128, 100, 128, 100})) << "row " << row;
        EXPECT_EQ(beyond, marker) << "row " << row << ": 720 columns uploaded, not 722";
    }
}

TEST_F(PlayerViewTest, TicksDrawOnlyANewPicture)
{
    showView(QSize(320, 240), false);
    // Showing the window may already have drawn, so the count is taken here and not assumed to be
    // zero.
    const int rendersAtStart = view->renderCount;
    EXPECT_EQ(view->getFrameForTime(), KVROpenGLPlayerView::kNothingToDraw) << "no picture yet";
    EXPECT_EQ(view->renderCount, rendersAtStart);

    // Pictures come from the owner's thread or queue.
    std::thread owner([this] { view->setImageBuffer(uniformPicture(320, 240, 235)); });
    // Joining guarantees that the picture is set before the tick that should find it.
    owner.join();
    EXPECT_EQ(view->getFrameForTime(), 0);
    EXPECT_EQ(view->renderCount, rendersAtStart + 1);
    EXPECT_EQ(view->getFrameForTime(), KVROpenGLPlayerView::kNothingToDraw) << "drawn already";
    EXPECT_EQ(view->getFrameForTime(), KVROpenGLPlayerView::kNothingToDraw);
    EXPECT_EQ(view->renderCount, rendersAtStart + 1);
    EXPECT_NEAR(greyLevel(view->grabFramebuffer().pixel(160, 120)), 255, 3);

    // Of two pictures set between ticks, the newer is shown.
    view->setImageBuffer(uniformPicture(320, 240, 16));
    view->setImageBuffer(uniformPicture(320, 240, 126));
    // Read again because grabFramebuffer() above paints the view and may have raised the count.
    const int rendersBefore = view->renderCount;
    EXPECT_EQ(view->getFrameForTime(), 0);
    // One draw for two pictures: the black one with luma 16 was replaced before a tick came and is
    // never drawn.
    EXPECT_EQ(view->renderCount, rendersBefore + 1);
    EXPECT_NEAR(greyLevel(view->grabFramebuffer().pixel(160, 120)), 128, 3);
}

TEST_F(PlayerViewTest, WithoutAPictureItAnswersNothingToDrawOnBlack)
{
    showView(QSize(320, 240), false);
    EXPECT_EQ(view->drawView(), KVROpenGLPlayerView::kNothingToDraw);
    // Textures are made when the first picture is drawn, so no name exists yet.
    EXPECT_EQ(view->decodedTextureID(), 0u);
    const QImage image = view->grabFramebuffer();
    ASSERT_EQ(image.size(), QSize(320, 240));
    // One sum for all 76800 pixels gives a single failure message where a check per pixel could
    // give thousands. The mask leaves out alpha, which is not part of being black.
    int lit = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x)
            lit += (image.pixel(x, y) & 0xffffff) != 0 ? 1 : 0;
    }
    EXPECT_EQ(lit, 0);
}

TEST_F(PlayerViewTest, RemakesTextureAndBlurFrameBufferOnlyForANewSize)
{
    showView(QSize(320, 240), false);
    // Reads the names from the view at each call, so the results before and after a picture can be
    // compared.
    auto names = [this] {
        return std::array<GLuint, 3>{view->decodedTextureID(), view->blurredTextureID(), view->blurFrameBufferID()};
    };
    view->setImageBuffer(uniformPicture(64, 48, 235));
    ASSERT_EQ(view->getFrameForTime(), 0);
    const std::array<GLuint, 3> first = names();
    for (GLuint name : first)
        EXPECT_NE(name, 0u);

    view->setImageBuffer(uniformPicture(64, 48, 16));
    ASSERT_EQ(view->getFrameForTime(), 0);
    EXPECT_EQ(names(), first) << "same size: reused";

    view->setImageBuffer(uniformPicture(128, 96, 16));
    ASSERT_EQ(view->getFrameForTime(), 0);
    const std::array<GLuint, 3> second = names();
    // Textures and frame buffers are named apart.
    for (std::size_t i = 0; i < 2; ++i) {
        // Each new texture is compared with both old ones, as GL draws all texture names from one
        // pool. A frame buffer may have the same number as a texture, so it is compared only with
        // the old frame buffer.
        EXPECT_NE(second[i], first[0]) << "texture " << i << " is new";
        EXPECT_NE(second[i], first[1]) << "texture " << i << " is new";
    }
    EXPECT_NE(second[2], first[2]) << "the frame buffer is new";
    EXPECT_EQ(view->decompressedImageSize(), QSizeF(128, 96));

    // The deletion checks depend on the names being different: if GL had given out an old name
    // again, it would belong to a live object.
    QOpenGLFunctions_3_3_Core *gl = makeViewCurrent();
    EXPECT_FALSE(gl->glIsTexture(first[0])) << "the old picture texture is deleted";
    EXPECT_FALSE(gl->glIsTexture(first[1])) << "the old blur texture is deleted";
    EXPECT_FALSE(gl->glIsFramebuffer(first[2])) << "the old blur frame buffer is deleted";
    QSize size;
    readTexture(gl, second[0], &size);
    // 128 pixels across make 64 texels, while the height stays 96. The blur texture has the same
    // packed layout.
    EXPECT_EQ(size, QSize(64, 96)) << "'2vuy': one texel per pixel pair";
    readTexture(gl, second[1], &size);
    EXPECT_EQ(size, QSize(64, 96));
    view->doneCurrent();
}

TEST_F(PlayerViewTest, DeinterlacingBlendsTheTwoFields)
{
    showView(QSize(320, 240), false);
    // Upper field white, lower field black, drawn 1:1.
    const auto fields = make2vuyPicture(320, 240, [](int, int y) { return grey(y % 2 == 0 ? 235 : 16); });
    view->setImageBuffer(fields);
    ASSERT_EQ(view->getFrameForTime(), 0);
    QImage image = view->grabFramebuffer();
    for (int x : {10, 160, 310}) {
        EXPECT_NEAR(greyLevel(image.pixel(x, 100)), 255, 3) << x;
        EXPECT_NEAR(greyLevel(image.pixel(x, 101)), 0, 3) << x;
    }

    view->setShouldDeinterlace(true);
    // The same picture is set once more because a tick draws only when a new one has been handed
    // over; changing the setting alone is not relied on.
    view->setImageBuffer(fields);
    ASSERT_EQ(view->getFrameForTime(), 0);
    image = view->grabFramebuffer();
    // Each line with a quarter of the lines above and below: mid grey.
    for (int y : {100, 101, 150}) {
        for (int x : {10, 160, 310})
            EXPECT_NEAR(greyLevel(image.pixel(x, y)), 128, 3) << x << ", " << y;
    }
}

TEST_F(PlayerViewTest, TheRefreshTimerFollowsTheWindowAndTheView)
{
    showView(QSize(320, 240), true);
    EXPECT_TRUE(view->isDisplayLinkRunning()) << "started with the GL context";
    const int before = view->renderCount;
    view->setImageBuffer(uniformPicture(320, 240, 235));
    // No tick is called by hand here; running the event loop is enough to get the picture drawn.
    EXPECT_TRUE(spinUntil([this, before] { return view->renderCount > before; })) << "a tick draws the picture";
    const GLuint texture = view->decodedTextureID();
    ASSERT_NE(texture, 0u);

    window->close();
    EXPECT_TRUE(spinUntil([this] { return !view->isDisplayLinkRunning(); })) << "stopped when the window closes";
    // The view outlives the closed window, and this call starts its timer again without the window
    // being shown.
    view->viewWillAppear();
    EXPECT_TRUE(view->isDisplayLinkRunning());

    // QPointer turns null when its object is destroyed, so the check after the delete reads no
    // freed memory.
    const QPointer<QTimer> timer = view->displayLinkTimer();
    ASSERT_FALSE(timer.isNull());
    delete view;
    view = nullptr;
    EXPECT_TRUE(timer.isNull()) << "the timer goes with the view";

    // The view's objects live in the process's share group.
    KVROpenGLContext probe;
    // The view's own context is gone by now, so another context of the same share group has to be
    // asked about the texture name.
    ASSERT_TRUE(probe.isValid());
    // The context is itself the lock, held for as long as its functions are used.
    std::lock_guard locker(probe);
    EXPECT_FALSE(probe.functions()->glIsTexture(texture)) << "the picture's texture is deleted";
}

TEST_F(PlayerViewTest, AClosedWindowThatRefusesToCloseKeepsTheTimer)
{
    class StubbornWindow : public QWidget
    {
    protected:
        // Ignoring the event refuses the close, so the window stays open and its view still needs
        // refreshing.
        void closeEvent(QCloseEvent *event) override { event->ignore(); }
    };
    window = std::make_unique<StubbornWindow>();
    window->resize(320, 240);
    view = new CountingPlayerView(window.get());
    view->setGeometry(0, 0, 320, 240);
    window->show();
    // setUseDisplayLink() is not called here, so this also shows that the timer is used by
    // default.
    ASSERT_TRUE(spinUntil([this] { return view->isValid() && view->isDisplayLinkRunning(); }));
    window->close();
    // Gives a stop that is triggered late, through the event loop, time to happen before the
    // check.
    spinFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(view->isDisplayLinkRunning());
}

TEST_F(PlayerViewTest, WithoutAUsableContextItSaysSoAndGoesOn)
{
    window = std::make_unique<QWidget>();
    window->resize(320, 240);
    view = new CountingPlayerView(window.get());
    // A format that gives no desktop GL 3.3 core context.
    QSurfaceFormat unusable = KVROpenGLPlayerView::viewFormat();
    unusable.setRenderableType(QSurfaceFormat::OpenGLES);
    unusable.setVersion(3, 0);
    // Must come before the window is shown, since Qt creates the context from the format set by
    // then.
    view->setFormat(unusable);
    view->setGeometry(0, 0, 320, 240);

    // Capturing begins before show() so that a message written while the context is being set up
    // is not missed.
    testing::internal::CaptureStderr();
    window->show();
    spinUntil([this] { return window->windowHandle() && window->windowHandle()->isExposed(); });
    view->setImageBuffer(uniformPicture(64, 48, 235));
    const int answer = view->getFrameForTime();
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_NE(console.find("No OpenGL pixel format\n"), std::string::npos) << console;
    // A picture is waiting, yet the answer is the same as for no picture: a caller on a timer can
    // go on ticking without a special case.
    EXPECT_EQ(answer, KVROpenGLPlayerView::kNothingToDraw);
    EXPECT_EQ(view->decodedTextureID(), 0u);
}

} // namespace
