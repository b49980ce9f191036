/*
 * Runs one KVRVideoMixer and one device output as a single engine. Starting brings up the mixer,
 * the base class and the output in that order, and a failure on the way undoes the steps already
 * taken. While running, the output's pulls make the mixer send pictures through sendPixelBuffer to
 * the base, and the mixer's status changes come back through videoMixerStatusDidChange to set the
 * engine status. The selected output is held twice, in the base's field and in the mixer: start
 * and stop work from the field, while selectedOutput answers from the mixer.
 */
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/player/KVRPlaybackStatus.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRVideoMixer.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/Dispatch.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include <mutex>

namespace {

std::mutex &glslVersionMutex()
{
    static std::mutex mutex;
    return mutex;
}

// Returns a reference to the shared value, so glslVersionMutex must be held for as long as the
// reference is used, not just while it is fetched.
std::optional<unsigned> &forcedGLSLVersion()
{
    static std::optional<unsigned> version;
    return version;
}

} // namespace

// ---- class operations ---------------------------------------------------------------

platform::Error KVRTorvexaEngineLib::errorFromClass(const QString &className, const QString &description)
{
    if (className.isEmpty() || description.isEmpty())
        return {};
    KVRLogController::logMessage(QStringLiteral("%1: %2").arg(className, description), 3, false);
    return platform::Error(className, 0, description);
}

bool KVRTorvexaEngineLib::isHardwareCompatible(QString *outText)
{
    QOffscreenSurface surface;
    surface.setFormat(KVROpenGLUtility::contextFormat());
    surface.create();
    QString errorText;
    // Asked while outputs may be playing: the driver is theirs meanwhile.
    const auto driver = KVROpenGLContext::lockDriver();
    std::unique_ptr<QOpenGLContext> context = KVROpenGLUtility::createGLContext(&surface, nullptr, &errorText);
    // A context that was made but cannot be made current may leave errorText empty, hence the
    // general text below.
    if (!context || !context->makeCurrent(&surface)) {
        if (outText)
            *outText = errorText.isEmpty() ? QStringLiteral("Error when creating the OpenGL context") : errorText;
        return false;
    }
    // Takes no context argument, so it has to run while this context is current, before
    // doneCurrent.
    unsigned version = KVROpenGLUtility::glslVersion();
    {
        // The forced version replaces the number read, not the test of the context: a machine that
        // cannot make a context still fails whatever version is forced.
        std::lock_guard lock(glslVersionMutex());
        if (forcedGLSLVersion())
            version = *forcedGLSLVersion();
    }
    context->doneCurrent();
    // Destroyed here while the driver lock is still held, since deleting a context is driver work
    // too.
    context.reset();
    // The bound is inclusive: 150 passes, 140 is refused.
    if (version < kMinimumGLSLVersion) {
        if (outText)
            *outText = QStringLiteral("OpenGL Shader Language Version incompatible");
        return false;
    }
    return true;
}

void KVRTorvexaEngineLib::setGLSLVersionForTesting(std::optional<unsigned> version)
{
    std::lock_guard lock(glslVersionMutex());
    forcedGLSLVersion() = version;
}

// ---- life -------------------------------------------------------------------------

std::shared_ptr<KVRTorvexaEngineLib> KVRTorvexaEngineLib::create(QString bundle,
                                                                 std::shared_ptr<KVRCGCompositionRenderer> compositor)
{
    // The engine has to live in a shared_ptr: setEnginePlaybackStatus reaches it through
    // weak_from_this, which would be empty otherwise, and the delegate would hear of no change.
    // The private key type steers callers here although make_shared needs a public constructor.
    return std::make_shared<KVRTorvexaEngineLib>(ConstructionKey{}, std::move(bundle), std::move(compositor));
}

KVRTorvexaEngineLib::KVRTorvexaEngineLib(ConstructionKey, QString bundle,
                                         std::shared_ptr<KVRCGCompositionRenderer> compositor)
    : KVREngineBase(std::move(bundle)), m_videoMixer(KVRVideoMixer::create(std::move(compositor)))
{
    // The mixer does not get this engine as its delegate yet; startEngine does that.
    setSelectedOutputField(nullptr);
}

KVRTorvexaEngineLib::~KVRTorvexaEngineLib()
{
    // Copied before the field is cleared, so the output can still be stopped below.
    const auto output = selectedOutputField();
    setSelectedOutputField(nullptr);
    // The mixer's owner stops it before letting it go; it must not call
    // back into an engine that is going. Let go while it plays, the engine
    // still drives the output it started: the output stops as at the
    // engine's stop, so that it is free for the next engine.
    if (m_videoMixer->isRunning()) {
        if (output) {
            // Detached before it is stopped, and stopped before the mixer it pulls its frames
            // from.
            output->setDelegate(nullptr);
            output->stopPlayback();
        }
        m_videoMixer->stopMixer();
    }
    // A render the stop gave up on may still hold a clip: its decoder goes
    // before the engine does.
    m_videoMixer->waitForReleasedSessions();
    m_videoMixer->setDelegate(nullptr);
    m_videoMixer->setMainQueueDelegate(nullptr);
    m_videoMixer->setSelectedOutput(nullptr);
    KVRShaderManager::resetShaderManager();
}

void KVRTorvexaEngineLib::resetToDefaults() {}

void KVRTorvexaEngineLib::setDelegate(KVREngineDelegate *delegate)
{
    KVREngineBase::setDelegate(delegate);
    m_videoMixer->setMainQueueDelegate(delegate);
}

void KVRTorvexaEngineLib::setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &output)
{
    setSelectedOutputField(output);
    // The mixer also takes its display mode and its transparency from the output here. A null
    // output clears the selection but leaves the last display mode in place.
    m_videoMixer->setSelectedOutput(output);
}

std::shared_ptr<KVRDeviceOutput> KVRTorvexaEngineLib::selectedOutput() const
{
    return m_videoMixer->selectedOutput();
}

void KVRTorvexaEngineLib::setResizeMode(int32_t resizeMode)
{
    m_videoMixer->setDefaultResizeMode(resizeMode);
}

int32_t KVRTorvexaEngineLib::resizeMode() const
{
    return m_videoMixer->defaultResizeMode();
}

KVRGraphicContext &KVRTorvexaEngineLib::graphicContext()
{
    return m_videoMixer->graphicContext();
}

// ---- start and stop ---------------------------------------------------------------------

bool KVRTorvexaEngineLib::startEngine()
{
    // The preconditions are tested before anything is touched, so these three refusals leave
    // nothing to undo. The first one not met is the one reported.
    KVREngineDelegate *engineDelegate = delegate();
    if (!engineDelegate)
        return failToStart(QStringLiteral("Engine delegate not set"));
    const auto output = selectedOutputField();
    if (!output)
        return failToStart(QStringLiteral("No video ouput selected"));
    if (output->isRunning())
        return failToStart(QStringLiteral("Output need to be stopped before starting it again"));

    // Handed over again at each start, although setSelectedOutput did it before: the display mode
    // or keying of the output may have changed since, and the mixer may have dropped its output at
    // the last stop.
    m_videoMixer->setSelectedOutput(output);
    m_videoMixer->setMainQueueDelegate(engineDelegate);
    m_videoMixer->setDelegate(this);
    // Goes before the output, because a mixer that is not running answers a pull with no picture.
    // On failure its three links are cleared again and the engine status is left as it was.
    if (const platform::Error mixerError = m_videoMixer->startMixer()) {
        m_videoMixer->setSelectedOutput(nullptr);
        m_videoMixer->setMainQueueDelegate(nullptr);
        m_videoMixer->setDelegate(nullptr);
        return failToStart(mixerError.information().value(QString(platform::Error::kDescriptionKey)).toString());
    }

    KVREngineBase::startEngine();

    QString outputText;
    // Last, since the output may begin to pull frames as soon as it plays. On refusal the mixer is
    // stopped first, and stopEngine then undoes the base's start and detaches the output; its
    // answer is ignored because the start has failed either way.
    if (!output->startPlayback(&outputText)) {
        m_videoMixer->stopMixer();
        stopEngine();
        // A refusal without a reason is still a refusal.
        if (outputText.isEmpty())
            outputText = QStringLiteral("Output did not start");
        return failToStart(outputText);
    }
    // Stopped means the engine is up with nothing on air; Closed means it is not started.
    setEnginePlaybackStatus(KVREnginePlaybackStatusStopped);
    const auto mode = output->selectedDisplayMode();
    KVRLogController::logMessage(QStringLiteral("Output Started - %1 %2 (Video Card Buffer Size %3)")
                                     .arg(mode ? KVRDisplayMode::descriptionForDisplayMode(*mode) : QString(),
                                          KVRVideoMixer::descriptionForBufferFormat(output->bufferFormat()))
                                     .arg(int(output->videoCardBufferSize())),
                                 2, false);
    return true;
}

bool KVRTorvexaEngineLib::failToStart(const QString &text)
{
    // A failed start leaves two lines: the plain text at level 0, shown, then the same text with
    // the class name in front at level 3, not shown. An empty text gives no second line.
    KVRLogController::logMessage(text, 0, true);
    errorFromClass(kClassName, text);
    return false;
}

bool KVRTorvexaEngineLib::failToStop(const QString &text)
{
    // Quieter than failToStart: just the level 3 line, which is not shown.
    errorFromClass(kClassName, text);
    return false;
}

bool KVRTorvexaEngineLib::stopEngine()
{
    // The base stops first, and the output loses its delegate before it is stopped.
    KVREngineBase::stopEngine();
    const auto output = selectedOutputField();
    if (output)
        output->setDelegate(nullptr);
    if (!output)
        return failToStop(QStringLiteral("No video ouput selected"));
    if (output->isRunning()) {
        // The output goes before the mixer so that it does not pull from one already stopped.
        output->stopPlayback();
        if (m_videoMixer->isRunning())
            m_videoMixer->stopMixer();
        setEnginePlaybackStatus(KVREnginePlaybackStatusClosed);
        return true;
    }
    // The output stopped by itself (a device that went away): the mixer
    // stops too and the engine closes, so that the next start can bring the
    // output back. The answer still says the output was not running.
    if (m_videoMixer->isRunning())
        m_videoMixer->stopMixer();
    setEnginePlaybackStatus(KVREnginePlaybackStatusClosed);
    return failToStop(QStringLiteral("Output need to be started before being stopped"));
}

// ---- transport ------------------------------------------------------------------------

bool KVRTorvexaEngineLib::startPlayback()
{
    KVRConsole::log(QStringLiteral("TorvexaEngine startPlayback"));
    // The mixer's own answer is passed on here, whereas pausePlayback and stopPlayback return true
    // whatever the mixer did.
    return m_videoMixer->startPlayback();
}

bool KVRTorvexaEngineLib::pausePlayback(bool pause)
{
    if (pause) {
        KVRConsole::log(QStringLiteral("TorvexaEngine requestedStatus changed to pause"));
        m_videoMixer->pausePlayback();
    } else {
        KVRConsole::log(QStringLiteral("TorvexaEngine requestedStatus changed to play (resume)"));
        m_videoMixer->resumePlayback();
    }
    return true;
}

bool KVRTorvexaEngineLib::stopPlayback()
{
    KVRConsole::log(QStringLiteral("TorvexaEngine stop playback"));
    m_videoMixer->stopPlayback();
    return true;
}

bool KVRTorvexaEngineLib::forceNextItem()
{
    // The caller saw a clip on air; it may have ended since (the status
    // reaches the main thread later): the request still brings its clip.
    if (const auto player = m_videoMixer->mainQueuePlayer())
        player->forceSwitchToNextItemStartingIfStopped();
    return true;
}

// Returns true even without a queue player, in which case the request is dropped. The local
// shared_ptr keeps the player alive during the call.
bool KVRTorvexaEngineLib::setCurrentItemTime(double seconds)
{
    if (const auto player = m_videoMixer->mainQueuePlayer())
        player->setCurrentItemTime(seconds, true);
    return true;
}

QVariantMap KVRTorvexaEngineLib::playbackStatus() const
{
    // Status and clip are read one after the other with no common lock, so around a clip change
    // they may belong to different moments.
    QVariantMap status;
    status.insert(QStringLiteral("status"), int32_t(enginePlaybackStatus()));
    if (const auto player = m_videoMixer->mainQueuePlayer()) {
        if (const auto item = player->currentItem())
            status.insert(QStringLiteral("item"), item->extendedItemDictionary());
    }
    return status;
}

double KVRTorvexaEngineLib::diskPerformanceRatio()
{
    // 0 when there is no queue player, as for the decompression ratio.
    return m_videoMixer->diskPerformanceRatio();
}

double KVRTorvexaEngineLib::decompressionPerformanceRatio()
{
    return m_videoMixer->decompressionPerformanceRatio();
}

double KVRTorvexaEngineLib::renderingPerformanceRatio()
{
    // Time spent rendering divided by the time the frames last, since the previous call: reading
    // it clears the counters, so two readers would take samples from each other. With a frame
    // duration of 1000 and a time scale of 25000, 50 renders taking 0.5 s together give 0.5 *
    // 25000 / (1000 * 50) = 0.25.
    return m_videoMixer->renderingPerformanceRatio();
}

double KVRTorvexaEngineLib::transferPerformanceRatio()
{
    // Comes from the mixer's selected output, not the base's field; 0 when the mixer has none.
    return m_videoMixer->transferPerformanceRatio();
}

// ---- status ---------------------------------------------------------------------------

KVREnginePlaybackStatus KVRTorvexaEngineLib::enginePlaybackStatus() const
{
    return KVREnginePlaybackStatus(m_enginePlaybackStatus.load());
}

void KVRTorvexaEngineLib::setEnginePlaybackStatus(KVREnginePlaybackStatus status)
{
    const int32_t previous = m_enginePlaybackStatus.load();
    if (previous == int32_t(status))
        return;
    {
        // The new value is stored inside this scope, which closes before the console line and the
        // delegate's call.
        ChangeScope change(*this, kEnginePlaybackStatusKey);
        m_enginePlaybackStatus.store(status);
    }
    KVRConsole::log(QStringLiteral("TorvexaEngine status changed from '%1' to '%2'")
                        .arg(::enginePlaybackStatusString(previous), ::enginePlaybackStatusString(status)));
    // Delegate and status are both read when the block runs, not when it is queued: a delegate
    // cleared meanwhile is not called, and an engine already gone is skipped.
    platform::Dispatch::mainQueue()->async([weakSelf = weak_from_this()] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (KVREngineDelegate *owner = self->delegate())
            owner->playbackStatusDidChange(self->enginePlaybackStatus());
    });
}

void KVRTorvexaEngineLib::videoMixerStatusDidChange(KVRVideoMixer *, int32_t status)
{
    // Closed is not among the results, as it comes from stopEngine. A clip going from Playing
    // through Stopping to Stopped leaves the engine at Playing until Stopped arrives.
    switch (status) {
    case KVRPlaybackStatusStopped:
        setEnginePlaybackStatus(KVREnginePlaybackStatusStopped);
        break;
    case KVRPlaybackStatusPlaying:
        setEnginePlaybackStatus(KVREnginePlaybackStatusPlaying);
        break;
    case KVRPlaybackStatusPaused:
        setEnginePlaybackStatus(KVREnginePlaybackStatusPaused);
        break;
    case KVRPlaybackStatusHoldingLastFrame:
        setEnginePlaybackStatus(KVREnginePlaybackStatusHoldLastFrame);
        break;
    case KVRPlaybackStatusHoldingFirstFrame:
        setEnginePlaybackStatus(KVREnginePlaybackStatusHoldFirstFrame);
        break;
    default: // Waiting, Stopping and unknown values change nothing
        break;
    }
}

void KVRTorvexaEngineLib::sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer,
                                          const void *audioBuffer, uint64_t numberOfSamples,
                                          const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer)
{
    // Needed because a method inherited from KVREngineBase does not override the one of
    // KVRVideoMixerDelegate, through which the mixer calls. The audio is null when the mixer
    // repeats its last picture for a late render; otherwise its memory is the mixer's and is held
    // until the next pull.
    KVREngineBase::sendPixelBuffer(pixelBuffer, audioBuffer, numberOfSamples, ccSampleBuffer);
}
