/*
 * Keeps graphics tests apart from one another and gives them access to GL and stderr. A listener
 * that registers itself at program start saves and restores the item defaults around the tests,
 * while the fixture holds a locked GL context from SetUp to TearDown. The buffer readers use that
 * context on the calling thread; onRenderingThread lends it to another thread and takes it back.
 */
#include "GraphicsTestSupport.h"

#include "KVRIOLib/graphics/KVRCGItem.h"
#include "KVRIOLib/graphics/KVRCGItemDefaults.h"
#include "KVRIOLib/graphics/KVRCGWebFeedSource.h"
#include "platform/Defaults.h"

#include <QOpenGLContext>

#include <thread>

namespace vantelo::test {

namespace {

// The item defaults are one dictionary for the whole process, and many tests
// empty it or set values of their own: each test here leaves it, and the
// user's stored copy, as it found them. What classes register once per
// process is registered before the first look, so that a test that empties
// the dictionary cannot take it from the tests after it.
class ItemDefaultsKeeper : public testing::EmptyTestEventListener
{
public:
    void OnTestStart(const testing::TestInfo &) override
    {
        // Remembered for OnTestEnd, which must not restore from a snapshot that was not taken for
        // this test.
        m_keeping = !inAProcessOfItsOwn();
        if (!m_keeping)
            return;
        KVRCGItem::create()->applyDefaultAnimations();
        KVRCGWebFeedSource::create();
        m_dictionary = KVRCGItemDefaults::shared().defaultsDictionary();
        m_stored = platform::Defaults::standard().value(KVRCGItemDefaults::kUserDefaultsKey);
    }

    void OnTestEnd(const testing::TestInfo &) override
    {
        if (!m_keeping)
            return;
        KVRCGItemDefaults &defaults = KVRCGItemDefaults::shared();
        if (defaults.defaultsDictionary() != m_dictionary) {
            // Writing back the saved keys alone would leave those the test added, hence the reset
            // first.
            defaults.resetItemsDefaults();
            for (auto it = m_dictionary.cbegin(); it != m_dictionary.cend(); ++it)
                defaults.setDefaultValue(it.value(), it.key(), false);
        }
        // The stored copy comes second, so that any change the dictionary's restoring made to it
        // is undone too.
        platform::Defaults &standard = platform::Defaults::standard();
        if (standard.value(KVRCGItemDefaults::kUserDefaultsKey) != m_stored) {
            // An invalid value means nothing was stored before the test, so the key is removed.
            if (m_stored.isValid())
                standard.setValue(KVRCGItemDefaults::kUserDefaultsKey, m_stored);
            else
                standard.removeObject(KVRCGItemDefaults::kUserDefaultsKey);
        }
    }

private:
    bool m_keeping = false;
    QVariantMap m_dictionary;
    QVariant m_stored;
};

// Runs during static initialization, before main. The listener list takes ownership of the keeper.
const bool g_keeperAdded = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new ItemDefaultsKeeper);
    return true;
}();

} // namespace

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
    // TearDown also runs after a failed assertion in SetUp, when the lock may never have been
    // taken.
    if (locker.owns_lock()) {
        if (gl()) {
            EXPECT_EQ(gl()->glGetError(), GLenum(GL_NO_ERROR)) << "a GL error was left behind";
        }
        context->cleanup();
        locker.unlock();
    }
    // The lock refers to the context, so it goes first.
    locker = {};
    context.reset();
}

void GraphicItemGLTest::onRenderingThread(const std::function<void()> &function)
{
    // The other thread locks the same context; keeping it here would make join() wait forever. The
    // function must not throw, as an exception leaving a std::thread ends the process.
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
    // The division rounds down: a buffer of two and a half records yields two.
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
    // Ends a capture the test never read, or stderr would stay redirected for later tests.
    lines();
}

QStringList StderrCapture::lines()
{
    // The first call ends the capture; later calls return the same lines.
    if (m_capturing) {
        m_capturing = false;
        m_lines = QString::fromStdString(testing::internal::GetCapturedStderr()).split(QLatin1Char('\n'));
        // "a\nb\n" splits into "a", "b" and an empty string, which is dropped; an empty capture
        // likewise gives no lines.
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
