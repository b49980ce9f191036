// KVREngineBase: the media job queue (media information and thumbnails).

#include "KVRIOLib/playout/KVREngineBase.h"

#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "platform/Dispatch.h"
#include "platform/DispatchConcurrentQueue.h"
#include "platform/FormatDescription.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QList>
#include <QMimeDatabase>
#include <QSize>

#include <condition_variable>
#include <semaphore>

using namespace KVRItemDictionary;

namespace {

enum MediaJobType : uint32_t {
    MediaJobTypeInformation = 0,
    MediaJobTypeThumbnail = 1,
};

// The class-wide state of the job queue, made once whichever engine comes
// first, and never destroyed: jobs may still run while the process ends.
struct MediaJobQueue
{
    // Runs the dispatcher passes, one at a time.
    const platform::DispatchQueuePtr dispatcherQueue =
        platform::Dispatch::createSerialQueue(QStringLiteral("com.kelvramedia.workDispatcherQueue"));
    // Runs the jobs, several at once.
    const platform::DispatchQueuePtr workQueue = std::make_shared<platform::DispatchConcurrentQueue>(
        QStringLiteral("com.kelvramedia.workQueue"), platform::DispatchPriority::Default);

    // Free job slots. Taken by the dispatcher before it starts a job, given
    // back once per job (see releaseJobSlot), so it never rises above the
    // slot count.
    std::counting_semaphore<KVREngineBase::kMediaJobSlots> jobSlots{KVREngineBase::kMediaJobSlots};

    // The list lock guards the pending jobs, oldest first.
    std::mutex listLock;
    QList<QVariantMap> pendingJobs;
    // 1 while a dispatcher pass is queued or runs. Changed only by
    // compare-and-swap with the list lock held, so a job queued while a pass
    // empties the list is either taken by that pass or starts a new one.
    std::atomic<int32_t> dispatcherRunning{0};

    // Jobs whose work may still run: from leaving the pending list until
    // their reader or generator has answered (or they started nothing),
    // whether or not their slot went back at the time limit.
    std::mutex flightMutex;
    std::condition_variable flightLanded;
    int jobsInFlight = 0; // guarded by flightMutex

    // What the jobs are made with (tests replace them).
    std::mutex settingsMutex;
    KVRMediaJobFactory factory = KVRMediaJobFactory::defaultFactory(); // guarded by settingsMutex
    std::atomic<int64_t> timeLimitMilliseconds{KVREngineBase::kMediaJobTimeLimit.count()};
};

// How long the end of the application object waits for the jobs still
// running (a reader on a stalled share must not hold the quit for ever).
constexpr std::chrono::milliseconds kMediaJobEndWait{5000};

void endMediaJobsWithTheApplication()
{
    KVREngineBase::endMediaJobs(kMediaJobEndWait);
}

MediaJobQueue &jobQueue()
{
    static MediaJobQueue *const queue = [] {
        // The readers choose by the file's type: the type database loads
        // here, once, rather than in the first jobs at the same time (its
        // lock is inside Qt, where thread checkers cannot see it).
        QMimeDatabase().mimeTypeForFile(QStringLiteral("file.mov"), QMimeDatabase::MatchExtension);
        // A job still writing a picture or reading a file when the process
        // ends would meet the libraries it uses half torn down: the
        // application object's end waits for them first.
        qAddPostRoutine(&endMediaJobsWithTheApplication);
        return new MediaJobQueue;
    }();
    return *queue;
}

KVRMediaJobFactory currentFactory()
{
    MediaJobQueue &queue = jobQueue();
    std::lock_guard lock(queue.settingsMutex);
    return queue.factory;
}

std::chrono::milliseconds currentTimeLimit()
{
    return std::chrono::milliseconds(jobQueue().timeLimitMilliseconds.load());
}

// The same URL, sharing no text with the caller's: the caller may release its
// strings after the job has left for other threads, and thread checkers
// cannot pair that with the last release, which happens inside Qt.
QUrl unsharedURL(const QUrl &fileURL)
{
    return QUrl::fromEncoded(fileURL.toEncoded());
}

QString displayPath(const QUrl &fileURL)
{
    return fileURL.isLocalFile() ? fileURL.toLocalFile() : fileURL.toString();
}

// One job from its start on the work queue to its answer. Shared by the
// reader's or generator's completion and the time-limit timer; the first of
// the two gives the slot back.
struct RunningJob
{
    RunningJob(QUrl url, MediaJobType jobType) : fileURL(std::move(url)), type(jobType) {}

    const QUrl fileURL;
    const MediaJobType type;
    std::atomic<bool> slotReleased{false};
    std::atomic<bool> delivered{false};
    std::atomic<bool> landed{false};
    // Fires once at the time limit; dropped when the slot goes back, which
    // ends the timer's hold on this job.
    std::mutex timerMutex;
    platform::DispatchTimerPtr timer; // guarded by timerMutex
};

// Gives the job's slot back, once whatever calls it and however often.
// `timedOut`: the time limit passed first, which the technical log tells.
void releaseJobSlot(const std::shared_ptr<RunningJob> &job, bool timedOut)
{
    if (job->slotReleased.exchange(true))
        return;
    platform::DispatchTimerPtr timer;
    {
        std::lock_guard lock(job->timerMutex);
        timer = std::move(job->timer);
    }
    // A handler running now (a time-out at this very moment) finds the slot
    // already given back and returns at once, so this never waits long.
    if (timer)
        timer->cancel();
    if (timedOut) {
        const QString what = job->type == MediaJobTypeThumbnail ? QStringLiteral("Thumbnail")
                                                                : QStringLiteral("Media information");
        KVRLogController::logMessage(
            QStringLiteral("%1 job for %2 got no answer within %3 s; its slot goes to the next job.")
                .arg(what, displayPath(job->fileURL))
                .arg(double(currentTimeLimit().count()) / 1000.0),
            1, false);
    }
    jobQueue().jobSlots.release();
}

// The job's work is over (its reader or generator answered, or it started
// none), once whatever calls it and however often.
void landJob(const std::shared_ptr<RunningJob> &job)
{
    if (job->landed.exchange(true))
        return;
    MediaJobQueue &queue = jobQueue();
    std::lock_guard lock(queue.flightMutex);
    --queue.jobsInFlight;
    queue.flightLanded.notify_all();
}

// Starts the job's time limit. Called before the job asks anything of its
// reader or generator.
std::shared_ptr<RunningJob> startRunningJob(const QUrl &fileURL, MediaJobType type)
{
    auto job = std::make_shared<RunningJob>(fileURL, type);
    platform::DispatchTimerPtr timer = platform::DispatchTimer::create(jobQueue().workQueue);
    // Never on the dispatcher queue: it may be waiting for this very slot.
    timer->setEventHandler([job] { releaseJobSlot(job, true); });
    timer->setTimer(currentTimeLimit(), std::chrono::nanoseconds(0), std::chrono::milliseconds(100));
    {
        std::lock_guard lock(job->timerMutex);
        job->timer = timer;
    }
    timer->resume();
    return job;
}

// Hands the result to the caller on the main queue, the first time only.
void deliverMediaInformation(const std::shared_ptr<RunningJob> &job, const KVRWorkCompletionHandler &handler,
                             const QVariantMap &result)
{
    if (job->delivered.exchange(true) || !handler)
        return;
    platform::Dispatch::mainQueue()->async([handler, result] { handler(result); });
}

// A copy that shares no storage with the original, which its reader
// releases on its own thread: the result leaves for the main queue whole.
// Thread checkers cannot see the reference counts inside the Qt library.
QVariant unsharedCopy(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QVariantMap: {
        QVariantMap copy;
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            copy.insert(QString(it.key().constData(), it.key().size()), unsharedCopy(it.value()));
        return copy;
    }
    case QMetaType::QVariantList: {
        QVariantList copy;
        for (const QVariant &element : value.toList())
            copy.append(unsharedCopy(element));
        return copy;
    }
    case QMetaType::QString: {
        const QString text = value.toString();
        return text.isNull() ? QString() : QString(text.constData(), text.size());
    }
    case QMetaType::QByteArray: {
        const QByteArray bytes = value.toByteArray();
        return bytes.isNull() ? QByteArray() : QByteArray(bytes.constData(), bytes.size());
    }
    default:
        return value;
    }
}

QVariantMap mediaInformationOfLoadedReader(const QUrl &fileURL, KVRAssetReader &reader,
                                           const std::shared_ptr<RunningJob> &job)
{
    QVariantMap result;
    result.insert(itemURL, fileURL);
    const QSizeF displaySize = reader.displaySize();
    result.insert(itemMediaFileDisplayWidth, double(displaySize.width()));
    result.insert(itemMediaFileDisplayHeight, double(displaySize.height()));
    result.insert(itemFrameRate, reader.framerate());
    result.insert(itemFieldOrder, uint32_t(reader.fieldOrder()));
    // What is left reads only values the reader has already made.
    releaseJobSlot(job, false);

    if (!reader.isValid()) {
        result.insert(itemIsValidMediaFile, false);
        result.insert(itemValidationErrorKey, int32_t(reader.validationError()));
        return result;
    }
    result.insert(itemIsValidMediaFile, true);
    result.insert(itemDuration, reader.duration().seconds());
    uint32_t videoCodec = 0;
    if (const auto video = reader.videoFormatDescription()) {
        const QVariant profile = video->extension(platform::FormatDescription::kExtensionConformsToMPEG2VideoProfile);
        videoCodec = profile.isValid() ? profile.toUInt() : video->mediaSubType().value();
    }
    result.insert(itemVideoCodec, videoCodec);
    result.insert(itemNumberOfAudioStreams, int(reader.numberOfAudioTracks()));
    result.insert(itemIsStillImage, reader.assetType() == KVRAssetTypeImage);
    result.insert(itemIsSoundOnly, reader.assetType() == KVRAssetTypeSound);
    if (reader.numberOfAudioTracks() > 0) {
        const auto audio = reader.audioFormatDescriptionForTrackIndex(0);
        if (audio && audio->audioStreamBasicDescription())
            result.insert(itemAudioCodec, audio->audioStreamBasicDescription()->formatID);
    }
    if (const auto captions = reader.closedCaptionFormatDescription())
        result.insert(itemClosedCaptionCodec, captions->mediaSubType().value());
    result.insert(itemMetadata, unsharedCopy(reader.metadata()));
    if (const auto timeCode = reader.timeCodeFormatDescription()) {
        result.insert(itemTimeCodeIsDropFrame,
                      (timeCode->timeCodeFlags() & platform::FormatDescription::kTimeCodeFlagDropFrame) != 0);
        result.insert(itemTimeCodeFramePerSecond, timeCode->timeCodeFrameQuanta());
        result.insert(itemTimeCodeFirstFrameNumber, int32_t(reader.firstFrameNumber()));
        const QString firstTimeCode = reader.firstTimeCode();
        if (!firstTimeCode.isNull())
            result.insert(itemTimeCodeFirstTimeCode, firstTimeCode);
    }
    return result;
}

// Work queue.
void runMediaInformationJob(const QVariantMap &jobDictionary)
{
    const QUrl fileURL = jobDictionary.value(workURL).toUrl();
    const auto handler = jobDictionary.value(workCompletionHandler).value<KVRWorkCompletionHandler>();
    const std::shared_ptr<RunningJob> job = startRunningJob(fileURL, MediaJobTypeInformation);

    const std::shared_ptr<KVRAssetReader> reader = currentFactory().assetReaderWithFileURL(fileURL);
    if (!reader) {
        const bool exists = QFileInfo::exists(displayPath(fileURL));
        const QVariantMap result{
            {itemIsValidMediaFile, false},
            {itemValidationErrorKey, int32_t(exists ? KVRAssetValidationErrorUnsupportedFile
                                                    : KVRAssetValidationErrorFileMissing)},
        };
        releaseJobSlot(job, false);
        landJob(job);
        deliverMediaInformation(job, handler, result);
        return;
    }
    // The load holds its reader, and the reader this completion, until it
    // has been called.
    reader->loadInfoWithMetadata(true, [job, reader, fileURL, handler] {
        const QVariantMap result = mediaInformationOfLoadedReader(fileURL, *reader, job);
        landJob(job);
        deliverMediaInformation(job, handler, result);
    });
}

// Work queue.
void runThumbnailJob(const QVariantMap &jobDictionary)
{
    const QUrl fileURL = jobDictionary.value(workURL).toUrl();
    const auto handler = jobDictionary.value(workCompletionHandler).value<KVRThumbnailCompletionHandler>();
    const QSize size = jobDictionary.value(workThumbnailSize).toSize();
    const double seconds = jobDictionary.value(workThumbnailTime).toDouble();
    const bool precisely = jobDictionary.value(workThumbnailPrecision).toBool();
    const uint32_t format = jobDictionary.value(workThumbnailFormat).toUInt();
    const std::shared_ptr<RunningJob> job = startRunningJob(fileURL, MediaJobTypeThumbnail);

    const KVRMediaJobFactory::ThumbnailRequest request = currentFactory().thumbnailGeneratorWithFileURL(fileURL);
    if (!request) {
        // Dropped without an answer: callers do not wait for one.
        releaseJobSlot(job, false);
        landJob(job);
        return;
    }
    request(KVRDimensions{size.width(), size.height()}, seconds, precisely, int32_t(format),
            [job, handler](const QByteArray &thumbnail, uint32_t rowLength) {
                releaseJobSlot(job, false);
                landJob(job);
                if (job->delivered.exchange(true) || !handler)
                    return;
                platform::Dispatch::mainQueue()->async([handler, thumbnail, rowLength] { handler(thumbnail, rowLength); });
            });
}

// One dispatcher pass, on the dispatcher queue: starts the pending jobs in
// order as slots free up, until the list is empty.
void runDispatcherPass()
{
    MediaJobQueue &queue = jobQueue();
    DISPATCH_ASSERT_QUEUE(queue.dispatcherQueue);
    bool jobsRemain = true;
    while (jobsRemain) {
        queue.jobSlots.acquire();
        QVariantMap job;
        bool hasJob = false;
        {
            std::lock_guard lock(queue.listLock);
            if (!queue.pendingJobs.isEmpty()) {
                job = queue.pendingJobs.takeFirst();
                hasJob = true;
                // In flight from here: a wait for the jobs to end (which
                // empties the list under this lock) counts it.
                std::lock_guard flight(queue.flightMutex);
                ++queue.jobsInFlight;
            }
            jobsRemain = !queue.pendingJobs.isEmpty();
            if (!jobsRemain) {
                int32_t running = 1;
                queue.dispatcherRunning.compare_exchange_strong(running, 0);
            }
        }
        if (!hasJob) {
            // Cannot happen while passes start only for a job just queued;
            // the slot must not be lost if it ever does.
            queue.jobSlots.release();
            break;
        }
        if (job.value(workType).toUInt() == MediaJobTypeThumbnail)
            queue.workQueue->async([job] { runThumbnailJob(job); });
        else
            queue.workQueue->async([job] { runMediaInformationJob(job); });
    }
}

void enqueueJob(QVariantMap job)
{
    MediaJobQueue &queue = jobQueue();
    bool startPass = false;
    {
        std::lock_guard lock(queue.listLock);
        queue.pendingJobs.append(std::move(job));
        int32_t idle = 0;
        startPass = queue.dispatcherRunning.compare_exchange_strong(idle, 1);
    }
    if (startPass)
        queue.dispatcherQueue->async(&runDispatcherPass);
}

} // namespace

void KVREngineBase::loadInfoDictionaryForURL(const QUrl &fileURL, KVRWorkCompletionHandler completionHandler)
{
    // Built in steps, so that no temporary of the caller's outlives the
    // hand-over (see unsharedURL).
    QVariantMap job;
    job.insert(workType, uint32_t(MediaJobTypeInformation));
    job.insert(workURL, unsharedURL(fileURL));
    job.insert(workCompletionHandler, QVariant::fromValue(std::move(completionHandler)));
    enqueueJob(std::move(job));
}

void KVREngineBase::thumbnailForURL(const QUrl &fileURL, KVRDimensions dimensions, double seconds, bool precisely,
                                    uint32_t format, KVRThumbnailCompletionHandler completionHandler)
{
    QVariantMap job;
    job.insert(workType, uint32_t(MediaJobTypeThumbnail));
    job.insert(workURL, unsharedURL(fileURL));
    job.insert(workThumbnailSize, QSize(dimensions.width, dimensions.height));
    job.insert(workThumbnailTime, seconds);
    job.insert(workThumbnailPrecision, precisely);
    job.insert(workThumbnailFormat, format);
    job.insert(workCompletionHandler, QVariant::fromValue(std::move(completionHandler)));
    enqueueJob(std::move(job));
}

void KVREngineBase::thumbnailForURL(const QUrl &fileURL, KVRDimensions dimensions, double seconds, bool precisely,
                                    KVRThumbnailCompletionHandler completionHandler)
{
    thumbnailForURL(fileURL, dimensions, seconds, precisely, 0, std::move(completionHandler));
}

QByteArray KVREngineBase::thumbnailForURL(const QUrl &fileURL, KVRDimensions dimensions, double seconds,
                                          bool precisely)
{
    const KVRMediaJobFactory::ThumbnailRequest request =
        currentFactory().thumbnailGeneratorWithFileURL(unsharedURL(fileURL));
    if (!request)
        return {};
    // Shared with the generator's completion, which may come after this
    // caller has given up.
    struct Answer
    {
        std::mutex mutex;
        std::condition_variable answered;
        bool done = false;
        QByteArray thumbnail;
    };
    const auto answer = std::make_shared<Answer>();
    request(dimensions, seconds, precisely, 0, [answer](const QByteArray &thumbnail, uint32_t) {
        std::lock_guard lock(answer->mutex);
        if (answer->done)
            return;
        answer->thumbnail = thumbnail;
        answer->done = true;
        answer->answered.notify_all();
    });
    const std::chrono::milliseconds limit = currentTimeLimit();
    std::unique_lock lock(answer->mutex);
    if (!answer->answered.wait_for(lock, limit, [&] { return answer->done; })) {
        lock.unlock();
        KVRLogController::logMessage(QStringLiteral("Thumbnail of %1 got no answer within %2 s; none is made.")
                                         .arg(displayPath(fileURL))
                                         .arg(double(limit.count()) / 1000.0),
                                     1, false);
        return {};
    }
    return answer->thumbnail;
}

void KVREngineBase::setMediaJobFactory(KVRMediaJobFactory factory)
{
    const KVRMediaJobFactory real = KVRMediaJobFactory::defaultFactory();
    if (!factory.assetReaderWithFileURL)
        factory.assetReaderWithFileURL = real.assetReaderWithFileURL;
    if (!factory.thumbnailGeneratorWithFileURL)
        factory.thumbnailGeneratorWithFileURL = real.thumbnailGeneratorWithFileURL;
    MediaJobQueue &queue = jobQueue();
    std::lock_guard lock(queue.settingsMutex);
    std::swap(queue.factory, factory);
    // The previous functions are released after the lock.
}

bool KVREngineBase::endMediaJobs(std::chrono::milliseconds limit)
{
    MediaJobQueue &queue = jobQueue();
    // The jobs never started; let go, with their completions, on return.
    QList<QVariantMap> dropped;
    {
        std::lock_guard lock(queue.listLock);
        dropped.swap(queue.pendingJobs);
    }
    bool landed = false;
    {
        std::unique_lock lock(queue.flightMutex);
        landed = queue.flightLanded.wait_for(lock, limit, [&] { return queue.jobsInFlight == 0; });
    }
    if (!landed) {
        KVRLogController::logMessage(
            QStringLiteral("Media jobs still running after %1 s are left to end with the process.")
                .arg(double(limit.count()) / 1000.0),
            1, false);
    }
    return landed;
}

void KVREngineBase::setMediaJobTimeLimit(std::chrono::milliseconds limit)
{
    jobQueue().timeLimitMilliseconds.store(limit.count());
}
