#pragma once

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "TestSupport.h"

#include <QFile>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <chrono>

namespace vantelo::test {

// The technical log's lines from this object's creation to the call of
// linesSoFar(), found in the day's file between two markers logged at those
// moments.
class TechnicalLogWindow
{
public:
    TechnicalLogWindow() : m_begin(newMarker())
    {
        // The log writes its file once someone receives its displayed
        // messages, as the application does from start-up on.
        static KVRLogControllerDelegate receiver;
        if (!KVRLogController::sharedLogController().logDelegate())
            KVRLogController::sharedLogController().setLogDelegate(&receiver);
        KVRLogController::logMessage(m_begin, 2, false);
    }

    // Waits (at most 20 s) until the end marker is in the file.
    QString linesSoFar() const
    {
        const QString end = newMarker();
        KVRLogController::logMessage(end, 2, false);
        QString text;
        spinUntil(
            [&] {
                QFile file(KVRLogController::sharedLogController().lastTechnicalLogFilePath());
                if (!file.open(QIODevice::ReadOnly))
                    return false;
                text = QString::fromUtf8(file.readAll());
                return text.contains(end);
            },
            std::chrono::seconds(20));
        const qsizetype from = text.indexOf(m_begin);
        const qsizetype to = text.indexOf(end);
        return from < 0 || to < 0 ? QString() : text.mid(from + m_begin.size(), to - from - m_begin.size());
    }

    // How many times a message holding the text was logged so far: a line
    // the log folded into "--- last message repeated N times ---" counts N
    // more.
    int occurrences(const QString &text) const
    {
        static const QRegularExpression repeated(QStringLiteral("--- last message repeated (\\d+) times? ---"));
        int count = 0;
        bool previousMatched = false;
        const QStringList lines = linesSoFar().split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            const QRegularExpressionMatch match = repeated.match(line);
            if (match.hasMatch()) {
                if (previousMatched)
                    count += match.captured(1).toInt();
                continue;
            }
            previousMatched = line.contains(text);
            if (previousMatched)
                ++count;
        }
        return count;
    }

private:
    static QString newMarker() { return QStringLiteral("marker ") + QUuid::createUuid().toString(); }
    QString m_begin;
};

} // namespace vantelo::test
