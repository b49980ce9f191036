/*
 * Plays one clip of a queue: it opens a session from the clip's dictionary, follows the session's
 * reports and hands the renderer a texture, sound samples and captions for an output frame.
 * Creation has two phases, the constructor and then applyDictionary, since the session needs a
 * weak pointer to the finished item. Session reports raise an item state, and the delegate hears
 * each step. A renderer first pulls nextTexture, which takes a decoded frame, uploads it, may run
 * a deinterlacing or colour pass and sets how many sound and caption pulls may follow. The frame
 * rate and field order logic decides whether one frame serves two pulls.
 */
#include "KVRIOLib/player/KVRPlayerItem.h"

#include "KVRIOLib/Utilities/GeometryUtil.h"
#include "KVRIOLib/Utilities/KVRFrameTrace.h"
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
#include "KVRIOLib/render/KVROpenGLUtility.h"
#include "KVRIOLib/render/KVRShaderID.h"
#include "KVRIOLib/render/KVRShaderManager.h"
#include "platform/Dispatch.h"
#include "platform/Error.h"
#include "platform/PixelBuffer.h"
#include "platform/SampleBuffer.h"

#include <QOpenGLFunctions_3_3_Core>

#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <utility>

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
    // For example 2.7 gives 2 and -2.7 gives -2, where a rounding conversion would give 3 and -3.
    const double value = std::trunc(number.toDouble());
    // NaN fails both range comparisons below, and casting it to an integer is undefined in C++, so
    // it is answered before them.
    if (std::isnan(value))
        return 0;
    // The bound lies just inside the range of a 64-bit integer (about 9.22e18), so the cast below
    // is defined for what gets past it. Infinities end here too and become the largest or smallest
    // integer.
    if (value >= 9.2e18 || value <= -9.2e18)
        return value > 0 ? INT64_MAX : INT64_MIN;
    return int64_t(value);
}

// A missing key and a value of the wrong type give the same empty answer, so callers leave their
// default in place in both cases. A dictionary with the text "1" under a Boolean key therefore
// changes nothing.
std::optional<QVariant> numberFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd() || !isNumber(*found))
        return std::nullopt;
    return *found;
}

// Takes a real QUrl only. A path text gives nothing here, unlike the item's own URL in
// applyDictionary, which is accepted in both forms.
std::optional<QUrl> urlFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd() || found->metaType().id() != QMetaType::QUrl)
        return std::nullopt;
    return found->toUrl();
}

// Numbers are refused although QVariant could turn them into text, so a display name of 12 stored
// as an integer counts as no name.
std::optional<QString> textFor(const QVariantMap &dictionary, const QString &key)
{
    const auto found = dictionary.constFind(key);
    if (found == dictionary.constEnd() || found->metaType().id() != QMetaType::QString)
        return std::nullopt;
    return found->toString();
}

// Integer rectangles are accepted as well and widened to floating point. Other types count as a
// missing key.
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

// Progressive and unknown orders both answer false, so a clip whose order could not be told is
// handled as progressive wherever this is asked.
bool isLowerOrUpperFieldFirst(int32_t fieldDominance)
{
    return fieldDominance == KVRFieldDominanceLowerFieldFirst || fieldDominance == KVRFieldDominanceUpperFieldFirst;
}

// The width the output shows its pictures at; 0 without an output.
int32_t outputDisplayWidthOf(const std::shared_ptr<const KVRDeviceDisplayMode> &mode)
{
    // The display width wins over the stored width where the mode has one. fittedFrameRect
    // compares the result with 720, so the 0 for a missing output switches its pixel correction
    // off.
    return mode ? mode->displayWidth().value_or(mode->width()) : 0;
}

// A whole number of output frames: the output frame duration times
// seconds × time scale ÷ frame duration, truncated toward zero; a negative
// number of seconds, and one too large to count, lasts without end.
MediaTime durationInOutputFrames(double seconds, int64_t frameDuration, int32_t timeScale)
{
    // The frame duration must be above zero, which applyFrameTiming guarantees by putting 1 in
    // place of a bad value. Example: 2.5 seconds at 1000/25000 are 62.5 frames, cut to 62, so the
    // result is 62000/25000, or 2.48 seconds.
    if (seconds < 0)
        return MediaTime(KVRPlayerItem::kUnboundedDurationValue, timeScale);
    const double frames = std::trunc(seconds * double(timeScale) / double(frameDuration));
    // Written as a negated comparison so that NaN and infinity also end up unbounded. Dividing the
    // limit by the frame duration keeps the product in the last line below the unbounded value, so
    // it cannot overflow.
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
    std::shared_ptr<const KVRDeviceDisplayMode> outputDisplayMode,
    std::shared_ptr<platform::DispatchGroup> releaseGroup, const SessionFactory &sessionFactory)
{
    // Two steps, because weak_from_this gives an empty pointer while the constructor runs. A
    // session opened there would hold a delegate that can never be locked, and its reports would
    // be lost.
    std::shared_ptr<KVRPlayerItem> item(
        new KVRPlayerItem(std::move(openGLContext), delegate, std::move(outputDisplayMode), dictionary));
    item->m_releaseGroup = std::move(releaseGroup);
    // The session holds the item weakly: it is opened once a shared pointer exists.
    item->applyDictionary(dictionary, audioStreamBasicDescription, sessionFactory);
    return item;
}

// The queue is read from the delegate once and kept in its own field, so the queue checks and the
// posted initialisation keep working after the delegate is gone. setDelegate later insists on the
// same queue.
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
    // The raster is the area the picture is placed in. It is as wide as the output shows, not as
    // wide as the mode stores: a mode of width 1440 with a display width of 1920 gives a raster
    // 1920 wide.
    if (outputDisplayMode)
        m_rasterSize = QSizeF(outputDisplayMode->displayWidth().value_or(outputDisplayMode->width()),
                              outputDisplayMode->height());
    // Moved only after the raster was read from it; the other way round the parameter would be
    // null above and the raster would never be set. No lock is taken, as no other thread can know
    // the item during its construction.
    m_outputDisplayMode = std::move(outputDisplayMode);
    m_delegate = delegate;
}

// Carries on after the constructor, and the order of the steps matters. The URL and the type come
// before the session, because openSession chooses by them, and the session comes before the
// settings that are handed on to it.
void KVRPlayerItem::applyDictionary(const QVariantMap &dictionary,
                                    const platform::AudioStreamBasicDescription &audioStreamBasicDescription,
                                    const SessionFactory &sessionFactory)
{
    // Step 3: optional keys.
    if (const auto ignore = numberFor(dictionary, Keys::itemIgnoreOutputFrameRate))
        m_ignoreOutputFrameRate = ignore->toBool();
    if (const auto oneFrame = numberFor(dictionary, Keys::itemDequeueOneFrameRequestedKey))
        m_dequeueOneFrameRequested = oneFrame->toBool();
    // The explicit inversion is read after this line, so it has no part in this first placement.
    // sessionDidInitialize places the picture again once the field order is known, and resize mode
    // 4 then starts from the rectangle stored here.
    if (const auto rect = rectFor(dictionary, Keys::itemContentRect))
        setContentRect(*rect);
    if (const auto reverse = numberFor(dictionary, Keys::itemReverseFieldOrder))
        m_explicitFieldInversion = reverse->toBool();

    // Step 4: the media file, a URL or a path text; it names the item.
    const QVariant url = dictionary.value(Keys::itemURL);
    // A text is taken as a local path and not parsed as a URL, so characters such as # or % in a
    // file name keep their plain meaning. setURL also uses the file name as display name while the
    // item has none.
    if (url.metaType().id() == QMetaType::QUrl)
        setURL(url.toUrl());
    else if (url.metaType().id() == QMetaType::QString)
        setURL(QUrl::fromLocalFile(url.toString()));

    // Step 5.
    m_keepTransparency = true;

    // Step 6: a live input wins over a live event.
    if (const auto liveEvent = numberFor(dictionary, Keys::itemIsLiveEvent); liveEvent && liveEvent->toBool())
        m_type = TypeLiveEvent;
    // Tested after the live event so that it overwrites it when both keys are true. The type is a
    // first guess for openSession; sessionDidInitialize sets it again from the reader the session
    // found.
    if (const auto liveInput = numberFor(dictionary, Keys::itemIsLiveInput); liveInput && liveInput->toBool())
        m_type = TypeLiveInput;

    // Step 7.
    openSession(dictionary, sessionFactory);
    // A reference to the field, which can be null: a live input without a source has no session.
    // The session's settings below are therefore guarded, while the settings kept in the item
    // itself are taken either way.
    const std::shared_ptr<KVRSessionBase> &session = m_decompressionSession;

    // Step 8: reading ahead and volume.
    if (session) {
        // Whole seconds only: integerValue cuts the fraction, so 2.9 asks for 2 seconds of reading
        // ahead.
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
    // End behaviour, resize mode and the first-frame hold stay in the item and need no session.
    // The resize mode takes effect in sessionDidInitialize, when the picture's size is known.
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
        // This field is read through staticOverlayLogoURL, which takes the same lock and has no
        // queue check, so a reader on another thread finds either the old or the new URL whole.
        std::lock_guard lock(m_propertiesMutex);
        m_staticOverlayLogoURL = *logo;
    }

    // Step 11: the output's audio format, when it has channels.
    if (session && audioStreamBasicDescription.channelsPerFrame != 0)
        session->setOutputAudioStreamBasicDescription(audioStreamBasicDescription);
}

// Picks the session in two stages: a factory, when given, is asked first, and if there is none or
// it returns null the item's type chooses among live input, live event and file.
void KVRPlayerItem::openSession(const QVariantMap &dictionary, const SessionFactory &sessionFactory)
{
    const std::weak_ptr<KVRDecompressionSessionDelegate> self = weak_from_this();
    if (sessionFactory)
        m_decompressionSession = sessionFactory(dictionary, self, m_delegateQueue);
    if (m_decompressionSession)
        return;
    if (m_type == TypeLiveInput) {
        // A variant that holds something else than a live source yields an empty pointer here,
        // which is handled like a missing source.
        const auto source = dictionary.value(Keys::itemLiveSource).value<std::shared_ptr<KVRLiveSource>>();
        m_decompressionSession = KVRLiveInputSession::create(source, self, m_delegateQueue);
    } else if (m_type == TypeLiveEvent) {
        m_decompressionSession = KVRDecompressionSession::createWithLiveEvent(self, m_delegateQueue);
    } else {
        m_decompressionSession = KVRDecompressionSession::createWithFileURL(m_URL, self, m_delegateQueue);
    }
    // Done when a session exists. Without a queue there is nowhere to post the report below, so an
    // item made without a delegate ends here with no session and no message.
    if (m_decompressionSession || !m_delegateQueue)
        return;
    // A live input without a source has no session to report anything: the
    // item learns it the way it would learn of an invalid clip, so that its
    // owner is told and moves on.
    KVRLogController::logMessage(QStringLiteral("No live source for item '%1'").arg(displayNameWithUniqueID()), 1,
                                 false);
    const std::weak_ptr<KVRPlayerItem> weakSelf = weak_from_this();
    // Posted rather than called at once, because the item's creator has not yet received the
    // pointer and the delegate would be told of an item it does not know. The weak pointer lets
    // the item go away in the meantime. With no session, sessionDidInitialize takes its invalid
    // branch and moves the item to finished.
    m_delegateQueue->async([weakSelf] {
        if (const auto item = weakSelf.lock())
            item->sessionDidInitialize();
    });
}

// Gives the session the output's frame duration and the clip's length. Both values come from the
// dictionary, and each may be missing without the other being lost.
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
    // The time scale must fit into 32 bits because MediaTime holds it that way. If either of the
    // two values is bad, both are dropped, as a duration means nothing without its scale.
    const bool hasOutputFrameDuration = timeScale > 0 && timeScale <= INT32_MAX && frameDuration > 0;
    if (hasOutputFrameDuration) {
        // Only this kind of session takes an asset frame duration; for another kind the step is
        // skipped, and the length below is still set.
        if (auto *decompression = dynamic_cast<KVRDecompressionSession *>(session.get()))
            decompression->setAssetFrameDuration(MediaTime(frameDuration, int32_t(timeScale)));
    } else {
        // Without an output format the duration still counts in whole
        // milliseconds rather than being lost.
        frameDuration = 1;
    }
    // With the frame duration of 1 from the branch above, a scale of 1000 makes one unit a
    // millisecond: 1.2345 seconds becomes 1234/1000.
    const int32_t scale = hasOutputFrameDuration ? int32_t(timeScale) : 1000;

    // Left empty when no length applies. An explicit duration comes first; a still image, which
    // has no length of its own, falls back to its out point and then to the default. A negative
    // number here ends up as an unbounded duration.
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

// Takes the item apart in a fixed order: GL textures, reports, pictures, session, then buffers.
// The context outlives the item's use of it and receives what must be deleted under GL, so the
// destructor can run with no context current.
KVRPlayerItem::~KVRPlayerItem()
{
    // Nothing here touches GL: every GL object goes to the context's lists,
    // which the renderer empties at the end of its pass.
    const std::shared_ptr<KVROpenGLContext> &context = m_openGLContext;
    // The targets of the frame-buffer pass are handed over for deletion, unlike the decoded
    // pictures further down, which are kept for reuse.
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

    // The pictures' textures serve the next clip's pictures, oldest first.
    m_nextTexture.reset();
    // The list is already in order of age, and the picture shown last follows it below, so the
    // spares reach the context from the oldest to the newest. Without a context the item merely
    // drops its references.
    for (std::shared_ptr<KVROpenGLTexture> &texture : m_previousDecodedTextures) {
        if (context)
            context->keepSpareTexture(std::move(texture));
    }
    m_previousDecodedTextures.clear();
    if (m_decodedTexture && context)
        context->keepSpareTexture(std::move(m_decodedTexture));
    m_decodedTexture.reset();

    // discard waits for the session's queues: never on the delegate's queue,
    // which may be feeding an output, nor on the session's own.
    // The owner may wait for the discard through the release group.
    KVRDecompressionSession::discardInBackground(std::move(m_decompressionSession), m_releaseGroup);

    if (context) {
        // An id of 0 means the object was never created, which is the normal case for a clip that
        // needed no frame-buffer pass.
        if (m_vertexBufferObject != 0 || m_vertexArrayObject != 0)
            context->addVBOToDelete(m_vertexBufferObject, m_vertexArrayObject);
        if (m_deInterlacingFrameBufferID != 0)
            context->addFBOToDelete(m_deInterlacingFrameBufferID);
    }
}

// ---- class operations -------------------------------------------------------------------

int32_t KVRPlayerItem::fieldDominanceFromAVFieldOrder(int32_t fieldOrder, QString *outStringValue)
{
    // The dominance goes by the field coded first. An order not listed gives an unknown dominance
    // and an empty text, and the text pointer may be null for a caller that wants the number
    // alone, as setFieldOrder does.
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
    // Coded and displayed order differ here, and the coded one decides: the result is upper field
    // first although the bottom field is displayed first. The next case is its mirror image.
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
    // Can be called at any time and more than once: past the initialised state it does nothing.
    // Called too early it only records the wish, and sessionDidInitialize finds that and calls it
    // again when the clip is known.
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
    // An invalid clip or a session that cannot start buffering goes straight to finished.
    // setItemState reports the states in between, so an owner that waits for any of them is still
    // called and can move on.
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
    // Stops the session's buffering and marks the item canceled. The item state does not change
    // here and the delegate is not called, so the caller must not wait for a report from this
    // method.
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
    // One scrub at a time: a new one is dropped while the last still waits for readiness or its
    // picture has not been shown yet. Times beyond the clip's length are dropped too.
    if (m_scrubRequested || m_shouldForceTextureUpdate || seconds > m_playbackDuration || !m_decompressionSession)
        return;
    const double position = m_decompressionSession->elapsedTime().seconds();
    const double frame = m_decompressionSession->naturalFrameDuration().seconds();
    // A move of no more than one frame is no move. At 25 frames per second a frame lasts 0.04
    // seconds, so going from 10.00 to 10.03 is ignored and going to 10.08 is carried out.
    if (std::fabs(seconds - position) <= frame)
        return;
    m_finished = false;
    m_scrubRequested = true;
    m_shouldForceTextureUpdate = false;
    // While this is false nextTexture answers that the item is not ready, so the caller keeps the
    // old picture until the session reports readiness at the new time.
    m_readyForPlayback = false;
    // Back to reading without telling anyone: readiness at the new time is
    // what the delegate hears next.
    m_itemState = KVRPlayerItemStateReading;
    m_decompressionSession->scrubToTime(seconds, false, false);
}

void KVRPlayerItem::setItemState(int32_t state)
{
    // Climbs one state at a time and reports each, even when asked for a much later one; a jump to
    // finished thus still tells the delegate about reading and readiness. A state at or below the
    // current one does nothing. scrubToTime writes the field directly because this method cannot
    // go down.
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // The state rises before the delegate hears it, so that a delegate that
    // calls back into the item finds the step already taken.
    while (m_itemState < state) {
        // The loop reads the field again on each round. If the delegate calls back and raises the
        // state further, the inner call reports those steps and the outer loop ends without
        // reporting them twice.
        const int32_t reached = ++m_itemState;
        // Raised on the way to any later state as well, so an invalid clip that goes straight to
        // finished also counts as ready. nextTexture then answers true without a texture instead
        // of a not-ready error.
        if (reached == KVRPlayerItemStateReadyForPlayback)
            m_readyForPlayback = true;
        // Locked afresh for every step, since a callback may replace or drop the delegate. Without
        // one the state still climbs, only silently.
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
    // A request can only rise: asking for an earlier state does not withdraw the wish to read.
    m_requestedItemState = std::max(m_requestedItemState, state);
}

void KVRPlayerItem::setIsFinished(bool finished)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // nextTexture calls this on nearly every pull with the session's current answer, so an
    // unchanged value must cost nothing and report nothing. Going back to false clears the flag
    // alone; the item state stays where it is.
    if (m_finished == finished)
        return;
    m_finished = finished;
    if (finished)
        setItemState(KVRPlayerItemStateFinished);
}

// ---- session reports ----------------------------------------------------------------------

bool KVRPlayerItem::isOurSession(const KVRSessionBase *session) const
{
    // Compares addresses. A null session never matches, not even when the item has none itself, so
    // a report must come from the very session the item holds.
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
    // Runs when the session has opened, and also from the task openSession posts when there is no
    // session. In the second case the whole block below is skipped and only the last part, for an
    // invalid clip, applies.
    KVRFrameTrace::mark(KVRFrameTrace::Point::SessionOpened);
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
        // Casting a null reader gives null, so a session without a reader falls through to the
        // last test. There only a session that is not a KVRDecompressionSession becomes a live
        // input; otherwise the type from the dictionary stays.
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
        // Without an output the size is zero by zero, and frameForResizeMode then answers with the
        // raster, as there is nothing to scale.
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
        // Example: a frame duration of 1001/30000 becomes the rate 30000/1001, about 29.97 frames
        // per second. The duration's value becomes a 32-bit time scale, hence the upper bound, and
        // a duration that is not a positive number leaves the rate as it was.
        const MediaTime frameDuration = session->naturalFrameDuration();
        if (frameDuration.isNumeric() && frameDuration.value() > 0 && frameDuration.value() <= INT32_MAX)
            setNaturalPlaybackRate(MediaTime(frameDuration.timescale(), int32_t(frameDuration.value())));

        // 6.
        const int32_t outputDominance = mode ? mode->fieldDominance() : KVRFieldDominanceUnknown;
        // True only if both clip and output have fields and in opposite order, such as an
        // upper-first clip on a lower-first output. setContentRect then moves the picture one
        // line, which swaps the fields. Needs the field order set in step 5.
        m_shouldInvertFieldsOrder =
            isInterlaced() && isLowerOrUpperFieldFirst(outputDominance) && outputDominance != m_fieldOrder;

        // 7.
        m_playbackDuration = session->playbackDuration().seconds();
        m_elapsedTime = session->elapsedTime();
        m_remainingTime = session->remainingTime();

        // 8. The rate the output wants.
        if (m_ignoreOutputFrameRate) {
            // The output's rate is left out and the clip plays at its own, but whether fields are
            // wanted still depends on the output. Steps 5 and 6 must have run, because
            // setDesiredPlaybackRate compares with the natural rate and the clip's field order.
            setDesiredPlaybackRate(m_naturalPlaybackRate, isLowerOrUpperFieldFirst(outputDominance));
        } else if (mode && mode->frameDuration() > 0 && mode->frameDuration() <= INT32_MAX) {
            setDesiredPlaybackRate(MediaTime(mode->timeScale(), int32_t(mode->frameDuration())),
                                   isLowerOrUpperFieldFirst(outputDominance));
        }
    }

    // 9.
    if (isValid()) {
        // The delegate hears of the initialisation here and may call startReading from within its
        // callback.
        setItemState(KVRPlayerItemStateInitialized);
        // The final placement: display size, field order and inversion are known by now, which
        // they were not when the dictionary was read.
        setContentRect(getFrameUsingResizeMode(m_resizeMode));
        // Carries out a request made before the clip was known. If the delegate already started
        // reading in the callback above, the state is past initialised and startReading returns at
        // once.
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
        // The request for one frame is not cleared, so with that key set every report of readiness
        // forces a picture, not just the first. The flag makes the next pull show the head of the
        // queue without taking it from there.
        m_scrubRequested = false;
        m_shouldForceTextureUpdate = true;
    }
    setItemState(KVRPlayerItemStateReadyForPlayback);
}

void KVRPlayerItem::decompressionSessionDidReadAllFrames(KVRSessionBase *session)
{
    // If this arrives before any report of readiness, as it could for a very short clip, the climb
    // passes the ready state on the way and raises the ready flag there.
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
    // Only passed on to the delegate with the item added; neither the state nor the finished flag
    // changes.
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (!isOurSession(session))
        return;
    if (const std::shared_ptr<KVRPlayerItemDelegate> target = m_delegate.lock())
        target->liveSessionDidNotReceiveAnyFramesSince(session, seconds, this);
}

// ---- queries -----------------------------------------------------------------------------

bool KVRPlayerItem::isValid() const
{
    // Both are needed: a live input without a source has no session, and a session may exist
    // without any content to play.
    return m_decompressionSession && m_decompressionSession->content() != KVRSessionContentNone;
}

bool KVRPlayerItem::isInterlaced() const
{
    return isLowerOrUpperFieldFirst(m_fieldOrder);
}

MediaTime KVRPlayerItem::remainingTime() const
{
    // Asked from the session at the moment of the call, unlike m_remainingTime, which holds the
    // value of the last pull.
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
    // A missing key also gives 0, which cannot be told from a stored 0, so ask hasAudioRoutingMode
    // first. The type is not checked as numberFor does it; a text that reads as a number would be
    // converted.
    return int32_t(integerValue(m_itemDictionary.value(Keys::itemAudioRouting)));
}

QVariantMap KVRPlayerItem::extendedItemDictionary() const
{
    // Works on a copy, so the item's own dictionary stays as it was given. The remaining time is
    // current, while the elapsed time is that of the last pull and the duration that of
    // initialisation, or of no pull at all yet.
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
    // A name set earlier wins over the file name, so setting a URL later does not rename the item.
    if (m_displayName.isEmpty())
        m_displayName = url.fileName();
}

void KVRPlayerItem::setDelegate(const std::shared_ptr<KVRPlayerItemDelegate> &delegate)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // The queue was fixed at creation and every entry point is checked against it, so a
    // replacement delegate must live on the same one. A null delegate is accepted and just ends
    // the reports.
    Q_ASSERT_X(!delegate || delegate->playerItemDelegateDispatchQueue() == m_delegateQueue, Q_FUNC_INFO,
               "a delegate on another queue");
    m_delegate = delegate;
}

void KVRPlayerItem::setHoldFirstFrame(bool hold)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    m_holdFirstFrame = hold;
}

void KVRPlayerItem::setShouldForceTextureUpdate(bool force)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // Set to true, it makes the next pull show the head of the queue without removing it;
    // updateOpenGLTextureRef clears it once there was a head to show.
    m_shouldForceTextureUpdate = force;
}

void KVRPlayerItem::setCanReturnNewTexture(bool canReturn)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    m_canReturnNewTexture = canReturn;
}

void KVRPlayerItem::setDecodedFrameWaitLimit(std::chrono::nanoseconds limit)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // A negative limit becomes zero, so the pull is never asked to wait for a negative time.
    m_decodedFrameWaitLimit = std::max(limit, std::chrono::nanoseconds::zero());
}

bool KVRPlayerItem::hasPictureToShow() const
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // Tells whether a pull now would have something to work with. Before readiness nextTexture
    // would only answer with its error.
    if (!m_readyForPlayback)
        return false;
    const auto *session = dynamic_cast<const KVRDecompressionSession *>(m_decompressionSession.get());
    // Frames can be counted only in a KVRDecompressionSession. For another kind, and for a clip at
    // its end, the answer is true, as waiting for more decoded frames would gain nothing.
    // Otherwise, with 2 frames held back for ordering, 3 decoded ones answer true and 2 answer
    // false.
    if (!session || m_finished || session->status() >= KVRSessionStatusFinished)
        return true;
    // The pull keeps back as many frames as have early times pending.
    return session->decodedFrameCount() > session->unorderedFrames();
}

bool KVRPlayerItem::hasDecodedPictureLeft() const
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // Counts decoded frames like hasPictureToShow but ignores readiness and the end of the clip,
    // and a session of another kind answers false here instead of true.
    const auto *session = dynamic_cast<const KVRDecompressionSession *>(m_decompressionSession.get());
    return session && session->decodedFrameCount() > session->unorderedFrames();
}

QUrl KVRPlayerItem::staticOverlayLogoURL() const
{
    // Returns a copy made under the lock, so the caller can use it on any thread after the lock is
    // gone.
    std::lock_guard lock(m_propertiesMutex);
    return m_staticOverlayLogoURL;
}

std::shared_ptr<const KVRDeviceDisplayMode> KVRPlayerItem::outputDisplayMode() const
{
    std::lock_guard lock(m_propertiesMutex);
    return m_outputDisplayMode;
}

// ---- frames ------------------------------------------------------------------------------

// Every frame operation runs inside the renderer's pass: the context is
// current on this thread because this thread holds its lock.
#define KVR_PLAYER_ITEM_ASSERT_RENDERING()                                                                     \
    do {                                                                                                      \
        KVR_PLAYER_ITEM_ASSERT_QUEUE();                                                                       \
        Q_ASSERT_X(!m_openGLContext || m_openGLContext->isLockedByCurrentThread(), Q_FUNC_INFO,              \
                   "called without the GL context's lock");                                                   \
    } while (false)

// The return value says whether the item was ready, not whether there is a picture: true with a
// null texture means the caller shows its last picture again. GL objects are made on the first
// call, because this is where the context is known to be held. The three out parameters may each
// be null.
bool KVRPlayerItem::nextTexture(std::shared_ptr<KVROpenGLTexture> *outTexture, uint64_t *outShader,
                                platform::Error *outError)
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    KVRFrameTrace::mark(KVRFrameTrace::Point::PictureBegin);
    // 1.
    if (!m_glInitialized)
        glInitialize();

    // 2.
    uint64_t shader = KVRShaderTexture;
    std::shared_ptr<KVROpenGLTexture> texture;
    platform::Error error;
    const bool ready = m_readyForPlayback;

    if (!ready) {
        // 3. The caller keeps showing what it showed.
        error = platform::Error(kErrorDomain, kNotReadyErrorCode,
                                QStringLiteral("PlayerItem not yet ready for playback"));
        // No sound may be taken while there is no picture to go with it.
        m_acceptableAudioSampleRequestsCount = 0;
    } else if (m_shouldReuseTexture) {
        // 4. The other half of the frame taken last time; its audio and
        // caption allowances carry on.
        m_shouldReuseTexture = false;
        // Moving the texture out empties m_nextTexture, which lets step 9 ask about the clip's end
        // again. The clip cannot finish before the second half of its last frame has been handed
        // out.
        texture = std::move(m_nextTexture);
        shader = m_nextShader;
        m_nextTexture.reset();
    } else {
        // 5.
        bool pass = false;
        uint64_t passShader = KVRShaderTexture;
        // Asked on every pull, since the content rectangle, and with it the need for a pass, may
        // have changed since the last one.
        requiresFBO(&pass, &passShader);
        shader = passShader;
        bool newFrame = false;
        const bool hasPicture = updateOpenGLTextureRef(&newFrame);

        if (hasPicture) {
            // These two shaders draw both fields at once into two targets. The blend shaders and
            // the plain colour conversion fill a single one.
            const bool splitsFields = passShader == KVRShaderDeinterlace || passShader == KVRShaderDeinterlace2rgb;
            // 6.2 first half: the targets exist before one is chosen (a pass
            // asked for only now has no frame buffer yet).
            if (pass && m_deInterlacingFrameBufferID == 0)
                initializeFrameBuffer();
            // 6.1
            if (splitsFields)
                texture = m_explicitFieldInversion ? secondaryFieldFBOTexture() : firstFieldFBOTexture();
            else if (pass)
                texture = firstFBOTexture();
            else
                texture = m_decodedTexture;
            // 6.2 The pass draws the RGBA picture the compositor then draws
            // with the plain texture shader.
            if (pass) {
                // One pass fills both field targets, so the pull of the second field needs no
                // drawing. The pass also runs when the same head is shown again, and it is skipped
                // if the frame buffer could not be made.
                if (m_deInterlacingFrameBufferID != 0)
                    drawFrameBufferPass(passShader);
                shader = KVRShaderTexture;
            }
            // 6.3 The second field, or the frame again, for the next call.
            if (m_shouldUseTextureTwice && newFrame) {
                // Only a frame really taken is kept for a second pull; a head that is merely shown
                // is fetched again next time. Example: a 25-frame interlaced clip on a 50-frame
                // progressive output gives one field now and the other on the next call.
                m_shouldReuseTexture = true;
                if (m_shouldAlternateFields && splitsFields) {
                    const std::shared_ptr<KVROpenGLTexture> top = firstFBOTexture();
                    // The other field than the one handed out now, which is right with and without
                    // the explicit inversion, as that was already applied when the first one was
                    // chosen.
                    m_nextTexture = texture == top ? secondaryFBOTexture() : top;
                } else {
                    // The same picture twice, for a progressive frame that fills both fields of an
                    // interlaced output: the decoded texture itself or, after a pass, its target.
                    m_nextTexture = texture == m_decodedTexture ? texture : firstFBOTexture();
                }
            } else {
                m_nextTexture.reset();
            }
            // 6.4
            if (m_duplicatedFramesCount != 0) {
                KVRLogController::logMessage(
                    QStringLiteral("Video frame not decompressed yet. Stop duplicating frames '%1' (%2)")
                        .arg(displayNameWithUniqueID())
                        .arg(m_duplicatedFramesCount),
                    2, false);
                m_duplicatedFramesCount = 0;
            }
        } else {
            // 7.
            if (m_duplicatedFramesCount == 0)
                KVRLogController::logMessage(
                    QStringLiteral("Video frame not decompressed yet. Start duplicating frames '%1'")
                        .arg(displayNameWithUniqueID()),
                    2, false);
            // Only the first repeat and the end of the run are logged; the counter carries the
            // length of the run into the second message.
            ++m_duplicatedFramesCount;
            texture.reset();
        }

        // 8. Audio and captions follow the frames taken.
        if (newFrame) {
            // Two sound pulls when one frame covers two whole output frames, as for 25 interlaced
            // on 50 progressive. If the two halves are the fields of one output frame, a single
            // pull belongs to them.
            m_shouldSendCloseCaption = true;
            m_acceptableAudioSampleRequestsCount =
                m_shouldUseTextureTwice && m_oneFrameDecodedUsedToOuputTwoFrames ? 2 : 1;
        } else {
            // Without a new frame there is no sound and no caption either, so the sound cannot run
            // ahead of a picture that is late.
            m_shouldSendCloseCaption = false;
            m_acceptableAudioSampleRequestsCount = 0;
        }
        // Kept for the reuse branch, which returns the second half without asking requiresFBO
        // again.
        m_nextShader = shader;
    }

    // 9.
    if (m_decompressionSession) {
        m_elapsedTime = m_decompressionSession->elapsedTime();
        m_remainingTime = m_decompressionSession->remainingTime();
        // With a second half still waiting the clip is not finished, whatever the session says.
        // Otherwise this may raise the state to finished, and the delegate is then called before
        // the out parameters below are written.
        if (!m_nextTexture)
            setIsFinished(m_decompressionSession->isFinishedPlaying());
    }

    KVRFrameTrace::mark(KVRFrameTrace::Point::PictureEnd);
    // 10.
    if (outError)
        *outError = error;
    if (outTexture)
        *outTexture = std::move(texture);
    if (outShader)
        *outShader = shader;
    return ready;
}

void KVRPlayerItem::drawFrameBufferPass(uint64_t shader)
{
    QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
    // Leaves before any state is touched when there is no GL or no decoded picture to draw from.
    if (!gl || !m_decodedTexture)
        return;

    // The compositor's state, put back below.
    const GLboolean scissor = gl->glIsEnabled(GL_SCISSOR_TEST);
    const GLboolean blend = gl->glIsEnabled(GL_BLEND);
    GLint viewport[4] = {};
    GLint vertexArray = 0, arrayBuffer = 0, drawFrameBuffer = 0, readFrameBuffer = 0, readBuffer = 0;
    GLint program = 0, activeTexture = 0, texture2D = 0;
    GLint polygonMode[2] = {};
    GLfloat clearColor[4] = {};
    gl->glGetIntegerv(GL_VIEWPORT, viewport);
    gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
    gl->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
    gl->glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFrameBuffer);
    gl->glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFrameBuffer);
    gl->glGetIntegerv(GL_READ_BUFFER, &readBuffer);
    GLint maxDrawBuffers = 1;
    gl->glGetIntegerv(GL_MAX_DRAW_BUFFERS, &maxDrawBuffers);
    // Up to 16 draw buffers are saved. The count is clamped to at least 1 and at most the size of
    // the array, so the loop stays within it on a driver that offers more.
    std::array<GLenum, 16> drawBuffers{};
    const int drawBufferCount = std::clamp(maxDrawBuffers, 1, int(drawBuffers.size()));
    for (int i = 0; i < drawBufferCount; ++i) {
        GLint buffer = GL_NONE;
        gl->glGetIntegerv(GL_DRAW_BUFFER0 + i, &buffer);
        drawBuffers[std::size_t(i)] = GLenum(buffer);
    }
    gl->glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    gl->glGetIntegerv(GL_ACTIVE_TEXTURE, &activeTexture);
    // The 2D texture binding belongs to the active unit, so unit 0 is selected before asking for
    // it, and the unit active until then was read just before.
    gl->glActiveTexture(GL_TEXTURE0);
    gl->glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture2D);
    gl->glGetIntegerv(GL_POLYGON_MODE, polygonMode);
    gl->glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColor);

    // A scissor left on would cut both the clear and the drawing, and blending would mix the
    // picture with the cleared target.
    gl->glDisable(GL_SCISSOR_TEST);
    gl->glDisable(GL_BLEND);

    gl->glBindFramebuffer(GL_FRAMEBUFFER, m_deInterlacingFrameBufferID);
    if (shader == KVRShaderDeinterlace || shader == KVRShaderDeinterlace2rgb) {
        const GLenum both[] = {GL_COLOR_ATTACHMENT0, GL_COLOR_ATTACHMENT1};
        // Both targets receive output in the same draw call, in the order in which
        // createFrameBufferForShader named them: top first, then bottom.
        gl->glDrawBuffers(2, both);
    } else {
        gl->glDrawBuffer(GL_COLOR_ATTACHMENT0);
    }
    gl->glReadBuffer(GL_COLOR_ATTACHMENT0);
    gl->glClearColor(0, 0, 0, 0);
    gl->glClear(GL_COLOR_BUFFER_BIT);
    gl->glBindVertexArray(m_vertexArrayObject);
    gl->glBindBuffer(GL_ARRAY_BUFFER, m_vertexBufferObject);
    // The pass is 1:1 in picture pixels (a '2vuy' texture is half as wide).
    gl->glViewport(0, 0, GLsizei(m_videoFrameSize.width()), GLsizei(m_videoFrameSize.height()));
    if (const std::shared_ptr<KVRShaderManager> shaders = KVRShaderManager::sharedShaderManager())
        shaders->useShader(shader, GL_TEXTURE_2D, m_decodedTexture->ID());
    // Should the compositor be drawing outlines, the pass still has to fill the whole target.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    gl->glDrawArrays(GL_TRIANGLE_FAN, 0, 4);

    // The core profile sets both faces at once.
    gl->glPolygonMode(GL_FRONT_AND_BACK, GLenum(polygonMode[0]));
    gl->glClearColor(clearColor[0], clearColor[1], clearColor[2], clearColor[3]);
    gl->glUseProgram(GLuint(program));
    // This binding was read on unit 0 and is put back before the compositor's own unit is made
    // active again.
    gl->glBindTexture(GL_TEXTURE_2D, GLuint(texture2D));
    gl->glActiveTexture(GLenum(activeTexture));
    gl->glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
    gl->glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
    gl->glBindVertexArray(GLuint(vertexArray));
    gl->glBindFramebuffer(GL_DRAW_FRAMEBUFFER, GLuint(drawFrameBuffer));
    gl->glBindFramebuffer(GL_READ_FRAMEBUFFER, GLuint(readFrameBuffer));
    // Draw buffers are state of the frame buffer bound now. The window's own
    // buffers (GL_BACK and the like) can only be named one at a time.
    int lastDrawBuffer = 0;
    // Looks for the last slot in use. With only the first slot set, as for a window, the single
    // call is used. With two attachments set, the index is 1 and two buffers are named; an unused
    // slot before the last keeps its GL_NONE.
    for (int i = 0; i < drawBufferCount; ++i) {
        if (drawBuffers[std::size_t(i)] != GL_NONE)
            lastDrawBuffer = i;
    }
    if (lastDrawBuffer == 0)
        gl->glDrawBuffer(drawBuffers[0]);
    else
        gl->glDrawBuffers(lastDrawBuffer + 1, drawBuffers.data());
    // The read buffer, too, is state of the bound frame buffer, so it is restored after the
    // binding.
    gl->glReadBuffer(GLenum(readBuffer));
    if (scissor)
        gl->glEnable(GL_SCISSOR_TEST);
    if (blend)
        gl->glEnable(GL_BLEND);
}

// Brings m_decodedTexture up to date and answers whether there is a picture to show. The out
// parameter tells something else: whether a frame was taken from the session, which is what sound,
// captions and the second pull depend on.
bool KVRPlayerItem::updateOpenGLTextureRef(bool *outNewFrame)
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    bool newFrame = false;
    // Captures newFrame by reference, so each return below reports the value it has at that
    // moment.
    const auto answer = [&](bool picture) {
        if (outNewFrame)
            *outNewFrame = newFrame;
        return picture;
    };
    // 1.
    if (m_finished) {
        setItemState(KVRPlayerItemStateFinished);
        return answer(false);
    }
    const std::shared_ptr<KVRSessionBase> session = m_decompressionSession;
    if (!session)
        return answer(false);

    std::shared_ptr<platform::SampleBuffer> sample;
    if (m_shouldForceTextureUpdate || m_holdFirstFrame) {
        // 2. Shown, not taken: the clip has not started yet.
        sample = session->videoBufferHead();
        if (!sample)
            return answer(false);
        m_shouldForceTextureUpdate = false;
    } else {
        // 3.
        bool waitRanOut = false;
        sample = session->nextVideoSampleBufferWaiting(m_decodedFrameWaitLimit, &waitRanOut);
        // Exchanging the flag logs the first of a run of waits that ran out and stays silent for
        // the rest. The next frame that arrives clears it.
        if (waitRanOut && !std::exchange(m_decodedFrameWaitRanOut, true))
            KVRLogController::logMessage(
                QStringLiteral("Video frame of '%1' not decoded within %2 s: the last picture is shown again")
                    .arg(displayNameWithUniqueID())
                    .arg(std::chrono::duration<double>(m_decodedFrameWaitLimit).count()),
                1, false);
        if (!sample)
            return answer(false);
        newFrame = true;
        m_decodedFrameWaitRanOut = false;
    }

    // 4.
    KVRFrameTrace::mark(KVRFrameTrace::Point::PictureDecoded);
    const std::shared_ptr<platform::PixelBuffer> &pixelBuffer = sample->imageBuffer();
    // A frame without an image was still taken if it came through step 3, so its sound and
    // captions are let through while the old picture stays.
    if (!pixelBuffer)
        return answer(false);
    // Showing the same head repeatedly brings the same buffer each time; comparing it with the one
    // behind the texture saves the upload.
    if (!m_decodedTexture || m_decodedTexture->pixelBufferRef() != pixelBuffer)
        updateTexture(pixelBuffer);
    KVRFrameTrace::mark(KVRFrameTrace::Point::PictureUploaded);
    return answer(true);
}

// Uploads into a new texture object rather than over the one on show, reusing old storage where it
// can. The buffer stays locked from here until the upload is done, because its memory is read
// through the base address; if it cannot be locked, the shown picture stays.
void KVRPlayerItem::updateTexture(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer)
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    if (!pixelBuffer
        || pixelBuffer->lockBaseAddress(platform::PixelBuffer::LockReadOnly) != platform::PixelBufferResult::Success)
        return;

    const platform::FourCC bufferFormat = textureBufferFormat();
    GLenum glFormat = 0;
    GLenum glType = 0;
    KVROpenGLUtility::getGLTextureFormat(&glFormat, &glType, bufferFormat);
    // The picture's width in whole pairs of pixels; the texture counts texels
    // ('2vuy' holds two pixels in one), and so does the row length.
    const float width = 2.0f * std::floor(float(pixelBuffer->width()) / 2.0f);
    // Example: a '2vuy' buffer 1921 pixels wide is cut to 1920, and its texture is 960 texels
    // wide.
    const QSizeF textureSize =
        KVROpenGLUtility::textureSizeForBufferFormat(QSizeF(width, pixelBuffer->height()), bufferFormat);
    auto texture = std::make_shared<KVROpenGLTexture>(
        QString(), GL_TEXTURE_2D, 0, pixelBuffer->baseAddress(), textureSize, GL_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
        GL_RGBA8, glFormat, glType, pixelBuffer, KVRTextureState::DataReady, false);
    // Rows may be padded, so the length comes from the bytes per row. A '2vuy' row of 4096 bytes
    // at 4 bytes per texel is 1024 texels long, of which a picture 1920 pixels wide uses 960.
    texture->setRowLength(GLint(pixelBuffer->bytesPerRow()
                                / std::size_t(KVROpenGLUtility::bytesPerTexelForBufferFormat(bufferFormat))));
    texture->setUnpackAlignment(4);
    texture->setUploadUsingAppleHint(true);

    // The oldest of the pictures shown before lends its storage once two
    // more came after it: drawn that long ago, filling it waits for no
    // drawing still under way (a picture a field included). Not while
    // anyone else holds it.
    std::shared_ptr<KVROpenGLTexture> spare;
    if (m_previousDecodedTextures.size() >= kPreviousDecodedTextureCount) {
        // Taken off before the shown picture is added below, so the list does not grow past its
        // limit.
        spare = m_previousDecodedTextures.takeFirst();
        // One reference is this local pointer; more means somebody may still draw from the
        // texture. Its storage must not be overwritten then, so it goes to the deletion list and
        // another spare is looked for.
        if (spare.use_count() > 1) {
            if (m_openGLContext)
                m_openGLContext->addTextureToDelete(std::move(spare));
            spare.reset();
        }
    }
    // A clip's first pictures: the storage a clip gone before left.
    if (!spare && m_openGLContext)
        spare = m_openGLContext->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, textureSize);
    platform::Error error;
    if (texture->generateTextureReusing(spare.get(), &error)) {
        // The picture shown so far joins the list as its newest entry, and only after a successful
        // upload. If the upload fails, m_decodedTexture is untouched.
        if (std::shared_ptr<KVROpenGLTexture> shown = std::exchange(m_decodedTexture, std::move(texture)))
            m_previousDecodedTextures.append(std::move(shown));
    } else {
        KVRConsole::log(QStringLiteral("Failed to uploadTexture: %1").arg(error.description()));
    }
    // Whether its storage was taken or not, the spare object has no further use and is deleted by
    // the context.
    if (spare && m_openGLContext)
        m_openGLContext->addTextureToDelete(std::move(spare));
    // Comes after the upload, since the base address may not be read once the buffer is unlocked.
    pixelBuffer->unlockBaseAddress(platform::PixelBuffer::LockReadOnly);
}

void KVRPlayerItem::glInitialize()
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    // Set first, so the set-up is not repeated on each pull even if the frame buffer fails;
    // nextTexture tries that part again by itself when a pass is needed.
    m_glInitialized = true;
    createTexture();
    bool pass = false;
    uint64_t shader = KVRShaderTexture;
    requiresFBO(&pass, &shader);
    if (pass)
        initializeFrameBuffer();
}

void KVRPlayerItem::createTexture()
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    auto texture = KVROpenGLUtility::pictureTexture(QStringLiteral("%1 DecodedTexture").arg(m_displayName),
                                                    m_videoFrameSize, textureBufferFormat());
    // Its content is never shown (a picture is uploaded before the clip is
    // drawn): the storage a clip gone before left serves as well as new.
    const std::shared_ptr<KVROpenGLTexture> spare = m_openGLContext
        ? m_openGLContext->takeSpareTexture(GL_TEXTURE_2D, GL_RGBA8, texture->size())
        : nullptr;
    // New storage is allocated only if the spare has none to give or there is no spare.
    if (!texture->takeStorageWithoutData(spare.get()))
        texture->createTextureWithoutData();
    // A spare that still has its id has kept its storage and would leak, so it goes to the
    // deletion list. A spare can only have come from a context, which is why the context is not
    // tested again.
    if (spare && spare->ID() != 0)
        m_openGLContext->addTextureToDelete(spare);
    std::shared_ptr<KVROpenGLTexture> old = std::exchange(m_decodedTexture, std::move(texture));
    if (old && m_openGLContext)
        m_openGLContext->addTextureToDelete(std::move(old));
}

void KVRPlayerItem::initializeFrameBuffer()
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    // Asks requiresFBO itself and creates only while there is no frame buffer, so both callers,
    // glInitialize and nextTexture, can use it without harm if one exists already.
    bool pass = false;
    uint64_t shader = KVRShaderTexture;
    requiresFBO(&pass, &shader);
    if (pass && m_deInterlacingFrameBufferID == 0)
        createFrameBufferForShader(shader);
}

bool KVRPlayerItem::createFrameBufferForShader(uint64_t shader)
{
    KVR_PLAYER_ITEM_ASSERT_RENDERING();
    // The number of names sets the number of targets. Shaders that split fields need two, with the
    // top field first and the bottom field last, an order firstFBOTexture and secondaryFBOTexture
    // rely on. The placeholder in each name takes the clip's display name.
    QStringList names;
    switch (shader) {
    case KVRShaderYuv2rgb:
        names = {QStringLiteral("%1 YUV2RGBA")};
        break;
    case KVRShaderDeinterlace:
        names = {QStringLiteral("%1 Top RGBA"), QStringLiteral("%1 Bottom RGBA")};
        break;
    case KVRShaderDeinterlace2rgb:
        names = {QStringLiteral("%1 Top YUV2RGBA"), QStringLiteral("%1 Bottom YUV2RGBA")};
        break;
    case KVRShaderDeinterlaceBlend:
        names = {QStringLiteral("%1 DeintBlend RGBA")};
        break;
    case KVRShaderDeinterlace2rgbBlend:
        names = {QStringLiteral("%1 DeintBlend YUV2RGBA")};
        break;
    default:
        KVRConsole::log(QStringLiteral("FBO required but not handled"));
        return false;
    }
    for (QString &name : names)
        name = name.arg(m_displayName);

    // The pass draws RGBA pictures of the frame's own size, whatever the
    // decoded format: the targets are RGBA (a '2vuy' target would be half
    // as wide).
    const bool scaled = m_contentRect.height() != m_videoFrameSize.height();
    // Linear filtering only if the compositor will scale the target. It is chosen at creation, and
    // a later change of the content rectangle does not make the targets anew.
    const GLint filter = scaled ? GL_LINEAR : 0;
    QList<std::shared_ptr<KVROpenGLTexture>> textures;
    const GLuint frameBuffer = KVROpenGLUtility::createFrameBufferWithSize(
        m_videoFrameSize, names, GL_RGBA, platform::kPixelFormat32RGBA, filter, filter, &textures);
    if (frameBuffer == 0)
        return false;
    m_deInterlacingFrameBufferID = frameBuffer;
    // The item owns the targets from here on; its destructor hands them to the context.
    m_fboTextures += textures;
    KVRLogController::logMessage(
        QStringLiteral("FBO -%1- Created %2 ").arg(m_deInterlacingFrameBufferID).arg(m_displayName), 3, false);
    if (m_vertexArrayObject == 0) {
        // Made on the first texture request, in the middle of the
        // compositor's drawing: its bindings stay.
        QOpenGLFunctions_3_3_Core *gl = KVROpenGLUtility::functions();
        GLint vertexArray = 0, arrayBuffer = 0;
        gl->glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &vertexArray);
        gl->glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &arrayBuffer);
        KVROpenGLUtility::createDefaultVertex2DBuffer(&m_vertexBufferObject, &m_vertexArrayObject);
        gl->glBindVertexArray(GLuint(vertexArray));
        gl->glBindBuffer(GL_ARRAY_BUFFER, GLuint(arrayBuffer));
    }
    return true;
}

// Decides whether a picture needs a pass of its own and which shader draws it. An interlaced clip
// needs one if it is scaled or the output has no fields, because scaling would mix lines of both
// fields. Example: an unscaled interlaced '2vuy' clip on a progressive output gives a pass with
// KVRShaderDeinterlace2rgb.
void KVRPlayerItem::requiresFBO(bool *outFBO, uint64_t *outShader) const
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    const bool yuv = textureBufferFormat() == platform::kPixelFormat422YpCbCr8;
    // Only the height counts: stretching a picture sideways leaves its lines, and so its fields,
    // intact.
    const bool scaled = m_contentRect.height() != m_videoFrameSize.height();
    // A progressive output here: an interlaced clip on an output that shows
    // no fields.
    const bool progressiveOutput = isInterlaced() && !outputIsInterlaced();
    bool pass = false;
    // The answer when no pass is needed: the compositor draws the decoded texture directly with
    // this shader.
    uint64_t shader = yuv ? KVRShaderYuv2rgb3D : KVRShaderTexture;
    if (m_allowDeinterlace && isInterlaced()) {
        if (scaled && progressiveOutput && !m_shouldAlternateFields) {
            // Both fields are blended into one picture here, since a scaled frame that serves a
            // single output frame has no second pull to show its other field.
            pass = true;
            shader = yuv ? KVRShaderDeinterlace2rgbBlend : KVRShaderDeinterlaceBlend;
        } else if (scaled || progressiveOutput) {
            pass = true;
            shader = yuv ? KVRShaderDeinterlace2rgb : KVRShaderDeinterlace;
        }
    } else if (scaled && yuv) {
        // A progressive clip needs a pass only for this combination. At its own height, or in a
        // format other than '2vuy', it is drawn directly.
        pass = true;
        shader = KVRShaderYuv2rgb;
    }
    if (outFBO)
        *outFBO = pass;
    if (outShader)
        *outShader = shader;
}

std::shared_ptr<KVROpenGLTexture> KVRPlayerItem::firstFBOTexture() const
{
    return m_fboTextures.isEmpty() ? nullptr : m_fboTextures.first();
}

std::shared_ptr<KVROpenGLTexture> KVRPlayerItem::secondaryFBOTexture() const
{
    // With two targets this is the bottom field. With one it is the same texture as
    // firstFBOTexture, and before any pass both are null.
    return m_fboTextures.isEmpty() ? nullptr : m_fboTextures.last();
}

std::shared_ptr<KVROpenGLTexture> KVRPlayerItem::firstFieldFBOTexture() const
{
    // The target of the field to be shown first: the bottom one for a lower-first clip, the top
    // one otherwise. For an interlaced clip secondaryFieldFBOTexture gives the opposite one.
    return m_fieldOrder == KVRFieldDominanceLowerFieldFirst ? secondaryFBOTexture() : firstFBOTexture();
}

std::shared_ptr<KVROpenGLTexture> KVRPlayerItem::secondaryFieldFBOTexture() const
{
    return m_fieldOrder == KVRFieldDominanceUpperFieldFirst ? secondaryFBOTexture() : firstFBOTexture();
}

const uint8_t *KVRPlayerItem::nextAudioSamples(uint64_t count, uint64_t *outSizeInBytes)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // A refused request reports a size of zero, so the caller cannot read stale bytes by an old
    // count.
    if (outSizeInBytes)
        *outSizeInBytes = 0;
    // The allowance comes from nextTexture, so the picture must be pulled before its sound. A
    // second request for the same frame gets nothing unless two were allowed.
    if (m_acceptableAudioSampleRequestsCount < 1)
        return nullptr;
    --m_acceptableAudioSampleRequestsCount;
    if (!m_decompressionSession)
        return nullptr;
    // The size of the request, not of what the session found: 1920 packets of 4 bytes give 7680.
    if (outSizeInBytes)
        *outSizeInBytes = count * m_decompressionSession->outputAudioStreamBasicDescription().bytesPerPacket;
    const uint8_t *samples = m_decompressionSession->nextAudioSamples(count);
    // A sound clip ends with the pull of its last samples, which comes
    // after the frame's picture pull: checked only at the next picture, its
    // end would take one more (silent, black) frame before the next clip.
    if (!m_nextTexture && !m_finished)
        setIsFinished(m_decompressionSession->isFinishedPlaying());
    return samples;
}

std::shared_ptr<platform::SampleBuffer> KVRPlayerItem::nextClosedCaptionSampleBuffer()
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    if (!m_shouldSendCloseCaption)
        return nullptr;
    // Cleared before asking, so one new frame allows one caption pull, even if that brings no
    // caption.
    m_shouldSendCloseCaption = false;
    return m_decompressionSession ? m_decompressionSession->nextClosedCaptionSampleBuffer() : nullptr;
}

platform::FourCC KVRPlayerItem::textureBufferFormat() const
{
    // Without a session the '2vuy' format stands in, so that the texture code has a valid format
    // to work with.
    return m_decompressionSession ? m_decompressionSession->bufferFormat() : platform::kPixelFormat422YpCbCr8;
}

bool KVRPlayerItem::outputIsInterlaced() const
{
    // No output counts as one without fields.
    const std::shared_ptr<const KVRDeviceDisplayMode> mode = outputDisplayMode();
    return mode && isLowerOrUpperFieldFirst(mode->fieldDominance());
}

// ---- rates ---------------------------------------------------------------------------------

void KVRPlayerItem::setNaturalPlaybackRate(const MediaTime &rate)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    // One broadcast rate: the number to compare with and the exact fraction to store in its place.
    struct Snap
    {
        double framesPerSecond;
        int64_t value;
        int32_t timeScale;
    };
    // Broadcast rates, in the order they are tried.
    static constexpr Snap kRates[] = {
        {23.98, 24000, 1001}, {24, 24000, 1000}, {25, 25000, 1000}, {29.97, 30000, 1001},
        {30, 30000, 1000},    {50, 50000, 1000}, {59.94, 60000, 1001}, {60, 60000, 1000},
    };
    const double framesPerSecond = rate.seconds();
    for (const Snap &snap : kRates) {
        // The tolerance joins rounded and exact values without mixing neighbours: 24000/1001 is
        // about 23.976 and lies 0.004 from 23.98, while 24 lies 0.02 away and goes on to its own
        // entry. A rate of 25/1 is stored as 25000/1000.
        if (std::fabs(framesPerSecond - snap.framesPerSecond) < 0.01) {
            m_naturalPlaybackRate = MediaTime(snap.value, snap.timeScale);
            return;
        }
    }
    m_naturalPlaybackRate = rate;
    KVRLogController::logMessageWithLevel(1, true, "weird frame rate: %lli/%i", (long long)rate.value(),
                                          rate.timescale());
}

// Fits the clip's rate and fields to the output's and derives three things: whether fields
// alternate, whether a frame serves two pulls and how long the session's output frame lasts. The
// field order and natural rate must be set before.
void KVRPlayerItem::setDesiredPlaybackRate(const MediaTime &rate, bool interlaced)
{
    KVR_PLAYER_ITEM_ASSERT_QUEUE();
    m_desiredPlaybackRate = rate;
    m_desiredPlaybackInterlaced = interlaced;
    // A rate that is no positive number is remembered, but nothing is derived from it.
    if (!rate.isNumeric() || rate.value() <= 0)
        return;

    // Rates are frames per second as value over time scale: v/t.
    const int64_t v = rate.value();
    const int64_t t = rate.timescale();
    // Negative when the clip is slower than the output, zero when equal, positive when it is
    // faster.
    const int comparison = MediaTime::compare(m_naturalPlaybackRate, rate);
    const bool clipInterlaced = isInterlaced();
    // The session's rate, v/t unless changed below.
    int64_t rateValue = v;
    int64_t rateTimeScale = t;
    if (clipInterlaced && !interlaced) {
        if (comparison < 0) {
            // The output is faster: each frame gives both of its fields.
            rateTimeScale = 2 * t;
            // Example: 25 interlaced on 50 progressive. The rate 50000/1000 becomes 50000/2000, so
            // the session counts 0.04 seconds for each frame it gives, and nextTexture allows two
            // sound pulls for it.
            m_oneFrameDecodedUsedToOuputTwoFrames = true;
        } else {
            // The output has no time for a second field, so one pull covers the whole frame; a
            // scaled picture is then blended in requiresFBO.
            m_shouldAlternateFields = false;
        }
    } else if (interlaced && !clipInterlaced) {
        // A progressive frame has no fields to alternate. With 50 progressive on 25 interlaced the
        // rate below doubles to 50 frames per second, one for each field; at equal or lower clip
        // rates the same frame fills both fields.
        m_shouldAlternateFields = false;
        // The clip is faster: one frame per field.
        if (comparison > 0)
            rateValue = 2 * v;
    }
    m_shouldUseTextureTwice =
        (clipInterlaced && m_shouldAlternateFields) || (!clipInterlaced && interlaced && comparison <= 0);

    // One output frame lasts the session's rate turned over.
    if (m_decompressionSession && rateValue <= INT32_MAX)
        m_decompressionSession->setOutputFrameDuration(MediaTime(rateTimeScale, int32_t(rateValue)));
}

// ---- picture placement -----------------------------------------------------------------------

void KVRPlayerItem::setFieldOrder(int32_t readerFieldOrder)
{
    m_fieldOrder = fieldDominanceFromAVFieldOrder(readerFieldOrder, nullptr);
}

void KVRPlayerItem::setVideoFrameSize(const QSizeF &size)
{
    m_videoFrameSize = GeometryUtil::x2CGSizeFromCGSize(size);
}

QSizeF KVRPlayerItem::videoDisplaySize() const
{
    return GeometryUtil::x2CGSizeFromCGSize(m_decompressionSession ? m_decompressionSession->displaySize()
                                                                   : QSizeF(0, 0));
}

void KVRPlayerItem::setContentRect(const QRectF &rect)
{
    QRectF stored = GeometryUtil::x2CGRectFromCGRect(rect);
    // One line down swaps the fields; a scaled picture that is deinterlaced
    // has no fields left to swap.
    if (shouldInvertFieldsOrderWithExplicitInvertion()
        && !(isInterlaced() && stored.height() != m_videoFrameSize.height() && m_allowDeinterlace))
        stored.moveTop(stored.y() + 1);
    m_contentRect = stored;
}

bool KVRPlayerItem::shouldInvertFieldsOrderWithExplicitInvertion() const
{
    // The two inversions cancel each other: asking for a swap on a clip that would be swapped
    // anyway leaves the fields as they are.
    return m_explicitFieldInversion ? !m_shouldInvertFieldsOrder : m_shouldInvertFieldsOrder;
}

bool KVRPlayerItem::finalShouldInvertFieldsOrder() const
{
    const bool invert = shouldInvertFieldsOrderWithExplicitInvertion();
    const int64_t line = int64_t(m_contentRect.y());
    return line % 2 != 0 ? !invert : invert;
}

QRectF KVRPlayerItem::getFrameUsingResizeMode(int32_t resizeMode) const
{
    return frameForResizeMode(resizeMode, videoDisplaySize(), m_rasterSize, outputDisplayWidthOf(outputDisplayMode()),
                              m_contentRect);
}

QRectF KVRPlayerItem::panAndScanFrameRect() const
{
    return fittedFrameRect(Fit::PanAndScan, videoDisplaySize(), m_rasterSize,
                           outputDisplayWidthOf(outputDisplayMode()));
}

QRectF KVRPlayerItem::letterBoxFrameRect() const
{
    return fittedFrameRect(Fit::LetterBox, videoDisplaySize(), m_rasterSize,
                           outputDisplayWidthOf(outputDisplayMode()));
}

QRectF KVRPlayerItem::naturalSizeFrameRect() const
{
    return fittedFrameRect(Fit::NaturalSize, videoDisplaySize(), m_rasterSize,
                           outputDisplayWidthOf(outputDisplayMode()));
}

QRectF KVRPlayerItem::frameForResizeMode(int32_t resizeMode, const QSizeF &displaySize, const QSizeF &rasterSize,
                                         int32_t outputDisplayWidth, const QRectF &contentRect)
{
    // The order of the tests is part of the result. A 768 by 576 picture on a 720 by 576 raster
    // fills it even in mode 4, because that test comes first. A 1920 by 1080 picture on a 2048 by
    // 1080 raster is within a tenth, as 2048/1920 is 1.067, and sits unscaled at x 64 in any mode
    // but 4.
    const float dw = float(displaySize.width());
    const float dh = float(displaySize.height());
    const float rw = float(rasterSize.width());
    const float rh = float(rasterSize.height());
    // Standard definition fills a 720-wide raster whatever its pixel aspect.
    if (dw >= 640 && dw <= 800 && rw == 720)
        return QRectF(0, 0, 720, rh);
    if (resizeMode == 4)
        return GeometryUtil::x2CGRectFromCGRect(contentRect);
    // Nothing to scale (a sound file has no picture of its own): the raster.
    if (!(dw > 0 && dh > 0))
        return QRectF(0, 0, rw, rh);
    // Within a tenth of the raster both ways: shown at its own size, centred.
    if (std::fabs(rw / dw - 1.0f) <= 0.1f && std::fabs(rh / dh - 1.0f) <= 0.1f)
        return QRectF(std::floor((rw - dw) / 2.0f), std::floor((rh - dh) / 2.0f), std::floor(dw), std::floor(dh));
    // Reached when the sizes differ by more than a tenth in at least one direction. A mode not
    // listed stretches the picture over the whole raster without regard to its shape.
    switch (resizeMode) {
    case 0:
        return fittedFrameRect(Fit::PanAndScan, displaySize, rasterSize, outputDisplayWidth);
    case 1:
        return fittedFrameRect(Fit::LetterBox, displaySize, rasterSize, outputDisplayWidth);
    case 3:
        return fittedFrameRect(Fit::NaturalSize, displaySize, rasterSize, outputDisplayWidth);
    default:
        return QRectF(0, 0, rw, rh);
    }
}

QRectF KVRPlayerItem::fittedFrameRect(Fit fit, const QSizeF &displaySize, const QSizeF &rasterSize,
                                      int32_t outputDisplayWidth)
{
    const float dw = float(displaySize.width());
    const float dh = float(displaySize.height());
    const float rw = float(rasterSize.width());
    const float rh = float(rasterSize.height());
    // Guards the divisions below. Negating the comparison makes NaN take this way as well.
    if (!(dw > 0 && dh > 0))
        return QRectF(0, 0, rw, rh);
    const float sx = rw / dw;
    const float sy = rh / dh;
    float width = dw;
    float height = dh;
    switch (fit) {
    case Fit::PanAndScan:
        // Fills the raster; the overflow is cut.
        if (sx > sy) {
            // Example: 1440 by 1080 on a 1920 by 1080 raster has the factors 1.333 and 1. The
            // larger one gives 1920 by 1440, placed at y -180, so 180 lines are cut at the top and
            // at the bottom.
            width = rw;
            height = dh * sx;
        } else {
            width = dw * sy;
            height = rh;
        }
        break;
    case Fit::LetterBox:
        // Fits the raster whole.
        if (sy > sx) {
            // Example: 1920 by 800 on a 1920 by 1080 raster has the factors 1 and 1.35. The
            // smaller one keeps 1920 by 800, placed at y 140 between two bars.
            width = rw;
            height = dh * sx;
        } else {
            width = dw * sy;
            height = rh;
        }
        break;
    case Fit::NaturalSize:
        break;
    }
    // HD on a 720-wide output: its square pixels become the output's
    // narrower ones.
    if (dw > 720 && outputDisplayWidth == 720)
        height /= 1.125f;
    // Centred after the height was corrected. Letterboxed 1920 by 1080 on a 720 by 576 raster with
    // a 720-wide output gives 720 by 405, then a height of 360 and y 108. Rounding down also holds
    // for an overflowing picture, whose position is negative.
    const float x = std::floor((rw - width) / 2.0f);
    const float y = std::floor((rh - height) / 2.0f);
    return QRectF(x, y, std::floor(width), std::floor(height));
}
