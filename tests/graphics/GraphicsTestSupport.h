#pragma once

// Helpers of the graphic-item tests: a real GL context (Mesa's llvmpipe
// under Xvfb here) shared the way the compositor hands it to its items,
// held locked by the test body; the vertex buffer of an item read back from
// GL; the console lines written meanwhile.

#include "KVRIOLib/graphics/GLVertex3D.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "OwnProcess.h"

#include <gtest/gtest.h>

#include <QOpenGLFunctions_3_3_Core>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class KVRCGItem;

namespace vantelo::test {

class GraphicItemGLTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    QOpenGLFunctions_3_3_Core *gl() const { return context->functions(); }

    // Runs the function on another thread that holds the context meanwhile,
    // as the rendering queue does; the test body holds it again afterwards.
    void onRenderingThread(const std::function<void()> &function);

    // The records of the item's vertex buffer as GL holds them (as many as
    // the buffer's size allows).
    std::vector<GLVertex3D> readVertexBuffer(const KVRCGItem &item);
    // The buffer's size in bytes.
    GLint vertexBufferSize(const KVRCGItem &item);

    std::shared_ptr<KVROpenGLContext> context;
    std::unique_lock<KVROpenGLContext> locker;
};

// The lines written to standard error (where the console notes go) while
// it lives; one capture at a time.
class StderrCapture
{
public:
    StderrCapture();
    ~StderrCapture();
    // Ends the capture (once) and answers the lines.
    QStringList lines();
    qsizetype count(const QString &line);

private:
    bool m_capturing = true;
    QStringList m_lines;
};

} // namespace vantelo::test
