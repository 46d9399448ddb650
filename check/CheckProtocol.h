#pragma once

// What the program and a check helper (brevkig-check, one per account) say to each other over their
// socket pair. Every message is a frame: its payload's length (4 bytes, big-endian, 1 to
// kMostFrameBytes), then the payload: one type byte and the type's fields in a fixed order. A number
// is 4 bytes big-endian (two's complement where signed), a flag one byte 0 or 1, a text its length as
// a number and then its bytes, a list its length and then its items. A payload is read exactly: a
// field cut short, a flag other than 0 or 1, a negative length, an unknown type, or a byte left over
// is a breach, and the peer that breaches is done with. A frame to a helper holds at most
// kMostOrderBytes, one from a helper kMostFrameBytes. Each side's first frame is Hello with the
// version it speaks; the program speaks to a helper of its own version only. docs/ARCHITECTURE.md
// shows the frames and the conversation.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check/AccountResult.h"
#include "check/Listings.h"
#include "check/MessageLines.h"

namespace checkprotocol
{
inline constexpr std::uint32_t kVersion = 4;
// A frame from a helper holds at most one line: one message, whose header block is bounded far below
// this (kMaxHeaderBytes).
inline constexpr std::uint32_t kMostFrameBytes = 16u << 20;
// A frame to a helper may hold an account's whole earlier listing (up to kMostListedMessages messages):
// the helper takes what the program that started it sends.
inline constexpr std::uint32_t kMostOrderBytes = 1u << 30;

// The peer broke the protocol; what() says how (for the log, never shown as the account's failure).
class ProtocolError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---- Both ways
struct Hello
{
    std::uint32_t version = kVersion;
    bool operator==(const Hello&) const = default;
};

// ---- From the program to the helper

// The user's word on one certificate of the account's server: trusted for good, or refused in this run.
struct CertificateWord
{
    std::string sha256;
    bool trusted = false;
    bool operator==(const CertificateWord&) const = default;
};

// The account to check, and what the check needs of the program's state. Sent once, after Hello.
struct AccountOrder
{
    // The "Server" cell, the user and the password as the account's row holds them.
    std::string server;
    std::string user;
    std::string password;
    // Not empty: the account logs in with this OAuth2 access token instead of the password (the
    // program fetches and renews it; nothing that renews one ever reaches a helper).
    std::string accessToken;
    std::int32_t mostListed = 0;
    // The most bytes the account's listing holds (ListingBudget.h).
    std::int32_t listingBudget = 0;
    // The socket's deadlines, in ms (TPowersock's TimeOut, ConnectTimeOut, ReadLnTimeOut).
    std::int32_t timeOut = 0;
    std::int32_t connectTimeOut = 0;
    std::int32_t readLnTimeOut = 0;
    // Not empty: nobody may be asked about a certificate (a timed check); the failure's text.
    std::string unaskedCertificateFailure;
    // The server ("host:port") has offered STLS before: it is required.
    bool stlsRemembered = false;
    std::vector<CertificateWord> certificates;
    // The account's earlier listing (none: the first check), and whether it is a stored one that no
    // check of this run has confirmed (AccountCheck::setEarlierStored).
    std::shared_ptr<const AccountListing> earlier;
    bool earlierStored = false;
};

// An account to watch instead of checking once (an IMAP account whose server lists IDLE): the helper
// logs in as a check does and tells the account's state each time it changes, until it is ended. Sent
// once, after Hello, in place of an AccountOrder; the order's unaskedCertificateFailure must be set (a
// watch asks nobody).
struct WatchOrder
{
    AccountOrder account;
    // The longest IDLE before the unread are searched again (at most 29 minutes, RFC 2177), in ms.
    std::int32_t idleMs = 0;
    // The wait before the first reconnection after a failure, doubled each time up to the most, in ms.
    std::int32_t retryFirstMs = 0;
    std::int32_t retryMostMs = 0;
};

// The user's answer to the helper's Question.
struct Answer
{
    bool trust = false;
    bool operator==(const Answer&) const = default;
};

// ---- From the helper to the program

// A line of the account's list, as it comes; a message's line is also the new listing's next message,
// so that the listing needs no frame of its own however long it is. The message's account (and so its
// password) is not sent: the program knows whose it is.
struct Line
{
    std::string text; // UTF-8
    std::optional<ListedMessage> message;
    // The message is one that the order's earlier listing did not hold (ListingMatch): news. Sent with
    // a message only; without an earlier listing nothing is news.
    bool arrived = false;
};

// The server let the log-in through and asked for this pace (LOGIN-DELAY, 0: none), from a CAPA after
// the log-in or the provisional one before it; or it refused the log-in with [LOGIN-DELAY] and this is
// the delay of the CAPA before it.
struct LoggedIn
{
    std::int32_t delaySeconds = 0;
    bool afterLogIn = false;
    bool refused = false;
    bool operator==(const LoggedIn&) const = default;
};

// A certificate failed its check and nobody has given a word on it: the helper waits for an Answer.
struct Question
{
    std::string text;   // certtrust::questionText, in the program's code page
    std::string server; // "host:port"
    std::string sha256;
    bool operator==(const Question&) const = default;
};

// The server offered STLS: the program remembers it (stlsservers::remember).
struct StlsOffered
{
    std::string server;
    bool operator==(const StlsOffered&) const = default;
};

// The check is done: the count, and the server's [ALERT] texts (UTF-8, each once). The new listing is
// the messages of the lines sent.
struct Listed
{
    std::int32_t count = 0;
    std::vector<std::string> alerts;
    bool operator==(const Listed&) const = default;
};

// The check failed: the failure's text as raised, and its urgency; tokenRefused: the server refused the
// order's access token, and the program may renew it and order the check again.
struct Failed
{
    std::string message;
    FailureUrgency urgency = FailureUrgency::AtOnce;
    bool tokenRefused = false;
    bool operator==(const Failed&) const = default;
};

// Nothing to tell; the helper is alive (it sends this while it waits on a server).
struct Alive
{
    bool operator==(const Alive&) const = default;
};

// The watched account's server does not list IDLE: the watch ends, and the account is checked as others.
struct NoIdle
{
    bool operator==(const NoIdle&) const = default;
};

// Field by field, a message's account too (a decoded one has none).
bool operator==(const AccountOrder& a, const AccountOrder& b);
bool operator==(const WatchOrder& a, const WatchOrder& b);
bool operator==(const Line& a, const Line& b);

using ToHelper = std::variant<Hello, AccountOrder, Answer, WatchOrder>;
using FromHelper = std::variant<Hello, Line, LoggedIn, Question, StlsOffered, Listed, Failed, Alive, NoIdle>;

// A whole frame, its length included. Raises ProtocolError when the payload would pass the most of its
// way (kMostOrderBytes to the helper, kMostFrameBytes from it).
std::string encode(const ToHelper& message);
std::string encode(const FromHelper& message);

// A frame's payload read; raises ProtocolError on any breach.
ToHelper decodeToHelper(std::string_view payload);
FromHelper decodeFromHelper(std::string_view payload);

// Cuts a byte stream into frames' payloads as its bytes come in.
class FrameReader
{
public:
    // most: the longest payload taken (kMostOrderBytes in the helper, kMostFrameBytes in the program).
    explicit FrameReader(std::uint32_t most = kMostFrameBytes) : m_most(most) {}

    void append(std::string_view bytes);
    // The next whole payload, or nothing until more bytes come. Raises ProtocolError when a frame's
    // length is 0 or passes the most (the stream is lost then).
    std::optional<std::string> next();
    // Bytes held that are not yet a whole frame.
    std::size_t pending() const { return m_bytes.size() - m_at; }

private:
    std::uint32_t m_most;
    std::string m_bytes;
    std::size_t m_at = 0;
};
} // namespace checkprotocol
