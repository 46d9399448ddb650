/*
 * Builds the menu in the order of the items: a separator for each command 0, otherwise an action
 * with the caption converted from the program's code page, whose trigger posts that command to the
 * window.
 */
#include "platform/widgets/TrayMenu.h"

#include <QAction>
#include <QMenu>

#include "platform/core/TextCodec.h"

std::unique_ptr<QMenu> makeTrayMenu(HWND window, const std::vector<notifyarea::MenuItem>& items)
{
    auto menu = std::make_unique<QMenu>();
    for (const notifyarea::MenuItem& item : items) {
        if (item.command == 0) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(fromAnsi(item.caption));
        // The window and the command are copied into the handler, so it does not depend on the
        // items vector after this call.
        const UINT command = item.command;
        QObject::connect(action, &QAction::triggered, action,
                         [window, command] { PostMessageA(window, WM_COMMAND, command, 0); });
    }
    return menu;
}
