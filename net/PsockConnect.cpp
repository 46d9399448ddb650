#include <chrono>
#include <cstring>

#include "net/CertificateTrust.h"
#include "net/Psock.h"
#include "platform/core/Conversions.h"

using namespace winsock;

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

std::string TPowersock::RemoteAddressText() const
{
    const auto* part = reinterpret_cast<const unsigned char*>(&RemoteAddress.sin_addr.S_addr);
    return IntToStr(part[0]) + "." + IntToStr(part[1]) + "." + IntToStr(part[2]) + "." + IntToStr(part[3]);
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
        // The user may take all the time needed: no deadline runs out behind the question.
        const bool connectTimer = TimeOutTimer.Enabled();
        TimeOutTimer.SetEnabled(false);
        ReadLnTimer.SetEnabled(false);
        const auto asked = std::chrono::steady_clock::now();
        bool trust = false;
        AskedServer = server;
        AskedFingerprint = facts.sha256;
        try {
            if (OnCertificateQuestion)
                OnCertificateQuestion(this, certtrust::questionText(server, facts), trust);
        } catch (...) {
            trust = false;
        }
        const auto paused = std::chrono::steady_clock::now() - asked;
        for (auto& deadline : m_lineDeadlines)
            if (deadline != kNoDeadline)
                deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(paused);
        ArmReadLnTimer();
        if (connectTimer)
            TimeOutTimer.SetEnabled(true);
        if (trust) {
            certtrust::trust(server, facts);
            verdict = certtrust::Verdict::Trusted;
        } else {
            certtrust::refuse(server, facts);
            verdict = certtrust::Verdict::Refused;
        }
    }
    // The question let messages through: the connection may have ended while it was open.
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
