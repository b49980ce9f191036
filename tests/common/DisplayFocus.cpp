#include "DisplayFocus.h"

#include "TestSupport.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace vantelo::test {

namespace {

xcb_connection_t *xConnection()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t *connection)
{
    return xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
}

// Sees Qt handle the property change made on one window.
class PropertyChangeSeen : public QAbstractNativeEventFilter
{
public:
    PropertyChangeSeen(xcb_window_t window, xcb_atom_t atom) : m_window(window), m_atom(atom) {}
    bool seen() const { return m_seen; }

    bool nativeEventFilter(const QByteArray &, void *message, qintptr *) override
    {
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) == XCB_PROPERTY_NOTIFY) {
            const auto *notify = static_cast<const xcb_property_notify_event_t *>(message);
            if (notify->window == m_window && notify->atom == m_atom)
                m_seen = true;
        }
        return false;
    }

private:
    xcb_window_t m_window;
    xcb_atom_t m_atom;
    bool m_seen = false;
};

// Brings the time Qt stamps its requests with up to the server's now: a
// property change on a window of Qt's own comes back stamped with the
// server's time, and Qt takes the time of every such event it handles.
bool bringRequestTimeUpToDate(xcb_connection_t *connection)
{
    static const char kName[] = "_VANTELO_TEST_REQUEST_TIME";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 0, std::strlen(kName), kName), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t property = atom->atom;
    std::free(atom);
    QWindow stamp; // never shown; made for its X window, whose events Qt handles
    stamp.create();
    const auto window = xcb_window_t(stamp.winId());
    PropertyChangeSeen filter(window, property);
    QCoreApplication::instance()->installNativeEventFilter(&filter);
    // Nothing appended: the change only asks for the event.
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, property, XCB_ATOM_INTEGER, 32, 0, nullptr);
    xcb_flush(connection);
    const bool seen = spinUntil([&] { return filter.seen(); });
    QCoreApplication::instance()->removeNativeEventFilter(&filter);
    return seen;
}

} // namespace

DisplayHold::DisplayHold()
{
    xcb_connection_t *connection = xConnection();
    if (!connection)
        return;
    xcb_grab_server(connection);
    if (!bringRequestTimeUpToDate(connection)) {
        xcb_ungrab_server(connection);
        xcb_flush(connection);
        return;
    }
    m_held = true;
}

DisplayHold::~DisplayHold()
{
    if (!m_held)
        return;
    if (xcb_connection_t *connection = xConnection()) {
        xcb_ungrab_server(connection);
        xcb_flush(connection);
    }
}

WId inputFocus()
{
    xcb_connection_t *connection = xConnection();
    if (!connection)
        return 0;
    xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const WId focus = reply ? WId(reply->focus) : 0;
    std::free(reply);
    return focus;
}

QList<WId> stackingOrder()
{
    QList<WId> windows;
    xcb_connection_t *connection = xConnection();
    if (!connection)
        return windows;
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, rootWindow(connection)), nullptr);
    if (!tree)
        return windows;
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int index = 0; index < xcb_query_tree_children_length(tree); ++index)
        windows.append(WId(children[index]));
    std::free(tree);
    return windows;
}

QRect serverGeometry(WId window)
{
    xcb_connection_t *connection = xConnection();
    if (!connection || !window)
        return {};
    // Both asked before either answer is read; waiting for an answer sends
    // whatever Qt has left in the connection's buffer first.
    const auto id = xcb_window_t(window);
    const xcb_get_geometry_cookie_t geometryCookie = xcb_get_geometry(connection, id);
    const xcb_translate_coordinates_cookie_t placeCookie =
        xcb_translate_coordinates(connection, id, rootWindow(connection), 0, 0);
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, geometryCookie, nullptr);
    xcb_translate_coordinates_reply_t *place = xcb_translate_coordinates_reply(connection, placeCookie, nullptr);
    QRect rect;
    if (geometry && place)
        rect = QRect(place->dst_x, place->dst_y, geometry->width, geometry->height);
    std::free(geometry);
    std::free(place);
    return rect;
}

} // namespace vantelo::test
