/*
 * Carries TPowersock's life, its error texts, its time-out timer and the process-wide WinSock and
 * break-off counts. The constructor makes the hidden window, starts WinSock for the first user and
 * opens a socket that WSAAsyncSelect ties to that window. Notifications then come back as window
 * messages: SockWindowProc finds the object in the window's data, and Dispatch runs the pumps or
 * sets the flags that waits test between WaitSteps. Closing a socket opens a fresh one unless
 * NoReopen is set. The last instance to go calls WSACleanup.
 */
#include "net/Psock.h"

#include <cstring>

#include "net/HiddenWindow.h"
#include "platform/core/Application.h"
#include "platform/core/Conversions.h"
#include "platform/core/ScopeExit.h"

using namespace winsock;

// Incremented once per instance in InitializeWinsock (never while designing); WSAStartup runs when
// it reaches 1 and WSACleanup when it falls back to 0.
std::int32_t WinsockUsers = 0;

namespace
{
// Keep-alive probes notice a peer that vanished without closing: 30 s idle, then 6 probes 10 s apart.
constexpr int kKeepAliveIdle = 30;
constexpr int kKeepAliveInterval = 10;
constexpr int kKeepAliveCount = 6;

std::uint8_t highByte(WORD w)
{
    return static_cast<std::uint8_t>(w >> 8);
}

std::uint8_t lowByte(WORD w)
{
    return static_cast<std::uint8_t>(w & 0xFF);
}

// The WSADATA text arrays may lack a NUL; strnlen stops at the array's size, so the copy never
// reads past it.
std::string boundedText(const char* text, std::size_t maximum)
{
    return std::string(text, strnlen(text, maximum));
}

// The result is not checked: an option the stack refuses is simply left unset.
void setIntOption(WORD s, int level, int name, int value)
{
    winsock::setsockopt(s, level, name, reinterpret_cast<const char*>(&value), sizeof value);
}
} // namespace

void WaitStep()
{
    // Sleeps until the next event (a socket notification, a posted message, a timer, user input)
    // rather than for a fixed time: every flag that ends a wait is set by such an event's handler, so
    // nothing is missed, an answer is taken as soon as it is there, and a long wait costs no
    // processor time.
    Application->WaitAndProcessMessages();
}

namespace
{
// Count of live NetworkBreakOff objects; nested ones keep Closing true until the last of them is
// destroyed.
int breakOffs = 0;
} // namespace

bool Closing()
{
    // Application is tested for null before it is used.
    return (Application && Application->Terminated()) || breakOffs > 0;
}

NetworkBreakOff::NetworkBreakOff()
{
    ++breakOffs;
}

NetworkBreakOff::~NetworkBreakOff()
{
    --breakOffs;
}

// ---- TPowersock: life, the hidden window and its dispatch

TPowersock::TPowersock(TComponent* owner) : TComponent(owner), TimeOutTimer(this), ReadLnTimer(this)
{
    WindowHandle = createHiddenWindow("PsockWindowClass", SockWindowProc, this);
    // Without its window the component would never hear of its socket, and every wait would hang.
    if (!WindowHandle)
        throw ESockError(PsockText::InitFailed);
    AlternateHost.clear();
    TimeOutTimer.SetEnabled(false);
    TimeOutTimer.SetOnTimer([this](TComponent* sender) { TimerTriggered(sender); });
    ReadLnTimer.SetEnabled(false);
    ReadLnTimer.SetOnTimer([this](TComponent* sender) { ReadLnTimerTriggered(sender); });
    Canceled = false;
    TransferReports = false;
    NoReopen = false;
    Connected = false;
    // If InitializeWinsock raises, no destructor runs for a half-built object, so this guard
    // destroys the window; release keeps it once the constructor succeeds.
    ScopeExit dropWindow([this] { DestroyWindow(WindowHandle); });
    InitializeWinsock();
    dropWindow.release();
}

TPowersock::~TPowersock()
{
    // Makes Destroying true, so handlers are no longer fired while the object is being torn down.
    BeginDestroy();
    try {
        // A destructor must not raise, so whatever these calls raise is swallowed.
        Abort();
        Cancel();
    } catch (...) {
    }
    TimeOutTimer.SetEnabled(false);
    ReadLnTimer.SetEnabled(false);
    DestroyWindow(WindowHandle);
    WindowHandle = 0;
    // Set before RequestCloseSocket so that closing does not open a fresh socket.
    NoReopen = true;
    if (!Designing()) {
        try {
            RequestCloseSocket();
        } catch (...) {
        }
        // Designing instances never added themselves to the count, so they must not take anything
        // from it either.
        if (--WinsockUsers == 0)
            WSACleanup();
    }
}

void TPowersock::InitializeWinsock()
{
    StatusMessage(8, PsockText::InitializingWinsock);
    if (Designing())
        return;
    ++WinsockUsers;
    bool opened = false;
    try {
        if (WinsockUsers == 1) {
            WSAStartup(0x0101, &StartupData);
            WinsockInfo.Add(std::string(PsockText::Version) + IntToStr(highByte(StartupData.wVersion)) + "." +
                            IntToStr(lowByte(StartupData.wVersion)));
            WinsockInfo.Add(std::string(PsockText::HighVersion) +
                            IntToStr(highByte(StartupData.wHighVersion)) + "." +
                            IntToStr(lowByte(StartupData.wHighVersion)));
            WinsockInfo.Add(std::string(PsockText::Description) +
                            boundedText(StartupData.szDescription, WSADESCRIPTION_LEN + 1));
            WinsockInfo.Add(std::string(PsockText::System) +
                            boundedText(StartupData.szSystemStatus, WSASYS_STATUS_LEN + 1));
            WinsockInfo.Add(std::string(PsockText::MaxSockets) + IntToStr(StartupData.iMaxSockets));
            WinsockInfo.Add(std::string(PsockText::MaxUdpPackSize) + IntToStr(StartupData.iMaxUdpDg));
        }
        opened = OpenSocket(true);
    } catch (...) {
    }
    // Undoes this instance's share: the destructor will not run when the constructor raises, so
    // the socket and the WinSock count are released here.
    if (!opened) {
        if (SocketHandle != kNoSocket) {
            closesocket(SocketHandle);
            SocketHandle = kNoSocket;
        }
        if (--WinsockUsers == 0)
            WSACleanup();
        throw ESockError(PsockText::InitFailed);
    }
}

// Opens SocketHandle and registers it with the hidden window. The first socket resets on close
// (linger on, 0 s), which drops unsent data; later ones close gracefully. False when a step fails
// after the socket exists; raises (through ErrorManager) when the socket cannot be opened.
bool TPowersock::OpenSocket(bool lingerReset)
{
    // For an AF_INET stream socket, protocol 0 and IPPROTO_TCP both select TCP.
    const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, lingerReset ? IPPROTO_TCP : 0);
    if (s == INVALID_SOCKET) {
        // ErrorManager raises for any error other than WSAEWOULDBLOCK; only that case reaches the
        // return.
        ErrorManager(WSAEWOULDBLOCK);
        return false;
    }
    // The handle must fit in a WORD below 65535, which marks "no socket"; a larger handle is
    // closed and refused.
    if (s >= kNoSocket) {
        closesocket(s);
        return false;
    }
    SocketHandle = static_cast<WORD>(s);
    if (lingerReset) {
        LINGER linger{};
        linger.l_onoff = 1;
        linger.l_linger = 0;
        if (winsock::setsockopt(SocketHandle, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&linger),
                                sizeof linger) == SOCKET_ERROR)
            return false;
    }
    // With these settings, a silent peer is given up roughly 30 + 6 × 10 = 90 s after the line
    // goes quiet.
    setIntOption(SocketHandle, SOL_SOCKET, SO_KEEPALIVE, 1);
    setIntOption(SocketHandle, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdle);
    setIntOption(SocketHandle, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval);
    setIntOption(SocketHandle, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveCount);
    // WSAAsyncSelect makes the socket nonblocking and posts SocketMessage to the window for each
    // selected event.
    return WSAAsyncSelect(SocketHandle, WindowHandle, SocketMessage, kSelectedSocketEvents) != SOCKET_ERROR;
}

LRESULT TPowersock::SockWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
    // self is null for messages that arrive before SetWindowLongPtrA stores the owner; the range
    // test relies on the four message numbers being consecutive.
    auto* self = reinterpret_cast<TPowersock*>(GetWindowLongPtrA(window, 0));
    if (!self || msg < SocketMessage || msg > ReadMessage)
        return DefWindowProcA(window, msg, wParam, lParam);
    // Whatever a notification's handling raises, handlers' included, ends here unreported.
    try {
        self->Dispatch(msg, wParam, lParam);
    } catch (...) {
    }
    return 0;
}

void TPowersock::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam)
{
    // The low word of lParam is the event and the high word the error, as WinSock packs them.
    const WORD event = LOWORD(lParam);
    // Drops lookup messages for any task other than the current LookupTask, except those that
    // carry FD_ACCEPT.
    if (msg == LookupMessage && wParam != LookupTask && event != FD_ACCEPT)
        return; // a late answer of an abandoned lookup
    // Only WinSock's messages carry an error word; WriteMessage and ReadMessage, which the
    // component posts itself, leave EventOk as it is.
    if (msg == SocketMessage || msg == LookupMessage)
        EventOk = HIWORD(lParam) == 0;
    switch (msg) {
    case SocketMessage:
        switch (event) {
        case FD_READ:
            ReadPump();
            break;
        case FD_WRITE:
            WritePump();
            break;
        case FD_ACCEPT:
            Connected = true;
            fire(OnAcceptReady, this);
            break;
        case FD_CONNECT:
            // A failed connect changes neither Connected nor ConnectSeen; the false EventOk is
            // what tells of the failure.
            if (EventOk) {
                Connected = true;
                ConnectSeen = true;
                fire(TPowersock::OnConnect, this);
            }
            break;
        case FD_CLOSE:
            // Bytes the server sent before closing still wait in the socket; reading them first
            // keeps its last reply for ReadLn.
            DrainSocket();
            Connected = false;
            RequestCloseSocket();
            break;
        case FD_SECURE:
            SecureDone = true;
            SecureOk = EventOk;
            break;
        default:
            break;
        }
        break;
    case LookupMessage:
        LookupDone = true;
        if (event == FD_ACCEPT) {
            Connected = true;
            if (!Destroying())
                fire(OnDisconnect, this);
        }
        break;
    case WriteMessage:
        WritePump();
        break;
    case ReadMessage:
        ReadPump();
        break;
    default:
        break;
    }
}

void TPowersock::DrainSocket()
{
    std::array<char, kChunkSize + 1> buffer;
    for (;;) {
        const int n = recv(SocketHandle, buffer.data(), kChunkSize, 0);
        // Stops when recv reports the peer's end (0), an error such as "would block" on this
        // nonblocking socket, or a cancel.
        if (n <= 0 || Canceled)
            break;
        // False means a line grew too long or the unread bytes overflowed; InBuffer has been
        // emptied, so reading more would be pointless.
        if (!AppendReceived(buffer.data(), n))
            break;
    }
}

void TPowersock::RequestCloseSocket()
{
    StatusMessage(4, PsockText::RequestCloseSocket);
    Connected = false;
    Secure = false;
    ReadHeld = false; // the held bytes were this socket's
    // Bytes still queued belong to the connection that ends here: never send them on the next one.
    if (OutBuffer.Size() > 0 && !SendDone)
        SendFailure = PsockText::ConnectionClosed;
    OutBuffer.Clear();
    if (SocketHandle == kNoSocket)
        return;
    // ErrorManager raises unless the error is WSAEWOULDBLOCK; in that case SocketHandle keeps its
    // value and nothing is reopened.
    if (closesocket(SocketHandle) == SOCKET_ERROR) {
        ErrorManager(WSAEWOULDBLOCK);
        return;
    }
    SocketHandle = kNoSocket;
    if (!Destroying())
        fire(OnDisconnect, this);
    // The fresh socket closes gracefully. When it cannot be made and no WinSock error was recorded
    // (as when a handle is refused for size), WSAEMFILE is reported instead.
    if (!NoReopen && !OpenSocket(false)) {
        const int error = WSAGetLastError();
        if (SocketHandle != kNoSocket) {
            closesocket(SocketHandle);
            SocketHandle = kNoSocket;
        }
        throw ESockError(LookUpErrorMessage(static_cast<WORD>(error != 0 ? error : WSAEMFILE)));
    }
}

void TPowersock::DropConnection()
{
    // m_lineSearched counts bytes of InBuffer; left standing after the clear, it would skip the
    // first bytes that arrive next.
    InBuffer.Clear();
    m_lineSearched = 0;
    try {
        RequestCloseSocket();
    } catch (...) {
    }
}

void TPowersock::StatusMessage(BYTE level, const std::string& text)
{
    // A message shows only when its level is at most ReportLevel: with the default of 0, none of
    // the levels used here (4, 8, 16) is shown.
    if (static_cast<std::int32_t>(level) > ReportLevel)
        return;
    LastStatus = text;
    if (!Destroying())
        fire(OnStatus, this, LastStatus);
}

void TPowersock::Abort()
{
}

// ---- Errors

std::string TPowersock::LookUpErrorMessage(WORD number)
{
    std::string text;
    StatusMessage(8, PsockText::LookingUpError);
    if (number == 0)
        return text;
    // The loop runs over the whole table, so the last row with the number wins; a match gives text
    // such as "10060:" followed by that row's text.
    for (const TSockErrorRow& row : SockErrorTable) {
        if (row.Number == number)
            text = IntToStr(number) + ":" + row.Text;
    }
    if (text.empty())
        text = PsockText::UnknownError + IntToStr(number);
    return text;
}

std::string TPowersock::ErrorManager(WORD expected)
{
    StatusMessage(16, PsockText::CheckingError);
    LastError = WSAGetLastError();
    // The caller's expected code, such as WSAEWOULDBLOCK on this nonblocking socket, counts as no
    // failure; LastError is still recorded.
    if (LastError == expected)
        return {};
    const std::string text = LookUpErrorMessage(static_cast<WORD>(LastError));
    fire(OnSocketError, this, static_cast<WORD>(LastError), text);
    throw ESockError(text);
}

// ---- The time-out timer

void TPowersock::TimerOn()
{
    StatusMessage(8, PsockText::TimerOn);
    TimedOut = false;
    if (TimeOut < 0 || ConnectTimeOut < 0)
        throw Exception(PsockText::RangeError);
    // TimeOut 0 with ConnectTimeOut 30000 gives a 30 s interval.
    TimeOutTimer.SetInterval(static_cast<DWORD>(TimeOut > 0 ? TimeOut : ConnectTimeOut));
    TimeOutTimer.SetEnabled(true);
}

void TPowersock::TimerOff()
{
    StatusMessage(8, PsockText::TimerOff);
    TimeOutTimer.SetEnabled(false);
}

void TPowersock::TimerTriggered(TComponent*)
{
    StatusMessage(8, PsockText::TimerTriggered);
    // Stops the timer first so that it fires once; TimedOut is set inside the timer's handler,
    // which is where a wait's exit condition may change.
    TimerOff();
    TimedOut = true;
    Abort();
}
