#include "KVRIOLib/playout/KVRVideoMixer.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlaybackStatus.h"
#include "KVRIOLib/player/KVRPlayerItem.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/playout/KVRCGCompositionRenderer.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRTorvexaEngineLib.h"
#include "KVRIOLib/playout/KVRVideoMixerDelegate.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "platform/DispatchSemaphore.h"

#include <QOpenGLFunctions_3_3_Core>

platform::Error KVRVideoMixer::failure(const QString &text) const
{
    return KVRTorvexaEngineLib::errorFromClass(kClassName, text);
}

platform::Error KVRVideoMixer::startMixer()
{
    if (m_isRunning.load())
        return failure(QStringLiteral("VideoMixer must be stopped before starting it again"));
    const auto output = selectedOutput();
    if (!output)
        return failure(QStringLiteral("No selected output"));
    if (!mainQueueDelegate())
        return failure(QStringLiteral("Video Mixer has no Delegate for MainQueue"));

    setupAudioForOutput(output);
    setDisplayMode(output->selectedDisplayMode());
    const auto mode = displayMode();
    if (!mode)
        return failure(QStringLiteral("DisplayMode Invalid"));
    m_textureWidth.store(mode->width());
    m_textureHeight.store(mode->height());
    m_bufferFormat.store(output->bufferFormat());
    if (mode->width() <= 0 || mode->height() <= 0 || !isBufferFormatAccepted(output->bufferFormat()))
        return failure(QStringLiteral("Invalid DisplayMode/BufferFormat: %1 %2")
                           .arg(KVRDisplayMode::descriptionForDisplayMode(*mode),
                                descriptionForBufferFormat(output->bufferFormat())));
    {
        std::lock_guard queues(m_queuesMutex);
        m_nextRenderTime = platform::MediaTime(0, int32_t(mode->timeScale()));
    }
    ++m_run;
    m_frameCptAtStart.store(m_frameCpt.load());
    m_audioCadenceLead.store(kInitialAudioCadenceLead);
    m_outputPulls.store(0);
    if (!setupPixelBufferPoolAndBuffers())
        return failure(QStringLiteral("Unable to create Pixel Buffer Pool"));
    setupFrameBufferObject();

    auto player = std::make_shared<KVRQueuePlayer>(kMainQueueName);
    player->setOutputDisplayMode(mode);
    player->setDataSource(weak_from_this());
    player->setDelegate(weak_from_this());
    std::shared_ptr<KVRCGCompositionRenderer> compositor;
    {
        std::lock_guard lock(m_propertiesMutex);
        m_mainQueuePlayer = player;
        compositor = m_cgCompositionRenderer;
    }
    if (!compositor) {
        // Made once, on the mixer's context; it serves every later start.
        compositor = std::make_shared<KVRCGCompositionRenderer>(m_openGLContext);
        compositor->setEditionMode(false);
        compositor->initGL();
        std::lock_guard lock(m_propertiesMutex);
        m_cgCompositionRenderer = compositor;
    }
    compositor->setMainSource(player);
    compositor->setOutputDisplayMode(mode, output->audioStreamBasicDescription());
    m_startSwitchTookClip.store(false);
    m_startSwitchAsking.store(true);
    player->startPlayback();

    {
        std::lock_guard lock(m_propertiesMutex);
        m_renderingSemaphore = std::make_shared<platform::DispatchSemaphore>(0);
    }
    m_isRunning.store(true);
    m_lateRunLogged = false;
    m_lastPicture.reset();
    m_handedOutAudio.reset();
    renderNextFrame();
    output->setDelegate(this);
    return {};
}

platform::Error KVRVideoMixer::stopMixer()
{
    if (!m_isRunning.load())
        return failure(QStringLiteral("VideoMixer must be started before to be stopped"));
    m_isRunning.store(false);
    std::shared_ptr<platform::DispatchSemaphore> semaphore;
    std::shared_ptr<KVRQueuePlayer> player;
    std::shared_ptr<KVRDeviceOutput> output;
    {
        std::lock_guard lock(m_propertiesMutex);
        semaphore = m_renderingSemaphore;
        player = m_mainQueuePlayer;
        output = m_selectedOutput;
    }
    // A render in progress finishes first; a stalled one is not waited for
    // past the limit (it then does nothing more once it runs on).
    const bool renderFinished = !semaphore || semaphore->waitFor(kStopRenderWaitLimit);
    if (!renderFinished)
        KVRLogController::logMessage(
            QStringLiteral("VideoMixer: stopped without waiting for the render in progress any longer"), 1, false);
    if (player)
        player->stopPlayback();
    // Waits for a pull under way (the output's contract): none runs after.
    if (output)
        output->setDelegate(nullptr);
    // A frame the stop cut short is never finished: its clip goes now, so
    // that its session is discarded before the wait below.
    if (player)
        player->pullsEnded();
    {
        std::lock_guard lock(m_propertiesMutex);
        m_selectedOutput.reset();
        m_mainQueuePlayer.reset();
    }
    if (renderFinished) {
        cleanFrameBufferAndTexture();
    } else {
        // The GL objects go after the stalled render, on its queue.
        // The destructor waits for this block (no strong reference in it).
        m_renderingQueue->async([this, run = m_run.load()] {
            if (m_run.load() == run)
                cleanFrameBufferAndTexture();
        });
    }
    m_bufferFormat.store(kBufferFormatNotSpecified);
    m_textureWidth.store(0);
    m_textureHeight.store(0);
    {
        std::lock_guard lock(m_propertiesMutex);
        m_silenceAudioBlock.reset();
        m_renderingSemaphore.reset();
    }
    if (semaphore)
        semaphore->signal();
    // The player's stop let its clips go: their sessions are being discarded
    // on a background queue. The mixer is stopped once they are, so that no
    // decoder (nor its codec's threads) outlives the stop.
    player.reset();
    KVRDecompressionSession::waitForDiscards(*m_sessionReleases, "VideoMixer");
    return {};
}

void KVRVideoMixer::waitForReleasedSessions()
{
    if (!m_renderingQueue->isCurrent())
        m_renderingQueue->syncFor(KVRDecompressionSession::kReleaseWaitLimit, [] {});
    KVRDecompressionSession::waitForDiscards(*m_sessionReleases, "VideoMixer");
}

bool KVRVideoMixer::startPlayback()
{
    const auto player = mainQueuePlayer();
    if (!m_isRunning.load() || !player)
        return false;
    // A play request that waited for the output to open starts playback
    // here, while the start's own switch may already have taken it: a
    // second switch would ask again and put the clip after it on air in
    // its place. Decided on the player's queue, after the start's switch.
    player->setRequestedPlaybackStatus(KVRPlaybackStatusPlaying);
    player->queuePlayerDispatchQueue()->async([weakSelf = weak_from_this(), weakPlayer = std::weak_ptr(player)] {
        const auto self = weakSelf.lock();
        const auto queuePlayer = weakPlayer.lock();
        if (!self || !queuePlayer)
            return;
        // Only while that clip is still on its way to air: once it has
        // played (or gone), a start brings the clip asked for now.
        const bool tookClip = self->m_startSwitchTookClip.exchange(false);
        const KVRQueuePlayer::ItemPtr waiting = queuePlayer->itemForNextFrame();
        const bool onItsWay = queuePlayer->forceSwitchItem() || (waiting && waiting != queuePlayer->currentItem());
        if (tookClip && onItsWay)
            return;
        queuePlayer->forceSwitchToNextItem();
    });
    return true;
}

void KVRVideoMixer::pausePlayback()
{
    if (const auto player = mainQueuePlayer())
        player->pause();
}

void KVRVideoMixer::resumePlayback()
{
    if (const auto player = mainQueuePlayer())
        player->play();
}

bool KVRVideoMixer::stopPlayback()
{
    // A start after this one asks for its clip.
    m_startSwitchAsking.store(false);
    m_startSwitchTookClip.store(false);
    if (const auto player = mainQueuePlayer())
        player->stopPlayback();
    return true;
}

void KVRVideoMixer::pauseResume()
{
    const auto player = mainQueuePlayer();
    if (!player)
        return;
    if (player->playbackStatus() == KVRPlaybackStatusPlaying)
        player->pause();
    else
        player->play();
}

void KVRVideoMixer::printItems()
{
    if (const auto player = mainQueuePlayer())
        KVRConsole::log(player->detailedDescription());
}

bool KVRVideoMixer::isMainQueuePlayer(const KVRQueuePlayer *queuePlayer) const
{
    std::lock_guard lock(m_propertiesMutex);
    return queuePlayer && queuePlayer == m_mainQueuePlayer.get();
}

std::shared_ptr<KVRPlayerItem> KVRVideoMixer::nextItemForQueuePlayer(KVRQueuePlayer *queuePlayer, bool becauseOfError)
{
    if (!isMainQueuePlayer(queuePlayer))
        return nullptr;
    const auto output = selectedOutput();
    QVariantMap dictionary;
    {
        // A detached delegate is never asked: the setter waits for a request
        // under way.
        std::lock_guard requests(m_clipRequestMutex);
        KVREngineDelegate *delegate = mainQueueDelegate();
        if (!delegate || !output)
            return nullptr;
        if (queuePlayer->isAskingForForceSwitchItem())
            dictionary = delegate->nextForcedItem(becauseOfError);
        else
            dictionary = becauseOfError ? delegate->nextItemBecauseOfError() : delegate->nextItem();
        if (queuePlayer->isAskingForForceSwitchItem() && m_startSwitchAsking.exchange(false))
            m_startSwitchTookClip.store(!dictionary.isEmpty());
    }
    if (dictionary.isEmpty())
        return nullptr;
    if (const auto outputMode = output->selectedDisplayMode()) {
        dictionary.insert(KVRItemDictionary::itemTimeScale, qint64(outputMode->timeScale()));
        dictionary.insert(KVRItemDictionary::itemFrameDuration, qint64(outputMode->frameDuration()));
    }
    return KVRPlayerItem::createWithDictionary(dictionary, m_openGLContext, output->audioStreamBasicDescription(),
                                               queuePlayer->shared_from_this(), displayMode(), m_sessionReleases);
}

void KVRVideoMixer::queuePlayerDidStartItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *item)
{
    if (!isMainQueuePlayer(queuePlayer))
        return;
    if (const auto compositor = cgCompostionRenderer())
        compositor->updateOverlayLogo();
    if (!item)
        return;
    const QVariantMap dictionary = item->itemDictionary();
    std::weak_ptr<KVRVideoMixer> weak = weak_from_this();
    platform::Dispatch::mainQueue()->async([weak, dictionary] {
        const auto mixer = weak.lock();
        if (KVREngineDelegate *delegate = mixer ? mixer->mainQueueDelegate() : nullptr)
            delegate->itemDidChange(dictionary);
    });
}

void KVRVideoMixer::queuePlayerDidStopItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *)
{
    if (!isMainQueuePlayer(queuePlayer))
        return;
    if (const auto compositor = cgCompostionRenderer())
        compositor->updateOverlayLogo();
}

void KVRVideoMixer::queuePlayerStatusDidChange(KVRQueuePlayer *queuePlayer)
{
    if (!isMainQueuePlayer(queuePlayer))
        return;
    if (KVRVideoMixerDelegate *mixerDelegate = delegate())
        mixerDelegate->videoMixerStatusDidChange(this, queuePlayer->playbackStatus());
    const auto output = selectedOutput();
    if (!output || !output->supportsAudioRoutingDuringKey())
        return;
    const auto item = queuePlayer->currentItem();
    if (item && item->hasAudioRoutingMode())
        output->setKeyModeAudioSource(uint32_t(item->keyModeAudioSource()));
    else
        output->setKeyModeAudioSource(output->defaultKeyModeAudioSource());
}

void KVRVideoMixer::queuePlayerLockedClipsChanged(KVRQueuePlayer *queuePlayer, const QList<QVariantMap> &clips)
{
    if (!isMainQueuePlayer(queuePlayer))
        return;
    // The logos of the clips to come load while they wait.
    if (const auto compositor = cgCompostionRenderer())
        compositor->prepareOverlayLogos();
    std::weak_ptr<KVRVideoMixer> weak = weak_from_this();
    platform::Dispatch::mainQueue()->async([weak, clips] {
        const auto mixer = weak.lock();
        if (KVREngineDelegate *delegate = mixer ? mixer->mainQueueDelegate() : nullptr)
            delegate->queuedItemsDidChange(clips);
    });
}

void KVRVideoMixer::queuePlayerDidBecomeReadyForPlaybackForItem(KVRQueuePlayer *, KVRPlayerItem *)
{
}

void KVRVideoMixer::queuePlayerDidShowItem(KVRQueuePlayer *queuePlayer, KVRPlayerItem *)
{
    if (!isMainQueuePlayer(queuePlayer))
        return;
    if (const auto compositor = cgCompostionRenderer())
        compositor->updateOverlayLogo();
}
