/*
 * Turns the commands of one packet into changes of the cached switcher state and a list of events
 * saying what changed. apply() runs each command through applyOne() on a copy and puts the copy in
 * place only if all succeed. Messages that name a block, input, aux output or key are checked
 * against the lists built so far, so the topology and the inputs have to arrive before the
 * messages that refer to them.
 */
#include "app/SwitcherState.h"

#include "app/SwitcherEventCallback.h"

using namespace SwitcherProtocol;

// The pointer leads into the list itself, so don't keep it across an apply(), which replaces the
// lists when it succeeds.
const SwitcherState::Input *SwitcherState::input(quint16 id) const
{
    for (const Input &each : inputs) {
        if (each.id == id)
            return &each;
    }
    return nullptr;
}

const SwitcherState::AudioInput *SwitcherState::audioInput(quint16 id) const
{
    for (const AudioInput &each : audioInputs) {
        if (each.id == id)
            return &each;
    }
    return nullptr;
}

std::optional<QList<SwitcherState::Event>> SwitcherState::apply(const QList<Command> &commands, bool initial,
                                                                bool *initialComplete)
{
    // Work on a copy so that a packet with one bad message changes nothing.
    SwitcherState next = *this;
    QList<Event> events;
    bool complete = false;
    // Commands act on the copy in order, so a later one may use an input or block that an earlier
    // one in the same packet added.
    for (const Command &command : commands) {
        if (!next.applyOne(command, initial, events, complete))
            return std::nullopt;
    }
    *this = std::move(next);
    // Written only on success; after a malformed packet the caller's variable keeps its old value.
    if (initialComplete)
        *initialComplete = complete;
    if (initial)
        events.clear(); // nobody listens before the dump is complete
    return events;
}

bool SwitcherState::applyOne(const Command &command, bool initial, QList<Event> &events, bool &complete)
{
    const QByteArray &body = command.body;
    // The cast keeps bytes above 0x7f positive: 0xff reads as 255, not -1, so the range checks
    // below need only an upper limit. It does not check the offset, so each branch tests the body
    // size first.
    const auto byte = [&body](int offset) { return quint8(body[offset]); };
    // Before the topology arrives the list is empty, so every block index is refused.
    const auto validBlock = [this](int block) { return block < mixEffectBlocks.size(); };

    if (command.name == kVersion) {
        if (body.size() < kVersionSize)
            return false;
        versionMajor = u16(body, 0);
        versionMinor = u16(body, 2);
    } else if (command.name == kProductName) {
        if (body.size() < kProductNameTextSize)
            return false;
        productName = readText(body.left(kProductNameTextSize));
    } else if (command.name == kTopology) {
        // The lists are made once per connection.
        if (!initial || hasTopology || body.size() < kTopologySize)
            return false;
        const int blocks = byte(0), keys = byte(2), auxOutputs = byte(3);
        // At least one block is required, while zero aux outputs or keys is accepted and leaves
        // those lists empty.
        if (blocks < 1 || blocks > kMaxMixEffectBlocks || auxOutputs > kMaxAuxOutputs || keys > kMaxDownstreamKeys)
            return false;
        hasTopology = true;
        mixEffectBlocks = QList<MixEffectBlock>(blocks);
        auxSources = QList<quint16>(auxOutputs, 0);
        downstreamKeysOnAir = QList<bool>(keys, false);
    } else if (command.name == kInputProperties) {
        if (body.size() < kInputPropertiesSize)
            return false;
        Input value;
        value.id = u16(body, 0);
        value.longName = readText(body.mid(2, kInputNameSize));
        value.shortName = readText(body.mid(2 + kInputNameSize, kInputShortNameSize));
        value.portType = byte(kInputPortTypeOffset);
        // Looking up by ID keeps entries unique: an input listed twice updates its first entry
        // instead of adding another.
        auto found = std::find_if(inputs.begin(), inputs.end(), [&](const Input &each) { return each.id == value.id; });
        if (found == inputs.end()) {
            // A new ID is accepted only during the dump and below the limit; later it makes the
            // whole packet fail.
            if (!initial || inputs.size() >= kMaxInputs)
                return false;
            inputs.append(value);
        } else {
            // The port type is fixed for the connection; names may change.
            const bool renamed = found->longName != value.longName;
            found->longName = value.longName;
            found->shortName = value.shortName;
            if (initial)
                found->portType = value.portType;
            // Only a changed long name raises an event; a new short name is stored silently.
            if (renamed)
                events.append({Event::Target::Input, value.id, SwitcherCode::LongName});
        }
    } else if (command.name == kProgramInput || command.name == kPreviewInput) {
        if (body.size() < kProgramInputSize)
            return false;
        const int block = byte(0);
        const quint16 id = u16(body, 2);
        if (!validBlock(block) || !hasInput(id))
            return false;
        // One reference serves both messages, so the check, the store and the event below differ
        // only in the code reported.
        quint16 &field = command.name == kProgramInput ? mixEffectBlocks[block].programInput
                                                        : mixEffectBlocks[block].previewInput;
        // A repeated value raises no event, so callbacks hear only of real changes.
        if (field != id) {
            field = id;
            events.append({Event::Target::MixEffectBlock, block,
                           command.name == kProgramInput ? SwitcherCode::ProgramInput : SwitcherCode::PreviewInput});
        }
    } else if (command.name == kTransitionSettings) {
        if (body.size() < kTransitionSettingsSize || !validBlock(byte(0)))
            return false;
        // Both values are stored without an event, so a reader has to look them up when needed.
        mixEffectBlocks[byte(0)].transitionStyle = byte(1);
        mixEffectBlocks[byte(0)].nextTransitionSelection = byte(2);
    } else if (command.name == kTransitionPosition) {
        if (body.size() < kTransitionPositionSize || !validBlock(byte(0)) || byte(1) > 1)
            return false;
        const quint16 position = u16(body, 4);
        if (position > kPositionScale)
            return false;
        MixEffectBlock &block = mixEffectBlocks[byte(0)];
        // Either a changed flag or a changed position raises the same single InTransition event,
        // so a moving transition reports each new position this way.
        if (block.inTransition != bool(byte(1)) || block.position != position) {
            block.inTransition = byte(1);
            block.position = position;
            events.append({Event::Target::MixEffectBlock, byte(0), SwitcherCode::InTransition});
        }
    } else if (command.name == kAuxSource) {
        if (body.size() < kAuxSourceSize)
            return false;
        const int aux = byte(0);
        const quint16 id = u16(body, 2);
        // Both the aux index and the source must be known already; the index runs from 0 to one
        // below the size of the list.
        if (aux >= auxSources.size() || !hasInput(id))
            return false;
        if (auxSources[aux] != id) {
            auxSources[aux] = id;
            events.append({Event::Target::Aux, aux, SwitcherCode::InputSourceChanged});
        }
    } else if (command.name == kKeyState) {
        // The on-air byte must be 0 or 1; any other value counts as malformed rather than as true.
        if (body.size() < kKeyStateSize || byte(0) >= downstreamKeysOnAir.size() || byte(1) > 1)
            return false;
        if (downstreamKeysOnAir[byte(0)] != bool(byte(1))) {
            downstreamKeysOnAir[byte(0)] = byte(1);
            events.append({Event::Target::DownstreamKey, byte(0), SwitcherCode::OnAirChanged});
        }
    } else if (command.name == kAudioInput) {
        if (body.size() < kAudioInputSize)
            return false;
        AudioInput value;
        value.id = u16(body, 0);
        value.type = byte(2);
        value.mixOption = byte(kAudioInputMixOptionOffset);
        if (value.type > 2 || value.mixOption > 2)
            return false;
        auto found = std::find_if(audioInputs.begin(), audioInputs.end(),
                                  [&](const AudioInput &each) { return each.id == value.id; });
        if (found == audioInputs.end()) {
            if (!initial || audioInputs.size() >= kMaxAudioInputs)
                return false;
            audioInputs.append(value);
        } else {
            // During the dump a repeated entry may still change the type; afterwards a different
            // type rejects the packet.
            if (found->type != value.type && !initial)
                return false;
            // Compared before the entry is overwritten, since afterwards the old option is gone.
            const bool changed = found->mixOption != value.mixOption;
            *found = value;
            if (changed)
                events.append({Event::Target::AudioInput, value.id, SwitcherCode::MixOptionChanged});
        }
    } else if (command.name == kInitComplete) {
        // Outside the dump this message is accepted and has no effect.
        if (initial)
            complete = true;
    }
    // Anything else is a message this link does not use: read past it.
    return true;
}
