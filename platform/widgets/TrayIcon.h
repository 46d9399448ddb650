#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/Windows.h"

class QIcon;

// The shell's notification-area icon: the record that describes an icon, and the call that adds and
// deletes it. Mouse events on an icon reach its window as the record's callback message, posted with
// the icon's identifier in wParam and the mouse message (WM_LBUTTONDBLCLK, ...) in lParam.
using HICON = const QIcon*;

inline constexpr DWORD NIM_ADD = 0;
inline constexpr DWORD NIM_MODIFY = 1;
inline constexpr DWORD NIM_DELETE = 2;

inline constexpr UINT NIF_MESSAGE = 0x1;
inline constexpr UINT NIF_ICON = 0x2;
inline constexpr UINT NIF_TIP = 0x4;

inline constexpr UINT WM_RBUTTONDOWN = 0x0204;
inline constexpr UINT WM_MBUTTONUP = 0x0208;
// What a menu item chosen sends to its window: the item's command in wParam.
inline constexpr UINT WM_COMMAND = 0x0111;

struct NOTIFYICONDATAA
{
    DWORD cbSize = sizeof(NOTIFYICONDATAA);
    HWND hWnd = 0;
    UINT uID = 0;
    UINT uFlags = 0;
    UINT uCallbackMessage = 0;
    HICON hIcon = nullptr;
    char szTip[64] = {};
};

// Adds, changes or deletes an icon (an icon is named by its window and identifier). Returns false
// when the shell refuses, e.g. an icon added twice or deleted when it is not there.
bool Shell_NotifyIconA(DWORD message, const NOTIFYICONDATAA* data);

// The icon's whole tooltip: text of any length in the program's code page, lines separated by "\n",
// shown as plain text in place of the record's tip, which holds 64 bytes. An empty text puts the record's
// tip back. Returns false when the icon is not there.
bool SetNotifyIconLongTip(const NOTIFYICONDATAA& icon, const std::string& tip);

namespace notifyarea
{
// An item of an icon's menu: its caption and the command it sends. Command 0 is a separator.
struct MenuItem
{
    UINT command = 0;
    std::string caption;
};

// The desktop's notification area as the icon calls reach it. The real one is the desktop's system
// tray; a test installs a stand-in of its own to play a desktop with or without a tray and to click
// on the icons it was given.
class Shell
{
public:
    virtual ~Shell() = default;
    // Whether the desktop has a notification area to show icons in now. One may come later: an icon
    // added before shows once it does.
    virtual bool available() const = 0;
    virtual bool add(const NOTIFYICONDATAA& icon) = 0;
    virtual bool modify(const NOTIFYICONDATAA& icon) = 0;
    virtual bool remove(const NOTIFYICONDATAA& icon) = 0;
    // See SetNotifyIconLongTip. A shell without tooltips of its own ignores it.
    virtual bool setLongTip(const NOTIFYICONDATAA&, const std::string&) { return false; }
    // Gives the icon (named by its window and identifier) a menu that the desktop shows on a right
    // click. Choosing an item posts WM_COMMAND with the item's command to the icon's window. False
    // when there is no such icon or the shell has no menus.
    virtual bool setMenu(const NOTIFYICONDATAA& icon, const std::vector<MenuItem>& items)
    {
        static_cast<void>(icon);
        static_cast<void>(items);
        return false;
    }
};

// The shell that Shell_NotifyIconA talks to.
Shell& shell();
// Gives an added icon its menu (see Shell::setMenu).
bool setMenu(const NOTIFYICONDATAA& icon, const std::vector<MenuItem>& items);
// Installs a stand-in (or, given nullptr, goes back to the desktop's tray); returns the stand-in that
// was installed before, if any.
std::unique_ptr<Shell> install(std::unique_ptr<Shell> standIn);

// What the shell does when the user uses the mouse on an icon: posts the icon's callback message to
// its window. Nothing is sent for an icon that was added without NIF_MESSAGE.
void notifyMouse(const NOTIFYICONDATAA& icon, UINT mouseMessage);
} // namespace notifyarea
