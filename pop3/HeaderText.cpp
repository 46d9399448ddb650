#include "pop3/HeaderText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <iconv.h>
#include <optional>

#include "pop3/ReplyText.h"

namespace
{
// cp1252's 0x80 to 0x9F; 0 marks the five bytes it leaves undefined, which keep their C1 code, as the
// window boundary's converter does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// A charset name longer than this is no charset iconv knows; it is not worth asking.
constexpr std::size_t kMaxCharsetName = 64;

void appendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// The length of the well-formed UTF-8 sequence at s[at] (no overlong form, no surrogate, nothing past
// U+10FFFF), or 0 when there is none.
std::size_t utf8SequenceAt(std::string_view s, std::size_t at)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(at);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF; // the range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (s.size() - at < length)
        return 0;
    if (byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (byte(at + i) < 0x80 || byte(at + i) > 0xBF)
            return 0;
    return length;
}

// Bytes outside encoded words: valid UTF-8 as it is, any other byte read as cp1252.
void appendRawText(std::string& out, std::string_view s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        if (const std::size_t n = utf8SequenceAt(s, i)) {
            out.append(s.substr(i, n));
            i += n;
            continue;
        }
        if (b <= 0x9F && kCp1252High[b - 0x80] != 0)
            appendUtf8(out, kCp1252High[b - 0x80]);
        else
            appendUtf8(out, b);
        ++i;
    }
}

// RFC 2047's especials, blanks and controls may not appear in a charset or encoding name.
bool isTokenChar(char c)
{
    const auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F)
        return false;
    for (const char special : std::string_view("()<>@,;:\"/[]?.="))
        if (c == special)
            return false;
    return true;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

std::optional<std::string> decodeQ(std::string_view text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '_') {
            out.push_back(' ');
        } else if (c == '=') {
            if (text.size() - i < 3)
                return std::nullopt;
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return out;
}

int base64Value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Padding may be left out, but what is there must be whole: no character after the padding, and no
// group of a single character.
std::optional<std::string> decodeB(std::string_view text)
{
    std::size_t data = text.size();
    while (data > 0 && text[data - 1] == '=')
        --data;
    const std::size_t padding = text.size() - data;
    if (data % 4 == 1 || padding > 2 || (padding > 0 && (data + padding) % 4 != 0))
        return std::nullopt;
    std::string out;
    std::uint32_t bits = 0;
    int held = 0;
    for (std::size_t i = 0; i < data; ++i) {
        const int v = base64Value(text[i]);
        if (v < 0)
            return std::nullopt;
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back(static_cast<char>((bits >> held) & 0xFF));
        }
    }
    return out;
}

// The octets in the named charset as UTF-8, through iconv; nothing when iconv does not know the
// charset or the octets are not a complete, valid text in it.
std::optional<std::string> toUtf8(const std::string& charset, const std::string& octets)
{
    const iconv_t cd = iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    std::string out;
    char* in = const_cast<char*>(octets.data());
    std::size_t inLeft = octets.size();
    std::array<char, 1024> buffer;
    bool ok = true;
    for (bool flushing = false;;) {
        char* to = buffer.data();
        std::size_t toLeft = buffer.size();
        // The last call, without input, ends a stateful charset's shift sequence.
        const std::size_t r =
            flushing ? iconv(cd, nullptr, nullptr, &to, &toLeft) : iconv(cd, &in, &inLeft, &to, &toLeft);
        out.append(buffer.data(), static_cast<std::size_t>(to - buffer.data()));
        if (r == static_cast<std::size_t>(-1)) {
            if (errno == E2BIG)
                continue;
            ok = false; // EILSEQ, or EINVAL: a character cut off at the end
            break;
        }
        if (flushing)
            break;
        flushing = true;
    }
    iconv_close(cd);
    if (!ok)
        return std::nullopt;
    return out;
}

// A piece of the value: plain text, or a word that has the form of an encoded word and whose
// encoded text decoded to octets.
struct Piece
{
    std::string_view raw;
    bool word = false;
    std::string charset; // upper case, the language suffix removed
    std::string octets;
    // Filled when the word converted: its text (or, for the first of a group converted together,
    // the group's text; the others then hold "").
    std::optional<std::string> text;
};

// An encoded word that begins at s[at] ("=?"): charset, "?", B or Q, "?", encoded text, "?=".
std::optional<Piece> encodedWordAt(std::string_view s, std::size_t at)
{
    std::size_t p = at + 2;
    const std::size_t nameBegin = p;
    while (p < s.size() && isTokenChar(s[p]))
        ++p;
    if (p >= s.size() || s[p] != '?')
        return std::nullopt;
    std::string_view name = s.substr(nameBegin, p - nameBegin);
    if (const std::size_t star = name.find('*'); star != std::string_view::npos)
        name = name.substr(0, star); // RFC 2231: charset*language
    if (name.empty() || name.size() > kMaxCharsetName)
        return std::nullopt;
    ++p;
    if (s.size() - p < 2 || s[p + 1] != '?')
        return std::nullopt;
    const char encoding = s[p];
    p += 2;
    const std::size_t textBegin = p;
    while (p < s.size() && s[p] != '?') {
        const auto b = static_cast<unsigned char>(s[p]);
        if (b <= 0x20 || b >= 0x7F)
            return std::nullopt;
        ++p;
    }
    if (s.size() - p < 2 || s[p + 1] != '=')
        return std::nullopt;
    const std::string_view text = s.substr(textBegin, p - textBegin);
    std::optional<std::string> octets;
    if (encoding == 'Q' || encoding == 'q')
        octets = decodeQ(text);
    else if (encoding == 'B' || encoding == 'b')
        octets = decodeB(text);
    if (!octets)
        return std::nullopt;
    Piece piece;
    piece.raw = s.substr(at, p + 2 - at);
    piece.word = true;
    piece.charset = asciiUpper(name);
    piece.octets = std::move(*octets);
    return piece;
}

Piece textPiece(std::string_view raw)
{
    Piece piece;
    piece.raw = raw;
    return piece;
}

std::vector<Piece> split(std::string_view s)
{
    std::vector<Piece> pieces;
    std::size_t textBegin = 0;
    for (std::size_t i = 0; i + 1 < s.size();) {
        if (s[i] == '=' && s[i + 1] == '?') {
            if (std::optional<Piece> word = encodedWordAt(s, i)) {
                if (i > textBegin)
                    pieces.push_back(textPiece(s.substr(textBegin, i - textBegin)));
                i += word->raw.size();
                textBegin = i;
                pieces.push_back(std::move(*word));
                continue;
            }
        }
        ++i;
    }
    if (textBegin < s.size())
        pieces.push_back(textPiece(s.substr(textBegin)));
    return pieces;
}

bool isLinearWhiteSpace(std::string_view s)
{
    return s.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// Words of one charset with only white space between them are converted together: a sender may cut
// a multi-byte character between two words. Where the whole does not convert, each word on its own.
void convertWords(std::vector<Piece>& pieces)
{
    std::size_t i = 0;
    while (i < pieces.size()) {
        if (!pieces[i].word) {
            ++i;
            continue;
        }
        std::vector<std::size_t> group{i};
        std::string octets = pieces[i].octets;
        for (std::size_t next = i + 1;;) {
            if (next < pieces.size() && !pieces[next].word && isLinearWhiteSpace(pieces[next].raw))
                ++next;
            if (next >= pieces.size() || !pieces[next].word || pieces[next].charset != pieces[i].charset)
                break;
            group.push_back(next);
            octets += pieces[next].octets;
            ++next;
        }
        if (group.size() > 1) {
            if (std::optional<std::string> text = toUtf8(pieces[i].charset, octets)) {
                pieces[group.front()].text = std::move(text);
                for (std::size_t k = 1; k < group.size(); ++k)
                    pieces[group[k]].text = std::string();
                i = group.back() + 1;
                continue;
            }
        }
        for (const std::size_t k : group)
            pieces[k].text = toUtf8(pieces[k].charset, pieces[k].octets);
        i = group.back() + 1;
    }
}

bool decoded(const std::vector<Piece>& pieces, std::size_t i)
{
    return i < pieces.size() && pieces[i].word && pieces[i].text.has_value();
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at s[at].
char32_t codePointAt(std::string_view s, std::size_t at, std::size_t length)
{
    const auto byte = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    if (length == 1)
        return byte(at);
    char32_t c = byte(at) & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i)
        c = (c << 6) | (byte(at + i) & 0x3F);
    return c;
}

// Characters that change the order or the look of the text around them without being seen: the bidi
// embeddings, overrides and isolates and the direction marks (a subject "Faktura <U+202E>fdp.exe"
// would read "Faktura exe.pdf"), and the zero-width space and byte order mark. The zero-width joiner
// stays: emoji are made of it.
bool isInvisibleFormat(char32_t c)
{
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E || c == 0x200F ||
           c == 0x061C || c == 0x200B || c == 0xFEFF;
}

// The C0 and C1 controls, DEL, and the Unicode line and paragraph separators.
bool isControlOrBreak(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

// A blank that may stand around a value: the space and Unicode's other space separators.
bool isBlank(char32_t c)
{
    return c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Controls and line breaks each become one blank, so that the text is shown on one line; invisible
// format characters go; the blanks around the value go too (the one after the field's colon, say).
// The text is valid UTF-8.
std::string cleaned(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t contentEnd = 0; // the end of the last character that is no blank
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = std::max<std::size_t>(1, utf8SequenceAt(text, i));
        const char32_t c = codePointAt(text, i, length);
        if (isInvisibleFormat(c)) {
            // removed
        } else if (isControlOrBreak(c) || isBlank(c)) {
            if (!out.empty())
                appendUtf8(out, isBlank(c) ? c : U' ');
        } else {
            out.append(text.substr(i, length));
            contentEnd = out.size();
        }
        i += length;
    }
    out.resize(contentEnd);
    return out;
}
} // namespace

std::string unfoldedField(const std::vector<std::string>& headerLines, std::string_view name)
{
    std::string field;
    bool found = false;
    bool inField = false;
    for (const std::string& line : headerLines) {
        if (line.empty())
            break;
        if (inField && (line[0] == ' ' || line[0] == '\t')) {
            field += line;
            continue;
        }
        inField = line.compare(0, name.size(), name) == 0;
        if (inField) {
            field = line.substr(name.size());
            found = true;
        }
    }
    return found ? field : std::string();
}

std::string decodeHeaderText(std::string_view raw)
{
    std::vector<Piece> pieces = split(raw);
    convertWords(pieces);
    std::string out;
    out.reserve(raw.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const Piece& piece = pieces[i];
        if (decoded(pieces, i)) {
            out += *piece.text;
            continue;
        }
        // RFC 2047 6.2: white space between two encoded words is not shown.
        if (!piece.word && i > 0 && decoded(pieces, i - 1) && decoded(pieces, i + 1) &&
            isLinearWhiteSpace(piece.raw))
            continue;
        appendRawText(out, piece.raw);
    }
    return cleaned(out);
}
