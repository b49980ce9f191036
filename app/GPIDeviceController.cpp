/*
 * Turns single-pin requests into reads and writes of the box's whole 32-bit word, and the box's
 * reports into per-pin delegate calls. Reads go straight to the kit and refresh m_lastKnownState.
 * Changes wait in m_pendingOutputChanges: scheduleOutputWriter starts a timer, which runs
 * applyNextOutputChange and then schedules the next one. Reports land in m_interruptBuffer, and a
 * queued deviceCallback compares them with m_lastKnownState. Changes are heard once setDelegate
 * and enableCallbacks have been called.
 */
#include "app/GPIDeviceController.h"

#include "app/GPIDeviceController_Delegate.h"
#include "platform/Dispatch.h"

#include <QPointer>
#include <QTimer>
#include <QtEndian>

GPIDeviceController::GPIDeviceController(IOWarriorKit &kit, const IOWarriorListNode &listNode)
    : m_kit(kit), m_ioWarriorListNode(listNode), m_serialNumber(listNode.serialNumber)
{
    for (int i = 0; i < kOutputCount; ++i)
        m_outputs.push_back(std::make_unique<GPIControllerOutput>(this, i));
    for (int i = 0; i < kInputCount; ++i)
        m_inputs.push_back(std::make_unique<GPIControllerInput>(this, i));
    // Gives the first report a real word to be compared with, so pins already active are not
    // announced as changes.
    updateCurrentState();
}

GPIDeviceController::~GPIDeviceController() = default;

void GPIDeviceController::enableCallbacks()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Delivered through this object's event queue: nothing runs once the box
    // has been dropped.
    QPointer<GPIDeviceController> self(this);
    m_kit.setInterruptCallback(m_ioWarriorListNode.interface, m_interruptBuffer, [self](IOWarriorInterface sender) {
        // The interface can change through setListNode; a report from the earlier one is dropped
        // here.
        if (!self || sender == 0 || sender != self->m_ioWarriorListNode.interface)
            return;
        QMetaObject::invokeMethod(self.data(), [self] { if (self) self->deviceCallback(); }, Qt::QueuedConnection);
    });
}

int16_t GPIDeviceController::getIOWarriorCurrentValues(uint32_t &pins)
{
    if (m_ioWarriorListNode.interface == 0)
        return -1;
    uint8_t report[IOWarriorKit::kReportSize] = {};
    const int status = m_kit.readReport(m_ioWarriorListNode.interface, report);
    // Wire bytes fe ff ff ff read as 0xfffffffe and invert to 0x00000001: input 0 active. On
    // failure pins keeps its value.
    if (status == 0)
        pins = convertBufferFromIOWarrior(qFromLittleEndian<uint32_t>(report));
    return int16_t(status);
}

int16_t GPIDeviceController::setIOWarriorCurrentValues(uint32_t pins)
{
    if (m_ioWarriorListNode.interface == 0)
        return -1;
    uint8_t report[IOWarriorKit::kReportSize];
    // Input bits go out as 1 whatever pins holds, output bits inverted: 0x01000005 becomes
    // 0xfeffffff, output 0 on and the others off.
    qToLittleEndian<uint32_t>(convertBufferToIOWarrior(pins), report);
    return int16_t(m_kit.writeReport(m_ioWarriorListNode.interface, report));
}

void GPIDeviceController::updateCurrentState()
{
    uint32_t pins = 0;
    if (getIOWarriorCurrentValues(pins) == 0)
        m_lastKnownState = pins;
}

bool GPIDeviceController::getInputStateAtIndex(int index)
{
    updateCurrentState();
    return bitValueAtIndex(index, m_lastKnownState);
}

bool GPIDeviceController::getOutputStateAtIndex(int index)
{
    updateCurrentState();
    // Outputs follow the 24 inputs: output 2 is bit 26.
    return bitValueAtIndex(index + 24, m_lastKnownState);
}

void GPIDeviceController::setOutputState(bool state, int index)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_pendingOutputChanges.push_back({index, state, false});
    scheduleOutputWriter();
}

void GPIDeviceController::pulseOutputAtIndex(int index)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_pendingOutputChanges.push_back({index, !getOutputStateAtIndex(index), true});
    scheduleOutputWriter();
}

void GPIDeviceController::scheduleOutputWriter()
{
    // One timer at a time: while it is pending, further changes just join the queue.
    if (m_outputWriterScheduled || m_pendingOutputChanges.empty())
        return;
    m_outputWriterScheduled = true;
    // Rounded up to whole milliseconds, so the timer does not aim short of the interval: 14200001
    // ns gives 15 ms.
    const qint64 waitMs = (remainingOutputWriteIntervalNs() + 999999) / 1000000;
    // The context object drops the write if the box goes first.
    QTimer::singleShot(std::chrono::milliseconds(waitMs), Qt::PreciseTimer, this, [this] {
        // Cleared first, or the scheduling call below would return and leave the rest of the queue
        // waiting.
        m_outputWriterScheduled = false;
        applyNextOutputChange();
        scheduleOutputWriter();
    });
}

qint64 GPIDeviceController::remainingOutputWriteIntervalNs() const
{
    if (!m_sinceLastOutputWrite.isValid())
        return 0;
    return qMax<qint64>(0, qint64(kOutputWriteIntervalMs) * 1000000 - m_sinceLastOutputWrite.nsecsElapsed());
}

void GPIDeviceController::applyNextOutputChange()
{
    if (m_pendingOutputChanges.empty())
        return;
    if (remainingOutputWriteIntervalNs() > 0)
        return; // a timer fired early: the caller schedules the rest of the wait
    const OutputChange change = m_pendingOutputChanges.front();
    m_pendingOutputChanges.pop_front();
    // Read just before the write, so the other outputs are written back as last read from the box.
    updateCurrentState();
    uint32_t pins = m_lastKnownState;
    if (change.state)
        setBitAtIndex(change.index + 24, pins);
    else
        clearBitAtIndex(change.index + 24, pins);
    // A failed write is ignored; the box's next report or read tells the truth.
    setIOWarriorCurrentValues(pins);
    m_sinceLastOutputWrite.start();
    if (change.isPulse) {
        // The way back is an ordinary queued change: a pulse on an output that was off writes on,
        // then queues off 200 ms later, behind changes already waiting.
        QTimer::singleShot(std::chrono::milliseconds(kPulseDurationMs), Qt::PreciseTimer, this,
                           [this, change] { setOutputState(!change.state, change.index); });
    }
}

void GPIDeviceController::deviceCallback()
{
    const uint32_t raw = qFromLittleEndian<uint32_t>(m_interruptBuffer);
    // Calls are queued but share one buffer: after two quick reports the first call may handle the
    // newer word, and the second then stops here.
    if (raw == m_lastInterruptBuffer)
        return;
    m_lastInterruptBuffer = raw;
    const uint32_t pins = convertBufferFromIOWarrior(raw);
    // Read the old word per pin: the delegate may read the box meanwhile.
    const uint32_t previous = m_lastKnownState;
    m_lastKnownState = pins;
    if (!m_delegate)
        return;
    const QString serial = m_serialNumber;
    for (int i = 0; i < kInputCount; ++i) {
        if (bitValueAtIndex(i, pins) != bitValueAtIndex(i, previous))
            m_delegate->deviceWithSerialNumberInputAtIndexChangedStateTo(serial, i, bitValueAtIndex(i, pins));
    }
    for (int i = 0; i < kOutputCount; ++i) {
        if (bitValueAtIndex(i + 24, pins) != bitValueAtIndex(i + 24, previous))
            m_delegate->deviceWithSerialNumberOutputAtIndexChangedStateTo(serial, i, bitValueAtIndex(i + 24, pins));
    }
}
