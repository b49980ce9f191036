/*
 * Measures the GPU time of a stretch of commands with a single GL_TIME_ELAPSED query. create
 * reserves the query and remembers the current context, markIn and markOut bracket the commands,
 * and elapsed fetches the result and caches it. The destructor deletes the query only while that
 * same context is current.
 */
#include "KVRIOLib/render/KVRGLTimeStamp.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

std::unique_ptr<KVRGLTimeStamp> KVRGLTimeStamp::create(const QString &description, const void *object, bool markIn)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return nullptr;
    GLuint query = 0;
    gl->glGenQueries(1, &query);
    // The name stays 0 when GL hands out none, so 0 serves as the failure test.
    if (query == 0)
        return nullptr;
    std::unique_ptr<KVRGLTimeStamp> timer(new KVRGLTimeStamp());
    timer->m_description = description;
    timer->m_item = object;
    timer->m_query = query;
    timer->m_context = QOpenGLContext::currentContext();
    if (markIn)
        timer->markIn();
    return timer;
}

KVRGLTimeStamp::~KVRGLTimeStamp()
{
    if (!m_context)
        return; // the context went, and its queries with it
    // Query names are not shared between contexts: deleting this number in another context could
    // remove an unrelated query there.
    if (QOpenGLContext::currentContext() != m_context) {
        KVRConsole::logf("KVRGLTimeStamp \"%s\" released without its context current: query %u left to the context",
                         qUtf8Printable(m_description), m_query);
        return;
    }
    KVROpenGLUtility::functions()->glDeleteQueries(1, &m_query);
}

void KVRGLTimeStamp::markIn()
{
    if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions())
        gl->glBeginQuery(GL_TIME_ELAPSED, m_query);
}

void KVRGLTimeStamp::markOut()
{
    // glEndQuery takes only the target, so it ends whichever time-elapsed query is active on the
    // context; markOut must therefore pair with this timer's own markIn.
    if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions())
        gl->glEndQuery(GL_TIME_ELAPSED);
}

bool KVRGLTimeStamp::isAvailable() const
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return false;
    GLuint available = GL_FALSE;
    gl->glGetQueryObjectuiv(m_query, GL_QUERY_RESULT_AVAILABLE, &available);
    return available != GL_FALSE;
}

uint64_t KVRGLTimeStamp::elapsed()
{
    // Zero means "not read yet". Once a non-zero value is stored it stays, even if markIn and
    // markOut run again, so a timer gives one reading.
    if (m_elapsed == 0) {
        if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions()) {
            GLuint64 result = 0;
            gl->glGetQueryObjectui64v(m_query, GL_QUERY_RESULT, &result);
            m_elapsed = result;
        }
    }
    return m_elapsed;
}

void KVRGLTimeStamp::logInUsec()
{
    // Calls elapsed and so may wait for the GPU. 1500 ns prints as 1.500000 us.
    KVRConsole::logf("%f us", double(elapsed()) / 1000.0);
}
