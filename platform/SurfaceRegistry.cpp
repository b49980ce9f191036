/*
 * Lets other processes of the same user fetch this process's shared memory segments by number over
 * a Unix-domain socket. Callers on any thread register a segment with its layout and get an ID;
 * the first registration, or the first request for the socket path, starts a server thread that
 * polls its clients and answers each request with the layout and a read-only descriptor. One mutex
 * guards the ID table and the start and stop of the server. The table holds weak references, so an
 * entry does not keep its memory alive. An exit handler stops and joins the thread and removes the
 * socket file.
 */
#include "platform/SurfaceRegistry.h"

#include "platform/SharedMemorySegment.h"
#include "platform/SurfaceProtocol.h"

#include <QDebug>
#include <QDir>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

namespace proto = surfaceprotocol;

namespace {

// Clients beyond this many at once are turned away; a frame link has a few.
constexpr std::size_t kMaxClients = 64;

QString runtimeFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
}

// Reads errno when called, so the text has to be built before clean-up calls such as close() or
// unlink(), which may overwrite it.
QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace

struct SurfaceRegistry::Private
{
    struct Entry
    {
        // Weak, so a segment whose owners have all let go is answered as UnknownID even while its
        // entry is still in the table.
        std::weak_ptr<SharedMemorySegment> segment;
        SurfaceLayout layout;
    };

    mutable std::mutex mutex;                    // guards everything below
    std::unordered_map<uint32_t, Entry> entries;
    uint32_t nextID = 1;
    bool serverRunning = false;
    // Set once the exit handler is registered, so that a later restart of the server does not
    // register it again.
    bool stopAtExit = false;
    QString path;
    int listenFd = -1;
    int wakeFd = -1;
    std::thread thread;

    bool startServerLocked(QString *error);
    void serve();
    bool answer(int clientFd);
    void stop();
};

SurfaceRegistry &SurfaceRegistry::instance()
{
    // Never destroyed: buffers released during static destruction may still
    // remove their IDs. The server thread is stopped at exit instead.
    static SurfaceRegistry *registry = new SurfaceRegistry;
    return *registry;
}

SurfaceRegistry::SurfaceRegistry() : d(new Private) {}

// Depends on the process ID alone, so a client that knows the ID can work out the path: process
// 4711 gives "vantelo-surfaces-4711" in the runtime folder.
QString SurfaceRegistry::socketPathForProcess(qint64 pid)
{
    return QDir(runtimeFolder()).filePath(QStringLiteral("vantelo-surfaces-%1").arg(pid));
}

// The caller holds the mutex. Does nothing when the server already runs; each failure closes what
// was opened before it, so a later call can try again from the beginning.
bool SurfaceRegistry::Private::startServerLocked(QString *error)
{
    if (serverRunning)
        return true;
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("no runtime folder for the surface socket");
        return false;
    }
    path = socketPathForProcess(getpid());
    const QByteArray nativePath = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path needs room for its ending zero, which the zeroed address supplies after the copy.
    // With Linux's 108-byte sun_path, 107 bytes fit and 108 are refused.
    if (nativePath.size() >= int(sizeof address.sun_path)) {
        if (error)
            *error = QStringLiteral("surface socket path too long: %1").arg(path);
        return false;
    }
    std::memcpy(address.sun_path, nativePath.constData(), nativePath.size());

    listenFd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd < 0) {
        if (error)
            *error = QStringLiteral("surface socket: %1").arg(errnoText());
        return false;
    }
    // A socket left by an earlier process of the same ID is stale.
    unlink(nativePath.constData());
    // The mode is set between bind and listen: nobody can connect before listen, so the socket is
    // already owner-only when the first client gets in.
    if (bind(listenFd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || chmod(nativePath.constData(), S_IRUSR | S_IWUSR) != 0 || listen(listenFd, 16) != 0) {
        if (error)
            *error = QStringLiteral("surface socket %1: %2").arg(path, errnoText());
        close(listenFd);
        listenFd = -1;
        unlink(nativePath.constData());
        return false;
    }
    wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        if (error)
            *error = QStringLiteral("eventfd: %1").arg(errnoText());
        close(listenFd);
        listenFd = -1;
        unlink(nativePath.constData());
        return false;
    }
    serverRunning = true;
    // Started last, because serve() reads both descriptors without the lock; they stay unchanged
    // until stop() has joined the thread.
    thread = std::thread([this] { serve(); });
    if (!stopAtExit) {
        stopAtExit = true;
        std::atexit([] { SurfaceRegistry::instance().d->stop(); });
    }
    return true;
}

void SurfaceRegistry::Private::stop()
{
    std::thread running;
    {
        std::lock_guard lock(mutex);
        if (!serverRunning)
            return;
        serverRunning = false;
        const uint64_t one = 1;
        // Makes the eventfd readable, which ends the endless poll in serve().
        [[maybe_unused]] const ssize_t written = write(wakeFd, &one, sizeof one);
        running = std::move(thread);
    }
    // Joined without the lock: the thread may be inside answer(), waiting for that same mutex, and
    // would never finish if it were held here.
    if (running.joinable())
        running.join();
    std::lock_guard lock(mutex);
    close(listenFd);
    close(wakeFd);
    listenFd = wakeFd = -1;
    unlink(QFile::encodeName(path).constData());
}

// Server thread: accepts clients of this user and answers their requests,
// never blocking on one client (a client that does not read its answers is
// dropped).
void SurfaceRegistry::Private::serve()
{
    std::vector<int> clients;
    bool loggedForeignPeer = false;
    for (;;) {
        std::vector<pollfd> fds;
        fds.push_back({wakeFd, POLLIN, 0});
        fds.push_back({listenFd, POLLIN, 0});
        for (int c : clients)
            fds.push_back({c, POLLIN, 0});
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            qWarning("Surface server stopped: poll failed (%s)", std::strerror(errno));
            break;
        }
        if (fds[0].revents)
            break;
        std::vector<int> stillOpen;
        // Entries 0 and 1 are the wake and listening descriptors; the clients follow from 2.
        for (std::size_t i = 2; i < fds.size(); ++i) {
            const int c = fds[i].fd;
            bool open = true;
            // Input is looked at before a hang-up, so a request sent just before the client closed
            // is still read; the closing then shows as an empty read.
            if (fds[i].revents & POLLIN)
                open = answer(c); // false: answer() closed it
            else if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
                close(c);
                open = false;
            }
            if (open)
                stillOpen.push_back(c);
        }
        // Done before accepting, so places freed in this round count: with 64 clients and one just
        // gone, a new one is let in.
        clients.swap(stillOpen);
        if (fds[1].revents & POLLIN) {
            // Takes one connection per round; others still waiting make the next poll return at
            // once.
            const int c = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c >= 0) {
                ucred peer{};
                socklen_t length = sizeof peer;
                if (getsockopt(c, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || peer.uid != geteuid()) {
                    if (!loggedForeignPeer)
                        qWarning("Surface server: refused a client of another user (uid %u)", unsigned(peer.uid));
                    loggedForeignPeer = true;
                    close(c);
                } else if (clients.size() >= kMaxClients) {
                    qWarning("Surface server: too many clients, one refused");
                    close(c);
                } else {
                    clients.push_back(c);
                }
            }
        }
    }
    for (int c : clients)
        close(c);
}

// Answers one request; false when the client was closed.
bool SurfaceRegistry::Private::answer(int clientFd)
{
    proto::Request request;
    const ssize_t received = recv(clientFd, &request, sizeof request, MSG_DONTWAIT);
    if (received == 0 || (received < 0 && errno != EAGAIN && errno != EINTR)) {
        close(clientFd);
        return false;
    }
    // Nothing was there to read after all; the client stays and is polled again.
    if (received < 0)
        return true;
    if (received != sizeof request || request.magic != proto::kRequestMagic) {
        close(clientFd); // not one of ours
        return false;
    }

    proto::Response response;
    response.id = request.id;
    // This strong reference outlives the lock, so the segment cannot close its descriptor while it
    // is being reopened below, even if another thread removes the ID or drops the last other
    // reference.
    std::shared_ptr<SharedMemorySegment> segment;
    {
        std::lock_guard lock(mutex);
        const auto it = entries.find(request.id);
        if (it != entries.end()) {
            segment = it->second.segment.lock();
            response.layout = it->second.layout;
        }
    }
    int memoryFd = -1;
    if (segment) {
        memoryFd = segment->openReadOnlyDescriptor();
        response.status = memoryFd >= 0 ? proto::Found : proto::ServerError;
    } else {
        response.status = proto::UnknownID;
    }

    iovec io{&response, sizeof response};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    // CMSG_SPACE counts the padding after the descriptor and CMSG_LEN does not: on 64-bit Linux 24
    // bytes against 20.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    if (memoryFd >= 0) {
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr *header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &memoryFd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // process. The message holds its own reference to the memory file, so our descriptor can be
    // closed right after.
    const ssize_t sent = sendmsg(clientFd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (memoryFd >= 0)
        close(memoryFd);
    if (sent != ssize_t(sizeof response)) {
        close(clientFd); // gone, or not reading its answers
        return false;
    }
    return true;
}

// Returns 0, never a valid ID, when the server cannot start. The caller must keep the segment
// alive for as long as clients should find it.
uint32_t SurfaceRegistry::add(const std::shared_ptr<SharedMemorySegment> &segment, const SurfaceLayout &layout,
                              QString *error)
{
    std::lock_guard lock(d->mutex);
    if (!d->startServerLocked(error))
        return 0;
    // IDs run up and wrap, skipping 0 and IDs still in use.
    uint32_t id = d->nextID;
    // After 4294967295 the counter wraps to 0, which is skipped, and the next ID is 1 unless that
    // is still registered.
    while (id == 0 || d->entries.count(id))
        ++id;
    d->nextID = id + 1;
    d->entries[id] = Private::Entry{segment, layout};
    return id;
}

// An unknown ID is ignored. Clients that already received a descriptor keep their access to the
// memory.
void SurfaceRegistry::remove(uint32_t id)
{
    std::lock_guard lock(d->mutex);
    d->entries.erase(id);
}

int SurfaceRegistry::count() const
{
    std::lock_guard lock(d->mutex);
    return int(d->entries.size());
}

// Starts the server if needed, so a returned path has a listening socket behind it; empty on
// failure.
QString SurfaceRegistry::socketPath()
{
    std::lock_guard lock(d->mutex);
    QString error;
    if (!d->startServerLocked(&error)) {
        qWarning().noquote() << "Surface server cannot start:" << error;
        return {};
    }
    return d->path;
}

} // namespace platform
