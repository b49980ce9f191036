#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItem.h"

#include <QOpenGLContext>

#include <thread>

namespace vantelo::test {

void GraphicItemGLTest::SetUp()
{
    context = std::make_shared<KVROpenGLContext>();
    ASSERT_TRUE(context->isValid()) << "no GL 3.3 core context (run under xvfb-run with QT_QPA_PLATFORM=xcb)";
    ASSERT_NE(context->functions(), nullptr);
    locker = std::unique_lock<KVROpenGLContext>(*context);
    ASSERT_EQ(QOpenGLContext::currentContext(), context->openGLContext());
}

void GraphicItemGLTest::TearDown()
{
    if (locker.owns_lock()) {
        if (gl()) {
            EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "a GL error was left behind";
        }
        context->cleanup();
        locker.unlock();
    }
    locker = {};
    context.reset();
}

void GraphicItemGLTest::onRenderingThread(const std::function<void()> &function)
{
    locker.unlock();
    std::thread rendering([&] {
        std::lock_guard hold(*context);
        function();
    });
    rendering.join();
    locker.lock();
}

GLint GraphicItemGLTest::vertexBufferSize(const KVRCGItem &item)
{
    GLint size = 0;
    gl()->glBindBuffer(GL_ARRAY_BUFFER, item.vertexBufferObject());
    gl()->glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_SIZE, &size);
    gl()->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return size;
}

std::vector<GLVertex3D> GraphicItemGLTest::readVertexBuffer(const KVRCGItem &item)
{
    const GLint size = vertexBufferSize(item);
    std::vector<GLVertex3D> records(std::size_t(size) / sizeof(GLVertex3D));
    gl()->glBindBuffer(GL_ARRAY_BUFFER, item.vertexBufferObject());
    gl()->glGetBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(records.size() * sizeof(GLVertex3D)), records.data());
    gl()->glBindBuffer(GL_ARRAY_BUFFER, 0);
    return records;
}

StderrCapture::StderrCapture()
{
    testing::internal::CaptureStderr();
}

StderrCapture::~StderrCapture()
{
    lines();
}

QStringList StderrCapture::lines()
{
    if (m_capturing) {
        m_capturing = false;
        m_lines = QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
        if (!m_lines.isEmpty() && m_lines.last().isEmpty())
            m_lines.removeLast();
    }
    return m_lines;
}

qsizetype StderrCapture::count(const QString &line)
{
    return lines().count(line);
}

} // namespace vantelo::test
