// KVRCGLiveItem: creation, the binding to a live source and its
// observation, validity, playback, the data source's dictionary, the "live"
// element, the undo keys and the observable keys.

#include "KVRIOLib/graphics/KVRCGLiveItem.h"

#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "KVRIOLib/graphics/KVRCGProjectInterface.h"
#include "KVRIOLib/media/KVRDeviceDisplayMode.h"
#include "KVRIOLib/media/KVRItemDictionary.h"
#include "KVRIOLib/player/KVRQueuePlayer.h"
#include "KVRIOLib/render/KVRConsole.h"
#include "platform/Dispatch.h"

#include <QCoreApplication>

#include <cmath>

namespace {

namespace Keys = KVRItemDictionary;
using platform::ObservingOption;
using SourceList = QList<std::shared_ptr<KVRLiveSource>>;

// Contexts of the two observations.
const char kLiveSourcesContext = 'L';
// observeValue() tells the two observations apart by the addresses of these constants; the letters
// themselves are not read.
const char kIsRunningContext = 'R';

const QString kInputIsRunningPath = QStringLiteral("input.isRunning");
const QString kContentDescriptionKey = QStringLiteral("contentDescription");
const QString kSubTitleKey = QStringLiteral("subTitle");

KVRLiveSourceController &sourceList()
{
    return KVRLiveSourceController::sharedLiveSourceController();
}

// Without an application object whatever thread is calling counts as the main one, so
// observeValue() applies changes directly and the assertion in setLiveSource() holds.
bool onMainThread()
{
    return platform::Dispatch::mainQueue()->isCurrent() || !QCoreApplication::instance();
}

// A null text stays null; any other text is compared by value, so that an
// empty name and no name differ.
bool sameText(const QString &a, const QString &b)
{
    return a.isNull() == b.isNull() && a == b;
}

} // namespace

// --- Creation ------------------------------------------------------------------------------

KVRCGLiveItem::KVRCGLiveItem(ConstructionKey key) : KVRCGMovieItem(key)
{
}

KVRCGLiveItem::~KVRCGLiveItem()
{
    // Without an observer nothing was ever registered, since both registrations are made only when
    // one exists.
    if (!m_observer)
        return;
    // First: a change on another thread must not reach a half-destroyed item.
    m_observer->end();
    // Observer, key and context have to match those given to addObserver() in
    // initializeLiveProperties().
    sourceList().removeObserver(*m_observer, KVRLiveSourceController::kLiveSourcesKey, &kLiveSourcesContext);
    stopObservingSource(m_observedSource);
}

void KVRCGLiveItem::init()
{
    // The base class goes first, so that the live values set next override its own, such as
    // stay-forever and the validity status.
    KVRCGMovieItem::init();
    initializeLiveProperties();
}

void KVRCGLiveItem::initializeLiveProperties()
{
    {
        // The lock ends with this block. The setters further down may notify observers, and those
        // can read properties that take the same lock.
        std::lock_guard lock(m_liveLock);
        m_liveSourceName = QStringLiteral("Untitled Source");
        // Only an empty description is filled in, so one that is already set survives, whereas the
        // name above is reset each time.
        if (m_videoCodecDescription.isEmpty())
            m_videoCodecDescription = QStringLiteral("Live Input");
        if (m_audioCodecDescription.isEmpty())
            m_audioCodecDescription = QStringLiteral("PCM");
    }
    m_startWhenGLContext.store(false);
    // A live input has no length of its own, so duration() reports the stay-forever constant until
    // the project stops.
    setStayForever(true);
    // Offline until bound, without the offline row's red outline: the item
    // draws as created until it is first validated.
    storeValidityStatus(Offline);
    setValidationErrorReason(ReasonLiveInputNotPresent);
    // Guards against a second registration if this runs again.
    if (!m_observer) {
        // weak_from_this() yields an empty pointer until a shared_ptr owns the item, so this
        // cannot move into the constructor. With an empty pointer observeValue() would drop every
        // change.
        m_observer = std::make_unique<LiveObserver>(weak_from_this());
        // Both values are requested because observeValue() reads the new one for insertions and
        // the old one for removals.
        sourceList().addObserver(*m_observer, KVRLiveSourceController::kLiveSourcesKey,
                                 ObservingOption::New | ObservingOption::Old, &kLiveSourcesContext);
    }
}

QImage KVRCGLiveItem::iconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("LiveItemOffState"));
}

QImage KVRCGLiveItem::selectedIconImage() const
{
    return KVRCGItem::applicationImage(QStringLiteral("LiveItemOnState"));
}

// --- The source ----------------------------------------------------------------------------

QString KVRCGLiveItem::storedLiveSourceName() const
{
    std::lock_guard lock(m_liveLock);
    return m_liveSourceName;
}

QString KVRCGLiveItem::liveSourceName() const
{
    // A bound source's current name wins; the stored one serves only while nothing is bound.
    if (const std::shared_ptr<KVRLiveSource> source = liveSource())
        return source->displayName();
    return storedLiveSourceName();
}

void KVRCGLiveItem::setLiveSourceName(const QString &name)
{
    // Compared with the stored name rather than liveSourceName(), which would answer with the
    // bound source's name and could hide a stale stored one.
    if (sameText(name, storedLiveSourceName()))
        return;
    // Both notifications are sent outside the lock, so an observer can read the name back without
    // waiting on a lock this thread already holds.
    willChange(kLiveSourceNameKey);
    {
        std::lock_guard lock(m_liveLock);
        m_liveSourceName = name;
    }
    didChange(kLiveSourceNameKey);
}

std::shared_ptr<KVRLiveSource> KVRCGLiveItem::liveSource() const
{
    // The returned copy shares ownership, so the caller can go on using the source after another
    // one has been bound.
    std::lock_guard lock(m_liveLock);
    return m_liveSource;
}

void KVRCGLiveItem::stopObservingSource(const std::shared_ptr<KVRLiveSource> &source)
{
    // Accepts a null source, so callers need not check whether anything is observed.
    if (source && m_observer)
        source->removeObserver(*m_observer, kInputIsRunningPath, &kIsRunningContext);
}

void KVRCGLiveItem::setLiveSource(const std::shared_ptr<KVRLiveSource> &source)
{
    Q_ASSERT(onMainThread());
    // Comes before the equality test, so that setting the same source again still raises the flag.
    setShouldReturnNextItem(true);
    if (source == liveSource())
        return;
    // m_observedSource records the source on which the observation was actually made. It has to be
    // released before the reference is dropped, or the old source would keep reporting to this
    // item.
    stopObservingSource(m_observedSource);
    m_observedSource.reset();
    willChange(kLiveSourceKey);
    {
        std::lock_guard lock(m_liveLock);
        m_liveSource = source;
    }
    didChange(kLiveSourceKey);
    // Unbinding keeps the stored name on purpose. If a source called "Cam A" disappears, the name
    // remains and liveSourcesDidChange() can bind the item again when a source with that name is
    // added.
    if (source)
        setLiveSourceName(source->displayName());
    // The rate has to be refreshed before the validity, which compares it with the project's rate.
    updateFrameRateAndNaturalSizeBasedOnDisplayMode();
    updateValidityStatus();
    if (source && m_observer) {
        // The initial call brings frame rate, size and validity up to date
        // once more, from the state the input has now.
        m_observedSource = source;
        // Recorded above before registering, because the initial call arrives during addObserver()
        // and the record should already be right by then.
        source->addObserver(*m_observer, kInputIsRunningPath, ObservingOption::Initial, &kIsRunningContext);
    }
}

void KVRCGLiveItem::updateFrameRateAndNaturalSizeBasedOnDisplayMode()
{
    const std::shared_ptr<KVRLiveSource> source = liveSource();
    const std::shared_ptr<KVRDeviceInput> input = source ? source->input() : nullptr;
    // Any missing link, whether source, input or mode, ends in null here, and the item then keeps
    // its previous rate and size.
    const std::shared_ptr<const KVRDeviceDisplayMode> mode = input ? input->selectedDisplayMode() : nullptr;
    // A mode without a frame duration has no rate to take.
    if (!mode || mode->frameDuration() <= 0)
        return;
    // A time scale of 30000 with a frame duration of 1001 gives about 29.97 frames per second.
    setFramesPerSeconds(double(mode->timeScale()) / double(mode->frameDuration()));
    setNaturalSize(QSizeF(mode->width(), mode->height()));
}

QString KVRCGLiveItem::videoCodecDescription() const
{
    std::lock_guard lock(m_liveLock);
    return m_videoCodecDescription;
}

void KVRCGLiveItem::setVideoCodecDescription(const QString &text)
{
    // Unlike the name setter, this one does not compare first, so observers are notified even when
    // the text stays the same.
    willChange(kVideoCodecDescriptionKey);
    {
        std::lock_guard lock(m_liveLock);
        m_videoCodecDescription = text;
    }
    didChange(kVideoCodecDescriptionKey);
}

QString KVRCGLiveItem::audioCodecDescription() const
{
    std::lock_guard lock(m_liveLock);
    return m_audioCodecDescription;
}

void KVRCGLiveItem::setAudioCodecDescription(const QString &text)
{
    willChange(kAudioCodecDescriptionKey);
    {
        std::lock_guard lock(m_liveLock);
        m_audioCodecDescription = text;
    }
    didChange(kAudioCodecDescriptionKey);
}

QString KVRCGLiveItem::contentDescription() const
{
    const std::shared_ptr<KVRLiveSource> source = liveSource();
    // Without a source the result is empty but not null.
    return source ? source->inputDescription() : QStringLiteral("");
}

QString KVRCGLiveItem::subTitle() const
{
    return liveSourceName();
}

// --- Observation ----------------------------------------------------------------------------

void KVRCGLiveItem::LiveObserver::observeValue(const QString &, platform::Observable &,
                                               const platform::ObservedChange &change, const void *context)
{
    // The change is first turned into a closure, so that the same work can either run at once or
    // be queued for the main thread.
    std::function<void(KVRCGLiveItem &)> apply;
    if (context == &kLiveSourcesContext) {
        switch (change.kind) {
        case platform::ChangeKind::Setting:
        case platform::ChangeKind::Insertion: {
            // Captured by value, since the change is only passed by reference and a queued block
            // may run after this call has returned.
            const SourceList added = change.newValue.value<SourceList>();
            apply = [added](KVRCGLiveItem &item) { item.liveSourcesDidChange(true, added); };
            break;
        }
        case platform::ChangeKind::Removal: {
            // For a removal the affected sources are in the old value.
            const SourceList removed = change.oldValue.value<SourceList>();
            apply = [removed](KVRCGLiveItem &item) { item.liveSourcesDidChange(false, removed); };
            break;
        }
        // Replacements are ignored: the binding and the stored name stay as they are.
        case platform::ChangeKind::Replacement:
            return;
        }
    } else if (context == &kIsRunningContext) {
        apply = [](KVRCGLiveItem &item) { item.inputRunningStateDidChange(); };
    } else {
        return;
    }
    if (onMainThread()) {
        // lock() fails once the last owner is gone, and the change is then dropped. The cast holds
        // because the observer is created with the weak pointer of a KVRCGLiveItem.
        if (const std::shared_ptr<KVRCGItem> item = m_item.lock())
            apply(static_cast<KVRCGLiveItem &>(*item));
        return;
    }
    // From a capture, plug-in or editing thread: the item's state belongs to
    // the main thread. The block does not keep the item alive, so it never
    // becomes the item's last owner on this thread either.
    platform::Dispatch::mainQueue()->async([weakItem = m_item, apply] {
        if (const std::shared_ptr<KVRCGItem> item = weakItem.lock())
            apply(static_cast<KVRCGLiveItem &>(*item));
    });
}

void KVRCGLiveItem::liveSourcesDidChange(bool added, const QList<std::shared_ptr<KVRLiveSource>> &sources)
{
    if (added) {
        // Matching is by stored name and the first hit wins. An item naming "Cam 2" ignores an
        // added "Cam 1". If the match is already bound, setLiveSource() returns early.
        const QString name = storedLiveSourceName();
        for (const std::shared_ptr<KVRLiveSource> &source : sources) {
            if (source && source->displayName() == name) {
                setLiveSource(source);
                return;
            }
        }
        return;
    }
    // Removal goes by object identity, not by name, so losing another source with the same name
    // leaves the binding intact.
    const std::shared_ptr<KVRLiveSource> bound = liveSource();
    if (bound && sources.contains(bound))
        setLiveSource(nullptr);
}

void KVRCGLiveItem::inputRunningStateDidChange()
{
    // Same order as in setLiveSource(): an input that starts running may bring a new rate, which
    // the validity check has to see.
    updateFrameRateAndNaturalSizeBasedOnDisplayMode();
    updateValidityStatus();
}

// --- Validity ---------------------------------------------------------------------------------

void KVRCGLiveItem::updateValidityStatus()
{
    const std::shared_ptr<KVRLiveSource> source = liveSource();
    const std::shared_ptr<KVRDeviceInput> input = source ? source->input() : nullptr;
    // The first three cases below share this status and differ only in their reason. They are
    // tested from the outside in, so a disabled source is reported as disabled whether or not its
    // input runs.
    uint64_t status = Offline;
    int32_t reason = ReasonNone;
    // A null source also leaves the input null, so the branches below can use source without
    // testing it again.
    if (!input) {
        reason = ReasonLiveInputNotPresent;
    } else if (!source->isEnabled()) {
        reason = ReasonLiveSourceDisabled;
    } else if (!input->isRunning()) {
        reason = ReasonLiveInputNotRunning;
    } else {
        const std::shared_ptr<KVRCGProjectInterface> project = CGProject();
        const KVRDisplayMode::Ptr mode = project ? project->displayMode() : nullptr;
        // Without a project or display mode the rate counts as 0, so a running input at 25 frames
        // per second ends up as DifferentFrameRate.
        const double projectRate = mode ? mode->frameRate() : 0.0;
        // The tolerance absorbs rounding but keeps neighbouring rates apart: 30000/1001 against
        // 29.97 is Valid, while 29.97 against 30 differs by 0.03 and is not.
        status = std::fabs(framesPerSeconds() - projectRate) < 0.01 ? Valid : DifferentFrameRate;
    }
    // Has to be stored before the playback decisions below, because readyToUseQueuePlayer() and
    // isValid() read it back.
    setValidityStatus(status);
    setValidationErrorReason(reason);
    // A project never waits for an input it cannot show.
    if (reason != ReasonNone)
        setIsReadyForPlayback(true);
    // An auto-starting item starts now if source, validity and context are all there. If only the
    // context is missing, the start is noted and setOpenGLContext() carries it out.
    if (!shouldAutoStart())
        return;
    // An item told not to start by itself never waits to start either.
    if (readyToUseQueuePlayer())
        startPlayback();
    else if (source && isValid() && !openGLContext())
        m_startWhenGLContext.store(true);
}

void KVRCGLiveItem::setValidationErrorReason(int32_t reason)
{
    willChange(kValidationErrorReasonKey);
    KVRCGMovieItem::setValidationErrorReason(reason);
    didChange(kValidationErrorReasonKey);
    // Set for ReasonNone as well, so that the text of an earlier error is replaced.
    setErrorDescription(KVRLiveSource::stringFromValidationErrorReason(reason));
}

bool KVRCGLiveItem::isValid() const
{
    const uint64_t status = validityStatus();
    // A differing frame rate is only a warning: the item still counts as valid and can play.
    return status == Valid || status == DifferentFrameRate;
}

bool KVRCGLiveItem::infoAvailable() const
{
    const std::shared_ptr<KVRLiveSource> source = liveSource();
    const std::shared_ptr<KVRDeviceInput> input = source ? source->input() : nullptr;
    // A selected display mode is enough; the input does not have to be running.
    return input && input->selectedDisplayMode() != nullptr;
}

void KVRCGLiveItem::loadMediaInfoWithCompletionHandler(std::function<void(const QVariantMap &)> handler)
{
    // There is nothing to load, so the handler gets an empty map before this call returns. A null
    // handler is allowed.
    if (handler)
        handler(QVariantMap());
}

// --- Playback -----------------------------------------------------------------------------------

bool KVRCGLiveItem::readyToUseQueuePlayer() const
{
    // The common gate for prepare, start and resume. All three parts can change independently, so
    // it is evaluated anew on each call.
    return liveSource() && isValid() && openGLContext();
}

void KVRCGLiveItem::prepare()
{
    if (!readyToUseQueuePlayer()) {
        // Reports ready even though nothing was prepared, so that the project does not wait for an
        // item that cannot play yet.
        setIsReadyForPlayback(true);
        return;
    }
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->prepare();
}

void KVRCGLiveItem::startPlayback()
{
    if (!readyToUseQueuePlayer())
        return;
    KVRConsole::log(QStringLiteral("Starting Live Playback"));
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->startPlayback();
}

void KVRCGLiveItem::resumePlayback()
{
    // Resuming also demands readiness, which startPlayback() does not check.
    if (!readyToUseQueuePlayer() || !isReadyForPlayback())
        return;
    if (const std::shared_ptr<KVRQueuePlayer> player = queuePlayer())
        player->play();
}

void KVRCGLiveItem::setOpenGLContext(std::shared_ptr<KVROpenGLContext> context)
{
    // The base class has to store the context first, because startPlayback() checks
    // openGLContext() and would otherwise return without starting.
    KVRCGMovieItem::setOpenGLContext(std::move(context));
    // Reads and clears the flag in one atomic step, so a pending start is used up at most once.
    if (m_startWhenGLContext.exchange(false))
        startPlayback();
}

QVariantMap KVRCGLiveItem::nextItemDictionary() const
{
    // Fetched before the lock is taken, so base class code never runs while m_liveLock is held.
    QVariantMap dictionary = KVRCGMovieItem::nextItemDictionary();
    dictionary.insert(Keys::itemIsLiveInput, true);
    // A live item has no length to give, so -1 stands in for the duration, as it does in endTime()
    // for stay-forever items.
    dictionary.insert(Keys::itemDuration, int32_t(-1));
    std::lock_guard lock(m_liveLock);
    // The members are read directly because storedLiveSourceName() and liveSource() would take the
    // lock already held here.
    if (!m_liveSourceName.isNull())
        dictionary.insert(Keys::itemDisplayName, m_liveSourceName);
    if (m_liveSource)
        dictionary.insert(Keys::itemLiveSource, QVariant::fromValue(m_liveSource));
    return dictionary;
}

// --- The "live" element -------------------------------------------------------------------------

platform::XmlElement KVRCGLiveItem::XMLElement() const
{
    platform::XmlElement element = KVRCGMovieItem::XMLElement();
    element.setName(CGItemTypeKey());
    // The stored name is saved, so the element still names its source when that source is not
    // bound. A null name writes no child at all, while an empty one does.
    const QString name = storedLiveSourceName();
    if (!name.isNull())
        element.appendChild(kLiveSourceNameKey, name);
    return element;
}

bool KVRCGLiveItem::initWithXMLElement(const platform::XmlElement &element,
                                       const std::weak_ptr<KVRCGProjectInterface> &project, platform::Error *outError)
{
    if (!KVRCGMovieItem::initWithXMLElement(element, project, outError))
        return false;
    // If the child is absent, the name set earlier stays in place.
    if (const std::optional<QString> name = element.childText(kLiveSourceNameKey))
        setLiveSourceName(*name);
    // The name has to be set first, since it is the lookup key. If the lookup finds no source, the
    // item stays unbound under that name until liveSourcesDidChange() sees a match.
    setLiveSource(sourceList().sourceWithName(storedLiveSourceName()));
    return true;
}

// --- Undo and observable keys -------------------------------------------------------------------

QSet<QString> KVRCGLiveItem::keysForValuesToObserveForUndo() const
{
    QSet<QString> keys = KVRCGMovieItem::keysForValuesToObserveForUndo();
    // The name needs no entry here for a change of source, because setLiveSource() updates it from
    // the source it binds.
    keys.insert(kLiveSourceKey);
    return keys;
}

QString KVRCGLiveItem::presentablePropertyNameForKey(const QString &key) const
{
    if (key == kLiveSourceKey)
        return QStringLiteral("Selected Live Source");
    return KVRCGMovieItem::presentablePropertyNameForKey(key);
}

bool KVRCGLiveItem::setValueForKey(const QString &key, const QVariant &value)
{
    if (key == kLiveSourceKey) {
        // Undo puts back the source the item had, or none.
        if (value.isValid() && !value.canConvert<std::shared_ptr<KVRLiveSource>>())
            return KVRCGMovieItem::setValueForKey(key, value);
        // An invalid value converts to a null pointer and so unbinds the item. Values of a foreign
        // type have already gone to the base class.
        setLiveSource(value.value<std::shared_ptr<KVRLiveSource>>());
        return true;
    }
    // Only real strings are accepted; other types fall through to the base class instead of being
    // converted.
    if (key == kLiveSourceNameKey && value.typeId() == QMetaType::QString) {
        setLiveSourceName(value.toString());
        return true;
    }
    return KVRCGMovieItem::setValueForKey(key, value);
}

QVariant KVRCGLiveItem::valueForKey(const QString &key) const
{
    // Gives the displayed name, which can differ from the stored one while a source is bound.
    if (key == kLiveSourceNameKey)
        return QVariant(liveSourceName());
    if (key == kLiveSourceKey)
        return QVariant::fromValue(liveSource());
    if (key == kVideoCodecDescriptionKey)
        return QVariant(videoCodecDescription());
    if (key == kAudioCodecDescriptionKey)
        return QVariant(audioCodecDescription());
    if (key == kValidationErrorReasonKey)
        return QVariant(validationErrorReason());
    if (key == kContentDescriptionKey)
        return QVariant(contentDescription());
    if (key == kSubTitleKey)
        return QVariant(subTitle());
    return KVRCGMovieItem::valueForKey(key);
}

std::shared_ptr<platform::Observable> KVRCGLiveItem::observableForKey(const QString &key) const
{
    // Handing out the source itself lets key paths such as liveSource.displayName continue into
    // it. Without a source the result is null.
    if (key == kLiveSourceKey)
        return liveSource();
    return KVRCGMovieItem::observableForKey(key);
}

QStringList KVRCGLiveItem::keyPathsAffectingKey(const QString &key) const
{
    if (key == kContentDescriptionKey)
        return {QStringLiteral("liveSource.inputDescription")};
    // The subtitle comes from liveSourceName(), which chooses between the stored name and the
    // bound source's name, so a change to either one or to the binding affects it.
    if (key == kSubTitleKey)
        return {kLiveSourceNameKey, kLiveSourceKey, QStringLiteral("liveSource.displayName")};
    return KVRCGMovieItem::keyPathsAffectingKey(key);
}
