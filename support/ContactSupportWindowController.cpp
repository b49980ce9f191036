/*
 * Builds and tears down the support wizard and hooks it into the program. Installing the hook
 * registers a factory with SupportWizard, and that factory constructs the controller. The
 * constructor sets up the gathering queue, the profiler, the desk client, the reachability manager
 * and the link opener, then loads the window. Destruction goes the other way: background copies
 * end and callbacks are cut off before the window is deleted. The profiler's answer comes back
 * through systemProfileRetrieved(), which updates the page on show.
 */
#include "support/ContactSupportWindowController.h"

#include "support/SupportLogging.h"
#include "support/ZendeskController.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>

namespace {

// The program's panels: window-modal file dialogs of the wizard window.
class DialogFilePanels : public SupportFilePanels
{
public:
    QStringList chooseFiles(QWidget *window, const QString &startFolder, const QStringList &suffixes) override
    {
        QStringList patterns;
        for (const QString &suffix : suffixes)
            patterns.append(QStringLiteral("*.") + suffix);
        // Suffixes come without a dot: "pdf" and "txt" give the filter "Documents (*.pdf *.txt)".
        return QFileDialog::getOpenFileNames(window, QString(), startFolder,
                                             QStringLiteral("Documents (%1)").arg(patterns.join(QLatin1Char(' '))));
    }
    QString chooseFolder(QWidget *window, const QString &startFolder, const QString &prompt) override
    {
        QFileDialog dialog(window, QString(), startFolder);
        dialog.setWindowModality(Qt::WindowModal);
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, prompt);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }
};

} // namespace

ContactSupportWindowController::ContactSupportWindowController(const QVariantMap &applicationInfo,
                                                               ContactSupportWindowControllerDelegate *delegate)
    : m_applicationInfo(applicationInfo),
      m_delegate(delegate),
      m_filePanels(std::make_shared<DialogFilePanels>()),
      m_hostName(QSysInfo::machineHostName()),
      m_gatheringQueue(platform::Dispatch::createSerialQueue(QStringLiteral("support.gathering"),
                                                             platform::DispatchPriority::Default))
{
    // After the information: the profiler asks for it at once.
    m_profiler = std::make_unique<Profiler>(this);
    m_zendeskController = std::make_unique<ZendeskController>(this);
    m_checkManager = new QNetworkAccessManager(this);
    // A redirect is delivered as the reply itself instead of being followed.
    m_checkManager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    // Browser links go through the application's opener when it is the application.
    if (auto *application = dynamic_cast<KelvraApplication *>(delegate)) {
        // The captured pointer is the delegate, which outlives the wizard. The opener always
        // answers true, because the result of openUrl() is not passed on. A null delegate fails
        // the cast and gets the desktop's opener below.
        m_openUrl = [application](const QUrl &url) {
            application->openUrl(url);
            return true;
        };
    } else {
        m_openUrl = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    }
    // The outlets are null until the window is loaded, and systemProfileRetrieved() uses them
    // unchecked, so that callback must not arrive earlier.
    loadInterface();
}

ContactSupportWindowController::~ContactSupportWindowController()
{
    // The copies read the profiler's runner: let them end first.
    m_gatheringQueue->sync([] {});
    // abort() makes the reply emit finished(), so it runs while the window still exists.
    if (m_zendeskTestConnection)
        m_zendeskTestConnection->abort();
    // Detached before the sign-in is cleared, so that nothing this sets off calls back into a
    // wizard being destroyed.
    m_zendeskController->setDelegate(nullptr);
    m_zendeskController->clearUserSignIn();
    delete m_window;
}

void ContactSupportWindowController::installAsSupportWizard()
{
    SupportWizard::setFactory([](const QVariantMap &information, ContactSupportWindowControllerDelegate *delegate) {
        return std::unique_ptr<SupportWizard>(std::make_unique<ContactSupportWindowController>(information, delegate));
    });
}

void installContactSupportWizard()
{
    ContactSupportWindowController::installAsSupportWizard();
}

void ContactSupportWindowController::systemProfileRetrieved()
{
    m_informationLabel->hide();
    m_indicator->hide();
    m_systemProfileRetrieved = true;
    m_XMLSystemProfileRunningRetrieving = false;
    // Only these two pages get their Continue button enabled by the profile's arrival; on the
    // others it keeps its state.
    if (m_currentlyDisplayView == m_profilerView || m_currentlyDisplayView == m_updateTicketView)
        m_nextButton->setEnabled(true);
    // Offline, the reason stays in view once the profile is in.
    if (!m_connectedToZendesk && m_currentlyDisplayView == m_contactTypeView && !m_zendeskTestConnection)
        setInformationString(m_offlineText, red(), true);
    else
        setInformationString({}, black(), true);
}

