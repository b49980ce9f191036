/*
 * Supplies the program's own values to the shared application base: its crash-report identifier,
 * the extra licence notice and the paths of one day's support files. The folder settings are read
 * from the defaults on each request, and a static helper turns them into paths without looking at
 * the disk.
 */
#include "app/VanteloVideoApplication.h"

#include "platform/Defaults.h"

#include <QDir>

VanteloVideoApplication::VanteloVideoApplication(int &argc, char **argv)
    : KelvraApplication(argc, argv)
{
    // Set during construction, so it is in place before start-up gives the delegate its callback
    // for starting the crash reporter.
    setApplicationCrashReportIdentifier(crashReportIdentifier());
}

QString VanteloVideoApplication::crashReportIdentifier()
{
    return QStringLiteral("5e0c2a7b9d3f4e18a6b1c4d7e2f90a35");
}

QString VanteloVideoApplication::applicationAdditionalLicenseInfo() const
{
    // The carriage return is the line break; the About panel turns it into a newline.
    return QStringLiteral("This software uses librairies from the FFmpeg project\runder the LGPLv2.1");
}

QStringList VanteloVideoApplication::supportFilePathsWithDate(const QDate &date) const
{
    const platform::Defaults &defaults = platform::Defaults::standard();
    return playoutSupportFilePaths(defaults.stringForKey(QStringLiteral("technicalLogFolderPath")),
                                   defaults.stringForKey(QStringLiteral("asRunLogFolderPath")),
                                   defaults.stringForKey(QStringLiteral("ScheduleFilePath")), date);
}

QStringList VanteloVideoApplication::playoutSupportFilePaths(const QString &technicalLogFolder,
                                                             const QString &asRunLogFolder,
                                                             const QString &scheduleFilePath, const QDate &date)
{
    // Month and day are padded to two digits, so 7 March gives names ending in "-03-07" before the
    // extension.
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    QStringList paths = {
        QDir(technicalLogFolder).filePath(QStringLiteral("VNTV Log %1.log").arg(day)),
        QDir(technicalLogFolder).filePath(QStringLiteral("VNTV %1.log").arg(day)),
        QDir(asRunLogFolder).filePath(QStringLiteral("VanteloVideo Log %1.txt").arg(day)),
    };
    if (!scheduleFilePath.isEmpty())
        paths.append(scheduleFilePath);
    return paths;
}
