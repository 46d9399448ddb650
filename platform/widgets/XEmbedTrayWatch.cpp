/*
 * Watches the X11 display that Qt uses for an XEmbed system tray. The constructor finds the
 * screen's root window and the tray selection and MANAGER atoms, adds structure notification to
 * the root window's events and installs this object as a native event filter. trayPresent asks the
 * server whether the selection has an owner now. The filter emits trayAppeared, from the event
 * loop, when a MANAGER message for that selection arrives.
 */
#include "platform/widgets/XEmbedTrayWatch.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QMetaObject>

namespace
{
// Interns the atom, creating it if the server has none yet; a failed request gives no reply and so
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const std::string& name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(name.size()), name.c_str()),
            nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// Walks the screen list up to the index; an index past the last screen gives no window, e.g.
// screen 1 on a one-screen display.
xcb_window_t rootOf(xcb_connection_t* connection, int screen)
{
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; it.rem > 0 && i < screen; ++i)
        xcb_screen_next(&it);
    return it.rem > 0 ? it.data->root : xcb_window_t(XCB_WINDOW_NONE);
}
} // namespace

struct XEmbedTrayWatch::X
{
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = XCB_WINDOW_NONE;
    xcb_atom_t selection = XCB_ATOM_NONE;
    xcb_atom_t manager = XCB_ATOM_NONE;
};

XEmbedTrayWatch::XEmbedTrayWatch(QObject* parent) : QObject(parent)
{
    // On any other platform, or without a GUI application, m_x stays null: trayPresent answers
    // false and the filter lets everything pass.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return;
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    // With no display name given, the parser reads DISPLAY; when that fails, screen 0 is used.
    if (!xcb_parse_display(nullptr, &host, &display, &screen))
        screen = 0;
    std::free(host);
    auto x = std::make_unique<X>();
    x->connection = x11->connection();
    x->root = rootOf(x->connection, screen);
    // The name carries the screen number, e.g. screen 0 gives _NET_SYSTEM_TRAY_S0.
    x->selection = atom(x->connection, "_NET_SYSTEM_TRAY_S" + std::to_string(screen));
    x->manager = atom(x->connection, "MANAGER");
    if (x->root == XCB_WINDOW_NONE || x->selection == XCB_ATOM_NONE || x->manager == XCB_ATOM_NONE)
        return;
    // A tray sends MANAGER to the root window for those that listen to its structure; Qt's own interest
    // in the root window is kept.
    const std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> attributes(
        xcb_get_window_attributes_reply(x->connection, xcb_get_window_attributes(x->connection, x->root),
                                        nullptr),
        &std::free);
    const uint32_t mask = (attributes ? attributes->your_event_mask : 0) | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(x->connection, x->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x->connection);
    // m_x is set only after every step has succeeded, so a setup that stops early leaves the watch
    // inert.
    m_x = std::move(x);
    QCoreApplication::instance()->installNativeEventFilter(this);
}

XEmbedTrayWatch::~XEmbedTrayWatch()
{
    // The filter was installed only when m_x was set, and it can be removed only while the
    // application object still exists.
    if (m_x && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool XEmbedTrayWatch::trayPresent() const
{
    if (!m_x)
        return false;
    // Each call is a round trip to the server; an owner means a tray holds the selection now.
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> reply(
        xcb_get_selection_owner_reply(m_x->connection,
                                      xcb_get_selection_owner(m_x->connection, m_x->selection), nullptr),
        &std::free);
    return reply && reply->owner != XCB_WINDOW_NONE;
}

bool XEmbedTrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (!m_x || eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The high bit marks events sent by another client, as the tray's MANAGER message is, so it is
    // masked off.
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
        return false;
    const auto* client = static_cast<const xcb_client_message_event_t*>(message);
    // In a MANAGER message the second field names the selection that was taken.
    if (client->type == m_x->manager && client->format == 32 && client->data.data32[1] == m_x->selection)
        // After the event: Qt's own handling of it (its icons dock then) comes first.
        QMetaObject::invokeMethod(this, &XEmbedTrayWatch::trayAppeared, Qt::QueuedConnection);
    // Never consumes the event, so Qt still handles it.
    return false;
}
