#include "net/Psock.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "net/HiddenWindow.h"
#include "net/LineLimit.h"
#include "net/LineSearch.h"
#include "platform/Application.h"
#include "platform/CertificateTrust.h"
#include "platform/Conversions.h"
#include "platform/Dialogs.h"
#include "platform/ScopeExit.h"

using namespace winsock;

std::int32_t WinsockUsers = 0;

namespace
{
constexpr int kChunkSize = 16383; // bytes per send or recv, through a buffer one larger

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

std::string boundedText(const char* text, std::size_t maximum)
{
    return std::string(text, strnlen(text, maximum));
}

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
int breakOffs = 0;
} // namespace

bool Closing()
{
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
    ScopeExit dropWindow([this] { DestroyWindow(WindowHandle); });
    InitializeWinsock();
    dropWindow.release();
}

TPowersock::~TPowersock()
{
    BeginDestroy();
    try {
        Abort();
        Cancel();
    } catch (...) {
    }
    TimeOutTimer.SetEnabled(false);
    ReadLnTimer.SetEnabled(false);
    DestroyWindow(WindowHandle);
    WindowHandle = 0;
    NoReopen = true;
    if (!Designing()) {
        try {
            RequestCloseSocket();
        } catch (...) {
        }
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
    const SOCKET s = winsock::socket(AF_INET, SOCK_STREAM, lingerReset ? IPPROTO_TCP : 0);
    if (s == INVALID_SOCKET) {
        ErrorManager(WSAEWOULDBLOCK);
        return false;
    }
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
    setIntOption(SocketHandle, SOL_SOCKET, SO_KEEPALIVE, 1);
    setIntOption(SocketHandle, IPPROTO_TCP, TCP_KEEPIDLE, kKeepAliveIdle);
    setIntOption(SocketHandle, IPPROTO_TCP, TCP_KEEPINTVL, kKeepAliveInterval);
    setIntOption(SocketHandle, IPPROTO_TCP, TCP_KEEPCNT, kKeepAliveCount);
    return WSAAsyncSelect(SocketHandle, WindowHandle, SocketMessage, kSelectedSocketEvents) != SOCKET_ERROR;
}

LRESULT TPowersock::SockWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam)
{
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
    const WORD event = LOWORD(lParam);
    if (msg == LookupMessage && wParam != LookupTask && event != FD_ACCEPT)
        return; // a late answer of an abandoned lookup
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
            if (EventOk) {
                Connected = true;
                ConnectSeen = true;
                fire(TPowersock::OnConnect, this);
            }
            break;
        case FD_CLOSE:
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
        if (n <= 0 || Canceled)
            break;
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
    if (closesocket(SocketHandle) == SOCKET_ERROR) {
        ErrorManager(WSAEWOULDBLOCK);
        return;
    }
    SocketHandle = kNoSocket;
    if (!Destroying())
        fire(OnDisconnect, this);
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
    InBuffer.Clear();
    m_lineSearched = 0;
    try {
        RequestCloseSocket();
    } catch (...) {
    }
}

void TPowersock::StatusMessage(BYTE level, const std::string& text)
{
    if (static_cast<std::int32_t>(level) > ReportLevel)
        return;
    LastStatus = text;
    if (!Destroying())
        fire(OnStatus, this, LastStatus);
}

void TPowersock::Abort()
{
}

// ---- Resolving and connecting

void TPowersock::Connect()
{
    StatusMessage(8, PsockText::Connecting);
    Canceled = false;
    if (Connected)
        throw ESockError(PsockText::AlreadyConnected);
    LineOverflow = false;
    UnreadOverflow = false;
    ReadHeld = false;
    m_lineSearched = 0;
    int attempts = 0;
    for (;;) {
        try {
            ResolveHost();
        } catch (const ESockError& e) {
            if (e.Message() == PsockText::LookupTimedOut || e.Message() == PsockText::LookupCanceled)
                throw;
        }
        if (RemoteAddress.sin_addr.S_addr != 0)
            break;
        if (attempts > 0 || !askHandler(OnInvalidHost))
            throw ESockError(PsockText::NullRemoteAddress);
        ++attempts;
    }
    RemoteAddress.sin_family = AF_INET;
    RemoteAddress.sin_port = htons(static_cast<u_short>(
        static_cast<std::uint32_t>(AlternateHost.empty() ? RemotePort() : AlternatePort) & 0xFFFF));
    LookupDone = false;
    EventOk = true;
    ConnectSeen = false;
    if (winsock::connect(SocketHandle, reinterpret_cast<const SOCKADDR*>(&RemoteAddress),
                         sizeof RemoteAddress) == SOCKET_ERROR)
        ErrorManager(WSAEWOULDBLOCK);
    TimerOn();
    while (!Closing()) {
        WaitStep();
        // A connection that is made and closed within one step still ends the wait.
        if (Connected || ConnectSeen || TimedOut || Canceled || !EventOk)
            break;
    }
    TimerOff();
    const bool closing = Closing();
    // EventOk holds the error word of the last notice of the step. A connect that was reported made
    // stays made when a reset of the new connection is dispatched in the same step: that is a lost
    // connection, which the first read reports, not a failed connect.
    if (!TimedOut && !Canceled && !closing && (EventOk || ConnectSeen))
        return;
    fire(OnConnectionFailed, this);
    if (TimedOut)
        throw ESockError(PsockText::ConnectionTimedOut);
    if (Canceled || closing)
        throw ESockError(PsockText::ConnectionCanceled);
    throw ESockError(PsockText::ConnectionFailed);
}

void TPowersock::ResolveHost()
{
    StatusMessage(8, PsockText::ResolveHost);
    const std::string source = AlternateHost.empty() ? RemoteHost() : AlternateHost;
    // Only 127 characters would take part in the lookup: a longer name is no name we can resolve.
    if (source.size() > 127) {
        RemoteAddress.sin_addr.S_addr = 0;
        throw ESockError(PsockText::LookupFailed);
    }
    const std::string name = source.c_str(); // up to a NUL, as the name buffer holds it
    // Four decimal parts only: the classic reading takes "127.0.0.012" for 127.0.0.10, where the
    // certificate check and the user read 127.0.0.12.
    if (inet_pton(AF_INET, name.c_str(), &RemoteAddress.sin_addr) == 1)
        return;
    RemoteAddress.sin_addr.S_addr = 0;
    TimerOn();
    LookupDone = false;
    LookupTask = WSAAsyncGetHostByName(WindowHandle, LookupMessage, name.c_str(), HostEntryBuffer.data(),
                                       static_cast<int>(HostEntryBuffer.size()));
    if (LookupTask == 0) {
        // The lookup could not start, so no answer will come.
        LookupDone = true;
        EventOk = false;
    }
    while (!LookupDone && !TimedOut && !Canceled && !Closing())
        WaitStep();
    // An abandoned lookup must not write its late answer into the buffer of a later one.
    if (!LookupDone)
        WSACancelAsyncRequest(LookupTask);
    TimerOff();
    if (TimedOut)
        throw ESockError(PsockText::LookupTimedOut);
    if (Canceled || Closing())
        throw ESockError(PsockText::LookupCanceled);
    if (!EventOk)
        throw ESockError(PsockText::LookupFailed);
    HOSTENT entry;
    std::memcpy(&entry, HostEntryBuffer.data(), sizeof entry);
    if (!entry.h_addr_list || !entry.h_addr_list[0])
        throw ESockError(PsockText::LookupFailed);
    std::memcpy(&RemoteAddress.sin_addr.S_addr, entry.h_addr_list[0], 4);
    fire(OnHostResolved, this);
}

void TPowersock::StartTls(const std::string& name, const std::string& server)
{
    StatusMessage(8, PsockText::StartingTls);
    const auto failed = [this](const std::string& text) {
        DropConnection();
        throw ESockError(text);
    };
    if (!Connected)
        throw ESockError(PsockText::ConnectionClosed);
    SecureDone = false;
    SecureOk = false;
    // A host that the system reads as an address, in any of its forms, is checked as the address
    // connected to: the certificate must be for the server the bytes go to.
    IN_ADDR numeric{};
    const bool address =
        inet_pton(AF_INET, name.c_str(), &numeric) == 1 || inet_addr(name.c_str()) != INADDR_NONE;
    if (startTls(SocketHandle, address ? RemoteAddressText() : name) == SOCKET_ERROR)
        failed(PsockText::TlsHandshakeFailed + LookUpErrorMessage(static_cast<WORD>(WSAGetLastError())));
    const std::string timedOut = std::string(PsockText::TlsHandshakeFailed) + PsockText::TlsTimedOut;
    try {
        WaitUnderLineDeadline(
            [this] {
                if (!Connected)
                    throw ESockError(std::string(PsockText::TlsHandshakeFailed) + "connection closed");
            },
            [this] { return SecureDone; }, timedOut);
    } catch (const EAbortError&) {
        throw;
    } catch (const ESockError&) {
        if (Connected)
            DropConnection();
        throw;
    }
    if (Canceled || Closing())
        throw EAbortError(PsockText::ReadLnAborted);
    if (!SecureOk) {
        std::string reason = tlsFailure(SocketHandle);
        failed(PsockText::TlsHandshakeFailed + (reason.empty() ? std::string("connection closed") : reason));
    }
    tls::CertificateFacts facts;
    if (!tlsCertificate(SocketHandle, facts))
        failed(std::string(PsockText::TlsHandshakeFailed) + "no certificate");
    if (!facts.verified)
        AcceptCertificate(facts, server);
    Secure = true;
}

void TPowersock::AcceptCertificate(const tls::CertificateFacts& facts, const std::string& server)
{
    certtrust::Verdict verdict = certtrust::verdict(server, facts);
    if (verdict == certtrust::Verdict::Unknown && !UnaskedCertificateFailure.empty()) {
        DropConnection();
        throw ESockError(UnaskedCertificateFailure);
    }
    if (verdict == certtrust::Verdict::Unknown) {
        // The user may take all the time needed: no deadline runs out behind the box.
        const bool connectTimer = TimeOutTimer.Enabled();
        TimeOutTimer.SetEnabled(false);
        ReadLnTimer.SetEnabled(false);
        const auto asked = std::chrono::steady_clock::now();
        int answer = IDCANCEL;
        try {
            answer = Application ? Application->MessageBox(certtrust::questionText(server, facts), "Brevkig",
                                                           MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2)
                                 : IDCANCEL;
        } catch (...) {
            answer = IDCANCEL;
        }
        const auto paused = std::chrono::steady_clock::now() - asked;
        for (auto& deadline : m_lineDeadlines)
            if (deadline != kNoDeadline)
                deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(paused);
        ArmReadLnTimer();
        if (connectTimer)
            TimeOutTimer.SetEnabled(true);
        if (answer == IDOK) {
            certtrust::trust(server, facts);
            verdict = certtrust::Verdict::Trusted;
        } else {
            certtrust::refuse(server, facts);
            verdict = certtrust::Verdict::Refused;
        }
    }
    // The box let messages through: the connection may have ended while it was open.
    if (verdict == certtrust::Verdict::Trusted && Connected)
        return;
    DropConnection();
    throw ESockError(verdict == certtrust::Verdict::Trusted ? PsockText::ConnectionClosed
                                                            : PsockText::CertificateNotTrusted);
}

void TPowersock::Disconnect()
{
    StatusMessage(8, PsockText::Disconnecting);
    RequestCloseSocket();
}

void TPowersock::Cancel()
{
    StatusMessage(8, PsockText::Canceling);
    Canceled = true;
}

void TPowersock::CertifyConnect()
{
    int attempts = 0;
    while (!Connected) {
        if (attempts > 0 || !askHandler(OnConnectionRequired))
            throw Exception(PsockText::NotConnected);
        ++attempts;
    }
}

WORD TPowersock::AcceptDataConnection()
{
    while (!LookupDone && !Canceled && !Closing())
        WaitStep();
    if (Canceled || Closing())
        throw ESockError(PsockText::AcceptingCanceled);
    if (!EventOk)
        throw ESockError(PsockText::DataConnectionError);
    StatusMessage(4, PsockText::Accepting);
    SOCKADDR_IN peer{};
    int length = sizeof peer;
    const SOCKET accepted = winsock::accept(SocketHandle, reinterpret_cast<SOCKADDR*>(&peer), &length);
    RemoteAddress = peer;
    if (Canceled) {
        Canceled = false;
        throw EAbortError(PsockText::SendAborted);
    }
    return static_cast<WORD>(accepted);
}

// ---- Sending

void TPowersock::Write(const std::string& text)
{
    StatusMessage(8, PsockText::Write);
    // All of it: a command cut short (at a NUL, or at a buffer's size) would go out without its line
    // end, and its reply would never come.
    SendBytes(text.data(), text.size());
}

void TPowersock::Writeln(const std::string& text)
{
    StatusMessage(8, PsockText::Writeln);
    Write(text + "\r\n");
}

void TPowersock::SendBuffer(const char* buffer, WORD length)
{
    SendBytes(buffer, length == 0 ? std::strlen(buffer) : length);
}

void TPowersock::SendBytes(const char* data, std::size_t count)
{
    StatusMessage(4, PsockText::SendingBuffer);
    if (Canceled)
        return;
    // Nothing more goes out once the program is closing: not even a QUIT, which would have the server
    // remove what this connection marked.
    if (Closing())
        throw EAbortError(PsockText::SendAborted);
    OutBuffer.SetPosition(OutBuffer.Size());
    OutBuffer.Write(data, static_cast<std::int64_t>(count));
    SendDone = false;
    SendFailure.clear();
    PostMessageA(WindowHandle, WriteMessage, 0, reinterpret_cast<LPARAM>(this));
    while (!SendDone && !Canceled && SendFailure.empty() && !Closing())
        WaitStep();
    if (Canceled) {
        Canceled = false;
        throw EAbortError(PsockText::SendAborted);
    }
    if (!SendDone && SendFailure.empty())
        throw EAbortError(PsockText::SendAborted); // the program is closing
    if (!SendDone) {
        const std::string failure = SendFailure;
        SendFailure.clear();
        throw ESockError(failure);
    }
}

void TPowersock::WritePump()
{
    if (PumpBusy)
        return;
    PumpBusy = true;
    const ScopeExit idle([this] { PumpBusy = false; });
    StatusMessage(8, PsockText::WriteFromStream);
    const bool waiting = StreamSend ? OutBuffer.Position() < OutBuffer.Size() : OutBuffer.Size() > 0;
    if (waiting && !Canceled && !Closing()) {
        // Sent straight from the queue: the position moves past the chunk as a read of it would.
        const std::int64_t from = StreamSend ? BytesSent : 0;
        const auto n = static_cast<int>(std::clamp<std::int64_t>(OutBuffer.Size() - from, 0, kChunkSize));
        OutBuffer.SetPosition(from + n);
        const int sent = send(SocketHandle, OutBuffer.Memory() + from, n, 0);
        if (sent == SOCKET_ERROR) {
            LastError = WSAGetLastError();
            OutBuffer.SetPosition(0);
            // Only a full socket buffer is worth waiting out (FD_WRITE follows); after any other
            // error these bytes can never go out, and the waiting send must end.
            if (LastError != WSAEWOULDBLOCK) {
                SendFailure = LookUpErrorMessage(static_cast<WORD>(LastError));
                if (SendFailure.empty())
                    SendFailure = PsockText::ConnectionClosed;
                OutBuffer.Clear();
            }
        } else {
            if (OutBuffer.Position() - n + sent >= OutBuffer.Size()) {
                if (!StreamSend)
                    OutBuffer.Clear();
                SendDone = true;
            } else {
                if (!StreamSend) {
                    OutSpare.Clear();
                    OutSpare.Write(OutBuffer.Memory() + sent, OutBuffer.Size() - sent);
                    OutBuffer.Clear();
                    OutBuffer.swap(OutSpare);
                    OutBuffer.SetPosition(0);
                    PumpBusy = false;
                } else {
                    OutBuffer.SetPosition(OutBuffer.Position() - n + sent);
                }
                PostMessageA(WindowHandle, WriteMessage, 0, reinterpret_cast<LPARAM>(this));
            }
            BytesSent += sent;
            if (TransferReports)
                fire(OnPacketSent, this);
        }
    }
}

// ---- Receiving

bool TPowersock::AppendReceived(const char* data, std::int64_t count)
{
    const std::int64_t size = InBuffer.Size();
    if (count > UnreadRoom()) {
        UnreadOverflow = true;
        InBuffer.Clear();
        return false;
    }
    if (!staysWithinLineLimit(InBuffer.Memory(), static_cast<std::size_t>(size), data,
                              static_cast<std::size_t>(count), static_cast<std::size_t>(kMaxLineLength))) {
        LineOverflow = true;
        InBuffer.Clear();
        return false;
    }
    InBuffer.SetPosition(size);
    InBuffer.Write(data, count);
    return true;
}

void TPowersock::ReadPump()
{
    if (Canceled) {
        WSAAsyncSelect(SocketHandle, WindowHandle, 0, 0);
        fire(OnAbortCleanup, this);
    }
    if (PumpBusy)
        return;
    // At the bound the bytes stay in the socket. Without a recv WinSock announces nothing more, so the
    // pump runs again only when ReadLn has made room (ResumeReading).
    const std::int64_t room = UnreadRoom();
    if (room <= 0) {
        ReadHeld = true;
        return;
    }
    PumpBusy = true;
    bool received = false;
    std::exception_ptr failure;
    try {
        StatusMessage(8, PsockText::ReadToStream);
        std::array<char, kChunkSize + 1> buffer;
        const int wanted = static_cast<int>(std::min<std::int64_t>(kChunkSize, room));
        const int n = recv(SocketHandle, buffer.data(), wanted, 0);
        if (n == SOCKET_ERROR) {
            LastError = WSAGetLastError();
            const std::string text = LookUpErrorMessage(static_cast<WORD>(LastError));
            fire(OnSocketError, this, static_cast<WORD>(LastError), text);
        } else {
            received = true;
            if (!AppendReceived(buffer.data(), n)) {
                DropConnection();
            } else {
                if (TransferReports) {
                    BytesReceived += n;
                    fire(OnPacketRecvd, this);
                }
                if (n == wanted)
                    PostMessageA(WindowHandle, ReadMessage, 0, reinterpret_cast<LPARAM>(this));
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    PumpBusy = false;
    if (received)
        fire(OnDataArrived, this);
    if (failure)
        std::rethrow_exception(failure);
}

std::size_t TPowersock::InBufferLineEnd()
{
    const auto size = static_cast<std::size_t>(InBuffer.Size());
    // Someone has emptied the buffer behind our back (the POP3 client's reset does): search anew.
    if (m_lineSearched > size)
        m_lineSearched = 0;
    const std::size_t end = findLineEnd(InBuffer.Memory(), size, m_lineSearched);
    m_lineSearched = end == kNoLineEnd ? size : end;
    return end;
}

void TPowersock::ReadLnTimerTriggered(TComponent*)
{
    ReadLnTimer.SetEnabled(false);
    ReadLnTimedOut = true;
}

// The one timer serves the innermost waiting ReadLn: the ones it interrupted cannot look at their
// lines before it has returned, and then get the timer back for the time they have left.
void TPowersock::ArmReadLnTimer()
{
    ReadLnTimer.SetEnabled(false);
    if (m_lineDeadlines.empty() || m_lineDeadlines.back() == kNoDeadline)
        return;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(m_lineDeadlines.back() -
                                                                   std::chrono::steady_clock::now());
    ReadLnTimer.SetInterval(static_cast<DWORD>(std::max<std::chrono::milliseconds::rep>(left.count(), 1)));
    ReadLnTimer.SetEnabled(true);
}

template <typename Check, typename Ready>
void TPowersock::WaitUnderLineDeadline(Check check, Ready ready, const std::string& timedOut)
{
    // The deadline is a timer message, so that a wait that sleeps until the next event still ends.
    const bool limited = ReadLnTimeOut > 0;
    const auto deadline =
        limited ? std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadLnTimeOut) : kNoDeadline;
    m_lineDeadlines.push_back(deadline);
    const ScopeExit leave([this] {
        m_lineDeadlines.pop_back();
        // A time-out seen here was this read's; an interrupted read checks its own deadline.
        ReadLnTimedOut = false;
        try {
            ArmReadLnTimer();
        } catch (...) {
        }
    });
    ArmReadLnTimer();

    do {
        if (Closing())
            return;
        check();
        if (limited && (ReadLnTimedOut || std::chrono::steady_clock::now() >= m_lineDeadlines.back())) {
            // A late answer would be taken for the answer to the next command: end the connection.
            DropConnection();
            throw ESockError(timedOut);
        }
        WaitStep();
    } while (!Canceled && !ready());
}

void TPowersock::WaitForLine()
{
    WaitUnderLineDeadline(
        [this] {
            if (LineOverflow) {
                LineOverflow = false;
                throw ESockError(PsockText::LineTooLong);
            }
            if (UnreadOverflow) {
                UnreadOverflow = false;
                throw ESockError(PsockText::TooMuchData);
            }
            // Lines taken, or the buffer emptied by the owner: the held bytes may come in now.
            ResumeReading();
            if (!Connected)
                throw ESockError(PsockText::ConnectionClosed);
        },
        [this] { return InBufferLineEnd() != kNoLineEnd; }, PsockText::ReadTimedOut);
}

std::string TPowersock::ReadLn(std::string& line)
{
    StatusMessage(8, PsockText::ReadLn);
    ReadLnTimedOut = false;
    // A line that has arrived already is taken at once, without setting the deadline timer.
    if (InBufferLineEnd() == kNoLineEnd && !Canceled)
        WaitForLine();
    // Canceled, or the program is closing.
    if (Canceled || InBufferLineEnd() == kNoLineEnd)
        throw EAbortError(PsockText::ReadLnAborted);

    const char* data = InBuffer.Memory();
    const auto length = static_cast<std::int64_t>(InBufferLineEnd()) + 1;
    m_lineSearched = 0;
    line.assign(data, static_cast<std::size_t>(length));
    if (length == InBuffer.Size()) {
        InBuffer.Clear();
    } else {
        InSpare.Clear();
        InSpare.Write(data + length, InBuffer.Size() - length);
        InBuffer.Clear();
        InBuffer.swap(InSpare);
    }
    ResumeReading();
    return line;
}

std::int64_t TPowersock::UnreadRoom() const
{
    return kMaxUnread - InBuffer.Size();
}

void TPowersock::ResumeReading()
{
    // A whole chunk of room at least, so that a held connection is read in chunks and not a line's worth
    // at a time.
    if (!ReadHeld || UnreadRoom() < kChunkSize)
        return;
    ReadHeld = false;
    PostMessageA(WindowHandle, ReadMessage, 0, reinterpret_cast<LPARAM>(this));
}

std::string TPowersock::RemoteAddressText() const
{
    const auto* part = reinterpret_cast<const unsigned char*>(&RemoteAddress.sin_addr.S_addr);
    return IntToStr(part[0]) + "." + IntToStr(part[1]) + "." + IntToStr(part[2]) + "." + IntToStr(part[3]);
}

std::string TPowersock::Transaction(const std::string& command, std::string& reply)
{
    StatusMessage(8, PsockText::Transaction);
    ReplyNumber = 0;
    Writeln(command);
    std::string line;
    ReadLn(line);
    LastReply = line;
    if (!LastReply.empty()) {
        StatusMessage(1, LastReply);
        std::uint64_t value = 0;
        std::size_t digits = 0;
        while (digits < LastReply.size() && digits < 10 && LastReply[digits] >= '0' &&
               LastReply[digits] <= '9')
            value = value * 10 + static_cast<std::uint64_t>(LastReply[digits++] - '0');
        // A number that does not fit the 16-bit field leaves it 0.
        if (digits > 0 && value <= 32767)
            ReplyNumber = static_cast<std::int16_t>(value);
    }
    reply = LastReply;
    return reply;
}

// ---- Errors

std::string TPowersock::LookUpErrorMessage(WORD number)
{
    std::string text;
    StatusMessage(8, PsockText::LookingUpError);
    if (number == 0)
        return text;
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
    TimerOff();
    TimedOut = true;
    Abort();
}
