/*
 * Hands a running output's frames to other local processes of the same user. Distributed
 * notifications announce the link and carry clients' requests to start and stop; audio and
 * captions go into two memory-mapped files used as rings, and a small message per frame, sent over
 * each client's own socket, names the picture's surface and the offsets. sendPixelBuffer() fills
 * the rings on the caller's thread and queues the frame; pump() and flushClients() then run on
 * m_machMessageQueue, which owns the client list. m_mappedMemoryMutex guards mappings, format and
 * timestamps, m_handOffMutex the outgoing queue, m_engineMutex the engine pointer. open() and
 * close() belong to the main queue, and detach() must run before the engine goes.
 */
#include "KVRIOLib/playout/KVRNexavoLink.h"

#include "KVRIOLib/Utilities/ApplicationBundle.h"
#include "KVRIOLib/Utilities/KVRLogController.h"
#include "KVRIOLib/devices/KVRDeviceOutput.h"
#include "KVRIOLib/playout/KVREngineBase.h"
#include "KVRIOLib/playout/KVREngineDelegate.h"
#include "platform/DistributedNotificationCenter.h"
#include "platform/FormatDescription.h"
#include "platform/PixelBuffer.h"
#include "platform/PropertyList.h"
#include "platform/SampleBuffer.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::DistributedNotificationCenter;

namespace {

// How often a client that took nothing is tried again, between frames.
constexpr std::chrono::milliseconds kRetryInterval{5};
// Asked of the kernel for each client's socket (it doubles it): room for a
// few frame messages, so that a client that falls behind gets fresh frames
// rather than a backlog naming pictures long recycled.
constexpr int kSendBufferBytes = 4096;

QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// Empty when there is no runtime folder: nothing is then made anywhere else.
QString fileNameFor(const KVREngineBase *engine)
{
    const QString folder = runtimeFolder();
    if (folder.isEmpty())
        return {};
    // The process id and the engine's address keep two engines, or two processes, from sharing a
    // file: process 4321 with an engine at 0x7f10 gives the prefix followed by "4321-0x7f10". The
    // engine is used as an address here and not dereferenced.
    return QDir(folder)
        .filePath(KVRNexavoLink::kPortPathPrefix + QStringLiteral("%1-").arg(::getpid())
                  + QString::asprintf("%p", static_cast<const void *>(engine)));
}

// Opens (or creates, 0600) a file of our own for reading and writing. Only a
// regular file owned by the user with no other name is taken: a link, a
// device or a file reached through another name planted at the path is
// refused rather than followed, truncated or shared. -1 with *error set
// otherwise.
int openOwnFile(const QByteArray &path, int *error)
{
    // O_TRUNC is left out on purpose: the content must stay untouched until the checks below have
    // accepted the file. O_NOFOLLOW makes a symbolic link fail with ELOOP, and O_NONBLOCK keeps
    // the open from waiting on a special file.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, S_IRUSR | S_IWUSR);
    if (fd < 0) {
        *error = errno;
        return -1;
    }
    struct stat status{};
    // The checks run on the open descriptor, not on the path, so the file cannot be swapped
    // between check and use. The mode is repaired last, once the file is known to be ours: one
    // left at 0644 becomes 0600.
    int refusal = 0;
    if (fstat(fd, &status) != 0)
        refusal = errno;
    else if (!S_ISREG(status.st_mode))
        refusal = S_ISDIR(status.st_mode) ? EISDIR : EINVAL;
    else if (status.st_uid != geteuid())
        refusal = EPERM;
    else if (status.st_nlink != 1)
        refusal = EMLINK;
    else if ((status.st_mode & 07777) != (S_IRUSR | S_IWUSR) && fchmod(fd, S_IRUSR | S_IWUSR) != 0)
        refusal = errno;
    if (refusal != 0) {
        ::close(fd);
        *error = refusal;
        return -1;
    }
    return fd;
}

// Tells errors that end a connection from those that concern one message; flushClients()
// unsubscribes the client for the former and drops just the message for the latter.
bool isGoneError(int error)
{
    return error == EPIPE || error == ECONNRESET || error == ENOTCONN || error == ECONNREFUSED || error == EBADF;
}

} // namespace

// A frame message, built once and shared by every client it waits for.
struct KVRNexavoLink::Message
{
    QByteArray bytes;
    std::shared_ptr<platform::PixelBuffer> pixelBuffer; // its surface stays valid until sent
};

// One subscribed client and its connection. It is created, used and destroyed on
// m_machMessageQueue and owns its descriptor, so erasing it from the list is what closes the
// socket.
struct KVRNexavoLink::Client
{
    explicit Client(QString name, int descriptor) : portName(std::move(name)), fd(descriptor) {}
    ~Client() { ::close(fd); }
    // A copy would close the same descriptor twice.
    Client(const Client &) = delete;
    Client &operator=(const Client &) = delete;

    const QString portName;
    const int fd;
    std::deque<std::shared_ptr<const Message>> pending; // at most kMaximumPendingFrames
    bool blocked = false;                               // the socket took nothing at the last try
    // Start of the present stall, meaningful while blocked is true; flushClients() measures
    // kSendTimeLimit from it.
    std::chrono::steady_clock::time_point blockedSince;
};

// The link has to live in a shared_ptr from the start, because its queued blocks and observers use
// shared_from_this() and weak_from_this().
std::shared_ptr<KVRNexavoLink> KVRNexavoLink::create(KVREngineBase *engine)
{
    return std::shared_ptr<KVRNexavoLink>(new KVRNexavoLink(engine));
}

// Settles the two paths but creates no file; that waits for open(). Without a runtime folder both
// paths stay empty, and mapFile() then reports ENOENT for each.
KVRNexavoLink::KVRNexavoLink(KVREngineBase *engine)
    : m_audioMappedMemoryPath(fileNameFor(engine))
    , m_ccMappedMemoryPath(m_audioMappedMemoryPath.isEmpty() ? QString() : m_audioMappedMemoryPath + QStringLiteral("-cc"))
    , m_machMessageQueue(platform::Dispatch::createSerialQueue(kQueueLabel))
    , m_engine(engine)
{
}

// Queued blocks hold the link strongly, so none can still be pending here. The files are unmapped
// but not removed from the runtime folder.
KVRNexavoLink::~KVRNexavoLink()
{
    std::lock_guard lock(m_mappedMemoryMutex);
    unmapFilesLocked();
}

// Passes the message to the engine's delegate, or to KVRLogController when there is no engine or
// no delegate. The callers in this class release m_mappedMemoryMutex first, so that delegate code
// does not run under the lock that frame delivery needs.
void KVRNexavoLink::log(const QString &message, int32_t level, bool show) const
{
    // Held through the call: the engine's destructor waits for it.
    std::lock_guard lock(m_engineMutex);
    if (m_engine) {
        if (KVREngineDelegate *delegate = m_engine->delegate()) {
            delegate->logMessage(message, level, show);
            return;
        }
    }
    KVRLogController::logMessage(message, level, show);
}

// ---- files ------------------------------------------------------------------

KVRNexavoLink::MappedFile KVRNexavoLink::mapFile(const QString &path, uint64_t size, const char *setupText,
                                                 const char *mapText, QStringList *messages)
{
    // On failure the result has null memory and one text is added to messages: setupText for
    // opening or sizing the file, mapText for mmap. The texts are collected rather than logged
    // because open() calls this with m_mappedMemoryMutex held.
    MappedFile file;
    const QByteArray nativePath = QFile::encodeName(path);
    int error = ENOENT; // no runtime folder
    const int fd = path.isEmpty() ? -1 : openOwnFile(nativePath, &error);
    if (fd < 0) {
        messages->append(QString::asprintf(setupText, error));
        return file;
    }
    error = 0;
    // Emptied without a moment at size 0, so that a client still mapping
    // the file from an earlier start reads zeros rather than faulting; then
    // the whole size is reserved, so that writing into the mapping can never
    // fault for want of space.
    struct stat status{};
    // Cuts off just the excess of a file left larger by an earlier format; the part up to size is
    // zeroed by the next step.
    if (fstat(fd, &status) == 0 && uint64_t(status.st_size) > size)
        error = ftruncate(fd, off_t(size)) == 0 ? 0 : errno;
    // Punching a hole zeroes the old content while keeping the length. Truncating to 0 is the
    // fallback for file systems that cannot punch holes, so an error is recorded when both have
    // failed.
    if (error == 0 && status.st_size > 0
        && fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(size)) != 0
        && ftruncate(fd, 0) != 0)
        error = errno;
    if (error == 0)
        error = posix_fallocate(fd, 0, off_t(size));
    if (error != 0) {
        ::close(fd);
        messages->append(QString::asprintf(setupText, error));
        return file;
    }
    void *memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close() can overwrite errno. The mapping does not need the descriptor and
    // outlives it.
    error = errno;
    ::close(fd);
    if (memory == MAP_FAILED) {
        messages->append(QString::asprintf(mapText, error));
        return file;
    }
    file.memory = static_cast<uint8_t *>(memory);
    file.size = size;
    return file;
}

// Can be called again without harm, as the cleared pointer makes the next call do nothing. The
// ring's offset is left alone, which open() relies on to carry it over.
void KVRNexavoLink::unmapFile(MappedFile *file)
{
    if (file->memory)
        munmap(file->memory, file->size);
    file->memory = nullptr;
    file->size = 0;
}

// Needs m_mappedMemoryMutex held: sendPixelBuffer() writes through these pointers under the same
// lock and would otherwise write to unmapped memory.
void KVRNexavoLink::unmapFilesLocked()
{
    unmapFile(&m_audio);
    unmapFile(&m_cc);
}

// ---- opening and closing ------------------------------------------------------

void KVRNexavoLink::open(const std::shared_ptr<KVRDeviceOutput> &output)
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    // Without an output, or without a selected display mode, the fields concerned keep their
    // defaults. An already open link may be opened again: it is remapped and announced with the
    // new format.
    Format format;
    if (output) {
        if (const auto mode = output->selectedDisplayMode()) {
            format.displayModeName = mode->name();
            format.frameDuration = mode->frameDuration();
            format.timeScale = mode->timeScale();
            format.width = mode->width();
            format.height = mode->height();
            format.fieldDominance = uint32_t(mode->fieldDominance());
        }
        format.bufferFormat = output->bufferFormat();
        format.bitsPerChannel = output->bitsPerChannel();
        format.numberOfChannels = output->numberOfChannels();
    }
    // Bytes of one sample frame times the ring's length in sample frames: 16 channels of 32 bits
    // make 64 bytes a frame, so the file holds 64 * kAudioSampleFrames bytes.
    const uint64_t audioSize =
        uint64_t(format.numberOfChannels) * format.bitsPerChannel / 8 * kAudioSampleFrames;

    QStringList failures;
    {
        std::lock_guard lock(m_mappedMemoryMutex);
        // The old mappings go first, since the same paths are resized and mapped again below.
        unmapFilesLocked();
        // The offsets run on: they restart when a first client subscribes.
        const uint64_t audioOffset = m_audio.offset;
        const uint64_t ccOffset = m_cc.offset;
        m_audio = mapFile(m_audioMappedMemoryPath, audioSize, "Failed to setup audio buffer for Nexavo (error: %i)",
                          "Failed to map audio buffer for Nexavo (error: %i)", &failures);
        m_cc = mapFile(m_ccMappedMemoryPath, kCCMappedMemorySize, "Failed to setup cc buffer for Nexavo (error: %i)",
                       "Failed to map cc buffer for Nexavo (error: %i)", &failures);
        // mapFile() returns a new MappedFile, so the running offsets saved above have to be put
        // back.
        m_audio.offset = audioOffset;
        m_cc.offset = ccOffset;
        m_format = format;
        // Both clocks restart together, which keeps picture and sound stamps on a common origin.
        m_videoTimestamp = 0;
        m_audioTimestamp = 0;
        m_reportedLargeAudio = false;
        m_reportedLargeCaption = false;
        // Set even when a mapping failed: pictures can still be sent without shared audio or
        // captions.
        m_isOpen = true;
    }
    for (const QString &failure : std::as_const(failures))
        log(failure, 0, true);

    // Must come after the lock is released, because postServerAnnouncement() takes it again to
    // copy the format.
    postServerAnnouncement();

    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    // Context object of the three observations below; dropping it in close() or detach() ends them
    // together.
    m_observations = std::make_unique<QObject>();
    // The observers hold the link weakly, so that being subscribed does not keep it alive.
    const std::weak_ptr<KVRNexavoLink> weak = weak_from_this();
    center.observe(kPostServerAnnouncement, QString(), m_observations.get(),
                   [weak](const QString &, const QString &, const QVariantMap &) {
                       if (const auto self = weak.lock())
                           self->postServerAnnouncement();
                   });
    center.observe(kStartSending, QString(), m_observations.get(),
                   [weak](const QString &, const QString &object, const QVariantMap &information) {
                       if (const auto self = weak.lock())
                           self->startSending(object, information);
                   });
    // Listened to for as long as the link is open, not only while clients
    // are listed: a client kept from before a restart must still be able to
    // leave.
    center.observe(kStopSending, QString(), m_observations.get(),
                   [weak](const QString &, const QString &object, const QVariantMap &) {
                       if (const auto self = weak.lock())
                           self->stopSending(object);
                   });
}

// Does nothing on a closed link, so repeated calls announce the end once. The clients stay listed
// with their sockets open, and a later open() goes on serving them; detach() is what disconnects
// them.
void KVRNexavoLink::close()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    if (!isOpen())
        return;
    if (const platform::Error error = DistributedNotificationCenter::defaultCenter().post(
            kServerDisappeared, ApplicationBundle::applicationBundleName()))
        log(QStringLiteral("Nexavo: the end of the link could not be announced: %1").arg(error.toString()), 1, false);
    m_observations.reset();
    {
        std::lock_guard lock(m_mappedMemoryMutex);
        unmapFilesLocked();
        m_isOpen = false;
    }
    // The frames still waiting hold the output's pixel buffers: let them go.
    m_machMessageQueue->async([self = shared_from_this()] { self->dropWaitingFrames(); });
}

// Final cut from the engine, which m_engine points to without owning. Unlike close() it posts no
// announcement and also drops the clients.
void KVRNexavoLink::detach()
{
    DISPATCH_ASSERT_MAIN_QUEUE();
    {
        // Waits for a log() call in progress, so on return nobody is still using the engine
        // through this link.
        std::lock_guard lock(m_engineMutex);
        m_engine = nullptr;
    }
    m_observations.reset();
    {
        std::lock_guard lock(m_mappedMemoryMutex);
        unmapFilesLocked();
        m_isOpen = false;
    }
    // The client list belongs to the queue, so it is emptied there; the captured self keeps the
    // link alive until that has happened, even if the engine lets go at once.
    m_machMessageQueue->async([self = shared_from_this()] {
        self->dropWaitingFrames();
        self->m_remoteMessagePorts.clear();
        self->m_sendIOSurface.store(false);
    });
}

bool KVRNexavoLink::isOpen() const
{
    std::lock_guard lock(m_mappedMemoryMutex);
    return m_isOpen;
}

// Runs at open() and again whenever a client asks for it, so clients started later also learn the
// format and the paths. The format is copied under the lock and posted outside it.
void KVRNexavoLink::postServerAnnouncement()
{
    Format format;
    {
        std::lock_guard lock(m_mappedMemoryMutex);
        if (!m_isOpen)
            return;
        format = m_format;
    }
    const QVariantMap announcement{
        {QStringLiteral("displayMode"), format.displayModeName},
        {QStringLiteral("frameDuration"), qint64(format.frameDuration)},
        {QStringLiteral("timeScale"), qint64(format.timeScale)},
        {QStringLiteral("width"), qint32(format.width)},
        {QStringLiteral("height"), qint32(format.height)},
        {QStringLiteral("fieldDominance"), quint32(format.fieldDominance)},
        {QStringLiteral("bufferFormat"), quint32(format.bufferFormat)},
        {QStringLiteral("bitsPerAudioChannel"), quint32(format.bitsPerChannel)},
        {QStringLiteral("numberOfAudioChannels"), quint32(format.numberOfChannels)},
        {QStringLiteral("mappedMemoryPath"), m_audioMappedMemoryPath},
        {QStringLiteral("ccMappedMemoryPath"), m_ccMappedMemoryPath},
        {QStringLiteral("protocolVersion"), qint32(kProtocolVersion)},
    };
    if (const platform::Error error = DistributedNotificationCenter::defaultCenter().post(
            kServerAnnouncement, ApplicationBundle::applicationBundleName(), announcement))
        log(QStringLiteral("Nexavo: the link could not be announced: %1").arg(error.toString()), 1, false);
}

// ---- clients ------------------------------------------------------------------

bool KVRNexavoLink::isValidPortName(const QString &portName)
{
    // The name comes from a notification and becomes part of a path. A slash or ".." could lead
    // out of the runtime folder, and a zero character would cut the path short in the system call.
    if (portName.isEmpty() || portName.contains(QLatin1Char('/')) || portName.contains(QLatin1String(".."))
        || portName.contains(QChar(u'\0')))
        return false;
    const QString path = portPath(portName);
    // Strictly less, so that a terminating zero still fits: with Linux's 108-byte sun_path the
    // encoded path may have 107 bytes.
    return !path.isEmpty() && QFile::encodeName(path).size() < qsizetype(sizeof(sockaddr_un::sun_path));
}

QString KVRNexavoLink::portPath(const QString &portName)
{
    const QString folder = runtimeFolder();
    return folder.isEmpty() ? QString() : QDir(folder).filePath(kPortPathPrefix + portName);
}

void KVRNexavoLink::startSending(const QString &portName, const QVariantMap &information)
{
    // The request is broadcast, so each server compares the name in it with its own. The type is
    // checked first because toString() would also convert other types, such as numbers.
    const QVariant serverName = information.value(kServerNameKey);
    if (serverName.typeId() != QMetaType::QString || serverName.toString() != ApplicationBundle::applicationBundleName())
        return;
    m_machMessageQueue->async([self = shared_from_this(), portName] { self->subscribe(portName); });
}

void KVRNexavoLink::stopSending(const QString &portName)
{
    m_machMessageQueue->async([self = shared_from_this(), portName] { self->unsubscribe(portName); });
}

// Connects to the socket the client listens on and adds it to the list. A name already listed is
// ignored, so a client may repeat its request, for instance after each announcement.
void KVRNexavoLink::subscribe(const QString &portName)
{
    DISPATCH_ASSERT_QUEUE(m_machMessageQueue);
    for (const auto &client : m_remoteMessagePorts) {
        if (client->portName == portName)
            return;
    }
    if (!isValidPortName(portName)) {
        log(QStringLiteral("Nexavo: a client's port name was refused: \"%1\"").arg(portName.left(200)), 1, false);
        return;
    }
    const QByteArray path = QFile::encodeName(portPath(portName));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // isValidPortName() has bounded the length, and the zeroed address supplies the terminating
    // zero.
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));

    // SOCK_SEQPACKET keeps each message whole, without framing of our own; SOCK_NONBLOCK keeps a
    // slow client from holding up the queue and with it the other clients.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        log(QStringLiteral("Nexavo: client \"%1\" could not be reached (error: %2)").arg(portName).arg(error), 1, false);
        return;
    }
    ucred credentials{};
    socklen_t length = sizeof credentials;
    // The kernel supplies the peer's user id, so it does not depend on anything the client says.
    // It must match ours before any frame is queued for it.
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 || credentials.uid != geteuid()) {
        ::close(fd);
        log(QStringLiteral("Nexavo: client \"%1\" does not run as this user and was refused").arg(portName), 1, false);
        return;
    }
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    // Replies are never read: a client has nothing to send.
    shutdown(fd, SHUT_RD);
    // From here the Client owns the descriptor; the early returns above had to close it
    // themselves.
    m_remoteMessagePorts.push_back(std::make_unique<Client>(portName, fd));
    // The first client starts with both rings at 0. The offsets are reset before m_sendIOSurface
    // is raised, since sendPixelBuffer() starts writing as soon as it sees the flag.
    if (m_remoteMessagePorts.size() == 1) {
        {
            std::lock_guard lock(m_mappedMemoryMutex);
            m_audio.offset = 0;
            m_cc.offset = 0;
        }
        m_sendIOSurface.store(true);
    }
}

void KVRNexavoLink::unsubscribe(const QString &portName)
{
    DISPATCH_ASSERT_QUEUE(m_machMessageQueue);
    for (auto it = m_remoteMessagePorts.begin(); it != m_remoteMessagePorts.end(); ++it) {
        if ((*it)->portName == portName) {
            // Erasing invalidates the iterator, so the loop has to stop here; subscribe()
            // guarantees that a name is listed at most once.
            m_remoteMessagePorts.erase(it); // closes the connection, lets its frames go
            break;
        }
    }
    // With nobody listening, sendPixelBuffer() skips the copying and merely advances its
    // timestamps.
    if (m_remoteMessagePorts.empty())
        m_sendIOSurface.store(false);
}

QList<KVRNexavoLink::ClientState> KVRNexavoLink::clients(std::chrono::milliseconds wait) const
{
    QList<ClientState> states;
    // The list may be read on its own queue alone, so the snapshot is taken there, with the
    // caller's wait limited to the given time.
    m_machMessageQueue->syncFor(wait, [&] {
        for (const auto &client : m_remoteMessagePorts)
            states.append({client->portName, int(client->pending.size())});
    });
    return states;
}

// ---- frames -------------------------------------------------------------------

void KVRNexavoLink::sendPixelBuffer(const std::shared_ptr<platform::PixelBuffer> &pixelBuffer,
                                    const void *audioBuffer, uint64_t numberOfSamples,
                                    const std::shared_ptr<platform::SampleBuffer> &ccSampleBuffer)
{
    // Works in two locked steps: audio and captions are copied and the frame stamped under
    // m_mappedMemoryMutex, then the frame is handed to the queue under m_handOffMutex. Socket work
    // is left to pump(), so the caller does not wait for clients.
    Frame frame;
    bool send = false;
    uint64_t largeAudio = 0;   // bytes of an audio chunk too large to report, else 0
    uint64_t largeCaption = 0; // the same for a caption record
    {
        std::lock_guard lock(m_mappedMemoryMutex);
        // The stamps are taken before advancing and advance even when nothing is sent, so a client
        // that joins late sees the true position. With a frame duration of 1001 the third frame
        // has vpts 2002; apts counts sample frames.
        frame.vpts = m_videoTimestamp;
        frame.apts = m_audioTimestamp;
        m_videoTimestamp += m_format.frameDuration;
        m_audioTimestamp += int64_t(numberOfSamples);
        if (m_isOpen && m_sendIOSurface.load()) {
            send = true;
            frame.samples = numberOfSamples;

            if (!m_audio.memory) {
                frame.offset = m_audio.offset;
            } else {
                // Computed in 128 bits so that a huge sample count cannot wrap round and pass the
                // size test. Two channels of 16 bits and 1920 samples give 7680 bytes.
                const unsigned __int128 length = static_cast<unsigned __int128>(m_format.numberOfChannels)
                    * numberOfSamples * m_format.bitsPerChannel / 8;
                if (length > m_audio.size) {
                    // The picture still goes out, marked as having no audio. The exchange limits
                    // the log to one message until the next open().
                    frame.offset = kNoOffset;
                    if (!std::exchange(m_reportedLargeAudio, true))
                        largeAudio = length > UINT64_MAX ? UINT64_MAX : uint64_t(length);
                } else {
                    const auto bytes = uint64_t(length);
                    // A chunk is never split across the end of the ring. With 10000 bytes and
                    // chunks of 4000 the offsets are 0, 4000, then 0 again, because 8000 + 4000
                    // would not fit.
                    if (m_audio.offset + bytes > m_audio.size)
                        m_audio.offset = 0;
                    frame.offset = m_audio.offset;
                    // Without audio the chunk is filled with zeros; otherwise the client would
                    // hear what an earlier lap left there.
                    if (audioBuffer)
                        std::memcpy(m_audio.memory + m_audio.offset, audioBuffer, bytes);
                    else
                        std::memset(m_audio.memory + m_audio.offset, 0, bytes);
                    m_audio.offset += bytes;
                }
            }

            const auto &description = ccSampleBuffer ? ccSampleBuffer->formatDescription() : nullptr;
            if (m_cc.memory && description && description->mediaSubType().value() == kCaptionFormat) {
                const platform::BlockBuffer &data = ccSampleBuffer->dataBuffer();
                // The 8 extra bytes are the record's header: a 4-byte length and a 4-byte type.
                const uint64_t record = uint64_t(data.size()) + 8;
                if (record > kMaximumCaptionRecord || record > m_cc.size) {
                    if (!std::exchange(m_reportedLargeCaption, true))
                        largeCaption = record;
                } else {
                    if (m_cc.offset + record > m_cc.size)
                        m_cc.offset = 0;
                    uint8_t *out = m_cc.memory + m_cc.offset;
                    // The length is big-endian and counts the header too: 96 bytes of captions
                    // give 0, 0, 0, 104.
                    out[0] = out[1] = out[2] = 0;
                    out[3] = uint8_t(record);
                    out[4] = 'c';
                    out[5] = 'c';
                    out[6] = 'd';
                    out[7] = 'p';
                    if (data.size() > 0)
                        std::memcpy(out + 8, data.data(), data.size());
                    // Set once the record is complete; a frame without captions keeps the field's
                    // initial value.
                    frame.ccOffset = m_cc.offset;
                    m_cc.offset += record;
                }
            }
        }
    }
    if (largeAudio != 0)
        log(QStringLiteral("Nexavo: a frame's audio of %1 bytes does not fit the audio buffer; such audio is not sent")
                .arg(largeAudio),
            1, false);
    if (largeCaption != 0)
        log(QStringLiteral("Nexavo: a caption record of %1 bytes is too large; such captions are not sent")
                .arg(largeCaption),
            1, false);
    if (!send)
        return;

    frame.pixelBuffer = pixelBuffer;
    Frame dropped; // released after the lock
    bool schedule = false;
    {
        std::lock_guard lock(m_handOffMutex);
        // When the queue falls behind, the oldest frame gives way, so memory stays bounded and
        // clients get recent pictures.
        if (m_outgoing.size() >= kMaximumPendingFrames) {
            dropped = std::move(m_outgoing.front());
            m_outgoing.pop_front();
        }
        m_outgoing.push_back(std::move(frame));
        // At most one pump is queued at a time; frames arriving before it runs are taken by the
        // same pass.
        schedule = !std::exchange(m_pumpQueued, true);
    }
    if (schedule)
        m_machMessageQueue->async([self = shared_from_this()] { self->pump(); });
}

void KVRNexavoLink::pump()
{
    DISPATCH_ASSERT_QUEUE(m_machMessageQueue);
    std::deque<Frame> frames;
    {
        std::lock_guard lock(m_handOffMutex);
        // Taking the frames and clearing the flag under one lock means a frame pushed afterwards
        // queues a new pump, so none is left behind.
        frames.swap(m_outgoing);
        m_pumpQueued = false;
    }
    for (Frame &frame : frames) {
        if (m_remoteMessagePorts.empty())
            break;
        // Clients receive the surface's number, not the picture, so a buffer without a surface has
        // nothing to send.
        if (!frame.pixelBuffer || frame.pixelBuffer->surfaceID() == 0) {
            log(QStringLiteral("No data to send through Nexavo"), 0, true);
            continue;
        }
        const QVariantMap dictionary{
            {QStringLiteral("number"), quint32(frame.pixelBuffer->surfaceID())},
            {QStringLiteral("offset"), quint64(frame.offset)},
            {QStringLiteral("samples"), quint64(frame.samples)},
            {QStringLiteral("ccOffset"), quint64(frame.ccOffset)},
            {QStringLiteral("vpts"), qint64(frame.vpts)},
            {QStringLiteral("apts"), qint64(frame.apts)},
        };
        const platform::Result<QByteArray> archive =
            platform::PropertyList::toData(dictionary, platform::PropertyList::Format::Binary);
        if (!archive) {
            log(QStringLiteral("Nexavo: a frame message could not be made: %1").arg(archive.error().toString()), 0,
                true);
            continue;
        }
        // The message is encoded once and shared; its pixel buffer is let go when the last client
        // has sent or dropped it.
        auto message = std::make_shared<Message>();
        message->bytes = QByteArray(4, '\0') + *archive; // message ID 0
        message->pixelBuffer = std::move(frame.pixelBuffer);
        for (const auto &client : m_remoteMessagePorts) {
            client->pending.push_back(message);
            if (client->pending.size() > kMaximumPendingFrames)
                client->pending.pop_front();
        }
    }
    frames.clear();
    flushClients();
}

// Sends each client as much as its socket takes, without waiting. A client that is full keeps its
// messages for the retry, so it does not delay the others.
void KVRNexavoLink::flushClients()
{
    DISPATCH_ASSERT_QUEUE(m_machMessageQueue);
    const auto now = std::chrono::steady_clock::now();
    // Names are collected because unsubscribe() erases from the list this loop is walking.
    std::vector<QString> gone;
    bool waiting = false;
    for (const auto &client : m_remoteMessagePorts) {
        while (!client->pending.empty()) {
            const QByteArray &bytes = client->pending.front()->bytes;
            // A sequenced packet goes whole or not at all.
            if (::send(client->fd, bytes.constData(), std::size_t(bytes.size()), MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) {
                client->pending.pop_front();
                client->blocked = false;
                continue;
            }
            const int error = errno;
            if (error == EINTR)
                continue;
            if (error == EAGAIN || error == EWOULDBLOCK) {
                // The time is noted at the first refusal alone; noting it at each retry would keep
                // the limit from ever being reached.
                if (!std::exchange(client->blocked, true))
                    client->blockedSince = now;
                break;
            }
            if (isGoneError(error)) {
                gone.push_back(client->portName);
                break;
            }
            log(QStringLiteral("Sending data through Nexavo failed (%1)").arg(error), 0, true);
            // An error that neither passes nor ends the connection costs this one message, and the
            // loop goes on with the next.
            client->pending.pop_front();
        }
        // Gives up the backlog but not the client. The blocked flag stays set and the time
        // restarts here, so a client that remains stuck is reported about once per kSendTimeLimit
        // rather than at every retry.
        if (client->blocked && !client->pending.empty() && now - client->blockedSince >= kSendTimeLimit) {
            log(QStringLiteral("Sending data through Nexavo failed (%1)").arg(ETIMEDOUT), 0, true);
            client->pending.clear();
            client->blockedSince = now;
        }
        waiting = waiting || !client->pending.empty();
    }
    for (const QString &portName : gone)
        unsubscribe(portName);
    if (waiting)
        scheduleRetry();
}

void KVRNexavoLink::scheduleRetry()
{
    DISPATCH_ASSERT_QUEUE(m_machMessageQueue);
    // One timer serves all clients. The flag needs no lock because it is touched on this queue
    // alone.
    if (std::exchange(m_retryQueued, true))
        return;
    platform::Dispatch::after(kRetryInterval, m_machMessageQueue, [self = shared_from_this()] {
        // Cleared before flushing, so that flushClients() can schedule the next retry if a client
        // is still full.
        self->m_retryQueued = false;
        self->flushClients();
    });
}

// Releases the pixel buffers held for sending but keeps the clients. m_pumpQueued is left as it
// is: a pump already queued still runs, takes whatever is there and clears the flag itself.
void KVRNexavoLink::dropWaitingFrames()
{
    DISPATCH_ASSERT_QUEUE(m_machMessageQueue);
    std::deque<Frame> frames;
    {
        std::lock_guard lock(m_handOffMutex);
        frames.swap(m_outgoing);
    }
    for (const auto &client : m_remoteMessagePorts) {
        client->pending.clear();
        client->blocked = false;
    }
}
