#pragma once

#include "platform/Dispatch.h"

#include <QList>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

class KVRDeviceOutput;
class KVREngineBase;
class QObject;

namespace platform {
class PixelBuffer;
class SampleBuffer;
}

// The Nexavo frame link of one engine: hands every output frame, with its
// audio and captions, to other programs of the same user while they ask for
// it. KVREngineBase owns one and forwards its link operations to it; the
// engines open it from their startEngine and close it from their stopEngine.
//
// The picture is not copied: a client gets the global surface ID of the
// frame's pixel buffer and maps it (read-only) through the engine process's
// surface socket. Audio and captions are copied into two files that the
// client maps too.
//
// ---- Wire format (enough to write a client) --------------------------------
//
// 1. Discovery: distributed notifications, carried as D-Bus signals on the
//    session bus (platform::DistributedNotificationCenter: path
//    /com/kelvramedia/DistributedNotifications, interface
//    com.kelvramedia.DistributedNotifications, signal Notification(name,
//    object, information), signature "ssa{sv}"). Integers travel as D-Bus
//    int64 ("x") when signed and uint64 ("t") when unsigned.
//
//    "com.kelvramedia.serverAnnouncement", sent by the engine when the link
//    opens and whenever a client asks; object: the server's bundle name (the
//    application name, ApplicationBundle); information, 12 keys:
//      "displayMode"           text   name of the output's display mode
//      "frameDuration"         x      frame length in time-scale units
//      "timeScale"             x      units per second
//      "width"                 x      picture width (32-bit range)
//      "height"                x      picture height (32-bit range)
//      "fieldDominance"        t      0 unknown, 1 lower first, 2 upper
//                                     first, 3 progressive
//      "bufferFormat"          t      four-character pixel format, first
//                                     letter highest ('2vuy' 0x32767579)
//      "bitsPerAudioChannel"   t      16, 24 or 32
//      "numberOfAudioChannels" t
//      "mappedMemoryPath"      text   the audio file
//      "ccMappedMemoryPath"    text   the caption file
//      "protocolVersion"       x      1
//    "com.kelvramedia.postServerAnnouncement", sent by a client (any object,
//    any information): every open link announces itself again.
//    "com.kelvramedia.startSending", sent by a client; object: its port name;
//    information {"serverName": the bundle name of the server it wants}.
//    "com.kelvramedia.stopSending", sent by a client; object: its port name.
//    "com.kelvramedia.serverDisappeared", sent by the engine when the link
//    closes; object: the bundle name; no information.
//
// 2. The client's port: before it sends "startSending" the client listens
//    on a Unix-domain SOCK_SEQPACKET socket at
//    "$XDG_RUNTIME_DIR/vantelo-link-<port name>" (make it 0600). A port name
//    that is empty, holds "/", ".." or a NUL, or makes the path longer than a
//    socket address holds (107 bytes) is refused. The engine connects once
//    per subscription and drops the connection unless the client runs as
//    the engine's user (SO_PEERCRED); the client should check the engine's
//    uid the same way, and takes the engine's pid from it to reach its
//    surface socket. The engine never reads from the connection (it shuts
//    its reading side): a client sends nothing on it. A connection the
//    client closes unsubscribes it at the next frame.
//
// 3. Frames: one datagram per frame: the message ID 0 as 4 bytes
//    (big-endian), then a binary property list (platform::PropertyList,
//    "bplist00") of a dictionary of six integers:
//      "number"    unsigned 32-bit  the frame's global surface ID; map it
//                                   with platform::MappedSurface from
//                                   SurfaceRegistry::socketPathForProcess(
//                                   the engine's pid)
//      "offset"    unsigned 64-bit  byte offset of the frame's audio chunk
//                                   in the audio file
//      "samples"   unsigned 64-bit  sample frames in the chunk
//      "ccOffset"  unsigned 64-bit  byte offset of the frame's caption
//                                   record, or 18446744073709551615 (all
//                                   bits set) when the frame has none
//      "vpts"      signed 64-bit    video time of the frame: time-scale
//                                   units since the engine started
//      "apts"      signed 64-bit    audio time: sample frames since start
//    The picture memory is recycled once the frame is sent: read it promptly.
//    A client that falls behind loses frames: at most two wait for it in the
//    engine (a newer frame pushes out the oldest), and the socket's send
//    buffer is kept to a few frames.
//
// 4. The files, in $XDG_RUNTIME_DIR, named "vantelo-link-<engine pid>-<the
//    engine object's address as %p>" and the same followed by "-cc", mode
//    0600; they stay after the link closes. Map them read-only, shared.
//    Audio: (numberOfAudioChannels x bitsPerAudioChannel / 8) x 1,440,000
//    bytes (30 s at 48 kHz). Each frame's chunk is its interleaved audio as
//    the output plays it, samples x channels x bits / 8 bytes, contiguous:
//    written at the running offset, or at 0 when it would pass the end of
//    the file. Captions: 365,400 bytes of records, each contiguous and
//    placed the same way: bytes 0-2 zero, byte 3 the record length (data
//    length + 8), bytes 4-7 "ccdp", then the caption sample's data (only
//    'c708' captions). The write offsets restart at 0 when a first client
//    subscribes. A chunk or record that does not fit the file (a caption
//    record over 255 bytes) is not written: its offset is all bits set. When
//    a file could not be made, the audio offset stays where it was and the
//    caption offset is all bits set.
//
// ---- Threads and locks -----------------------------------------------------
//
// open, close, detach and the notification handlers run on the main thread
// (the thread that starts and stops the engine). sendPixelBuffer runs on the
// output's pull thread: it copies the frame's audio and caption bytes under
// the mapping lock and hands the frame to the link queue, nothing more.
// Everything slow (building and sending messages, connecting and dropping
// clients) runs on the serial link queue "com.kelvramedia.engine.
// machMessageQueue", with non-blocking sends; a client whose socket takes
// nothing for a second counts a failed send. startSending, stopSending,
// postServerAnnouncement and clients may be called from any thread.
//
// Lifetime: made by the engine and shared with the blocks it queues, so
// that queued work never outlives what it uses; detach() (the engine's
// destructor) cuts it from the engine.
class KVRNexavoLink : public std::enable_shared_from_this<KVRNexavoLink>
{
public:
    static inline const QString kServerAnnouncement = QStringLiteral("com.kelvramedia.serverAnnouncement");
    static inline const QString kPostServerAnnouncement = QStringLiteral("com.kelvramedia.postServerAnnouncement");
    static inline const QString kStartSending = QStringLiteral("com.kelvramedia.startSending");
    static inline const QString kStopSending = QStringLiteral("com.kelvramedia.stopSending");
    static inline const QString kServerDisappeared = QStringLiteral("com.kelvramedia.serverDisappeared");
    static inline const QString kServerNameKey = QStringLiteral("serverName");
    static inline const QString kQueueLabel = QStringLiteral("com.kelvramedia.engine.machMessageQueue");
    static inline const QString kPortPathPrefix = QStringLiteral("vantelo-link-");

    static constexpr int32_t kProtocolVersion = 1;
    static constexpr uint64_t kAudioSampleFrames = 1440000;
    static constexpr uint64_t kCCMappedMemorySize = 365400;
    static constexpr uint64_t kNoOffset = UINT64_MAX;
    static constexpr uint32_t kCaptionRecordType = 0x63636470; // 'ccdp'
    static constexpr uint32_t kCaptionFormat = 0x63373038;     // 'c708'
    static constexpr uint64_t kMaximumCaptionRecord = 255;
    static constexpr std::size_t kMaximumPendingFrames = 2;
    static constexpr std::chrono::milliseconds kSendTimeLimit{1000};

    // The link of `engine`, closed. The engine is not owned; it must call
    // detach() before it goes.
    static std::shared_ptr<KVRNexavoLink> create(KVREngineBase *engine);
    ~KVRNexavoLink();

    KVRNexavoLink(const KVRNexavoLink &) = delete;
    KVRNexavoLink &operator=(const KVRNexavoLink &) = delete;

    // Main thread. Makes and maps the two files for the output's audio
    // format, resets the time stamps, announces the link and listens for
    // clients. Failures are logged and leave that part without data.
    void open(const std::shared_ptr<KVRDeviceOutput> &output);
    // Main thread. Announces the end, stops listening and unmaps the files.
    // The clients stay listed, the files on disk.
    void close();
    // Main thread, once, from the engine's destructor: closes without
    // announcing, forgets the engine and lets the clients go.
    void detach();
    bool isOpen() const;

    // Posts the announcement (only while open). Any thread.
    void postServerAnnouncement();
    // A client's "startSending" and "stopSending". Any thread; the client
    // list changes on the link queue.
    void startSending(const QString &portName, const QVariantMap &information);
    void stopSending(const QString &portName);

    // Output's pull thread, once per frame. pixelBuffer: the frame (sent only
    // with a surface); audioBuffer: numberOfSamples sample frames in the
    // output's audio format (null: silence); ccSampleBuffer: its captions or
    // none. Only read during the call.
    void sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer, const void *audioBuffer,
                         uint64_t numberOfSamples, const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer);

    const QString &audioMappedMemoryPath() const { return m_audioMappedMemoryPath; }
    const QString &ccMappedMemoryPath() const { return m_ccMappedMemoryPath; }

    // The subscribed clients in order, with the frames waiting for each, as
    // the link queue sees them once it has done what was queued before.
    // Empty when the queue does not answer within `wait`. Any thread but the
    // link queue.
    struct ClientState
    {
        QString portName;
        int pendingFrames = 0;
    };
    QList<ClientState> clients(std::chrono::milliseconds wait = std::chrono::seconds(5)) const;

    // Whether the name may name a client port (see the wire format).
    static bool isValidPortName(const QString &portName);
    // Where a client of that port name listens; empty without a runtime
    // folder (the files' paths are then empty too, and nothing is made).
    static QString portPath(const QString &portName);

private:
    // One frame on its way from the pull thread to the clients.
    struct Frame
    {
        std::shared_ptr<platform::PixelBuffer> pixelBuffer; // held until sent
        uint64_t offset = 0;
        uint64_t samples = 0;
        uint64_t ccOffset = kNoOffset;
        int64_t vpts = 0;
        int64_t apts = 0;
    };
    struct Message;
    struct Client;
    struct MappedFile
    {
        uint8_t *memory = nullptr;
        uint64_t size = 0;
        uint64_t offset = 0;
    };
    // The output's format, taken when the link opens.
    struct Format
    {
        QString displayModeName;
        int64_t frameDuration = 0;
        int64_t timeScale = 0;
        int32_t width = 0;
        int32_t height = 0;
        uint32_t fieldDominance = 0;
        uint32_t bufferFormat = 0;
        uint32_t bitsPerChannel = 0;
        uint32_t numberOfChannels = 0;
    };

    explicit KVRNexavoLink(KVREngineBase *engine);

    void log(const QString &message, int32_t level, bool show) const;
    // Under the mapping lock: makes, sizes and maps one file; failures are
    // added to *messages.
    static MappedFile mapFile(const QString &path, uint64_t size, const char *setupText, const char *mapText,
                              QStringList *messages);
    static void unmapFile(MappedFile *file);
    void unmapFilesLocked();

    // Link queue.
    void subscribe(const QString &portName);
    void unsubscribe(const QString &portName);
    void pump();
    void flushClients();
    void scheduleRetry();
    void dropWaitingFrames();

    // Fixed at creation.
    const QString m_audioMappedMemoryPath;
    const QString m_ccMappedMemoryPath;
    const platform::DispatchQueuePtr m_machMessageQueue;

    // The engine, for its delegate's log. Cleared by detach().
    mutable std::mutex m_engineMutex;
    KVREngineBase *m_engine = nullptr;

    // Main thread: the notification observations, alive while open.
    std::unique_ptr<QObject> m_observations;

    // The mapping lock: the files, their offsets, the time stamps and the
    // format.
    mutable std::mutex m_mappedMemoryMutex;
    bool m_isOpen = false;
    Format m_format;
    MappedFile m_audio;
    MappedFile m_cc;
    int64_t m_videoTimestamp = 0;
    int64_t m_audioTimestamp = 0;
    bool m_reportedLargeAudio = false;   // once per open
    bool m_reportedLargeCaption = false; // once per open

    // Set on the link queue, read by the pull thread: a client is listed.
    std::atomic<bool> m_sendIOSurface{false};

    // Frames handed from the pull thread to the link queue.
    std::mutex m_handOffMutex;
    std::deque<Frame> m_outgoing; // at most kMaximumPendingFrames
    bool m_pumpQueued = false;

    // Link queue only.
    std::vector<std::unique_ptr<Client>> m_remoteMessagePorts;
    bool m_retryQueued = false;
};
