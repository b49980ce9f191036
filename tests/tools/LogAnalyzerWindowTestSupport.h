#pragma once

// The log analyser's window with settings of its own, a log folder made on
// disk, and an analysis run to its end.

#include "LogAnalysisTestSupport.h"

#include "platform/Defaults.h"
#include "tools/LogAnalyzerWindowController.h"
#include "tools/ToolsDefaults.h"

#include <QDateTime>
#include <QDateTimeEdit>
#include <QString>

#include <gtest/gtest.h>

#include <memory>

namespace vantelo::test {

inline QDateTime localDateTime(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::LocalTime);
}

// A controller over a settings file of its own, in a folder of its own,
// with the factory values registered and its window made.
class AnalyzerWindowFixture
{
public:
    explicit AnalyzerWindowFixture(const QString &name)
        : folder(makeTempFolder(name)),
          defaults(std::make_unique<platform::Defaults>(folder + QStringLiteral("/tools.ini")))
    {
        tools::ToolsDefaults::registerDefaults(*defaults);
        controller = std::make_unique<tools::LogAnalyzerWindowController>(*defaults);
    }

    // Shows the window and sets the time frame.
    void show(const QDateTime &begin, const QDateTime &end)
    {
        controller->showWindow();
        controller->beginDatePicker()->setDateTime(begin);
        controller->endDatePicker()->setDateTime(end);
    }

    void setLogFolder(const QString &logFolder)
    {
        defaults->setValue(tools::ToolsDefaults::kAsRunLogsFolderPathKey, logFolder);
    }

    // Pushes "Analyze" and waits for the analysis to end (the node panel,
    // when one comes, answered by the caller before).
    bool analyzeAndWait()
    {
        bool finished = false;
        const auto connection = QObject::connect(controller.get(), &tools::LogAnalyzerWindowController::analysisDidFinish,
                                                 [&] { finished = true; });
        controller->analyzeButtonPushed();
        const bool ended = spinUntil([&] { return finished; });
        QObject::disconnect(connection);
        return ended;
    }

    QStringList shownClipNames() const
    {
        QStringList names;
        for (const auto &summary : controller->arrangedSummaries())
            names.append(summary->clipName());
        return names;
    }

    QString folder;
    std::unique_ptr<platform::Defaults> defaults;
    std::unique_ptr<tools::LogAnalyzerWindowController> controller;
};

} // namespace vantelo::test
