#pragma once

#include "appbase/KelvraApplication.h"

// VanteloVideo's application object: the legal notice of the About panel, the
// playout program's support files and the wizard's documents view.
//
// Lifetime: one per process, made by main(). Thread contract: main thread.
class VanteloVideoApplication : public KelvraApplication
{
    Q_OBJECT

public:
    VanteloVideoApplication(int &argc, char **argv);

    QString applicationAdditionalLicenseInfo() const override;
    bool showInvolvedDocumentsView() const override { return true; }
    QStringList supportFilePathsWithDate(const QDate &date) const override;

    // The day's technical logs in both name forms, the day's as-run log and
    // the schedule file when one is set, whether or not they exist.
    static QStringList playoutSupportFilePaths(const QString &technicalLogFolder, const QString &asRunLogFolder,
                                               const QString &scheduleFilePath, const QDate &date);

    // The application's identifier at the crash-report service.
    static QString crashReportIdentifier();
};
