/*
 * Checks what a support request is made of and how the Help menu's support commands behave. The
 * file paths and the application information come from static functions, called directly with
 * fixed values. The menu commands need an application that goes through its launch, so each row of
 * a table runs a child program and compares the lines it prints with the expected ones. Arguments
 * and environment variables carry a row's settings to the child, so the rows do not depend on each
 * other.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"
#include "app/VanteloVideoApplication.h"
#include "appbase/KelvraApplication.h"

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

    // The order counts: both technical log names, the as-run text file, then the schedule. The
    // test creates only the first of them, yet all four are listed.
    EXPECT_EQ(VanteloVideoApplication::playoutSupportFilePaths(logs, asRun, QStringLiteral("/shows/week.schedule"), day),
              QStringList({logs + QStringLiteral("/VNTV Log 2026-03-07.log"),
                           logs + QStringLiteral("/VNTV 2026-03-07.log"),
                           asRun + QStringLiteral("/VanteloVideo Log 2026-03-07.txt"),
                           QStringLiteral("/shows/week.schedule")}));
    // An empty schedule path adds no entry, rather than an empty one, so 3 of the 4 remain.
    EXPECT_EQ(VanteloVideoApplication::playoutSupportFilePaths(logs, asRun, QString(), day).size(), 3);

    QStringList systemData = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The standard locations include the user's own writable folder; taking it out leaves the
    // system ones, the first of which is expected below. The check that follows keeps first() from
    // being called on an empty list.
    systemData.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    ASSERT_FALSE(systemData.isEmpty());
    // Here the log names start with the application name passed in, not with the VNTV prefix of
    // the list above.
    EXPECT_EQ(KelvraApplication::baseSupportFilePaths(QStringLiteral("VanteloVideo"), logs, day),
              QStringList({logs + QStringLiteral("/VanteloVideo Log 2026-03-07.log"),
                           logs + QStringLiteral("/VanteloVideo 2026-03-07.log"),
                           systemData.first() + QStringLiteral("/Kelvra/VanteloVideo")}));
}

TEST(SupportHooks, ApplicationInformationForTheWizard)
{
    const QVariantMap information = KelvraApplication::supportInformation(
        QStringLiteral("VanteloVideo"), QStringLiteral("3.2.0"), QStringLiteral("12"), QStringLiteral("debian"));
    // The four arguments come back under their keys; the fifth entry is not passed in but supplied
    // by the function. Comparing whole maps makes an extra key fail as well as a missing one.
    EXPECT_EQ(information, QVariantMap({{QStringLiteral("bundleName"), QStringLiteral("VanteloVideo")},
                                        {QStringLiteral("bundleVersion"), QStringLiteral("3.2.0")},
                                        {QStringLiteral("macOSVersionString"), QStringLiteral("12")},
                                        {QStringLiteral("systemIdentifier"), QStringLiteral("debian")},
                                        {QStringLiteral("contactSupportVersion"), QStringLiteral("1.0.3")}}));
}

// The Help menu's support commands of the application object, in a program
// of its own: "Contact Support" only while there is a wizard (made when
// launching finishes, after the menus), and each command doing its work.
TEST(SupportHooks, SupportCommandsOfTheMenuReachTheWizardAndTheKnowledgeBase)
{
    // One run of the child: its arguments, the desk setting put in its environment and the lines
    // it must print. The flag stands last and has a default, so a row can leave it out.
    struct Row {
        QStringList arguments;
        QString deskHost;
        QStringList expected;
        // The desktop's opener, on a PATH where it has no program to run.
        bool desktopOpenerWithoutProgram = false;
    };
    // A host may carry a port, which is then kept in the opened address. A scheme, a path or a
    // user name in the setting is treated like an empty one. Search Knowledge Base stays enabled
    // in every row, so a bad setting shows only when the command is used, as an alert.
    const std::vector<Row> rows = {
        {{QStringLiteral("support"), QStringLiteral("wizard")},
         QStringLiteral("desk.example.test"),
         {QStringLiteral("before launch: Search Knowledge Base enabled"),
          QStringLiteral("before launch: Contact Support disabled"),
          QStringLiteral("wizard made for VanteloVideo 1.0.3"),
          QStringLiteral("after launch: Search Knowledge Base enabled"),
          QStringLiteral("after launch: Contact Support enabled"),
          QStringLiteral("open https://desk.example.test/forums"),
          QStringLiteral("wizard shown")}},
        {{QStringLiteral("support")},
         QStringLiteral("desk.example.test:8443"),
         {QStringLiteral("before launch: Search Knowledge Base enabled"),
          QStringLiteral("before launch: Contact Support disabled"),
          QStringLiteral("after launch: Search Knowledge Base enabled"),
          QStringLiteral("after launch: Contact Support disabled"),
          QStringLiteral("open https://desk.example.test:8443/forums")}},
        // No desk set up, or a setting that is not a bare host: nothing
        // opens, and the operator is told so.
        {{QStringLiteral("support")},
         QString(),
         {QStringLiteral("before launch: Search Knowledge Base enabled"),
          QStringLiteral("before launch: Contact Support disabled"),
          QStringLiteral("after launch: Search Knowledge Base enabled"),
          QStringLiteral("after launch: Contact Support disabled"),
          QStringLiteral("alert: The support desk\u2019s address is not set.")}},
        {{QStringLiteral("support")},
         QStringLiteral("https://elsewhere.example.test/x"),
         {QStringLiteral("before launch: Search Knowledge Base enabled"),
          QStringLiteral("before launch: Contact Support disabled"),
          QStringLiteral("after launch: Search Knowledge Base enabled"),
          QStringLiteral("after launch: Contact Support disabled"),
          QStringLiteral("alert: The support desk\u2019s address is not set.")}},
        {{QStringLiteral("support")},
         QStringLiteral("user@elsewhere.example.test"),
         {QStringLiteral("before launch: Search Knowledge Base enabled"),
          QStringLiteral("before launch: Contact Support disabled"),
          QStringLiteral("after launch: Search Knowledge Base enabled"),
          QStringLiteral("after launch: Contact Support disabled"),
          QStringLiteral("alert: The support desk\u2019s address is not set.")}},
        // A desktop with no program to open addresses: said, not dropped.
        {{QStringLiteral("support")},
         QStringLiteral("desk.example.test"),
         {QStringLiteral("before launch: Search Knowledge Base enabled"),
          QStringLiteral("before launch: Contact Support disabled"),
          QStringLiteral("after launch: Search Knowledge Base enabled"),
          QStringLiteral("after launch: Contact Support disabled"),
          QStringLiteral("alert: The address could not be opened.")},
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(qPrintable(row.arguments.join(QLatin1Char(' ')) + QLatin1Char(' ') + row.deskHost));
        QList<QPair<QString, QString>> environment{{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen")},
                                                   {QStringLiteral("APP_CHILD_SUPPORT_DESK"), row.deskHost}};
        // The whole list is replaced, not extended, because the platform itself changes from
        // offscreen to xcb, which needs an X display.
        if (row.desktopOpenerWithoutProgram) {
            // The display's platform opens addresses (the offscreen one never
            // does); nothing it could run is on the path, and no browser is named.
            environment = {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")},
                           {QStringLiteral("APP_CHILD_SUPPORT_DESK"), row.deskHost},
                           {QStringLiteral("APP_CHILD_DESKTOP_OPENER"), QStringLiteral("1")},
                           {QStringLiteral("PATH"), vantelo::test::makeTempFolder(QStringLiteral("empty-bin"))},
                           {QStringLiteral("BROWSER"), QString()},
                           {QStringLiteral("DEFAULT_BROWSER"), QString()},
                           {QStringLiteral("XDG_CURRENT_DESKTOP"), QString()}};
        }
        // Each row gets its own process: Qt allows one application object at a time, and the menu
        // has to be seen both before and after a fresh launch.
        const vantelo::test::ProgramRun run = vantelo::test::runProgram(QStringLiteral(APP_CHILD_PROGRAM), row.arguments,
                                                                        environment, std::chrono::seconds(60));
        // A child that did not start has no output to compare, so the test ends here. The checks
        // after it go on when they fail, so a crash still shows how far the output came.
        ASSERT_TRUE(run.started) << run.output.toStdString();
        EXPECT_TRUE(run.normalExit);
        EXPECT_EQ(run.exitCode, 0);
        // Decoded as UTF-8 because an alert contains a typographic apostrophe. Blank lines are
        // dropped; an extra, missing or reordered line fails the row.
        EXPECT_EQ(QString::fromUtf8(run.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts), row.expected)
            << run.errors.toStdString();
    }
}

} // namespace
