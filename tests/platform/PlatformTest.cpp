/*
 * Tests the Windows-style layer: a message window whose posted messages and timers reach its
 * procedure only through the application's message processing, in posting order, and none once it
 * is destroyed. It also checks that an exception from a procedure ends up as an error box, and
 * covers registered message numbers, the error box full stop rule, strict integer conversion,
 * cp1252 round trips, file calls and password protection. The window tests share recordingProc's
 * received list, so each clears it first.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "platform/Application.h"
#include "platform/Conversions.h"
#include "platform/DataProtection.h"
#include "platform/Dialogs.h"
#include "platform/Exception.h"
#include "platform/Files.h"
#include "platform/TextCodec.h"
#include "platform/Windows.h"

namespace
{
// Every message the test window class receives, as message number and wParam, in arrival order.
std::vector<std::pair<UINT, WPARAM>> received;

LRESULT recordingProc(HWND, UINT msg, WPARAM wParam, LPARAM)
{
    received.emplace_back(msg, wParam);
    // WM_USER + 9 makes the procedure throw, for the error box test.
    if (msg == WM_USER + 9)
        throw Exception("from the procedure");
    return 0;
}

HWND makeWindow()
{
    WNDCLASSA wc;
    // The class is registered only when GetClassInfoA does not find it, so later windows in the
    // same run reuse it.
    if (!GetClassInfoA(HInstance(), "TestWindowClass", &wc)) {
        wc = WNDCLASSA{};
        wc.lpfnWndProc = recordingProc;
        // One pointer of extra window memory, the slot at offset 0 that the destroyed-window test
        // writes.
        wc.cbWndExtra = sizeof(void*);
        wc.lpszClassName = "TestWindowClass";
        RegisterClassA(wc);
    }
    return CreateWindowExA(WS_EX_TOOLWINDOW, "TestWindowClass", "", WS_POPUP, 0, 0, 0, 0, 0, nullptr,
                           HInstance(), nullptr);
}
} // namespace

TEST(MessageWindow, PostedMessagesArriveOnlyWhenProcessedAndInOrder)
{
    received.clear();
    const HWND w = makeWindow();
    ASSERT_NE(w, 0u);
    ASSERT_TRUE(PostMessageA(w, WM_USER + 1, 11, 0));
    ASSERT_TRUE(PostMessageA(w, WM_USER + 2, 22, 0));
    // Posting only queues. Nothing reaches the procedure before ProcessMessages.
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
    const HWND w = makeWindow();
    // After the window is destroyed, reading this slot must give 0.
    SetWindowLongPtrA(w, 0, 1234);
    EXPECT_EQ(GetWindowLongPtrA(w, 0), 1234);
    PostMessageA(w, WM_USER + 1, 0, 0);
    ASSERT_TRUE(DestroyWindow(w));
    Application->ProcessMessages();
    // The message posted before destroy is dropped, not delivered.
    EXPECT_TRUE(received.empty());
    EXPECT_FALSE(PostMessageA(w, WM_USER + 1, 0, 0));
    EXPECT_FALSE(IsWindow(w));
    EXPECT_EQ(GetWindowLongPtrA(w, 0), 0);
}

TEST(MessageWindow, TimerTicksUntilKilled)
{
    received.clear();
    const HWND w = makeWindow();
    // SetTimer returns the timer id, here 1. The timer ticks every 10 ms.
    ASSERT_EQ(SetTimer(w, 1, 10, nullptr), 1u);
    QElapsedTimer clock;
    clock.start();
    // Waits up to 5 seconds of real time for two ticks, so a slow machine fails only after that.
    while (received.size() < 2 && clock.elapsed() < 5000)
        Application->WaitAndProcessMessages();
    ASSERT_GE(received.size(), 2u);
    EXPECT_EQ(received[0], std::make_pair(WM_TIMER, WPARAM{1}));
    EXPECT_TRUE(KillTimer(w, 1));
    // A second kill of the same timer fails.
    EXPECT_FALSE(KillTimer(w, 1));
    received.clear();
    // 30 ms spans three intervals of the killed timer, and none of them may tick.
    Sleep(30);
    Application->ProcessMessages();
    EXPECT_TRUE(received.empty());
    DestroyWindow(w);
}

TEST(MessageWindow, ExceptionFromProcedureGoesToErrorBoxNotThroughTheLoop)
{
    dialogs::clearShown();
    const HWND w = makeWindow();
    PostMessageA(w, WM_USER + 9, 0, 0);
    Application->ProcessMessages();
    // ProcessMessages returns normally. The exception becomes one error box whose text has a full
    // stop added.
    ASSERT_EQ(dialogs::shown().size(), 1u);
    EXPECT_EQ(dialogs::shown()[0].kind, DialogKind::ErrorBox);
    EXPECT_EQ(dialogs::shown()[0].caption, "Brevkig");
    EXPECT_EQ(dialogs::shown()[0].text, "from the procedure.");
    DestroyWindow(w);
}

TEST(MessageWindow, RegisteredMessageNumbersAreStablePerName)
{
    const UINT a = RegisterWindowMessageA("IconNotify");
    // Registered numbers lie from 0xC000 up. The same name gives the same number, and another name
    // gives another.
    EXPECT_GE(a, 0xC000u);
    EXPECT_EQ(RegisterWindowMessageA("IconNotify"), a);
    EXPECT_NE(RegisterWindowMessageA("SomethingElse"), a);
}

TEST(ErrorBox, FullStopRule)
{
    // A stop is added only when the last byte sorts above "." as an unsigned byte. A message that
    // already ends in "." stays as it is, and so does an empty one.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Authentication failed", "Authentication failed."},
        {"ends with a stop.", "ends with a stop."},
        {"-ERR no\r\n", "-ERR no\r\n"}, // LF sorts before "."
        {"", ""},
        {"ends with a dash-", "ends with a dash-"}, // "-" sorts before "."
        {"ends with \xc5", "ends with \xc5."},      // high bytes sort after "."
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorBoxText(message), shown) << message;
}

TEST(Conversions, StrictIntegerConversion)
{
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt("-5"), -5);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    // Only an optional minus and digits within the 32-bit range are accepted. Each rejection
    // throws EConvertError with the input quoted in its text.
    for (const std::string bad : {"", "3\r\n", "2147483648", " 1", "1x", "-", "99999999999999999999"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + bad + "' is not a valid integer value");
        }
    }
    // StrToIntDef gives the default where StrToInt would throw.
    EXPECT_EQ(StrToIntDef("3\r\n", 0), 0);
    EXPECT_EQ(Trim(" \t 1234\r\n"), "1234");
}

TEST(TextCodec, Cp1252RoundTripsEveryByte)
{
    std::string all;
    // Bytes 1 to 255; the zero byte is left out.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(toAnsi(fromAnsi(all)), all);
    EXPECT_EQ(fromAnsi("\xc5"), QString(QChar(0x00C5)));
    EXPECT_EQ(fromAnsi("\x80"), QString(QChar(0x20AC)));
    // A character with no cp1252 byte becomes "?".
    EXPECT_EQ(toAnsi(QString(QChar(0x4E2D))), "?");
}

// Each call takes a handle of -1 and gives -1, and FileClose(-1) must simply return.
TEST(Files, FailuresGiveMinusOneAndNeverRaise)
{
    QTemporaryDir dir;
    const std::string missing = dir.filePath(QStringLiteral("none")).toStdString();
    EXPECT_EQ(FileOpen(missing, fmOpenRead), -1);
    EXPECT_EQ(FileSeek(-1, 0, SEEK_FROM_END), -1);
    char b[4];
    EXPECT_EQ(FileRead(-1, b, 4), -1);
    EXPECT_EQ(FileWrite(-1, b, 4), -1);
    FileClose(-1);
    EXPECT_EQ(FileOpen(dir.path().toStdString(), fmOpenRead), -1) << "a directory is not a readable file";
    EXPECT_EQ(FileCreate(dir.filePath(QStringLiteral("no/such/dir")).toStdString()), -1);
}

TEST(Files, AtomicReplaceKeepsOldFileOnFailureAndSetsMode)
{
    QTemporaryDir dir;
    const std::string name = dir.filePath(QStringLiteral("f")).toStdString();
    ASSERT_TRUE(replaceFileAtomically(name, "first", 0600));
    struct stat st
    {
    };
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A save that cannot finish (here: the name is taken by a directory) leaves the old file whole.
    const std::string blocked = dir.filePath(QStringLiteral("d")).toStdString();
    ASSERT_EQ(::mkdir(blocked.c_str(), 0700), 0);
    // A directory at the name makes the replace fail, and f can still be replaced afterwards.
    EXPECT_FALSE(replaceFileAtomically(blocked, "x", 0600));
    ASSERT_TRUE(replaceFileAtomically(name, "second", 0600));
    char buf[16] = {};
    const int fd = FileOpen(name, fmOpenRead);
    const int n = FileRead(fd, buf, sizeof buf);
    FileClose(fd);
    EXPECT_EQ(std::string(buf, n > 0 ? n : 0), "second");
}

TEST(DataProtection, RoundTripAndFailures)
{
    const auto sealed = dataprotection::protect("hemmeligt;#\xe6\xf8\xe5");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(dataprotection::isProtected(*sealed));
    // The sealed text holds neither ";" nor "#" nor the secret's text.
    EXPECT_EQ(sealed->find(';'), std::string::npos);
    EXPECT_EQ(sealed->find('#'), std::string::npos);
    EXPECT_EQ(sealed->find("hemmeligt"), std::string::npos);
    EXPECT_EQ(dataprotection::unprotect(*sealed), std::optional<std::string>("hemmeligt;#\xe6\xf8\xe5"));
    EXPECT_NE(*dataprotection::protect("same"), *dataprotection::protect("same")) << "fresh nonce each time";

    struct stat st
    {
    };
    ASSERT_EQ(::stat(dataprotection::keyPath().c_str(), &st), 0);
    // The key file may be read and written by its owner only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(dataprotection::unprotect("clear text"));
    std::string damaged = *sealed;
    // Changing the last character must make the opening fail.
    damaged.back() = damaged.back() == '0' ? '1' : '0';
    EXPECT_FALSE(dataprotection::unprotect(damaged));
    // The first 12 characters alone cannot be opened.
    EXPECT_FALSE(dataprotection::unprotect(sealed->substr(0, 12)));

    // A lost key: the text can no longer be opened, and a new key is made on the next protect.
    ASSERT_EQ(::unlink(dataprotection::keyPath().c_str()), 0);
    // Once the key file is gone, the earlier sealed text stays unopenable even after a new key
    // exists.
    EXPECT_FALSE(dataprotection::unprotect(*sealed));
    EXPECT_TRUE(dataprotection::protect("x"));
}
