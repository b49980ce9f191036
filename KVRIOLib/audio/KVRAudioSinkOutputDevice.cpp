/*
 * Plays audio by giving a QAudioSink a read-only QIODevice whose reads call the render callback.
 * Device choice and format choice come first, so a constructed object already has a format the
 * device accepts. The sink and its source are created, started, stopped and deleted through
 * runOnDeviceThread, which blocks the caller until the work is done; m_sink and m_source are
 * therefore touched on that one thread only. The atomic running flag tells the owner's side
 * whether the pair exists.
 */
#include "KVRIOLib/audio/KVRAudioSinkOutputDevice.h"

#include <QAudioSink>
#include <QCoreApplication>
#include <QIODevice>
#include <QMediaDevices>
#include <QMetaObject>
#include <QSysInfo>

namespace {

// The sink's buffer: short, so that a volume change or a rate change is
// heard soon, long enough to ride over a busy moment of the machine.
constexpr int kBufferMilliseconds = 50;

// What the sink reads: every read renders that many bytes of audio.
class RenderSource final : public QIODevice
{
public:
    RenderSource(uint32_t bytesPerFrame, KVRAudioOutputDevice::RenderCallback render, QObject *parent)
        : QIODevice(parent), m_bytesPerFrame(bytesPerFrame), m_render(std::move(render))
    {
    }

    bool isSequential() const override { return true; }
    // The source makes audio on demand, so it reports 48000 frames ready however much was read:
    // 192000 bytes at 4 bytes per frame, plus what QIODevice itself holds.
    qint64 bytesAvailable() const override { return qint64(m_bytesPerFrame) * 48000 + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        // Only whole frames are rendered: a read of 1026 bytes at 4 bytes per frame gives 256
        // frames and returns 1024. A read shorter than one frame returns 0 without calling the
        // callback.
        const qint64 frames = maxSize / m_bytesPerFrame;
        if (frames <= 0)
            return 0;
        m_render(reinterpret_cast<uint8_t *>(data), uint32_t(std::min<qint64>(frames, INT32_MAX)));
        return frames * m_bytesPerFrame;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    const uint32_t m_bytesPerFrame;
    const KVRAudioOutputDevice::RenderCallback m_render;
};

} // namespace

std::unique_ptr<KVRAudioOutputDevice> KVRAudioOutputDevice::createDefault(QString *reason)
{
    if (!QCoreApplication::instance()) {
        if (reason)
            *reason = QStringLiteral("no application object to reach the sound system");
        return nullptr;
    }
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        if (reason)
            *reason = QStringLiteral("this machine has no audio output device");
        return nullptr;
    }
    return KVRAudioSinkOutputDevice::create(device, reason);
}

platform::AudioStreamBasicDescription KVRAudioSinkOutputDevice::descriptionFromAudioFormat(const QAudioFormat &format)
{
    platform::AudioStreamBasicDescription description;
    uint32_t flags = platform::kAudioFormatFlagIsPacked;
    // QAudioFormat samples are in the machine's own byte order, so the flag follows the host.
    if (QSysInfo::ByteOrder == QSysInfo::BigEndian)
        flags |= platform::kAudioFormatFlagIsBigEndian;
    switch (format.sampleFormat()) {
    // Unsigned samples are marked by the absence of both the signed and the float flag.
    case QAudioFormat::UInt8: break;
    case QAudioFormat::Int16:
    case QAudioFormat::Int32: flags |= platform::kAudioFormatFlagIsSignedInteger; break;
    case QAudioFormat::Float: flags |= platform::kAudioFormatFlagIsFloat; break;
    // The description is still untouched here; create() recognises this result by its channel
    // count of 0.
    default: return description;
    }
    if (format.sampleRate() <= 0 || format.channelCount() <= 0)
        return description;
    const uint32_t bytes = uint32_t(format.bytesPerSample());
    description.sampleRate = format.sampleRate();
    description.formatID = platform::kAudioFormatLinearPCM;
    description.formatFlags = flags;
    description.framesPerPacket = 1;
    description.channelsPerFrame = uint32_t(format.channelCount());
    description.bitsPerChannel = bytes * 8;
    // In linear PCM a packet is one frame, so both sizes agree: 16-bit stereo has 2 bytes per
    // sample and 4 per frame and packet.
    description.bytesPerFrame = description.bytesPerPacket = bytes * description.channelsPerFrame;
    return description;
}

std::unique_ptr<KVRAudioSinkOutputDevice> KVRAudioSinkOutputDevice::create(const QAudioDevice &device, QString *reason)
{
    // The device's own format first; else plain 16-bit stereo at 48 kHz.
    QAudioFormat format = device.preferredFormat();
    // A preferred format can be valid for Qt and still have no description here, so both are
    // tested. The fallback goes through the same support check below.
    if (!format.isValid() || descriptionFromAudioFormat(format).channelsPerFrame == 0) {
        format.setSampleRate(48000);
        format.setChannelCount(2);
        format.setSampleFormat(QAudioFormat::Int16);
    }
    if (!device.isFormatSupported(format)) {
        if (reason)
            *reason = QStringLiteral("the audio output device \u201C%1\u201D takes no format the engine writes")
                          .arg(device.description());
        return nullptr;
    }
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<KVRAudioSinkOutputDevice>(new KVRAudioSinkOutputDevice(device, format));
}

KVRAudioSinkOutputDevice::KVRAudioSinkOutputDevice(const QAudioDevice &device, const QAudioFormat &format)
    : m_device(device), m_format(format), m_description(descriptionFromAudioFormat(format))
{
    m_thread.setObjectName(QStringLiteral("com.kelvramedia.audioEngineOutput"));
    m_context = new QObject;
    // The context has no parent, which moveToThread requires. Calls queued to it run once the
    // thread's event loop is up.
    m_context->moveToThread(&m_thread);
    m_thread.start(QThread::TimeCriticalPriority);
}

KVRAudioSinkOutputDevice::~KVRAudioSinkOutputDevice()
{
    // The order matters: stop() and the deletion of the context both need the event loop, and a
    // blocking call made after quit() would never return.
    stop();
    runOnDeviceThread([this] {
        delete m_context;
        m_context = nullptr;
    });
    m_thread.quit();
    m_thread.wait();
}

void KVRAudioSinkOutputDevice::runOnDeviceThread(const std::function<void()> &fn)
{
    // A blocking queued call from the device's thread to itself would deadlock, so there the
    // function runs directly.
    if (QThread::currentThread() == &m_thread)
        fn();
    else
        QMetaObject::invokeMethod(m_context, fn, Qt::BlockingQueuedConnection);
}

bool KVRAudioSinkOutputDevice::start(RenderCallback render, QString *error)
{
    // Starting while already running succeeds and keeps the callback given first.
    if (m_running.load())
        return true;
    bool started = false;
    // Capturing by reference is sound because the call returns only after the lambda has run.
    runOnDeviceThread([&] {
        m_sink = new QAudioSink(m_device, m_format, m_context);
        // bytesForDuration takes microseconds: 50 ms of 16-bit stereo at 48 kHz is 2400 frames, or
        // 9600 bytes. The size has to be set before the sink starts to take effect.
        m_sink->setBufferSize(m_format.bytesForDuration(kBufferMilliseconds * 1000));
        m_source = new RenderSource(uint32_t(m_format.bytesPerFrame()), std::move(render), m_context);
        m_source->open(QIODevice::ReadOnly);
        m_sink->start(m_source);
        // An underrun just after starting means only that no audio has arrived yet, not that the
        // device failed to open.
        started = m_sink->error() == QAudio::NoError || m_sink->error() == QAudio::UnderrunError;
        if (!started) {
            if (error)
                *error = QStringLiteral("the audio output device \u201C%1\u201D could not be opened (error %2)")
                             .arg(m_device.description())
                             .arg(int(m_sink->error()));
            // The sink goes before the source it reads from, and after the message above has taken
            // its error code.
            delete m_sink;
            delete m_source;
            m_sink = nullptr;
            m_source = nullptr;
        }
    });
    m_running.store(started);
    return started;
}

void KVRAudioSinkOutputDevice::stop()
{
    // The exchange lets one call through per successful start, so the pointers below are set, and
    // the destructor may call stop() again.
    if (!m_running.exchange(false))
        return;
    runOnDeviceThread([this] {
        m_sink->stop();
        delete m_sink;
        delete m_source;
        m_sink = nullptr;
        m_source = nullptr;
    });
}
