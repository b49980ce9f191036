#include "KVRIOLib/player/KVRPlayerItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRAudioAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRFFmpegMovieAssetReader.h"
#include "KVRIOLib/decoding/KVRImageAssetReader.h"
#include "KVRIOLib/decoding/KVRLiveAssetReader.h"
#include "KVRIOLib/decoding/KVRLiveInputSession.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRPlayerItemDelegate.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "KVRIOLib/render/KVROpenGLContext.h"
#include "KVRIOLib/render/KVROpenGLTexture.h"
#include "platform/Dispatch.h"

#include <QUuid>

#include <algorithm>
#include <cmath>
#include <optional>

using platform::MediaTime;
namespace Keys = KVRItemDictionary;

// Every entry point runs on the delegate's queue (debug builds check it). An
// item made without a delegate has no queue to hold its caller to.
#define KVR_PLAYER_ITEM_ASSERT_QUEUE()                                                                        \
    Q_ASSERT_X(!m_delegateQueue || ::platform::Dispatch::checkQueue(m_delegateQueue, Q_FUNC_INFO), Q_FUNC_INFO, \
               "called off the delegate's queue")

namespace {

// A number as a number key must hold it: any arithmetic value, a Boolean
// included, but never a text that reads as one.
bool isNumber(const QVariant &value)
{
    switch (value.metaType().id()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

// The integer value of a number: a fraction is cut toward zero (Qt's own
// conversion would round it).
int64_t integerValue(const QVariant &number)
{
    const int type = number.metaType().id();
    if (type != QMetaType::Double && type != QMetaType::Float)
        return number.toLongLong();
    const double value = std::trunc(number.toDouble());
    if (std::isnan(value))
        return 0;
    if (value >= 9.2e18 || value <= -9.2e18)
        return value > 0 ? INT64_MAX : INT64_MIN;
    return int64_t(value);
}

std::optional<QVariant> numberFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd() || !isNumber(*found))
        return std::nullopt;
    return *found;
}

std::optional<QUrl> urlFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd() || found->metaType().id() != QMetaType::QUrl)
        return std::nullopt;
    return found->toUrl();
}

std::optional<QString> textFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd() || found->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

std::optional<QRectF> rectFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd())
        return std::nullopt;
    const int type = found->metaType().id();
    if (type != QMetaType::QRectF && type != QMetaType::QRect)
        return std::nullopt;
    return found->toRectF();
}

bool isLowerOrUpperFieldFirst(int32_t fieldDominance)
{
    return fieldDominance == KVRFieldDominanceLowerFieldFirst || fieldDominance == KVRFieldDominanceUpperFieldFirst;
}

// A whole number of output frames: the output frame duration times
// seconds × time scale ÷ frame duration, truncated toward zero; a negative
// number of seconds, and one too large to count, lasts without end.
MediaTime durationInOutputFrames(double seconds, int64_t frameDuration, int32_t timeScale)
{
    if (seconds < 0)
        return MediaTime(KVRPlayerItem::kUnboundedDurationValue, timeScale);
    const double frames = std::trunc(seconds * double(timeScale) / double(frameDuration));
    if (!(frames < double(KVRPlayerItem::kUnboundedDurationValue / frameDuration)))
        return MediaTime(KVRPlayerItem::kUnboundedDurationValue, timeScale);
    return MediaTime(int64_t(frames) * frameDuration, timeScale);
}

} // namespace

// ---- creation -------------------------------------------------------------------------

std::shared_ptr<KVRPlayerItem> KVRPlayerItem::createWithDictionary(
    const QVariantMap &dictionary, std::shared_ptr<KVROpenGLContext> openGLContext,
    const platform::AudioStreamBasicDescription &audioStreamBasicDescription,
    const std::shared_ptr<KVRPlayerItemDelegate> &delegate,
    std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode)
{
    std::shared_ptr<KVRPlayerItem> item(
        new KVRPlayerItem(std::move(openGLContext), delegate, std::move(outputDisplayMode), dictionary));
    // The session holds the item weakly: it is opened once a shared pointer exists.
    item->applyDictionary(dictionary, audioStreamBasicDescription);
    return item;
}

KVRPlayerItem::KVRPlayerItem(std::shared_ptr<KVROpenGLContext> openGLContext,
                             const std::shared_ptr<KVRPlayerItemDelegate> &delegate,
                             std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode,
                             const QVariantMap &dictionary)
    : m_delegateQueue(delegate ? delegate->playerItemDelegateDispatchQueue() : nullptr)
    , m_uniqueID(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper())
    , m_openGLContext(std::move(openGLContext))
    , m_itemDictionary(dictionary)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // Step 1: the fields' own defaults, and whether frame-buffer passes are allowed.
    if (const auto allow = numberFor(dictionary, Keys::itemAllowTorvexaResize))
        m_allowDeinterlace = allow->toBool();

    // Step 2: context, output format and raster, delegate.
    if (!m_openGLContext)
        KVRConsole::log(QStringLiteral("Missing context for PlayerItem"));
    if (outputDisplayMode)
        m_rasterSize = QSizeF(outputDisplayMode->displayWidth().value_or(outputDisplayMode->width()),
                              outputDisplayMode->height());
    m_outputDisplayMode = std::move(outputDisplayMode);
    m_delegate = delegate;
}

void KVRPlayerItem::applyDictionary(const QVariantMap &dictionary,
                                    const platform::AudioStreamBasicDescription &audioStreamBasicDescription)
{
    // Step 3: optional keys.
    if (const auto ignore = numberFor(dictionary, Keys::itemIgnoreOutputFrameRate))
        m_ignoreOutputFrameRate = ignore->toBool();
    if (const auto oneFrame = numberFor(dictionary, Keys::itemDequeueOneFrameRequestedKey))
        m_dequeueOneFrameRequested = oneFrame->toBool();
    if (const auto rect = rectFor(dictionary, Keys::itemContentRect))
        setContentRect(*rect);
    if (const auto reverse = numberFor(dictionary, Keys::itemReverseFieldOrder))
        m_explicitFieldInversion = reverse->toBool();

    // Step 4: the media file, a URL or a path text; it names the item.
    const QVariant url = dictionary.value(Keys::itemURL);
    if (url.metaType().id() == QMetaType::QUrl)
        setURL(url.toUrl());
    else if (url.metaType().id() == QMetaType::QString)
        setURL(QUrl::fromLocalFile(url.toString()));

    // Step 5.
    m_keepTransparency = true;

    // Step 6: a live input wins over a live event.
    if (const auto liveEvent = numberFor(dictionary, Keys::itemIsLiveEvent); liveEvent && liveEvent->toBool())
        m_type = TypeLiveEvent;
    if (const auto liveInput = numberFor(dictionary, Keys::itemIsLiveInput); liveInput && liveInput->toBool())
        m_type = TypeLiveInput;

    // Step 7.
    openSession(dictionary);
    const std::shared_ptr<KVRSessionBase> &session = m_decompressionSession;

    // Step 8: reading ahead and volume.
    if (session) {
        if (const auto readAhead = numberFor(dictionary, Keys::itemReadAheadBuffer))
            session->setReadAheadBufferInSeconds(double(integerValue(*readAhead)));
        if (const auto volume = numberFor(dictionary, Keys::itemOutputVolume))
            session->setOutputVolume(volume->toDouble());
    }

    // Step 9.
    applyFrameTiming(dictionary);

    // Step 10: names, points, behaviours and the logo.
    if (const auto name = textFor(dictionary, Keys::itemDisplayName))
        setDisplayName(*name);
    if (session) {
        if (const auto inPoint = numberFor(dictionary, Keys::itemInPoint))
            session->setInPoint(inPoint->toDouble());
        if (const auto outPoint = numberFor(dictionary, Keys::itemOutPoint))
            session->setOutPoint(outPoint->toDouble());
    }
    if (const auto endBehaviour = numberFor(dictionary, Keys::itemEndBehaviour))
        m_endBehaviour = int32_t(integerValue(*endBehaviour));
    if (const auto resizeMode = numberFor(dictionary, Keys::itemResizeMode))
        m_resizeMode = int32_t(integerValue(*resizeMode));
    if (const auto holdFirstFrame = numberFor(dictionary, Keys::itemHoldFirstFrame))
        m_holdFirstFrame = holdFirstFrame->toBool();
    if (session) {
        if (const auto startPosition = numberFor(dictionary, Keys::itemStartPosition))
            session->setStartPosition(startPosition->toDouble());
    }
    if (const auto logo = urlFor(dictionary, Keys::itemStaticOverlayLogoURL)) {
        std::lock_guard lock(m_propertiesMutex);
        m_staticOverlayLogoURL = *logo;
    }

    // Step 11: the output's audio format, when it has channels.
    if (session && audioStreamBasicDescription.channelsPerFrame != 0)
        session->setOutputAudioStreamBasicDescription(audioStreamBasicDescription);
}

void KVRPlayerItem::openSession(const QVariantMap &dictionary)
{
    const std::weak_ptr<KVRDecompressionSessionDelegate> self = weak_from_this();
    if (m_type == TypeLiveInput) {
        const auto source = dictionary.value(Keys::itemLiveSource).value<std::shared_ptr<KVRLiveSource>>();
        m_decompressionSession = KVRLiveInputSession::create(source, self, m_delegateQueue);
    } else if (m_type == TypeLiveEvent) {
        m_decompressionSession = KVRDecompressionSession::createWithLiveEvent(self, m_delegateQueue);
    } else {
        m_decompressionSession = KVRDecompressionSession::createWithFileURL(m_URL, self, m_delegateQueue);
    }
    if (m_decompressionSession || !m_delegateQueue)
        return;
    // A live input without a source has no session to report anything: the
    // item learns it the way it would learn of an invalid clip, so that its
    // owner is told and moves on.
    KVRLogController::logMessage(QStringLiteral("No live source for item '%1'").arg(displayNameWithUniqueID()), 1,
                                 false);
    const std::weak_ptr<KVRPlayerItem> weakSelf = weak_from_this();
    m_delegateQueue->async([weakSelf] {
        if (const auto item = weakSelf.lock())
            item->sessionDidInitialize();
    });
}

void KVRPlayerItem::applyFrameTiming(const QVariantMap &dictionary)
{
    const std::shared_ptr<KVRSessionBase> &session = m_decompressionSession;
    if (!session)
        return;

    // The output's frame duration, which the reader times its frames with.
    const auto timeScaleValue = numberFor(dictionary, Keys::itemTimeScale);
    const auto frameDurationValue = numberFor(dictionary, Keys::itemFrameDuration);
    const int64_t timeScale = timeScaleValue ? integerValue(*timeScaleValue) : 0;
    int64_t frameDuration = frameDurationValue ? integerValue(*frameDurationValue) : 0;
    const bool hasOutputFrameDuration = timeScale > 0 && timeScale <= INT32_MAX && frameDuration > 0;
    if (hasOutputFrameDuration) {
        if (auto *decompression = dynamic_cast<KVRDecompressionSession *>(session.get()))
            decompression->setAssetFrameDuration(MediaTime(frameDuration, int32_t(timeScale)));
    } else {
        // Without an output format the duration still counts in whole
        // milliseconds rather than being lost.
        frameDuration = 1;
    }
    const int32_t scale = hasOutputFrameDuration ? int32_t(timeScale) : 1000;

    std::optional<double> seconds;
    if (const auto duration = numberFor(dictionary, Keys::itemDuration)) {
        seconds = duration->toDouble();
    } else if (session->isStillImage()) {
        const auto outPoint = numberFor(dictionary, Keys::itemOutPoint);
        seconds = outPoint ? outPoint->toDouble() : kDefaultStillImageDurationInSeconds;
    }
    // Any other clip without a duration plays its own.
    if (seconds && !std::isnan(*seconds))
        session->setDuration(durationInOutputFrames(*seconds, frameDuration, scale));
}

KVRPlayerItem::~KVRPlayerItem()
{
    // Nothing here touches GL: every GL object goes to the context's lists,
    // which the renderer empties at the end of its pass.
    const std::shared_ptr<KVROpenGLContext> &context = m_openGLContext;
    if (context) {
        for (std::shared_ptr<KVROpenGLTexture> &texture : m_fboTextures)
            context->addTextureToDelete(std::move(texture));
    }
    m_fboTextures.clear();
    m_requestedItemState = KVRPlayerItemStateNotInitialized;

    // No report of the session reaches the item any more, nor one of the item its delegate.
    if (m_decompressionSession)
        m_decompressionSession->setDelegate({});
    m_delegate.reset();

    m_nextTexture.reset();
    if (m_decodedTexture && context)
        context->addTextureToDelete(std::move(m_decodedTexture));
    m_decodedTexture.reset();

    // discard waits for the session's queues: never on the delegate's queue,
    // which may be feeding an output, nor on the session's own.
    if (std::shared_ptr<KVRSessionBase> session = std::move(m_decompressionSession)) {
        platform::Dispatch::globalQueue(platform::DispatchPriority::Background)->async(
            [session = std::move(session)]() mutable {
                session->discard();
                session.reset();
            });
    }

    if (context) {
        if (m_vertexBufferObject != 0 || m_vertexArrayObject != 0)
            context->addVBOToDelete(m_vertexBufferObject, m_vertexArrayObject);
        if (m_deInterlacingFrameBufferID != 0)
            context->addFBOToDelete(m_deInterlacingFrameBufferID);
    }
}

// ---- class operations -------------------------------------------------------------------

int32_t KVRPlayerItem::fieldDominanceFromAVFieldOrder(int32_t fieldOrder, QString *outStringValue)
{
    int32_t dominance = KVRFieldDominanceUnknown;
    QString text;
    switch (fieldOrder) {
    case KVRFieldOrderUnknown:
        text = QStringLiteral("/!\\ Unknown field order");
        break;
    case KVRFieldOrderProgressive:
        dominance = KVRFieldDominanceProgressive;
        text = QStringLiteral("Progressive");
        break;
    case KVRFieldOrderTopFirst:
        dominance = KVRFieldDominanceUpperFieldFirst;
        text = QStringLiteral("Top coded_first, top displayed first");
        break;
    case KVRFieldOrderBottomFirst:
        dominance = KVRFieldDominanceLowerFieldFirst;
        text = QStringLiteral("Bottom coded first, bottom displayed first");
        break;
    case KVRFieldOrderTopCodedFirstBottomDisplayedFirst:
        dominance = KVRFieldDominanceUpperFieldFirst;
        text = QStringLiteral("Top coded first, bottom displayed first");
        break;
    case KVRFieldOrderBottomCodedFirstTopDisplayedFirst:
        dominance = KVRFieldDominanceLowerFieldFirst;
        text = QStringLiteral("Bottom coded first, top displayed first");
        break;
    default:
        text = QStringLiteral("");
        break;
    }
    if (outStringValue)
        *outStringValue = text;
    return dominance;
}

QString KVRPlayerItem::stringFromPlayerItemState(int32_t state)
{
    switch (state) {
    case KVRPlayerItemStateNotInitialized:
        return QStringLiteral("Not Initialized");
    case KVRPlayerItemStateInitialized:
        return QStringLiteral("Initialized");
    case KVRPlayerItemStateReading:
        return QStringLiteral("Reading");
    case KVRPlayerItemStateReadyForPlayback:
        return QStringLiteral("Reading and ready for playback");
    case KVRPlayerItemStateFinishedReading:
        return QStringLiteral("Finished reading");
    case KVRPlayerItemStateFinishedDecoding:
        return QStringLiteral("Finished decoding");
    case KVRPlayerItemStateFinished:
        return QStringLiteral("Finished");
    default:
        return QStringLiteral("Missing state string");
    }
}

// ---- control --------------------------------------------------------------------------------

void KVRPlayerItem::startReading()
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (m_itemState > KVRPlayerItemStateInitialized)
        return;
    setRequestedItemState(KVRPlayerItemStateReading);
    // Not initialised yet: the session's initialisation starts reading.
    if (m_itemState == KVRPlayerItemStateNotInitialized)
        return;
    beginReading();
}

void KVRPlayerItem::beginReading()
{
    if (!isValid()) {
        KVRLogController::logMessage(QStringLiteral("trying to start reading invalid clip"), 1, false);
        setIsFinished(true);
        return;
    }
    KVRLogController::logMessage(QStringLiteral("'%1' startReading").arg(displayNameWithUniqueID()), 3, false);
    if (m_decompressionSession->startBuffering()) {
        setItemState(KVRPlayerItemStateReading);
    } else {
        KVRLogController::logMessage(QStringLiteral("failed to start Buffering"), 1, false);
        setIsFinished(true);
    }
}

void KVRPlayerItem::stopReadingAndDecodingFrames()
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    KVRLogController::logMessage(
        QStringLiteral("Canceling reading and decoding for item '%1'").arg(displayNameWithUniqueID()), 3, false);
    m_canceled = true;
    if (m_decompressionSession)
        m_decompressionSession->stopBuffering();
}

void KVRPlayerItem::scrubToTime(double seconds, bool)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (m_scrubRequested || m_shouldForceTextureUpdate || seconds > m_playbackDuration || !m_decompressionSession)
        return;
    const double position = m_decompressionSession->elapsedTime().seconds();
    const double frame = m_decompressionSession->naturalFrameDuration().seconds();
    if (std::fabs(seconds - position) <= frame)
        return;
    m_finished = false;
    m_scrubRequested = true;
    m_shouldForceTextureUpdate = false;
    m_readyForPlayback = false;
    // Back to reading without telling anyone: readiness at the new time is
    // what the delegate hears next.
    m_itemState = KVRPlayerItemStateReading;
    m_decompressionSession->scrubToTime(seconds, false, false);
}

void KVRPlayerItem::setItemState(int32_t state)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // The state rises before the delegate hears it, so that a delegate that
    // calls back into the item finds the step already taken.
    while (m_itemState < state) {
        const int32_t reached = ++m_itemState;
        if (reached == KVRPlayerItemStateReadyForPlayback)
            m_readyForPlayback = true;
        const std::shared_ptr<KVRPlayerItemDelegate> target = m_delegate.lock();
        if (!target)
            continue;
        switch (reached) {
        case KVRPlayerItemStateInitialized:
            target->playerItemDidInitialize(this);
            break;
        case KVRPlayerItemStateReading:
            target->playerItemDidStartReadingFrames(this);
            break;
        case KVRPlayerItemStateReadyForPlayback:
            target->playerItemDidBecomeReadyForPlayback(this);
            break;
        case KVRPlayerItemStateFinishedReading:
            target->playerItemDidReadAllFrames(this);
            break;
        case KVRPlayerItemStateFinishedDecoding:
            target->playerItemDidDecompressAllFrames(this);
            break;
        case KVRPlayerItemStateFinished:
            target->playerItemDidRenderAllFrames(this);
            break;
        default:
            break;
        }
    }
}

void KVRPlayerItem::setRequestedItemState(int32_t state)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    m_requestedItemState = std::max(m_requestedItemState, state);
}

void KVRPlayerItem::setIsFinished(bool finished)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (m_finished == finished)
        return;
    m_finished = finished;
    if (finished)
        setItemState(KVRPlayerItemStateFinished);
}

// ---- session reports ----------------------------------------------------------------------

bool KVRPlayerItem::isOurSession(const KVRSessionBase *session) const
{
    return session && session == m_decompressionSession.get();
}

void KVRPlayerItem::decompressionSessionDidInitialize(KVRSessionBase *session)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (isOurSession(session))
        sessionDidInitialize();
}

void KVRPlayerItem::sessionDidInitialize()
{
    const std::shared_ptr<KVRSessionBase> session = m_decompressionSession;
    if (session) {
        // 1.
        KVRLogController::logMessage(QStringLiteral("Item '%1' did initialize (read ahead:%2s)")
                                         .arg(displayNameWithUniqueID())
                                         .arg(session->readAheadBufferInSeconds(), 0, 'f', 2),
                                     2, false);
        // 2.
        session->setKeepTransparency(m_keepTransparency);

        // 3. What the clip is, from its reader. A session without a reader
        // (no reader takes the file) tells nothing and the type stays.
        const KVRAssetReader *reader = session->asset().get();
        if (dynamic_cast<const KVRImageAssetReader *>(reader))
            m_type = TypeStillImage;
        else if (dynamic_cast<const KVRFFmpegMovieAssetReader *>(reader))
            m_type = TypeMovie;
        else if (dynamic_cast<const KVRLiveAssetReader *>(reader))
            m_type = TypeLiveEvent;
        else if (dynamic_cast<const KVRAudioAssetReader *>(reader))
            m_type = TypeSoundOnly;
        else if (reader || !dynamic_cast<const KVRDecompressionSession *>(session.get()))
            m_type = TypeLiveInput;

        // 4. A sound file shows a black picture of the output's size.
        const std::shared_ptr<const KVRDeviceDisplayMode> mode = outputDisplayMode();
        if (m_type == TypeSoundOnly) {
            const QSizeF size = mode ? QSizeF(mode->width(), mode->height()) : QSizeF(0, 0);
            session->setDecompressSize(size);
            setVideoFrameSize(size);
        } else {
            setVideoFrameSize(session->decodedFrameSize());
        }

        // 5. Field order and the clip's own rate (frames per second as
        // value over time scale: the frame duration turned over).
        setFieldOrder(session->fieldOrder());
        const MediaTime frameDuration = session->naturalFrameDuration();
        if (frameDuration.isNumeric() && frameDuration.value() > 0 && frameDuration.value() <= INT32_MAX)
            setNaturalPlaybackRate(MediaTime(frameDuration.timescale(), int32_t(frameDuration.value())));

        // 6.
        const int32_t outputDominance = mode ? mode->fieldDominance() : KVRFieldDominanceUnknown;
        m_shouldInvertFieldsOrder =
            isInterlaced() && isLowerOrUpperFieldFirst(outputDominance) && outputDominance != m_fieldOrder;

        // 7.
        m_playbackDuration = session->playbackDuration().seconds();
        m_elapsedTime = session->elapsedTime();
        m_remainingTime = session->remainingTime();

        // 8. The rate the output wants.
        if (m_ignoreOutputFrameRate) {
            setDesiredPlaybackRate(m_naturalPlaybackRate, isLowerOrUpperFieldFirst(outputDominance));
        } else if (mode && mode->frameDuration() > 0 && mode->frameDuration() <= INT32_MAX) {
            setDesiredPlaybackRate(MediaTime(mode->timeScale(), int32_t(mode->frameDuration())),
                                   isLowerOrUpperFieldFirst(outputDominance));
        }
    }

    // 9.
    if (isValid()) {
        setItemState(KVRPlayerItemStateInitialized);
        setContentRect(getFrameUsingResizeMode(m_resizeMode));
        if (m_requestedItemState > KVRPlayerItemStateInitialized)
            startReading();
        return;
    }
    // An invalid clip never reads; asked to, it says so.
    if (m_requestedItemState > KVRPlayerItemStateInitialized)
        beginReading();
    else
        setIsFinished(true);
}

void KVRPlayerItem::decompressionSessionIsReadyForPlayback(KVRSessionBase *session)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (!isOurSession(session))
        return;
    // The frame at the new time is shown once the delegate pulls.
    if (m_scrubRequested || m_dequeueOneFrameRequested) {
        m_scrubRequested = false;
        m_shouldForceTextureUpdate = true;
    }
    setItemState(KVRPlayerItemStateReadyForPlayback);
}

void KVRPlayerItem::decompressionSessionDidReadAllFrames(KVRSessionBase *session)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (isOurSession(session))
        setItemState(KVRPlayerItemStateFinishedReading);
}

void KVRPlayerItem::decompressionSessionDidDecompressAllFrames(KVRSessionBase *session)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (isOurSession(session))
        setItemState(KVRPlayerItemStateFinishedDecoding);
}

void KVRPlayerItem::liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double seconds)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (!isOurSession(session))
        return;
    if (const std::shared_ptr<KVRPlayerItemDelegate> target = m_delegate.lock())
        target->liveSessionDidNotReceiveAnyFramesSince(session, seconds, this);
}

// ---- queries -----------------------------------------------------------------------------

bool KVRPlayerItem::isValid() const
{
    return m_decompressionSession && m_decompressionSession->content() != KVRSessionContentNone;
}

bool KVRPlayerItem::isInterlaced() const
{
    return isLowerOrUpperFieldFirst(m_fieldOrder);
}

MediaTime KVRPlayerItem::remainingTime() const
{
    return m_decompressionSession ? m_decompressionSession->remainingTime() : MediaTime::zero();
}

double KVRPlayerItem::bufferCompletionPercentage() const
{
    return m_decompressionSession ? m_decompressionSession->bufferCompletionPercentage() : 0.0;
}

void KVRPlayerItem::setAllowedBufferCompletionPercentage(double share)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (m_decompressionSession)
        m_decompressionSession->setAllowedBufferPercentage(share);
}

bool KVRPlayerItem::hasAudioRoutingMode() const
{
    return m_itemDictionary.contains(Keys::itemAudioRouting);
}

int32_t KVRPlayerItem::keyModeAudioSource() const
{
    return int32_t(integerValue(m_itemDictionary.value(Keys::itemAudioRouting)));
}

QVariantMap KVRPlayerItem::extendedItemDictionary() const
{
    QVariantMap extended = m_itemDictionary;
    extended.insert(kRemainingTimeKey, remainingTime().seconds());
    extended.insert(kElapsedTimeKey, m_elapsedTime.seconds());
    extended.insert(kPlaybackDurationKey, m_playbackDuration);
    return extended;
}

QString KVRPlayerItem::displayNameWithUniqueID() const
{
    return QStringLiteral("%1 %2").arg(m_displayName, m_uniqueID);
}

void KVRPlayerItem::setURL(const QUrl &url)
{
    m_URL = url;
    if (m_displayName.isEmpty())
        m_displayName = url.fileName();
}

QUrl KVRPlayerItem::staticOverlayLogoURL() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_staticOverlayLogoURL;
}

std::shared_ptr<const KVRDeviceDisplayMode> KVRPlayerItem::outputDisplayMode() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_outputDisplayMode;
}

// ---- picture ----------------------------------------------------------------------------

void KVRPlayerItem::setFieldOrder(int32_t readerFieldOrder)
{
    m_fieldOrder = fieldDominanceFromAVFieldOrder(readerFieldOrder, nullptr);
}

void KVRPlayerItem::setVideoFrameSize(const QSizeF &size)
{
    m_videoFrameSize = GeometryUtil::x2CGSizeFromCGSize(size);
}

void KVRPlayerItem::setContentRect(const QRectF &rect)
{
    m_contentRect = GeometryUtil::x2CGRectFromCGRect(rect);
}

QRectF KVRPlayerItem::getFrameUsingResizeMode(int32_t resizeMode) const
{
    if (resizeMode == 4)
        return GeometryUtil::x2CGRectFromCGRect(m_contentRect);
    return QRectF(QPointF(0, 0), m_rasterSize);
}

void KVRPlayerItem::setDesiredPlaybackRate(const MediaTime &rate, bool interlaced)
{
    m_desiredPlaybackRate = rate;
    m_desiredPlaybackInterlaced = interlaced;
    // One output frame lasts the rate turned over.
    if (m_decompressionSession && rate.isNumeric() && rate.value() > 0 && rate.value() <= INT32_MAX)
        m_decompressionSession->setOutputFrameDuration(MediaTime(rate.timescale(), int32_t(rate.value())));
}
