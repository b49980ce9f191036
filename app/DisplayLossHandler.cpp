#include "app/DisplayLossHandler.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include <xcb/xcb.h>
// Last: Xlib's macros (Bool, Status, None...) would clash with Qt's names.
#include <X11/Xlib.h>

namespace {

// Set while an instance is installed (main thread); read by the hooks on any
// thread.
std::atomic<DisplayLossHandler *> g_instance{nullptr};
std::atomic<xcb_connection_t *> g_connection{nullptr};
std::atomic<Display *> g_display{nullptr};
QtMessageHandler g_previousMessageHandler = nullptr;
XIOErrorHandler g_previousIOErrorHandler = nullptr;
// One wake-up of the main thread is enough.
std::atomic<bool> g_wakeQueued{false};
std::atomic<bool> g_deadlineSet{false};

bool isMainThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

bool connectionIsBroken()
{
    xcb_connection_t *connection = g_connection.load();
    return connection && xcb_connection_has_error(connection) != 0;
}

// From the moment the loss is met, the process ends within the deadline,
// whatever the ending waits on: a thread blocked on the dead display, a
// main thread that never comes back to its loop.
void setDeadline()
{
    if (g_deadlineSet.exchange(true))
        return;
    try {
        std::thread([] {
            std::this_thread::sleep_for(DisplayLossHandler::kEndingDeadline);
            static const char kMessage[] = "The display is gone and the program did not end in time: ending now\n";
            [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
            std::_Exit(1);
        }).detach();
    } catch (...) {
        // No thread: the ending runs without a deadline.
    }
}

// The loss as met on some thread. runHere: the caller is at a point where
// the ending may run (the toolkit's warning, right before it ends the
// process); otherwise the main thread is woken to run it from its loop.
void displayLost(bool runHere)
{
    DisplayLossHandler *instance = g_instance.load();
    if (!instance)
        return;
    setDeadline();
    if (runHere && isMainThread()) {
        instance->displayWasLost();
        return;
    }
    if (!g_wakeQueued.exchange(true))
        QMetaObject::invokeMethod(instance, &DisplayLossHandler::displayWasLost, Qt::QueuedConnection);
}

// Every message of the process passes here. The toolkit warns of a broken
// connection on the main thread right before it ends the process: the road
// is taken from that warning, or from any other one on the main thread that
// finds the connection broken first.
void onMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (g_previousMessageHandler) {
        g_previousMessageHandler(type, context, message);
    } else {
        const QByteArray text = qFormatLogMessage(type, context, message).toLocal8Bit();
        std::fprintf(stderr, "%s\n", text.constData());
    }
    if (g_instance.load() && connectionIsBroken())
        displayLost(true);
}

// Xlib's fatal-error handler for a connection that failed. The default ends
// the process here, on whatever thread made the call. The ending never runs
// from inside a display call (the caller may hold the GL context's lock):
// the main thread is woken instead.
int onDisplayIOError(Display *display)
{
    if (display != g_display.load())
        return g_previousIOErrorHandler ? g_previousIOErrorHandler(display) : 0;
    displayLost(false);
    return 0;
}

// Called by Xlib after the fatal-error handler returned: returning from it
// lets the failed call return to its caller (a GL thread that drew, the main
// thread that had not met the loss yet).
void onDisplayIOErrorExit(Display *display, void *)
{
    displayLost(false);
    // Xlib took the display's user lock for the exit it expected. The call
    // returns instead, and the lock would stay with this thread for good:
    // any other thread's display call (a GL context made current while the
    // outputs end) would wait on it forever. Released, such a call finds the
    // connection failed and returns as this one does.
    XUnlockDisplay(display);
}

} // namespace

DisplayLossHandler::DisplayLossHandler(std::function<void()> handler, QObject *parent)
    : QObject(parent), m_handler(std::move(handler))
{
    Q_ASSERT(isMainThread());
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection() || g_instance.load())
        return;
    g_connection.store(x11->connection());
    g_display.store(x11->display());
    g_wakeQueued.store(false);
    g_instance.store(this);
    g_previousMessageHandler = qInstallMessageHandler(onMessage);
    if (Display *display = g_display.load()) {
        g_previousIOErrorHandler = XSetIOErrorHandler(onDisplayIOError);
        XSetIOErrorExitHandler(display, onDisplayIOErrorExit, nullptr);
    }
    m_installed = true;
}

DisplayLossHandler::~DisplayLossHandler()
{
    if (!m_installed)
        return;
    if (Display *display = g_display.load()) {
        XSetIOErrorExitHandler(display, nullptr, nullptr);
        XSetIOErrorHandler(g_previousIOErrorHandler);
    }
    qInstallMessageHandler(g_previousMessageHandler);
    g_instance.store(nullptr);
    g_display.store(nullptr);
    g_connection.store(nullptr);
}

void DisplayLossHandler::displayWasLost()
{
    Q_ASSERT(isMainThread());
    // The ending may meet the loss again (a message, a display call of its
    // own): it runs once.
    if (m_handling)
        return;
    m_handling = true;
    if (m_handler)
        m_handler();
    std::fflush(nullptr);
    // Not exit(): the static destructors would run under the threads that
    // still run (decoders, the technical log's queue), and at the display's
    // own objects that can no longer be freed.
    std::_Exit(1);
}
