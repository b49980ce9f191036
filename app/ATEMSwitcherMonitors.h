#pragma once

#include "app/Switcher.h"
#include "app/SwitcherAudioInput.h"
#include "app/SwitcherDownstreamKey.h"
#include "app/SwitcherInput.h"
#include "app/SwitcherInputAux.h"
#include "app/SwitcherMixEffectBlock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class ATEMDeviceController;

// The callback objects ATEMDeviceController registers on the switcher's
// objects, one class per kind of object. Each turns the one event it cares
// about into the controller's handler, forwarded to the main thread without
// waiting (ATEMDeviceController::forwardToMainThread), tagged with the
// generation of the monitoring it belongs to; any other event is ignored.
//
// Threads: notify() runs on the switcher connection's thread.
// Lifetime: held (shared) by the controller and by the object it is
// registered on; the controller outlives every registration (it stops the
// monitoring before it goes). What a monitor watches it holds until it is
// released.

// On the switcher: its loss. Made once with the controller and registered
// again at each connection, with that connection's generation.
class ATEMSwitcherMonitor final : public SwitcherCallback
{
public:
    explicit ATEMSwitcherMonitor(ATEMDeviceController *controller) : m_controller(controller) {}
    void setGeneration(uint64_t generation) { m_generation = generation; }
    void notify(platform::FourCC eventType) override;

private:
    ATEMDeviceController *const m_controller;
    std::atomic<uint64_t> m_generation {0};
};

// On the first mix-effect block: program, preview and transition. Made once
// with the controller, like the switcher's. The values are read when the
// event comes and travel with it, so that the tally sees each step of a
// transition even when the main thread takes them later.
class ATEMMixEffectBlockMonitor final : public SwitcherMixEffectBlockCallback
{
public:
    explicit ATEMMixEffectBlockMonitor(ATEMDeviceController *controller) : m_controller(controller) {}
    // The block watched from now on (null: none), with its monitoring's generation.
    void setWatched(uint64_t generation, std::shared_ptr<SwitcherMixEffectBlock> block);
    void notify(platform::FourCC eventType) override;

private:
    ATEMDeviceController *const m_controller;
    std::mutex m_mutex;
    uint64_t m_generation = 0;                         // under m_mutex
    std::shared_ptr<SwitcherMixEffectBlock> m_block;   // under m_mutex
};

// On one input: its long name.
class ATEMInputMonitor final : public SwitcherInputCallback
{
public:
    ATEMInputMonitor(ATEMDeviceController *controller, uint64_t generation, std::shared_ptr<SwitcherInput> input)
        : m_controller(controller), m_generation(generation), m_input(std::move(input))
    {
    }
    const std::shared_ptr<SwitcherInput> &input() const { return m_input; }
    void notify(platform::FourCC eventType) override;

private:
    ATEMDeviceController *const m_controller;
    const uint64_t m_generation;
    const std::shared_ptr<SwitcherInput> m_input;
};

// On one aux output: its source.
class ATEMInputAuxMonitor final : public SwitcherInputAuxCallback
{
public:
    ATEMInputAuxMonitor(ATEMDeviceController *controller, uint64_t generation, std::shared_ptr<SwitcherInput> input,
                        std::shared_ptr<SwitcherInputAux> aux)
        : m_controller(controller), m_generation(generation), m_input(std::move(input)), m_aux(std::move(aux))
    {
    }
    const std::shared_ptr<SwitcherInputAux> &aux() const { return m_aux; }
    // The aux output's input ID (its identifier among the outputs).
    int64_t inputId() const { return m_input->inputId(); }
    void notify(platform::FourCC eventType) override;

private:
    ATEMDeviceController *const m_controller;
    const uint64_t m_generation;
    const std::shared_ptr<SwitcherInput> m_input;
    const std::shared_ptr<SwitcherInputAux> m_aux;
};

// On one downstream key, by its 0-based index: its on-air state.
class ATEMDownstreamKeyerMonitor final : public SwitcherDownstreamKeyCallback
{
public:
    ATEMDownstreamKeyerMonitor(ATEMDeviceController *controller, uint64_t generation,
                               std::shared_ptr<SwitcherDownstreamKey> key, int index)
        : m_controller(controller), m_generation(generation), m_key(std::move(key)), m_index(index)
    {
    }
    const std::shared_ptr<SwitcherDownstreamKey> &key() const { return m_key; }
    void notify(platform::FourCC eventType) override;

private:
    ATEMDeviceController *const m_controller;
    const uint64_t m_generation;
    const std::shared_ptr<SwitcherDownstreamKey> m_key;
    const int m_index;
};

// On one external audio input: its mix option.
class ATEMAudioInputMonitor final : public SwitcherAudioInputCallback
{
public:
    ATEMAudioInputMonitor(ATEMDeviceController *controller, uint64_t generation,
                          std::shared_ptr<SwitcherAudioInput> audioInput)
        : m_controller(controller), m_generation(generation), m_audioInput(std::move(audioInput))
    {
    }
    const std::shared_ptr<SwitcherAudioInput> &audioInput() const { return m_audioInput; }
    void notify(platform::FourCC eventType) override;

private:
    ATEMDeviceController *const m_controller;
    const uint64_t m_generation;
    const std::shared_ptr<SwitcherAudioInput> m_audioInput;
};
