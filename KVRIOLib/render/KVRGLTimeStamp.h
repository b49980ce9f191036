#pragma once

#include <QPointer>
#include <QString>
#include <QtGui/qopengl.h>

#include <cstdint>
#include <memory>

class QOpenGLContext;

// A GPU timer over a stretch of GL commands with one time-elapsed query:
// made (or markIn) right before the commands, markOut right after them,
// elapsed read later, once the GPU has run them. GL runs one time-elapsed
// query at a time, so these timers must not nest. The description and the
// measured object are for the developer reading the numbers.
//
// Threads: every operation but the accessors issues GL calls on the context
// that was current when the timer was made; the caller holds that context
// (KVROpenGLContext lock). The timer is released with that context current:
// its query belongs to that context alone.
class KVRGLTimeStamp
{
public:
    // A timer, or none when GL gives no query name (no current context).
    // Starts measuring at once when markIn is set.
    static std::unique_ptr<KVRGLTimeStamp> create(const QString &description, const void *object, bool markIn);
    ~KVRGLTimeStamp();

    KVRGLTimeStamp(const KVRGLTimeStamp &) = delete;
    KVRGLTimeStamp &operator=(const KVRGLTimeStamp &) = delete;

    void markIn();
    void markOut();
    // Whether the result is there, without waiting.
    bool isAvailable() const;
    // Nanoseconds: read from the query once (waiting for the GPU if needed),
    // then the stored value.
    uint64_t elapsed();
    // "<elapsed / 1000> us" on the console.
    void logInUsec();

    QString description() const { return m_description; }
    const void *item() const { return m_item; }
    // Always 0: this timer measures a duration only.
    uint64_t inTimeStamp() const { return m_inTimeStamp; }
    uint64_t outTimeStamp() const { return m_outTimeStamp; }

private:
    KVRGLTimeStamp() = default;

    QString m_description;
    const void *m_item = nullptr; // not owned
    GLuint m_query = 0;
    uint64_t m_inTimeStamp = 0;
    uint64_t m_outTimeStamp = 0;
    uint64_t m_elapsed = 0;
    QPointer<QOpenGLContext> m_context; // the context that owns the query
};
