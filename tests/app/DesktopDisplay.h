#pragma once

// A display of the test's own with a window manager on it (Xvfb and
// openbox), for what only a desktop shows: title bars and borders around the
// windows, the focus given to a new window, keys typed by the operator. Keys
// typed there reach no other test's windows, and no other test's windows
// take the focus.
//
// Main thread; one connection of its own to the display.

#include "TestSupport.h"

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QString>

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>

namespace vantelo::test {

class DesktopDisplay
{
public:
    static constexpr int kWidth = 1280;
    static constexpr int kHeight = 800;

    DesktopDisplay()
    {
        // The server picks a free display number and writes it out.
        m_server.start(QStringLiteral("Xvfb"),
                       {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"), QStringLiteral("0"),
                        QStringLiteral("%1x%2x24").arg(kWidth).arg(kHeight), QStringLiteral("-nolisten"),
                        QStringLiteral("tcp"), QStringLiteral("-noreset")});
        if (!m_server.waitForStarted(10000)
            || !spinUntil([&] { return m_server.canReadLine(); }, std::chrono::seconds(30)))
            return;
        m_name = QLatin1Char(':') + QString::fromLatin1(m_server.readLine()).trimmed();
        m_connection = xcb_connect(m_name.toLatin1().constData(), nullptr);
        if (xcb_connection_has_error(m_connection))
            return;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), makeTempFolder(QStringLiteral("wm-config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), makeTempFolder(QStringLiteral("wm-cache")));
        m_windowManager.setProcessEnvironment(environment);
        m_windowManager.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_windowManager.start(QStringLiteral("openbox"), {});
        // Ready once it names itself on the root window.
        m_ready = m_windowManager.waitForStarted(10000)
                  && spinUntil([&] { return hasProperty(root(), "_NET_SUPPORTING_WM_CHECK"); },
                               std::chrono::seconds(30));
    }

    ~DesktopDisplay()
    {
        for (QProcess *process : {&m_windowManager, &m_server}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(10000)) {
                process->kill();
                process->waitForFinished();
            }
        }
        if (m_connection)
            xcb_disconnect(m_connection);
    }

    DesktopDisplay(const DesktopDisplay &) = delete;
    DesktopDisplay &operator=(const DesktopDisplay &) = delete;

    bool isReady() const { return m_ready; }
    // ":<number>", for DISPLAY.
    const QString &name() const { return m_name; }

    // The process's windows on the screen by title: the windows the program
    // made, inside the frames the window manager put round them.
    QMap<QString, xcb_window_t> windowsOfProcess(qint64 pid) const
    {
        QMap<QString, xcb_window_t> windows;
        collectWindows(root(), pid, 0, windows);
        return windows;
    }

    // The window's outer frame on the screen: its inside's place and size
    // with the frame the window manager drew round it (_NET_FRAME_EXTENTS).
    // Null when the window is unknown.
    QRect outerFrame(xcb_window_t window) const
    {
        xcb_get_geometry_reply_t *geometry =
            xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, root(), 0, 0), nullptr);
        QRect frame;
        if (geometry && place) {
            const QList<uint32_t> extents = cardinals(window, "_NET_FRAME_EXTENTS"); // left, right, top, bottom
            const int left = extents.size() == 4 ? int(extents[0]) : 0;
            const int right = extents.size() == 4 ? int(extents[1]) : 0;
            const int top = extents.size() == 4 ? int(extents[2]) : 0;
            const int bottom = extents.size() == 4 ? int(extents[3]) : 0;
            frame = QRect(place->dst_x - left, place->dst_y - top, geometry->width + left + right,
                          geometry->height + top + bottom);
        }
        std::free(geometry);
        std::free(place);
        return frame;
    }

    // The height of the title bar and border above the window's inside.
    int topFrameExtent(xcb_window_t window) const
    {
        const QList<uint32_t> extents = cardinals(window, "_NET_FRAME_EXTENTS");
        return extents.size() == 4 ? int(extents[2]) : 0;
    }

    // Runs xdotool on this display (keys go through the server's test
    // extension, as typed); its exit code.
    int xdotool(const QStringList &arguments) const
    {
        QProcess tool;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), m_name);
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral("xdotool"), arguments);
        if (!tool.waitForFinished(30000))
            return -1;
        return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    }

private:
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root; }

    xcb_atom_t atom(const char *name) const
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t found = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return found;
    }

    bool hasProperty(xcb_window_t window, const char *name) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
            nullptr);
        const bool has = reply && reply->type != XCB_ATOM_NONE;
        std::free(reply);
        return has;
    }

    QList<uint32_t> cardinals(xcb_window_t window, const char *name) const
    {
        QList<uint32_t> values;
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, atom(name), XCB_ATOM_CARDINAL, 0, 16), nullptr);
        if (reply && reply->format == 32) {
            const auto *data = static_cast<const uint32_t *>(xcb_get_property_value(reply));
            for (int index = 0; index < xcb_get_property_value_length(reply) / 4; ++index)
                values.append(data[index]);
        }
        std::free(reply);
        return values;
    }

    QString title(xcb_window_t window) const
    {
        xcb_get_property_reply_t *reply = xcb_get_property_reply(
            m_connection,
            xcb_get_property(m_connection, 0, window, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 0, 256), nullptr);
        QString text;
        if (reply)
            text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                     xcb_get_property_value_length(reply));
        std::free(reply);
        return text;
    }

    // The program's windows sit in the window manager's frames, a level or
    // two below the root.
    void collectWindows(xcb_window_t parent, qint64 pid, int depth, QMap<QString, xcb_window_t> &windows) const
    {
        xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr);
        if (!tree)
            return;
        const xcb_window_t *children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree); ++index) {
            const xcb_window_t window = children[index];
            xcb_get_window_attributes_reply_t *attributes =
                xcb_get_window_attributes_reply(m_connection, xcb_get_window_attributes(m_connection, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (!viewable)
                continue;
            const QList<uint32_t> owner = cardinals(window, "_NET_WM_PID");
            if (owner.size() == 1 && qint64(owner[0]) == pid)
                windows.insert(title(window), window);
            else if (depth < 3)
                collectWindows(window, pid, depth + 1, windows);
        }
        std::free(tree);
    }

    QProcess m_server;
    QProcess m_windowManager;
    QString m_name;
    xcb_connection_t *m_connection = nullptr;
    bool m_ready = false;
};

} // namespace vantelo::test
