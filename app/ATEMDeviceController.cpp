/*
 * Connects to an ATEM video switcher, mirrors its inputs, outputs, keyers and tally state in lists
 * and properties, and passes operations back to it. Attempts run one at a time on a serial
 * connection queue, while lists, properties and delegate calls belong to the main thread. A
 * successful attempt stores the switcher under m_monitoringMutex, then registers monitors and
 * fills the lists on the main thread; a failed or lost connection tears this down and may arm a
 * retry timer. A generation number, raised at each teardown, lets late events from old monitors be
 * recognised and dropped. Changes of program, preview and transition position also decide when the
 * delegate is told to start or stop clip playback.
 */
#include "app/ATEMDeviceController.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "app/ATEMSwitcherMonitors.h"
#include "app/ClockTimer.h"
#include "app/Switcher.h"
#include "app/SwitcherAudioInput.h"
#include "app/SwitcherAudioMixer.h"
#include "app/SwitcherDiscovery.h"
#include "app/SwitcherDownstreamKey.h"
#include "app/SwitcherInput.h"
#include "app/SwitcherInputAux.h"
#include "app/SwitcherMixEffectBlock.h"
#include "app/SwitcherTransitionParameters.h"

#include <QThread>

#include <arpa/inet.h>

namespace {

const QString kDriversNotInstalled = QStringLiteral("ATEM Drivers not installed");

} // namespace

// The retry timer is built from the member m_clock because the parameter has already been moved
// from, and m_weakLifeToken likewise copies m_lifeToken. Members are initialised in declaration
// order, so m_clock and m_lifeToken must stay declared before the members that use them. The
// switcher and mix effect monitors are made once and reused for each connection, unlike the
// monitors for inputs, keys and audio, which are created per connection.
ATEMDeviceController::ATEMDeviceController(std::shared_ptr<SwitcherDiscovery> discovery,
                                           platform::MonotonicClockPtr clock, QObject *parent)
    : QObject(parent),
      m_discovery(std::move(discovery)),
      m_clock(std::move(clock)),
      m_connectionQueue(platform::Dispatch::createSerialQueue(kConnectionQueueLabel)),
      m_switcherMonitor(std::make_shared<ATEMSwitcherMonitor>(this)),
      m_mixEffectBlockMonitor(std::make_shared<ATEMMixEffectBlockMonitor>(this)),
      m_retryTimer(std::make_unique<ClockTimer>(m_clock)),
      m_lifeToken(std::make_shared<int>(0)),
      m_weakLifeToken(m_lifeToken)
{
}

ATEMDeviceController::~ATEMDeviceController()
{
    // Nothing may start again: no retry, no attempt after the one under way.
    m_shouldReconnect = false;
    // The timer goes first, so that its callback, which holds a plain this, cannot fire during the
    // rest of the teardown.
    m_retryTimer.reset();
    // The queue is serial, so an empty synchronous block returns once the blocks queued before it
    // have finished. Those blocks capture this, and an attempt among them could still store a new
    // switcher, so the monitoring is stopped after this wait.
    m_connectionQueue->sync([] {});
    // Unregistering waits for an event being delivered, so no monitor calls
    // in once this returns; work they queued dies with the object.
    blockSignals(true);
    // Resets the connection properties too; with signals blocked, no receiver is called by an
    // object that is being destroyed.
    stopSwitcherMonitoring();
    m_lifeToken.reset(); // work still queued for the main thread finds nobody
}

// --- Connection ----------------------------------------------------------------

void ATEMDeviceController::connect()
{
    // Starts one attempt and returns at once; the outcome arrives later through the main thread.
    // Calling it also arms automatic retries, which stay armed until disconnect(), an incompatible
    // switcher or a missing discovery object disarms them.
    DISPATCH_ASSERT_MAIN_QUEUE();
    m_shouldReconnect = true;
    m_retryTimer->cancel(); // this attempt stands for the one that was waiting
    if (!m_discovery) {
        // The failure is posted rather than reported directly, so the caller gets back from
        // connect() before hearing of it. Retries are disarmed first, since otherwise the failure
        // handler would schedule another attempt that must fail the same way.
        postToMainThread([this] {
            m_shouldReconnect = false;
            switcherDidFailToConnectWithReason(kDriversNotInstalled);
        });
        return;
    }
    // Counted from here until the attempt has run, so that isConnectionPending() is also true
    // while the block waits in the queue and m_isConnecting is not yet set.
    ++m_attemptsQueued;
    // The attempt gets its own copy, so a later setSwitcherIPAddress() on the main thread cannot
    // change the address under it.
    const QString address = m_switcherIPAddress;
    m_connectionQueue->async([this, address] {
        attemptConnection(address);
        --m_attemptsQueued;
    });
}

void ATEMDeviceController::attemptConnection(const QString &address)
{
    // Runs on the connection queue because the connect call blocks it until there is a result. The
    // result is handed over in two steps: the switcher is stored under the lock here, and the
    // monitors are registered on the main thread.
    DISPATCH_ASSERT_QUEUE(m_connectionQueue);
    bool holdsSwitcher;
    {
        // The lock is released before stopSwitcherMonitoring(), which takes the same mutex itself.
        std::lock_guard lock(m_monitoringMutex);
        holdsSwitcher = m_monitoring.switcher != nullptr;
    }
    // A new attempt replaces the connection still held, so that its
    // callbacks are not left registered.
    if (holdsSwitcher)
        stopSwitcherMonitoring();
    // Posted after the property resets that a stop just above may have posted, so connecting ends
    // up true and is not cleared again by the old connection's teardown.
    onMainThread([this] { setIsConnecting(true); });

    const SwitcherDiscovery::Connection connection = m_discovery->connectTo(address);
    if (connection.switcher) {
        KVRLogController::logMessage(QStringLiteral("ATEMPlugin: successfully connected to ATEM switcher"), 1, false);
        {
            std::lock_guard lock(m_monitoringMutex);
            m_monitoring.switcher = connection.switcher;
        }
        // If a disconnect is queued behind this attempt, its stop may take the stored switcher
        // before this work runs; startSwitcherMonitoring() then finds none and returns.
        onMainThread([this] { startSwitcherMonitoring(); });
        return;
    }
    QString reason;
    if (connection.failure == SwitcherCode::ConnectNoResponse) {
        reason = QStringLiteral("No response from Switcher");
    } else if (connection.failure == SwitcherCode::ConnectIncompatible) {
        reason = QStringLiteral("Switcher has incompatible firmware");
        // Another attempt would meet the same firmware, so this failure ends the retries. The
        // other failures leave them armed.
        m_shouldReconnect = false;
    } else {
        reason = QStringLiteral("Connection failed for unknown reason");
    }
    onMainThread([this, reason] {
        setIsConnecting(false);
        setIsConnected(false);
        switcherDidFailToConnectWithReason(reason);
    });
}

void ATEMDeviceController::switcherDidFailToConnectWithReason(const QString &reason)
{
    // Common end of failed attempts. The stop clears whatever is still held before a retry is
    // armed, and retries are skipped once m_shouldReconnect is false.
    DISPATCH_ASSERT_MAIN_QUEUE();
    KVRLogController::logMessage(QStringLiteral("ATEMPlugin: could not connect to ATEM switcher (%1)").arg(reason), 1,
                                 true);
    stopSwitcherMonitoring();
    if (m_shouldReconnect)
        retryConnectingToTheSwitcher();
}

void ATEMDeviceController::retryConnectingToTheSwitcher()
{
    // The retry comes back to the main thread, where connect reads the
    // address and where disconnect may have disarmed retries meanwhile.
    m_retryTimer->schedule(kRetryDelay, [this] {
        postToMainThread([this] {
            if (m_shouldReconnect)
                connect();
        });
    });
}

void ATEMDeviceController::disconnect()
{
    // The stop goes through the connection queue so that it runs after an attempt already under
    // way. If that attempt succeeds, the switcher it stored is then released again, instead of
    // surviving the disconnect.
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Turning control off must not let a waiting retry, or the failure of an
    // attempt under way, connect again; connect() arms retries again.
    m_shouldReconnect = false;
    // Cancelling covers a retry whose delay is still running; one that has already posted its work
    // to the main thread is caught by the m_shouldReconnect test there.
    m_retryTimer->cancel();
    m_connectionQueue->async([this] { stopSwitcherMonitoring(); });
}

bool ATEMDeviceController::isConnectionPending() const
{
    // Covers the phases in turn: an attempt queued, an attempt under way or its monitoring being
    // set up, and the delay before the next retry.
    return m_isConnecting || m_attemptsQueued > 0 || m_retryTimer->isPending();
}

void ATEMDeviceController::switcherDidDisconnect()
{
    // Handles the loss of an established connection. Unlike disconnect() it leaves
    // m_shouldReconnect alone, so a connection lost while control is on is sought again after the
    // retry delay.
    DISPATCH_ASSERT_MAIN_QUEUE();
    stopSwitcherMonitoring();
    KVRLogController::logMessage(QStringLiteral("ATEMPlugin: lost connection to the ATEM switcher"), 1, true);
    setIsConnected(false);
    if (m_shouldReconnect)
        retryConnectingToTheSwitcher();
}

// --- Monitoring ------------------------------------------------------------------

void ATEMDeviceController::startSwitcherMonitoring()
{
    // Registers the monitors and takes a first full reading, in that order, so that a change made
    // on the device between the two is not missed. Failing to get a required interface ends the
    // setup early; whatever was registered until then is recorded in m_monitoring, where
    // stopSwitcherMonitoring() finds it.
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Read before anything changes, so that the delegate is told of a connection once, not again
    // when monitoring starts while already connected.
    const bool wasConnected = m_isConnected;
    QString productName;
    {
        // Held through the registrations, so that a stop on the connection
        // queue takes either nothing or every monitor registered here.
        std::lock_guard lock(m_monitoringMutex);
        Monitoring &m = m_monitoring;
        if (!m.switcher)
            return;
        const uint64_t generation = m_monitoringGeneration;
        const std::optional<QString> name = m.switcher->productName();
        if (!name) {
            qWarning("Could not get switcher product name");
            return;
        }
        productName = *name;

        // The generation is set before the callback is added, because an event may arrive as soon
        // as it is registered and must already carry the current number.
        m_switcherMonitor->setGeneration(generation);
        // The result is kept so that the stop removes the callback only if the switcher accepted
        // it. The monitor lists below follow the same rule by holding only monitors that were
        // accepted.
        m.switcherMonitorRegistered = m.switcher->addCallback(m_switcherMonitor);

        if (const auto inputs = m.switcher->inputs()) {
            for (const std::shared_ptr<SwitcherInput> &input : *inputs) {
                auto monitor = std::make_shared<ATEMInputMonitor>(this, generation, input);
                if (input->addCallback(monitor))
                    m.inputMonitors.append(monitor);
                // An aux output shows up as an input with the aux port type. It gets the ordinary
                // input monitor and a second one for its routing, which also remembers the input
                // whose id names the output.
                const std::shared_ptr<SwitcherInputAux> aux = input->auxInterface();
                if (input->integerProperty(SwitcherCode::PortType) == qint64(SwitcherCode::PortTypeAuxOutput.value())
                    && aux) {
                    auto auxMonitor = std::make_shared<ATEMInputAuxMonitor>(this, generation, input, aux);
                    if (aux->addCallback(auxMonitor))
                        m.inputAuxMonitors.append(auxMonitor);
                }
            }
        }

        const auto blocks = m.switcher->mixEffectBlocks();
        if (!blocks) {
            qWarning("Could not create IBMDSwitcherMixEffectBlockIterator iterator");
            return;
        }
        if (blocks->isEmpty()) {
            qWarning("Could not get the first IBMDSwitcherMixEffectBlock");
            return;
        }
        // Program, preview and transition state are followed on the first mix effect block only;
        // further blocks are not watched.
        m.mixEffectBlock = blocks->first();
        m_mixEffectBlockMonitor->setWatched(generation, m.mixEffectBlock);
        m.blockMonitorRegistered = m.mixEffectBlock->addCallback(m_mixEffectBlockMonitor);

        const std::shared_ptr<SwitcherAudioMixer> mixer = m.switcher->audioMixer();
        if (!mixer) {
            qWarning("Could not get the IID_IBMDSwitcherAudioMixer");
            return;
        }
        const auto keys = m.switcher->downstreamKeys();
        if (!keys) {
            qWarning("Could not get the IID_IBMDSwitcherDownstreamKeyIterator");
            return;
        }
        for (int index = 0; index < keys->size(); ++index) {
            // The monitor is given its key's position, the same zero-based index that
            // setKeyState() and the delegate's keyer labels use.
            auto monitor = std::make_shared<ATEMDownstreamKeyerMonitor>(this, generation, keys->at(index), index);
            if (keys->at(index)->addCallback(monitor))
                m.downstreamKeyerMonitors.append(monitor);
        }
        if (const auto audioInputs = mixer->audioInputs()) {
            for (const std::shared_ptr<SwitcherAudioInput> &audioInput : *audioInputs) {
                if (audioInput->type() != SwitcherCode::AudioInputTypeExternal)
                    continue;
                auto monitor = std::make_shared<ATEMAudioInputMonitor>(this, generation, audioInput);
                if (audioInput->addCallback(monitor))
                    m.audioInputMonitors.append(monitor);
            }
        }
    }
    // From here on the mutex is free again, as the update methods lock it themselves through
    // switcher() and mixEffectBlock(). Names come before states, because the state updates look up
    // inputs and outputs in the lists built here and report their positions to the delegate.
    setSwitcherName(productName);
    updateInputNames();
    updateOutputNames();
    updateDownstreamKeyerNames();
    updateProgramState();
    updatePreviewState();
    updateAuxState();
    // The lists are filled by now, so the delegate can read them in this call. isConnected is
    // still false, however, so selectInputAtIndex() called from inside it returns false.
    if (!wasConnected && m_delegate)
        m_delegate->ATEMDeviceDidConnect(this);
    setIsConnecting(false);
    setIsConnected(true);
}

void ATEMDeviceController::stopSwitcherMonitoring()
{
    // Ends the current connection from either the main thread or the connection queue. The whole
    // state is swapped out under the lock, so of two callers one gets the monitors and the other
    // an empty set, and no callback is removed twice. Without a connection it just resets the
    // properties.
    Monitoring taken;
    {
        std::lock_guard lock(m_monitoringMutex);
        ++m_monitoringGeneration; // work the old monitors queued is dropped from now on
        taken = std::exchange(m_monitoring, Monitoring());
    }
    // Runs at once when called on the main thread, otherwise later, so a caller on the connection
    // queue cannot expect the properties to have changed on return.
    onMainThread([this] {
        setIsConnecting(false);
        setIsConnected(false);
        setSwitcherName(QString());
    });
    // Outside the lock: removing waits for an event being delivered, and the
    // monitors never wait for anything, so this cannot deadlock.
    for (const auto &monitor : std::as_const(taken.inputMonitors))
        monitor->input()->removeCallback(monitor);
    for (const auto &monitor : std::as_const(taken.inputAuxMonitors))
        monitor->aux()->removeCallback(monitor);
    for (const auto &monitor : std::as_const(taken.audioInputMonitors))
        monitor->audioInput()->removeCallback(monitor);
    for (const auto &monitor : std::as_const(taken.downstreamKeyerMonitors))
        monitor->key()->removeCallback(monitor);
    if (taken.blockMonitorRegistered)
        taken.mixEffectBlock->removeCallback(m_mixEffectBlockMonitor);
    // Generation 0 and no block detach the shared monitor until the next start sets them anew.
    m_mixEffectBlockMonitor->setWatched(0, nullptr);
    if (taken.switcherMonitorRegistered)
        taken.switcher->removeCallback(m_switcherMonitor);
}

void ATEMDeviceController::forwardToMainThread(uint64_t generation, std::function<void(ATEMDeviceController &)> work)
{
    // The number is compared when the work runs, not when it is posted. An event queued by a
    // monitor of generation 4 is dropped if a stop has raised the counter to 5 in the meantime, so
    // it cannot alter lists that belong to a newer connection.
    postToMainThread([this, generation, work = std::move(work)] {
        if (generation == m_monitoringGeneration)
            work(*this);
    });
}

void ATEMDeviceController::postToMainThread(std::function<void()> work)
{
    // Through the main queue, whose own lock orders the work after what the
    // caller did; work that finds the controller gone is dropped.
    platform::Dispatch::mainQueue()->async([alive = m_weakLifeToken, work = std::move(work)] {
        // The token is tested when the work runs. The destructor resets m_lifeToken, after which
        // lock() yields null and the captured this is never touched.
        if (alive.lock())
            work();
    });
}

void ATEMDeviceController::onMainThread(std::function<void()> work)
{
    // Work runs directly when the caller is already on the controller's thread, so its effect is
    // visible on return and comes before work still queued. From another thread it is queued and
    // the caller does not wait.
    if (QThread::currentThread() == thread())
        work();
    else
        postToMainThread(std::move(work));
}

std::shared_ptr<Switcher> ATEMDeviceController::switcher() const
{
    // Returns a shared pointer copied under the lock, so the switcher stays alive for the caller
    // even if a stop empties m_monitoring right afterwards. The result is null while no switcher
    // is held.
    std::lock_guard lock(m_monitoringMutex);
    return m_monitoring.switcher;
}

std::shared_ptr<SwitcherMixEffectBlock> ATEMDeviceController::mixEffectBlock() const
{
    std::lock_guard lock(m_monitoringMutex);
    return m_monitoring.mixEffectBlock;
}

QList<std::shared_ptr<SwitcherAudioInput>> ATEMDeviceController::externalAudioInputs() const
{
    // Asks the switcher anew on each call and gives an empty list when there is no switcher, no
    // mixer or no list of audio inputs.
    QList<std::shared_ptr<SwitcherAudioInput>> found;
    const std::shared_ptr<Switcher> sw = switcher();
    const std::shared_ptr<SwitcherAudioMixer> mixer = sw ? sw->audioMixer() : nullptr;
    if (!mixer)
        return found;
    for (const auto &audioInput : mixer->audioInputs().value_or(QList<std::shared_ptr<SwitcherAudioInput>>())) {
        if (audioInput->type() == SwitcherCode::AudioInputTypeExternal)
            found.append(audioInput);
    }
    return found;
}

// --- Lists -------------------------------------------------------------------------

void ATEMDeviceController::updateInputNames()
{
    // Rebuilds the list whose positions serve as input indexes for callers and the delegate. If
    // the inputs cannot be read, the old list stays, since it is cleared only after a successful
    // read.
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<Switcher> sw = switcher();
    const auto inputs = sw ? sw->inputs() : std::nullopt;
    if (!inputs) {
        qWarning("Could not create IBMDSwitcherInputIterator iterator");
        return;
    }
    m_availableInputs.clear();
    for (const std::shared_ptr<SwitcherInput> &input : *inputs) {
        const std::optional<QString> name = input->stringProperty(SwitcherCode::LongName);
        // An input without a readable name is left out and later ones move up: of three inputs
        // with the second unnamed, the third gets index 1. Indexes are therefore positions in this
        // list, not in the switcher's own.
        if (!name)
            continue;
        const uint32_t portType = uint32_t(input->integerProperty(SwitcherCode::PortType).value_or(0));
        m_availableInputs.append(std::make_shared<ATEMInput>(*name, portType, input->inputId()));
    }
    if (m_delegate) {
        for (qsizetype i = 0; i < m_availableInputs.size(); ++i)
            m_delegate->ATEMLabelOfInputAtIndex(i, m_availableInputs.at(i)->name(), this);
    }
    emit availableInputsChanged();
}

void ATEMDeviceController::updateInputNameWithIdentifier(int64_t identifier)
{
    // Renames the listed entry in place, so positions and other entries keep their meaning.
    // Nothing is reported if the name cannot be read or the input was not listed.
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<Switcher> sw = switcher();
    const auto inputs = sw ? sw->inputs() : std::nullopt;
    if (!inputs)
        return;
    for (const std::shared_ptr<SwitcherInput> &input : *inputs) {
        if (input->inputId() != identifier)
            continue;
        const std::optional<QString> name = input->stringProperty(SwitcherCode::LongName);
        const std::shared_ptr<ATEMInput> listed = inputWithIdentifier(identifier);
        if (!name || !listed)
            return;
        listed->setName(*name);
        if (m_delegate)
            m_delegate->ATEMLabelOfInputAtIndex(indexOfInputWithIdentifier(identifier), *name, this);
        emit availableInputsChanged();
        return;
    }
}

void ATEMDeviceController::updateOutputNames()
{
    // Builds a fixed order: program at index 0, preview at 1, then the named aux outputs from 2
    // on. The first two are present even without a switcher.
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<SwitcherMixEffectBlock> block = mixEffectBlock();
    // Taking the current sources here means that updateProgramState() right afterwards usually
    // finds nothing new, so a first reading does not look like a cut that should start or stop a
    // clip.
    const int64_t program = block ? block->integerProperty(SwitcherCode::ProgramInput).value_or(0) : 0;
    const int64_t preview = block ? block->integerProperty(SwitcherCode::PreviewInput).value_or(0) : 0;
    m_availableOutputs.clear();
    m_availableOutputs.append(
        std::make_shared<ATEMOutput>(QStringLiteral("Program Output"), ATEMOutput::kProgramIdentifier, program, false));
    m_availableOutputs.append(
        std::make_shared<ATEMOutput>(QStringLiteral("Preview"), ATEMOutput::kPreviewIdentifier, preview, false));
    const std::shared_ptr<Switcher> sw = switcher();
    if (const auto inputs = sw ? sw->inputs() : std::nullopt) {
        for (const std::shared_ptr<SwitcherInput> &input : *inputs) {
            if (input->integerProperty(SwitcherCode::PortType) != qint64(SwitcherCode::PortTypeAuxOutput.value())
                || !input->auxInterface())
                continue;
            // Aux outputs start with 0 in place of their real source; updateAuxState() reads the
            // routing and reports those that differ.
            if (const std::optional<QString> name = input->stringProperty(SwitcherCode::LongName))
                m_availableOutputs.append(std::make_shared<ATEMOutput>(*name, input->inputId(), 0, true));
        }
    }
    emit availableOutputsChanged();
    if (m_delegate)
        m_delegate->ATEMConfigurationDidChangeForDevice(this);
}

void ATEMDeviceController::updateDownstreamKeyerNames()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<Switcher> sw = switcher();
    const auto keys = sw ? sw->downstreamKeys() : std::nullopt;
    // Cleared even when there are no keys to read, so without a switcher the list ends up empty.
    m_availableDownstreamKeyers.clear();
    // Labels count from 1 while indexes count from 0: the key at index 0 is "Downstream Keyer 1".
    for (qsizetype i = 0; keys && i < keys->size(); ++i)
        m_availableDownstreamKeyers.append(
            std::make_shared<ATEMDownstreamKeyer>(QStringLiteral("Downstream Keyer %1").arg(i + 1)));
    emit availableDownstreamKeyersChanged();
    if (m_delegate) {
        for (qsizetype i = 0; i < m_availableDownstreamKeyers.size(); ++i)
            m_delegate->ATEMLabelOfDownstreamKeyerAtIndex(i, m_availableDownstreamKeyers.at(i)->name(), this);
    }
}

QString ATEMDeviceController::nameOfInputAtIndex(int64_t index) const
{
    // An index outside the list gives a null string instead of failing, so callers may pass the -1
    // of an unsuccessful search.
    return index >= 0 && index < m_availableInputs.size() ? m_availableInputs.at(index)->name() : QString();
}

QString ATEMDeviceController::nameOfOutputAtIndex(int64_t index) const
{
    return index >= 0 && index < m_availableOutputs.size() ? m_availableOutputs.at(index)->name() : QString();
}

int64_t ATEMDeviceController::indexOfInputWithName(const QString &name) const
{
    // Names need not be unique; the first match wins, and -1 means none.
    for (qsizetype i = 0; i < m_availableInputs.size(); ++i) {
        if (m_availableInputs.at(i)->name() == name)
            return i;
    }
    return -1;
}

int64_t ATEMDeviceController::indexOfOutputWithName(const QString &name) const
{
    for (qsizetype i = 0; i < m_availableOutputs.size(); ++i) {
        if (m_availableOutputs.at(i)->name() == name)
            return i;
    }
    return -1;
}

std::shared_ptr<ATEMInput> ATEMDeviceController::inputWithIdentifier(int64_t identifier) const
{
    // Returns the listed object itself, not a copy, so a name set through it shows up in
    // m_availableInputs.
    const int64_t index = indexOfInputWithIdentifier(identifier);
    return index < 0 ? nullptr : m_availableInputs.at(index);
}

std::shared_ptr<ATEMOutput> ATEMDeviceController::outputWithIdentifier(int64_t identifier) const
{
    const int64_t index = indexOfOutputWithIdentifier(identifier);
    return index < 0 ? nullptr : m_availableOutputs.at(index);
}

int64_t ATEMDeviceController::indexOfInputWithIdentifier(int64_t identifier) const
{
    for (qsizetype i = 0; i < m_availableInputs.size(); ++i) {
        if (m_availableInputs.at(i)->identifier() == identifier)
            return i;
    }
    return -1;
}

int64_t ATEMDeviceController::indexOfOutputWithIdentifier(int64_t identifier) const
{
    for (qsizetype i = 0; i < m_availableOutputs.size(); ++i) {
        if (m_availableOutputs.at(i)->identifier() == identifier)
            return i;
    }
    return -1;
}

int64_t ATEMDeviceController::indexOfSelectedInputForOutputAtIndex(int64_t outputIndex) const
{
    if (outputIndex < 0 || outputIndex >= m_availableOutputs.size())
        return -1;
    // The output stores a source identifier, which has to be turned into a list position: if
    // output 0 shows source 5 and the input with identifier 5 is listed third, the result is 2. A
    // negative source or one that is not listed gives -1.
    const int64_t source = m_availableOutputs.at(outputIndex)->selectedSource();
    return source < 0 ? -1 : indexOfInputWithIdentifier(source);
}

// --- Tally and state ---------------------------------------------------------------

bool ATEMDeviceController::backgroundIsInNextTransition() const
{
    // Tests the background bit of the selection, so it holds whether or not keys take part as
    // well. A missing block or unreadable selection counts as no, which keeps the clip triggers
    // from firing.
    const std::shared_ptr<SwitcherMixEffectBlock> block = mixEffectBlock();
    const std::shared_ptr<SwitcherTransitionParameters> parameters = block ? block->transitionParameters() : nullptr;
    const std::optional<quint32> selection = parameters ? parameters->nextTransitionSelection() : std::nullopt;
    return selection && (*selection & SwitcherTransitionParameters::SelectionBackground);
}

void ATEMDeviceController::updateProgramState()
{
    // Reads the current values and passes them through programDidChange(), so a reading on demand
    // and a reported change follow the same path.
    const std::shared_ptr<SwitcherMixEffectBlock> block = mixEffectBlock();
    if (block)
        programDidChange(block->integerProperty(SwitcherCode::ProgramInput),
                         block->floatProperty(SwitcherCode::TransitionPosition).value_or(0));
}

void ATEMDeviceController::updatePreviewState()
{
    const std::shared_ptr<SwitcherMixEffectBlock> block = mixEffectBlock();
    if (block)
        previewDidChange(block->integerProperty(SwitcherCode::PreviewInput));
}

void ATEMDeviceController::updateInTransitionState()
{
    const std::shared_ptr<SwitcherMixEffectBlock> block = mixEffectBlock();
    if (block)
        transitionDidMove(block->integerProperty(SwitcherCode::PreviewInput),
                          block->floatProperty(SwitcherCode::TransitionPosition).value_or(0));
}

void ATEMDeviceController::programDidChange(std::optional<qint64> program, double position)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // A program equal to the stored source ends here, so a repeated report does not trigger
    // playback or the delegate a second time. An unreadable program is ignored.
    const std::shared_ptr<ATEMOutput> output = programOutput();
    if (!output || !program || output->selectedSource() == *program)
        return;
    output->setSelectedSource(*program);
    // Clip triggers need a transition at rest. With the clip player on input 5, a change from 3 to
    // 5 at position 0 starts playback and one from 5 back to 3 stops it; at position 0.4 neither
    // happens, but the new selection is still stored and reported.
    if (backgroundIsInNextTransition() && position == 0) {
        if (*program == m_indexOfClipPlayerInput) {
            if (m_delegate)
                m_delegate->ATEMTriggeredPlaybackStartForDevice(this);
            setIsPlayingClip(true);
        } else if (m_isPlayingClip) {
            if (m_delegate)
                m_delegate->ATEMTriggeredPlaybackStopForDevice(this);
            setIsPlayingClip(false);
        }
    }
    if (m_delegate)
        m_delegate->ATEMSelectedInput(indexOfInputWithIdentifier(*program), indexOfProgramOutput(), this);
}

void ATEMDeviceController::previewDidChange(std::optional<qint64> preview)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<ATEMOutput> output = previewOutput();
    if (!output || !preview || output->selectedSource() == *preview)
        return;
    output->setSelectedSource(*preview);
    // The clip player back on preview after its clip went on air: cue the
    // next one. The clip still plays, so isPlayingClip stays.
    if (backgroundIsInNextTransition() && *preview == m_indexOfClipPlayerInput && m_isPlayingClip && m_delegate)
        m_delegate->ATEMTriggeredPlaybackStopForDevice(this);
    if (m_delegate)
        m_delegate->ATEMSelectedInput(indexOfInputWithIdentifier(*preview), indexOfPreviewOutput(), this);
}

void ATEMDeviceController::transitionDidMove(std::optional<qint64> preview, double position)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Playback starts as the transition towards the clip player begins; the
    // program change at its end starts it again, which the window ignores.
    if (preview && *preview == m_indexOfClipPlayerInput && backgroundIsInNextTransition() && position != 0) {
        // Each report with a nonzero position calls the delegate again while the transition moves,
        // whereas isPlayingClip signals just its first change.
        if (m_delegate)
            m_delegate->ATEMTriggeredPlaybackStartForDevice(this);
        setIsPlayingClip(true);
    }
}

void ATEMDeviceController::updateAuxState()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // The list is copied under the lock and worked through outside it, because the device is
    // queried and the delegate called in the loop. The shared pointers keep the monitors alive if
    // a stop happens meanwhile.
    QList<std::shared_ptr<ATEMInputAuxMonitor>> auxMonitors;
    {
        std::lock_guard lock(m_monitoringMutex);
        auxMonitors = m_monitoring.inputAuxMonitors;
    }
    for (const auto &monitor : std::as_const(auxMonitors)) {
        const std::optional<qint64> source = monitor->aux()->inputSource();
        // The id of the aux input doubles as the identifier of the output made from it in
        // updateOutputNames(), which links the monitor to its list entry.
        const std::shared_ptr<ATEMOutput> output = outputWithIdentifier(monitor->inputId());
        if (!source || !output || output->selectedSource() == *source)
            continue;
        output->setSelectedSource(*source);
        if (m_delegate)
            m_delegate->ATEMSelectedInput(indexOfInputWithIdentifier(*source),
                                          indexOfOutputWithIdentifier(monitor->inputId()), this);
    }
}

void ATEMDeviceController::updateAudioInput()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    for (const std::shared_ptr<SwitcherAudioInput> &audioInput : externalAudioInputs()) {
        const std::optional<bool> state = audioInput->state();
        if (!state)
            continue;
        // The signal is sent only when the stored state changes, while the delegate is told for
        // each external input that could be read, changed or not.
        if (m_externalAudioInputState != *state) {
            m_externalAudioInputState = *state;
            emit externalAudioInputStateChanged();
        }
        if (m_delegate)
            m_delegate->ATEMExternalAudioInputDidChangeState(*state, this);
    }
}

void ATEMDeviceController::downstreamKeyerOnAirDidChange(int keyerIndex)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Reads the state back from the key; 0 is also printed when it cannot be read.
    qWarning("Downstream Keyer %i has changed its OnAir state (%i)", keyerIndex,
             int(keyStateForDownstreamKeyerAtIndex(keyerIndex)));
}

// --- Operations ----------------------------------------------------------------------

bool ATEMDeviceController::selectInputAtIndex(int64_t inputIndex, int64_t outputIndex)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Both arguments are list positions, so they are checked against the current lists before
    // being turned into identifiers.
    if (!m_isConnected || inputIndex < 0 || inputIndex >= m_availableInputs.size() || outputIndex < 0
        || outputIndex >= m_availableOutputs.size())
        return false;
    const std::shared_ptr<ATEMOutput> output = m_availableOutputs.at(outputIndex);
    const int64_t input = m_availableInputs.at(inputIndex)->identifier();
    if (output->isAux())
        return true; // aux outputs are routed by setAuxOutputWithIdentifier
    const std::shared_ptr<SwitcherMixEffectBlock> block = mixEffectBlock();
    if (!block)
        return false;
    const platform::FourCC property = output->identifier() == ATEMOutput::kProgramIdentifier
                                          ? SwitcherCode::ProgramInput
                                          : SwitcherCode::PreviewInput;
    // The output's stored source is left alone here. programDidChange() and previewDidChange()
    // skip a source that is already stored, so setting it now would suppress the clip triggers and
    // the delegate call when the switcher reports the change.
    return block->setIntegerProperty(property, input);
}

bool ATEMDeviceController::setAuxOutputWithIdentifier(int64_t auxIdentifier, int64_t inputIdentifier)
{
    // Takes identifiers, not list positions. It returns false when no aux output has the given
    // identifier or the switcher refuses the source.
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<Switcher> sw = switcher();
    const auto inputs = sw ? sw->inputs() : std::nullopt;
    if (!inputs)
        return false;
    for (const std::shared_ptr<SwitcherInput> &input : *inputs) {
        const std::shared_ptr<SwitcherInputAux> aux = input->auxInterface();
        if (input->inputId() != auxIdentifier || !aux)
            continue;
        if (!aux->setInputSource(inputIdentifier))
            return false;
        // Stored at once and reported below, so when updateAuxState() later reads the same source
        // it finds no difference and does not report it again.
        if (const std::shared_ptr<ATEMOutput> output = outputWithIdentifier(auxIdentifier))
            output->setSelectedSource(inputIdentifier);
        if (m_delegate)
            m_delegate->ATEMSelectedInput(indexOfInputWithIdentifier(inputIdentifier),
                                          indexOfOutputWithIdentifier(auxIdentifier), this);
        return true;
    }
    return false;
}

bool ATEMDeviceController::setKeyState(bool onAir, int64_t keyerIndex)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<Switcher> sw = switcher();
    const auto keys = sw ? sw->downstreamKeys() : std::nullopt;
    // Keys are fetched anew for each call, so the index is checked against what the switcher has
    // now rather than against the listed keyers.
    if (!keys || keyerIndex < 0 || keyerIndex >= keys->size())
        return false;
    return keys->at(keyerIndex)->setOnAir(onAir);
}

bool ATEMDeviceController::keyStateForDownstreamKeyerAtIndex(int64_t keyerIndex) const
{
    const std::shared_ptr<Switcher> sw = switcher();
    const auto keys = sw ? sw->downstreamKeys() : std::nullopt;
    if (!keys || keyerIndex < 0 || keyerIndex >= keys->size())
        return false;
    // False can mean off air, an index out of range, no switcher or a failed read; callers cannot
    // tell these apart.
    return keys->at(keyerIndex)->onAir().value_or(false);
}

void ATEMDeviceController::setExternalAudioInputState(bool state)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    const std::shared_ptr<Switcher> sw = switcher();
    if (!sw)
        return;
    const std::shared_ptr<SwitcherAudioMixer> mixer = sw->audioMixer();
    if (!mixer) {
        qWarning("Could not get the IID_IBMDSwitcherAudioMixer");
        return;
    }
    for (const auto &audioInput : mixer->audioInputs().value_or(QList<std::shared_ptr<SwitcherAudioInput>>())) {
        if (audioInput->type() != SwitcherCode::AudioInputTypeExternal)
            continue;
        // A refused input is skipped and the others are still tried. The stored state changes
        // after the first accepted one, so the signal is sent at most once per call and not at all
        // if none accepts.
        if (!audioInput->setMixOption(state ? SwitcherCode::MixOptionOn : SwitcherCode::MixOptionOff)) {
            qWarning("Failed setting the mix option for external audio output (%i)", -1);
            continue;
        }
        if (m_externalAudioInputState != state) {
            m_externalAudioInputState = state;
            emit externalAudioInputStateChanged();
        }
    }
}

// --- Properties ------------------------------------------------------------------------

void ATEMDeviceController::setIndexOfClipPlayerInput(int64_t index)
{
    // Despite its name, this value is compared with the program and preview source identifiers, so
    // it must hold an input identifier and not a position in m_availableInputs.
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_indexOfClipPlayerInput == index)
        return;
    m_indexOfClipPlayerInput = index;
    emit indexOfClipPlayerInputChanged();
}

void ATEMDeviceController::setSwitcherIPAddress(const QString &address)
{
    // Does not reconnect by itself: the new address is read by the next connect(), whether called
    // directly or by a retry.
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (m_switcherIPAddress == address)
        return;
    m_switcherIPAddress = address;
    emit switcherIPAddressChanged();
}

void ATEMDeviceController::setIsConnected(bool value)
{
    // This and the setters below store the value before signalling, so a slot reading the property
    // sees the new one, and stay silent when nothing changes. Callers on other threads come here
    // through onMainThread().
    if (m_isConnected == value)
        return;
    m_isConnected = value;
    emit isConnectedChanged();
}

void ATEMDeviceController::setIsConnecting(bool value)
{
    if (m_isConnecting == value)
        return;
    m_isConnecting = value;
    emit isConnectingChanged();
}

void ATEMDeviceController::setIsPlayingClip(bool value)
{
    if (m_isPlayingClip == value)
        return;
    m_isPlayingClip = value;
    emit isPlayingClipChanged();
}

void ATEMDeviceController::setSwitcherName(const QString &name)
{
    if (m_switcherName == name)
        return;
    m_switcherName = name;
    emit switcherNameChanged();
}

// --- Class operations --------------------------------------------------------------------

QString ATEMDeviceController::stringWithOSType(uint32_t code)
{
    // Takes the bytes from the highest to the lowest, so 0x41424344 becomes "ABCD" whatever the
    // byte order of the machine.
    return QString::asprintf("%c%c%c%c", char((code >> 24) & 0xFF), char((code >> 16) & 0xFF), char((code >> 8) & 0xFF),
                             char(code & 0xFF));
}

bool ATEMDeviceController::validateIPAddress(const QString &address)
{
    // Seven characters is the length of the shortest dotted IPv4 address, such as 1.1.1.1.
    if (address.size() < 7)
        return false;
    const QByteArray text = address.toLatin1();
    // Characters that Latin-1 cannot hold are replaced in the conversion, so the text no longer
    // equals the address; without this test the altered text would be judged instead.
    if (QString::fromLatin1(text) != address)
        return false; // not plain ASCII
    // Sized for an IPv6 address of 16 bytes, which also leaves room for the 4 bytes of IPv4. The
    // parsed bytes are not used, just the verdict: inet_pton returns 1 for a valid address.
    unsigned char buffer[sizeof(in6_addr)];
    return ::inet_pton(AF_INET, text.constData(), buffer) == 1 || ::inet_pton(AF_INET6, text.constData(), buffer) == 1;
}
