#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/KelvraApplication.h"
#include "app/VanteloVideoApplication.h"

#include <QFile>
#include <QStandardPaths>

namespace {

TEST(SupportHooks, FilePathsOfTheDayInOrderWhetherOrNotTheyExist)
{
    const QString logs = vantelo::test::makeTempFolder(QStringLiteral("support-logs"));
    const QString asRun = vantelo::test::makeTempFolder(QStringLiteral("support-asrun"));
    const QDate day(2026, 3, 7);
    // Only one of the day's technical logs exists: both names are still given.
    QFile existing(logs + QStringLiteral("/VNTV Log 2026-03-07.log"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();

    EXPECT_EQ(VanteloVideoApplication::playoutSupportFilePaths(logs, asRun, QStringLiteral("/shows/week.schedule"), day),
              QStringList({logs + QStringLiteral("/VNTV Log 2026-03-07.log"),
                           logs + QStringLiteral("/VNTV 2026-03-07.log"),
                           asRun + QStringLiteral("/VanteloVideo Log 2026-03-07.txt"),
                           QStringLiteral("/shows/week.schedule")}));
    EXPECT_EQ(VanteloVideoApplication::playoutSupportFilePaths(logs, asRun, QString(), day).size(), 3);

    QStringList systemData = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    systemData.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    ASSERT_FALSE(systemData.isEmpty());
    EXPECT_EQ(KelvraApplication::baseSupportFilePaths(QStringLiteral("VanteloVideo"), logs, day),
              QStringList({logs + QStringLiteral("/VanteloVideo Log 2026-03-07.log"),
                           logs + QStringLiteral("/VanteloVideo 2026-03-07.log"),
                           systemData.first() + QStringLiteral("/Kelvra/VanteloVideo")}));
}

TEST(SupportHooks, ApplicationInformationForTheWizard)
{
    const QVariantMap information = KelvraApplication::supportInformation(
        QStringLiteral("VanteloVideo"), QStringLiteral("3.2.0"), QStringLiteral("12"));
    EXPECT_EQ(information, QVariantMap({{QStringLiteral("bundleName"), QStringLiteral("VanteloVideo")},
                                        {QStringLiteral("bundleVersion"), QStringLiteral("3.2.0")},
                                        {QStringLiteral("macOSVersionString"), QStringLiteral("12")},
                                        {QStringLiteral("contactSupportVersion"), QStringLiteral("1.0.3")}}));
}

} // namespace
