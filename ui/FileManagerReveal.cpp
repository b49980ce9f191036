#include "ui/FileManagerReveal.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "platform/Dispatch.h"

#include <QDBusError>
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

    if (!bus.isConnected()) {
        openEnclosingFolder(absolutePath);
        return;
    }

    // The call is sent as it is, without asking the bus first whether the
    // name has an owner: the bus starts a file manager that can be started
    // for the call, and answers at once with an error when none can. Asking
    // first would hold the main thread on the bus twice per reveal.
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, kMethod);
    call << QStringList{QUrl::fromLocalFile(absolutePath).toString(QUrl::FullyEncoded)} << QString();
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection(bus).asyncCall(call));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [absolutePath](QDBusPendingCallWatcher *finished) {
        finished->deleteLater();
        if (!finished->isError())
            return;
        // No file manager on the bus is the usual case on a desktop without
        // one; any other error is worth a line before the fall-back.
        const QDBusError error = finished->error();
        if (error.type() != QDBusError::ServiceUnknown)
            KVRLogController::logMessage(QStringLiteral("FileManagerReveal: the file manager did not show %1: %2 %3")
                                             .arg(absolutePath, error.name(), error.message()),
                                         2, false);
        openEnclosingFolder(absolutePath);
    });
}

void FileManagerReveal::openEnclosingFolder(const QString &absolutePath)
{
    const QString folder = QFileInfo(absolutePath).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        KVRLogController::logMessage(
            QStringLiteral("FileManagerReveal: the file manager cannot show %1").arg(absolutePath), 1, false);
}
