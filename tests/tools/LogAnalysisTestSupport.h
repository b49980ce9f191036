#pragma once

// As-run log folders made on disk, lines in the playout program's format,
// the tools message log captured, and the analyser's results as text.

#include "tests/common/TestSupport.h"
#include "tools/LogEventAnalyzer.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageLogContext>
#include <QString>
#include <QStringList>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <mutex>

namespace vantelo::test {

// One as-run line as the playout program writes it: problem mark, date,
// time, weekday, document name, then the text (which may hold TABs of its
// own: "CLIP START\tname"), ended by CR LF.
inline QByteArray asRunLine(const QString &date, const QString &time, const QString &text,
                            const QString &documentName = QStringLiteral("Morning Show"),
                            const QString &weekday = QStringLiteral("Monday"), bool isProblem = false)
{
    return (QString(isProblem ? QStringLiteral("!") : QString()) + QLatin1Char('\t') + date + QLatin1Char('\t') + time
            + QLatin1Char('\t') + weekday + QLatin1Char('\t') + documentName + QLatin1Char('\t') + text
            + QStringLiteral("\r\n"))
        .toUtf8();
}

// Writes the bytes to folder/relativePath, making the folders on the way.
inline QString writeLogFile(const QString &folder, const QString &relativePath, const QByteArray &bytes)
{
    const QString path = folder + QLatin1Char('/') + relativePath;
    EXPECT_TRUE(QDir().mkpath(QFileInfo(path).path())) << path.toStdString();
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    EXPECT_EQ(file.write(bytes), bytes.size());
    return path;
}

// The lines written to the tools message log ("vantelo.tools") while it
// lives; a hook may act on each as it is written (on the writer's thread).
class ToolsLogCapture
{
public:
    using Hook = std::function<void(const QString &)>;

    explicit ToolsLogCapture(Hook hook = {})
    {
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        s_hook = std::move(hook);
        s_previous = qInstallMessageHandler(&ToolsLogCapture::handler);
    }
    ~ToolsLogCapture()
    {
        qInstallMessageHandler(s_previous);
        std::lock_guard lock(s_mutex);
        s_lines.clear();
        s_hook = {};
    }
    ToolsLogCapture(const ToolsLogCapture &) = delete;
    ToolsLogCapture &operator=(const ToolsLogCapture &) = delete;

    QStringList lines() const
    {
        std::lock_guard lock(s_mutex);
        return s_lines;
    }

private:
    static void handler(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (context.category && std::strcmp(context.category, "vantelo.tools") == 0) {
            Hook hook;
            {
                std::lock_guard lock(s_mutex);
                s_lines.append(message);
                hook = s_hook;
            }
            if (hook)
                hook(message);
            return;
        }
        if (s_previous)
            s_previous(type, context, message);
    }

    static inline std::mutex s_mutex;
    static inline QStringList s_lines;
    static inline Hook s_hook;
    static inline QtMessageHandler s_previous = nullptr;
};

// An event as one line of text: start, action, clip, playlist, duration in
// seconds and as shown, product type.
inline QString eventText(const tools::LogEvent &event)
{
    return QStringLiteral("%1 | %2 | %3 | %4 | %5 | %6 | %7")
        .arg(event.startDateString(), event.action(), event.clipName(), event.playlistName(),
             QString::number(event.duration(), 'f', 3), event.durationString())
        .arg(event.productType());
}

inline QStringList eventTexts(const tools::LogEventAnalyzer::LogEventList &events)
{
    QStringList texts;
    for (const auto &event : events)
        texts.append(eventText(*event));
    return texts;
}

// A summary as one line of text: clip, count, total in seconds and as
// shown, first and last start, product type.
inline QString summaryText(const tools::LogEventSummary &summary)
{
    return QStringLiteral("%1 | %2 | %3 |%4 | %5 | %6 | %7")
        .arg(summary.clipName())
        .arg(summary.passageFrequency())
        .arg(QString::number(summary.totalDuration(), 'f', 3), summary.totalDurationString(),
             summary.firstDiffString(), summary.lastDiffString())
        .arg(summary.productType());
}

inline QStringList summaryTexts(const tools::LogEventAnalyzer::LogEventSummaryList &summaries)
{
    QStringList texts;
    for (const auto &summary : summaries)
        texts.append(summaryText(*summary));
    return texts;
}

// The paths relative to the folder, for messages that do not depend on
// where the test's folder is.
inline QStringList relativeTo(const QString &folder, const QStringList &paths)
{
    QStringList relative;
    for (const QString &path : paths)
        relative.append(path.startsWith(folder + QLatin1Char('/')) ? path.sliced(folder.size() + 1) : path);
    return relative;
}

// The log lines with the folder's path (and the "/" after it) left out.
inline QStringList withoutFolder(const QString &folder, const QStringList &lines)
{
    QStringList stripped;
    for (QString line : lines)
        stripped.append(line.replace(folder + QLatin1Char('/'), QString()));
    return stripped;
}

} // namespace vantelo::test
