#pragma once

#include <memory>
#include <vector>

#include "platform/widgets/TrayIcon.h"

class QMenu;

// A notification-area icon's menu as Qt shows it: the context menu on an XEmbed tray, and over DBusMenu
// on a StatusNotifierItem host. Choosing an item posts WM_COMMAND to the icon's window, with the item's
// command in wParam, so that what the item does runs from the event loop after the menu's own handling
// (or the D-Bus call that chose it) has returned: it may run a check that waits on a server, or end the
// program, and neither must happen inside the menu.
std::unique_ptr<QMenu> makeTrayMenu(HWND window, const std::vector<notifyarea::MenuItem>& items);
