#pragma once

#include "ui/FileManagerReveal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDesktopServices>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QVariantList>

namespace vantelo::test {

// The file manager on the session bus: answers ShowItems, or refuses it with
// the given error name, and keeps the arguments of each call.
class FakeFileManager : public QDBusVirtualObject
{
public:
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() != FileManagerReveal::kInterface || message.member() != FileManagerReveal::kMethod)
            return false;
        calls.append(message.arguments());
        connection.send(refusal.isEmpty() ? message.createReply()
                                          : message.createErrorReply(refusal, QStringLiteral("refused by the test")));
        return true;
    }
    QString introspect(const QString &) const override { return {}; }

    QList<QVariantList> calls;
    QString refusal;
};

// Owns the file manager's name on a bus connection of its own while it
// lives, so that calls reach it through the bus as a real one's would. The
// tests share the bus: hold a BusNameLock for the name first.
class FakeFileManagerOnTheBus
{
public:
    FakeFileManagerOnTheBus()
    {
        QDBusConnection own = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnectionName);
        m_claimed = own.registerVirtualObject(FileManagerReveal::kPath, &fileManager)
                    && own.registerService(FileManagerReveal::kService);
    }
    ~FakeFileManagerOnTheBus()
    {
        {
            QDBusConnection own(kConnectionName);
            own.unregisterService(FileManagerReveal::kService);
            own.unregisterObject(FileManagerReveal::kPath);
        }
        QDBusConnection::disconnectFromBus(kConnectionName);
    }
    FakeFileManagerOnTheBus(const FakeFileManagerOnTheBus &) = delete;
    FakeFileManagerOnTheBus &operator=(const FakeFileManagerOnTheBus &) = delete;

    // False when another program already owns the name.
    bool claimed() const { return m_claimed; }

    FakeFileManager fileManager;

private:
    static inline const QString kConnectionName = QStringLiteral("fake-file-manager");
    bool m_claimed = false;
};

// The desktop's handler for file URLs while it lives: keeps each URL the
// reveal's fall-back opens instead of starting a program.
class FolderOpener : public QObject
{
    Q_OBJECT

public:
    FolderOpener() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "openFolder"); }
    ~FolderOpener() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }

    QList<QUrl> opened;

public slots:
    void openFolder(const QUrl &url) { opened.append(url); }
};

} // namespace vantelo::test
