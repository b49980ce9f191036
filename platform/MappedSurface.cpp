/*
 * Fetches a surface from a local server and maps its memory read-only. open() connects, checks the
 * server's user, sends one request, and receives one response with a file descriptor attached; it
 * then validates both before mapping. Any failure returns null with an optional error text, and
 * the local descriptor owners close whatever was opened. The finished object owns the mapping, and
 * its plane getters read the layout the server sent.
 */
#include "platform/MappedSurface.h"

#include "platform/SurfaceProtocol.h"

#include <QFile>

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace proto = surfaceprotocol;

namespace {

// Sole owner of a descriptor, with a negative value meaning none. Copying is disabled because two
// owners would close the same number twice, the second time perhaps hitting an unrelated file.
class FileDescriptor
{
public:
    explicit FileDescriptor(int fd = -1) : m_fd(fd) {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    void reset(int fd)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = fd;
    }
    int get() const { return m_fd; }

private:
    int m_fd;
};

// The error string is optional, so a null pointer simply drops the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

std::unique_ptr<MappedSurface> MappedSurface::open(const QString &socketPath, uint32_t id, QString *error)
{
    const QByteArray nativePath = QFile::encodeName(socketPath);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // A path as long as sun_path is refused too, because one byte must remain for the terminating
    // zero, which the zeroed address already supplies.
    if (nativePath.isEmpty() || nativePath.size() >= int(sizeof address.sun_path)) {
        fail(error, QStringLiteral("invalid surface socket path \"%1\"").arg(socketPath));
        return nullptr;
    }
    std::memcpy(address.sun_path, nativePath.constData(), nativePath.size());

    // SOCK_SEQPACKET keeps message boundaries, so one send() is one whole request and one
    // recvmsg() takes one whole response, with no loop to reassemble pieces.
    FileDescriptor sock(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (sock.get() < 0) {
        fail(error, QStringLiteral("socket: %1").arg(errnoText()));
        return nullptr;
    }
    // A stalled server must not hold the caller for long.
    const timeval timeout{1, 0};
    // Set before connect() so that the send timeout covers a connection that has to wait as well.
    // Each blocking call gets its own second.
    setsockopt(sock.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(sock.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (connect(sock.get(), reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        fail(error, QStringLiteral("cannot reach surface server %1: %2").arg(socketPath, errnoText()));
        return nullptr;
    }
    // Take pictures only from a server of our own user.
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(sock.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
        fail(error, QStringLiteral("surface server %1 belongs to another user").arg(socketPath));
        return nullptr;
    }

    const proto::Request request{proto::kRequestMagic, id};
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error; otherwise SIGPIPE would by
    // default end the process.
    if (send(sock.get(), &request, sizeof request, MSG_NOSIGNAL) != ssize_t(sizeof request)) {
        fail(error, QStringLiteral("surface request failed: %1").arg(errnoText()));
        return nullptr;
    }

    proto::Response response;
    iovec io{&response, sizeof response};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // Room for four descriptors, although one is expected; if more control data comes than fits,
    // the kernel sets MSG_CTRUNC. Zeroed, so that after a failed recvmsg() the loop below finds no
    // descriptor header.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)] = {};
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t received = recvmsg(sock.get(), &message, MSG_CMSG_CLOEXEC);

    // Take every descriptor that came, so none leaks whatever happens next.
    FileDescriptor memory;
    for (cmsghdr *header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // The header's length counts itself: with a 16-byte header and two 4-byte descriptors,
        // cmsg_len is 24 and (24 - 16) / 4 gives 2.
        const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof fd);
            // The first descriptor is kept as the surface's memory; further ones are closed right
            // away.
            if (memory.get() < 0)
                memory.reset(fd);
            else
                close(fd);
        }
    }
    if (received < 0) {
        fail(error, QStringLiteral("no answer from surface server: %1").arg(errnoText()));
        return nullptr;
    }
    // The length is compared first, so the response's fields are read only when all of it arrived.
    // MSG_TRUNC marks a message longer than the response, which the received length alone would
    // not show.
    if (received != ssize_t(sizeof response) || response.magic != proto::kResponseMagic || response.id != id
        || (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))) {
        fail(error, QStringLiteral("malformed answer from surface server"));
        return nullptr;
    }
    if (response.status == proto::UnknownID) {
        fail(error, QStringLiteral("no surface with ID %1").arg(id));
        return nullptr;
    }
    if (response.status != proto::Found || memory.get() < 0) {
        fail(error, QStringLiteral("surface server could not hand out surface %1").arg(id));
        return nullptr;
    }

    struct stat info{};
    // The layout is checked against the file's real size before mapping, since the plane addresses
    // are later formed from its offsets without another check. An empty file is refused because
    // mmap() rejects a zero length.
    if (fstat(memory.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0
        || !response.layout.fitsIn(uint64_t(info.st_size))) {
        fail(error, QStringLiteral("surface %1 does not fit its memory").arg(id));
        return nullptr;
    }
    const std::size_t size = std::size_t(info.st_size);
    // MAP_SHARED shows what the server writes to the memory later, not a private copy. The mapping
    // outlives the descriptor, which is closed when this function returns.
    void *data = mmap(nullptr, size, PROT_READ, MAP_SHARED, memory.get(), 0);
    if (data == MAP_FAILED) {
        fail(error, QStringLiteral("cannot map surface %1: %2").arg(id).arg(errnoText()));
        return nullptr;
    }

    std::unique_ptr<MappedSurface> surface(new MappedSurface);
    surface->m_id = id;
    surface->m_layout = response.layout;
    surface->m_data = static_cast<const uint8_t *>(data);
    surface->m_mappedSize = size;
    return surface;
}

MappedSurface::~MappedSurface()
{
    // Needs the same length that was mapped, hence m_mappedSize. The const_cast only suits
    // munmap()'s signature; nothing is written.
    if (m_data)
        munmap(const_cast<uint8_t *>(m_data), m_mappedSize);
}

const uint8_t *MappedSurface::baseAddressOfPlane(int plane) const
{
    // A plane outside 0 to planeCount() - 1 gives null here and 0 from the three getters below.
    // The pointer is valid only as long as this object lives.
    if (plane < 0 || plane >= planeCount())
        return nullptr;
    return m_data + m_layout.planes[plane].offset;
}

std::size_t MappedSurface::bytesPerRowOfPlane(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_layout.planes[plane].bytesPerRow : 0;
}

int MappedSurface::widthOfPlane(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_layout.planes[plane].width : 0;
}

int MappedSurface::heightOfPlane(int plane) const
{
    return plane >= 0 && plane < planeCount() ? m_layout.planes[plane].height : 0;
}

} // namespace platform
