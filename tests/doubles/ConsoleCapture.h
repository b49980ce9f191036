/*
 * Swaps in a Qt message handler for the whole process and keeps each message's text in a static
 * list. The handler is a plain function with no object to reach, hence the static state: one
 * capture at a time.
 */
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <mutex>

// Collects the console lines (qWarning and friends) written while it lives.
class ConsoleCapture
{
public:
    ConsoleCapture() { s_previous = qInstallMessageHandler(&ConsoleCapture::handler); }
    ~ConsoleCapture()
    {
        // Restored before the clear, so new messages no longer reach the list.
        qInstallMessageHandler(s_previous);
        std::lock_guard lock(s_mutex);
        s_lines.clear();
    }

    QList<QString> lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }
    qsizetype count(const QString &needle) const
    {
        qsizetype n = 0;
        // lines() takes the mutex, which is not recursive, so this method must not hold it.
        for (const QString &line : lines())
            n += line.contains(needle) ? 1 : 0;
        return n;
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        std::lock_guard lock(s_mutex);
        s_lines.append(message);
    }

    static inline QtMessageHandler s_previous = nullptr;
    static inline std::mutex s_mutex;
    static inline QList<QString> s_lines;
};
