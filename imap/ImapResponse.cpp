/*
 * Parses one complete IMAP response, given as the bytes of its lines with any literals between
 * them, into a Response. Reader walks those bytes with a single cursor, m_at, and tells three
 * forms apart: a continuation "+", an untagged "*" response (numbered data, a status condition or
 * named data), and a tagged status. Each form must end at a line end that is the buffer's last
 * byte. Values nest into lists of bounded depth, and literals are cut from the same buffer by
 * their announced size. announcesLiteral looks at one line to tell whether a literal's bytes
 * follow it.
 */
#include "imap/ImapResponse.h"

#include <limits>

namespace imap
{
namespace
{
char upper(char c)
{
    // ASCII only: bytes of 0x80 and above pass unchanged.
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperCase(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = upper(c);
    return out;
}

// RFC 9051's ATOM-CHAR: any 7-bit character but CTL, SP and the atom-specials.
bool atomChar(char c)
{
    const auto u = static_cast<unsigned char>(c);
    // 0x20 and below covers CTL and SP; 0x7F and above covers DEL and every 8-bit byte.
    if (u <= 0x20 || u >= 0x7F)
        return false;
    switch (c) {
    case '(':
    case ')':
    case '{':
    case '%':
    case '*':
    case '"':
    case '\\':
    case ']':
        return false;
    default:
        return true;
    }
}

// A tag is made of ASTRING-CHARs (ATOM-CHAR and "]") but "+".
bool tagChar(char c)
{
    return (atomChar(c) || c == ']') && c != '+';
}

// TEXT-CHAR and RFC 9051's UTF-8: anything but NUL, CR and LF.
bool textByte(char c)
{
    // Other control bytes and all 8-bit bytes pass.
    return c != '\0' && c != '\r' && c != '\n';
}

bool digitsValue(std::string_view digits, std::uint64_t& value)
{
    // Nineteen digits stay below 10^19, so value * 10 + digit cannot overflow uint64; the result
    // must still fit int64, so nineteen 9s are refused.
    if (digits.empty() || digits.size() > 19)
        return false;
    value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

class Reader
{
public:
    explicit Reader(std::string_view bytes) : m_bytes(bytes) {}

    bool response(Response& out)
    {
        // This is checked first: a buffer over kMaxResponse is refused without being read.
        if (m_bytes.size() > kMaxResponse)
            return false;
        if (take('+')) {
            out.tag = "+";
            // "+" [SP text] line end; some servers send "+" alone.
            if (take(' ') && !restOfLine(out.text, true))
                return false;
            return lineEnd() && atEnd();
        }
        if (take('*')) {
            out.tag = "*";
            if (!take(' '))
                return false;
            return untagged(out) && lineEnd() && atEnd();
        }
        const std::size_t start = m_at;
        // Any other first byte starts a tag, which runs to the first byte no tag holds and must be
        // followed by a blank.
        while (m_at < m_bytes.size() && tagChar(m_bytes[m_at]))
            ++m_at;
        if (m_at == start || !take(' '))
            return false;
        // m_at is one past the blank here, so the length leaves the blank out: "A12 OK" gives
        // start 0, m_at 4 and the tag "A12".
        out.tag.assign(m_bytes.substr(start, m_at - 1 - start));
        // The word is compared in upper case, so "ok" is taken as OK.
        const std::string word = upperCase(atom());
        if (word == "OK")
            out.condition = Condition::Ok;
        else if (word == "NO")
            out.condition = Condition::No;
        else if (word == "BAD")
            out.condition = Condition::Bad;
        else
            return false; // BYE and PREAUTH are never tagged
        return respText(out) && lineEnd() && atEnd();
    }

private:
    bool untagged(Response& out)
    {
        // A leading digit means numbered data such as "* 3 EXISTS" or "* 5 FETCH (...)"; the
        // number may be 0 here but must fit 32 bits.
        if (m_at < m_bytes.size() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9') {
            std::uint64_t n = 0;
            // atom() takes every ATOM-CHAR, so "3x" fails digitsValue rather than splitting into a
            // number and a name.
            if (!digitsValue(atom(), n) || n > std::numeric_limits<std::uint32_t>::max() || !take(' '))
                return false;
            out.number = static_cast<std::uint32_t>(n);
            out.name = upperCase(atom());
            if (out.name.empty())
                return false;
            // FETCH takes one list and nothing more; anything after it fails the line-end check in
            // response().
            if (out.name == "FETCH") {
                // msg-att: exactly one list of items.
                Value list;
                if (!take(' ') || !value(list, 0) || list.kind != Value::Kind::List)
                    return false;
                out.data.push_back(std::move(list));
                return true;
            }
            return values(out.data);
        }
        // Otherwise the first word is either a status condition followed by resp-text, or the name
        // of data whose values follow, such as CAPABILITY, SEARCH or LIST.
        const std::string word = upperCase(atom());
        if (word.empty())
            return false;
        const Condition conditions[] = {Condition::Ok, Condition::No, Condition::Bad, Condition::Bye,
                                        Condition::Preauth};
        const char* names[] = {"OK", "NO", "BAD", "BYE", "PREAUTH"};
        for (std::size_t i = 0; i < 5; ++i) {
            if (word == names[i]) {
                out.condition = conditions[i];
                return respText(out);
            }
        }
        out.name = word;
        return values(out.data);
    }

    // resp-text = ["[" resp-text-code "]" SP] [text]: the SP before the text is required only when
    // there is text, and "OK" alone at the line end is taken too.
    bool respText(Response& out)
    {
        if (!take(' '))
            return atLineEnd();
        // A code is ATOM-CHARs, upper-cased; its data follows one blank, runs to the first ']' and
        // may not be empty. "[UIDVALIDITY 3857529045] UIDs valid" gives code UIDVALIDITY, codeData
        // "3857529045" and text "UIDs valid".
        if (take('[')) {
            const std::size_t start = m_at;
            while (m_at < m_bytes.size() && atomChar(m_bytes[m_at]))
                ++m_at;
            if (m_at == start)
                return false;
            out.code = upperCase(m_bytes.substr(start, m_at - start));
            if (take(' ')) {
                const std::size_t dataStart = m_at;
                while (m_at < m_bytes.size() && textByte(m_bytes[m_at]) && m_bytes[m_at] != ']')
                    ++m_at;
                if (m_at == dataStart)
                    return false;
                out.codeData.assign(m_bytes.substr(dataStart, m_at - dataStart));
            }
            if (!take(']'))
                return false;
            if (!take(' '))
                return atLineEnd();
        }
        return restOfLine(out.text, true);
    }

    // Values separated by single blanks, up to the line end.
    bool values(std::vector<Value>& out)
    {
        // Exactly one blank goes before each value: a second blank sends value() to atomValue,
        // which finds no name and fails.
        while (take(' ')) {
            Value v;
            if (!value(v, 0))
                return false;
            out.push_back(std::move(v));
        }
        // atLineEnd does not consume, which leaves the line end to the caller's lineEnd().
        return atLineEnd();
    }

    bool value(Value& out, std::size_t depth)
    {
        if (m_at >= m_bytes.size())
            return false;
        const char c = m_bytes[m_at];
        if (c == '(') {
            // Each '(' adds one level, and past kMaxDepth the response is refused, which bounds
            // the recursion.
            if (depth + 1 > kMaxDepth)
                return false;
            ++m_at;
            out.kind = Value::Kind::List;
            // "()" is an empty list; otherwise items are separated by one blank, and the list may
            // close straight after any item.
            if (take(')'))
                return true;
            for (;;) {
                Value item;
                if (!value(item, depth + 1))
                    return false;
                out.items.push_back(std::move(item));
                if (take(')'))
                    return true;
                if (!take(' '))
                    return false;
            }
        }
        if (c == '"')
            return quoted(out);
        if (c == '{')
            return literal(out);
        return atomValue(out);
    }

    bool quoted(Value& out)
    {
        ++m_at;
        out.kind = Value::Kind::String;
        while (m_at < m_bytes.size()) {
            const char c = m_bytes[m_at++];
            if (c == '"')
                return true;
            // A quoted string cannot span lines: a CR, LF or NUL inside it refuses it.
            if (!textByte(c))
                return false;
            // Only backslash-quote and backslash-backslash are escapes; any other byte after a
            // backslash is refused.
            if (c == '\\') {
                if (m_at >= m_bytes.size() || (m_bytes[m_at] != '"' && m_bytes[m_at] != '\\'))
                    return false;
                out.text += m_bytes[m_at++];
            } else {
                out.text += c;
            }
        }
        // The buffer ended before the closing quote.
        return false;
    }

    // "{" number "}" line end, then exactly that many bytes (CHAR8: no NUL). A server's literal never
    // has the client's "+".
    bool literal(Value& out)
    {
        ++m_at;
        const std::size_t start = m_at;
        while (m_at < m_bytes.size() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9')
            ++m_at;
        std::uint64_t size = 0;
        // A server's "{5+}" stops the digits at '+', and take('}') then fails.
        if (!digitsValue(m_bytes.substr(start, m_at - start), size) || !take('}') || !lineEnd())
            return false;
        // The literal must lie wholly within this buffer; after lineEnd, m_at is at most the size,
        // so the subtraction cannot wrap.
        if (size > kMaxLiteral || size > m_bytes.size() - m_at)
            return false;
        const std::string_view bytes = m_bytes.substr(m_at, static_cast<std::size_t>(size));
        if (bytes.find('\0') != std::string_view::npos)
            return false;
        out.kind = Value::Kind::String;
        out.text.assign(bytes);
        m_at += static_cast<std::size_t>(size);
        return true;
    }

    // An atom, a number, NIL, a flag ("\" atom, or "\*"), or a fetch item with its section
    // ("BODY[HEADER.FIELDS (FROM)]<0>"); "]" is taken as in an astring.
    bool atomValue(Value& out)
    {
        const std::size_t start = m_at;
        // start keeps the backslash, so flags keep it in their text; "\*" is the one flag whose
        // second byte is no ATOM-CHAR.
        if (take('\\')) {
            if (take('*')) {
                out.text = "\\*";
                return true;
            }
        }
        const std::size_t nameStart = m_at;
        while (m_at < m_bytes.size()) {
            const char c = m_bytes[m_at];
            // A section runs to its ']' with blanks and parentheses kept, then an optional
            // <origin>, and it ends the value, so BODY[HEADER.FIELDS (FROM)]<0> is one atom.
            if (c == '[') {
                ++m_at;
                while (m_at < m_bytes.size() && textByte(m_bytes[m_at]) && m_bytes[m_at] != '[' &&
                       m_bytes[m_at] != ']')
                    ++m_at;
                if (!take(']'))
                    return false;
                if (take('<')) {
                    const std::size_t digits = m_at;
                    while (m_at < m_bytes.size() && m_bytes[m_at] >= '0' && m_bytes[m_at] <= '9')
                        ++m_at;
                    std::uint64_t origin = 0;
                    if (!digitsValue(m_bytes.substr(digits, m_at - digits), origin) || !take('>'))
                        return false;
                }
                break;
            }
            if (!atomChar(c) && c != ']')
                break;
            ++m_at;
        }
        // An empty name, such as nothing after a backslash or a second blank, is no value.
        if (m_at == nameStart)
            return false;
        out.text.assign(m_bytes.substr(start, m_at - start));
        // Flags and plain atoms keep the kind a new Value starts with. NIL matches in any case,
        // and an all-digit word becomes a Number, failing the whole response when it is beyond
        // int64; "123abc" stays an atom.
        if (out.text[0] != '\\') {
            if (upperCase(out.text) == "NIL") {
                out.kind = Value::Kind::Nil;
            } else if (out.text[0] >= '0' && out.text[0] <= '9' &&
                       out.text.find_first_not_of("0123456789") == std::string::npos) {
                if (!digitsValue(out.text, out.number))
                    return false;
                out.kind = Value::Kind::Number;
            }
        }
        return true;
    }

    // The bytes of an atom (a word of ATOM-CHARs), possibly none.
    std::string_view atom()
    {
        const std::size_t start = m_at;
        while (m_at < m_bytes.size() && atomChar(m_bytes[m_at]))
            ++m_at;
        return m_bytes.substr(start, m_at - start);
    }

    bool restOfLine(std::string& out, bool allowEmpty)
    {
        const std::size_t start = m_at;
        // Stops at CR, LF or NUL; a NUL then fails the line-end check that follows.
        while (m_at < m_bytes.size() && textByte(m_bytes[m_at]))
            ++m_at;
        out.assign(m_bytes.substr(start, m_at - start));
        return allowEmpty || !out.empty();
    }

    bool take(char c)
    {
        if (m_at < m_bytes.size() && m_bytes[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }
    bool atLineEnd() const
    {
        // Looks without consuming; an LF alone counts as a line end.
        return m_at < m_bytes.size() && (m_bytes[m_at] == '\n' || m_bytes.substr(m_at, 2) == "\r\n");
    }
    // CR LF, or LF alone.
    bool lineEnd()
    {
        if (take('\n'))
            return true;
        if (m_bytes.substr(m_at, 2) == "\r\n") {
            m_at += 2;
            return true;
        }
        return false;
    }
    // Checked after the line end, so any bytes beyond it, such as a second response, refuse the
    // buffer.
    bool atEnd() const { return m_at == m_bytes.size(); }

    // A view only: the bytes must outlive the Reader, which parseResponse keeps within one call.
    std::string_view m_bytes;
    std::size_t m_at = 0;
};
} // namespace

bool announcesLiteral(std::string_view line, std::uint64_t& size)
{
    // One trailing LF and then one CR are removed, so lines ending in CR LF and in LF alone are
    // both seen.
    if (!line.empty() && line.back() == '\n')
        line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    if (line.empty() || line.back() != '}')
        return false;
    line.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
           line[line.size() - 1 - digits] <= '9')
        ++digits;
    // Digits that reach the line's start leave no room for '{'. "{5+}" fails here too, since the
    // byte before '}' is '+'. "* 1 FETCH (BODY[HEADER] {42}" CR LF gives true and 42.
    if (digits == 0 || digits == line.size() || line[line.size() - 1 - digits] != '{')
        return false;
    // Too many digits, or a value past int64, still counts as an announcement, with the uint64
    // maximum as its size.
    if (!digitsValue(line.substr(line.size() - digits), size))
        size = std::numeric_limits<std::uint64_t>::max();
    return true;
}

bool parseResponse(std::string_view bytes, Response& out)
{
    Response parsed;
    // out is replaced only on success; a failed parse leaves it as it was.
    if (!Reader(bytes).response(parsed))
        return false;
    out = std::move(parsed);
    return true;
}
} // namespace imap
