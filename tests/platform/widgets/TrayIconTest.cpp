// The notification-area icon calls: what reaches the shell, what the shell sends back to the icon's
// window, and the desktop's own tray on a desktop without one.
#include <gtest/gtest.h>
#include <memory>
#include <tuple>
#include <vector>

#include <QIcon>

#include "platform/core/Application.h"
#include "platform/widgets/TrayIcon.h"
#include "tests/support/common/TestWindow.h"

namespace
{
using Received = std::tuple<UINT, WPARAM, LPARAM>;
// Shared by every RecordingWindow, and each one empties it when it is made, so a test sees only
// messages from its own window's lifetime.
std::vector<Received> received;

// Window procedure that logs each message with both parameters and handles it by returning 0.
LRESULT recordingProc(HWND, UINT msg, WPARAM wParam, LPARAM lParam)
{
    received.emplace_back(msg, wParam, lParam);
    return 0;
}

// A message window that records what reaches it, from its making on.
class RecordingWindow : public TestWindow
{
public:
    RecordingWindow() : TestWindow("TrayTestWindow", recordingProc) { received.clear(); }
};

// Answers every icon call with success and logs which NIM_ message it stood for. Tests can then
// check which calls reached the installed shell, and in what order.
class CountingShell : public notifyarea::Shell
{
public:
    explicit CountingShell(std::vector<DWORD>& log) : m_log(log) {}
    bool available() const override { return true; }
    bool add(const NOTIFYICONDATAA&) override { return record(NIM_ADD); }
    bool modify(const NOTIFYICONDATAA&) override { return record(NIM_MODIFY); }
    bool remove(const NOTIFYICONDATAA&) override { return record(NIM_DELETE); }

private:
    bool record(DWORD message)
    {
        m_log.push_back(message);
        return true;
    }
    std::vector<DWORD>& m_log;
};

// The callback message is registered by name, so each call returns the same id within a run and
// tests can compare against it. The icon id 7 is what the mouse test expects back as wParam.
NOTIFYICONDATAA iconOf(HWND window, UINT flags)
{
    NOTIFYICONDATAA icon;
    icon.hWnd = window;
    icon.uID = 7;
    icon.uFlags = flags;
    icon.uCallbackMessage = RegisterWindowMessageA("TrayTestNotify");
    return icon;
}
} // namespace

// notifyMouse posts the icon's callback message to its window, with the icon id as wParam and the
// mouse message as lParam. Nothing arrives until the queue is pumped, and then the two events
// arrive in the order sent.
TEST(NotifyArea, MouseEventsReachTheIconsWindowAsItsPostedCallbackMessage)
{
    RecordingWindow window;
    const NOTIFYICONDATAA icon = iconOf(window.handle, NIF_MESSAGE | NIF_ICON);
    notifyarea::notifyMouse(icon, WM_LBUTTONDBLCLK);
    notifyarea::notifyMouse(icon, WM_RBUTTONUP);
    EXPECT_TRUE(received.empty()) << "posted, not sent";
    Application->ProcessMessages();
    const std::vector<Received> expected = {{icon.uCallbackMessage, 7, WM_LBUTTONDBLCLK},
                                            {icon.uCallbackMessage, 7, WM_RBUTTONUP}};
    EXPECT_EQ(received, expected);
}

// Without NIF_MESSAGE there is no callback to post. A handle kept after its window was destroyed
// receives nothing either.
TEST(NotifyArea, NothingIsSentWithoutACallbackMessageOrToAGoneWindow)
{
    HWND gone = 0;
    {
        RecordingWindow window;
        notifyarea::notifyMouse(iconOf(window.handle, NIF_ICON | NIF_TIP), WM_LBUTTONDBLCLK);
        Application->ProcessMessages();
        EXPECT_TRUE(received.empty());
        gone = window.handle;
    }
    notifyarea::notifyMouse(iconOf(gone, NIF_MESSAGE), WM_LBUTTONDBLCLK);
    Application->ProcessMessages();
    EXPECT_TRUE(received.empty());
}

// install returns the shell it replaces, or nullptr when none was installed. Add, modify and
// delete are dispatched to the installed shell, while an unknown message or null data returns
// false without reaching it.
TEST(NotifyArea, IconCallsGoToTheInstalledStandIn)
{
    std::vector<DWORD> log;
    ASSERT_EQ(notifyarea::install(std::make_unique<CountingShell>(log)), nullptr);
    RecordingWindow window;
    const NOTIFYICONDATAA icon = iconOf(window.handle, NIF_MESSAGE);
    EXPECT_TRUE(Shell_NotifyIconA(NIM_ADD, &icon));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &icon));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
    EXPECT_FALSE(Shell_NotifyIconA(99, &icon));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, nullptr));
    EXPECT_EQ(log, (std::vector<DWORD>{NIM_ADD, NIM_MODIFY, NIM_DELETE}));
    EXPECT_NE(notifyarea::install(nullptr), nullptr) << "gives back the stand-in it replaces";
    // The first nullptr install took the counting shell out, so nothing is left to give back.
    EXPECT_EQ(notifyarea::install(nullptr), nullptr);
}

TEST(NotifyArea, TheDesktopTrayHoldsEachIconOnce)
{
    // Clears any installed shell, so calls go to the desktop's, and adding an icon reports whether
    // that tray is there.
    ASSERT_EQ(notifyarea::install(nullptr), nullptr);
    notifyarea::Shell& desktop = notifyarea::shell();
    RecordingWindow window;
    QIcon picture;
    NOTIFYICONDATAA icon = iconOf(window.handle, NIF_MESSAGE | NIF_ICON | NIF_TIP);
    icon.hIcon = &picture;
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &icon), desktop.available());
    EXPECT_FALSE(Shell_NotifyIconA(NIM_ADD, &icon)) << "an icon is added once";
    // Modify and the first delete succeed once the icon was added; after the delete, a second
    // delete and a modify both fail.
    EXPECT_TRUE(Shell_NotifyIconA(NIM_MODIFY, &icon));
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &icon));
    EXPECT_FALSE(Shell_NotifyIconA(NIM_DELETE, &icon)) << "and deleted once";
    EXPECT_FALSE(Shell_NotifyIconA(NIM_MODIFY, &icon));
    NOTIFYICONDATAA other = icon;
    other.uID = 8;
    // Same window and fields but id 8, added and deleted on its own.
    EXPECT_EQ(Shell_NotifyIconA(NIM_ADD, &other), desktop.available()) << "icons are told apart by their id";
    EXPECT_TRUE(Shell_NotifyIconA(NIM_DELETE, &other));
}
