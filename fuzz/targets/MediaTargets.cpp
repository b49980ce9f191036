// Media files, opened by the reader the factory chooses and pulled through a
// decompression session, and the MPEG-2 header parser.

#include "fuzz/FuzzTargets.h"

#include "KVRIOLib/decoding/KVRAssetReader.h"
#include "KVRIOLib/decoding/KVRDecompressionSession.h"
#include "KVRIOLib/decoding/KVRDecompressionSessionDelegate.h"
#include "KVRIOLib/decoding/KVRMPEG2Utilities.h"
#include "platform/Dispatch.h"
#include "platform/MediaTime.h"
#include "platform/SampleBuffer.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace fuzz {

namespace {

// The kinds of file the readers tell apart by name; the first byte of an
// input chooses one.
const char *const kExtensions[] = {"mov", "mxf", "ts", "mp4", "dv", "avi", "vob", "mpg", "m2v", "m4a",
                                   "wav", "mp3", "aif", "png", "jpg", "tif", "gif", "bmp", "mkv"};
constexpr int kExtensionCount = int(sizeof kExtensions / sizeof kExtensions[0]);

// Tells when the session has said it is initialised, and records the rest.
class WaitingDelegate : public KVRDecompressionSessionDelegate
{
public:
    void decompressionSessionDidInitialize(KVRSessionBase *) override { mark(m_initialized); }
    void decompressionSessionIsReadyForPlayback(KVRSessionBase *) override { mark(m_ready); }
    void decompressionSessionDidReadAllFrames(KVRSessionBase *) override {}
    void decompressionSessionDidDecompressAllFrames(KVRSessionBase *) override {}

    bool waitInitialized(std::chrono::seconds limit)
    {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, limit, [this] { return m_initialized; });
    }

private:
    void mark(bool &flag)
    {
        std::lock_guard lock(m_mutex);
        flag = true;
        m_changed.notify_all();
    }
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_initialized = false;
    bool m_ready = false;
};

platform::Error failure(int code, const QString &why)
{
    return platform::Error(QStringLiteral("fuzz.media"), code, why);
}

} // namespace

platform::Error media(const QByteArray &input)
{
    ByteReader reader(input);
    const char *extension = kExtensions[reader.byte() % kExtensionCount];
    const QString path = writeScratchFile(QStringLiteral("clip.%1").arg(QLatin1String(extension)), reader.rest());

    const platform::DispatchQueuePtr queue = platform::Dispatch::createSerialQueue(QStringLiteral("fuzz.consumer"));
    auto delegate = std::make_shared<WaitingDelegate>();
    const auto session = KVRDecompressionSession::createWithFileURL(QUrl::fromLocalFile(path), delegate, queue);
    platform::Error result;
    if (!delegate->waitInitialized(std::chrono::seconds(60))) {
        result = failure(1, QStringLiteral("the session never said it was initialised"));
    } else if (!session->isValid()) {
        const auto asset = session->asset();
        result = failure(2, QStringLiteral("no usable media (%1)").arg(asset ? asset->validationError() : -1));
    } else {
        // Pulled as an output would: one frame of video and its audio at a
        // time, for a few frames or until the clip ends.
        bool started = false;
        queue->sync([&] { started = session->startBuffering(); });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int frames = 0;
        while (started && frames < 12 && std::chrono::steady_clock::now() < deadline) {
            std::shared_ptr<platform::SampleBuffer> frame;
            bool finished = false;
            queue->sync([&] {
                frame = session->nextVideoSampleBuffer();
                session->nextAudioSamples(960);
                finished = !frame && session->isFinishedPlaying();
            });
            if (frame)
                ++frames;
            else if (finished)
                break;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    queue->sync([&] { session->discard(); });
    settle();
    return result;
}

QList<QByteArray> mediaSeeds()
{
    // The small clips of the fixture script and their damaged copies, each
    // behind the byte that names its kind.
    const char *const folder = std::getenv("VANTELO_FIXTURES_DIR");
    if (!folder)
        return {};
    QList<QByteArray> seeds;
    const QDir fixtures(QString::fromLocal8Bit(folder));
    const QStringList names = fixtures.entryList({QStringLiteral("*")}, QDir::Files, QDir::Name)
                              + QDir(fixtures.filePath(QStringLiteral("damaged")))
                                    .entryList({QStringLiteral("*")}, QDir::Files, QDir::Name)
                                    .replaceInStrings(QRegularExpression(QStringLiteral("^")), QStringLiteral("damaged/"));
    for (const QString &name : names) {
        QFile file(fixtures.filePath(name));
        if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
            continue; // large clips make slow seeds
        const QString suffix = name.section(QLatin1Char('.'), -1).toLower();
        for (int kind = 0; kind < kExtensionCount; ++kind) {
            if (suffix == QLatin1String(kExtensions[kind])) {
                seeds.append(QByteArray(1, char(kind)) + file.readAll());
                break;
            }
        }
    }
    return seeds;
}

// --- MPEG-2 headers ----------------------------------------------------------------------

platform::Error mpeg2Headers(const QByteArray &input)
{
    // A copy of exactly the input's size, so that a read past its end is
    // caught by the address checker.
    std::vector<uint8_t> bytes(input.begin(), input.end());
    const uint8_t *data = bytes.empty() ? nullptr : bytes.data();
    const std::size_t size = bytes.size();
    int32_t fieldOrder = 0, width = 0, height = 0, bitrate = 0, temporal = 0;
    platform::MediaTime frameDuration;
    uint64_t frameType = 0;
    bool found = false;
    if (data) {
        found |= KVRMPEG2Utilities::parseBuffer(data, size, &fieldOrder);
        found |= KVRMPEG2Utilities::parseBuffer(data, size, &width, &height, &bitrate);
        found |= KVRMPEG2Utilities::parseBuffer(data, size, &frameDuration);
        found |= KVRMPEG2Utilities::parseBuffer(data, size, &frameType, &temporal);
        for (uint64_t selector = 0; selector <= 5; ++selector) {
            const uint8_t *at = data;
            if (KVRMPEG2Utilities::searchHeader(selector, &at, data + size) && (at < data || at >= data + size))
                std::abort(); // a header found outside the packet
        }
    }
    return found ? platform::Error() : failure(3, QStringLiteral("no header"));
}

QList<QByteArray> mpeg2HeadersSeeds()
{
    // Packets as the movie reader hands them over: the elementary stream of
    // the fixture script cut at its sequence and picture start codes.
    const char *const folder = std::getenv("VANTELO_FIXTURES_DIR");
    QFile file(QDir(QString::fromLocal8Bit(folder ? folder : "")).filePath(QStringLiteral("mpeg2_pal.m2v")));
    if (!folder || !file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray stream = file.read(256 * 1024);
    QList<QByteArray> seeds;
    for (const QByteArray &code : {QByteArray("\0\0\1\xB3", 4), QByteArray("\0\0\1\0", 4)}) {
        for (qsizetype at = stream.indexOf(code); at >= 0 && seeds.size() < 24; at = stream.indexOf(code, at + 4))
            seeds.append(stream.mid(at, 512));
    }
    return seeds;
}

} // namespace fuzz
