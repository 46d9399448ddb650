#include <algorithm>
#include <chrono>
#include <cstring>
#include <exception>

#include "net/LineLimit.h"
#include "net/LineSearch.h"
#include "net/Psock.h"
#include "platform/core/ScopeExit.h"

using namespace winsock;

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

TPowersock::LineDeadline::LineDeadline(TPowersock& socket, std::chrono::steady_clock::time_point deadline)
    : m_socket(socket)
{
    m_socket.m_lineDeadlines.push_back(deadline);
    try {
        m_socket.ArmReadLnTimer();
    } catch (...) {
        leave(m_socket);
        throw;
    }
}

TPowersock::LineDeadline::~LineDeadline()
{
    leave(m_socket);
}

void TPowersock::LineDeadline::leave(TPowersock& socket) noexcept
{
    socket.m_lineDeadlines.pop_back();
    // A time-out seen here was this read's; an interrupted read checks its own deadline.
    socket.ReadLnTimedOut = false;
    try {
        socket.ArmReadLnTimer();
    } catch (...) {
    }
}

void TPowersock::WaitUnderLineDeadline(const std::function<void()>& check, const std::function<bool()>& ready,
                                       const std::string& timedOut)
{
    // The deadline is a timer message, so that a wait that sleeps until the next event still ends.
    const bool limited = ReadLnTimeOut > 0;
    const auto deadline =
        limited ? std::chrono::steady_clock::now() + std::chrono::milliseconds(ReadLnTimeOut) : kNoDeadline;
    const LineDeadline standing(*this, deadline);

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

// What every read's wait checks before each step.
void TPowersock::CheckReadable()
{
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
}

void TPowersock::WaitForCount(std::size_t count)
{
    WaitUnderLineDeadline([this] { CheckReadable(); },
                          [this, count] { return static_cast<std::size_t>(InBuffer.Size()) >= count; },
                          PsockText::ReadTimedOut);
}

void TPowersock::TakeFromInBuffer(std::size_t count, std::string& out)
{
    const char* data = InBuffer.Memory();
    const auto length = static_cast<std::int64_t>(count);
    m_lineSearched = 0;
    out.assign(data, count);
    if (length == InBuffer.Size()) {
        InBuffer.Clear();
    } else {
        InSpare.Clear();
        InSpare.Write(data + length, InBuffer.Size() - length);
        InBuffer.Clear();
        InBuffer.swap(InSpare);
    }
    ResumeReading();
}

std::string TPowersock::ReadCount(std::size_t count, std::string& bytes)
{
    StatusMessage(8, PsockText::ReadLn);
    if (count > static_cast<std::size_t>(kMaxUnread))
        throw ESockError(PsockText::TooMuchData);
    ReadLnTimedOut = false;
    if (static_cast<std::size_t>(InBuffer.Size()) < count && !Canceled)
        WaitForCount(count);
    if (Canceled || static_cast<std::size_t>(InBuffer.Size()) < count)
        throw EAbortError(PsockText::ReadLnAborted);
    TakeFromInBuffer(count, bytes);
    return bytes;
}

void TPowersock::WaitForLine()
{
    WaitUnderLineDeadline([this] { CheckReadable(); }, [this] { return InBufferLineEnd() != kNoLineEnd; },
                          PsockText::ReadTimedOut);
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

    TakeFromInBuffer(InBufferLineEnd() + 1, line);
    return line;
}

bool TPowersock::AwaitLine(std::chrono::milliseconds wait)
{
    StatusMessage(8, PsockText::ReadLn);
    if (InBufferLineEnd() != kNoLineEnd)
        return true;
    const auto deadline = std::chrono::steady_clock::now() + std::max(wait, std::chrono::milliseconds{1});
    // The one timer, as a ReadLn's deadline, so that the wait that sleeps until the next event ends.
    ReadLnTimedOut = false;
    const LineDeadline standing(*this, deadline);
    while (!Canceled && !Closing() && InBufferLineEnd() == kNoLineEnd) {
        CheckReadable();
        if (ReadLnTimedOut || std::chrono::steady_clock::now() >= deadline)
            return false;
        WaitStep();
    }
    if (Canceled || InBufferLineEnd() == kNoLineEnd)
        throw EAbortError(PsockText::ReadLnAborted);
    return true;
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
