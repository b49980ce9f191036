/*
 * Opens named MIDI connections through one client, passes received notes to the delegate and sends
 * notes to the connected destinations. Incoming messages are parsed on the service's thread and
 * then cross to the main queue, where the connection lists and the delegate are used. Work that
 * may run late, such as a queued note or a delayed note off, holds only a weak reference to the
 * life record, which the destructor drops, so it does nothing once the controller has gone. A
 * repeating timer compares endpoint names to notice devices that come or go.
 */
#include "app/KVRMIDIController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/KVRMIDIController_Delegate.h"
#include "platform/Dispatch.h"

namespace {

// Both the lists offered to callers and the lists compared by checkDeviceList pass through here,
// so an endpoint without a name can neither be chosen nor cause a change to be reported.
QStringList withoutEmptyNames(QStringList names)
{
    names.removeIf([](const QString &name) { return name.isEmpty(); });
    return names;
}

void logProblem(const QString &message)
{
    KVRLogController::logMessage(message, 1, true);
}

} // namespace

QStringList KVRMIDIController::availableSourceNames()
{
    return withoutEmptyNames(MIDIBackend::shared()->sourceNames());
}

QStringList KVRMIDIController::availableDestinationNames()
{
    return withoutEmptyNames(MIDIBackend::shared()->destinationNames());
}

std::unique_ptr<KVRMIDIController> KVRMIDIController::initWithClientName(const QString &clientName,
                                                                          KVRMIDIController_Delegate *delegate)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    std::shared_ptr<MIDIBackend> backend = MIDIBackend::shared();
    int status = 0;
    std::unique_ptr<MIDIClient> client = backend->createClient(clientName, &status);
    if (!client) {
        logProblem(QStringLiteral("Error creating MIDI client object."));
        return nullptr;
    }
    return std::unique_ptr<KVRMIDIController>(new KVRMIDIController(std::move(backend), std::move(client), delegate));
}

KVRMIDIController::KVRMIDIController(std::shared_ptr<MIDIBackend> backend, std::unique_ptr<MIDIClient> client,
                                     KVRMIDIController_Delegate *delegate)
    : m_backend(std::move(backend)),
      m_client(std::move(client)),
      m_delegate(delegate),
      m_lastSourceNames(withoutEmptyNames(m_client->sourceNames())),
      m_lastDestinationNames(withoutEmptyNames(m_client->destinationNames())),
      m_life(std::make_shared<Life>(Life{this}))
{
    // The name lists taken in the initialisers are the baseline, so the first check reports only
    // what changed since construction. The handler may capture this because the destructor cancels
    // the timer on the same queue that runs it.
    m_deviceListTimer = platform::DispatchTimer::create(platform::Dispatch::mainQueue());
    m_deviceListTimer->setEventHandler([this] { checkDeviceList(); });
    m_deviceListTimer->setTimer(kDeviceListCheckInterval, kDeviceListCheckInterval, kDeviceListCheckInterval / 2);
    m_deviceListTimer->resume();
}

KVRMIDIController::~KVRMIDIController()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // On the main queue the cancel needs no wait: no check is running.
    m_deviceListTimer->cancel();
    // The client goes first: once its input ports are closed no receive
    // thread reaches the life record any more.
    m_client.reset();
    // Callers may still hold these shared connections after the controller has gone; with port 0
    // they answer isOpen() with false.
    for (const auto &connection : std::as_const(m_sourceConnections))
        connection->setPortReference(0);
    for (const auto &connection : std::as_const(m_destinationConnections))
        connection->setPortReference(0);
    m_life.reset();
}

std::shared_ptr<KVRMIDIConnection> KVRMIDIController::connectionToSourceWithName(const QString &sourceName,
                                                                                 const QString &portName)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The number is taken before the port is opened because the receive callback has to capture
    // it. An attempt that fails therefore uses up a number too.
    const int32_t sourceIndex = ++m_sourceConnectionsMade;
    // The callback captures the weak record and not this, since it runs on another thread and must
    // not keep the controller's record alive.
    const std::weak_ptr<Life> life = m_life;
    // Runs on the service's thread: parse, and queue what is accepted.
    auto receive = [life, sourceIndex](std::span<const uint8_t> message) {
        if (const auto note = KVRMIDINote::initWithMIDIPacket(message, sourceIndex))
            deliver(life, *note);
    };
    // No endpoint carries an empty name (the lists leave such ones out).
    const MIDIClient::OpenResult result =
        sourceName.isEmpty() ? MIDIClient::OpenResult{MIDIClient::OpenStatus::NoSuchEndpoint}
                             : m_client->openInput(sourceName, portName, std::move(receive));
    return connectionForOpenResult(result, portName, QStringLiteral("input"), QStringLiteral("source"),
                                   m_sourceConnections);
}

std::shared_ptr<KVRMIDIConnection> KVRMIDIController::connectionToDestinationWithName(const QString &destinationName,
                                                                                      const QString &portName)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const MIDIClient::OpenResult result =
        destinationName.isEmpty() ? MIDIClient::OpenResult{MIDIClient::OpenStatus::NoSuchEndpoint}
                                  : m_client->openOutput(destinationName, portName);
    return connectionForOpenResult(result, portName, QStringLiteral("output"), QStringLiteral("destination"),
                                   m_destinationConnections);
}

// Shared end of both connect methods: a connection object is made only for an opened port, and
// every other status returns null and leaves the list untouched. The list given here decides
// whether closeConnection finds the connection and whether notes are sent to it.
std::shared_ptr<KVRMIDIConnection> KVRMIDIController::connectionForOpenResult(
    const MIDIClient::OpenResult &result, const QString &portName, const QString &portKind,
    const QString &endpointKind, QList<std::shared_ptr<KVRMIDIConnection>> &connections)
{
    switch (result.status) {
    case MIDIClient::OpenStatus::PortFailed:
        logProblem(QStringLiteral("MIDIController: error creating %1 port (%2)!").arg(portKind).arg(result.errorCode));
        return nullptr;
    case MIDIClient::OpenStatus::NoSuchEndpoint:
        logProblem(QStringLiteral("MIDIController: no matching %1 found!").arg(endpointKind));
        return nullptr;
    case MIDIClient::OpenStatus::ConnectFailed:
        return nullptr;
    case MIDIClient::OpenStatus::Opened:
        break;
    }
    auto connection = std::make_shared<KVRMIDIConnection>();
    connection->setEndPointReference(result.endpoint);
    connection->setPortReference(result.port);
    connection->setPortName(portName);
    connections.append(connection);
    return connection;
}

void KVRMIDIController::closeConnection(const std::shared_ptr<KVRMIDIConnection> &connection)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!connection)
        return;
    // A connection of another (former) controller names a port this client
    // does not have: it is left alone.
    if (!m_sourceConnections.removeOne(connection) && !m_destinationConnections.removeOne(connection))
        return;
    // The port number is read for the close before it is set to 0. A second close of the same
    // connection never gets here, because the first one took it out of its list.
    m_client->close(connection->portReference());
    connection->setPortReference(0);
}

void KVRMIDIController::sendNoteToAllConnectedDestinations(const KVRMIDINote &note)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The masks keep the data inside the message format: a channel takes four bits beside the
    // status, and a key must leave the top bit clear. Channel 17 becomes 1 and key 200 becomes 72,
    // so values out of range wrap and are not refused.
    const uint8_t channel = uint8_t(note.channel() & 0x0F);
    const uint8_t key = uint8_t(note.note() & 0x7F);
    const std::array<uint8_t, 3> noteOn{uint8_t(kNoteOnStatus | channel), key, kVelocity};
    const std::array<uint8_t, 3> noteOff{uint8_t(kNoteOffStatus | channel), key, kVelocity};
    for (const auto &connection : std::as_const(m_destinationConnections)) {
        if (!connection->isOpen())
            continue;
        m_client->send(connection->portReference(), noteOn);
        // Each destination gets its own delayed note off, and the block owns neither the
        // controller nor the connection. If the controller is destroyed within the delay, no note
        // off is sent; if only the connection is closed, sendNoteOff drops the message.
        const std::weak_ptr<Life> life = m_life;
        const std::weak_ptr<KVRMIDIConnection> target = connection;
        platform::Dispatch::after(kNoteOffDelay, platform::Dispatch::mainQueue(), [life, target, noteOff] {
            if (const auto alive = life.lock())
                alive->controller->sendNoteOff(target, noteOff);
        });
    }
}

void KVRMIDIController::sendNoteOff(const std::weak_ptr<KVRMIDIConnection> &connection,
                                    std::array<uint8_t, 3> message)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const auto target = connection.lock();
    // Closed since the note on: its port is gone, and the send fails quietly.
    if (!target || !target->isOpen() || !m_destinationConnections.contains(target))
        return;
    m_client->send(target->portReference(), message);
}

// Takes the same queued path as a note from a port, so the delegate is not called before this
// method returns, even on the main thread.
void KVRMIDIController::receivedMIDINote(const KVRMIDINote &note)
{
    deliver(m_life, note);
}

// Static and handed only the weak record, so that the service's thread can call it without
// touching the controller. The delegate is looked up when the block runs, not when it is queued,
// so one that is null by then is passed over.
void KVRMIDIController::deliver(const std::weak_ptr<Life> &life, const KVRMIDINote &note)
{
    platform::Dispatch::mainQueue()->async([life, note] {
        // This runs on the main queue, where the destructor also has to run, so no other thread
        // can destroy the controller between the lock and the delegate call.
        const auto alive = life.lock();
        if (alive && alive->controller->m_delegate)
            alive->controller->m_delegate->receivedMIDINote(note);
    });
}

void KVRMIDIController::deviceListDidChange()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_delegate)
        m_delegate->midiDeviceListDidChange();
}

// Compares names in order, so the same names in a new order count as a change. A device that
// leaves and returns between two checks goes unnoticed if the lists end up equal.
void KVRMIDIController::checkDeviceList()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    QStringList sources = withoutEmptyNames(m_client->sourceNames());
    QStringList destinations = withoutEmptyNames(m_client->destinationNames());
    if (sources == m_lastSourceNames && destinations == m_lastDestinationNames)
        return;
    // The new lists are stored before the delegate is told, so a check that runs while it is
    // handling the call does not report the same change again.
    m_lastSourceNames = std::move(sources);
    m_lastDestinationNames = std::move(destinations);
    deviceListDidChange();
}
