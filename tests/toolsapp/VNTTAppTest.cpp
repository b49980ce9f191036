// The tools program's application object: its factory defaults in its own
// settings domain, what it tells the support wizard, the label colours and
// the XML dates.
#include <gtest/gtest.h>

#include "OwnProcess.h"
#include "TestSupport.h"
#include "platform/Defaults.h"
#include "support/ContactSupportWindowController.h"
#include "support/SupportDeskSettings.h"
#include "tools/FinderLabelColors.h"
#include "tools/ScheduleWindowController.h"
#include "tools/ToolsLaunch.h"
#include "tools/VNTTApp.h"
#include "tools/VanteloTools.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QStandardPaths>

using namespace vantelo::test;

namespace {

tools::VNTTApp &application()
{
    return *static_cast<tools::VNTTApp *>(QCoreApplication::instance());
}

QString configFile(const QString &name)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/Kelvra/") + name;
}

TEST(VNTTApp, FactoryDefaultsAreRegisteredInTheToolsDomainOnly)
{
    platform::Defaults &defaults = platform::Defaults::standard();
    EXPECT_EQ(defaults.filePath(), configFile(QStringLiteral("VanteloTools.ini")));
    const struct {
        const char *key;
        QVariant value;
    } registered[] = {
        {"By default ask if we need to ask to reopen the latest playlist", false},
        {"Month Time Interval", 1},
        {"Day Time Interval", 0},
        {"Hour Time Interval", 0},
        {"Minutes Time Interval", 0},
        {"Secondes Time Interval", 0},
        {"PathPrefix", QString()},
    };
    const auto tools = std::make_unique<tools::VanteloTools>(application(), defaults);
    application().init();
    platform::Defaults playout(configFile(QStringLiteral("VanteloVideo.ini")));
    for (const auto &row : registered) {
        SCOPED_TRACE(row.key);
        const QVariant value = defaults.value(QLatin1String(row.key));
        EXPECT_EQ(value.typeId(), row.value.typeId());
        EXPECT_EQ(value, row.value);
        EXPECT_FALSE(playout.contains(QLatin1String(row.key)));
    }
    for (const char *key : {"Path Prefix", "As Run Logs Folder Path", "scheduleFilePath"})
        EXPECT_FALSE(defaults.contains(QLatin1String(key))) << key;
    // Registering writes nothing; the playout program's file is never made.
    EXPECT_FALSE(QFileInfo::exists(configFile(QStringLiteral("VanteloVideo.ini"))));
    // Registering again (a second call of the class's initialisation) keeps
    // what the user stored.
    const QString month = QStringLiteral("Month Time Interval");
    const QVariantMap storedBefore = defaults.storedValues();
    defaults.setValue(month, QStringLiteral("4"));
    tools::VNTTApp::initialize();
    EXPECT_EQ(defaults.value(month), QStringLiteral("4"));
    // The settings are the process's: the analyser of a later test looks
    // back as far as it would have.
    if (storedBefore.contains(month))
        defaults.setValue(month, storedBefore.value(month));
    else
        defaults.removeObject(month);
}

TEST(VNTTApp, SupportFilesAreTheSavedScheduleAndTheInformationIsTheTools)
{
    // The application launches once per process: its support wizard and facts
    // are made then.
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    const auto tools = tools::ToolsLaunch::start(application());
    const QDate day(2026, 3, 2);
    EXPECT_TRUE(application().supportFilePathsWithDate(day).isEmpty());
    EXPECT_FALSE(application().showInvolvedDocumentsView());

    tools->startScheduleEditor();
    tools::ScheduleWindowController *editor = tools->scheduleWindowController();
    ASSERT_NE(editor, nullptr);
    bool saved = false;
    QObject::connect(editor, &tools::ScheduleWindowController::scheduleSaveDidFinish,
                     [&](const QString &, bool ok) { saved = ok; });
    const QString path = makeTempFolder(QStringLiteral("schedules")) + QStringLiteral("/Schedule.txt");
    editor->saveScheduleAsPath(path);
    ASSERT_TRUE(spinUntil([&] { return saved; }));
    EXPECT_EQ(application().supportFilePathsWithDate(day), QStringList{path});
    EXPECT_EQ(application().supportFilePathsWithDate(QDate(1999, 1, 1)), QStringList{path});

    const QVariantMap information = application().applicationInformationForSupport();
    EXPECT_EQ(information.value(QStringLiteral("bundleName")), QStringLiteral("VanteloTools"));
    EXPECT_EQ(information.value(QStringLiteral("bundleVersion")), QStringLiteral("3.2.0"));
    EXPECT_EQ(information.value(QStringLiteral("contactSupportVersion")), QStringLiteral("1.0.2"));
    EXPECT_EQ(information.value(QStringLiteral("macOSVersionString")),
              KelvraApplication::macOSVersionString().value_or(QString()));
    EXPECT_EQ(information.value(QStringLiteral("systemIdentifier")),
              KelvraApplication::systemIdentifier().value_or(QString()));
    EXPECT_EQ(information.size(), 5);
    // No crash-report identifier: the update check and the test crash have
    // nothing to run with.
    EXPECT_TRUE(application().applicationCrashReportIdentifier().isEmpty());
    tools::ToolsLaunch::finish();
}

// The wizard comes through the base class's factory once the support module
// installs one: made at the end of launching with the tools' facts, and
// reached through "Contact Support…".
TEST(VNTTApp, ContactSupportShowsTheWizardMadeWithTheToolsInformation)
{
    // The application launches once per process: its support wizard and facts
    // are made then.
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    struct Wizard : SupportWizard {
        int *shown;
        explicit Wizard(int *counter) : shown(counter) {}
        void showWindow() override { ++*shown; }
    };
    int shown = 0;
    QVariantMap madeWith;
    ContactSupportWindowControllerDelegate *delegate = nullptr;
    SupportWizard::setFactory(
        [&](const QVariantMap &information, ContactSupportWindowControllerDelegate *wizardDelegate) {
            madeWith = information;
            delegate = wizardDelegate;
            return std::make_unique<Wizard>(&shown);
        });
    const auto tools = tools::ToolsLaunch::start(application());
    QAction *contact = tools->menuAction(QStringLiteral("contactSupport:"));
    ASSERT_NE(contact, nullptr);
    EXPECT_EQ(contact->text(), QStringLiteral("Contact Support…"));
    EXPECT_FALSE(contact->isEnabled());
    ASSERT_TRUE(spinUntil([&] { return application().contactSupportWindowController() != nullptr; }));
    EXPECT_EQ(madeWith.value(QStringLiteral("contactSupportVersion")), QStringLiteral("1.0.2"));
    EXPECT_EQ(delegate, static_cast<ContactSupportWindowControllerDelegate *>(&application()));
    // The Help menu opening enables the command.
    auto *menu = qobject_cast<QMenu *>(contact->associatedObjects().value(0));
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    EXPECT_TRUE(contact->isEnabled());
    contact->trigger();
    EXPECT_EQ(shown, 1);
    SupportWizard::setFactory({});
    tools::ToolsLaunch::finish();
}

// The program's own wizard: the support module's factory, installed as main()
// installs it, makes the real wizard with the tools' facts, and "Contact
// Support…" shows its window at the contact page.
TEST(VNTTApp, ContactSupportOpensTheSupportModulesWizard)
{
    // The application launches once per process: its support wizard and facts
    // are made then.
    if (!vantelo::test::inAProcessOfItsOwn())
        return vantelo::test::runInAProcessOfItsOwn();
    // No desk set up: the wizard asks nothing of the network.
    platform::Defaults::standard().setValue(SupportDeskSettings::hostKey(), QString());
    ContactSupportWindowController::installAsSupportWizard();
    const auto tools = tools::ToolsLaunch::start(application());
    ASSERT_TRUE(spinUntil([&] { return application().contactSupportWindowController() != nullptr; }));
    auto *wizard = dynamic_cast<ContactSupportWindowController *>(application().contactSupportWindowController());
    ASSERT_NE(wizard, nullptr);
    EXPECT_EQ(wizard->delegate(), static_cast<ContactSupportWindowControllerDelegate *>(&application()));
    EXPECT_FALSE(wizard->window()->isVisible());

    QAction *contact = tools->menuAction(QStringLiteral("contactSupport:"));
    ASSERT_NE(contact, nullptr);
    auto *menu = qobject_cast<QMenu *>(contact->associatedObjects().value(0));
    ASSERT_NE(menu, nullptr);
    emit menu->aboutToShow();
    contact->trigger();
    EXPECT_TRUE(wizard->window()->isVisible());
    EXPECT_EQ(wizard->currentlyDisplayView(), wizard->outlet<QWidget>(QStringLiteral("contactTypeView")));
    EXPECT_EQ(wizard->outlet<QLabel>(QStringLiteral("contactSupportVersionLabel"))->text(), QStringLiteral("Version 1.0.2"));
    EXPECT_EQ(wizard->outlet<QLabel>(QStringLiteral("informationLabel"))->text(),
              ContactSupportWindowController::notConfiguredText());
    // The profile started by the showing ends before the run does.
    EXPECT_TRUE(spinUntil([&] { return wizard->systemProfileIsRetrieved(); }, std::chrono::seconds(30)));
    wizard->window()->close();
    SupportWizard::setFactory({});
    tools::ToolsLaunch::finish();
}

TEST(VNTTApp, InitInstallsTheLabelColoursAndXMLDatesRoundTrip)
{
    tools::setFinderLabelColorsArray({});
    application().init();
    const QList<Color> colors = tools::gFinderLabelColorsArray();
    ASSERT_EQ(colors.size(), 8);
    EXPECT_EQ(colors, tools::finderLabelColorsTable());

    const QDateTime date(QDate(2026, 12, 13), QTime(4, 5, 6));
    EXPECT_EQ(application().XMLStringWithDate(date), QStringLiteral("2026-12-13 04:05:06"));
    EXPECT_EQ(application().dateWithXMLString(QStringLiteral("2026-12-13 04:05:06")), date);
    EXPECT_FALSE(application().dateWithXMLString(QStringLiteral("13/12/2026 04:05")).isValid());
    EXPECT_TRUE(application().XMLStringWithDate(QDateTime()).isEmpty());
}

} // namespace
