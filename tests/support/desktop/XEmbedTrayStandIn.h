#pragma once

#include <cstdint>
#include <vector>

#include <QString>

struct xcb_connection_t;

// An XEmbed system tray on an X display, as XFCE's panel and the other XEmbed trays are one: it takes
// the selection _NET_SYSTEM_TRAY_S0, announces itself with MANAGER on the root window, and records
// the icons that ask to dock (SYSTEM_TRAY_REQUEST_DOCK). It docks nothing: a test only needs to know
// that the icon came to it.
class XEmbedTrayStandIn
{
public:
    explicit XEmbedTrayStandIn(const QString& display);
    ~XEmbedTrayStandIn();
    XEmbedTrayStandIn(const XEmbedTrayStandIn&) = delete;
    XEmbedTrayStandIn& operator=(const XEmbedTrayStandIn&) = delete;

    // Whether it owns the selection.
    bool valid() const { return m_valid; }
    // The windows that asked to dock so far (reads what has arrived).
    const std::vector<std::uint32_t>& dockRequests();

private:
    xcb_connection_t* m_connection = nullptr;
    std::uint32_t m_window = 0;
    std::uint32_t m_opcode = 0;
    bool m_valid = false;
    std::vector<std::uint32_t> m_requests;
};
