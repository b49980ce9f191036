#pragma once

#include <QDBusVirtualObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <functional>

namespace platform {
class ScriptingServer;
}

// One running copy of VanteloVideo per session, the desktop's way: the copy
// that owns the bus name "com.kelvramedia.VanteloVideo" serves
// org.freedesktop.Application on "/com/kelvramedia/VanteloVideo"; a copy
// started later finds the name taken, hands its files to the running copy
// with Open (Activate when it has none) and ends. A file manager or xdg-open
// reach the running copy the same way through the desktop file.
//
// Only local files are opened: an Open naming anything else (another
// scheme, a remote URL) has that entry logged and skipped.
//
// Threads: main thread only.
class SingleInstance : public QDBusVirtualObject
{
public:
    static inline const QString kBusName = QStringLiteral("com.kelvramedia.VanteloVideo");
    static inline const QString kPath = QStringLiteral("/com/kelvramedia/VanteloVideo");
    static inline const QString kInterface = QStringLiteral("org.freedesktop.Application");

    enum class Claim {
        First,      // this copy owns the name (or there is no session bus): run
        HandedOver, // another copy runs and took the files: end with success
        Failed,     // another copy runs but did not answer: end with a failure
    };

    // Whether this copy is the first (it takes the bus name in serve()), or
    // hands the files over to the copy that owns it. A running copy that is
    // still starting is asked again for a few seconds. The reason of a
    // failure is written to error.
    static Claim claim(const QList<QUrl> &files, QString *error);

    using OpenHandler = std::function<void(const QList<QUrl> &files)>;
    using ActivateHandler = std::function<void()>;
    SingleInstance(OpenHandler open, ActivateHandler activate);
    ~SingleInstance() override;

    // Serves the interface: on the scripting server's root object when there
    // is one (both live at the same path), else as an object of its own.
    void serve(platform::ScriptingServer *scripting);

    // QDBusVirtualObject.
    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    void handle(const QDBusMessage &call, const QDBusConnection &connection);

    OpenHandler m_open;
    ActivateHandler m_activate;
    bool m_registeredOwnObject = false;
};
