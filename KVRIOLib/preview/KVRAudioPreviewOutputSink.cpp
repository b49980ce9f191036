/*
 * Moves queued PCM buffers into a QAudioSink from a timer on a worker thread, and gives each back
 * through the callback. create() checks the format, the constructor starts the thread, and open()
 * builds the device objects there. After that, runOnSinkThread() carries device calls over to that
 * thread, while enqueueBuffer() and stop() only touch the queue and state under m_mutex. Each
 * timer tick runs feed(), which acts on that state, so a stop() takes effect as the queue is
 * written out.
 */
#include "KVRIOLib/preview/KVRAudioPreviewOutputSink.h"

#include <QAudioSink>
#include <QIODevice>
#include <QMetaObject>
#include <QTimer>

#include <QSysInfo>

#include <algorithm>
#include <vector>

namespace {

// Often enough that a device buffer of a few tens of milliseconds never runs
// dry between two writes.
constexpr int kFeedIntervalMs = 5;

} // namespace

QAudioFormat KVRAudioPreviewOutputSink::audioFormatFromDescription(const platform::AudioStreamBasicDescription &format)
{
    QAudioFormat audioFormat;
    const uint32_t flags = format.formatFlags;
    const bool bigEndian = (flags & platform::kAudioFormatFlagIsBigEndian) != 0;
    // The frame size test admits packed samples only: 2 channels of 16 bits must give 4 bytes per
    // frame, while 24-bit samples held in 4 bytes give 8 where 2 * 3 = 6 is wanted, and are
    // refused. A refusal returns the default QAudioFormat, which create() detects with isValid().
    if (format.formatID != platform::kAudioFormatLinearPCM.value() || (flags & platform::kAudioFormatFlagIsNonInterleaved)
        || bigEndian != (QSysInfo::ByteOrder == QSysInfo::BigEndian) || format.channelsPerFrame == 0
        || format.bytesPerFrame != format.channelsPerFrame * (format.bitsPerChannel / 8) || format.sampleRate < 1
        || format.sampleRate > 1e6)
        return audioFormat;

    const bool isFloat = (flags & platform::kAudioFormatFlagIsFloat) != 0;
    const bool isSigned = (flags & platform::kAudioFormatFlagIsSignedInteger) != 0;
    QAudioFormat::SampleFormat sampleFormat = QAudioFormat::Unknown;
    if (isFloat && format.bitsPerChannel == 32)
        sampleFormat = QAudioFormat::Float;
    else if (!isFloat && !isSigned && format.bitsPerChannel == 8)
        sampleFormat = QAudioFormat::UInt8;
    else if (!isFloat && isSigned && format.bitsPerChannel == 16)
        sampleFormat = QAudioFormat::Int16;
    else if (!isFloat && isSigned && format.bitsPerChannel == 32)
        sampleFormat = QAudioFormat::Int32;
    if (sampleFormat == QAudioFormat::Unknown)
        return audioFormat;

    audioFormat.setSampleRate(int(format.sampleRate));
    audioFormat.setChannelCount(int(format.channelsPerFrame));
    audioFormat.setSampleFormat(sampleFormat);
    return audioFormat;
}

std::unique_ptr<KVRAudioPreviewOutputSink>
KVRAudioPreviewOutputSink::create(const QAudioDevice &device, const platform::AudioStreamBasicDescription &format,
                                  OutputCallback callback)
{
    const QAudioFormat audioFormat = audioFormatFromDescription(format);
    if (device.isNull() || !audioFormat.isValid() || !device.isFormatSupported(audioFormat) || !callback)
        return nullptr;
    std::unique_ptr<KVRAudioPreviewOutputSink> sink(
        new KVRAudioPreviewOutputSink(device, audioFormat, std::move(callback)));
    // On failure the unique_ptr runs the destructor, which also ends the thread the constructor
    // started.
    if (!sink->open())
        return nullptr;
    return sink;
}

KVRAudioPreviewOutputSink::KVRAudioPreviewOutputSink(const QAudioDevice &device, const QAudioFormat &format,
                                                     OutputCallback callback)
    : m_device(device)
    , m_format(format)
    , m_callback(std::move(callback))
{
    m_thread.setObjectName(QStringLiteral("com.kelvramedia.audioPreview"));
    m_context = new QObject;
    // An object can only be pushed to another thread from the one it lives in, so the move happens
    // here and not in open().
    m_context->moveToThread(&m_thread);
    m_thread.start();
}

KVRAudioPreviewOutputSink::~KVRAudioPreviewOutputSink()
{
    Q_ASSERT_X(QThread::currentThread() != &m_thread, Q_FUNC_INFO, "destroyed from its own callback");
    // The timer and the audio sink must be destroyed on the thread they live on, while its event
    // loop still runs; only then may the loop be told to quit.
    runOnSinkThread([this] {
        if (m_audioSink)
            m_audioSink->stop();
        delete m_context; // with the device's sink and the timer
        m_context = nullptr;
        m_audioSink = nullptr;
        m_output = nullptr;
        m_feedTimer = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

void KVRAudioPreviewOutputSink::runOnSinkThread(const std::function<void()> &fn)
{
    // A blocking queued call to the current thread would deadlock, so calls made from the callback
    // run fn directly. Since the caller waits, fn may capture its locals by reference. Do not call
    // this with m_mutex held: several of the functions passed in lock it.
    if (QThread::currentThread() == &m_thread)
        fn();
    else
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
}

bool KVRAudioPreviewOutputSink::open()
{
    bool opened = false;
    runOnSinkThread([this, &opened] {
        m_audioSink = new QAudioSink(m_device, m_format, m_context);
        m_feedTimer = new QTimer(m_context);
        m_feedTimer->setTimerType(Qt::PreciseTimer);
        m_feedTimer->setInterval(kFeedIntervalMs);
        // With m_context as the receiver, feed() runs on the sink's thread. The timer stays idle
        // until start().
        QObject::connect(m_feedTimer, &QTimer::timeout, m_context, [this] { feed(); });
        opened = m_audioSink->error() == QAudio::NoError;
    });
    return opened;
}

int KVRAudioPreviewOutputSink::enqueueBuffer(KVRAudioPreviewBuffer *buffer)
{
    // Ownership is checked first, so a foreign pointer is never dereferenced for its size. The
    // size check then keeps feed() from reading past the buffer's data.
    if (!ownsBuffer(buffer))
        return kInvalidBufferError;
    if (buffer->byteSize > buffer->capacity())
        return kParameterError;
    std::lock_guard locker(m_mutex);
    m_queue.push_back(buffer);
    return kNoError;
}

int KVRAudioPreviewOutputSink::start()
{
    int status = kNoError;
    runOnSinkThread([this, &status] {
        // The device is opened by the first start() and m_output is kept from then on; later calls
        // only resume it if suspended. A failed opening leaves the state and the timer as they
        // were, so a later start() tries again.
        if (!m_output) {
            m_output = m_audioSink->start();
            if (!m_output || m_audioSink->error() == QAudio::OpenError || m_audioSink->error() == QAudio::FatalError) {
                m_output = nullptr;
                status = kDisposedError;
                return;
            }
        } else if (m_audioSink->state() == QAudio::SuspendedState) {
            m_audioSink->resume();
        }
        {
            std::lock_guard locker(m_mutex);
            m_state = State::Running;
        }
        m_feedTimer->start();
    });
    return status;
}

int KVRAudioPreviewOutputSink::pause()
{
    runOnSinkThread([this] {
        {
            std::lock_guard locker(m_mutex);
            // A Stopped sink stays Stopped. Once Paused, feed() writes nothing although its timer
            // keeps ticking.
            if (m_state == State::Running || m_state == State::Stopping)
                m_state = State::Paused;
        }
        if (m_output)
            m_audioSink->suspend();
    });
    return kNoError;
}

int KVRAudioPreviewOutputSink::stop()
{
    // What is queued now is still written; the device plays what it holds
    // and then idles until the next start.
    std::lock_guard locker(m_mutex);
    // Stopping is entered only with a count above zero, because feed() decrements before comparing
    // and an unsigned zero would wrap. A second stop() while Stopping keeps the first count, so
    // buffers queued in between still wait for start().
    if (m_state == State::Running && !m_queue.empty()) {
        m_state = State::Stopping;
        m_buffersLeftBeforeStop = m_queue.size();
    } else if (m_state != State::Stopping) {
        m_state = State::Stopped;
    }
    return kNoError;
}

int KVRAudioPreviewOutputSink::reset()
{
    Q_ASSERT_X(QThread::currentThread() != &m_thread, Q_FUNC_INFO, "reset from its own callback");
    // What the device holds already (a few tens of milliseconds) still
    // plays; everything not written to it goes back to the owner.
    runOnSinkThread([this] {
        std::deque<KVRAudioPreviewBuffer *> dropped;
        {
            std::lock_guard locker(m_mutex);
            // The queue is emptied under the lock but handed back outside it, as the callback may
            // enqueue again and the mutex is not recursive. The buffers counted by a pending
            // stop() are gone with it, so that stop is complete.
            dropped.swap(m_queue);
            m_headOffset = 0;
            if (m_state == State::Stopping)
                m_state = State::Stopped;
        }
        for (KVRAudioPreviewBuffer *buffer : dropped)
            m_callback(this, buffer);
    });
    return kNoError;
}

int KVRAudioPreviewOutputSink::setVolume(double volume)
{
    // Written as a negated range so that NaN is refused too.
    if (!(volume >= 0.0 && volume <= 1.0))
        return kParameterError;
    int status = kNoError;
    runOnSinkThread([this, volume, &status] {
        m_audioSink->setVolume(volume);
        if (m_audioSink->error() == QAudio::FatalError)
            status = kDisposedError;
    });
    return status;
}

void KVRAudioPreviewOutputSink::feed()
{
    if (!m_output)
        return;
    std::vector<KVRAudioPreviewBuffer *> written;
    {
        std::lock_guard locker(m_mutex);
        while ((m_state == State::Running || m_state == State::Stopping) && !m_queue.empty()) {
            KVRAudioPreviewBuffer *buffer = m_queue.front();
            const qint64 room = m_audioSink->bytesFree();
            const qint64 left = qint64(buffer->byteSize) - m_headOffset;
            // An empty buffer skips the write and is handed back even when the device is full.
            if (left > 0) {
                if (room <= 0)
                    break;
                const qint64 count = m_output->write(
                    reinterpret_cast<const char *>(buffer->data.data()) + m_headOffset, std::min(room, left));
                if (count <= 0)
                    break;
                // A partly written buffer stays at the head. With 3200 bytes and room for 2000,
                // the offset becomes 2000 and a later tick goes on with the remaining 1200.
                m_headOffset += uint32_t(count);
                if (count < left)
                    break;
            }
            m_queue.pop_front();
            m_headOffset = 0;
            written.push_back(buffer);
            // With three buffers queued at stop(), the count goes 3, 2, 1, 0 and the third one
            // ends the loop, leaving later buffers in the queue.
            if (m_state == State::Stopping && --m_buffersLeftBeforeStop == 0)
                m_state = State::Stopped;
        }
    }
    // The owner refills and requeues from the callback: never under the lock.
    for (KVRAudioPreviewBuffer *buffer : written)
        m_callback(this, buffer);
}
