#pragma once

#include "app/Switcher.h"

#include <memory>

class SwitcherLinkSession;

// A switcher reached over the network: the interface of Switcher*.h over one
// SwitcherLinkSession. Its inputs, mix-effect blocks, downstream keys and
// audio mixer are made once, from the state dump, when the session has
// connected; every read answers from the session's cache, every setting
// queues a command, and the new value comes back with its event when the
// switcher has taken it. The object classes live in SwitcherLink.cpp.
//
// Threads, failures and lifetime: see Switcher and SwitcherLinkSession.
class SwitcherLink final : public Switcher
{
public:
    // `session` has connected.
    explicit SwitcherLink(std::shared_ptr<SwitcherLinkSession> session);
    ~SwitcherLink() override;

    std::optional<QString> productName() const override;
    bool addCallback(std::shared_ptr<SwitcherCallback> callback) override;
    bool removeCallback(const std::shared_ptr<SwitcherCallback> &callback) override;
    std::optional<QList<std::shared_ptr<SwitcherInput>>> inputs() const override;
    std::optional<QList<std::shared_ptr<SwitcherMixEffectBlock>>> mixEffectBlocks() const override;
    std::optional<QList<std::shared_ptr<SwitcherDownstreamKey>>> downstreamKeys() const override;
    std::shared_ptr<SwitcherAudioMixer> audioMixer() const override;

private:
    const std::shared_ptr<SwitcherLinkSession> m_session;
    // Made at construction, never changed.
    QList<std::shared_ptr<SwitcherInput>> m_inputs;
    QList<std::shared_ptr<SwitcherMixEffectBlock>> m_mixEffectBlocks;
    QList<std::shared_ptr<SwitcherDownstreamKey>> m_downstreamKeys;
    std::shared_ptr<SwitcherAudioMixer> m_audioMixer;
};
