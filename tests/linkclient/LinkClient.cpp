// A frame-link client, written from the wire format in
// KVRIOLib/playout/KVRNexavoLink.h as another program of the user would be,
// and linking nothing of the engine: the real peer the playout tests run
// against. It asks for the server's announcement, subscribes, maps both
// files and each frame's picture, reads frames and prints what it saw, one
// JSON object per line on standard output:
//
//   {"event":"announcement","information":{...},"types":{key: "text" |
//        "signed" | "unsigned" | other type name}}
//   {"event":"files","audioSize":n,"ccSize":n,"audioError":"..." and
//        "ccError":"..." when a file cannot be mapped (its size is then 0)}
//   {"event":"subscribed","enginePid":n}
//   {"event":"frame","index":k,"messageID":n,"number":"..","offset":"..",
//        "samples":"..","ccOffset":"..","vpts":"..","apts":"..",
//        "width":n,"height":n,"pixelFormat":"2vuy","stamp":n,
//        "audioSha1":"hex" (absent when the offset is all bits set),
//        "cc":"hex of the whole caption record" (absent without one),
//        "error":"..." (what did not fit or could not be mapped)}
//      64-bit numbers are written as decimal texts, so that JSON readers
//      keep every bit; "stamp" is the little-endian 32-bit number in the
//      picture's first four bytes.
//   {"event":"end","framesRead":n,"reason":"done" | "closed" | "timeout",
//        "extraConnections":n,"foreignConnections":n}
//   {"event":"error","message":"..."} (exit code 1)
//
// Options:
//   --server NAME         bundle name of the server (required)
//   --port NAME           the client's port name (required)
//   --frames N            frames to read (default 0)
//   --subscriptions K     "startSending" is posted K times (default 1)
//   --foreign-server NAME first posts "startSending" for the port
//                         "<port>-foreign", also listened on, naming this
//                         other server; the end line tells whether the
//                         engine ever connected to it
//   --stall               once subscribed, never reads; quits when standard
//                         input closes
//   --unsubscribe         posts "stopSending" after the frames
//   --timeout-ms T        limit of each wait (default 20000)

#include "platform/DistributedNotificationCenter.h"
#include "platform/MappedSurface.h"
#include "platform/PropertyList.h"
#include "platform/SurfaceRegistry.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>
#include <QTimer>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using platform::DistributedNotificationCenter;

namespace {

const QString kServerAnnouncement = QStringLiteral("com.kelvramedia.serverAnnouncement");
const QString kPostServerAnnouncement = QStringLiteral("com.kelvramedia.postServerAnnouncement");
const QString kStartSending = QStringLiteral("com.kelvramedia.startSending");
const QString kStopSending = QStringLiteral("com.kelvramedia.stopSending");
// All 64 bits set means no data in both offset fields, so it has to be tested before the range
// checks; otherwise such a frame would be reported as lying outside its file.
constexpr uint64_t kNoOffset = UINT64_MAX;

// Compact JSON holds no line breaks, so the added newline alone separates the records. The flush
// hands each line to the reader at once; on a pipe, stdout would otherwise hold it back until its
// buffer filled.
void print(const QJsonObject &line)
{
    const QByteArray text = QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(text.constData(), 1, std::size_t(text.size()), stdout);
    std::fflush(stdout);
}

// std::_Exit runs no destructors and flushes no streams, which works because print has flushed
// already. A Port alive at that moment leaves its socket file behind, and the next Port of that
// name unlinks it.
[[noreturn]] void fail(const QString &message)
{
    print({{QStringLiteral("event"), QStringLiteral("error")}, {QStringLiteral("message"), message}});
    std::_Exit(1);
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// A listening port: "$XDG_RUNTIME_DIR/vantelo-link-<name>", 0600.
class Port
{
public:
    // Once this returns, a peer can connect even though accept has not run yet, because the kernel
    // queues connections on a listening socket. That is why subscriptions are posted only after
    // the Port exists.
    explicit Port(const QString &name)
    {
        m_path = QFile::encodeName(QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation))
                                       .filePath(QStringLiteral("vantelo-link-") + name));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // Leaves room for a terminating zero, which the zeroed address supplies: with the 108
        // bytes Linux gives sun_path, a path of 107 bytes passes and one of 108 is refused.
        if (m_path.size() >= qsizetype(sizeof address.sun_path))
            fail(QStringLiteral("port path too long"));
        std::memcpy(address.sun_path, m_path.constData(), std::size_t(m_path.size()));
        // SOCK_SEQPACKET keeps message boundaries, so one recv returns one message. The listener
        // is non-blocking so that accept4 cannot hang if a connection vanishes after poll reported
        // it.
        m_fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // bind fails when the path exists, so a socket file left by an earlier run has to go
        // first.
        unlink(m_path.constData());
        // bind creates the socket file under the current umask, so group and others are shut out
        // from the moment it appears. The umask belongs to the whole process and is put back
        // straight away.
        const mode_t previous = umask(0077);
        const bool bound = m_fd >= 0 && bind(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        umask(previous);
        if (!bound || listen(m_fd, 8) != 0)
            fail(QStringLiteral("cannot listen at %1: %2").arg(QString::fromLocal8Bit(m_path), errnoText()));
    }
    ~Port()
    {
        ::close(m_fd);
        unlink(m_path.constData());
    }

    // A connection made to the port, waiting at most timeoutMs; -1 when none.
    int accept(int timeoutMs) const
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return -1;
        // On Linux the accepted socket does not inherit the listener's non-blocking flag, so reads
        // on it block; the frame loop polls first to keep its time limit.
        return accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
    }

    // Connections made and not taken yet.
    int drain() const
    {
        // A zero timeout makes accept return -1 as soon as the queue is empty, which ends the
        // loop. Connections are closed as they are counted, so a second call counts only newer
        // ones.
        int count = 0;
        for (int fd; (fd = accept(0)) >= 0; ++count)
            ::close(fd);
        return count;
    }

private:
    QByteArray m_path;
    int m_fd = -1;
};

// A plain view that owns nothing: no code unmaps it, so the memory stays valid until the process
// ends. An empty mapping has null data and size 0.
struct Mapping
{
    const uint8_t *data = nullptr;
    uint64_t size = 0;
};

// A file of the announcement, mapped read-only; empty, with the reason in
// *error, when it cannot be.
Mapping mapReadOnly(const QString &path, QString *error)
{
    Mapping mapping;
    // O_NOFOLLOW refuses a path whose last component is a symbolic link. The checks below use the
    // open descriptor, so they describe the very file that gets mapped, even if the path is
    // replaced meanwhile.
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = QStringLiteral("cannot open %1: %2").arg(path, errnoText());
        return mapping;
    }
    struct stat status{};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != getuid()) {
        *error = QStringLiteral("%1 is not a file of this user").arg(path);
    } else if (status.st_size > 0) {
        // MAP_SHARED lets later writes to the file show up here, so one mapping serves all frames.
        // mmap rejects a length of zero, hence the size test before it: an empty file gives an
        // empty mapping and no error.
        void *memory = mmap(nullptr, std::size_t(status.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (memory == MAP_FAILED) {
            *error = QStringLiteral("cannot map %1: %2").arg(path, errnoText());
        } else {
            mapping.data = static_cast<const uint8_t *>(memory);
            mapping.size = uint64_t(status.st_size);
        }
    }
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    return mapping;
}

// JSON has a single number type, so the printed announcement alone would lose the difference
// between signed and unsigned. The stored type decides, not the value: 5 held as an unsigned
// 64-bit number gives "unsigned".
QString kindOf(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString:
        return QStringLiteral("text");
    case QMetaType::LongLong:
        return QStringLiteral("signed");
    case QMetaType::ULongLong:
        return QStringLiteral("unsigned");
    default:
        return QString::fromLatin1(value.typeName());
    }
}

// Clears *ok for a missing key or a value that is not a 64-bit integer, and never sets it to true,
// so a caller can start with true and check once after several keys. As text, the offset with all
// bits set stays 18446744073709551615, which a reader using doubles would round.
QString number(const QVariantMap &message, const char *key, bool *ok)
{
    const QVariant value = message.value(QLatin1String(key));
    if (value.typeId() != QMetaType::LongLong && value.typeId() != QMetaType::ULongLong) {
        *ok = false;
        return {};
    }
    return value.typeId() == QMetaType::ULongLong ? QString::number(value.toULongLong())
                                                  : QString::number(value.toLongLong());
}

} // namespace

#if defined(VANTELO_TSAN)
// As in the playout tests' program: Qt and the D-Bus libraries are not
// instrumented, so what the sanitizer intercepts from them is left out.
extern "C" const char *__tsan_default_options()
{
    return "ignore_noninstrumented_modules=1";
}
#endif

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("VanteloLinkClient"));

    QCommandLineParser parser;
    const QCommandLineOption serverOption(QStringLiteral("server"), QString(), QStringLiteral("name"));
    const QCommandLineOption portOption(QStringLiteral("port"), QString(), QStringLiteral("name"));
    const QCommandLineOption framesOption(QStringLiteral("frames"), QString(), QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption subscriptionsOption(QStringLiteral("subscriptions"), QString(), QStringLiteral("k"),
                                                 QStringLiteral("1"));
    const QCommandLineOption foreignOption(QStringLiteral("foreign-server"), QString(), QStringLiteral("name"));
    const QCommandLineOption stallOption(QStringLiteral("stall"));
    const QCommandLineOption unsubscribeOption(QStringLiteral("unsubscribe"));
    const QCommandLineOption timeoutOption(QStringLiteral("timeout-ms"), QString(), QStringLiteral("ms"),
                                           QStringLiteral("20000"));
    parser.addOptions({serverOption, portOption, framesOption, subscriptionsOption, foreignOption, stallOption,
                       unsubscribeOption, timeoutOption});
    parser.process(app);
    const QString server = parser.value(serverOption);
    const QString portName = parser.value(portOption);
    const int frames = parser.value(framesOption).toInt();
    const int subscriptions = parser.value(subscriptionsOption).toInt();
    const int timeoutMs = parser.value(timeoutOption).toInt();
    if (server.isEmpty() || portName.isEmpty())
        fail(QStringLiteral("--server and --port are needed"));

    // 1. The announcement, asked for.
    DistributedNotificationCenter &center = DistributedNotificationCenter::defaultCenter();
    std::optional<QVariantMap> announcement;
    QEventLoop loop;
    // Registered before the request is posted, so that a quick answer is not missed. Only the
    // first announcement is kept; the paths and audio format read from it hold for the whole run.
    center.observe(kServerAnnouncement, server, &loop, [&](const QString &, const QString &, const QVariantMap &information) {
        if (!announcement) {
            announcement = information;
            loop.quit();
        }
    });
    if (center.flush())
        fail(QStringLiteral("no session bus"));
    if (const platform::Error error = center.post(kPostServerAnnouncement, portName))
        fail(error.toString());
    // Both the observer and this timer quit the loop, so it is the optional, not the loop's end,
    // that tells whether an answer came.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    if (!announcement)
        fail(QStringLiteral("no announcement from %1").arg(server));
    QJsonObject types;
    for (auto it = announcement->begin(); it != announcement->end(); ++it)
        types.insert(it.key(), kindOf(it.value()));
    print({{QStringLiteral("event"), QStringLiteral("announcement")},
           {QStringLiteral("information"), QJsonObject::fromVariantMap(*announcement)},
           {QStringLiteral("types"), types}});

    // A missing or non-numeric entry becomes 0, which makes each audio chunk zero bytes long
    // instead of stopping the run.
    const uint64_t channels = announcement->value(QStringLiteral("numberOfAudioChannels")).toULongLong();
    const uint64_t bits = announcement->value(QStringLiteral("bitsPerAudioChannel")).toULongLong();
    QString audioError;
    QString ccError;
    // A file that cannot be mapped does not end the run: its size stays 0, so a chunk or record
    // that should hold bytes from it is later reported as outside the file, while pictures are
    // still checked.
    const Mapping audio = mapReadOnly(announcement->value(QStringLiteral("mappedMemoryPath")).toString(), &audioError);
    const Mapping cc = mapReadOnly(announcement->value(QStringLiteral("ccMappedMemoryPath")).toString(), &ccError);
    QJsonObject files{{QStringLiteral("event"), QStringLiteral("files")},
                      {QStringLiteral("audioSize"), qint64(audio.size)},
                      {QStringLiteral("ccSize"), qint64(cc.size)}};
    if (!audioError.isEmpty())
        files.insert(QStringLiteral("audioError"), audioError);
    if (!ccError.isEmpty())
        files.insert(QStringLiteral("ccError"), ccError);
    print(files);

    // 2. Subscription.
    std::optional<Port> foreign;
    if (parser.isSet(foreignOption)) {
        // Built in place, since a copied Port would close the descriptor and remove the socket
        // file twice. It listens before the request goes out, so a connection would wait in its
        // queue until the final count.
        foreign.emplace(portName + QStringLiteral("-foreign"));
        center.post(kStartSending, portName + QStringLiteral("-foreign"),
                    {{QStringLiteral("serverName"), parser.value(foreignOption)}});
    }
    const Port port(portName);
    // The requests all name the same port. One connection is accepted below and any others stay
    // queued until drain counts them, so three requests answered by a single connection give
    // extraConnections 0.
    for (int i = 0; i < subscriptions; ++i)
        center.post(kStartSending, portName, {{QStringLiteral("serverName"), server}});
    center.flush();
    const int connection = port.accept(timeoutMs);
    if (connection < 0)
        fail(QStringLiteral("the server did not connect"));
    // The kernel supplies the identity of the process that connected, so it does not rest on
    // anything the peer says in a message. The pid then selects the socket from which the pictures
    // are opened.
    ucred engine{};
    socklen_t length = sizeof engine;
    if (getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &engine, &length) != 0 || engine.uid != getuid())
        fail(QStringLiteral("the server does not run as this user"));
    const QString surfaceSocket = platform::SurfaceRegistry::socketPathForProcess(engine.pid);
    print({{QStringLiteral("event"), QStringLiteral("subscribed")}, {QStringLiteral("enginePid"), qint64(engine.pid)}});

    if (parser.isSet(stallOption)) {
        // Waits for standard input to end while the connection stays open and unread, so whatever
        // the server sends piles up in the socket's buffers. This path returns without an end
        // line.
        char buffer[256];
        while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
        }
        return 0;
    }

    // 3. Frames.
    QString reason = QStringLiteral("done");
    int framesRead = 0;
    QByteArray datagram(65536, '\0');
    while (framesRead < frames) {
        pollfd p{connection, POLLIN, 0};
        // The limit starts anew for each frame, so it bounds the gap between messages and not the
        // whole run.
        if (poll(&p, 1, timeoutMs) <= 0) {
            reason = QStringLiteral("timeout");
            break;
        }
        const ssize_t size = recv(connection, datagram.data(), std::size_t(datagram.size()), 0);
        // Zero means that the peer closed the connection; a receive error is reported with the
        // same reason.
        if (size <= 0) {
            reason = QStringLiteral("closed");
            break;
        }
        QJsonObject line{{QStringLiteral("event"), QStringLiteral("frame")}, {QStringLiteral("index"), framesRead}};
        QStringList errors;
        if (size < 4)
            fail(QStringLiteral("a message of %1 bytes").arg(size));
        const auto *bytes = reinterpret_cast<const uint8_t *>(datagram.constData());
        // The ID is sent most significant byte first, unlike the picture's stamp: bytes 00 00 01
        // 02 give 258.
        line.insert(QStringLiteral("messageID"),
                    qint64(uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3]));
        // The rest of the message is a property list. It is cut by the received size because the
        // buffer keeps its full length, and bytes of an earlier, longer message may follow.
        const auto decoded = platform::PropertyList::fromData(datagram.mid(4, qsizetype(size) - 4));
        if (!decoded || decoded->typeId() != QMetaType::QVariantMap)
            fail(QStringLiteral("a frame message that is not a dictionary"));
        const QVariantMap message = decoded->toMap();
        bool ok = true;
        for (const char *key : {"number", "offset", "samples", "ccOffset", "vpts", "apts"})
            line.insert(QLatin1String(key), number(message, key, &ok));
        // Once all six keys are known to be present, a size other than 6 means additional keys,
        // which are refused too.
        if (!ok || message.size() != 6)
            fail(QStringLiteral("a frame message without its six numbers"));

        // The picture.
        QString surfaceError;
        // Opened anew for each frame and released at the end of the iteration. A failure is added
        // to errors instead of ending the run, so the frame's audio and captions are still
        // examined.
        const auto surface = platform::MappedSurface::open(
            surfaceSocket, uint32_t(message.value(QStringLiteral("number")).toULongLong()), &surfaceError);
        if (surface) {
            line.insert(QStringLiteral("width"), surface->width());
            line.insert(QStringLiteral("height"), surface->height());
            line.insert(QStringLiteral("pixelFormat"), surface->pixelFormat().toString());
            if (surface->dataSize() >= 4) {
                const uint8_t *first = surface->baseAddress();
                line.insert(QStringLiteral("stamp"),
                            qint64(first[0] | uint32_t(first[1]) << 8 | uint32_t(first[2]) << 16 | uint32_t(first[3]) << 24));
            }
        } else {
            errors.append(QStringLiteral("picture: ") + surfaceError);
        }

        // The audio chunk.
        const uint64_t offset = message.value(QStringLiteral("offset")).toULongLong();
        // Converts sample frames to bytes: 1920 samples of 2 channels at 16 bits give 1920 * 2 *
        // 16 / 8 = 7680.
        const uint64_t chunk = message.value(QStringLiteral("samples")).toULongLong() * channels * bits / 8;
        if (offset != kNoOffset) {
            // Testing the offset first keeps the subtraction from wrapping. In a file of 10000
            // bytes, offset 4000 leaves 6000, so a chunk of 7680 is refused.
            if (offset > audio.size || chunk > audio.size - offset) {
                errors.append(QStringLiteral("audio chunk outside the file"));
            } else {
                // Wraps the mapped bytes without copying them, so the hash covers what the file
                // holds at this moment.
                const QByteArray audioBytes = QByteArray::fromRawData(reinterpret_cast<const char *>(audio.data + offset),
                                                                      qsizetype(chunk));
                line.insert(QStringLiteral("audioSha1"),
                            QString::fromLatin1(QCryptographicHash::hash(audioBytes, QCryptographicHash::Sha1).toHex()));
            }
        }

        // The caption record.
        const uint64_t ccOffset = message.value(QStringLiteral("ccOffset")).toULongLong();
        if (ccOffset != kNoOffset) {
            // The record's fourth byte is its whole length, and at least 8 bytes must remain
            // before it is read. With a file of 100 bytes and offset 90, 10 remain: a length byte
            // of 10 passes and 12 is refused.
            if (ccOffset > cc.size || cc.size - ccOffset < 8 || cc.data[ccOffset + 3] > cc.size - ccOffset) {
                errors.append(QStringLiteral("caption record outside the file"));
            } else {
                const QByteArray record = QByteArray::fromRawData(reinterpret_cast<const char *>(cc.data + ccOffset),
                                                                  cc.data[ccOffset + 3]);
                line.insert(QStringLiteral("cc"), QString::fromLatin1(record.toHex()));
            }
        }
        if (!errors.isEmpty())
            line.insert(QStringLiteral("error"), errors.join(QStringLiteral("; ")));
        print(line);
        ++framesRead;
    }

    if (parser.isSet(unsubscribeOption)) {
        // Posted however the loop ended, after a timeout or a closed connection as well.
        center.post(kStopSending, portName);
        center.flush();
    }
    // The ports are drained last, so that connections made at any time in the run are counted.
    // foreignConnections is also 0 when no foreign server was given.
    print({{QStringLiteral("event"), QStringLiteral("end")},
           {QStringLiteral("framesRead"), framesRead},
           {QStringLiteral("reason"), reason},
           {QStringLiteral("extraConnections"), port.drain()},
           {QStringLiteral("foreignConnections"), foreign ? foreign->drain() : 0}});
    ::close(connection);
    return 0;
}
