#pragma once

// A real GL context for the rendering tests (Mesa's llvmpipe under Xvfb
// here), held locked by the test body, and helpers that read pixels back.

#include "KVRIOLib/render/KVROpenGLContext.h"

#include <gtest/gtest.h>

#include <QOpenGLFunctions_3_3_Core>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace vantelo::test {

class GLContextTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QOpenGLFunctions_3_3_Core *gl() const { return context->functions(); }

    // A linked program of the two sources (fails the test when it does not
    // build); the caller deletes it.
    GLuint buildProgram(const char *vertexSource, const char *fragmentSource);
    // The RGBA bytes of level 0 of a 2-D texture, read through a frame
    // buffer, rows bottom first.
    std::vector<uint8_t> readTexture(GLuint texture, int width, int height);
    // The RGBA bytes of the read buffer of the bound frame buffer.
    std::vector<uint8_t> readPixels(int width, int height);

    std::unique_ptr<KVROpenGLContext> context;
    std::unique_lock<KVROpenGLContext> locker;
};

} // namespace vantelo::test
