#pragma once

#include "app/SwitcherProtocol.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

// What a switcher says about itself: the link's cache of the connected
// switcher. The state messages of SwitcherProtocol are read into it, checked
// field by field.
//
// Threads: a plain value; its owner locks it.
struct SwitcherState
{
    struct Input {
        quint16 id = 0;
        QString longName;
        QString shortName;
        quint8 portType = 0;
    };
    struct MixEffectBlock {
        quint16 programInput = 0;
        quint16 previewInput = 0;
        bool inTransition = false;
        quint16 position = 0; // 0 to SwitcherProtocol::kPositionScale
        quint8 transitionStyle = 0;
        quint8 nextTransitionSelection = 1; // bit 0: the background
    };
    struct AudioInput {
        quint16 id = 0;
        quint8 type = 0;
        quint8 mixOption = 0;
    };

    // What a state message changed, to be told to the callbacks of the
    // object it belongs to.
    struct Event {
        enum class Target { Input, Aux, MixEffectBlock, DownstreamKey, AudioInput };
        Target target = Target::Input;
        int key = 0; // input ID, aux index, block index, key index, audio input ID
        platform::FourCC code;
        friend bool operator==(const Event &, const Event &) = default;
    };

    // Limits on what a switcher may list, well above the largest switchers
    // (their inputs list outputs too); a state message beyond them is
    // malformed.
    static constexpr int kMaxMixEffectBlocks = 8;
    static constexpr int kMaxAuxOutputs = 64;
    static constexpr int kMaxDownstreamKeys = 8;
    static constexpr int kMaxInputs = 1024;
    static constexpr int kMaxAudioInputs = 256;

    quint16 versionMajor = 0;
    quint16 versionMinor = 0;
    QString productName;
    bool hasTopology = false;
    QList<Input> inputs; // in the switcher's order
    QList<MixEffectBlock> mixEffectBlocks;
    QList<quint16> auxSources; // by aux index
    QList<bool> downstreamKeysOnAir; // by key index
    QList<AudioInput> audioInputs; // in the switcher's order

    const Input *input(quint16 id) const;
    const AudioInput *audioInput(quint16 id) const;
    bool hasInput(quint16 id) const { return input(id) != nullptr; }

    // Reads the state messages of one packet into the state, all or none:
    // nothing (and the state untouched) when one of them is malformed (too
    // short, out of range, an unknown input, block, aux output, key or audio
    // input). Unknown message names are read past. During the initial dump
    // (`initial`) the topology, inputs and audio inputs are being listed;
    // afterwards the lists are fixed and only their values change.
    // `initialComplete` is set when the packet ends the dump.
    std::optional<QList<Event>> apply(const QList<SwitcherProtocol::Command> &commands, bool initial,
                                      bool *initialComplete = nullptr);

private:
    bool applyOne(const SwitcherProtocol::Command &command, bool initial, QList<Event> &events, bool &complete);
};
