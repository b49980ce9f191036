#pragma once

#include <QPointer>
#include <QString>
#include <QtGui/qopengl.h>

#include <chrono>
#include <cstdint>
#include <memory>

class QOpenGLContext;

// A GPU timer over a stretch of GL commands with two timestamp queries, one
// recorded at markIn and one at markOut. Unlike KVRGLTimeStamp these may
// nest and overlap.
//
// Threads: as KVRGLTimeStamp: GL calls on the context current at creation,
// held by the caller; released with that context current.
class KVRGLTimeStamp2
{
public:
    // How long elapsed() waits for the GPU before it gives up for this call.
    static constexpr std::chrono::milliseconds kResultTimeout{2000};

    // A timer, or none when GL gives fewer than two query names.
    static std::unique_ptr<KVRGLTimeStamp2> create(const QString &description, const void *object, bool markIn);
    ~KVRGLTimeStamp2();

    KVRGLTimeStamp2(const KVRGLTimeStamp2 &) = delete;
    KVRGLTimeStamp2 &operator=(const KVRGLTimeStamp2 &) = delete;

    void markIn();
    void markOut();
    // Nanoseconds out - in. While nothing is stored, waits for the second
    // timestamp (polling every microsecond, at most kResultTimeout), reads
    // both and stores the difference when both are non-zero; a call that
    // stores nothing returns 0 and the next one reads again.
    uint64_t elapsed();
    void logInUsec();

    QString description() const { return m_description; }
    const void *item() const { return m_item; }
    // GPU timestamps in nanoseconds, once elapsed() has read them.
    uint64_t inTimeStamp() const { return m_inTimeStamp; }
    uint64_t outTimeStamp() const { return m_outTimeStamp; }

private:
    KVRGLTimeStamp2() = default;

    QString m_description;
    const void *m_item = nullptr; // not owned
    GLuint m_queries[2] = {0, 0};
    uint64_t m_inTimeStamp = 0;
    uint64_t m_outTimeStamp = 0;
    uint64_t m_elapsed = 0;
    QPointer<QOpenGLContext> m_context; // the context that owns the queries
};
