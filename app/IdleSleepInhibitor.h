#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QString>

// Keeps the machine from sleeping while VanteloVideo runs, since an output
// must never stop because nobody touched the keyboard: a logind inhibitor
// lock of the kind "idle:sleep", mode "block", asked for on the system bus.
// logind hands back a file descriptor; the lock holds while it is open, so
// the object keeps it for its whole life (the delegate's, which is the
// process's).
//
// Where there is no logind (containers, build machines) or it refuses, the
// run goes on without the lock and one technical-log line (level 1, not
// shown) says so.
//
// Threads: main thread (the call waits for logind's answer, with D-Bus's own
// time limit).
class IdleSleepInhibitor
{
public:
    static inline const QString kService = QStringLiteral("org.freedesktop.login1");
    static inline const QString kPath = QStringLiteral("/org/freedesktop/login1");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.login1.Manager");
    static inline const QString kWhat = QStringLiteral("idle:sleep");
    static inline const QString kWho = QStringLiteral("Vantelo Video");
    static inline const QString kWhy = QStringLiteral("Vantelo Video Ostrel is currently outputting");
    static inline const QString kMode = QStringLiteral("block");

    // Asks for the lock on the bus (the system bus in the program).
    explicit IdleSleepInhibitor(const QDBusConnection &bus);

    IdleSleepInhibitor(const IdleSleepInhibitor &) = delete;
    IdleSleepInhibitor &operator=(const IdleSleepInhibitor &) = delete;

    // Whether the lock is held.
    bool isHeld() const { return m_lock.isValid(); }
    // The descriptor of the lock; -1 when none.
    int fileDescriptor() const { return m_lock.isValid() ? m_lock.fileDescriptor() : -1; }

private:
    QDBusUnixFileDescriptor m_lock; // closed with the object
};
