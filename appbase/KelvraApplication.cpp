/*
 * Ties the process-wide application object to its settings, crash reporter, support wizard,
 * browser opener and launch-time update check. init() registers the defaults and makes the
 * notification centre; finishLaunching() then makes the wizard and starts the check, which is
 * skipped when init() has not run. Addresses and the log folder are read from the settings at the
 * moment of use, so a later change takes effect without a restart. The update worker gets copies
 * and a weak pointer instead of the application object, and the destructor ends it before the
 * members go.
 */
#include "appbase/KelvraApplication.h"

#include "appbase/CrashReporter.h"
#include "appbase/FactoryDefaults.h"
#include "appbase/UpdateCheck.h"
#include "appbase/UserNotificationCenter.h"
#include "platform/Alert.h"
#include "platform/Defaults.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QStandardPaths>
#include <QUrl>

namespace {

SupportWizard::Factory &installedFactory()
{
    // Built on first use, so a factory can be installed before main() without depending on the
    // order of static construction. Until then it is an empty function, which finishLaunching()
    // tests as false.
    static SupportWizard::Factory factory;
    return factory;
}

QString settingText(const char *key)
{
    return platform::Defaults::standard().stringForKey(QString::fromLatin1(key));
}

} // namespace

void SupportWizard::setFactory(Factory factory)
{
    // Replaces the stored factory only. A wizard that finishLaunching() has already made stays, so
    // the factory has to be installed before launching finishes.
    installedFactory() = std::move(factory);
}

const SupportWizard::Factory &SupportWizard::factory()
{
    return installedFactory();
}

// QApplication keeps the reference to argc, so both arguments must outlive this object. The opener
// is a stored function so that setUrlOpener() can replace it, and openUrl() goes through whichever
// is installed.
KelvraApplication::KelvraApplication(int &argc, char **argv)
    : QApplication(argc, argv)
    , m_openUrl([](const QUrl &url) {
        // The desktop's opener (xdg-open) is started and left to itself: only
        // a desktop with none at all fails here, and the operator hears so.
        if (!QDesktopServices::openUrl(url)) {
            qWarning().noquote() << "No program opens" << url.toString();
            platform::Alert(QStringLiteral("The address could not be opened."),
                            QStringLiteral("%1\n\nThis desktop has no program set to open addresses (xdg-open).")
                                .arg(url.toString()),
                            {QStringLiteral("OK")}, 0)
                .runModal();
        }
    })
{
}

KelvraApplication::~KelvraApplication()
{
    // A check still fetching at exit would go on using the network layer,
    // and then the notification centre, while the process takes them down:
    // end it while everything is still there. Only a notification being sent
    // can take a while, and its call is bounded.
    if (m_updateCheck) {
        // Cancel comes before the wait: without it the wait could run out while a fetch is still
        // using its 30 seconds.
        m_updateCheck->cancel();
        // Two seconds more than one notification call may take, so a call already under way can
        // reach its own time-out first.
        constexpr auto limit = std::chrono::milliseconds(UserNotificationCenter::kCallTimeoutMilliseconds + 2000);
        // If the limit passes, exit goes on. The worker holds its own share of the run, so the
        // run's mutex and flags stay valid after this object drops its pointer.
        if (!m_updateCheck->waitUntilFinished(limit))
            qWarning("Update check: still running at exit");
    }
}

void KelvraApplication::init()
{
    registerDefaults();
    m_notifications = std::make_shared<UserNotificationCenter>();
    // The two addresses are read when the operator chooses to upgrade, not here, so a setting
    // changed since launch is honoured.
    m_notifications->setUpgradeHandler([this] {
        openUrl(UserNotificationCenter::upgradeAddress(settingText("applicationDownloadURL"),
                                                       settingText("KelvraWebSiteURL")));
    });
}

void KelvraApplication::registerDefaults()
{
    // The name and the crash-report identifier are built into the default addresses as they stand
    // now. The identifier therefore has to be set before this runs; one set later does not reach
    // the default feed address.
    const QString bundleName = applicationBundleName();
    platform::Defaults::standard().registerDefaults({
        {QStringLiteral("technicalLogFolderPath"), FactoryDefaults::defaultTechnicalLogsDestinationDirectory()},
        // Where the update check, the support desk and the maker's site are;
        // settings so a site can point them elsewhere (and tests at loopback).
        {QStringLiteral("KelvraUpdateFeedURL"),
         QStringLiteral("https://updates.kelvramedia.com/api/2/apps/") + applicationCrashReportIdentifier()},
        {QStringLiteral("applicationDownloadURL"),
         QStringLiteral("https://www.kelvramedia.com/download/") + bundleName},
        {QStringLiteral("KelvraWebSiteURL"), QStringLiteral("https://www.kelvramedia.com")},
        // The support desk's host (an optional port allowed, no scheme): empty
        // until a site sets up its desk; the desk client reads it too.
        {QStringLiteral("KelvraSupportDeskURL"), QString()},
    });
}

QString KelvraApplication::applicationBundleName() const
{
    // Qt falls back to the executable's name when no application name was set. The log names, the
    // download address and the support folder are all built from this value.
    return applicationName();
}

QString KelvraApplication::applicationBundleVersionString() const
{
    return applicationVersion();
}

QString KelvraApplication::applicationBundleBuildVersion() const
{
    return applicationVersion();
}

QString KelvraApplication::applicationCrashReportIdentifier() const
{
    return m_crashReportIdentifier;
}

void KelvraApplication::setApplicationCrashReportIdentifier(const QString &identifier)
{
    m_crashReportIdentifier = identifier;
}

QString KelvraApplication::defaultOsReleasePath()
{
    return QStringLiteral("/etc/os-release");
}

namespace {

// The value of one KEY=value line of an os-release file, quotes taken off.
std::optional<QString> osReleaseValue(const QString &osReleasePath, QLatin1String key)
{
    QFile file(osReleasePath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return std::nullopt;
    // The equals sign is part of the prefix, so looking for ID passes over ID_LIKE=debian, and
    // VERSION_ID=12 does not match because it does not start with ID=.
    const QString prefix = key + QLatin1Char('=');
    while (!file.atEnd()) {
        // One read takes at most 4096 bytes; a longer line arrives in pieces and each piece is
        // tested as if it were a line.
        const QString line = QString::fromUtf8(file.readLine(4096)).trimmed();
        if (!line.startsWith(prefix))
            continue;
        QString value = line.mid(prefix.size());
        // Quotes come off only as a matching pair: "12" in double quotes becomes 12, while a value
        // with one quote or two different ones is kept whole. The size test keeps a lone quote
        // character from counting as both ends. Backslash escapes are left as written.
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\''))
            && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        // The first matching line decides. A key with nothing after the equals sign gives an empty
        // string, which differs from the none returned for an absent key.
        return value;
    }
    return std::nullopt;
}

} // namespace

std::optional<QString> KelvraApplication::macOSVersionString(const QString &osReleasePath)
{
    return osReleaseValue(osReleasePath, QLatin1String("VERSION_ID"));
}

std::optional<QString> KelvraApplication::systemIdentifier(const QString &osReleasePath)
{
    return osReleaseValue(osReleasePath, QLatin1String("ID"));
}

void KelvraApplication::finishLaunching()
{
    // The wizard gets a snapshot of the support facts and this object as its delegate. The first
    // test keeps an existing wizard if launching finishes twice; the second keeps an empty factory
    // from being called, which would throw.
    if (!m_contactSupport && SupportWizard::factory())
        m_contactSupport = SupportWizard::factory()(applicationInformationForSupport(), this);
    checkForLatestVersion();
}

void KelvraApplication::checkForLatestVersion()
{
    if (!isRunningOnMountainLionOrLater())
        return;
    if (!m_notifications)
        return;
    // The centre is reached only while the application holds it.
    const std::weak_ptr<UserNotificationCenter> notifications = m_notifications;
    // Copied here on the main thread, because the notifier runs on the worker and must not call
    // back into the application object.
    const QString bundleName = applicationBundleName();
    // The result is null when the crash-report identifier is empty; the destructor then has
    // nothing to wait for.
    m_updateCheck = UpdateCheck::start(
        QUrl(settingText("KelvraUpdateFeedURL")), applicationCrashReportIdentifier(), bundleName,
        applicationBundleVersionString(), macOSVersionString(),
        [notifications, bundleName](const UpdateCheck::Notification &notification) {
            // The lock holds the centre alive for the whole delivery, even if the application lets
            // go of it meanwhile. Once it is gone, the notification is dropped.
            if (const auto centre = notifications.lock())
                centre->deliver(bundleName, notification);
        });
}

void KelvraApplication::displayAboutPanel()
{
    if (!m_aboutPanelController)
        m_aboutPanelController = std::make_unique<AboutPanelWindowController>(this);
    m_aboutPanelController->displayPanel();
}

void KelvraApplication::startCrashReporter()
{
    // The reporter is given its identifier, version, folder and name before it starts, so these
    // must be final by the time this is called.
    CrashReporter::configure(applicationCrashReportIdentifier(), applicationBundleVersionString(),
                             CrashReporter::defaultFolder(), applicationBundleName());
    CrashReporter::start();
}

bool KelvraApplication::isTestCrashChord(const QEvent *event)
{
    // The type test has to come first: the cast below is valid only for a key event.
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<const QKeyEvent *>(event);
    const Qt::KeyboardModifiers all = Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier;
    // Masking ignores modifiers outside the four, such as the keypad flag, but all four must be
    // held.
    return (key->modifiers() & all) == all && key->key() == Qt::Key_Backspace;
}

bool KelvraApplication::notify(QObject *receiver, QEvent *event)
{
    // While the reporter is not started the chord is an ordinary key press. The call stands
    // outside the try block, so the handlers below do not cover it.
    if (isTestCrashChord(event) && CrashReporter::isStarted())
        CrashReporter::generateTestCrash();
    // Qt does not support exceptions passing through its event loop, so they are stopped here.
    // Both handlers rely on the reporting call not coming back, since no value is returned after
    // them.
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception &exception) {
        CrashReporter::reportExceptionAndAbort(QString::fromUtf8(exception.what()));
    } catch (...) {
        CrashReporter::reportExceptionAndAbort(QStringLiteral("unknown exception"));
    }
}

void KelvraApplication::searchKnowledgeBase()
{
    const QString host = settingText("KelvraSupportDeskURL").trimmed();
    // Built before the tests because two of them examine the parsed result. A host such as
    // desk:8443 keeps its port and gives https with that host and the path /forums. Strict mode
    // makes malformed text invalid instead of letting Qt repair it.
    const QUrl url(QStringLiteral("https://") + host + QStringLiteral("/forums"), QUrl::StrictMode);
    // A host holding a scheme, a path or a user part would send the browser
    // somewhere other than the desk.
    if (host.isEmpty() || host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')) || !url.isValid()
        || url.host().isEmpty()) {
        qWarning("Search Knowledge Base: no support desk is set up");
        const QString setting = QStringLiteral("\u201CKelvraSupportDeskURL\u201D");
        // An empty setting and an unusable one get different texts, the second quoting what was
        // found. Both placeholders are filled in one pass, so a percent sign and digit inside the
        // host text are not replaced in turn.
        platform::Alert(QStringLiteral("The support desk\u2019s address is not set."),
                        host.isEmpty()
                            ? QStringLiteral("Search Knowledge Base opens the support desk\u2019s forums in the browser "
                                             "once the desk\u2019s host name is in the setting %1.")
                                  .arg(setting)
                            : QStringLiteral("The setting %1 holds \u201C%2\u201D, which is not a host name: it takes "
                                             "the desk\u2019s host name alone, with an optional port.")
                                  .arg(setting, host),
                        {QStringLiteral("OK")}, 0)
            .runModal();
        return;
    }
    openUrl(url);
}

void KelvraApplication::contactSupport()
{
    if (m_contactSupport)
        m_contactSupport->showWindow();
}

void KelvraApplication::addSupportCommands(QMenu *menu)
{
    QAction *search = menu->addAction(QStringLiteral("Search Knowledge Base"));
    search->setData(QStringLiteral("searchKnowledgeBase:"));
    connect(search, &QAction::triggered, this, &KelvraApplication::searchKnowledgeBase);
    QAction *contact = menu->addAction(QStringLiteral("Contact Support"));
    contact->setData(QStringLiteral("contactSupport:"));
    connect(contact, &QAction::triggered, this, &KelvraApplication::contactSupport);
    // The wizard is made when launching finishes, after the menus.
    contact->setEnabled(m_contactSupport != nullptr);
    // The state is taken again each time the menu opens, so a wizard made after the menu enables
    // the command. With the action as context, the connection ends when the action is deleted and
    // the captured pointer is not used afterwards.
    connect(menu, &QMenu::aboutToShow, contact, [this, contact] { contact->setEnabled(m_contactSupport != nullptr); });
}

void KelvraApplication::openUrl(const QUrl &url) const
{
    // An empty opener makes this a silent no-op; calling it would throw.
    if (m_openUrl)
        m_openUrl(url);
}

QStringList KelvraApplication::supportFilePathsWithDate(const QDate &date) const
{
    return baseSupportFilePaths(applicationBundleName(), settingText("technicalLogFolderPath"), date);
}

QVariantMap KelvraApplication::applicationInformationForSupport() const
{
    return supportInformation(applicationBundleName(), applicationBundleVersionString(), macOSVersionString(),
                              systemIdentifier());
}

QVariantMap KelvraApplication::supportInformation(const QString &bundleName, const QString &bundleVersion,
                                                  const std::optional<QString> &systemVersion,
                                                  const std::optional<QString> &systemIdentifier)
{
    // All keys are present even when a system fact is unknown: a missing value becomes an empty
    // string, so a reader cannot tell unreadable from empty.
    return {
        {QStringLiteral("bundleName"), bundleName},
        {QStringLiteral("bundleVersion"), bundleVersion},
        {QStringLiteral("macOSVersionString"), systemVersion.value_or(QString())},
        {QStringLiteral("systemIdentifier"), systemIdentifier.value_or(QString())},
        {QStringLiteral("contactSupportVersion"), QStringLiteral("1.0.3")},
    };
}

QStringList KelvraApplication::baseSupportFilePaths(const QString &bundleName, const QString &technicalLogFolder,
                                                    const QDate &date)
{
    // An invalid date formats as an empty string, so the names below would then carry no day.
    const QString day = date.toString(QStringLiteral("yyyy-MM-dd"));
    const QDir folder(technicalLogFolder);
    return {
        folder.filePath(QStringLiteral("%1 Log %2.log").arg(bundleName, day)),
        folder.filePath(QStringLiteral("%1 %2.log").arg(bundleName, day)),
        machineWideSupportFolder(bundleName),
    };
}

QString KelvraApplication::machineWideSupportFolder(const QString &bundleName)
{
    // The user's own data folder comes first in Qt's list; the machine-wide
    // ones follow it.
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    // The user's folder is removed by value, not by position. From a list of the user's folder,
    // /usr/local/share and /usr/share, the result is based on /usr/local/share.
    folders.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    // The fallback matters when the user's folder was the only entry, since first() must not be
    // called on an empty list.
    const QString base = folders.isEmpty() ? QStringLiteral("/usr/share") : folders.first();
    return QDir(base).filePath(QStringLiteral("Kelvra/") + bundleName);
}
