// Cost of handing one frame to the frame link on the output's pull thread
// (KVREngineBase::sendPixelBuffer): 8 channels of 24 bits at 1080i 50, so
// 46,080 bytes of audio and a global 1920x1080 '2vuy' picture per frame,
// with no client, one client that reads every frame, and one client that
// never reads. The reference is a bare memcpy of the same audio bytes into
// a file-sized buffer at running offsets, measured in the same run.
//
// Frames are handed over every millisecond (faster than any output pulls,
// so that the link queue works while the next frame comes). Each call is
// timed on its own; the figures are the median and the 99th percentile.
// Goal: p99 under 1 ms.
//
//   dbus-run-session -- build/bench/bench_playout_framelink [frames]
//
// (Without a session bus the link cannot announce itself; the figures are
// the same.)

#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "../tests/doubles/NeutralDeviceOutput.h"
#include "KVRIOLib/media/KVRDisplayMode.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "KVRIOLib/playout/KVRNexavoLink.h"
#include "platform/PixelBufferPool.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// The audio format, shared by the output's answers, the test buffer and the memcpy reference, so a
// change here moves all three together. One frame at 1080i 50 lasts 1/25 s, which at 48 kHz is
// 1920 samples per channel. 24 bits are packed as 3 bytes, so a frame takes 1920 x 8 x 3 = 46,080
// bytes.
constexpr uint32_t kChannels = 8;
constexpr uint32_t kBits = 24;
constexpr uint64_t kSamples = 1920;
constexpr std::size_t kAudioBytes = kSamples * kChannels * kBits / 8;

// An output that only describes its format.
class FormatOnlyOutput : public vantelo::test::NeutralDeviceOutput
{
public:
    QString name() const override { return QStringLiteral("Bench"); }
    QString uniqueID() const override { return QStringLiteral("Bench"); }
    int32_t deviceType() const override { return 3; }
    bool isRunning() const override { return false; }
    bool startPlayback(QString *) override { return true; }
    void stopPlayback() override {}
    void setDelegate(KVRDeviceOutputDelegate *) override {}
    QList<std::shared_ptr<const KVRDeviceDisplayMode>> availableDisplayModes() const override { return {m_mode}; }
    std::shared_ptr<const KVRDeviceDisplayMode> selectedDisplayMode() const override { return m_mode; }
    void setSelectedDisplayMode(const std::shared_ptr<const KVRDeviceDisplayMode> &) override {}
    uint32_t bufferFormat() const override { return platform::kPixelFormat422YpCbCr8; }
    platform::AudioStreamBasicDescription audioStreamBasicDescription() const override { return {}; }
    // sendPixelBuffer is given a sample count and no byte size, so the channels and bits told here
    // have to match the layout that kAudioBytes was sized for.
    uint32_t numberOfChannels() const override { return kChannels; }
    uint32_t bitsPerChannel() const override { return kBits; }

private:
    // Looked up once, so that the list of available modes and the selected mode give out the same
    // object.
    const KVRDisplayMode::Ptr m_mode = KVRDisplayMode::displayModeWithName(QStringLiteral("1080i 50"));
};

// Sets the output while it is being constructed, so the format is in place before main starts the
// engine. No item is played: measureLink calls sendPixelBuffer directly.
class BenchEngine : public KVREngineBase
{
public:
    explicit BenchEngine(std::shared_ptr<KVRDeviceOutput> output) : KVREngineBase(QString())
    {
        setSelectedOutputField(std::move(output));
    }
};

// Counts the link's log lines instead of printing them.
class CountingDelegate : public KVREngineDelegate
{
public:
    QVariantMap nextItem() override { return {}; }
    QVariantMap nextItemBecauseOfError() override { return {}; }
    void playbackStatusDidChange(KVREnginePlaybackStatus) override {}
    void itemDidChange(const QVariantMap &) override {}
    void queuedItemsDidChange(const QList<QVariantMap> &) override {}
    void logMessage(const QString &, int32_t, bool) override { lines.fetch_add(1); }
    // Atomic, so that main can read the count whichever thread logs.
    std::atomic<int> lines{0};
};

// A client port in this process: a listening socket, and a thread that
// takes the link's connection and reads every frame, or none.
class BenchClient
{
public:
    // The socket is bound and listening when the constructor returns, so a client has to be made
    // before startSending is called with its name.
    BenchClient(const QString &portName, bool reads) : m_portName(portName)
    {
        const QByteArray path = QFile::encodeName(KVRNexavoLink::portPath(portName));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
        // A socket file left under this name would make bind fail, even with nobody listening on
        // it.
        unlink(path.constData());
        // SOCK_SEQPACKET keeps message boundaries: one recv takes one whole message, which is why
        // the thread can count frames by counting successful reads.
        m_listener = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
            || listen(m_listener, 4) != 0) {
            std::perror("client port");
            std::exit(1);
        }
        // Started in the constructor's body, when all members, m_stop and m_frames among them, are
        // already initialised.
        m_thread = std::thread([this, reads] {
            pollfd p{m_listener, POLLIN, 0};
            // Without a connection in 10 s the thread ends and m_connection stays -1, which the
            // destructor checks before closing it.
            if (poll(&p, 1, 10000) <= 0)
                return;
            m_connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            char buffer[65536];
            // With reads false the loop is never entered: the thread ends, but the connection
            // stays open and unread until the destructor. That is the stalled client.
            while (reads && !m_stop.load()) {
                pollfd q{m_connection, POLLIN, 0};
                // The short timeout lets the thread look at m_stop about every 50 ms, so the
                // destructor's join does not hang on a silent link.
                if (poll(&q, 1, 50) > 0) {
                    // 0 means that the link closed its end, a negative result an error; both end
                    // the reading.
                    if (recv(m_connection, buffer, sizeof buffer, 0) <= 0)
                        break;
                    m_frames.fetch_add(1);
                }
            }
        });
    }
    ~BenchClient()
    {
        // Stop, join, then close: the thread uses both descriptors until it ends. The join also
        // makes its plain write to m_connection visible here.
        m_stop.store(true);
        m_thread.join();
        if (m_connection >= 0)
            close(m_connection);
        close(m_listener);
        unlink(QFile::encodeName(KVRNexavoLink::portPath(m_portName)).constData());
    }
    int frames() const { return m_frames.load(); }

private:
    QString m_portName;
    int m_listener = -1;
    int m_connection = -1;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_frames{0};
};

struct Figures
{
    double p50 = 0;
    double p99 = 0;
    double worst = 0;
};

// Takes the times by value because it sorts them. They must not be empty, or size() - 1 would wrap
// round; main asks for at least 100 frames.
Figures figuresOf(std::vector<double> microseconds)
{
    std::sort(microseconds.begin(), microseconds.end());
    const auto at = [&](double fraction) {
        // The index is cut to a whole number and capped at the last element. With 3000 times p99
        // is element 2970, leaving 29 larger ones; with 100 it is element 99, the same as the
        // worst.
        return microseconds[std::min(microseconds.size() - 1, std::size_t(fraction * double(microseconds.size())))];
    };
    return {at(0.50), at(0.99), microseconds.back()};
}

void print(const char *what, const Figures &figures, const Figures &reference)
{
    std::printf("%-26s p50 %8.2f us  p99 %8.2f us  worst %8.2f us   (p50 x%.1f, p99 x%.1f of memcpy)\n", what,
                figures.p50, figures.p99, figures.worst, figures.p50 / reference.p50, figures.p99 / reference.p99);
}

Figures measureMemcpy(const std::vector<uint8_t> &audio, int frames)
{
    // The vector zeroes its memory, so the pages have been touched before the first timed copy.
    std::vector<uint8_t> file(std::size_t(kChannels * kBits / 8) * 1440000);
    std::vector<double> times;
    std::size_t offset = 0;
    for (int i = 0; i < frames; ++i) {
        // Wraps before a copy would run past the end. The buffer holds 24 x 1,440,000 = 34,560,000
        // bytes, exactly 750 frames, so copy 751 starts at offset 0 again.
        if (offset + kAudioBytes > file.size())
            offset = 0;
        const auto start = Clock::now();
        std::memcpy(file.data() + offset, audio.data(), kAudioBytes);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        offset += kAudioBytes;
        // Counted from the start of the copy, so the time it took is part of the millisecond. A
        // slower call is followed by the next at once, without catching up.
        std::this_thread::sleep_until(start + 1ms);
    }
    return figuresOf(times);
}

Figures measureLink(BenchEngine &engine, platform::PixelBufferPool &pool, const std::vector<uint8_t> &audio,
                    int frames)
{
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) {
        // Taken from the pool before the clock starts, so only the hand-over is timed.
        auto picture = pool.createPixelBuffer();
        if (!picture) {
            std::fprintf(stderr, "the pool ran dry at frame %d\n", i);
            std::exit(1);
        }
        const auto start = Clock::now();
        engine.sendPixelBuffer(picture, audio.data(), kSamples, nullptr);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        // Gives up this thread's reference before the sleep; otherwise it would keep one of the
        // pool's 8 buffers busy through the wait.
        picture.reset();
        std::this_thread::sleep_until(start + 1ms);
    }
    return figuresOf(times);
}

// Waits for the exact count, so it serves both after startSending (1) and after stopSending (0),
// and keeps one case's client out of the next measurement.
void waitForClients(const BenchEngine &engine, int count)
{
    const auto deadline = Clock::now() + 10s;
    while (engine.nexavoLink()->clients().size() != count) {
        if (Clock::now() > deadline) {
            std::fprintf(stderr, "the link did not list %d clients\n", count);
            std::exit(1);
        }
        std::this_thread::sleep_for(1ms);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The process id keeps runs side by side apart. The name is set before the engine is made, and
    // forUs below passes the same name as the server's.
    QCoreApplication::setApplicationName(QStringLiteral("VanteloFrameLinkBench-%1").arg(getpid()));
    // atoi gives 0 for text that is no number, which becomes 100 frames. Each measurement takes at
    // least a millisecond a frame, about 3 s by default.
    const int frames = argc > 1 ? std::max(100, std::atoi(argv[1])) : 3000;

    std::vector<uint8_t> audio(kAudioBytes);
    for (std::size_t i = 0; i < audio.size(); ++i)
        audio[i] = uint8_t(i * 131 + 7);
    platform::PixelBuffer::Attributes attributes{platform::kPixelFormat422YpCbCr8, 1920, 1080};
    attributes.global = true;
    platform::PixelBufferPool::Attributes poolAttributes;
    poolAttributes.maximumBufferCount = 8; // as few as an output keeps
    const auto pool = platform::PixelBufferPool::create(attributes, poolAttributes);

    const auto output = std::make_shared<FormatOnlyOutput>();
    // Declared before the engine, which is given its bare address, so it is destroyed after the
    // engine.
    CountingDelegate delegate;
    BenchEngine engine(output);
    engine.setDelegate(&delegate);
    engine.startEngine();
    const QVariantMap forUs{{KVRNexavoLink::kServerNameKey, QCoreApplication::applicationName()}};

    std::printf("sendPixelBuffer, %d frames each, 1 ms apart, %zu audio bytes per frame\n", frames, kAudioBytes);
    // Measured first, because every later line is printed as a multiple of it.
    const Figures reference = measureMemcpy(audio, frames);
    print("memcpy of the audio", reference, reference);
    print("no client", measureLink(engine, *pool, audio, frames), reference);
    {
        BenchClient reader(QStringLiteral("bench-reader-%1").arg(getpid()), true);
        engine.startSending(QStringLiteral("bench-reader-%1").arg(getpid()), forUs);
        waitForClients(engine, 1);
        print("1 client", measureLink(engine, *pool, audio, frames), reference);
        // Gives the reader time to take the last frames before its count is printed.
        std::this_thread::sleep_for(100ms);
        std::printf("%26s the client read %d frames\n", "", reader.frames());
        engine.stopSending(QStringLiteral("bench-reader-%1").arg(getpid()));
        waitForClients(engine, 0);
    }
    {
        BenchClient stalled(QStringLiteral("bench-stalled-%1").arg(getpid()), false);
        engine.startSending(QStringLiteral("bench-stalled-%1").arg(getpid()), forUs);
        waitForClients(engine, 1);
        print("1 stalled client", measureLink(engine, *pool, audio, frames), reference);
        // Asked while the client is still connected: after stopSending it leaves the list, and its
        // count of waiting frames with it.
        const auto clients = engine.nexavoLink()->clients();
        std::printf("%26s frames waiting for it: %d; pictures made by the pool: %d; link log lines: %d\n", "",
                    clients.isEmpty() ? -1 : clients[0].pendingFrames, pool->bufferCount(), delegate.lines.load());
        engine.stopSending(QStringLiteral("bench-stalled-%1").arg(getpid()));
        waitForClients(engine, 0);
    }
    engine.stopEngine();

    double load[3] = {0, 0, 0};
    if (getloadavg(load, 3) == 3)
        std::printf("load average: %.2f %.2f %.2f on %u cores\n", load[0], load[1], load[2],
                    std::thread::hardware_concurrency());
    // The link leaves its files for its clients; a benchmark has none left.
    QFile::remove(engine.nexavoLink()->audioMappedMemoryPath());
    QFile::remove(engine.nexavoLink()->ccMappedMemoryPath());
    return 0;
}
