#pragma once

#include "KVRIOLib/render/KVRGraphicContext.h"

#include <QSize>
#include <QtGui/qopengl.h>

#include <array>
#include <cstdint>
#include <vector>

class KVROpenGLContext;

// A developer's diagnostic of the conversion programs and of asynchronous
// read-back through a ring of pixel-pack buffers. It draws with the shared
// shader manager on the given context, reads the results back into memory
// (kept here for inspection) and writes progress texts on the console. It
// checks nothing itself; nothing in the running system calls it.
//
// yuvtorgb422 and rgba2yuv422 bring their own patterns and frame buffers.
// The other tests draw the developer's source image over the test size into
// the test frame buffers, which the developer supplies first (setImageSize,
// setFirstTexture, setTestFrameBuffer, setTestFrameBuffer2: 1920 x 1080).
//
// The object keeps a graphic context of the test size (output and view),
// fitted, with its projection, for tests that draw through one.
//
// Threads: the constructor takes the context's lock itself; every test runs
// on a thread that holds it. The object keeps a plain pointer to the context
// and is released before it. GL objects it made are handed to the context's
// deletion queues when it goes (any thread).
class KVRShaderTest
{
public:
    static constexpr int kPBOCount = 3;
    // The size testDeinterlacing blits to and testInterlacing draws over.
    static constexpr QSize kSecondFrameBufferSize{1920, 1080};
    // How long testPBO renders and reads.
    static constexpr int kPBOTestSeconds = 3;

    // Keeps the context; with it locked: builds the 2-D quad and runs
    // yuvtorgb422.
    explicit KVRShaderTest(KVROpenGLContext *openGLContext);
    ~KVRShaderTest();

    KVRShaderTest(const KVRShaderTest &) = delete;
    KVRShaderTest &operator=(const KVRShaderTest &) = delete;

    // What the developer supplies. The size also sizes rgbaBuffer (width x
    // height x 4 bytes) and becomes the graphic context's output and view
    // size (fitted, projection updated). The source image and the second
    // frame buffer stay the developer's; a supplied test frame buffer
    // replaces (and deletes) one the object made, and stays the developer's.
    void setImageSize(QSize size);
    void setFirstTexture(GLuint texture, GLenum target);
    void setTestFrameBuffer(GLuint frameBuffer, const std::array<GLuint, 3> &textures);
    void setTestFrameBuffer2(GLuint frameBuffer, const std::array<GLuint, 3> &textures);

    // The tests (context held by the caller).
    void yuvtorgb422();
    void rgba2yuv422();
    void testRGB2YUV422();
    void testDeinterlacing();
    void testInterlacing();
    void testBlur();
    void testYUV2RGB();
    void testRGB2YUV();
    void firsttestYUV422();
    void testYUV422();
    void testPBO();
    void pboInit();
    void pboTestRenderAction();
    void pboRead();
    void using_glReadPixels();

    // Results for the developer.
    QSize imageSize() const { return m_imageSize; }
    const KVRGraphicContext &graphicContext() const { return m_graphicContext; }
    const std::vector<uint8_t> &rgbaBuffer() const { return m_rgbaBuffer; }
    // The last test's own read-backs (yuvtorgb422: the 4:2:2 frame-buffer
    // texture, then the RGB picture; rgba2yuv422: the frame-buffer texture as
    // BGRA, then the source texture; firsttestYUV422 and testYUV422: the
    // frame-buffer texture as '2vuy').
    const std::vector<uint8_t> &readBack() const { return m_readBack; }
    const std::vector<uint8_t> &secondReadBack() const { return m_secondReadBack; }
    GLuint testFrameBuffer() const { return m_testFrameBuffer; }
    const std::array<GLuint, 3> &fboTextures() const { return m_fboTextures; }
    GLuint yuvTextureID() const { return m_yuvTextureID; }
    int deviceToDevicePBOIndex() const { return m_deviceToDevicePBOIndex; }
    int deviceToCPUPBOIndex() const { return m_deviceToCPUPBOIndex; }
    GLuint pbo(int index) const { return m_pbo[std::size_t(index)]; }
    int readCount() const { return m_readCount; }

private:
    bool hasTestImage(const char *test, bool needsSecondFrameBuffer) const;
    void drawQuad();
    void drawFirstTextureWithShader(uint64_t shader, const char *test);
    void replaceOwnTestFrameBuffer(QSize size);
    void makeYuvTexture(uint32_t pattern);
    void deleteOwnTestFrameBuffer();
    void deleteYuvTexture();
    void deletePBOs();

    GLuint m_vertexArrayObject = 0;
    GLuint m_vertexBufferObject = 0;
    KVROpenGLContext *openGLContext = nullptr; // not owned
    std::array<GLuint, 3> m_fboTextures{};
    std::array<GLuint, 3> m_fboTextures2{};
    QSize m_imageSize;
    GLuint m_testFrameBuffer = 0;
    GLuint m_testFrameBuffer2 = 0;
    bool m_ownsTestFrameBuffer = false; // made by yuvtorgb422 or rgba2yuv422
    GLuint m_firstTexture = 0;
    GLenum m_target = GL_TEXTURE_2D;
    GLuint m_yuvTextureID = 0; // owned
    KVRGraphicContext m_graphicContext;
    std::array<GLuint, kPBOCount> m_pbo{};
    int m_deviceToDevicePBOIndex = 0;
    int m_deviceToCPUPBOIndex = 1;
    std::vector<uint8_t> m_rgbaBuffer;
    int m_readCount = 0;
    std::vector<uint8_t> m_readBack;
    std::vector<uint8_t> m_secondReadBack;
};
