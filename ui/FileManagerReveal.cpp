#include "ui/FileManagerReveal.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

void FileManagerReveal::revealFile(const QString &path)
{
    revealFile(path, QDBusConnection::sessionBus());
}

void FileManagerReveal::revealFile(const QString &path, const QDBusConnection &bus)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (path.isEmpty())
        return;
    const QString absolutePath = QFileInfo(path).absoluteFilePath();

    // A file manager that is not running yet may still be started by the
    // bus for the call.
    QDBusConnectionInterface *daemon = bus.isConnected() ? bus.interface() : nullptr;
    const bool reachable = daemon
                           && (daemon->isServiceRegistered(kService).value()
                               || daemon->activatableServiceNames().value().contains(kService));
    if (!reachable) {
        openEnclosingFolder(absolutePath);
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, kMethod);
    call << QStringList{QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [absolutePath](QDBusPendingCallWatcher *finished) {
        if (finished->isError())
            openEnclosingFolder(absolutePath);
        finished->deleteLater();
    });
}

void FileManagerReveal::openEnclosingFolder(const QString &absolutePath)
{
    const QString folder = QFileInfo(absolutePath).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        KVRLogController::logMessage(
            QStringLiteral("FileManagerReveal: the file manager cannot show %1").arg(absolutePath), 1, false);
}
