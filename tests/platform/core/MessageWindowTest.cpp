// The emulated message windows: posted messages, window data, timers, registered message numbers,
// and a failing window procedure.
#include <gtest/gtest.h>
#include <vector>

#include <QElapsedTimer>

#include "platform/core/Application.h"
#include "platform/core/Dialogs.h"
#include "platform/core/Exception.h"
#include "platform/core/Windows.h"
#include "tests/support/common/TestWindow.h"

namespace
{
// Every message and wParam the procedure receives, in arrival order; it is shared by all the tests
// below, so each one clears it before use.
std::vector<std::pair<UINT, WPARAM>> received;

// Records the message before the check, so the failing message WM_USER + 9 is counted like any
// other; all other messages return 0.
LRESULT recordingProc(HWND, UINT msg, WPARAM wParam, LPARAM)
{
    received.emplace_back(msg, wParam);
    // WM_USER + 9 is the message the error-box test posts to make the procedure fail.
    if (msg == WM_USER + 9)
        throw Exception("from the procedure");
    return 0;
}
} // namespace

TEST(MessageWindow, PostedMessagesArriveOnlyWhenProcessedAndInOrder)
{
    received.clear();
    const TestWindow window("TestWindowClass", recordingProc);
    const HWND w = window.handle;
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(PostMessageA(w, WM_USER + 1, 11, 0));
    ASSERT_TRUE(PostMessageA(w, WM_USER + 2, 22, 0));
    // Posting only queues: nothing reaches the procedure until the application processes its
    // messages, and then both arrive in the order posted.
    EXPECT_TRUE(received.empty());
    Application->ProcessMessages();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0], std::make_pair(WM_USER + 1, WPARAM{11}));
    EXPECT_EQ(received[1], std::make_pair(WM_USER + 2, WPARAM{22}));
    DestroyWindow(w);
}

TEST(MessageWindow, DestroyedWindowDropsPendingMessagesAndRefusesNewOnes)
{
    received.clear();
    const TestWindow window("TestWindowClass", recordingProc);
    const HWND w = window.handle;
    // Stores 1234 in the window's extra slot at offset 0, so that after destruction the same read
    // can be seen to return 0.
    SetWindowLongPtrA(w, 0, 1234);
    EXPECT_EQ(GetWindowLongPtrA(w, 0), 1234);
    // Posted before destruction, so it is still queued when the window goes; processing afterwards
    // must not deliver it.
    PostMessageA(w, WM_USER + 1, 0, 0);
    ASSERT_TRUE(DestroyWindow(w));
    Application->ProcessMessages();
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(PostMessageA(w, WM_USER + 1, 0, 0));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetWindowLongPtrA(w, 0), 0);
}

TEST(MessageWindow, TimerTicksUntilKilled)
{
    received.clear();
    const TestWindow window("TestWindowClass", recordingProc);
    const HWND w = window.handle;
    // A 10 ms timer with id 1; on success SetTimer returns that id.
    ASSERT_EQ(SetTimer(w, 1, 10, nullptr), 1u);
    QElapsedTimer clock;
    clock.start();
    // Waits for two ticks but gives up after 5000 ms on the elapsed clock, so a timer that never
    // fires fails the assertion below instead of hanging the test.
    while (received.size() < 2 && clock.elapsed() < 5000)
        Application->WaitAndProcessMessages();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], std::make_pair(WM_TIMER, WPARAM{1}));
    EXPECT_TRUE(KillTimer(w, 1));
    // A second kill of the same id fails, because the timer is already gone.
    EXPECT_FALSE(KillTimer(w, 1));
    received.clear();
    // 30 ms is three periods of the killed timer: if it still ran, a tick would have been queued
    // by now.
    Sleep(30);
    Application->ProcessMessages();
    EXPECT_TRUE(received.empty());
    DestroyWindow(w);
}

TEST(MessageWindow, ExceptionFromProcedureGoesToErrorBoxNotThroughTheLoop)
{
    dialogs::clearShown();
    const TestWindow window("TestWindowClass", recordingProc);
    const HWND w = window.handle;
    PostMessageA(w, WM_USER + 9, 0, 0);
    // The exception thrown by the procedure is caught within message processing and shown as
    // exactly one error box, instead of leaving ProcessMessages.
    Application->ProcessMessages();
    ASSERT_EQ(dialogs::shown().size(), 1u);
    EXPECT_EQ(dialogs::shown()[0].kind, DialogKind::ErrorBox);
    EXPECT_EQ(dialogs::shown()[0].caption, "Brevkig");
    // The box's text is the exception's message with a full stop added.
    EXPECT_EQ(dialogs::shown()[0].text, "from the procedure.");
    DestroyWindow(w);
}

TEST(MessageWindow, RegisteredMessageNumbersAreStablePerName)
{
    const UINT a = RegisterWindowMessageA("IconNotify");
    // Registered numbers start at 0xC000. Registering the same name again gives the same number,
    // and a different name gives a different number.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("IconNotify"), a);
    EXPECT_NE(RegisterWindowMessageA("SomethingElse"), a);
}
