#pragma once

#include "app/MIDIBackend.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vantelo::test {

// A MIDI service whose virtual sources and destinations the test adds and
// removes, whose sources send messages (on a thread of their own, as the
// real service delivers them), and which records every message sent, every
// port open and every client alive. Failures of client or port creation and
// refused connections can be asked for.
//
// Threads: the test and the clients on the main thread; receive callbacks on
// the sending thread.
class FakeMIDIBackend : public MIDIBackend
{
public:
    using Clock = std::chrono::steady_clock;

    struct Sent
    {
        QString destination;
        QString portName;
        std::vector<uint8_t> bytes;
        Clock::time_point at;
    };

    struct OpenPort
    {
        QString clientName;
        QString portName;
        QString endpoint; // the source or destination's name
        bool isInput = false;
    };

    FakeMIDIBackend() : m_state(std::make_shared<State>()) {}

    // --- What the test does ---

    // Not 0: createClient fails with this status.
    int clientCreationStatus = 0;
    // Not 0: input and output ports cannot be made (this is the status).
    int portCreationStatus = 0;
    // Endpoints refuse connections.
    bool refuseConnections = false;

    void addSource(const QString &name) { add(m_state->sources, name); }
    void addDestination(const QString &name) { add(m_state->destinations, name); }
    // Removes the first endpoint of that name; ports joined to it stay open
    // but receive, respectively deliver, nothing any more.
    void removeSource(const QString &name) { remove(m_state->sources, name); }
    void removeDestination(const QString &name) { remove(m_state->destinations, name); }

    // The first source of that name sends the message to every input port
    // connected to it; returns once every callback has returned.
    void sendFromSource(const QString &source, std::vector<uint8_t> message)
    {
        std::vector<std::shared_ptr<MIDIClient::ReceiveCallback>> callbacks;
        {
            std::lock_guard lock(m_state->mutex);
            const uint64_t id = State::find(m_state->sources, source);
            for (const auto &[port, entry] : m_state->ports) {
                if (entry.isInput && id != 0 && entry.endpointId == id)
                    callbacks.push_back(entry.callback);
            }
        }
        std::thread sender([&] {
            for (const auto &callback : callbacks)
                (*callback)(message);
        });
        sender.join();
    }

    std::vector<Sent> sent() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->sent;
    }
    QList<OpenPort> openPorts() const
    {
        std::lock_guard lock(m_state->mutex);
        QList<OpenPort> ports;
        for (const auto &[port, entry] : m_state->ports)
            ports.append({entry.clientName, entry.portName, entry.endpointName, entry.isInput});
        return ports;
    }
    // The names of the clients alive, in the order made.
    QStringList clientNames() const
    {
        std::lock_guard lock(m_state->mutex);
        QStringList names;
        for (const auto &[id, name] : m_state->clients)
            names.append(name);
        return names;
    }

    // --- MIDIBackend ---

    QStringList sourceNames() override { return names(m_state->sources); }
    QStringList destinationNames() override { return names(m_state->destinations); }

    std::unique_ptr<MIDIClient> createClient(const QString &clientName, int *status) override
    {
        if (status)
            *status = clientCreationStatus;
        if (clientCreationStatus != 0)
            return nullptr;
        return std::make_unique<Client>(this, m_state, clientName);
    }

private:
    struct Endpoint
    {
        uint64_t id;
        QString name;
    };

    struct PortEntry
    {
        uint64_t clientId;
        QString clientName;
        QString portName;
        QString endpointName;
        uint64_t endpointId;
        bool isInput;
        std::shared_ptr<MIDIClient::ReceiveCallback> callback;
    };

    struct State
    {
        mutable std::mutex mutex;
        std::vector<Endpoint> sources;
        std::vector<Endpoint> destinations;
        std::map<MIDIClient::Port, PortEntry> ports;
        std::map<uint64_t, QString> clients;
        std::vector<Sent> sent;
        uint64_t nextId = 1;

        // The first endpoint of that name: its id, or 0.
        static uint64_t find(const std::vector<Endpoint> &endpoints, const QString &name)
        {
            for (const Endpoint &endpoint : endpoints) {
                if (endpoint.name == name)
                    return endpoint.id;
            }
            return 0;
        }
        static int indexOf(const std::vector<Endpoint> &endpoints, uint64_t id)
        {
            for (size_t i = 0; i < endpoints.size(); ++i) {
                if (endpoints[i].id == id)
                    return int(i);
            }
            return -1;
        }
    };

    class Client : public MIDIClient
    {
    public:
        Client(FakeMIDIBackend *backend, std::shared_ptr<State> state, const QString &name)
            : m_backend(backend), m_state(std::move(state)), m_name(name)
        {
            std::lock_guard lock(m_state->mutex);
            m_id = m_state->nextId++;
            m_state->clients.emplace(m_id, m_name);
        }

        ~Client() override
        {
            std::lock_guard lock(m_state->mutex);
            std::erase_if(m_state->ports, [this](const auto &entry) { return entry.second.clientId == m_id; });
            m_state->clients.erase(m_id);
        }

        QStringList sourceNames() override { return m_backend->sourceNames(); }
        QStringList destinationNames() override { return m_backend->destinationNames(); }

        OpenResult openInput(const QString &sourceName, const QString &portName, ReceiveCallback callback) override
        {
            return open(true, sourceName, portName,
                        std::make_shared<ReceiveCallback>(std::move(callback)));
        }

        OpenResult openOutput(const QString &destinationName, const QString &portName) override
        {
            return open(false, destinationName, portName, nullptr);
        }

        bool send(Port port, std::span<const uint8_t> message) override
        {
            std::lock_guard lock(m_state->mutex);
            const auto found = m_state->ports.find(port);
            if (found == m_state->ports.end() || found->second.isInput || found->second.clientId != m_id)
                return false;
            if (State::indexOf(m_state->destinations, found->second.endpointId) < 0)
                return false; // the destination has gone
            m_state->sent.push_back({found->second.endpointName, found->second.portName,
                                     std::vector<uint8_t>(message.begin(), message.end()), Clock::now()});
            return true;
        }

        void close(Port port) override
        {
            std::lock_guard lock(m_state->mutex);
            const auto found = m_state->ports.find(port);
            if (found != m_state->ports.end() && found->second.clientId == m_id)
                m_state->ports.erase(found);
        }

    private:
        OpenResult open(bool isInput, const QString &endpointName, const QString &portName,
                        std::shared_ptr<ReceiveCallback> callback)
        {
            OpenResult result;
            if (m_backend->portCreationStatus != 0) {
                result.errorCode = m_backend->portCreationStatus;
                return result;
            }
            std::lock_guard lock(m_state->mutex);
            const auto &endpoints = isInput ? m_state->sources : m_state->destinations;
            const uint64_t id = State::find(endpoints, endpointName);
            if (id == 0) {
                result.status = OpenStatus::NoSuchEndpoint;
                return result;
            }
            if (m_backend->refuseConnections) {
                result.status = OpenStatus::ConnectFailed;
                return result;
            }
            result.status = OpenStatus::Opened;
            result.port = m_state->nextId++;
            result.endpoint = uint32_t(State::indexOf(endpoints, id));
            m_state->ports.emplace(result.port,
                                   PortEntry{m_id, m_name, portName, endpointName, id, isInput, std::move(callback)});
            return result;
        }

        FakeMIDIBackend *m_backend; // the test keeps it longer than its clients
        std::shared_ptr<State> m_state;
        QString m_name;
        uint64_t m_id = 0;
    };

    void add(std::vector<Endpoint> &endpoints, const QString &name)
    {
        std::lock_guard lock(m_state->mutex);
        endpoints.push_back({m_state->nextId++, name});
    }
    void remove(std::vector<Endpoint> &endpoints, const QString &name)
    {
        std::lock_guard lock(m_state->mutex);
        for (auto it = endpoints.begin(); it != endpoints.end(); ++it) {
            if (it->name == name) {
                endpoints.erase(it);
                return;
            }
        }
    }
    QStringList names(const std::vector<Endpoint> &endpoints) const
    {
        std::lock_guard lock(m_state->mutex);
        QStringList list;
        for (const Endpoint &endpoint : endpoints)
            list.append(endpoint.name);
        return list;
    }

    std::shared_ptr<State> m_state;
};

} // namespace vantelo::test
