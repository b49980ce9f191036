#pragma once

#include "app/GPIControllerInput.h"
#include "app/GPIControllerOutput.h"
#include "app/IOWarriorKit.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

class GPIDeviceController_Delegate;

// One GPI box: 24 inputs and 8 outputs, seen as a 32-bit pin word (bits 0-23
// the inputs, 24-31 the outputs, 1 = active or on). On the wire the box holds
// the inverted word, little-endian.
//
// Made by GPIGlobalController when the kit lists a new box, dropped when the
// kit no longer lists it. The kit and the delegate must outlive it.
//
// Threads: main thread only, including the kit's callbacks.
//
// Outputs never wait: setOutputState queues the change and returns. A writer
// on the main queue applies the queued changes one at a time, in call order
// (fresh read, set or clear the bit, write), at least kOutputWriteIntervalMs
// apart, so no other main-thread work runs inside an output change.
class GPIDeviceController : public QObject
{
    Q_OBJECT

public:
    static constexpr int kInputCount = 24;
    static constexpr int kOutputCount = 8;
    static constexpr int kOutputWriteIntervalMs = 15;
    static constexpr int kPulseDurationMs = 200;

    // Keeps the entry and reads the box once.
    GPIDeviceController(IOWarriorKit &kit, const IOWarriorListNode &listNode);
    ~GPIDeviceController() override;

    // Wire word <-> pin word.
    static uint32_t convertBufferFromIOWarrior(uint32_t wire) { return ~wire; }
    static uint32_t convertBufferToIOWarrior(uint32_t pins) { return (pins | 0xffffffu) ^ 0xff000000u; }

    // Registers the interrupt callback on the entry's interface.
    void enableCallbacks();

    // -1 when the entry has no interface; else the kit's read status, with
    // the pin word set on success.
    int16_t getIOWarriorCurrentValues(uint32_t &pins);
    // -1 when the entry has no interface; else the kit's write status.
    int16_t setIOWarriorCurrentValues(uint32_t pins);
    // Reads the box; a failed read leaves the last known word.
    void updateCurrentState();

    // A fresh read, then the pin of the last known word.
    bool getInputStateAtIndex(int index);
    bool getOutputStateAtIndex(int index);

    // Queues the change and returns at once (see above). index: 0 to 7.
    void setOutputState(bool state, int index);
    void setOutputAtIndex(int index) { setOutputState(true, index); }
    void clearOutputAtIndex(int index) { setOutputState(false, index); }
    // Inverts the output (as read now) for 0.2 s, counted from the moment the
    // first change reaches the box.
    void pulseOutputAtIndex(int index);

    // The bit index is taken modulo 32.
    static bool bitValueAtIndex(int index, const uint32_t &word) { return (word >> (unsigned(index) % 32u)) & 1u; }
    static void setBitAtIndex(int index, uint32_t &word) { word |= 1u << (unsigned(index) % 32u); }
    static void clearBitAtIndex(int index, uint32_t &word) { word &= ~(1u << (unsigned(index) % 32u)); }

    QString serialNumber() const { return m_serialNumber; }
    void setSerialNumber(const QString &serialNumber) { m_serialNumber = serialNumber; }
    const IOWarriorListNode &listNode() const { return m_ioWarriorListNode; }
    void setListNode(const IOWarriorListNode &listNode) { m_ioWarriorListNode = listNode; }
    GPIDeviceController_Delegate *delegate() const { return m_delegate; }
    void setDelegate(GPIDeviceController_Delegate *delegate) { m_delegate = delegate; }
    const std::vector<std::unique_ptr<GPIControllerInput>> &inputs() const { return m_inputs; }
    const std::vector<std::unique_ptr<GPIControllerOutput>> &outputs() const { return m_outputs; }

    uint32_t lastKnownState() const { return m_lastKnownState; }

    // Handles the report last copied into the interrupt buffer: reports the
    // pins that differ from the last known word.
    void deviceCallback();

private:
    struct OutputChange
    {
        int index;
        bool state;
        bool isPulse; // the opposite change follows kPulseDurationMs after this one
    };
    void scheduleOutputWriter();
    void applyNextOutputChange();
    qint64 remainingOutputWriteIntervalNs() const;

    IOWarriorKit &m_kit;
    IOWarriorListNode m_ioWarriorListNode;
    QString m_serialNumber;
    uint32_t m_lastKnownState = 0;
    uint32_t m_lastInterruptBuffer = 0;
    uint8_t m_interruptBuffer[IOWarriorKit::kReportSize] = {}; // filled by the kit
    std::vector<std::unique_ptr<GPIControllerInput>> m_inputs;
    std::vector<std::unique_ptr<GPIControllerOutput>> m_outputs;
    GPIDeviceController_Delegate *m_delegate = nullptr; // not owned

    std::deque<OutputChange> m_pendingOutputChanges;
    bool m_outputWriterScheduled = false;
    QElapsedTimer m_sinceLastOutputWrite; // invalid before the first write
};
