/*
 * Turns switcher events into small pieces of work for the controller's handlers. The mix-effect
 * monitor reads the values at once and sends them along, the input and keyer monitors send only
 * which object changed, and the others send just the fact of a change. No lambda captures its
 * monitor, so queued work stays valid after the monitor is released.
 */
#include "app/ATEMSwitcherMonitors.h"

#include "app/ATEMDeviceController.h"

void ATEMSwitcherMonitor::notify(platform::FourCC eventType)
{
    if (eventType == SwitcherCode::Disconnected)
        m_controller->forwardToMainThread(m_generation, [](ATEMDeviceController &c) { c.switcherDidDisconnect(); });
}

void ATEMMixEffectBlockMonitor::setWatched(uint64_t generation, std::shared_ptr<SwitcherMixEffectBlock> block)
{
    // Generation and block change under one lock, so notify() cannot pair a new generation with
    // the previous block.
    std::lock_guard lock(m_mutex);
    m_generation = generation;
    m_block = std::move(block);
}

void ATEMMixEffectBlockMonitor::notify(platform::FourCC eventType)
{
    uint64_t generation;
    std::shared_ptr<SwitcherMixEffectBlock> block;
    {
        // The lock covers only the copying, so setWatched() never waits for the property reads
        // below. The copied pointer keeps the block alive if it is replaced meanwhile.
        std::lock_guard lock(m_mutex);
        generation = m_generation;
        block = m_block;
    }
    if (!block)
        return;
    // An unreadable position counts as 0, whereas an unreadable program or preview travels as an
    // empty optional that the handler can tell from an input ID.
    const double position = block->floatProperty(SwitcherCode::TransitionPosition).value_or(0);
    if (eventType == SwitcherCode::ProgramInput) {
        const std::optional<qint64> program = block->integerProperty(SwitcherCode::ProgramInput);
        m_controller->forwardToMainThread(
            generation, [program, position](ATEMDeviceController &c) { c.programDidChange(program, position); });
    } else if (eventType == SwitcherCode::PreviewInput) {
        const std::optional<qint64> preview = block->integerProperty(SwitcherCode::PreviewInput);
        m_controller->forwardToMainThread(generation,
                                          [preview](ATEMDeviceController &c) { c.previewDidChange(preview); });
    } else if (eventType == SwitcherCode::InTransition) {
        const std::optional<qint64> preview = block->integerProperty(SwitcherCode::PreviewInput);
        m_controller->forwardToMainThread(
            generation, [preview, position](ATEMDeviceController &c) { c.transitionDidMove(preview, position); });
    }
}

void ATEMInputMonitor::notify(platform::FourCC eventType)
{
    if (eventType != SwitcherCode::LongName)
        return;
    // Only the ID travels, not the new name.
    const int64_t identifier = m_input->inputId();
    m_controller->forwardToMainThread(
        m_generation, [identifier](ATEMDeviceController &c) { c.updateInputNameWithIdentifier(identifier); });
}

void ATEMInputAuxMonitor::notify(platform::FourCC eventType)
{
    if (eventType == SwitcherCode::InputSourceChanged)
        m_controller->forwardToMainThread(m_generation, [](ATEMDeviceController &c) { c.updateAuxState(); });
}

void ATEMDownstreamKeyerMonitor::notify(platform::FourCC eventType)
{
    if (eventType != SwitcherCode::OnAirChanged)
        return;
    // A local copy is captured because naming m_index in the lambda would capture this, and the
    // monitor may be gone when the work runs.
    const int index = m_index;
    m_controller->forwardToMainThread(m_generation,
                                      [index](ATEMDeviceController &c) { c.downstreamKeyerOnAirDidChange(index); });
}

void ATEMAudioInputMonitor::notify(platform::FourCC eventType)
{
    if (eventType == SwitcherCode::MixOptionChanged)
        m_controller->forwardToMainThread(m_generation, [](ATEMDeviceController &c) { c.updateAudioInput(); });
}
