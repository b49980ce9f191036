#include "plugins/VirtualOutput/KVRVirtualOutputWriter.h"

#include "platform/PixelBuffer.h"

#include <QDir>
#include <QFile>

#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace {

// Frames of the output's pictures waiting for the conversion thread.
constexpr std::size_t kIntakeLength = 8;
// The write queue: this many seconds of frames, within this many bytes of
// pictures, never fewer than kLeastQueueLength frames.
constexpr double kQueueSeconds = 3.0;
constexpr std::size_t kQueueBytes = std::size_t(1) << 30;
constexpr std::size_t kLeastQueueLength = 8;
// The encoder yields to the threads that put the channel on air when the
// machine is short of processor time: the recording leaves frames out
// before the output misses one. (A thread's nice value on Linux; the
// codec's threads take it from the encoding thread that makes them.) The
// conversion thread, cheap and the one that gives the output's pictures
// back, keeps the output's priority.
constexpr int kEncoderNiceness = 5;

void yieldToTheOutput()
{
    setpriority(PRIO_PROCESS, id_t(gettid()), kEncoderNiceness);
}

// Processor time, in seconds, of the threads of this process that bear the
// name: the encoding thread and the threads the codec made from it.
double processorSecondsOfThreadsNamed(const QByteArray &name)
{
    double seconds = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != name)
            continue;
        // The scheduler's own count in nanoseconds; the tick count of stat
        // where the kernel keeps none.
        QFile schedstat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (schedstat.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const double nanoseconds = schedstat.readAll().split(' ').value(0).toDouble(&ok);
            if (ok) {
                seconds += nanoseconds / 1e9;
                continue;
            }
        }
        QFile stat(tasks.filePath(task + QStringLiteral("/stat")));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray line = stat.readAll();
        // Fields after the name (which may hold spaces) from the third on:
        // utime and stime are the 14th and 15th.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        const double ticks = double(sysconf(_SC_CLK_TCK));
        if (fields.size() > 12 && ticks > 0)
            seconds += (fields.at(11).toDouble() + fields.at(12).toDouble()) / ticks;
    }
    return seconds;
}

double threadProcessorSeconds()
{
    timespec time{};
    return clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time) == 0 ? double(time.tv_sec) + double(time.tv_nsec) / 1e9 : 0;
}

} // namespace

std::unique_ptr<KVRVirtualOutputWriter> KVRVirtualOutputWriter::start(const QString &tag, const QString &url,
                                                                     const KVRVirtualOutputSink::Format &format,
                                                                     const QString &container,
                                                                     const QString &videoCodec,
                                                                     const QString &audioCodec, QString *error)
{
    std::unique_ptr<KVRVirtualOutputWriter> writer(new KVRVirtualOutputWriter);
    writer->m_tag = tag.left(7);
    writer->m_loadSince = Clock::now();
    KVRVirtualOutputWriter *self = writer.get();
    writer->m_encoding = std::thread(
        [self, url, format, container, videoCodec, audioCodec] { self->runEncoding(url, format, container, videoCodec, audioCodec); });
    {
        std::unique_lock lock(writer->m_mutex);
        writer->m_changed.wait(lock, [&] { return writer->m_opened; });
    }
    if (!writer->m_openError.isEmpty()) {
        writer->m_encoding.join();
        writer->m_finished = true;
        if (error)
            *error = writer->m_openError;
        return nullptr;
    }
    writer->m_conversion = std::thread([self] { self->runConversion(); });
    return writer;
}

KVRVirtualOutputWriter::~KVRVirtualOutputWriter()
{
    finish(nullptr);
}

KVRVirtualOutputWriter::Offer KVRVirtualOutputWriter::offer(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping)
            return Offer::Stopped;
        // Full only when both are: a conversion thread kept waiting by the
        // scheduler for a moment costs no frame while the queue has room.
        if (m_intake.size() + m_queue.size() >= kIntakeLength + m_queueLength)
            return Offer::Full;
        m_intake.push_back(std::move(job));
        ++m_taken;
    }
    m_changed.notify_all();
    return Offer::Taken;
}

bool KVRVirtualOutputWriter::put(Job job)
{
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_stopping || m_intake.size() < kIntakeLength; });
        if (m_stopping)
            return false;
        m_intake.push_back(std::move(job));
        ++m_taken;
    }
    m_changed.notify_all();
    return true;
}

void KVRVirtualOutputWriter::stopTaking()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
}

bool KVRVirtualOutputWriter::waitUntilDone(std::chrono::steady_clock::time_point deadline)
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, deadline, [this] { return m_done >= m_taken; });
}

bool KVRVirtualOutputWriter::finish(QString *error)
{
    if (!m_finished) {
        stopTaking();
        if (m_conversion.joinable())
            m_conversion.join();
        if (m_encoding.joinable())
            m_encoding.join();
        m_finished = true;
    }
    std::lock_guard lock(m_mutex);
    if (error)
        *error = m_statistics.lastError;
    return m_statistics.lastError.isEmpty();
}

KVRVirtualOutputWriter::Statistics KVRVirtualOutputWriter::statistics() const
{
    std::lock_guard lock(m_mutex);
    Statistics statistics = m_statistics;
    statistics.framesQueued = m_taken - m_done;
    return statistics;
}

bool KVRVirtualOutputWriter::takeNewError(QString *error)
{
    std::lock_guard lock(m_mutex);
    if (!std::exchange(m_newError, false))
        return false;
    if (error)
        *error = m_statistics.lastError;
    return true;
}

double KVRVirtualOutputWriter::load()
{
    std::lock_guard lock(m_mutex);
    const Clock::time_point now = Clock::now();
    // Work under way counts up to now.
    const auto underWay = [&](Clock::time_point since) {
        return since == Clock::time_point{} ? Clock::duration::zero() : now - std::max(since, m_loadSince);
    };
    const Clock::duration busiest =
        std::max(m_conversionBusy + underWay(m_conversionSince), m_encodingBusy + underWay(m_encodingSince));
    const Clock::duration elapsed = now - m_loadSince;
    m_conversionBusy = m_encodingBusy = Clock::duration::zero();
    m_loadSince = now;
    return elapsed > Clock::duration::zero() ? std::chrono::duration<double>(busiest) / elapsed : 0.0;
}

void KVRVirtualOutputWriter::runConversion()
{
    pthread_setname_np(pthread_self(), QStringLiteral("%1 convert").arg(m_tag).toLatin1().constData());
    while (true) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_intake.empty() || m_stopping; });
            if (m_intake.empty())
                break; // stopping, and every frame taken is queued
            job = std::move(m_intake.front());
            m_intake.pop_front();
            m_conversionSince = Clock::now();
        }
        m_changed.notify_all();
        QString ignored; // a wrong picture was counted and said by the output
        Converted converted{m_sink->picture(job.picture.get(), &ignored), std::move(job.audio), job.sampleFrames};
        job.picture.reset(); // back to the delegate's pool now
        {
            std::unique_lock lock(m_mutex);
            const Clock::time_point now = Clock::now();
            m_conversionBusy += now - std::max(m_conversionSince, m_loadSince);
            m_conversionSince = {};
            // The encoder empties the queue even while stopping: every frame
            // taken is written.
            m_changed.wait(lock, [this] { return m_queue.size() < m_queueLength; });
            m_queue.push_back(std::move(converted));
        }
        m_changed.notify_all();
    }
    const double processor = threadProcessorSeconds();
    {
        std::lock_guard lock(m_mutex);
        m_statistics.conversionProcessorSeconds = processor;
        m_intakeDrained = true;
    }
    m_changed.notify_all();
}

void KVRVirtualOutputWriter::runEncoding(const QString &url, const KVRVirtualOutputSink::Format &format,
                                         const QString &container, const QString &videoCodec,
                                         const QString &audioCodec)
{
    // Named before the sink opens: the codec's threads, made by the open,
    // take this name, and their processor time is found by it.
    const QByteArray name = QStringLiteral("%1 encode").arg(m_tag).toLatin1();
    pthread_setname_np(pthread_self(), name.constData());
    yieldToTheOutput();
    QString error;
    std::unique_ptr<KVRVirtualOutputSink> sink =
        KVRVirtualOutputSink::open(url, format, container, videoCodec, audioCodec, &error);
    {
        std::lock_guard lock(m_mutex);
        m_opened = true;
        if (!sink) {
            m_openError = error.isEmpty() ? QStringLiteral("Could not open %1.").arg(url) : error;
        } else {
            m_sink = std::move(sink);
            const double rate = double(format.timeScale) / double(format.frameDuration);
            const std::size_t bySeconds = std::size_t(std::ceil(kQueueSeconds * rate));
            const std::size_t byBytes = kQueueBytes / std::max<std::size_t>(1, m_sink->pictureBytes());
            m_queueLength = std::max(kLeastQueueLength, std::min(bySeconds, byBytes));
            m_statistics.queueCapacity = int64_t(m_queueLength);
            m_statistics.videoCodec = m_sink->videoCodecName();
            m_statistics.videoCodecThreads = m_sink->videoCodecThreads();
        }
    }
    m_changed.notify_all();
    if (!m_sink)
        return;

    while (true) {
        Converted frame;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_queue.empty() || m_intakeDrained; });
            if (m_queue.empty())
                break; // the conversion thread has ended and everything is written
            frame = std::move(m_queue.front());
            m_queue.pop_front();
            m_encodingSince = Clock::now();
        }
        m_changed.notify_all();
        error.clear();
        const bool written = m_sink->encode(std::move(frame.picture), frame.audio, frame.sampleFrames, &error);
        {
            std::lock_guard lock(m_mutex);
            const Clock::time_point now = Clock::now();
            m_encodingBusy += now - std::max(m_encodingSince, m_loadSince);
            m_encodingSince = {};
            if (written) {
                ++m_statistics.framesWritten;
            } else {
                // A sink that fails (a full disk, a network gone) keeps being
                // tried: it may come back.
                ++m_statistics.framesFailed;
                m_statistics.lastError = error;
                m_newError = true;
            }
            ++m_done;
        }
        m_changed.notify_all();
    }

    error.clear();
    const bool finished = m_sink->finish(&error);
    // The codec's threads are still there until the sink goes.
    const double processor = processorSecondsOfThreadsNamed(name);
    m_sink.reset();
    {
        std::lock_guard lock(m_mutex);
        m_statistics.encoderProcessorSeconds = processor;
        if (!finished) {
            m_statistics.lastError = error;
            m_newError = true;
        }
    }
    m_changed.notify_all();
}
