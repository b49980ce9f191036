#include "support/ContactSupportWindowController.h"

#include "support/SupportLogging.h"

#include <QSysInfo>

ContactSupportWindowController::ContactSupportWindowController(const QVariantMap &applicationInfo,
                                                               ContactSupportWindowControllerDelegate *delegate)
    : m_applicationInfo(applicationInfo),
      m_delegate(delegate),
      m_hostName(QSysInfo::machineHostName()),
      m_gatheringQueue(platform::Dispatch::createSerialQueue(QStringLiteral("support.gathering"),
                                                             platform::DispatchPriority::Default))
{
    // After the information: the profiler asks for it at once.
    m_profiler = std::make_unique<Profiler>(this);
}

ContactSupportWindowController::~ContactSupportWindowController()
{
    // The copies read the profiler's runner: let them end first.
    m_gatheringQueue->sync([] {});
}

void ContactSupportWindowController::systemProfileRetrieved()
{
    m_systemProfileRetrieved = true;
    m_XMLSystemProfileRunningRetrieving = false;
}

void ContactSupportWindowController::supportFolderZipped()
{
    qCInfo(lcSupport).noquote() << "Support folder zipped:" << m_zippedSupportFolderPath;
}

void ContactSupportWindowController::supportFolderZipFailed(int exitStatus)
{
    qCWarning(lcSupport).noquote() << "Support folder not zipped (status" << exitStatus
                                   << "); the folder is kept:" << m_zippedSupportFolderPath.left(m_zippedSupportFolderPath.size() - 4);
}

void ContactSupportWindowController::deviceModelNameRetrieved()
{
}
