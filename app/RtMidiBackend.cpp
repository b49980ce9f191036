/*
 * Lists ALSA MIDI ports and opens them by name through RtMidi. An open looks the name up on the
 * new RtMidi object, opens the index found there, and files the object under a process-wide port
 * number that send() and close() look up. Errors take two routes: a constructor throws, which
 * becomes a status, while later errors reach recordError() and set a flag read after the call.
 * Input arrives on RtMidi's thread through receive(), so an RtMidi input object must be gone
 * before the callback it uses.
 */
#include "app/RtMidiBackend.h"

#include <RtMidi.h>

#include <QByteArray>
#include <QRegularExpression>

#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>

namespace {

constexpr unsigned int kInputQueueSize = 100;
const char *const kSequencerDevice = "/dev/snd/seq";

// Inputs and outputs share this counter: an input opened first gets 1, an output opened next gets
// 2, so a number is found in at most one of a client's two maps.
std::atomic<MIDIClient::Port> g_nextPort{1}; // process-wide: a port number is never reused

// RtMidi's error type as a status; never 0, which means success.
int statusOf(const RtMidiError &error)
{
    // WARNING is 0 in RtMidi's enum and would read as success, so it becomes -1; the other types
    // keep their number.
    return error.getType() == RtMidiError::WARNING ? -1 : int(error.getType());
}

std::string toStd(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

// Set as every port object's error callback, so that RtMidi reports instead
// of printing and throwing; the flag is read after the call that failed.
void recordError(RtMidiError::Type type, const std::string &, void *userData)
{
    // Debug warnings are not failures. The objects that just list names pass a null userData, so
    // their errors are dropped.
    if (type == RtMidiError::DEBUG_WARNING || !userData)
        return;
    static_cast<std::atomic<bool> *>(userData)->store(true);
}

// A name's position is RtMidi's port index, which indexOfPort() relies on: every port adds one
// entry, duplicates included, and the list must not be sorted or filtered.
template<typename Midi>
QStringList portNames(Midi &midi)
{
    QStringList names;
    const unsigned int count = midi.getPortCount();
    for (unsigned int i = 0; i < count; ++i)
        names.append(RtMidiBackend::deviceName(QString::fromStdString(midi.getPortName(i))));
    return names;
}

// A stored name written with the numbers still matches.
template<typename Midi>
int indexOfPort(Midi &midi, const QString &name)
{
    const QStringList names = portNames(midi);
    // Both sides are stripped, so a stored "Synth 20:0" finds a port now listed as "Synth 24:0".
    // Of two ports with equal names the first is taken; -1 means no match.
    return int(names.indexOf(RtMidiBackend::deviceName(name)));
}

// A port object, made on its own sequencer client, with its error flag.
template<typename Midi>
struct PortObject
{
    // Declared before midi so that it is destroyed after it: the RtMidi object holds a raw pointer
    // to this flag.
    std::atomic<bool> failed{false};
    std::unique_ptr<Midi> midi;
};

// RtMidi keeps raw pointers to this struct and its flag, so it stays at one heap address behind a
// unique_ptr. The member order matters too: port is destroyed before callback.
struct Input
{
    MIDIClient::ReceiveCallback callback;
    PortObject<RtMidiIn> port;
};

void receive(double, std::vector<unsigned char> *message, void *userData)
{
    if (!message || !userData)
        return;
    // The span points into RtMidi's own buffer, so a callback that wants the bytes after it
    // returns must copy them.
    static_cast<Input *>(userData)->callback(std::span<const uint8_t>(message->data(), message->size()));
}

class RtMidiClient : public MIDIClient
{
public:
    RtMidiClient(const QString &clientName, std::unique_ptr<RtMidiIn> listIn, std::unique_ptr<RtMidiOut> listOut)
        : m_clientName(toStd(clientName)), m_listIn(std::move(listIn)), m_listOut(std::move(listOut))
    {
        m_listIn->setErrorCallback(&recordError, nullptr);
        m_listOut->setErrorCallback(&recordError, nullptr);
    }

    ~RtMidiClient() override
    {
        // Each input's object is deleted before its callback holder: the
        // deletion stops and joins RtMidi's input thread.
        for (auto &[port, input] : m_inputs)
            input->port.midi.reset();
    }

    QStringList sourceNames() override { return portNames(*m_listIn); }
    QStringList destinationNames() override { return portNames(*m_listOut); }

    OpenResult openInput(const QString &sourceName, const QString &portName, ReceiveCallback callback) override
    {
        OpenResult result;
        auto input = std::make_unique<Input>();
        input->callback = std::move(callback);
        try {
            input->port.midi = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, m_clientName, kInputQueueSize);
        } catch (const RtMidiError &error) {
            result.errorCode = statusOf(error);
            return result;
        }
        input->port.midi->setErrorCallback(&recordError, &input->port.failed);
        const int index = indexOfPort(*input->port.midi, sourceName);
        if (index < 0) {
            result.status = OpenStatus::NoSuchEndpoint;
            return result;
        }
        // Set before the port opens, so that no early message goes to RtMidi's queue, which
        // nothing here reads.
        input->port.midi->setCallback(&receive, input.get());
        input->port.midi->openPort(unsigned(index), toStd(portName));
        // With an error callback set, a failed open does not throw, so both the flag and the
        // port's state are checked.
        if (input->port.failed || !input->port.midi->isPortOpen()) {
            input->port.midi.reset();
            result.status = OpenStatus::ConnectFailed;
            return result;
        }
        result.status = OpenStatus::Opened;
        result.port = g_nextPort++;
        result.endpoint = uint32_t(index);
        m_inputs.emplace(result.port, std::move(input));
        return result;
    }

    OpenResult openOutput(const QString &destinationName, const QString &portName) override
    {
        OpenResult result;
        auto output = std::make_unique<PortObject<RtMidiOut>>();
        try {
            output->midi = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, m_clientName);
        } catch (const RtMidiError &error) {
            result.errorCode = statusOf(error);
            return result;
        }
        output->midi->setErrorCallback(&recordError, &output->failed);
        const int index = indexOfPort(*output->midi, destinationName);
        if (index < 0) {
            result.status = OpenStatus::NoSuchEndpoint;
            return result;
        }
        output->midi->openPort(unsigned(index), toStd(portName));
        if (output->failed || !output->midi->isPortOpen()) {
            result.status = OpenStatus::ConnectFailed;
            return result;
        }
        result.status = OpenStatus::Opened;
        result.port = g_nextPort++;
        result.endpoint = uint32_t(index);
        m_outputs.emplace(result.port, std::move(output));
        return result;
    }

    bool send(Port port, std::span<const uint8_t> message) override
    {
        const auto found = m_outputs.find(port);
        if (found == m_outputs.end())
            return false;
        PortObject<RtMidiOut> &output = *found->second;
        // Cleared first, so that an error from an earlier send does not fail this one;
        // sendMessage() sets it again through recordError().
        output.failed = false;
        output.midi->sendMessage(message.data(), message.size());
        return !output.failed;
    }

    void close(Port port) override
    {
        if (const auto input = m_inputs.find(port); input != m_inputs.end()) {
            input->second->port.midi.reset(); // joins the input thread before the callback goes
            m_inputs.erase(input);
        }
        // A port number sits in one map at most, and erasing an absent one does nothing, so
        // closing an unknown or already closed port is harmless.
        m_outputs.erase(port);
    }

private:
    const std::string m_clientName;
    std::unique_ptr<RtMidiIn> m_listIn;   // reads the source names
    std::unique_ptr<RtMidiOut> m_listOut; // reads the destination names
    std::map<Port, std::unique_ptr<Input>> m_inputs;
    std::map<Port, std::unique_ptr<PortObject<RtMidiOut>>> m_outputs;
};

// Without the sequencer device RtMidi prints to standard error before it
// throws; the name lists are asked often enough to look first.
bool sequencerIsPresent()
{
    // Asks for both read and write access, so a device that exists but is closed to this user
    // counts as absent.
    return ::access(kSequencerDevice, R_OK | W_OK) == 0;
}

} // namespace

QString RtMidiBackend::deviceName(const QString &sequencerPortName)
{
    // Matches at the end of the name only: "Synth MIDI 1 20:0" becomes "Synth MIDI 1", and a name
    // without such an ending stays as it is.
    static const QRegularExpression address(QStringLiteral(" [0-9]+:[0-9]+$"));
    QString name = sequencerPortName;
    name.remove(address);
    return name;
}

QStringList RtMidiBackend::sourceNames()
{
    if (!sequencerIsPresent())
        return {};
    try {
        RtMidiIn midi(RtMidi::LINUX_ALSA, toStd(kListingClientName), kInputQueueSize);
        midi.setErrorCallback(&recordError, nullptr);
        return portNames(midi);
    } catch (const RtMidiError &) {
        return {};
    }
}

QStringList RtMidiBackend::destinationNames()
{
    if (!sequencerIsPresent())
        return {};
    try {
        RtMidiOut midi(RtMidi::LINUX_ALSA, toStd(kListingClientName));
        midi.setErrorCallback(&recordError, nullptr);
        return portNames(midi);
    } catch (const RtMidiError &) {
        return {};
    }
}

std::unique_ptr<MIDIClient> RtMidiBackend::createClient(const QString &clientName, int *status)
{
    // Both listing objects must exist before status becomes 0. If the second one throws, the first
    // is released, status gets the error and the caller gets null.
    try {
        auto listIn = std::make_unique<RtMidiIn>(RtMidi::LINUX_ALSA, toStd(clientName), kInputQueueSize);
        auto listOut = std::make_unique<RtMidiOut>(RtMidi::LINUX_ALSA, toStd(clientName));
        if (status)
            *status = 0;
        return std::make_unique<RtMidiClient>(clientName, std::move(listIn), std::move(listOut));
    } catch (const RtMidiError &error) {
        if (status)
            *status = statusOf(error);
        return nullptr;
    }
}
