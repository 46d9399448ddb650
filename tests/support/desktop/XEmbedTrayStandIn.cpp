/*
 * Acts as a minimal system tray on an X display: the constructor creates a 1x1 window, claims
 * _NET_SYSTEM_TRAY_S0 on the first screen and broadcasts MANAGER on its root, and dockRequests()
 * later drains pending events, collecting the windows named in dock opcode messages. The object is
 * valid only when the selection owner read back is its own window; otherwise nothing is announced
 * and no events are read.
 */
#include "tests/support/desktop/XEmbedTrayStandIn.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <xcb/xcb.h>

namespace
{
// Interns the atom by name, creating it when missing (only_if_exists is 0); a failed reply yields
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* connection, const char* name)
{
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection,
                              xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name),
                              nullptr),
        &std::free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

constexpr std::uint32_t kRequestDock = 0;
} // namespace

XEmbedTrayStandIn::XEmbedTrayStandIn(const QString& display)
    : m_connection(xcb_connect(display.toLocal8Bit().constData(), nullptr))
{
    // On a failed connection m_valid stays false, so dockRequests() reads nothing.
    if (xcb_connection_has_error(m_connection))
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_window = xcb_generate_id(m_connection);
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, m_window, screen->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    const xcb_atom_t selection = atom(m_connection, "_NET_SYSTEM_TRAY_S0");
    m_opcode = atom(m_connection, "_NET_SYSTEM_TRAY_OPCODE");
    xcb_set_selection_owner(m_connection, m_window, selection, XCB_CURRENT_TIME);
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, selection),
                                      nullptr),
        &std::free);
    // Setting the owner has no reply, so the owner is read back to learn whether the claim took
    // effect.
    m_valid = owner && owner->owner == m_window;
    if (!m_valid)
        return;
    // The announcement that trays send when they take the selection.
    xcb_client_message_event_t manager = {};
    manager.response_type = XCB_CLIENT_MESSAGE;
    manager.format = 32;
    manager.window = screen->root;
    manager.type = atom(m_connection, "MANAGER");
    manager.data.data32[0] = XCB_CURRENT_TIME;
    manager.data.data32[1] = selection;
    manager.data.data32[2] = m_window;
    xcb_send_event(m_connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&manager));
    xcb_flush(m_connection);
}

XEmbedTrayStandIn::~XEmbedTrayStandIn()
{
    xcb_disconnect(m_connection);
}

const std::vector<std::uint32_t>& XEmbedTrayStandIn::dockRequests()
{
    while (m_valid) {
        const std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
            xcb_poll_for_event(m_connection), &std::free);
        if (!event)
            break;
        // The top bit marks events delivered through SendEvent, so it is masked off before
        // comparing the type.
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            continue;
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event.get());
        // In an opcode message data32[1] holds the opcode and data32[2] the window that asks to
        // dock.
        if (message->type == m_opcode && message->data.data32[1] == kRequestDock)
            m_requests.push_back(message->data.data32[2]);
    }
    return m_requests;
}
