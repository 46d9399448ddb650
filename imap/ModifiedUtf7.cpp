/*
 * Turns a UTF-8 mailbox name into modified UTF-7, one character at a time. nextCodePoint decodes
 * and checks each character. Printable ASCII goes straight to the output. Every other character is
 * added to `run` as UTF-16 big-endian bytes. When the next printable character or the end arrives,
 * `flush` writes "&", appendBase64 of the run and "-". A single malformed sequence anywhere makes
 * the whole result empty.
 */
#include "imap/ModifiedUtf7.h"

#include <cstdint>
#include <vector>

namespace imap
{
namespace
{
// Reads one UTF-8 character at `at`; false for a malformed, overlong or surrogate sequence.
bool nextCodePoint(std::string_view text, std::size_t& at, char32_t& out)
{
    // The lead byte's top bits give the length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
    // 11110xxx is 4. A stray continuation byte or 0xF8 and above gives 0 and fails. The caller's
    // loop keeps `at` below the size.
    const auto lead = static_cast<unsigned char>(text[at]);
    int length = lead < 0x80           ? 1
                 : (lead >> 5) == 0x6  ? 2
                 : (lead >> 4) == 0xE  ? 3
                 : (lead >> 3) == 0x1E ? 4
                                       : 0;
    if (length == 0 || at + static_cast<std::size_t>(length) > text.size())
        return false;
    char32_t cp = length == 1   ? lead
                  : length == 2 ? (lead & 0x1F)
                  : length == 3 ? (lead & 0x0F)
                                : (lead & 0x07);
    for (int i = 1; i < length; ++i) {
        const auto c = static_cast<unsigned char>(text[at + static_cast<std::size_t>(i)]);
        if ((c >> 6) != 0x2)
            return false;
        cp = (cp << 6) | (c & 0x3F);
    }
    // Indexed by length, this holds the smallest code point each length may carry, which rejects
    // overlong forms. For example, C0 80 decodes to 0, which is below 0x80, so it is refused.
    static constexpr char32_t lowest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < lowest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
    at += static_cast<std::size_t>(length);
    out = cp;
    return true;
}

void appendBase64(const std::vector<std::uint8_t>& bytes, std::string& out)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";
    std::size_t i = 0;
    // Each three bytes become four characters. For U+00E9 the run is 00 E9, so the loop is skipped
    // and the two-byte tail writes "AOk", which gives "&AOk-".
    for (; i + 2 < bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        for (int shift = 18; shift >= 0; shift -= 6)
            out += alphabet[(n >> shift) & 0x3F];
    }
    // No padding: the last bits go in one or two more characters.
    if (bytes.size() - i == 1) {
        const std::uint32_t n = bytes[i] << 16;
        out += alphabet[(n >> 18) & 0x3F];
        out += alphabet[(n >> 12) & 0x3F];
    } else if (bytes.size() - i == 2) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(n >> 18) & 0x3F];
        out += alphabet[(n >> 12) & 0x3F];
        out += alphabet[(n >> 6) & 0x3F];
    }
}
} // namespace

std::string toModifiedUtf7(std::string_view utf8)
{
    std::string out;
    std::vector<std::uint8_t> run; // UTF-16 big-endian bytes of the characters waiting to be encoded
    const auto flush = [&] {
        if (run.empty())
            return;
        out += '&';
        appendBase64(run, out);
        out += '-';
        run.clear();
    };
    for (std::size_t at = 0; at < utf8.size();) {
        char32_t cp = 0;
        // Any bad byte discards what was already written and returns empty.
        if (!nextCodePoint(utf8, at, cp))
            return {};
        if (cp >= 0x20 && cp <= 0x7E) {
            // The pending run is closed first so that the base64 section ends before the ASCII
            // character.
            flush();
            out += cp == '&' ? std::string("&-") : std::string(1, static_cast<char>(cp));
            continue;
        }
        const auto unit = [&run](char32_t u) {
            run.push_back(static_cast<std::uint8_t>(u >> 8));
            run.push_back(static_cast<std::uint8_t>(u & 0xFF));
        };
        // Above the BMP, two surrogate units are written. For U+1F600, 0xF600 >> 10 = 0x3D gives
        // D83D, and 0xF600 & 0x3FF = 0x200 gives DE00.
        if (cp >= 0x10000) {
            unit(0xD800 + ((cp - 0x10000) >> 10));
            unit(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            unit(cp);
        }
    }
    flush();
    return out;
}
} // namespace imap
