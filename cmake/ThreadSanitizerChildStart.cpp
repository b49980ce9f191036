// Linked into every program of a thread-sanitizer build, and only there.
//
// Qt starts a QProcess child with clone(CLONE_VM | CLONE_VFORK): the child
// runs in this process's memory until it execs. The sanitizer's clone
// interceptor then resets its bookkeeping for the child in that shared memory,
// which is this process's own: it loses locks it had seen, reports races that
// are none, and dies at the next thread it starts ("starting new threads
// after multi-threaded fork"). Qt has no switch for a plain fork, so this
// clone() stands in front of the C library's and turns exactly that kind of
// call into fork(), which the sanitizer follows: the child gets a copy of the
// bookkeeping and the parent keeps its own. The caller gets what it asked
// for, a child pid and, with CLONE_PIDFD, a descriptor of that child.

#include <dlfcn.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>

#ifndef CLONE_PIDFD
#define CLONE_PIDFD 0x00001000
#endif

extern "C" int clone(int (*fn)(void *), void *stack, int flags, void *arg, ...)
{
    va_list rest;
    va_start(rest, arg);
    int *parentTid = va_arg(rest, int *);
    void *tls = va_arg(rest, void *);
    int *childTid = va_arg(rest, int *);
    va_end(rest);

    const int childStart = CLONE_VM | CLONE_VFORK;
    if ((flags & ~(CSIGNAL | CLONE_PIDFD)) == childStart && (flags & CSIGNAL) == SIGCHLD) {
        const pid_t pid = fork();
        if (pid == 0)
            _exit(fn(arg));
        if (pid < 0)
            return -1;
        if (flags & CLONE_PIDFD) {
            // The child is ours and nobody reaps it before the caller
            // learns of it, so the pid cannot name another process yet.
            const int pidfd = int(syscall(SYS_pidfd_open, pid, 0));
            if (pidfd < 0) {
                const int error = errno;
                kill(pid, SIGKILL);
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
                errno = error;
                return -1;
            }
            *parentTid = pidfd;
        }
        return pid;
    }

    using Clone = int (*)(int (*)(void *), void *, int, void *, ...);
    static const auto next = reinterpret_cast<Clone>(dlsym(RTLD_NEXT, "clone"));
    return next(fn, stack, flags, arg, parentTid, tls, childTid);
}
