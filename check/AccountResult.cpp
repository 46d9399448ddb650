/*
 * Classifies an account's failure message by urgency and by whether it came from the connection,
 * and builds the single-line texts shown for it. The AccountFailure constructor cuts the message
 * once. text() and the line builders pass it through errorBoxText and then oneLine. onConnection
 * calls connectionFailure again, with the stored urgency used as the reset flag.
 */
#include "check/AccountResult.h"

#include <string_view>

#include "check/ShortText.h"
#include "net/PsockText.h"
#include "platform/core/Application.h"
#include "pop3/ResponseCode.h"

namespace
{
bool startsWith(const std::string& text, std::string_view start)
{
    return text.compare(0, start.size(), start) == 0;
}

// The socket's error table gives "number:text" (a reset while sending, an unreachable network).
bool socketErrorText(const std::string& message)
{
    // Counts the leading decimal digits. For example, "104:..." gives 3 with a colon at index 3,
    // so it matches; ":x" has no digits and "123" has nothing after them, so neither matches.
    std::size_t digits = 0;
    while (digits < message.size() && message[digits] >= '0' && message[digits] <= '9')
        ++digits;
    return digits > 0 && digits < message.size() && message[digits] == ':';
}

// A line of the list, the box or the tooltip stays one line, whatever a server or a cell holds.
std::string oneLine(std::string text)
{
    // Trailing line ends are dropped first, so a server line's CR LF leaves no blanks at its end.
    // Inner ones become blanks below, so "a\r\nb\r\n" gives "a  b".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == '\x7F')
            c = ' ';
    return text;
}
} // namespace

AccountFailure::AccountFailure(const std::string& message, FailureUrgency urgency)
    : message(shortenedAnsiText(message)), urgency(urgency)
{
}

std::string AccountFailure::text() const
{
    return oneLine(errorBoxText(message));
}

bool connectionFailure(const std::string& message, bool connectionReset)
{
    for (const char* passing :
         {PsockText::LookupFailed, PsockText::LookupTimedOut, PsockText::NullRemoteAddress,
          PsockText::ConnectionFailed, PsockText::ConnectionTimedOut, PsockText::ReadTimedOut}) {
        if (message == passing)
            return true;
    }
    // A TLS handshake that timed out arrives as the two texts joined, and only that exact join
    // counts.
    if (message == std::string(PsockText::TlsHandshakeFailed) + PsockText::TlsTimedOut)
        return true;
    // The plain close counts only when the caller knows the connection ended with an error.
    if (message == PsockText::ConnectionClosed && connectionReset)
        return true;
    return socketErrorText(message);
}

FailureUrgency failureUrgency(const std::string& message, bool connectionReset)
{
    if (connectionFailure(message, connectionReset))
        return FailureUrgency::MayPass;
    for (const char* busy :
         {ResponseCodeText::LoginDelay, ResponseCodeText::InUse, ResponseCodeText::SysTemp})
        if (startsWith(message, busy))
            return FailureUrgency::MayPass;
    return FailureUrgency::AtOnce;
}

bool AccountFailure::onConnection() const
{
    // A reset and the server's own close give the same text; only a reset was found able to pass.
    return connectionFailure(message, urgency == FailureUrgency::MayPass);
}

std::string failureLine(const std::string& name, const AccountFailure& failure)
{
    return "Kontoen \xAB" + oneLine(name) + "\xBB kunne ikke checkes: " + failure.text();
}

std::string failureSummary(const std::string& name, const AccountFailure& failure)
{
    return oneLine(name) + ": " + failure.text();
}

std::string failureBoxText(const std::vector<AccountResult>& results)
{
    std::vector<const AccountResult*> failed;
    // Only failed records that carry a failure are taken; a paced record holding an older failure
    // is left out.
    for (const AccountResult& result : results)
        if (result.outcome == AccountResult::Outcome::Failed && result.failure)
            failed.push_back(&result);
    // With exactly one failure the box gets its full error-box text rather than the one-line
    // summary; with none the loop leaves the text empty.
    if (failed.size() == 1)
        return errorBoxText(failed.front()->failure->message);
    std::string text;
    for (const AccountResult* result : failed) {
        if (!text.empty())
            text += '\n';
        text += failureSummary(result->name, *result->failure);
    }
    return text;
}
