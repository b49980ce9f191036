/*
 * Binds a playlist item to a live source found by name and derives its validation status, frame
 * rate and picture size from that source's input. File forms, copies and changes of the shared
 * source list all bind through setLiveSource, which moves the observers along. Changes in the
 * source reach observeValue, then sourceStateChanged, which switches to the main thread, then
 * applySourceState. The name is stored apart from the source, so an unbound item can bind when a
 * source of that name appears. m_liveMutex guards these two fields; m_bindingMutex spans a whole
 * rebinding.
 */
#include "playlist/LivePlaylistItem.h"

#include "KVRIOLib/Utilities/StringAdditions.h"
#include "KVRIOLib/decoding/KVRLiveSource.h"
#include "KVRIOLib/decoding/KVRLiveSourceController.h"
#include "playlist/PlaybackController.h"
#include "playlist/PlaybackServices.h"
#include "platform/Dispatch.h"
#include "platform/XmlElement.h"
#include "platform/XmlValue.h"

#include <QCoreApplication>

#include <mutex>

// Qt resources of a static library are registered by hand; outside any
// namespace, as Q_INIT_RESOURCE requires.
static void initLiveClipImageResources()
{
    Q_INIT_RESOURCE(LiveClipImages);
}

namespace {

using platform::ObservingOption;

// Contexts of the two kinds of observation.
const char kLiveSourcesContext = 'L';
// observeValue tells the contexts apart by address, so the letters carry no meaning, but the two
// must stay separate objects.
const char kSourceContext = 'S';

// The four paths observed on a bound source. A path added in setLiveSource must also be in its
// removal loop and in the destructor's, or an observer stays behind on the old source.
const QString kEnabledPath = QStringLiteral("enabled");
const QString kInputPath = QStringLiteral("input");
const QString kInputIsRunningPath = QStringLiteral("input.isRunning");
const QString kSelectedDisplayModePath = QStringLiteral("input.selectedDisplayMode");

KVRLiveSourceController &sourceList()
{
    return KVRLiveSourceController::sharedLiveSourceController();
}

using SourceList = QList<std::shared_ptr<KVRLiveSource>>;

} // namespace

LivePlaylistItem::LivePlaylistItem()
{
    initializeLiveProperties();
}

LivePlaylistItem::LivePlaylistItem(FromForm form)
    : PlaylistItem(form)
{
    initializeLiveProperties();
}

LivePlaylistItem::~LivePlaylistItem()
{
    // First: changes on other threads must not reach a half-destroyed item.
    stopObserving();
    sourceList().removeObserver(*this, KVRLiveSourceController::kLiveSourcesKey, &kLiveSourcesContext);
    if (const std::shared_ptr<KVRLiveSource> source = m_liveSource) {
        for (const QString &path : {kInputPath, kEnabledPath, kInputIsRunningPath, kSelectedDisplayModePath})
            source->removeObserver(*this, path, &kSourceContext);
    }
}

// Runs from the constructors and again from both init methods, after the base class has read its
// values. It therefore fills in the codec descriptions only where they are null, but always resets
// the name and the validation state.
void LivePlaylistItem::initializeLiveProperties()
{
    {
        std::lock_guard lock(m_liveMutex);
        m_liveSourceName = QStringLiteral("Untitled Source");
    }
    if (videoCodecDescription().isNull())
        setVideoCodecDescription(QStringLiteral("Live Input"));
    if (audioCodecDescription().isNull())
        setAudioCodecDescription(QStringLiteral("PCM"));
    // Set here because setLiveSource(nullptr) on an unbound item returns early and would not set
    // them.
    setValidationStatus(ValidationStatusOffline);
    setValidationErrorReason(ValidationReasonLiveInputNotPresent);
    // The flag keeps the second run from registering with the source list twice.
    if (!m_observingList) {
        m_observingList = true;
        // observeValue searches the new value on an insertion and the old value on a removal, so
        // both are asked for.
        sourceList().addObserver(*this, KVRLiveSourceController::kLiveSourcesKey,
                                 ObservingOption::New | ObservingOption::Old, &kLiveSourcesContext);
    }
}

// The image is loaded at the first call and kept; later calls return copies that share its pixels.
// The resources must be registered before the path is opened, or the image would be null.
QImage LivePlaylistItem::bigLiveClipImage()
{
    static const QImage image = [] {
        static std::once_flag once;
        std::call_once(once, initLiveClipImageResources);
        return QImage(QStringLiteral(":/images/Live"));
    }();
    return image;
}

QImage LivePlaylistItem::smallLiveClipImage()
{
    static const QImage image = [] {
        static std::once_flag once;
        std::call_once(once, initLiveClipImageResources);
        return QImage(QStringLiteral(":/images/SmallLiveClipImage"));
    }();
    return image;
}

// --- Binding -----------------------------------------------------------------------

std::shared_ptr<KVRLiveSource> LivePlaylistItem::liveSource() const
{
    std::lock_guard lock(m_liveMutex);
    return m_liveSource;
}

void LivePlaylistItem::setLiveSource(const std::shared_ptr<KVRLiveSource> &source)
{
    // Held for the whole change, so that two threads binding at once cannot mix up their removing
    // and adding of observers.
    std::lock_guard binding(m_bindingMutex);
    const std::shared_ptr<KVRLiveSource> previous = liveSource();
    // Binding the same source again must not add its observers a second time.
    if (source == previous)
        return;
    if (previous) {
        for (const QString &path : {kEnabledPath, kInputPath, kInputIsRunningPath, kSelectedDisplayModePath})
            previous->removeObserver(*this, path, &kSourceContext);
    }
    // The notifications stay outside m_liveMutex, because an observer may call liveSource(), which
    // takes that lock.
    willChange(kLiveSourceKey);
    {
        std::lock_guard lock(m_liveMutex);
        m_liveSource = source;
    }
    didChange(kLiveSourceKey);
    // Unbinding leaves the stored name alone; observeValue needs it to find the source when it
    // comes back.
    if (source)
        setLiveSourceName(source->displayName());
    // When unbinding, no initial observer call follows, so this is what turns the item offline.
    updateValidationStatus();
    if (source) {
        // The initial calls bring validation and the media values up to date.
        source->addObserver(*this, kInputPath, ObservingOption::Initial, &kSourceContext);
        // No initial call here or for the running state: applySourceState reads both anyway when
        // the input path's initial call comes.
        source->addObserver(*this, kEnabledPath, {}, &kSourceContext);
        source->addObserver(*this, kInputIsRunningPath, {}, &kSourceContext);
        source->addObserver(*this, kSelectedDisplayModePath, ObservingOption::Initial, &kSourceContext);
    }
}

QString LivePlaylistItem::storedLiveSourceName() const
{
    std::lock_guard lock(m_liveMutex);
    return m_liveSourceName;
}

// A bound source's current display name wins over the stored one, which dates from the binding or
// from a later setLiveSourceName.
QString LivePlaylistItem::liveSourceName() const
{
    if (const std::shared_ptr<KVRLiveSource> source = liveSource())
        return source->displayName();
    return storedLiveSourceName();
}

void LivePlaylistItem::setLiveSourceName(const QString &name)
{
    willChange(kLiveSourceNameKey);
    {
        std::lock_guard lock(m_liveMutex);
        m_liveSourceName = name;
    }
    didChange(kLiveSourceNameKey);
}

void LivePlaylistItem::updateValidationStatus()
{
    sourceStateChanged(false);
}

// Runs applySourceState at once on the main thread, or when there is no application object whose
// event loop could run a queued block; otherwise it queues the call.
void LivePlaylistItem::sourceStateChanged(bool withMediaValues)
{
    const platform::DispatchQueuePtr main = platform::Dispatch::mainQueue();
    if (main->isCurrent() || !QCoreApplication::instance()) {
        applySourceState(withMediaValues);
        return;
    }
    // From a capture or device thread: the fields and the player belong to
    // the main thread. The block reads the state the source has when it runs.
    const std::weak_ptr<LivePlaylistItem> weakSelf = weak_from_this();
    // The weak pointer lets the item be destroyed while the block waits; the block then does
    // nothing.
    main->async([weakSelf, withMediaValues] {
        if (const std::shared_ptr<LivePlaylistItem> self = weakSelf.lock())
            self->applySourceState(withMediaValues);
    });
}

void LivePlaylistItem::applySourceState(bool withMediaValues)
{
    // These shared pointers keep one source, input and mode alive throughout, even if another
    // thread rebinds the item meanwhile.
    const std::shared_ptr<KVRLiveSource> source = liveSource();
    const std::shared_ptr<KVRDeviceInput> input = source ? source->input() : nullptr;
    const std::shared_ptr<const KVRDeviceDisplayMode> mode = input ? input->selectedDisplayMode() : nullptr;

    int32_t status = ValidationStatusOffline;
    int32_t reason = ValidationReasonNone;
    // The first failing condition gives the reason: a disabled source whose input is also stopped
    // reports the disabled source. An input implies a source, so the next branch may use source
    // unchecked.
    if (!input) {
        reason = ValidationReasonLiveInputNotPresent;
    } else if (!source->isEnabled()) {
        reason = ValidationReasonLiveSourceDisabled;
    } else if (!input->isRunning()) {
        reason = ValidationReasonLiveInputNotRunning;
    } else {
        // The first output's player decides; without a player or a format
        // there is nothing the input could be played on.
        PlaybackServices *services = PlaybackServices::shared();
        PlaybackController *player = services ? services->videoPlayer() : nullptr;
        if (!player || !mode || !player->isDisplayModeValidForLiveInput(*mode))
            reason = ValidationReasonLiveInputFormatNotValid;
        else
            status = ValidationStatusValid;
    }
    // The setters are called only for a real change, since several source notifications can lead
    // to the same result.
    if (validationStatus() != status)
        setValidationStatus(status);
    if (validationErrorReason() != reason)
        setValidationErrorReason(reason);

    // A format without a frame duration (none selected yet) keeps the values
    // the item had.
    if (withMediaValues && mode && mode->frameDuration() > 0) {
        // Dividing as double keeps fractional rates: 30000 / 1001 gives about 29.97, not 29.
        const double framesPerSecond = double(mode->timeScale()) / double(mode->frameDuration());
        if (this->framesPerSecond() != framesPerSecond)
            setFramesPerSecond(framesPerSecond);
        const QSizeF size(mode->width(), mode->height());
        if (mediaFileDisplaySize() != size)
            setMediaFileDisplaySize(size);
    }
}

void LivePlaylistItem::observeValue(const QString &keyPath, platform::Observable &, const platform::ObservedChange &change,
                                    const void *context)
{
    if (context == &kLiveSourcesContext) {
        switch (change.kind) {
        case platform::ChangeKind::Setting:
        case platform::ChangeKind::Insertion: {
            // The first new source of the item's name; none leaves the binding.
            const QString name = storedLiveSourceName();
            // The stored name is compared rather than liveSourceName(), which would give the bound
            // source's own name.
            for (const std::shared_ptr<KVRLiveSource> &source : change.newValue.value<SourceList>()) {
                if (source && source->displayName() == name) {
                    setLiveSource(source);
                    break;
                }
            }
            break;
        }
        case platform::ChangeKind::Removal: {
            const std::shared_ptr<KVRLiveSource> bound = liveSource();
            // The removal of other sources leaves the binding alone.
            if (bound && change.oldValue.value<SourceList>().contains(bound))
                setLiveSource(nullptr);
            break;
        }
        case platform::ChangeKind::Replacement:
            break;
        }
        return;
    }
    if (context == &kSourceContext) {
        // Only a change of display mode refreshes frame rate and size; the other paths affect
        // validation alone.
        sourceStateChanged(keyPath == kSelectedDisplayModePath);
        return;
    }
}

// --- Copies and file forms ------------------------------------------------------------

std::shared_ptr<PlaylistItem> LivePlaylistItem::newItemOfSameClass() const
{
    return std::make_shared<LivePlaylistItem>();
}

std::shared_ptr<PlaylistItem> LivePlaylistItem::copy() const
{
    const std::shared_ptr<PlaylistItem> item = PlaylistItem::copy();
    // The cast relies on the copy being of the class that newItemOfSameClass makes.
    auto *live = static_cast<LivePlaylistItem *>(item.get());
    live->setLiveSource(liveSource());
    // Must follow setLiveSource, which overwrites the name. If a source bound as "Cam 1" is now
    // called "Cam A", the copy would otherwise store "Cam A" while the original keeps "Cam 1".
    live->setLiveSourceName(storedLiveSourceName());
    return item;
}

QVariantMap LivePlaylistItem::dictionary() const
{
    QVariantMap dictionary = PlaylistItem::dictionary();
    const QString name = storedLiveSourceName();
    // Only a null name is left out; an empty one is still written.
    if (!name.isNull())
        dictionary.insert(kLiveSourceNameKey, name);
    return dictionary;
}

platform::XmlElement LivePlaylistItem::XMLElement() const
{
    platform::XmlElement element = PlaylistItem::XMLElement();
    const QString name = storedLiveSourceName();
    if (!name.isNull())
        element.appendChild(kLiveSourceNameKey, StringAdditions::validXMLString(name));
    return element;
}

void LivePlaylistItem::initWithDictionary(const QVariantMap &dictionary)
{
    PlaylistItem::initWithDictionary(dictionary);
    initializeLiveProperties();
    const QVariant name = dictionary.value(kLiveSourceNameKey);
    if (name.typeId() == QMetaType::QString) {
        // The name goes in before the lookup, so it stays for a later binding if no source has it
        // yet. A value that is not a string leaves the default name and no binding.
        setLiveSourceName(name.toString());
        setLiveSource(sourceList().sourceWithName(name.toString()));
    }
}

void LivePlaylistItem::initWithXMLElement(const platform::XmlElement &element, int32_t majorVersion,
                                          int32_t minorVersion)
{
    PlaylistItem::initWithXMLElement(element, majorVersion, minorVersion);
    initializeLiveProperties();
    if (const std::optional<QString> name = element.childText(kLiveSourceNameKey))
        setLiveSourceName(*name);
    // A live item plays for its stored duration: in and out points do not count.
    if (const std::optional<QString> text = element.childText(QStringLiteral("fileDurationInSeconds"))) {
        // Text that does not start with a number gives 0, and both durations become 0.
        const double seconds = platform::XmlValue::toDouble(*text);
        setMediaFileDurationInSeconds(seconds);
        setDurationInSeconds(seconds);
    }
    // Looks up whatever name is stored by now, which is the default one when the element has none.
    setLiveSource(sourceList().sourceWithName(storedLiveSourceName()));
}

// --- Derived values and observation -------------------------------------------------------

QString LivePlaylistItem::subTitle() const
{
    const QString name = liveSourceName();
    return name.isNull() ? PlaylistItem::subTitle() : name;
}

QString LivePlaylistItem::contentDescription() const
{
    const std::shared_ptr<KVRLiveSource> source = liveSource();
    return source ? source->inputDescription() : QLatin1String("");
}

QImage LivePlaylistItem::thumbnailImage() const
{
    return bigLiveClipImage();
}

QVariant LivePlaylistItem::valueForKey(const QString &key) const
{
    if (key == kLiveSourceNameKey)
        return liveSourceName();
    if (key == kLiveSourceKey)
        return QVariant::fromValue(liveSource());
    return PlaylistItem::valueForKey(key);
}

// Gives the bound source itself, the object that paths such as "liveSource.displayName" lead into;
// null while unbound.
std::shared_ptr<platform::Observable> LivePlaylistItem::observableForKey(const QString &key) const
{
    if (key == kLiveSourceKey)
        return liveSource();
    return PlaylistItem::observableForKey(key);
}

QStringList LivePlaylistItem::keyPathsAffectingKey(const QString &key) const
{
    if (key == QLatin1String("contentDescription"))
        return {QStringLiteral("liveSource.inputDescription")};
    // subTitle() shows the source's display name when bound and the stored name otherwise, so it
    // depends on both and on the binding.
    if (key == QLatin1String("subTitle"))
        return {kLiveSourceNameKey, kLiveSourceKey, QStringLiteral("liveSource.displayName")};
    return PlaylistItem::keyPathsAffectingKey(key);
}
