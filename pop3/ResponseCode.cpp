/*
 * Finds a negative reply's bracketed code after "-ERR [", maps four log-in codes to a text plus
 * the server's remaining words, and reads the seconds of a CAPA LOGIN-DELAY line. codeEnd is the
 * shared check behind responseCode and loginRefusal.
 */
#include "pop3/ResponseCode.h"

#include "net/NthWord.h"
#include "pop3/ReplyText.h"

namespace
{
constexpr char kNegative[] = "-ERR [";

// Where the reply's code ends (its "]"), or npos when the reply carries no code.
std::size_t codeEnd(const std::string& reply)
{
    // sizeof kNegative - 1 is the prefix's length without its terminating NUL, so a reply not
    // starting with it carries no code.
    if (reply.compare(0, sizeof kNegative - 1, kNegative) != 0)
        return std::string::npos;
    const std::size_t end = reply.find(']', sizeof kNegative - 1);
    // An empty code, "-ERR []", counts as none.
    if (end == std::string::npos || end == sizeof kNegative - 1)
        return std::string::npos;
    // A code is one word of visible characters (RFC 2449, section 8).
    for (std::size_t i = sizeof kNegative - 1; i < end; ++i) {
        const auto c = static_cast<unsigned char>(reply[i]);
        // A space, control byte, DEL or second "[" before "]" means no code, so "-ERR [IN USE]"
        // yields npos.
        if (c <= 0x20 || c >= 0x7F || c == '[')
            return std::string::npos;
    }
    return end;
}
} // namespace

std::string responseCode(const std::string& reply)
{
    const std::size_t end = codeEnd(reply);
    if (end == std::string::npos)
        return {};
    return asciiUpper(std::string_view(reply).substr(sizeof kNegative - 1, end - (sizeof kNegative - 1)));
}

std::string loginRefusal(const std::string& reply)
{
    const std::string code = responseCode(reply);
    const char* why = code == "LOGIN-DELAY" ? ResponseCodeText::LoginDelay
                      : code == "IN-USE"    ? ResponseCodeText::InUse
                      : code == "SYS/TEMP"  ? ResponseCodeText::SysTemp
                      : code == "SYS/PERM"  ? ResponseCodeText::SysPerm
                                            : nullptr;
    if (!why)
        return {};
    // A non-empty code guarantees codeEnd is not npos; "-ERR [IN-USE] busy\r\n" gives "Mailbox in
    // use: busy".
    std::string text = withoutLineEnd(reply.substr(codeEnd(reply) + 1));
    const std::size_t start = text.find_first_not_of(' ');
    return why + (start == std::string::npos ? std::string() : text.substr(start));
}

std::int32_t capaLoginDelay(const std::string& line)
{
    const std::string text = withoutLineEnd(line);
    if (asciiUpper(NthWord(text, ' ', 1)) != "LOGIN-DELAY")
        return -1;
    const std::string number = NthWord(text, ' ', 2);
    // Nine digits at most keep seconds below 10^9, so the loop cannot overflow int32_t.
    if (number.empty() || number.size() > 9)
        return -1;
    std::int32_t seconds = 0;
    for (const char c : number) {
        if (c < '0' || c > '9')
            return -1;
        seconds = seconds * 10 + (c - '0');
    }
    return seconds;
}
