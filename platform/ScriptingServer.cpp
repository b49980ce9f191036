/*
 * Serves a whole tree of scriptable objects on the session bus through one virtual object at the
 * root path. handleMessage passes a call to the handler of a root interface or to answer, which
 * resolves the path to a Node and hands both to the introspection, property or method branch.
 * Nodes are built anew for each call, so no element is held between calls. Values pass through
 * ScriptingArguments both ways: checked on the way to the model, converted to the declared bus
 * type on the way back. Between start and stop the server holds both the tree and the bus name.
 */
#include "platform/ScriptingServer.h"

#include "platform/ObjectSpecifier.h"
#include "platform/ScriptingArguments.h"
#include "platform/ScriptingObject.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusReply>
#include <QDBusVariant>
#include <QLoggingCategory>
#include <QThread>

#include <algorithm>
#include <limits>

Q_LOGGING_CATEGORY(lcScripting, "vantelo.platform.scripting")

namespace platform {

namespace {

const QString kIntrospectableInterface = QStringLiteral("org.freedesktop.DBus.Introspectable");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString kPeerInterface = QStringLiteral("org.freedesktop.DBus.Peer");

// The standard interfaces every object of the tree answers (the bus library
// answers Peer itself).
const char kStandardInterfacesXml[] = R"(  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect">
      <arg name="xml_data" type="s" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.DBus.Peer">
    <method name="Ping"/>
    <method name="GetMachineId">
      <arg name="machine_uuid" type="s" direction="out"/>
    </method>
  </interface>
)";

// Kept apart from the text above because introspectionBody adds it only for a node with an object;
// a container of elements has no properties to offer.
const char kPropertiesInterfaceXml[] = R"(  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="GetAll">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="properties" type="a{sv}" direction="out"/>
    </method>
    <method name="Set">
      <arg name="interface_name" type="s" direction="in"/>
      <arg name="property_name" type="s" direction="in"/>
      <arg name="value" type="v" direction="in"/>
    </method>
  </interface>
)";

// True as well while there is no application object, since there is then no main thread to compare
// with.
bool onMainThread()
{
    return !QCoreApplication::instance() || QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The model's refusal: AccessDenied when scripting of the object is off,
// Failed with the model's reason otherwise.
QDBusMessage modelRefusal(const QDBusMessage &call, const Error &error)
{
    // The domain is compared along with the code, because codes are only unique within a domain: a
    // 3 from another domain is an ordinary failure here, not a denial.
    const bool denied =
        error.domain() == ScriptingObject::kErrorDomain && error.code() == ScriptingObject::ErrorAccessDenied;
    return call.createErrorReply(denied ? QDBusError::AccessDenied : QDBusError::Failed, error.description());
}

QDBusMessage invalidArgs(const QDBusMessage &call, const QString &text)
{
    return call.createErrorReply(QDBusError::InvalidArgs, text);
}

} // namespace

// Shares ownership of the application object, which is the starting point of every path lookup.
// Nothing appears on the bus until start is called.
ScriptingServer::ScriptingServer(std::shared_ptr<ScriptingObject> application, ScriptingDefinition definition,
                                 QObject *parent)
    : QDBusVirtualObject(parent), m_application(std::move(application)), m_definition(std::move(definition))
{
    Q_ASSERT_X(onMainThread(), "ScriptingServer", "made on the main thread");
}

ScriptingServer::~ScriptingServer()
{
    // Withdraws the tree and the name while the connection and the name are still there to do it
    // with; the members are destroyed only after this body.
    stop();
}

// Answers true only when both the tree and the name are held. A call while already serving changes
// nothing, even if it gives another name. A failed call leaves the members as they were, so it can
// be repeated and stop has nothing to undo.
bool ScriptingServer::start(const QString &busName)
{
    Q_ASSERT_X(onMainThread(), "ScriptingServer::start", "main thread only");
    if (m_serving)
        return true;
    // Scripts of the user only: the session bus, never the system bus.
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        qCWarning(lcScripting).noquote() << "Scripting is off: there is no session bus (" << bus.lastError().message()
                                         << ")";
        return false;
    }
    // The tree first, so that the name never leads to a missing object; it
    // goes again when the name cannot be had.
    if (!bus.registerVirtualObject(ObjectSpecifier::kRootPath, this, QDBusConnection::SubPath)) {
        qCWarning(lcScripting).noquote() << "Scripting is off: the path" << ObjectSpecifier::kRootPath
                                         << "is already served on this connection";
        return false;
    }
    // Without queueing, the bus decides at once instead of handing over the name some time later,
    // and without replacement no later program can take it from this one while it runs.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        busName, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    // Two different failures meet here: an invalid reply means that the request itself failed,
    // while a valid one other than ServiceRegistered means that the name is taken. Either way the
    // tree registered above has to go again.
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        bus.unregisterObject(ObjectSpecifier::kRootPath, QDBusConnection::UnregisterTree);
        if (reply.isValid())
            qCWarning(lcScripting).noquote()
                << "Scripting is off in this copy: the bus name" << busName << "belongs to another program";
        else
            qCWarning(lcScripting).noquote() << "Scripting is off in this copy: the bus name" << busName
                                             << "could not be had:" << reply.error().message();
        return false;
    }
    // The state is recorded only now that both steps have succeeded; stop relies on m_serving to
    // know that there is something to withdraw.
    m_connection = bus;
    m_busName = busName;
    m_serving = true;
    m_ownsName = true;
    return true;
}

// Does nothing unless serving, so an explicit call followed by the destructor withdraws everything
// just once. The tree goes before the name, and afterwards start may be called again.
void ScriptingServer::stop()
{
    if (!m_serving)
        return;
    m_connection.unregisterObject(ObjectSpecifier::kRootPath, QDBusConnection::UnregisterTree);
    // The bus frees a program's names when its connection ends, so a lost connection leaves
    // nothing to give back.
    if (m_ownsName && m_connection.isConnected())
        m_connection.interface()->unregisterService(m_busName);
    m_serving = false;
    m_ownsName = false;
}

// --- Resolving ------------------------------------------------------------------

QList<const ScriptingInterface *> ScriptingServer::interfacesOf(const ScriptingObject &object) const
{
    // The pointers lead into m_definition and stay valid only as long as it is not changed. Names
    // that the definition lacks are passed over. The order is the object's own, and it matters:
    // lookups without an interface name take the first match.
    QList<const ScriptingInterface *> list;
    for (const QString &name : object.scriptingInterfaces())
        if (const ScriptingInterface *interface = m_definition.interfaceNamed(name))
            list.append(interface);
    return list;
}

QStringList ScriptingServer::elementKeysOf(const ScriptingObject &object) const
{
    // A key listed by two interfaces is kept once, at its first place; otherwise introspection
    // would show the same child node twice.
    QStringList keys;
    for (const ScriptingInterface *interface : interfacesOf(object))
        for (const QString &key : interface->elementKeys())
            if (!keys.contains(key))
                keys.append(key);
    return keys;
}

ScriptingServer::Node ScriptingServer::resolve(const QString &path) const
{
    // Segments are read in pairs, an element key and then an element name, each pair leading one
    // object deeper. Below the root, "a/0/b" first goes to element "0" of "a" and then ends on the
    // lone key "b", a container. The node returned is one of three kinds: not existing, existing
    // without an object (a container), or existing with one. Each early return before exists is
    // set means that there is nothing at the path.
    Node node;
    const QString &root = ObjectSpecifier::kRootPath;
    // The slash is part of the comparison so that a path which merely begins with the same
    // letters, such as the root path with a "2" after it, is not taken for one below it.
    if (path != root && !path.startsWith(root + QLatin1Char('/')))
        return node;
    // The root is treated apart because splitting an empty text gives one empty segment, which
    // would be looked up as a key.
    const QStringList segments = path == root ? QStringList() : path.mid(root.size() + 1).split(QLatin1Char('/'));

    std::shared_ptr<ScriptingObject> object = m_application;
    for (qsizetype position = 0; position < segments.size(); position += 2) {
        const QString &key = segments.at(position);
        // Only keys that the object's interfaces list can be walked, so an object is never asked
        // here for elements that its definition does not publish.
        if (!object || !elementKeysOf(*object).contains(key))
            return node;
        if (position + 1 == segments.size()) {
            // The container of the key's elements: it only lists them.
            node.exists = true;
            const qsizetype count = object->countOfScriptingElements(key);
            // Indexes without an element are left out, as in the listing of answerMethod, so both
            // show the same elements. The names come from scriptingElementName, the counterpart of
            // the lookup by name below.
            for (qsizetype index = 0; index < count; ++index)
                if (object->scriptingElementAtIndex(key, index))
                    node.children.append(object->scriptingElementName(key, index));
            return node;
        }
        // The element takes the place of its parent and is searched in the next round. The shared
        // pointer keeps it alive after the parent has been let go.
        object = object->scriptingElementNamed(key, segments.at(position + 1));
        if (!object)
            return node;
    }
    node.exists = true;
    node.object = object;
    // The children of an object are its element keys, and those of a container its element names,
    // so a client that follows introspection downwards builds the paths that this method reads.
    node.children = elementKeysOf(*object);
    return node;
}

// --- Answering ------------------------------------------------------------------

QString ScriptingServer::introspect(const QString &path) const
{
    // QtDBus wraps what this answers in a node element of its own.
    QString body = introspectionBody(resolve(path));
    if (path == ObjectSpecifier::kRootPath) {
        for (const RootInterface &interface : m_rootInterfaces)
            body += interface.introspectionXml;
    }
    return body;
}

void ScriptingServer::addRootInterface(const QString &name, const QString &introspectionXml,
                                       RootInterfaceHandler handler)
{
    Q_ASSERT_X(onMainThread(), "ScriptingServer::addRootInterface", "main thread only");
    // Handlers are looked up anew for each message, so an interface may be added before or after
    // start.
    m_rootInterfaces.insert(name, {introspectionXml, std::move(handler)});
}

// True tells QtDBus that the message has been dealt with, false leaves it to QtDBus. Every method
// call counts as dealt with, including one that is answered with an error.
bool ScriptingServer::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    Q_ASSERT_X(onMainThread(), "ScriptingServer::handleMessage", "calls reach the model on the main thread only");
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    if (message.path() == ObjectSpecifier::kRootPath) {
        // Asked before the model, so a name added here takes precedence over an interface of the
        // application object with the same name. The handler also takes over the reply: nothing is
        // sent for it here.
        if (const auto root = m_rootInterfaces.constFind(message.interface()); root != m_rootInterfaces.cend()) {
            root->handler(message, connection);
            return true;
        }
    }
    // Worked out even if the caller wants no reply, because the call may set a property or perform
    // a command; only the sending is optional.
    const QDBusMessage reply = answer(message);
    if (message.isReplyRequired())
        QDBusConnection(connection).send(reply);
    return true;
}

QString ScriptingServer::introspectionXml(const Node &node) const
{
    // A complete document, because this text goes to the caller as it is, unlike the one from
    // introspect, which gets its node element from QtDBus.
    return QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                          " \"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
           introspectionBody(node) + QStringLiteral("</node>\n");
}

QString ScriptingServer::introspectionBody(const Node &node) const
{
    if (!node.exists)
        return {};
    QString xml = QString::fromLatin1(kStandardInterfacesXml);
    if (node.object) {
        xml += QString::fromLatin1(kPropertiesInterfaceXml);
        for (const ScriptingInterface *interface : interfacesOf(*node.object)) {
            // Each line is moved in by two spaces to sit inside the node element. The empty piece
            // that split leaves after a final line break is dropped.
            for (const QString &line : interface->introspectionXml().split(QLatin1Char('\n')))
                if (!line.isEmpty())
                    xml += QStringLiteral("  ") + line + QLatin1Char('\n');
        }
    }
    for (const QString &child : node.children)
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    return xml;
}

QDBusMessage ScriptingServer::answer(const QDBusMessage &call) const
{
    const Node node = resolve(call.path());
    const QString interface = call.interface();
    // D-Bus lets a caller leave out the interface, so a bare "Introspect" is taken here too, ahead
    // of a model method of that name. This comes before the test for an object because containers
    // must be able to list their children.
    if ((interface.isEmpty() || interface == kIntrospectableInterface) && call.member() == QLatin1String("Introspect"))
        return answerIntrospect(call, node);
    // A container answers nothing but introspection. Past this point node.object is set, and
    // answerProperties and answerMethod use it without testing it again.
    if (!node.exists || !node.object)
        return call.createErrorReply(QDBusError::UnknownObject,
                                     QStringLiteral("No object at the path %1.").arg(call.path()));
    if (interface == kPropertiesInterface)
        return answerProperties(call, node);
    // Introspect itself was answered above, so another member of these interfaces is an unknown
    // method. Without this branch the caller would be told that the interface is unknown.
    if (interface == kIntrospectableInterface || interface == kPeerInterface)
        return call.createErrorReply(QDBusError::UnknownMethod,
                                     QStringLiteral("No method %1 in %2.").arg(call.member(), interface));
    return answerMethod(call, node);
}

QDBusMessage ScriptingServer::answerIntrospect(const QDBusMessage &call, const Node &node) const
{
    // Tests exists and not the object: a container has no object but still describes itself.
    if (!node.exists)
        return call.createErrorReply(QDBusError::UnknownObject,
                                     QStringLiteral("No object at the path %1.").arg(call.path()));
    if (!call.signature().isEmpty())
        return invalidArgs(call, QStringLiteral("Introspect takes no arguments."));
    return call.createReply(introspectionXml(node));
}

QDBusMessage ScriptingServer::answerProperties(const QDBusMessage &call, const Node &node) const
{
    const QString member = call.member();
    // The signature doubles as the list of known methods: an empty one means that the member is
    // none of the three.
    const QString expected = member == QLatin1String("Get")      ? QStringLiteral("ss")
                             : member == QLatin1String("GetAll") ? QStringLiteral("s")
                             : member == QLatin1String("Set")    ? QStringLiteral("ssv")
                                                                 : QString();
    if (expected.isEmpty())
        return call.createErrorReply(QDBusError::UnknownMethod,
                                     QStringLiteral("No method %1 in %2.").arg(member, kPropertiesInterface));
    // The exact match is what makes the fixed positions below valid: one argument for GetAll, two
    // for Get and three for Set, the last of them a variant.
    if (call.signature() != expected)
        return invalidArgs(call, QStringLiteral("%1 takes the arguments '%2', not '%3'.")
                                     .arg(member, expected, call.signature()));

    const QVariantList arguments = call.arguments();
    const QString interfaceName = arguments.at(0).toString();
    QList<const ScriptingInterface *> interfaces = interfacesOf(*node.object);
    // An empty interface name leaves all interfaces of the object in the search; a given one
    // narrows the list to that single interface, so the code below need not tell the two cases
    // apart.
    if (!interfaceName.isEmpty()) {
        const auto named = std::find_if(interfaces.cbegin(), interfaces.cend(),
                                        [&](const ScriptingInterface *candidate) { return candidate->name == interfaceName; });
        if (named == interfaces.cend())
            return call.createErrorReply(QDBusError::UnknownInterface,
                                         QStringLiteral("The object has no interface %1.").arg(interfaceName));
        interfaces = {*named};
    }

    if (member == QLatin1String("GetAll")) {
        QVariantMap values;
        // The answer is whole or not at all: one value that does not convert to its declared type
        // turns the reply into an error. Properties that cannot be read are left out without one.
        for (const ScriptingInterface *interface : std::as_const(interfaces)) {
            for (const ScriptingProperty &property : interface->properties) {
                if (!property.readable)
                    continue;
                const Result<QVariant> value =
                    ScriptingArguments::busValue(property.type, node.object->valueForScriptingKey(property.key));
                if (!value)
                    return call.createErrorReply(QDBusError::Failed, value.error().description());
                // Filed under the name used on the bus, not under the model key that the value was
                // read with.
                values.insert(property.name, *value);
            }
        }
        return call.createReply(QVariant(values));
    }

    const QString propertyName = arguments.at(1).toString();
    const ScriptingProperty *property = nullptr;
    // The first interface that has the property wins, in the object's order. An interface without
    // it sets the pointer back to null, so null after the loop means that none has it.
    for (const ScriptingInterface *interface : std::as_const(interfaces))
        if ((property = interface->property(propertyName)))
            break;
    if (!property)
        return call.createErrorReply(QDBusError::UnknownProperty,
                                     QStringLiteral("The object has no property %1.").arg(propertyName));

    if (member == QLatin1String("Get")) {
        if (!property->readable)
            return call.createErrorReply(QDBusError::AccessDenied,
                                         QStringLiteral("The property %1 cannot be read.").arg(propertyName));
        const Result<QVariant> value =
            ScriptingArguments::busValue(property->type, node.object->valueForScriptingKey(property->key));
        if (!value)
            return call.createErrorReply(QDBusError::Failed, value.error().description());
        // Get is declared to answer a variant ("v"); without the wrapper the value would go out as
        // its bare type, for instance "s" for a text.
        return call.createReply(QVariant::fromValue(QDBusVariant(*value)));
    }

    // Tested before the value is looked at, so a read-only property is reported as such even when
    // the value would be wrong too.
    if (!property->writable)
        return call.createErrorReply(QDBusError::PropertyReadOnly,
                                     QStringLiteral("The property %1 cannot be set.").arg(propertyName));
    // The value is taken out of its bus variant and checked against the property's type and check
    // first; the object sees only the checked result. A failure here is the caller's
    // (InvalidArgs), one from the setter below is the model's.
    const Result<QVariant> value =
        ScriptingArguments::modelPropertyValue(*property, arguments.at(2).value<QDBusVariant>().variant());
    if (!value)
        return invalidArgs(call, value.error().description());
    if (const Error error = node.object->setValueForScriptingKey(property->key, *value))
        return modelRefusal(call, error);
    return call.createReply();
}

QDBusMessage ScriptingServer::answerMethod(const QDBusMessage &call, const Node &node) const
{
    const QString interfaceName = call.interface();
    const ScriptingMethod *method = nullptr;
    const QList<const ScriptingInterface *> interfaces = interfacesOf(*node.object);
    // Without an interface name every interface is searched, so this starts out true and a miss is
    // reported as an unknown method rather than an unknown interface.
    bool interfaceFound = interfaceName.isEmpty();
    for (const ScriptingInterface *interface : interfaces) {
        if (!interfaceName.isEmpty() && interface->name != interfaceName)
            continue;
        interfaceFound = true;
        if ((method = interface->method(call.member())))
            break;
    }
    if (!interfaceFound)
        return call.createErrorReply(QDBusError::UnknownInterface,
                                     QStringLiteral("The object has no interface %1.").arg(interfaceName));
    if (!method)
        return call.createErrorReply(QDBusError::UnknownMethod,
                                     QStringLiteral("The object has no method %1.").arg(call.member()));
    // Equal signatures also mean that one value has arrived for each input, which the loop below
    // needs to read both lists by the same position. For inputs "s" and "u" only "su" is accepted.
    if (call.signature() != method->inputSignature())
        return invalidArgs(call, QStringLiteral("%1 takes the arguments '%2', not '%3'.")
                                     .arg(method->name, method->inputSignature(), call.signature()));

    // Every argument is checked before the object is asked anything else.
    const QList<ScriptingArgument> inputs = method->inputs();
    const QVariantList received = call.arguments();
    QVariantList arguments;
    for (qsizetype position = 0; position < inputs.size(); ++position) {
        // The target object goes along because some checks depend on it: with three elements, an
        // elementIndex of 2 passes and 3 is refused, while an insertionIndex may be 3.
        const Result<QVariant> argument =
            ScriptingArguments::modelArgument(inputs.at(position), received.at(position), m_definition, *node.object);
        if (!argument)
            return invalidArgs(call, argument.error().description());
        arguments.append(*argument);
    }

    // A listing never reaches performScriptingCommand. Its paths are put together just as resolve
    // takes them apart: the path of the call, the key, the element's name. A call at path P for
    // the key "k" gives P/k/0 for an element named "0".
    if (!method->elementKey.isEmpty()) {
        QStringList paths;
        const qsizetype count = node.object->countOfScriptingElements(method->elementKey);
        for (qsizetype index = 0; index < count; ++index)
            if (node.object->scriptingElementAtIndex(method->elementKey, index))
                paths.append(QStringLiteral("%1/%2/%3")
                                 .arg(call.path(), method->elementKey,
                                      node.object->scriptingElementName(method->elementKey, index)));
        const Result<QVariant> answer = ScriptingArguments::busValue(QStringLiteral("ao"), paths);
        if (!answer)
            return call.createErrorReply(QDBusError::Failed, answer.error().description());
        return call.createReply(*answer);
    }

    // The arguments are handed over by position, in the order in which the method declares its
    // inputs.
    const Result<QVariant> result = node.object->performScriptingCommand(method->key, arguments);
    if (!result)
        return modelRefusal(call, result.error());
    const QString output = method->outputSignature();
    // A command declared without output gets an empty reply, whatever the object returned, so the
    // reply always agrees with the introspection.
    if (output.isEmpty())
        return call.createReply();
    // The command has already been performed when its answer is converted, so an error from here
    // is about the answer and does not mean that the model was left unchanged.
    const Result<QVariant> answer = ScriptingArguments::busValue(output, *result);
    if (!answer)
        return call.createErrorReply(QDBusError::Failed, answer.error().description());
    return call.createReply(*answer);
}

} // namespace platform
