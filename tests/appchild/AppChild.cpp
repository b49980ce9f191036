// The application class in a program of its own, driven by the app tests:
//
//   app_child keys             starts the crash reporter and shows a line
//                              edit holding "abc def"; prints "window <id>" once
//                              the window is on the display, then
//                              "text <text>" at each change of the text
//   app_child support [wizard] the support commands of a menu before and
//                              after launching (with a support wizard when
//                              asked), then each command triggered; prints
//                              the commands' states, the wizard's making and
//                              showing, the addresses opened and the alerts
//                              shown; the desk's host comes from
//                              APP_CHILD_SUPPORT_DESK; with
//                              APP_CHILD_DESKTOP_OPENER set, addresses go to
//                              the desktop's opener as in the program
#include "appbase/CrashReporter.h"
#include "appbase/KelvraApplication.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"

#include <QAction>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <cstdio>

namespace {

void say(const QString &line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

int keys(KelvraApplication &app)
{
    app.setApplicationCrashReportIdentifier(QStringLiteral("app-child"));
    app.startCrashReporter();
    if (!CrashReporter::isStarted()) {
        say(QStringLiteral("no crash reporter"));
        return 3;
    }
    QLineEdit edit(QStringLiteral("abc def"));
    QObject::connect(&edit, &QLineEdit::textChanged, [](const QString &text) { say(QStringLiteral("text ") + text); });
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    QTimer exposed;
    QObject::connect(&exposed, &QTimer::timeout, [&] {
        if (!edit.windowHandle() || !edit.windowHandle()->isExposed())
            return;
        exposed.stop();
        say(QStringLiteral("window %1").arg(edit.winId()));
    });
    exposed.start(20);
    return app.exec();
}

class ReportingWizard : public SupportWizard
{
public:
    void showWindow() override { say(QStringLiteral("wizard shown")); }
};

int support(KelvraApplication &app, bool withWizard)
{
    if (withWizard) {
        SupportWizard::setFactory(
            [](const QVariantMap &information, ContactSupportWindowControllerDelegate *) {
                say(QStringLiteral("wizard made for %1 %2")
                        .arg(information.value(QStringLiteral("bundleName")).toString(),
                             information.value(QStringLiteral("contactSupportVersion")).toString()));
                return std::make_unique<ReportingWizard>();
            });
    }
    app.init();
    // A registered value only: the child never stores a setting.
    platform::Defaults::standard().registerDefaults(
        {{QStringLiteral("KelvraSupportDeskURL"), qEnvironmentVariable("APP_CHILD_SUPPORT_DESK")}});
    if (!qEnvironmentVariableIsSet("APP_CHILD_DESKTOP_OPENER"))
        app.setUrlOpener([](const QUrl &url) { say(QStringLiteral("open ") + url.toString()); });
    platform::Alert::setPresenter([](const platform::Alert &alert) {
        say(QStringLiteral("alert: ") + alert.messageText());
        return alert.fallbackButton();
    });
    QMenu menu;
    app.addSupportCommands(&menu);
    const auto states = [&menu](const QString &when) {
        for (QAction *action : menu.actions())
            say(QStringLiteral("%1: %2 %3").arg(when, action->text(),
                                                action->isEnabled() ? QStringLiteral("enabled")
                                                                    : QStringLiteral("disabled")));
    };
    states(QStringLiteral("before launch"));
    app.finishLaunching();
    emit menu.aboutToShow();
    states(QStringLiteral("after launch"));
    for (QAction *action : menu.actions())
        action->trigger();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    KelvraApplication::setOrganizationName(QStringLiteral("Kelvra"));
    KelvraApplication::setApplicationName(QStringLiteral("VanteloVideo"));
    KelvraApplication::setApplicationVersion(QStringLiteral("3.2.0"));
    KelvraApplication app(argc, argv);
    const QStringList arguments = KelvraApplication::arguments();
    const QString mode = arguments.value(1);
    if (mode == QLatin1String("keys"))
        return keys(app);
    if (mode == QLatin1String("support"))
        return support(app, arguments.value(2) == QLatin1String("wizard"));
    say(QStringLiteral("unknown mode: ") + mode);
    return 2;
}
