#pragma once

#include "appbase/AboutPanelWindowController.h"
#include "appbase/UpdateCheck.h"

#include <QApplication>
#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

class SupportWizard;
class UserNotificationCenter;
class QMenu;

// What the support wizard asks of the application that opened it.
//
// Thread contract: main thread.
class ContactSupportWindowControllerDelegate
{
public:
    virtual ~ContactSupportWindowControllerDelegate() = default;
    virtual bool showInvolvedDocumentsView() const = 0;
    // The day's files worth sending, whether or not they exist.
    virtual QStringList supportFilePathsWithDate(const QDate &date) const = 0;
    virtual QVariantMap applicationInformationForSupport() const = 0;
};

// The support wizard as the application sees it. The wizard itself
// (ContactSupportWindowController) lives in a layer above this one, which
// installs a factory at start-up; without a factory the application has no
// wizard and "Contact Support" does nothing. The interface has a name of its
// own so the wizard class can keep its name in the same program.
//
// Thread contract: main thread. The caller owns what the factory makes.
class SupportWizard
{
public:
    using Factory = std::function<std::unique_ptr<SupportWizard>(
        const QVariantMap &applicationInformation, ContactSupportWindowControllerDelegate *delegate)>;

    virtual ~SupportWizard() = default;
    // Shows the wizard at its first page.
    virtual void showWindow() = 0;

    static void setFactory(Factory factory);
    static const Factory &factory();
};

// The maker's application base class: bundle facts, the system version, the
// support hooks and the once-per-start update check. Free of playout types so
// the tools program can use it too.
//
// Lifetime: one per process, made by main(). Thread contract: main thread,
// except the class functions marked otherwise.
class KelvraApplication : public QApplication,
                          public ContactSupportWindowControllerDelegate,
                          public AboutPanelDelegate
{
    Q_OBJECT

public:
    KelvraApplication(int &argc, char **argv);
    ~KelvraApplication() override;

    // Registers the application's own defaults and listens to the desktop's
    // notifications; call once after construction.
    virtual void init();
    void registerDefaults();

    // --- Bundle facts ---------------------------------------------------------
    QString applicationBundleName() const override;
    QString applicationBundleVersionString() const override;
    QString applicationBundleBuildVersion() const;
    QString applicationCrashReportIdentifier() const;
    void setApplicationCrashReportIdentifier(const QString &identifier);
    QString applicationAdditionalLicenseInfo() const override { return {}; }

    // --- About panel ------------------------------------------------------------
    // Made on first use and kept; later calls show the same panel.
    void orderFrontStandardAboutPanel() { displayAboutPanel(); }
    void displayAboutPanel();

    // --- System version (any thread) -------------------------------------------
    // VERSION_ID of the os-release file; none when it cannot be read or has
    // no such line.
    static std::optional<QString> macOSVersionString(const QString &osReleasePath = defaultOsReleasePath());
    // ID of the os-release file (the distribution, "debian"); none when it
    // cannot be read or has no such line.
    static std::optional<QString> systemIdentifier(const QString &osReleasePath = defaultOsReleasePath());
    static QString defaultOsReleasePath();
    // The newest level on every Linux system: every feature check passes.
    static unsigned macOSVersion() { return 6; }
    static bool isRunningOnElCapitanOrLater() { return macOSVersion() > 5; }
    static bool isRunningOnYosemiteOrLater() { return macOSVersion() > 4; }
    static bool isRunningOnMavericksOrLater() { return macOSVersion() > 3; }
    static bool isRunningOnMountainLionOrLater() { return macOSVersion() > 2; }
    static bool isRunningOnLionOrLater() { return macOSVersion() > 1; }
    static bool isRunningOnSnowLeopardOrLater() { return macOSVersion() != 0; }
    static bool isRunningOnLeopardOrLater() { return true; }

    // --- Launch ---------------------------------------------------------------
    // Makes the support wizard (once, when a factory is installed), then
    // starts the update check.
    virtual void finishLaunching();
    // Starts the update check; a check still under way when the application
    // object goes is ended first (see the destructor).
    virtual void checkForLatestVersion();

    // --- Crash reports -------------------------------------------------------
    // Configures the local crash reporter with the crash-report identifier
    // and starts it. Reports stay on this machine.
    void startCrashReporter();
    // Shift+Control+Alt+Meta+Backspace, the chord that asks for a test crash.
    static bool isTestCrashChord(const QEvent *event);
    // Reports exceptions that escape an event handler, and raises the test
    // crash on its chord; every event is then dispatched as usual.
    bool notify(QObject *receiver, QEvent *event) override;

    // --- Support hooks ----------------------------------------------------------
    // Opens the support desk's forums in the browser; without a desk's host
    // (or with a setting that is not one) the operator is told so instead.
    void searchKnowledgeBase();
    void contactSupport();
    // Appends the "Search Knowledge Base" and "Contact Support" commands to a
    // menu; the second is enabled while there is a support wizard.
    void addSupportCommands(QMenu *menu);
    SupportWizard *contactSupportWindowController() const { return m_contactSupport.get(); }
    bool showInvolvedDocumentsView() const override { return false; }
    QStringList supportFilePathsWithDate(const QDate &date) const override;
    QVariantMap applicationInformationForSupport() const override;

    // The facts the support wizard shows and sends.
    // "systemIdentifier" is the distribution's id beside its version.
    static QVariantMap supportInformation(const QString &bundleName, const QString &bundleVersion,
                                          const std::optional<QString> &systemVersion,
                                          const std::optional<QString> &systemIdentifier = std::nullopt);
    // The two technical-log names of the day and the machine-wide folder.
    static QStringList baseSupportFilePaths(const QString &bundleName, const QString &technicalLogFolder,
                                            const QDate &date);
    // The first system-wide application-data folder, then "Kelvra" and the
    // bundle name.
    static QString machineWideSupportFolder(const QString &bundleName);

    // Opens an address in the browser; QDesktopServices in the program, which
    // tells the operator when the desktop has no program to open it with.
    using UrlOpener = std::function<void(const QUrl &url)>;
    void setUrlOpener(UrlOpener opener) { m_openUrl = std::move(opener); }
    void openUrl(const QUrl &url) const;

protected:
    std::unique_ptr<AboutPanelWindowController> m_aboutPanelController; // made on first use
    std::unique_ptr<SupportWizard> m_contactSupport; // made once at launch
    std::shared_ptr<UserNotificationCenter> m_notifications;          // made by init()
    std::shared_ptr<UpdateCheck::Run> m_updateCheck;                  // the launch's check, while it may run
    QString m_crashReportIdentifier;
    UrlOpener m_openUrl;
};
