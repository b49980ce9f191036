#pragma once

#include "platform/FourCC.h"
#include "platform/PixelBuffer.h"

#include <QOpenGLWidget>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QTimer>
#include <QtGui/qopengl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class KVRShaderManager;
class QOpenGLFunctions_3_3_Core;

// A view that shows one decoded picture ('2vuy' from a decoder or session),
// scaled to fit with its aspect ratio kept, on black. It has its own GL
// context (3.3 core, double buffered, 24-bit depth, swap interval 1; shared
// with the application's global share context when the program asks for
// one, Qt::AA_ShareOpenGLContexts, as ours does) and its own shader manager
// with the '2vuy'-to-RGB program and the deinterlacing blur, which can run
// first as a pass of its own into a frame buffer of the picture's size.
//
// A timer at the screen's refresh rate stands for a display link: each tick
// (getFrameForTime) redraws only when a new picture has been set since the
// last draw, and answers kNothingToDraw otherwise. It starts when the GL
// context is first made (initializeGL) and with viewWillAppear, and stops
// when the view's window closes (viewWillDisappear) and when the view goes.
//
//     auto *view = new KVROpenGLPlayerView(parent);
//     view->setImageBuffer(picture);        // any thread
//     ... the next tick draws it
//
// Threads. setImageBuffer and setShouldDeinterlace may be called from any
// thread or queue: the picture (kept alive by its shared pointer) waits
// under a lock and is uploaded at the next draw, on the GUI thread with the
// view's context current, so uploading and drawing never overlap. A picture
// set while a draw runs is drawn at the next tick. Everything else belongs
// to the GUI thread (asserted where it touches GL).
//
// GL objects are made in initializeGL and deleted with the view's context
// current when the context is about to go (the view being destroyed, or
// moved to another window, which makes a new context and calls
// initializeGL again).
class KVROpenGLPlayerView : public QOpenGLWidget
{
    Q_OBJECT

public:
    // What a tick answers when it had nothing to draw.
    static constexpr int kNothingToDraw = -6660;

    explicit KVROpenGLPlayerView(QWidget *parent = nullptr);
    // Stops the timer and deletes the picture's texture and the other GL
    // objects with the context current.
    ~KVROpenGLPlayerView() override;

    // The format the view asks for: 3.3 core, double buffer, 24-bit depth,
    // swap interval 1.
    static QSurfaceFormat viewFormat();

    // Whether initializeGL starts the refresh timer; true at first. Set it
    // before the view is first shown.
    bool useDisplayLink() const { return m_useDisplayLink; }
    void setUseDisplayLink(bool use) { m_useDisplayLink = use; }

    // Keeps the picture for the next draw (a newer one replaces a picture
    // not drawn yet) and marks the view as having something to draw. A null
    // picture is ignored. Any thread.
    virtual void setImageBuffer(std::shared_ptr<platform::PixelBuffer> imageBuffer);
    // Runs the blur pass before drawing from the next draw on. Any thread.
    void setShouldDeinterlace(bool deinterlace);
    bool shouldDeinterlace() const { return m_mnShouldBlurBeforeResize; }

    // One tick: kNothingToDraw when the picture has been drawn, otherwise
    // drawView's answer. GUI thread.
    int getFrameForTime();
    // Redraws now into the view's frame buffer, which the window shows at
    // its next composition, and answers render's result; kNothingToDraw
    // when the view cannot draw (not shown, or without GL). GUI thread.
    int drawView();

    // Start the refresh timer when it is not running; stop it when it is.
    // GUI thread.
    virtual void viewWillAppear();
    virtual void viewWillDisappear();
    bool isDisplayLinkRunning() const;

    // Sets the picture's size: when it differs, the picture's texture and
    // the blur pass's frame buffer are made anew for it (none for a zero
    // size) and the old ones deleted. Makes the context current itself when
    // it is not. GUI thread; nothing happens before the context exists.
    void setDecompressedImageSize(QSizeF size);
    QSizeF decompressedImageSize() const { return m_DecompressedImageSize; }

    // The drawable's size in device pixels.
    QSize viewSize() const { return QSize(int(m_mnViewWidth), int(m_mnViewHeight)); }
    // GL names (diagnostics, tests): the picture's texture, the blur pass's
    // frame buffer and its texture; 0 when not made.
    GLuint decodedTextureID() const { return m_mnDecodedTextureID; }
    GLuint blurFrameBufferID() const { return m_mnFrameBufferID; }
    GLuint blurredTextureID() const { return m_mnBlurredTextureID; }
    // The refresh timer (tests): null once the view is gone.
    QTimer *displayLinkTimer() const { return m_displayLink; }

protected:
    // Draws the current picture (uploading a new one first) into the bound
    // frame buffer: black, then the picture fitted and centred. Answers 0,
    // or kNothingToDraw when there is no picture. GUI thread, context current.
    virtual int render();

    // Drops a picture set but not drawn yet and marks the view as having
    // nothing new to draw (its clip is being replaced). Any thread.
    void markImageBufferAsDrawn();

    void initializeGL() override;
    void resizeGL(int width, int height) override;
    void paintGL() override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    // The drawing program (the '2vuy'-to-RGB 2-D pass).
    uint64_t m_mnShaderProgram;

private:
    void initGL();
    void cleanupGL();
    void resizeWithWidth(uint32_t width, uint32_t height);
    void updateTexture(platform::PixelBuffer &imageBuffer);
    GLuint createTexture(QSizeF size);
    void initFrameBuffer(QSizeF size, GLuint *frameBuffer, GLuint *blurredTexture);
    void blur();
    void updateVertexPositionsWithRect(const QRectF &rect);
    QRectF getVerticeRectFromRect(const QRectF &rect) const;
    void bindViewFrameBuffer();
    void watchWindow();

    QOpenGLFunctions_3_3_Core *m_gl = nullptr; // of the view's context; null without GL

    // Refresh timer and window watching (GUI thread).
    bool m_useDisplayLink = true;
    QPointer<QTimer> m_displayLink;
    QPointer<QWidget> m_watchedWindow;
    bool m_reportedNoContext = false;

    // GL state (GUI thread, context current).
    uint32_t m_mnViewWidth = 0;
    uint32_t m_mnViewHeight = 0;
    platform::FourCC m_mnBufferFormat;
    GLuint m_mnFrameBufferID = 0;
    GLuint m_mnVertexBufferObject = 0;
    GLuint m_mnVertexArrayObject = 0;
    QSizeF m_DecompressedImageSize;
    QRectF m_PreviousRenderingRect;
    std::unique_ptr<KVRShaderManager> m_mpShaderManager;
    GLuint m_mnDecodedTextureID = 0;
    GLenum m_mnDecodedTextureTarget = 0;
    GLuint m_mnBlurredTextureID = 0;
    GLenum m_mnBlurredTextureTarget = 0;
    GLuint m_mnBlurVertexBufferObject = 0;
    GLuint m_mnBlurVertexArrayObject = 0;
    bool m_frameBufferHoldsDraw = false; // drawn by drawView, not shown yet

    // Shared with the threads that set pictures.
    std::atomic<bool> m_mnShouldBlurBeforeResize{false};
    std::atomic<bool> m_imageBufferHasBeenDrawn{true};
    std::mutex m_pictureMutex;
    std::shared_ptr<platform::PixelBuffer> m_pendingPicture; // guarded by m_pictureMutex
};
