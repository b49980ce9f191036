/*
 * Asks logind over the system bus for an inhibitor lock and keeps the returned descriptor. Without
 * a bus, or on a refusal, it logs one line and leaves the descriptor invalid, so isHeld() answers
 * false.
 */
#include "app/IdleSleepInhibitor.h"

#include "KVRIOLib/Utilities/KVRLogController.h"

#include <QDBusMessage>
#include <QDBusReply>

IdleSleepInhibitor::IdleSleepInhibitor(const QDBusConnection &bus)
{
    if (!bus.isConnected()) {
        KVRLogController::logMessage(QStringLiteral("Idle sleep: no system bus, the machine may sleep while outputting"),
                                     1, false);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Inhibit"));
    call << kWhat << kWho << kWhy << kMode;
    const QDBusReply<QDBusUnixFileDescriptor> reply = bus.call(call);
    // An error reply is tested first, and its message is logged. A reply that succeeded but
    // carries no usable descriptor is logged as "no descriptor".
    if (!reply.isValid() || !reply.value().isValid()) {
        KVRLogController::logMessage(QStringLiteral("Idle sleep: not inhibited (%1), the machine may sleep while "
                                                    "outputting")
                                         .arg(reply.isValid() ? QStringLiteral("no descriptor") : reply.error().message()),
                                     1, false);
        return;
    }
    m_lock = reply.value();
}
