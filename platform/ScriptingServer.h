#pragma once

#include "platform/ScriptingDefinition.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QStringList>

#include <QHash>

#include <functional>
#include <memory>

namespace platform {

class ScriptingObject;

// Serves the scripting tree of the application on the session bus: it owns
// the bus name "com.kelvramedia.VanteloVideo" and answers every path below
// ObjectSpecifier::kRootPath as one virtual object. Nothing is registered
// per object: each call's path is resolved when the call arrives, from the
// application object down through its elements (".../documents/<n>/clips/<m>"),
// so a path names whatever is at that place now, and a place that holds
// nothing answers UnknownObject.
//
// Every call is checked against the definition before any model code runs:
// the object must have the interface and the member, the call's signature
// must be the declared one, and every argument must pass its checks
// (ScriptingArguments). A refused call gets a standard D-Bus error
// (UnknownObject, UnknownInterface, UnknownMethod, UnknownProperty,
// PropertyReadOnly, InvalidArgs) and changes nothing; a command the model
// itself refuses answers Failed with the model's reason.
//
// The server also answers org.freedesktop.DBus.Introspectable (the object's
// interfaces from the definition, and its children: element containers and
// their elements) and org.freedesktop.DBus.Properties (Get, GetAll, Set).
// Only the session bus is ever used.
//
// Threads: made, started and stopped on the main thread; QtDBus delivers the
// calls of a main-thread object there, where the model lives. A client in
// the same thread must not wait for an answer without running the event
// loop.
class ScriptingServer : public QDBusVirtualObject
{
public:
    static inline const QString kBusName = QStringLiteral("com.kelvramedia.VanteloVideo");

    // The application object is the root of the tree; the definition holds
    // the interfaces of every object of the tree.
    ScriptingServer(std::shared_ptr<ScriptingObject> application, ScriptingDefinition definition,
                    QObject *parent = nullptr);
    // Stops serving.
    ~ScriptingServer() override;

    // Registers the tree on the session bus (never another bus) and takes
    // the bus name. False when there is no session bus or another process
    // owns the name (a second copy of the program): that is logged once,
    // and this copy runs without scripting. Tests give a name of their own.
    bool start(const QString &busName = kBusName);
    // Leaves the bus name and the tree; nothing when not serving.
    void stop();
    bool isServing() const { return m_serving; }
    QString busName() const { return m_busName; }

    // Another interface of the root object, served beside the scripting tree
    // (the application's own org.freedesktop.Application, which must live at
    // the path its bus name gives). Calls of that interface at the root path
    // go to the handler, which answers them itself; the introspection
    // fragment is added to the root's. Main thread.
    using RootInterfaceHandler = std::function<void(const QDBusMessage &call, const QDBusConnection &connection)>;
    void addRootInterface(const QString &name, const QString &introspectionXml, RootInterfaceHandler handler);

    // QDBusVirtualObject; main thread.
    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    // What a path names: nothing, an object, or a container of elements (a
    // path that ends with an element key), with its children's names.
    struct Node
    {
        bool exists = false;
        std::shared_ptr<ScriptingObject> object;
        QStringList children;
    };
    Node resolve(const QString &path) const;
    QList<const ScriptingInterface *> interfacesOf(const ScriptingObject &object) const;
    QStringList elementKeysOf(const ScriptingObject &object) const;

    QDBusMessage answer(const QDBusMessage &call) const;
    QDBusMessage answerIntrospect(const QDBusMessage &call, const Node &node) const;
    QDBusMessage answerProperties(const QDBusMessage &call, const Node &node) const;
    QDBusMessage answerMethod(const QDBusMessage &call, const Node &node) const;
    // The whole introspection document, and its content without the node
    // element around it.
    QString introspectionXml(const Node &node) const;
    QString introspectionBody(const Node &node) const;

    std::shared_ptr<ScriptingObject> m_application;
    ScriptingDefinition m_definition;
    QDBusConnection m_connection{QString()};
    QString m_busName;
    bool m_serving = false;
    bool m_ownsName = false;
    struct RootInterface
    {
        QString introspectionXml;
        RootInterfaceHandler handler;
    };
    QHash<QString, RootInterface> m_rootInterfaces;
};

} // namespace platform
