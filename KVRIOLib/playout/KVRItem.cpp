/*
 * Ties one queue entry (a file, a still or a live source) to a single decoding session and passes
 * that session's reports on to the item's delegate. create() builds the object and opens the
 * session; when the session reports itself initialised, configureSession() hands it audio format,
 * picture size, timing and start position, and starts buffering if that has been allowed by then.
 * From there the engine pulls frames and sound, while the session reports when it is ready, has
 * read everything and has decoded everything. These reports and the pulls run on the delegate
 * queue, which is what protects m_checkRemainingTime; the delegate pointer and the extended
 * dictionary have locks of their own. The static rules for picture size, field order and still
 * length depend on their arguments alone.
 */
#include "KVRIOLib/playout/KVRItem.h"

#include "KVRIOLib/Utilities/KVRFrameTrace.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRLiveInputSession.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRSessionBase.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/playout/KVRItemDelegate.h"
#include "platform/SampleBuffer.h"

#include <QFileInfo>

#include <cmath>
#include <limits>

using platform::MediaTime;
namespace keys = KVRItemDictionary;

namespace {

// These go into the extended dictionary, in seconds: the first is written when the session is
// configured, the other two at each frame pull.
const QString kPlaybackDurationKey = QStringLiteral("playbackDuration");
const QString kRemainingTimeKey = QStringLiteral("remainingTime");
const QString kElapsedTimeKey = QStringLiteral("elapsedTime");

// Goes by the type stored in the variant, not by whether it converts: the text "3" or a bool would
// convert to a number too, but counts as none here.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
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
        return true;
    default:
        return false;
    }
}

// The output's timing from the engine's keys: a time scale that fits a media
// time and a positive frame duration, else false.
bool outputTiming(const QVariantMap &dictionary, int64_t *timeScale, int64_t *frameDuration)
{
    bool scaleOK = false;
    bool durationOK = false;
    *timeScale = dictionary.value(keys::itemTimeScale).toLongLong(&scaleOK);
    *frameDuration = dictionary.value(keys::itemFrameDuration).toLongLong(&durationOK);
    // A missing key fails here as well, since converting an invalid variant clears the flag. The
    // upper bound is what lets callers cast the scale to int32_t without loss.
    return scaleOK && durationOK && *timeScale > 0 && *timeScale <= std::numeric_limits<int32_t>::max()
        && *frameDuration > 0;
}

// Looks at the whole part only: 801.5 counts as odd, 802.5 does not.
bool isOdd(double value)
{
    return std::fmod(std::floor(value), 2.0) != 0.0;
}

} // namespace

// ---- creation and release -----------------------------------------------------

KVRItem::KVRItem(const QVariantMap &itemDictionary, int32_t resizeMode, const QSizeF &outputSize,
                 const platform::AudioStreamBasicDescription &asbd, const std::weak_ptr<KVRItemDelegate> &delegate,
                 platform::DispatchQueuePtr delegateQueue, std::shared_ptr<platform::DispatchGroup> releaseGroup)
    : m_itemDictionary(itemDictionary)
    , m_resizeMode(resizeMode)
    , m_outputSize(outputSize)
    , m_asbd(asbd)
    , m_delegateQueue(std::move(delegateQueue))
    , m_releaseGroup(std::move(releaseGroup))
    , m_delegate(delegate)
    , m_extendedItemDictionary(itemDictionary)
{
}

std::shared_ptr<KVRItem> KVRItem::create(const QVariantMap &itemDictionary, int32_t resizeMode,
                                         const QSizeF &outputSize, const platform::AudioStreamBasicDescription &asbd,
                                         const std::weak_ptr<KVRItemDelegate> &delegate,
                                         platform::DispatchQueuePtr delegateQueue, const SessionFactory &sessionFactory,
                                         std::shared_ptr<platform::DispatchGroup> releaseGroup)
{
    std::shared_ptr<KVRItem> item(new KVRItem(itemDictionary, resizeMode, outputSize, asbd, delegate,
                                              std::move(delegateQueue), std::move(releaseGroup)));
    // A separate step from the constructor: openSession() needs weak_from_this(), which stays
    // empty until a shared_ptr owns the object.
    item->openSession(sessionFactory);
    return item;
}

// Picks the session by order: the factory if there is one, then live event, live input and file. A
// factory that returns null is no failure, it only leaves the choice to the built-in kinds.
void KVRItem::openSession(const SessionFactory &sessionFactory)
{
    // A report of the new session may run on the delegate queue before the
    // session is stored here: reports wait for this lock (delegateForReportOf).
    std::lock_guard opening(m_openingMutex);
    const std::weak_ptr<KVRDecompressionSessionDelegate> self = weak_from_this();
    if (sessionFactory)
        m_session = sessionFactory(m_itemDictionary, self, m_delegateQueue);
    if (!m_session) {
        if (m_itemDictionary.value(keys::itemIsLiveEvent).toBool()) {
            m_session = KVRDecompressionSession::createWithLiveEvent(self, m_delegateQueue);
        } else if (m_itemDictionary.value(keys::itemIsLiveInput).toBool()) {
            m_session = KVRLiveInputSession::create(
                m_itemDictionary.value(keys::itemLiveSource).value<std::shared_ptr<KVRLiveSource>>(), self,
                m_delegateQueue);
        } else {
            m_session = KVRDecompressionSession::createWithFileURL(fileURLOfItemDictionary(m_itemDictionary), self,
                                                                   m_delegateQueue);
        }
    }
    if (!m_session) {
        // Nothing will ever report for this clip: report it initialised, and
        // not valid, so that the engine replaces it.
        if (m_delegateQueue)
            m_delegateQueue->async([self] {
                // Posted rather than called: the report waits for m_openingMutex, which this
                // function still holds, and the engine creates items while holding its item array
                // lock, which its handler takes too. The null argument matches the empty
                // m_session, so delegateForReportOf() lets the report through.
                if (const auto item = self.lock())
                    item->decompressionSessionDidInitialize(nullptr);
            });
        return;
    }
    const QVariant readAhead = m_itemDictionary.value(keys::itemReadAheadBuffer);
    // Only a stored number counts, and it is cut to whole seconds: 2.9 becomes 2. Otherwise the
    // session keeps its own read-ahead.
    if (isNumber(readAhead))
        m_session->setReadAheadBufferInSeconds(std::trunc(readAhead.toDouble()));
}

KVRItem::~KVRItem()
{
    // No report of the session reaches us from now on (it holds us weakly,
    // and a report on its way would have held us).
    if (!m_session)
        return;
    m_session->releaseFromConsumer();
    // A discard may wait for a reading stuck in a slow volume: never on the
    // thread that let the item go. The engine waits for its group instead.
    KVRDecompressionSession::discardInBackground(std::move(m_session), m_releaseGroup);
}

// ---- rules of the output set-up -------------------------------------------------

QSizeF KVRItem::decodedSize(const QSizeF &outputSize, int32_t resizeMode, int32_t sdAspectRatio,
                            const QSizeF &clipDisplaySize, int32_t assetType)
{
    const double W = outputSize.width();
    const double H = outputSize.height();
    // Sound leaves before the clip's display size is looked at, so an empty one does no harm here.
    if (assetType == KVRAssetTypeSound)
        return {W, H};
    const bool sd = W == 720;
    // The width the output's picture is shown at: a 720-wide frame stands
    // for a 16:9 or 4:3 picture.
    const double D = sd ? std::floor(H * (sdAspectRatio == 1 ? 16.0 / 9.0 : 4.0 / 3.0)) : W;
    const double sw = clipDisplaySize.width();
    const double sh = clipDisplaySize.height();

    double w = 0;
    double h = 0;
    switch (resizeMode) {
    case 0: // fill: the excess is cropped when the frame goes out
    case 1: // fit: the bars are added when the frame goes out
        if (!(sw > 0 && sh > 0))
            return {0, 0}; // nothing to scale by: the clip's own size
        // Compares the scale that fills the width with the one that fills the height. With a
        // 1920x1080 output, a 1440x1080 clip gives 1.33 against 1 and comes here: fill makes it
        // 1920x1440, fit leaves it at 1440x1080. A 1920x800 clip gives 1 against 1.35 and takes
        // the other branch: fill makes it 2592x1080, fit 1920x800. Odd sizes are moved up for
        // fill, so that the output stays covered, and down for fit, so that the picture stays
        // inside it.
        if (D / sw > H / sh) {
            if (resizeMode == 0) {
                w = D;
                h = sh * D / sw;
                if (isOdd(h))
                    h += 1;
            } else {
                w = sw * H / sh;
                h = H;
            }
        } else {
            if (resizeMode == 0) {
                w = std::floor(sw * H / sh);
                if (isOdd(w))
                    w += 1;
                h = H;
            } else {
                w = D;
                h = sh * D / sw;
                if (isOdd(h))
                    h -= 1;
            }
        }
        break;
    case 2:
        return {W, H};
    default:
        break; // (0, 0): the clip's own size
    }

    if (sd) {
        // The sizes above are in shown width, so the width is scaled from D back to 720. Fitting a
        // 1440x1080 clip in a 16:9 720x576 output has D = 1024 and gives 768x576 above, which
        // becomes 540x576 here.
        if (resizeMode != 2 && D > 0) {
            // Back to the stored 720-pixel frame of the shown width.
            w = std::floor(w / D * 720.0);
            if (isOdd(w))
                w -= 1;
        }
        // A result close to the full frame is stretched to it, rather than leaving thin bars or a
        // thin crop: within 72 pixels in width and a tenth of the height. A 1998x1080 clip fitted
        // in a 16:9 720x576 output comes to about 720x552.5, 23.5 lines short, and is returned as
        // 720x576.
        if (std::fabs(w - 720.0) <= 72.0 && std::fabs(h - H) <= H / 10.0)
            return {720, H};
    }
    return {w, h};
}

// An order outside the three known ones becomes Unknown, which shouldReverseFieldOrder() never
// reverses.
KVRFieldDominance KVRItem::fieldDominanceOfFieldOrder(int32_t fieldOrder)
{
    switch (fieldOrder) {
    case KVRFieldOrderProgressive:
        return KVRFieldDominanceProgressive;
    case KVRFieldOrderTopFirst:
        return KVRFieldDominanceUpperFieldFirst;
    case KVRFieldOrderBottomFirst:
        return KVRFieldDominanceLowerFieldFirst;
    default:
        return KVRFieldDominanceUnknown;
    }
}

bool KVRItem::shouldReverseFieldOrder(const QSizeF &outputSize, const QSizeF &decodedFrameSize, int32_t fieldOrder)
{
    if (outputSize.width() != 720)
        return false;
    const KVRFieldDominance clip = fieldDominanceOfFieldOrder(fieldOrder);
    const double clipHeight = decodedFrameSize.height();
    // The two heights work in opposite directions: 576 lines reverses lower-field-first clips, 486
    // lines reverses upper-field-first ones and takes 480-line clips too. The decoded height has
    // to match exactly, so a clip decoded at another height is left as it is, and so are
    // progressive clips.
    if (outputSize.height() == 576)
        return clipHeight == 576 && clip == KVRFieldDominanceLowerFieldFirst;
    if (outputSize.height() == 486)
        return (clipHeight == 486 || clipHeight == 480) && clip == KVRFieldDominanceUpperFieldFirst;
    return false;
}

MediaTime KVRItem::stillDuration(int64_t timeScale, int64_t frameDuration, double seconds)
{
    // Checked before the division below and before the casts of the scale to int32_t.
    if (timeScale <= 0 || timeScale > std::numeric_limits<int32_t>::max() || frameDuration <= 0)
        return MediaTime::invalid();
    // Whole frames a second, rounded up: 30 at 29.97, so that a second of a
    // still is 30 frames and lasts 1.001 s.
    const int64_t framesPerSecond = (timeScale + frameDuration - 1) / frameDuration;
    // For 30000/1001 this is 30 * 1001 = 30030 ticks, so a still of 2.5 s lasts 75075 ticks, which
    // is 75 frames.
    const int64_t ticksPerSecond = framesPerSecond * frameDuration;
    // Written as a negation so that NaN gets the default length too, along with zero, negative and
    // missing values (a missing key reads as 0).
    if (!(seconds > 0))
        return MediaTime(ticksPerSecond * kDefaultStillSeconds, int32_t(timeScale));
    // Kept well inside 64 bits: a duration of centuries is still one.
    const double ticks = std::min(std::floor(seconds * double(ticksPerSecond)), 4.0e18);
    return MediaTime(int64_t(ticks), int32_t(timeScale));
}

// The entry may hold a QUrl or a plain local path as text. A missing or empty one gives an empty
// URL, which itemFileName() relies on to fall back to the display name.
QUrl KVRItem::fileURLOfItemDictionary(const QVariantMap &itemDictionary)
{
    const QVariant value = itemDictionary.value(keys::itemURL);
    if (value.typeId() == QMetaType::QUrl)
        return value.toUrl();
    const QString path = value.toString();
    return path.isEmpty() ? QUrl() : QUrl::fromLocalFile(path);
}

// ---- the engine -----------------------------------------------------------------

void KVRItem::setDelegate(const std::weak_ptr<KVRItemDelegate> &delegate)
{
    std::lock_guard lock(m_delegateMutex);
    m_delegate = delegate;
}

// The lock covers only the copy. Callers then hold a strong pointer, so the delegate outlives the
// call made on it, and it may call setDelegate() from inside a report without blocking itself.
std::shared_ptr<KVRItemDelegate> KVRItem::delegate() const
{
    std::lock_guard lock(m_delegateMutex);
    return m_delegate.lock();
}

std::shared_ptr<KVRItemDelegate> KVRItem::delegateForReportOf(const KVRSessionBase *session) const
{
    {
        // Taken and dropped at once: the point is to wait until openSession() has stored the
        // session, as the comparison below would otherwise see an empty m_session and drop a
        // genuine early report.
        std::lock_guard opened(m_openingMutex);
    }
    // Lets through only reports of the session held here. A null report passes when there is no
    // session, which is how a clip that could not be opened gets reported.
    if (session != m_session.get())
        return nullptr;
    return delegate();
}

void KVRItem::allowBufferingWithBufferFormat(uint32_t bufferFormat)
{
    if (!m_delegateQueue)
        return;
    // Runs later on the delegate queue, in turn with the session's reports, and holds the item
    // weakly so that a waiting request does not keep a dropped item alive.
    m_delegateQueue->async([weakSelf = weak_from_this(), bufferFormat] {
        const auto self = weakSelf.lock();
        if (!self)
            return;
        if (!self->m_session)
            return;
        // The format is the session's before it buffers: allowed again once
        // buffering (a later start), its loops keep the one they began with.
        if (self->m_session->status() <= KVRSessionStatusInitialized)
            self->m_session->setBufferFormat(platform::FourCC(bufferFormat));
        // Set ahead of the status check: if the session is still opening, nothing starts here, and
        // configureSession() starts the buffering when it finds this flag.
        self->m_isAllowedToBuffer.store(true);
        if (self->m_session->status() == KVRSessionStatusInitialized)
            self->m_session->startBuffering();
    });
}

void KVRItem::setAllowedBufferCompletionPercentage(double share)
{
    if (m_session)
        m_session->setAllowedBufferPercentage(share);
}

void KVRItem::stopBuffering()
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (m_session)
        m_session->stopBuffering();
}

void KVRItem::scrubToTime(double seconds, bool quickly)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (m_session)
        m_session->scrubToTime(seconds, quickly, false);
}

// ---- the clip -----------------------------------------------------------------------

QVariantMap KVRItem::extendedItemDictionary() const
{
    // Handed out as a copy, so that a reader is not disturbed by the frame pull, which rewrites
    // the times in it.
    std::lock_guard lock(m_extendedItemDictionaryMutex);
    return m_extendedItemDictionary;
}

void KVRItem::setExtendedValue(const QString &key, const QVariant &value)
{
    std::lock_guard lock(m_extendedItemDictionaryMutex);
    m_extendedItemDictionary.insert(key, value);
}

// The URL comes before the display name: /media/clip.mov gives "clip.mov" even if a display name
// is set. The display name serves entries without a URL, such as live ones.
QString KVRItem::itemFileName() const
{
    const QUrl url = fileURLOfItemDictionary(m_itemDictionary);
    if (url.isEmpty())
        return m_itemDictionary.value(keys::itemDisplayName).toString();
    return url.isLocalFile() ? QFileInfo(url.toLocalFile()).fileName() : url.fileName();
}

bool KVRItem::shouldHoldFirstFrame() const
{
    return m_itemDictionary.value(keys::itemHoldFirstFrame).toBool();
}

// True only for an end behaviour equal to 1; a missing or non-numeric value means no hold. The
// engine then does not ask for a following item when this one has finished with the disk.
bool KVRItem::shouldHoldLastFrame() const
{
    const QVariant value = m_itemDictionary.value(keys::itemEndBehaviour);
    bool ok = false;
    const double behaviour = value.toDouble(&ok);
    return ok && behaviour == 1.0;
}

bool KVRItem::hasAudioRoutingMode() const
{
    return m_itemDictionary.contains(keys::itemAudioRouting);
}

// Returns 0 for a missing entry as well as for a stored 0; hasAudioRoutingMode() tells the two
// apart.
uint32_t KVRItem::keyModeAudioSource() const
{
    return m_itemDictionary.value(keys::itemAudioRouting).toUInt();
}

// ---- the session ----------------------------------------------------------------------

bool KVRItem::isValid() const
{
    return m_session && m_session->isValid();
}

int32_t KVRItem::decompressionStatus() const
{
    // No session is as final as a failed one.
    return m_session ? m_session->status() : int32_t(KVRSessionStatusFinished);
}

double KVRItem::bufferCompletionPercentage() const
{
    return m_session ? m_session->bufferCompletionPercentage() : 0.0;
}

bool KVRItem::hasAudio() const
{
    if (!m_session)
        return false;
    // Decided by exclusion: any content other than video only or none counts as having sound.
    const int32_t content = m_session->content();
    return content != KVRSessionContentVideoOnly && content != KVRSessionContentNone;
}

const uint8_t *KVRItem::nextAudioSamples(uint64_t frames)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    return m_session ? m_session->nextAudioSamples(frames) : nullptr;
}

std::shared_ptr<platform::SampleBuffer> KVRItem::nextClosedCaptionSampleBuffer()
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    return m_session ? m_session->nextClosedCaptionSampleBuffer() : nullptr;
}

bool KVRItem::hasPictureToShow() const
{
    const auto *session = dynamic_cast<const KVRDecompressionSession *>(m_session.get());
    // Answers true where there is no count to wait for: another kind of session, none at all, or
    // one that has finished or failed. The engine holds a forced item back while this is false, so
    // false here could keep it off the air for good.
    if (!session || session->status() >= KVRSessionStatusFinished)
        return true;
    // Frames still counted as unordered cannot be shown yet: 4 decoded with 4 unordered is no
    // picture, 5 decoded with 4 unordered is one.
    return session->decodedFrameCount() > session->unorderedFrames();
}

bool KVRItem::isFinishedPlaying() const
{
    // A clip without a session has nothing left to play.
    return !m_session || m_session->isFinishedPlaying();
}

std::shared_ptr<platform::SampleBuffer> KVRItem::nextVideoSampleBuffer(std::chrono::nanoseconds decoderWaitLimit)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (!m_session)
        return nullptr;
    auto frame = m_session->nextVideoSampleBufferWaiting(decoderWaitLimit);
    const MediaTime remaining = m_session->remainingTime();
    {
        std::lock_guard lock(m_extendedItemDictionaryMutex);
        m_extendedItemDictionary.insert(kRemainingTimeKey, remaining.seconds());
        m_extendedItemDictionary.insert(kElapsedTimeKey, m_session->elapsedTime().seconds());
    }
    // Makes the disk report that decompressionSessionDidReadAllFrames() put off because too much
    // was left to play. A pull without a frame triggers it too, so that the next clip is still
    // asked for when the remaining time does not come down to the limit.
    if (m_checkRemainingTime && (!frame || remaining <= MediaTime(int64_t(kDiskReportRemainingSeconds), 1))) {
        // Cleared before the delegate is called, so that the report is made once.
        m_checkRemainingTime = false;
        reportFinishedUsingDisk();
        // The end of decoding was kept back while the disk report was due, so it is passed on
        // here. It has to come second: on the disk report the engine appends the next item, and on
        // this one it looks for the item after ours to let it read ahead. If decoding is still
        // going on, its own report comes later and is no longer kept back.
        if (m_session->status() == KVRSessionStatusFinished) {
            if (const auto target = delegate())
                target->itemFinishedUsingCPU(shared_from_this());
        }
    }
    return frame;
}

void KVRItem::reportFinishedUsingDisk()
{
    if (const auto target = delegate())
        target->itemFinishedUsingDisk(shared_from_this());
}

QString KVRItem::decompressionSessionDebugDescription() const
{
    if (const auto *session = dynamic_cast<const KVRDecompressionSession *>(m_session.get()))
        return session->debugDescription();
    return QString::asprintf("\nDecompression status: %i", int(decompressionStatus()));
}

int32_t KVRItem::diskReadPerformanceCpt()
{
    return m_session ? m_session->diskReadPerformanceCpt() : 0;
}

double KVRItem::diskReadPerformanceElapsedTime()
{
    return m_session ? m_session->diskReadPerformanceElapsedTime() : 0.0;
}

int32_t KVRItem::decompressionPerformanceCpt()
{
    return m_session ? m_session->decompressionPerformanceCpt() : 0;
}

double KVRItem::decompressionPerformanceElapsedTime()
{
    return m_session ? m_session->decompressionPerformanceElapsedTime() : 0.0;
}

// ---- the session's reports ---------------------------------------------------------------

void KVRItem::decompressionSessionDidInitialize(KVRSessionBase *session)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    const auto target = delegateForReportOf(session);
    if (!target)
        return;
    KVRFrameTrace::mark(KVRFrameTrace::Point::SessionOpened);
    // A session that is missing or not valid is reported without being set up; the engine then
    // sees isValid() false and asks for a replacement. A valid one is set up first, so that the
    // delegate hears of it with its size and timing in place.
    if (m_session && m_session->isValid())
        configureSession();
    target->itemIsInitialized(shared_from_this());
}

void KVRItem::configureSession()
{
    KVRSessionBase &session = *m_session;
    KVRLogController::logMessage(QString::asprintf("Item '%s' did initialize (read ahead:%.2fs)",
                                                   qUtf8Printable(itemFileName()), session.readAheadBufferInSeconds()),
                                 2, false);

    session.setOutputAudioStreamBasicDescription(m_asbd);
    if (m_itemDictionary.contains(keys::itemOutputVolume))
        session.setOutputVolume(m_itemDictionary.value(keys::itemOutputVolume).toDouble());

    const auto asset = session.asset();
    const int32_t assetType = asset ? asset->assetType() : int32_t(KVRAssetTypeNone);
    const bool isLive = dynamic_cast<KVRLiveInputSession *>(m_session.get()) != nullptr;

    // The item's own mode wins over the one given at creation. Presence is tested by the
    // conversion flag because 0 is a real mode (fill).
    bool hasMode = false;
    int32_t mode = m_itemDictionary.value(keys::itemResizeMode).toInt(&hasMode);
    if (!hasMode)
        mode = m_resizeMode;
    // A missing entry reads as 0, which decodedSize() takes as 4:3; only 1 means 16:9.
    const int32_t sdAspectRatio = m_itemDictionary.value(keys::itemSDAspectRatio).toInt();
    session.setDecompressSize(decodedSize(m_outputSize, mode, sdAspectRatio, session.displaySize(), assetType));

    // Comes after setDecompressSize(), because the rule goes by the size the session decodes to,
    // not by the clip's own.
    if (m_outputSize.width() == 720)
        m_reverseFieldOrder.store(
            shouldReverseFieldOrder(m_outputSize, session.decodedFrameSize(), session.fieldOrder()));

    // Goes ahead of the playback duration below, so that the value published there is read with
    // the still's length or the in and out points already set.
    configureTiming(assetType, isLive);

    if (m_itemDictionary.contains(keys::itemStartPosition))
        session.setStartPosition(m_itemDictionary.value(keys::itemStartPosition).toDouble());

    setExtendedValue(kPlaybackDurationKey, session.playbackDuration().seconds());
    int64_t timeScale = 0;
    int64_t frameDuration = 0;
    // Without usable timing in the dictionary the session keeps its own output frame duration.
    if (outputTiming(m_itemDictionary, &timeScale, &frameDuration))
        session.setOutputFrameDuration(MediaTime(frameDuration, int32_t(timeScale)));
    // Last on purpose: decoding must not begin before size, timing and start position are set. If
    // buffering has not been allowed yet, allowBufferingWithBufferFormat() starts it later.
    if (m_isAllowedToBuffer.load())
        session.startBuffering();
}

void KVRItem::configureTiming(int32_t assetType, bool isLive)
{
    KVRSessionBase &session = *m_session;
    int64_t timeScale = 0;
    int64_t frameDuration = 0;
    const bool timed = outputTiming(m_itemDictionary, &timeScale, &frameDuration);
    const auto asset = session.asset();

    // Sound takes its frame duration from the output, for instance 1001/30000 s, and then goes on
    // to the in and out points like any other file.
    if (assetType == KVRAssetTypeSound && timed && asset)
        asset->setFrameDuration(MediaTime(frameDuration, int32_t(timeScale)));

    // Type 8 never comes from a reader today; it is timed like a live clip.
    if (assetType == 8 || isLive || assetType == KVRAssetTypeImage) {
        // Stills and live clips get a length instead of in and out points, which are ignored for
        // them. Without usable output timing no length is set either.
        if (timed) {
            session.setDuration(
                stillDuration(timeScale, frameDuration, m_itemDictionary.value(keys::itemDuration).toDouble()));
            if (assetType == KVRAssetTypeImage && asset)
                asset->setFrameDuration(MediaTime(frameDuration, int32_t(timeScale)));
        }
        return;
    }
    // Set only when the key is there, so that a stored 0 is passed on while a missing point leaves
    // the session's own.
    if (m_itemDictionary.contains(keys::itemInPoint))
        session.setInPoint(m_itemDictionary.value(keys::itemInPoint).toDouble());
    if (m_itemDictionary.contains(keys::itemOutPoint))
        session.setOutPoint(m_itemDictionary.value(keys::itemOutPoint).toDouble());
}

void KVRItem::decompressionSessionIsReadyForPlayback(KVRSessionBase *session)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    const auto target = delegateForReportOf(session);
    if (!target)
        return;
    // A ready after a scrub starts the clip's reading over, and the end of
    // that reading will be reported anew. A ready that comes once reading
    // has already ended (its report may overtake the end's) leaves the disk
    // report due: nothing else would make it, and the next clip would never
    // be asked for.
    if (m_session->status() < KVRSessionStatusAllFramesRead)
        m_checkRemainingTime = false;
    target->itemIsReadyForPlayback(shared_from_this());
}

void KVRItem::decompressionSessionDidReadAllFrames(KVRSessionBase *session)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    const auto target = delegateForReportOf(session);
    if (!target)
        return;
    // The next clip may use the disk now, unless this one still has long to
    // play: its read-ahead would then start too early.
    if (m_session->remainingTime() <= MediaTime(int64_t(kDiskReportRemainingSeconds), 1)) {
        m_checkRemainingTime = false; // reported now, not again from the pull
        target->itemFinishedUsingDisk(shared_from_this());
    } else {
        // From now on nextVideoSampleBuffer() watches the remaining time and makes the report;
        // until then the end of decoding is kept back too.
        m_checkRemainingTime = true;
    }
}

void KVRItem::decompressionSessionDidDecompressAllFrames(KVRSessionBase *session)
{
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    const auto target = delegateForReportOf(session);
    if (!target)
        return;
    // A disk report still due carries this one with it.
    if (!m_checkRemainingTime)
        target->itemFinishedUsingCPU(shared_from_this());
}

bool KVRItem::shouldInverseFieldOrder()
{
    // The item's setting turns the automatic choice round rather than replacing it: if both ask
    // for a reversal they cancel out, and the fields stay as they are.
    const bool reverse = m_itemDictionary.value(keys::itemReverseFieldOrder).toBool();
    return m_reverseFieldOrder.load() ? !reverse : reverse;
}

void KVRItem::liveSessionDidNotReceiveAnyFramesSince(KVRSessionBase *session, double)
{
    // A live source that has gone silent is treated as a failed item, however long the silence:
    // the engine answers by asking for a forced item in its place.
    DISPATCH_ASSERT_QUEUE(m_delegateQueue);
    if (const auto target = delegateForReportOf(session))
        target->itemEncounteredUnrecoverableError(shared_from_this());
}
