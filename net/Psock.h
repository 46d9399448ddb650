#pragma once

// The TCP client component: one WinSock stream socket, its notifications delivered to a hidden window,
// and synchronous operations (connect, send, read a line, command and reply) that wait in the wait
// step while the application goes on processing its messages.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/NthWord.h"
#include "net/PsockText.h"
#include "net/SockErrors.h"
#include "net/ThreadTimer.h"
#include "platform/core/Component.h"
#include "platform/core/Event.h"
#include "platform/core/Exception.h"
#include "platform/core/MemoryStream.h"
#include "platform/core/StringList.h"
#include "platform/core/Windows.h"
#include "platform/sockets/Winsock.h"

using BYTE = std::uint8_t;

// Messages of the socket's hidden window.
inline constexpr UINT SocketMessage = WM_USER + 101; // WinSock: wParam socket, lParam event | error << 16
inline constexpr UINT LookupMessage = WM_USER + 102; // lookup done: wParam task, lParam size | error << 16
inline constexpr UINT WriteMessage = WM_USER + 103;  // posted by the component: run the write pump
inline constexpr UINT ReadMessage = WM_USER + 104;   // posted by the component: run the read pump

inline constexpr WORD kNoSocket = 65535;
inline constexpr long kAllSocketEvents = 63;
// What the component asks of its socket: the six WinSock events and the end of a TLS handshake.
inline constexpr long kSelectedSocketEvents = kAllSocketEvents | winsock::FD_SECURE;

// Instances that have started WinSock.
extern std::int32_t WinsockUsers;

// One step of every wait: block until at least one event has arrived, then process every pending
// message. A wait tests its exit condition between steps; the condition must only change inside a
// handler of some event (or the wait would sleep past it).
void WaitStep();
// The program is closing (the application has been told to terminate), or the work on the network is
// broken off (a NetworkBreakOff is in force). Every wait ends then, as if cancelled, and nothing more is
// sent: a close must not wait for a server, and must not finish what a server would act on.
bool Closing();

// While one lives, every wait on the network ends and nothing more is sent, as when the program closes,
// but the program goes on: for work that must end at once without a word (the machine is about to sleep,
// and a connection waited on now would be dead on waking). Made inside a handler that a wait runs, so the
// wait looks at its condition again as soon as the handler returns.
class NetworkBreakOff
{
public:
    NetworkBreakOff();
    ~NetworkBreakOff();
    NetworkBreakOff(const NetworkBreakOff&) = delete;
    NetworkBreakOff& operator=(const NetworkBreakOff&) = delete;
};

using TOnHostResolved = Event<TComponent*>;
using TOnStatus = Event<TComponent*, const std::string&>;
using TOnSocketError = Event<TComponent*, WORD, const std::string&>;
// Sender, the question's text, and Trust, false before the call: the handler sets it to trust the
// certificate.
using TOnCertificateQuestion = Event<TComponent*, const std::string&, bool&>;

// The TCP client. Waiting operations process messages, so any handler of the application may run
// inside them; the component has no lock of its own.
//
// In C++ a base destructor cannot reach a derived class's Abort: a derived class whose Abort must run
// at destruction calls it first thing in its own destructor.
class TPowersock : public TComponent
{
public:
    // Raises ESockError "Initializaton of windows sockets failed".
    explicit TPowersock(TComponent* owner = nullptr);
    ~TPowersock() override;

    // ---- Published properties
    std::string Host;         // host name or dotted IPv4 address
    std::int32_t Port = 0;    // its low 16 bits go on the wire
    std::int32_t TimeOut = 0; // ms for the lookup and, separately, the connect wait; 0 = ConnectTimeOut
    std::int32_t ReportLevel = 0;

    // ---- Events (an unassigned one is skipped). A class that publishes its own OnConnect hides this
    // one; the socket raises TPowersock::OnConnect when the TCP connection is established.
    TNotifyEvent OnDataArrived;
    TNotifyEvent OnAcceptReady;
    TNotifyEvent OnConnect;
    TNotifyEvent OnDisconnect;
    TOnSocketError OnSocketError;
    THandlerEvent OnInvalidHost;
    TOnHostResolved OnHostResolved;
    THandlerEvent OnConnectionRequired;
    TOnStatus OnStatus;
    TNotifyEvent OnConnectionFailed;
    TNotifyEvent OnPacketRecvd;
    TNotifyEvent OnPacketSent;
    TNotifyEvent OnAbortCleanup; // called by the read pump when it finds Canceled set
    // Puts the question about a certificate that failed its check to the user. The socket shows
    // nothing itself: the window that owns it installs this. Unassigned, or raising, it answers no
    // ("Annuller"), as a box that nobody can see does: nothing is trusted on nobody's word.
    TOnCertificateQuestion OnCertificateQuestion;

    // ---- Settings that nothing in the system changes
    bool TransferReports = false; // received-bytes count and the packet events
    bool StreamSend = false;      // the write pump sends OutBuffer by position without consuming it
    std::string AlternateHost;    // when not empty, resolved and connected to instead of Host
    std::int32_t AlternatePort = 0;
    // The deadline for one whole line of ReadLn, in ms (a setting so that tests can shorten it).
    static constexpr std::int32_t kDefaultReadLnTimeOut = 120000;
    std::int32_t ReadLnTimeOut = kDefaultReadLnTimeOut;
    // The limit of the lookup and, separately, of the connect wait where TimeOut sets none, in ms (0 =
    // none): a host whose packets are dropped would otherwise cost the kernel's two minutes. A setting so
    // that tests can shorten it.
    static constexpr std::int32_t kDefaultConnectTimeOut = 30000;
    std::int32_t ConnectTimeOut = kDefaultConnectTimeOut;
    // While not empty, nobody may be asked about a certificate: one that fails its check, and that the
    // user has neither trusted nor refused, fails StartTls with this text, and nothing is remembered.
    std::string UnaskedCertificateFailure;
    // The server ("host:port") and the SHA-256 fingerprint of the certificate that the open question is
    // about, for a handler that passes the question on and must name what it asks of.
    std::string AskedServer;
    std::string AskedFingerprint;
    // A line that reaches this many bytes without a line end ends the read and the connection.
    static constexpr std::int64_t kMaxLineLength = 1 << 20;
    // The most received bytes that one connection holds unread. At the bound the read pump leaves the
    // rest in the socket, so that the server's sending waits (TCP's own flow control), and reads again
    // once ReadLn has taken lines: whatever a server sends while nothing reads (a question open, a
    // handler running), memory stays bounded. 4 MiB holds a line of kMaxLineLength with room to spare
    // and a whole pipelined batch of header blocks, so a sound server is never held back by it.
    static constexpr std::int64_t kMaxUnread = 4 << 20;

    // ---- State
    bool Connected = false;
    bool Canceled = false;
    bool EventOk = false;
    bool TimedOut = false;
    bool LookupDone = false;
    bool SendDone = false;
    bool Secure = false; // the connection runs over TLS now
    std::int32_t BytesSent = 0;
    std::int32_t BytesReceived = 0;
    std::int32_t LastError = 0;
    std::string LastStatus;
    std::string LastReply;
    std::int16_t ReplyNumber = 0;
    TStringList WinsockInfo;
    winsock::SOCKADDR_IN RemoteAddress{};
    WORD SocketHandle = kNoSocket;
    HWND WindowHandle = 0;
    TThreadTimer TimeOutTimer;
    TMemoryStream InBuffer;         // received bytes not yet taken by ReadLn; position at the end
    TMemoryStream OutBuffer;        // bytes queued and not yet accepted by send
    winsock::HANDLE LookupTask = 0; // the lookup whose message a lookup wait accepts
    TThreadTimer ReadLnTimer;       // the line deadline of ReadLn
    bool UnreadOverflow = false;    // bytes past kMaxUnread could not be left in the socket; dropped too
    bool ReadHeld = false;          // InBuffer is at kMaxUnread: the read pump leaves the socket alone

    // ---- Operations
    // Resolves Host, connects and waits; raises ESockError with the texts of PsockText ("Host Lookup
    // Canceled" or "Connection Canceled" also when the program is closing).
    virtual void Connect();
    // Closes the socket, raises OnDisconnect, leaves a fresh one; raises ESockError when close fails.
    virtual void Disconnect();
    // Writeln(command), then ReadLn; sets LastReply and ReplyNumber. Raises as those do.
    virtual std::string Transaction(const std::string& command, std::string& reply);
    // Nothing here; the time-out timer calls it.
    virtual void Abort();
    // Not used by the system: accepts on a listening socket that reports through LookupMessage.
    virtual WORD AcceptDataConnection();

    void Cancel();
    // Returns when connected; else OnConnectionRequired gets one chance; raises Exception "Not Connected".
    void CertifyConnect();
    // Fills RemoteAddress's address; raises ESockError.
    void ResolveHost();
    // Turns the open connection into a TLS one: handshake under the line deadline, certificate
    // checked against `name` (host name or address). A certificate that fails its check is put to
    // the user (OnCertificateQuestion) unless the user has trusted or refused it for `server`
    // ("host:port") before, or UnaskedCertificateFailure says that nobody may be asked; the deadlines
    // stand still while the question is open. Raises ESockError "TLS handshake failed: " and the
    // reason, "Certificate not trusted" or UnaskedCertificateFailure, having dropped the connection
    // (nothing more is sent on it); EAbortError on Cancel.
    void StartTls(const std::string& name, const std::string& server);

    // Queues the bytes (length 0: up to the first NUL) and waits until send has taken them all.
    // Raises EAbortError "Socket send aborted" on Cancel and when the program is closing (then without
    // queueing anything), ESockError when the bytes cannot go out.
    void SendBuffer(const char* buffer, WORD length);
    void Write(const std::string& text);   // every byte of the text, NULs included; raises as SendBuffer
    void Writeln(const std::string& text); // text + CR LF, through Write
    // Waits for a complete line and returns it with its line end. Raises EAbortError "Socket readln
    // aborted" on Cancel and when the program is closing; ESockError when the connection has ended without a
    // complete line, when the line is not complete within ReadLnTimeOut, when it grows to kMaxLineLength,
    // or when more than kMaxUnread bytes came that could not wait in the socket.
    std::string ReadLn(std::string& line);
    // Waits until `count` bytes have arrived and returns exactly those, whatever they hold (an IMAP
    // literal, read by its announced size and never by looking for a line end). Raises as ReadLn does,
    // under the same deadline for the whole count; ESockError "Too much data from the server" at once
    // when count is more than kMaxUnread, which could never wait here whole.
    std::string ReadCount(std::size_t count, std::string& bytes);
    // Waits until a complete line has arrived or `wait` has passed, whichever is first, under no line
    // deadline: a connection that may stay quiet for long (an IMAP IDLE). Whether a line is there; the
    // connection stays open either way. Raises EAbortError on Cancel and when the program is closing,
    // ESockError as ReadLn does when the connection ends or overflows.
    bool AwaitLine(std::chrono::milliseconds wait);

    // "number:text", "Unknown Error No. number", or empty for 0.
    std::string LookUpErrorMessage(WORD number);
    // Empty when WSAGetLastError is the expected number; otherwise OnSocketError and ESockError.
    std::string ErrorManager(WORD expected);

    // Closes the socket; unless NoReopen, opens a fresh one. Raises ESockError.
    void RequestCloseSocket();
    void StatusMessage(BYTE level, const std::string& text);

    void TimerOn();
    void TimerOff();
    void TimerTriggered(TComponent* sender);

protected:
    void InitializeWinsock();
    // Where Connect goes: Host and Port here; a client whose Host says more (a scheme, a port) tells.
    virtual std::string RemoteHost() const { return Host; }
    virtual std::int32_t RemotePort() const { return Port; }

private:
    static LRESULT SockWindowProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam);
    void Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);
    void DrainSocket();
    void ReadPump();
    void WritePump();
    // Appends received bytes to InBuffer; false (and InBuffer emptied) when the last line has reached
    // kMaxLineLength or InBuffer would pass kMaxUnread.
    bool AppendReceived(const char* data, std::int64_t count);
    // Queues the bytes and waits until send has taken them all (SendBuffer's work, for any length).
    void SendBytes(const char* data, std::size_t count);
    // Room left in InBuffer below kMaxUnread.
    std::int64_t UnreadRoom() const;
    // Reads again after a hold, once ReadLn has made room for a whole chunk.
    void ResumeReading();
    // The address connected to, dotted decimal.
    std::string RemoteAddressText() const;
    bool OpenSocket(bool lingerReset);
    void DropConnection();
    // Index of the first LF in InBuffer, or kNoLineEnd; bytes searched before are not searched again.
    std::size_t InBufferLineEnd();
    void ReadLnTimerTriggered(TComponent* sender);
    // ReadLn's wait: until InBuffer holds a line end or Canceled is set; raises ESockError when the line
    // cannot come (connection ended, deadline passed, line too long).
    void WaitForLine();
    // Raises what ends every read: a line too long, too much unread, the connection closed.
    void CheckReadable();
    // ReadCount's wait: until InBuffer holds `count` bytes or Canceled is set; raises as WaitForLine.
    void WaitForCount(std::size_t count);
    // Takes the first `count` bytes of InBuffer into `out`.
    void TakeFromInBuffer(std::size_t count, std::string& out);
    // Sets ReadLnTimer for the innermost waiting ReadLn's deadline, or stops it.
    void ArmReadLnTimer();
    // One waiting read's deadline, the innermost while it stands: ReadLnTimer is armed for it, and
    // its end arms the timer for the read it is nested in again (a time-out seen meanwhile was its own).
    class LineDeadline
    {
    public:
        LineDeadline(TPowersock& socket, std::chrono::steady_clock::time_point deadline);
        ~LineDeadline();
        LineDeadline(const LineDeadline&) = delete;
        LineDeadline& operator=(const LineDeadline&) = delete;

    private:
        static void leave(TPowersock& socket) noexcept;
        TPowersock& m_socket;
    };
    // Waits in steps until `ready` holds or Canceled is set, under the line deadline; `check` runs
    // before every step and may raise. At the deadline the connection is dropped and ESockError
    // `timedOut` raised.
    void WaitUnderLineDeadline(const std::function<void()>& check, const std::function<bool()>& ready,
                               const std::string& timedOut);
    // Asks the user about a certificate that failed its check; raises "Certificate not trusted".
    void AcceptCertificate(const tls::CertificateFacts& facts, const std::string& server);

    // ---- State that only the component itself reads (the pumps, the waits and their flags)
    bool PumpBusy = false;    // a read or write pump is running; one flag guards both
    bool NoReopen = false;    // set by the destructor: closing the socket must not open a fresh one
    bool ConnectSeen = false; // FD_CONNECT reported the connection made, even if it has closed since
    bool SecureDone = false;  // FD_SECURE has come for the handshake under way
    bool SecureOk = false;    // and it reported the handshake complete
    bool ReadLnTimedOut = false;
    bool LineOverflow = false; // a line reached kMaxLineLength; the connection was dropped
    std::string SendFailure;   // why queued bytes can no longer go out; empty = none
    winsock::WSADATA StartupData{};
    TMemoryStream InSpare;  // scratch, swapped with InBuffer
    TMemoryStream OutSpare; // scratch, swapped with OutBuffer
    std::array<char, 16385> TextBuffer{};
    alignas(std::max_align_t) std::array<char, 1024> HostEntryBuffer{};

    static constexpr int kChunkSize = 16383; // bytes per send or recv, through a buffer one larger
    static constexpr std::chrono::steady_clock::time_point kNoDeadline =
        std::chrono::steady_clock::time_point::max();
    std::size_t m_lineSearched = 0; // leading bytes of InBuffer known to hold no LF
    // Deadlines of the ReadLns waiting now on this socket, the innermost (nested in a handler) last.
    std::vector<std::chrono::steady_clock::time_point> m_lineDeadlines;
};
