// Header values made readable: the input, cut into lines at each LF, is a header block. Whatever its
// bytes, the field taken from it holds only bytes of the block, and the decoded text of the field
// and of the whole input is valid UTF-8 on one line, without controls or characters that reorder or hide
// text, and without blanks around it; a value without encoded words and without controls or bytes above
// ASCII shows exactly as it came, but for the blanks around it.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "pop3/HeaderText.h"

namespace
{
[[noreturn]] void fail()
{
    std::abort();
}

bool shownAsIs(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    const bool invisible = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
                           c == 0x200F || c == 0x061C || c == 0x200B || c == 0xFEFF;
    return !control && !invisible;
}

bool blank(char32_t c)
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Valid UTF-8, with no control (C0, DEL, C1), no line or paragraph separator, no bidi control or
// other invisible format character, and no blank at either end.
bool oneLineUtf8(std::string_view s)
{
    char32_t first = 0, last = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            if (!shownAsIs(b))
                return false;
            if (i == 0)
                first = b;
            last = b;
            ++i;
            continue;
        }
        std::size_t length;
        char32_t c;
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            c = b & 0x07;
        } else {
            return false;
        }
        if (s.size() - i < length)
            return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(s[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            c = (c << 6) | (next & 0x3F);
        }
        const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF) || !shownAsIs(c))
            return false;
        if (i == 0)
            first = c;
        last = c;
        i += length;
    }
    return s.empty() || (!blank(first) && !blank(last));
}

std::string_view withoutBlanksAround(std::string_view s)
{
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

bool plainPrintableAscii(std::string_view s)
{
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7F)
            return false;
    return s.find("=?") == std::string_view::npos;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t lf = bytes.find('\n', at);
        const std::size_t end = lf == std::string::npos ? bytes.size() : lf;
        lines.push_back(bytes.substr(at, end - at));
        at = end + 1;
    }
    const std::string field = unfoldedField(lines, "Subject:");
    std::size_t inLines = 0;
    for (const std::string& line : lines)
        inLines += line.size();
    if (field.size() > inLines)
        fail();
    for (const std::string_view value : {std::string_view(field), std::string_view(bytes)}) {
        const std::string shown = decodeHeaderText(value);
        if (!oneLineUtf8(shown))
            fail();
        if (plainPrintableAscii(value) && shown != withoutBlanksAround(value))
            fail();
    }
    return 0;
}
