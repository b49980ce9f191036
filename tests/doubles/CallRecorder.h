#pragma once

// The list of calls a test double received, in order, each with its
// arguments as values the test can compare.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <mutex>

namespace vantelo::test {

struct RecordedCall
{
    QString name;
    QVariantList arguments;
};

// Thread-safe: doubles may be called from any thread.
class CallRecorder
{
public:
    void record(const QString &name, const QVariantList &arguments = {}) const
    {
        std::lock_guard lock(m_mutex);
        m_calls.append({name, arguments});
    }

    QList<RecordedCall> calls() const
    {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

    // The names of the calls, in order.
    QStringList callNames() const
    {
        std::lock_guard lock(m_mutex);
        QStringList names;
        for (const RecordedCall &call : m_calls)
            names.append(call.name);
        return names;
    }

    qsizetype count(const QString &name) const
    {
        std::lock_guard lock(m_mutex);
        qsizetype count = 0;
        for (const RecordedCall &call : m_calls)
            count += call.name == name ? 1 : 0;
        return count;
    }

    void clear()
    {
        std::lock_guard lock(m_mutex);
        m_calls.clear();
    }

private:
    mutable std::mutex m_mutex;
    mutable QList<RecordedCall> m_calls;
};

} // namespace vantelo::test
