/*
 * Turns the session's cached switcher state into the objects of the Switcher interface. The
 * SwitcherLink constructor copies the layout of the cache once and makes one small object per
 * input, mix-effect block, downstream key and audio input; each holds the shared session and a
 * key. Reads run a function over the cached state through the session, while setters build a
 * fixed-size command body and queue it without touching the cache, so a changed value shows only
 * after the switcher reports it. Callbacks are registered with the session under a target and the
 * object's key, which must match the key its events carry.
 */
#include "app/SwitcherLink.h"

#include "app/SwitcherAudioInput.h"
#include "app/SwitcherAudioMixer.h"
#include "app/SwitcherDownstreamKey.h"
#include "app/SwitcherInput.h"
#include "app/SwitcherInputAux.h"
#include "app/SwitcherLinkSession.h"
#include "app/SwitcherMixEffectBlock.h"
#include "app/SwitcherProtocol.h"
#include "app/SwitcherTransitionParameters.h"

#include <vector>

using namespace SwitcherProtocol;
using Target = SwitcherLinkSession::Target;

namespace {

// The objects of one connection: each names its part of the cache by a key
// (input ID, aux index, block index, key index, audio input ID) and reads it
// through the session. Small and private: only the interface is public.

// Flattens a read of the session whose own answer may be empty.
template <typename T>
std::optional<T> flat(std::optional<std::optional<T>> value)
{
    // A read the session did not answer and a lookup that found nothing both end as the same empty
    // result, so callers cannot tell the two apart.
    return value ? *value : std::nullopt;
}

// The key here is the aux index, counted from 0, and not the input ID: the SwitcherLink
// constructor derives it from the ID. The same index selects the cache entry, fills the command
// and files the callbacks.
class LinkInputAux final : public SwitcherInputAux
{
public:
    LinkInputAux(std::shared_ptr<SwitcherLinkSession> session, int aux) : m_session(std::move(session)), m_aux(aux) {}

    std::optional<qint64> inputSource() const override
    {
        // value() answers a default-made source when the index is absent, where at() would demand
        // a valid one.
        return m_session->read([this](const SwitcherState &state) { return qint64(state.auxSources.value(m_aux)); });
    }

    bool setInputSource(qint64 inputId) override
    {
        // The range is tested before the ID is narrowed to 16 bits: 65537 would otherwise turn
        // into 1 and route a different input. The value_or(false) also refuses the request when
        // the session gives no answer.
        if (inputId < 0 || inputId > 0xffff
            || !m_session->read([inputId](const SwitcherState &state) { return state.hasInput(quint16(inputId)); })
                    .value_or(false))
            return false;
        // The body starts as zeros, so bytes not set below go out as 0. Byte 0 says which field is
        // meant, byte 1 holds the aux index and the input ID starts at byte 2.
        QByteArray body(kSetInputSize, '\0');
        body[0] = 1; // set the source
        body[1] = char(m_aux);
        putU16(body, 2, quint16(inputId));
        // True means only that the command was queued. inputSource() keeps answering the old
        // source until the switcher's own report has been applied to the cache.
        return m_session->send(command(kSetAuxSource, body));
    }

    bool addCallback(std::shared_ptr<SwitcherInputAuxCallback> callback) override
    {
        return m_session->addCallback(Target::Aux, m_aux, std::move(callback));
    }
    bool removeCallback(const std::shared_ptr<SwitcherInputAuxCallback> &callback) override
    {
        return m_session->removeCallback(Target::Aux, m_aux, callback);
    }

private:
    // Each object shares ownership of the session, so a caller that keeps only this object still
    // keeps the connection open after the SwitcherLink is gone.
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const int m_aux;
};

// Holds the input's ID rather than a pointer into the cache, and looks the input up again at each
// read. The aux object is handed in at construction and is null for inputs that are not aux
// outputs.
class LinkInput final : public SwitcherInput
{
public:
    LinkInput(std::shared_ptr<SwitcherLinkSession> session, quint16 id, std::shared_ptr<SwitcherInputAux> aux)
        : m_session(std::move(session)), m_id(id), m_aux(std::move(aux))
    {
    }

    qint64 inputId() const override { return m_id; }

    std::optional<QString> stringProperty(platform::FourCC property) const override
    {
        if (property != SwitcherCode::LongName)
            return std::nullopt;
        // The name is copied out inside the function given to read(), so no pointer into the cache
        // is used after the read has ended. An ID that is not in the cache answers nothing.
        return flat(m_session->read([this](const SwitcherState &state) -> std::optional<QString> {
            const SwitcherState::Input *input = state.input(m_id);
            return input ? std::optional(input->longName) : std::nullopt;
        }));
    }

    std::optional<qint64> integerProperty(platform::FourCC property) const override
    {
        if (property != SwitcherCode::PortType)
            return std::nullopt;
        return flat(m_session->read([this](const SwitcherState &state) -> std::optional<qint64> {
            const SwitcherState::Input *input = state.input(m_id);
            if (!input)
                return std::nullopt;
            const platform::FourCC code = portTypeCode(input->portType);
            // A zero code stands for no known port type and is answered as nothing, so a caller
            // never receives 0 as a type.
            return code.value() == 0 ? std::nullopt : std::optional<qint64>(code.value());
        }));
    }

    std::shared_ptr<SwitcherInputAux> auxInterface() const override { return m_aux; }

    bool addCallback(std::shared_ptr<SwitcherInputCallback> callback) override
    {
        return m_session->addCallback(Target::Input, m_id, std::move(callback));
    }
    bool removeCallback(const std::shared_ptr<SwitcherInputCallback> &callback) override
    {
        return m_session->removeCallback(Target::Input, m_id, callback);
    }

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const quint16 m_id;
    const std::shared_ptr<SwitcherInputAux> m_aux;
};

// A read-only view of one mix-effect block, sharing that block's index. It has no callbacks of its
// own.
class LinkTransitionParameters final : public SwitcherTransitionParameters
{
public:
    LinkTransitionParameters(std::shared_ptr<SwitcherLinkSession> session, int block)
        : m_session(std::move(session)), m_block(block)
    {
    }

    std::optional<quint32> nextTransitionSelection() const override
    {
        return m_session->read([this](const SwitcherState &state) {
            // at() needs a valid index. m_block was counted from this same list when the
            // SwitcherLink was made, so the list must not become shorter while these objects live.
            return quint32(state.mixEffectBlocks.at(m_block).nextTransitionSelection);
        });
    }

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const int m_block;
};

class LinkMixEffectBlock final : public SwitcherMixEffectBlock
{
public:
    // The session is copied into m_session and not moved, because the initializer of m_parameters
    // still needs it afterwards; a move would hand the parameters object a null session.
    LinkMixEffectBlock(std::shared_ptr<SwitcherLinkSession> session, int block)
        : m_session(session), m_block(block), m_parameters(std::make_shared<LinkTransitionParameters>(session, block))
    {
    }

    std::optional<qint64> integerProperty(platform::FourCC property) const override
    {
        // Unknown codes are turned away first, so the choice below can treat everything that is
        // not ProgramInput as PreviewInput.
        if (property != SwitcherCode::ProgramInput && property != SwitcherCode::PreviewInput)
            return std::nullopt;
        return m_session->read([this, property](const SwitcherState &state) {
            const SwitcherState::MixEffectBlock &block = state.mixEffectBlocks.at(m_block);
            return qint64(property == SwitcherCode::ProgramInput ? block.programInput : block.previewInput);
        });
    }

    bool setIntegerProperty(platform::FourCC property, qint64 value) override
    {
        if (property != SwitcherCode::ProgramInput && property != SwitcherCode::PreviewInput)
            return false;
        // Same order as for an aux source: range first, then the narrowing cast, then the lookup.
        // Without the range test 65536 would be looked up as input 0.
        if (value < 0 || value > 0xffff
            || !m_session->read([value](const SwitcherState &state) { return state.hasInput(quint16(value)); })
                    .value_or(false))
            return false;
        // Byte 0 is the block index and the input ID starts at byte 2; byte 1 stays 0. Program and
        // preview share this layout and differ only in the command's name.
        QByteArray body(kSetInputSize, '\0');
        body[0] = char(m_block);
        putU16(body, 2, quint16(value));
        return m_session->send(command(property == SwitcherCode::ProgramInput ? kSetProgramInput : kSetPreviewInput, body));
    }

    std::optional<double> floatProperty(platform::FourCC property) const override
    {
        if (property != SwitcherCode::TransitionPosition)
            return std::nullopt;
        return m_session->read([this](const SwitcherState &state) {
            const SwitcherState::MixEffectBlock &block = state.mixEffectBlocks.at(m_block);
            // Outside a transition the answer is 0.0, whatever position the cache still holds.
            // During one, a cached position of half kPositionScale answers 0.5; the conversion to
            // double comes before the division so that the fraction is kept.
            return block.inTransition ? double(block.position) / kPositionScale : 0.0;
        });
    }

    std::shared_ptr<SwitcherTransitionParameters> transitionParameters() const override { return m_parameters; }

    bool addCallback(std::shared_ptr<SwitcherMixEffectBlockCallback> callback) override
    {
        return m_session->addCallback(Target::MixEffectBlock, m_block, std::move(callback));
    }
    bool removeCallback(const std::shared_ptr<SwitcherMixEffectBlockCallback> &callback) override
    {
        return m_session->removeCallback(Target::MixEffectBlock, m_block, callback);
    }

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const int m_block;
    const std::shared_ptr<SwitcherTransitionParameters> m_parameters;
};

// The key is the index into downstreamKeysOnAir, valid because the constructor of SwitcherLink
// makes exactly one object per entry.
class LinkDownstreamKey final : public SwitcherDownstreamKey
{
public:
    LinkDownstreamKey(std::shared_ptr<SwitcherLinkSession> session, int key) : m_session(std::move(session)), m_key(key) {}

    std::optional<bool> onAir() const override
    {
        return m_session->read([this](const SwitcherState &state) { return state.downstreamKeysOnAir.at(m_key); });
    }

    bool setOnAir(bool onAir) override
    {
        // Byte 0 is the key index and byte 1 the wanted state. The cached state is not compared
        // first, so asking for the state the key already has still sends a command.
        QByteArray body(kSetInputSize, '\0');
        body[0] = char(m_key);
        body[1] = char(onAir ? 1 : 0);
        return m_session->send(command(kSetKeyOnAir, body));
    }

    bool addCallback(std::shared_ptr<SwitcherDownstreamKeyCallback> callback) override
    {
        return m_session->addCallback(Target::DownstreamKey, m_key, std::move(callback));
    }
    bool removeCallback(const std::shared_ptr<SwitcherDownstreamKeyCallback> &callback) override
    {
        return m_session->removeCallback(Target::DownstreamKey, m_key, callback);
    }

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const int m_key;
};

// Keyed by the audio input's ID, which is looked up at each read as LinkInput does. Its setter
// takes a mix option code, while state() reduces the cached option to on or off.
class LinkAudioInput final : public SwitcherAudioInput
{
public:
    LinkAudioInput(std::shared_ptr<SwitcherLinkSession> session, quint16 id) : m_session(std::move(session)), m_id(id) {}

    std::optional<platform::FourCC> type() const override
    {
        return flat(m_session->read([this](const SwitcherState &state) -> std::optional<platform::FourCC> {
            const SwitcherState::AudioInput *input = state.audioInput(m_id);
            return input ? std::optional(audioInputTypeCode(input->type)) : std::nullopt;
        }));
    }

    bool setMixOption(platform::FourCC mixOption) override
    {
        // Only the two codes that can be sent pass. The dereference of mixOptionByte() below
        // relies on this check, so a code added here must also be known to that function.
        if (mixOption != SwitcherCode::MixOptionOn && mixOption != SwitcherCode::MixOptionOff)
            return false;
        // Byte 0 marks the mix option as the field to change, the ID starts at byte 2 and the
        // option is byte 4. The remaining bytes stay 0.
        QByteArray body(kSetAudioInputSize, '\0');
        body[0] = 1; // set the mix option
        putU16(body, 2, m_id);
        body[4] = char(*mixOptionByte(mixOption));
        return m_session->send(command(kSetAudioInput, body));
    }

    std::optional<bool> state() const override
    {
        return flat(m_session->read([this](const SwitcherState &state) -> std::optional<bool> {
            const SwitcherState::AudioInput *input = state.audioInput(m_id);
            // An input whose option is anything other than MixOptionOn answers false; only an ID
            // missing from the cache answers nothing.
            return input ? std::optional(mixOptionCode(input->mixOption) == SwitcherCode::MixOptionOn) : std::nullopt;
        }));
    }

    bool addCallback(std::shared_ptr<SwitcherAudioInputCallback> callback) override
    {
        return m_session->addCallback(Target::AudioInput, m_id, std::move(callback));
    }
    bool removeCallback(const std::shared_ptr<SwitcherAudioInputCallback> &callback) override
    {
        return m_session->removeCallback(Target::AudioInput, m_id, callback);
    }

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const quint16 m_id;
};

class LinkAudioMixer final : public SwitcherAudioMixer
{
public:
    LinkAudioMixer(std::shared_ptr<SwitcherLinkSession> session, QList<std::shared_ptr<SwitcherAudioInput>> inputs)
        : m_session(std::move(session)), m_inputs(std::move(inputs))
    {
    }

    std::optional<QList<std::shared_ptr<SwitcherAudioInput>>> audioInputs() const override
    {
        // The list itself never changes, so the connection is what decides here: nothing means not
        // connected, while an empty list means connected without audio inputs.
        if (!m_session->isConnected())
            return std::nullopt;
        return m_inputs;
    }

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    const QList<std::shared_ptr<SwitcherAudioInput>> m_inputs;
};

} // namespace

// Works in two steps: a plain copy of IDs and counts is taken in one read, then the objects are
// made from that copy after the read has ended. Taking everything in a single read keeps the lists
// consistent with each other.
SwitcherLink::SwitcherLink(std::shared_ptr<SwitcherLinkSession> session)
    : m_session(std::move(session))
{
    // What the objects are made from, taken under the session's lock: the
    // cache itself is written in place by the session's thread.
    struct Layout {
        std::vector<std::pair<quint16, int>> inputs; // ID, aux index or -1
        int mixEffectBlocks = 0;
        int downstreamKeys = 0;
        std::vector<quint16> audioInputs;
    };
    const Layout layout = m_session->read([](const SwitcherState &state) {
        Layout layout;
        for (const SwitcherState::Input &input : state.inputs) {
            // An aux output's index is its distance from the first aux ID, so kFirstAuxInputId + 2
            // gives index 2. An ID below the first gives a negative index, and one past the cached
            // sources is too large; both are refused here.
            const int auxIndex = int(input.id) - kFirstAuxInputId;
            const bool isAux = portTypeCode(input.portType) == SwitcherCode::PortTypeAuxOutput && auxIndex >= 0
                               && auxIndex < state.auxSources.size();
            // An aux output whose index does not fit stays in the list as an ordinary input; it
            // merely gets no aux interface.
            layout.inputs.emplace_back(input.id, isAux ? auxIndex : -1);
        }
        layout.mixEffectBlocks = int(state.mixEffectBlocks.size());
        layout.downstreamKeys = int(state.downstreamKeysOnAir.size());
        for (const SwitcherState::AudioInput &input : state.audioInputs)
            layout.audioInputs.push_back(input.id);
        // If the connection was lost before this read, the empty Layout takes its place and the
        // lists stay empty.
        return layout;
    }).value_or(Layout());
    for (const auto &[id, auxIndex] : layout.inputs) {
        std::shared_ptr<SwitcherInputAux> aux;
        if (auxIndex >= 0)
            aux = std::make_shared<LinkInputAux>(m_session, auxIndex);
        m_inputs.append(std::make_shared<LinkInput>(m_session, id, aux));
    }
    for (int block = 0; block < layout.mixEffectBlocks; ++block)
        m_mixEffectBlocks.append(std::make_shared<LinkMixEffectBlock>(m_session, block));
    for (int key = 0; key < layout.downstreamKeys; ++key)
        m_downstreamKeys.append(std::make_shared<LinkDownstreamKey>(m_session, key));
    QList<std::shared_ptr<SwitcherAudioInput>> audioInputs;
    for (const quint16 id : layout.audioInputs)
        audioInputs.append(std::make_shared<LinkAudioInput>(m_session, id));
    // The mixer is made even when there are no audio inputs, so audioMixer() answers null only
    // while the session is not connected.
    m_audioMixer = std::make_shared<LinkAudioMixer>(m_session, audioInputs);
}

SwitcherLink::~SwitcherLink() = default;

std::optional<QString> SwitcherLink::productName() const
{
    return m_session->read([](const SwitcherState &state) { return state.productName; });
}

bool SwitcherLink::addCallback(std::shared_ptr<SwitcherCallback> callback)
{
    // There is one switcher per session, so its key is the constant 0. The session dispatches
    // Disconnected under the same target and key.
    return m_session->addCallback(Target::Switcher, 0, std::move(callback));
}

bool SwitcherLink::removeCallback(const std::shared_ptr<SwitcherCallback> &callback)
{
    return m_session->removeCallback(Target::Switcher, 0, callback);
}

std::optional<QList<std::shared_ptr<SwitcherInput>>> SwitcherLink::inputs() const
{
    // The objects outlive the connection, but the lists are handed out only while it stands.
    // Objects a caller already holds stay valid and have their reads and commands decided by the
    // session.
    if (!m_session->isConnected())
        return std::nullopt;
    return m_inputs;
}

std::optional<QList<std::shared_ptr<SwitcherMixEffectBlock>>> SwitcherLink::mixEffectBlocks() const
{
    if (!m_session->isConnected())
        return std::nullopt;
    return m_mixEffectBlocks;
}

std::optional<QList<std::shared_ptr<SwitcherDownstreamKey>>> SwitcherLink::downstreamKeys() const
{
    if (!m_session->isConnected())
        return std::nullopt;
    return m_downstreamKeys;
}

std::shared_ptr<SwitcherAudioMixer> SwitcherLink::audioMixer() const
{
    if (!m_session->isConnected())
        return nullptr;
    return m_audioMixer;
}
