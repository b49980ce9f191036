#pragma once

#include "app/ATEMDeviceController_Delegate.h"
#include "app/ATEMDownstreamKeyer.h"
#include "app/ATEMInput.h"
#include "app/ATEMOutput.h"
#include "app/SwitcherControl.h"
#include "platform/Dispatch.h"
#include "platform/MonotonicClock.h"

#include <QList>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class ClockTimer;
class Switcher;
class SwitcherAudioInput;
class SwitcherDiscovery;
class SwitcherMixEffectBlock;
class ATEMSwitcherMonitor;
class ATEMMixEffectBlockMonitor;
class ATEMInputMonitor;
class ATEMInputAuxMonitor;
class ATEMDownstreamKeyerMonitor;
class ATEMAudioInputMonitor;

// Follows one video switcher over the switcher interface (Switcher*.h): the
// connection with its retries, the switcher's inputs, outputs and downstream
// keyers, routing, keyers and external audio, and the tally that starts the
// playlist when the clip-player input goes on air and cues the next clip when
// it leaves (through the delegate; it never stops playback).
//
// The clip-player input (indexOfClipPlayerInput) is a switcher input ID, in
// the tally as in the preference pane: the tally compares it with the input
// ID on program or preview. The delegate's selection callbacks report
// positions in the lists.
//
// Connecting: connect() runs one attempt on the serial queue
// "com.kelvramedia.ATEMDeviceControllerConnection" (the discovery blocks it
// until the switcher answers). A failure is logged, shown, and, while
// retries are armed, tried again 5 s later on the injected clock. connect()
// arms retries; "Switcher has incompatible firmware", a missing discovery
// ("ATEM Drivers not installed") and disconnect() disarm them, and
// disconnect() also calls off a retry already waiting. A lost connection is
// logged, shown and retried the same way.
//
// Monitoring: once connected, a callback object (ATEMSwitcherMonitors.h) is
// registered on the switcher, its first mix-effect block, every input, aux
// output, downstream key and external audio input. They forward their event
// to the main thread without waiting for it: each monitoring has a
// generation number, and work that arrives for a monitoring that has since
// stopped is dropped.
//
// Threads: made, used and destroyed on the main thread, where every property
// changes, every signal and delegate call is delivered and every list is
// rebuilt; the monitoring set-up after a connection runs there too. The
// class operations and the monitors' forwarding may be called from any
// thread. The destructor waits for an attempt under way (at most the
// discovery's answer time-out).
// Lifetime: the delegate is not owned: whoever sets it clears it before it
// goes.
class ATEMDeviceController final : public QObject, public SwitcherControl
{
    Q_OBJECT

public:
    static inline const QString kConnectionQueueLabel = QStringLiteral("com.kelvramedia.ATEMDeviceControllerConnection");
    static constexpr std::chrono::seconds kRetryDelay {5};

    using InputList = QList<std::shared_ptr<ATEMInput>>;
    using OutputList = QList<std::shared_ptr<ATEMOutput>>;
    using KeyerList = QList<std::shared_ptr<ATEMDownstreamKeyer>>;

    // A null discovery is a machine without switcher support: every connect
    // fails with "ATEM Drivers not installed". The clock times the retries.
    ATEMDeviceController(std::shared_ptr<SwitcherDiscovery> discovery,
                         platform::MonotonicClockPtr clock = platform::MonotonicClock::system(),
                         QObject *parent = nullptr);
    ~ATEMDeviceController() override;

    // --- SwitcherControl ---------------------------------------------------
    void connect() override;
    void disconnect() override;
    bool isConnected() const override { return m_isConnected; }
    bool isConnectionPending() const override;
    void setIndexOfClipPlayerInput(int64_t index) override;
    void setSwitcherIPAddress(const QString &address) override;

    // --- Properties (main thread) ------------------------------------------
    ATEMDeviceController_Delegate *delegate() const { return m_delegate; }
    void setDelegate(ATEMDeviceController_Delegate *delegate) { m_delegate = delegate; }
    const QString &switcherName() const { return m_switcherName; }
    const QString &switcherIPAddress() const { return m_switcherIPAddress; }
    const InputList &availableInputs() const { return m_availableInputs; }
    const OutputList &availableOutputs() const { return m_availableOutputs; }
    const KeyerList &availableDownstreamKeyers() const { return m_availableDownstreamKeyers; }
    bool isConnecting() const { return m_isConnecting; }
    bool isPlayingClip() const { return m_isPlayingClip; }
    bool externalAudioInputState() const { return m_externalAudioInputState; }
    int64_t indexOfClipPlayerInput() const { return m_indexOfClipPlayerInput; }

    // --- Lists (main thread) -----------------------------------------------
    int64_t numberOfInputs() const { return m_availableInputs.size(); }
    int64_t numberOfOutputs() const { return m_availableOutputs.size(); }
    // Null outside the list.
    QString nameOfInputAtIndex(int64_t index) const;
    QString nameOfOutputAtIndex(int64_t index) const;
    // The first equal name, or -1.
    int64_t indexOfInputWithName(const QString &name) const;
    int64_t indexOfOutputWithName(const QString &name) const;
    std::shared_ptr<ATEMInput> inputWithIdentifier(int64_t identifier) const;
    std::shared_ptr<ATEMOutput> outputWithIdentifier(int64_t identifier) const;
    int64_t indexOfInputWithIdentifier(int64_t identifier) const;
    int64_t indexOfOutputWithIdentifier(int64_t identifier) const;
    std::shared_ptr<ATEMOutput> programOutput() const { return outputWithIdentifier(ATEMOutput::kProgramIdentifier); }
    std::shared_ptr<ATEMOutput> previewOutput() const { return outputWithIdentifier(ATEMOutput::kPreviewIdentifier); }
    int64_t indexOfProgramOutput() const { return indexOfOutputWithIdentifier(ATEMOutput::kProgramIdentifier); }
    int64_t indexOfPreviewOutput() const { return indexOfOutputWithIdentifier(ATEMOutput::kPreviewIdentifier); }
    // The position of the input routed to the output at that position; -1
    // when the output is not listed, the source is negative or not listed.
    int64_t indexOfSelectedInputForOutputAtIndex(int64_t outputIndex) const;

    // --- Operations (main thread); false when not connected ----------------
    // Program or preview: asks the switcher for the input. An aux output
    // answers true and routes nothing (see setAuxOutputWithIdentifier).
    bool selectInputAtIndex(int64_t inputIndex, int64_t outputIndex);
    bool setAuxOutputWithIdentifier(int64_t auxIdentifier, int64_t inputIdentifier);
    bool setKeyState(bool onAir, int64_t keyerIndex);
    bool keyStateForDownstreamKeyerAtIndex(int64_t keyerIndex) const;
    // Mixes the external ('adin') audio inputs in or out.
    void setExternalAudioInputState(bool state);

    // --- Class operations (any thread) -------------------------------------
    // The four characters of a code, most significant first.
    static QString stringWithOSType(uint32_t code);
    // At least 7 characters and a valid IPv4 or IPv6 address.
    static bool validateIPAddress(const QString &address);

    // --- For the monitors (ATEMSwitcherMonitors.h) --------------------------
    // Any thread: queues the work on the main thread, where it runs only if
    // the monitoring of that generation is still the current one.
    void forwardToMainThread(uint64_t generation, std::function<void(ATEMDeviceController &)> work);
    // Main thread: the events' handlers.
    void switcherDidDisconnect();
    // The program, preview and transition handlers read the block now; the
    // ...DidChange forms take the values the monitor read with the event.
    void updateProgramState();
    void updatePreviewState();
    void updateInTransitionState();
    void programDidChange(std::optional<qint64> program, double position);
    void previewDidChange(std::optional<qint64> preview);
    void transitionDidMove(std::optional<qint64> preview, double position);
    void updateInputNameWithIdentifier(int64_t identifier);
    void updateAuxState();
    void updateAudioInput();
    void downstreamKeyerOnAirDidChange(int keyerIndex);

signals:
    void switcherNameChanged();
    void switcherIPAddressChanged();
    void availableInputsChanged();
    void availableOutputsChanged();
    void availableDownstreamKeyersChanged();
    void isConnectedChanged();
    void isConnectingChanged();
    void isPlayingClipChanged();
    void externalAudioInputStateChanged();
    void indexOfClipPlayerInputChanged();

private:
    // What one monitoring holds, taken whole when it stops.
    struct Monitoring {
        std::shared_ptr<Switcher> switcher;
        std::shared_ptr<SwitcherMixEffectBlock> mixEffectBlock;
        bool switcherMonitorRegistered = false;
        bool blockMonitorRegistered = false;
        QList<std::shared_ptr<ATEMInputMonitor>> inputMonitors;
        QList<std::shared_ptr<ATEMInputAuxMonitor>> inputAuxMonitors;
        QList<std::shared_ptr<ATEMAudioInputMonitor>> audioInputMonitors;
        QList<std::shared_ptr<ATEMDownstreamKeyerMonitor>> downstreamKeyerMonitors;
    };

    // On the connection queue.
    void attemptConnection(const QString &address);
    // Main thread.
    void switcherDidFailToConnectWithReason(const QString &reason);
    void retryConnectingToTheSwitcher();
    void startSwitcherMonitoring();
    void updateInputNames();
    void updateOutputNames();
    void updateDownstreamKeyerNames();
    bool backgroundIsInNextTransition() const;
    // Any thread; flags and the name change on the main thread.
    void stopSwitcherMonitoring();
    void onMainThread(std::function<void()> work);
    // Any thread: queues the work on the main queue.
    void postToMainThread(std::function<void()> work);

    void setIsConnected(bool value);
    void setIsConnecting(bool value);
    void setIsPlayingClip(bool value);
    void setSwitcherName(const QString &name);

    std::shared_ptr<Switcher> switcher() const;
    std::shared_ptr<SwitcherMixEffectBlock> mixEffectBlock() const;
    QList<std::shared_ptr<SwitcherAudioInput>> externalAudioInputs() const;

    // --- Set once at creation ----------------------------------------------
    const std::shared_ptr<SwitcherDiscovery> m_discovery;
    const platform::MonotonicClockPtr m_clock;
    platform::DispatchQueuePtr m_connectionQueue;
    std::shared_ptr<ATEMSwitcherMonitor> m_switcherMonitor;
    std::shared_ptr<ATEMMixEffectBlockMonitor> m_mixEffectBlockMonitor;
    std::unique_ptr<ClockTimer> m_retryTimer;
    std::shared_ptr<int> m_lifeToken;          // reset, on the main thread, as the controller goes
    const std::weak_ptr<int> m_weakLifeToken;  // copied by any thread to post work

    // --- Any thread --------------------------------------------------------
    std::atomic<bool> m_shouldReconnect {true};
    std::atomic<int> m_attemptsQueued {0}; // connect() calls not yet through the connection queue
    std::atomic<uint64_t> m_monitoringGeneration {1};
    mutable std::mutex m_monitoringMutex; // guards m_monitoring
    Monitoring m_monitoring;

    // --- Main thread only --------------------------------------------------
    ATEMDeviceController_Delegate *m_delegate = nullptr;
    QString m_switcherName;
    QString m_switcherIPAddress;
    InputList m_availableInputs;
    OutputList m_availableOutputs;
    KeyerList m_availableDownstreamKeyers;
    bool m_isConnected = false;
    bool m_isConnecting = false;
    bool m_isPlayingClip = false;
    bool m_externalAudioInputState = false;
    int64_t m_indexOfClipPlayerInput = -1;
};
