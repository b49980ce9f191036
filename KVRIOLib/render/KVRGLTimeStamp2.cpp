/*
 * Measures GPU time as the difference of two GL_TIMESTAMP queries, one written at markIn and one
 * at markOut. Neither is ever an active query, so several timers can overlap on one context.
 * elapsed polls for the later stamp with a time limit, then reads both and caches the difference.
 * The queries belong to the context current in create, and the destructor deletes them only there.
 */
#include "KVRIOLib/render/KVRGLTimeStamp2.h"

#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"

#include <QOpenGLContext>
#include <QOpenGLFunctions_3_3_Core>

#include <thread>

std::unique_ptr<KVRGLTimeStamp2> KVRGLTimeStamp2::create(const QString &description, const void *object,
                                                         bool markIn)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return nullptr;
    GLuint queries[2] = {0, 0};
    gl->glGenQueries(2, queries);
    // Both names are needed; if only one was given, it is returned to GL before giving up.
    if (queries[0] == 0 || queries[1] == 0) {
        for (GLuint query : queries) {
            if (query != 0)
                gl->glDeleteQueries(1, &query);
        }
        return nullptr;
    }
    std::unique_ptr<KVRGLTimeStamp2> timer(new KVRGLTimeStamp2());
    timer->m_description = description;
    timer->m_item = object;
    timer->m_queries[0] = queries[0];
    timer->m_queries[1] = queries[1];
    timer->m_context = QOpenGLContext::currentContext();
    if (markIn)
        timer->markIn();
    return timer;
}

KVRGLTimeStamp2::~KVRGLTimeStamp2()
{
    if (!m_context)
        return; // the context went, and its queries with it
    // Another context may use the same numbers for its own queries, so they are deleted only in
    // the context that made them.
    if (QOpenGLContext::currentContext() != m_context) {
        KVRConsole::logf("KVRGLTimeStamp2 \"%s\" released without its context current: queries %u and %u left to "
                         "the context",
                         qUtf8Printable(m_description), m_queries[0], m_queries[1]);
        return;
    }
    KVROpenGLUtility::functions()->glDeleteQueries(2, m_queries);
}

void KVRGLTimeStamp2::markIn()
{
    if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions())
        gl->glQueryCounter(m_queries[0], GL_TIMESTAMP);
}

void KVRGLTimeStamp2::markOut()
{
    if (QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions())
        gl->glQueryCounter(m_queries[1], GL_TIMESTAMP);
}

uint64_t KVRGLTimeStamp2::elapsed()
{
    if (m_elapsed != 0)
        return m_elapsed;
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    if (!gl)
        return 0;

    // Bounded: a query that never completes (no markOut, a lost context)
    // must not hold the rendering thread for ever.
    const auto deadline = std::chrono::steady_clock::now() + kResultTimeout;
    // Only the second query is polled, since markOut issues it after the first.
    GLint available = GL_FALSE;
    for (;;) {
        gl->glGetQueryObjectiv(m_queries[1], GL_QUERY_RESULT_AVAILABLE, &available);
        // Availability is tested before the clock, so a result that arrives with the last poll
        // still counts.
        if (available || std::chrono::steady_clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(1));
    }
    // Nothing is stored on a timeout, so the next call polls again and may wait the full limit
    // once more.
    if (!available) {
        KVRConsole::logf("KVRGLTimeStamp2 \"%s\": no GPU timestamp after %lld ms", qUtf8Printable(m_description),
                         static_cast<long long>(kResultTimeout.count()));
        return 0;
    }
    GLuint64 in = 0;
    GLuint64 out = 0;
    gl->glGetQueryObjectui64v(m_queries[0], GL_QUERY_RESULT, &in);
    gl->glGetQueryObjectui64v(m_queries[1], GL_QUERY_RESULT, &out);
    // The stamps are kept even when one is zero and no difference is stored.
    m_inTimeStamp = in;
    m_outTimeStamp = out;
    // Zero counts as no timestamp. With in = 5000000 and out = 5250000, 250000 ns is stored and
    // logInUsec prints 250.000000 us.
    if (in != 0 && out != 0)
        m_elapsed = out - in;
    return m_elapsed;
}

void KVRGLTimeStamp2::logInUsec()
{
    KVRConsole::logf("%f us", double(elapsed()) / 1000.0);
}
