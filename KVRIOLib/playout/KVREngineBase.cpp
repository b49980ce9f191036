#include "KVRIOLib/playout/KVREngineBase.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/devices/KVRDeviceController.h"
#include "KVRIOLib/playout/KVRNexavoLink.h"

#include <QImage>
#include <QImageReader>

#include <malloc.h>

#include <mutex>

namespace {

// Every clip an engine plays brings buffers of a frame or more (the
// decoder's pictures, the audio ring, the reader's pages), made on one
// worker thread and freed on another when the clip goes. The C library
// raises its threshold for mapping an allocation of its own as soon as
// such a buffer is freed, and from then on puts the next ones in its
// per-thread heaps, which keep what is freed: a process that plays clip
// after clip grows by a fraction of a megabyte a frame. A fixed threshold
// keeps every large buffer mapped on its own and handed back when freed.
constexpr int kLargeAllocationBytes = 128 * 1024;

// Under AddressSanitizer its own allocator serves every allocation and turns
// each allocator setting down: there is no threshold to fix, and no fault to
// log.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAllocatorTakesSettings = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAllocatorTakesSettings = false;
#else
constexpr bool kAllocatorTakesSettings = true;
#endif
#else
constexpr bool kAllocatorTakesSettings = true;
#endif

void keepLargeBuffersOutOfTheHeaps()
{
    if constexpr (!kAllocatorTakesSettings)
        return;
    static std::once_flag once;
    std::call_once(once, [] {
        if (mallopt(M_MMAP_THRESHOLD, kLargeAllocationBytes) != 1)
            KVRLogController::logMessage(QStringLiteral("Could not fix the allocation threshold of the frame buffers"),
                                         1, false);
    });
}

} // namespace

KVREngineBase::KVREngineBase(QString bundle)
    : m_bundle(std::move(bundle)), m_nexavoLink(KVRNexavoLink::create(this))
{
    keepLargeBuffersOutOfTheHeaps();
}

KVREngineBase::~KVREngineBase()
{
    m_nexavoLink->detach();
}

QString KVREngineBase::enginePlaybackStatusString() const
{
    return ::enginePlaybackStatusString(enginePlaybackStatus());
}

void KVREngineBase::resetToDefaults()
{
}

void KVREngineBase::setSelectedOutput(const std::shared_ptr<KVRDeviceOutput> &)
{
}

std::shared_ptr<KVRDeviceOutput> KVREngineBase::selectedOutput() const
{
    return nullptr;
}

void KVREngineBase::setResizeMode(int32_t)
{
}

int32_t KVREngineBase::resizeMode() const
{
    return 0;
}

bool KVREngineBase::startEngine()
{
    m_nexavoLink->open(selectedOutputField());
    return true;
}

bool KVREngineBase::stopEngine()
{
    m_nexavoLink->close();
    return true;
}

void KVREngineBase::postServerAnnouncement()
{
    m_nexavoLink->postServerAnnouncement();
}

void KVREngineBase::startSending(const QString &portName, const QVariantMap &information)
{
    m_nexavoLink->startSending(portName, information);
}

void KVREngineBase::stopSending(const QString &portName)
{
    m_nexavoLink->stopSending(portName);
}

void KVREngineBase::sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer,
                                    const void *audioBuffer, uint64_t numberOfSamples,
                                    const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer)
{
    m_nexavoLink->sendPixelBuffer(pixelBuffer, audioBuffer, numberOfSamples, ccSampleBuffer);
}

void KVREngineBase::setDelegate(KVREngineDelegate *delegate)
{
    m_delegate.store(delegate);
}

void KVREngineBase::setLogDelegate(KVRLogControllerDelegate *logDelegate)
{
    KVRLogController::sharedLogController().setLogDelegate(logDelegate);
}

bool KVREngineBase::startPlayback()
{
    return false;
}

bool KVREngineBase::pausePlayback(bool)
{
    return false;
}

bool KVREngineBase::stopPlayback()
{
    return false;
}

bool KVREngineBase::forceNextItem()
{
    return false;
}

KVREnginePlaybackStatus KVREngineBase::enginePlaybackStatus() const
{
    return KVREnginePlaybackStatusClosed;
}

bool KVREngineBase::setCurrentItemTime(double)
{
    return false;
}

QVariantMap KVREngineBase::playbackStatus() const
{
    return {};
}

double KVREngineBase::diskPerformanceRatio()
{
    return 0;
}

double KVREngineBase::decompressionPerformanceRatio()
{
    return 0;
}

double KVREngineBase::renderingPerformanceRatio()
{
    return 0;
}

double KVREngineBase::transferPerformanceRatio()
{
    return 0;
}

bool KVREngineBase::ownsOutput() const
{
    return m_ownsOutput.load();
}

void KVREngineBase::setOwnsOutput(bool ownsOutput)
{
    m_ownsOutput.store(ownsOutput);
}

QVariant KVREngineBase::valueForKey(const QString &key) const
{
    if (key == kEnginePlaybackStatusKey)
        return int32_t(enginePlaybackStatus());
    if (key == kEnginePlaybackStatusStringKey)
        return enginePlaybackStatusString();
    return Observable::valueForKey(key);
}

QStringList KVREngineBase::keyPathsAffectingKey(const QString &key) const
{
    if (key == kEnginePlaybackStatusStringKey)
        return {kEnginePlaybackStatusKey};
    return Observable::keyPathsAffectingKey(key);
}

std::shared_ptr<KVRDeviceOutput> KVREngineBase::selectedOutputField() const
{
    std::lock_guard lock(m_selectedOutputMutex);
    return m_selectedOutput;
}

void KVREngineBase::setSelectedOutputField(std::shared_ptr<KVRDeviceOutput> output)
{
    std::lock_guard lock(m_selectedOutputMutex);
    m_selectedOutput.swap(output);
    // The previous output is released after the lock.
}

// ---- files ------------------------------------------------------------------

bool KVREngineBase::canPlayItemWithURL(const QUrl &fileURL)
{
    return KVRAssetReader::fileURLIsValidAsset(fileURL);
}

bool KVREngineBase::canPlayItemWithURL(const QUrl &fileURL, bool *isImage, bool *isAudioOnly)
{
    return KVRAssetReader::fileURLIsValidAsset(fileURL, isImage, isAudioOnly);
}

bool KVREngineBase::isValidOverlayLogoFileAtURL(const QUrl &fileURL)
{
    if (!fileURL.isLocalFile())
        return false;
    QImageReader reader(fileURL.toLocalFile());
    return !reader.read().isNull();
}

// ---- devices ----------------------------------------------------------------

std::shared_ptr<KVRDeviceController> KVREngineBase::deviceController()
{
    return KVRDeviceController::sharedDeviceController();
}

KVRDeviceInputList KVREngineBase::availableInputs()
{
    const auto registry = deviceController();
    return registry ? registry->availableInputs() : KVRDeviceInputList();
}

KVRDeviceOutputList KVREngineBase::availableOutputs()
{
    const auto registry = deviceController();
    return registry ? registry->availableOutputs() : KVRDeviceOutputList();
}

std::shared_ptr<KVRDeviceInput> KVREngineBase::inputWithUniqueID(const QString &uniqueID)
{
    const auto registry = deviceController();
    return registry ? registry->inputWithUniqueID(uniqueID) : nullptr;
}

std::shared_ptr<KVRDeviceInput> KVREngineBase::inputWithName(const QString &name)
{
    const auto registry = deviceController();
    return registry ? registry->inputWithName(name) : nullptr;
}

KVRDeviceOutputList KVREngineBase::availableDeviceOutputs()
{
    KVRDeviceOutputList outputs = availableOutputs();
    outputs.removeIf([](const std::shared_ptr<KVRDeviceOutput> &output) {
        return output->uniqueID() == kVirtualOutputUniqueID;
    });
    return outputs;
}
