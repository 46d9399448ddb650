// A server's reply to USER or PASS and a line of its CAPA listing: whatever the bytes, a response code
// is one word of visible characters in upper case, found only right after "-ERR [" and closed by "]";
// a refusal named by it is one of the four texts and the reply's text after the code; a LOGIN-DELAY is
// -1 or a count of seconds of at most nine digits.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pop3/ResponseCode.h"

namespace
{
[[noreturn]] void fail()
{
    std::abort();
}

bool startsWith(const std::string& text, const char* start)
{
    return text.rfind(start, 0) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string code = responseCode(text);
    if (!code.empty()) {
        if (!startsWith(text, "-ERR [") || text.size() < code.size() + 7 || text[code.size() + 6] != ']')
            fail();
        for (const char c : code) {
            const auto u = static_cast<unsigned char>(c);
            if (u <= 0x20 || u >= 0x7F || c == '[' || c == ']' || (c >= 'a' && c <= 'z'))
                fail();
        }
    }
    const std::string refusal = loginRefusal(text);
    if (!refusal.empty()) {
        if (code.empty())
            fail();
        if (!startsWith(refusal, ResponseCodeText::LoginDelay) &&
            !startsWith(refusal, ResponseCodeText::InUse) &&
            !startsWith(refusal, ResponseCodeText::SysTemp) &&
            !startsWith(refusal, ResponseCodeText::SysPerm))
            fail();
        // The server's part of it is the reply's own text after the code.
        const std::string said = refusal.substr(refusal.find(": ") + 2);
        if (text.find(said, code.size() + 7) == std::string::npos)
            fail();
    }
    const std::int32_t seconds = capaLoginDelay(text);
    if (seconds < -1 || seconds > 999999999)
        fail();
    return 0;
}
