/*
 * Turns parsed responses into what the client uses: capability names, SEARCH UIDs, FETCH items,
 * LIST entries and numbers in response codes. Each function builds a local result and assigns it
 * to out, or appends it, only when every value passed. A false return therefore leaves out as it
 * was. Numbers that name messages must lie in 1..2^32-1, checked by nzNumber or, for code data, by
 * codeNumber's own digit scan.
 */
#include "imap/ImapData.h"

#include <limits>

namespace imap
{
namespace
{
bool nzNumber(const Value& value, std::uint32_t& out)
{
    // This is the grammar's nz-number: 0 is refused, and so is anything past 2^32 - 1.
    if (value.kind != Value::Kind::Number || value.number == 0 ||
        value.number > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(value.number);
    return true;
}

bool astringValue(const Value& value, std::string& out)
{
    // An astring is a quoted string, a literal, an atom or a number, kept as text (a mailbox named
    // 123 arrives as a Number); NIL is refused.
    if (value.kind == Value::Kind::String || value.kind == Value::Kind::Atom ||
        value.kind == Value::Kind::Number) {
        out = value.text;
        return true;
    }
    return false;
}
} // namespace

std::string upperAscii(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool capabilities(const Response& response, std::vector<std::string>& out)
{
    std::vector<std::string> found;
    if (response.untagged() && response.name == "CAPABILITY") {
        for (const Value& v : response.data) {
            // A quoted string or a list among the names refuses the whole response.
            if (v.kind != Value::Kind::Atom && v.kind != Value::Kind::Number)
                return false;
            found.push_back(upperAscii(v.text));
        }
    } else if (response.code == "CAPABILITY") {
        // The code's data is one run of text split on blanks; doubled blanks yield empty words,
        // which are skipped.
        std::string_view rest = response.codeData;
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            const std::string_view word = rest.substr(0, blank);
            if (!word.empty())
                found.push_back(upperAscii(word));
            if (blank == std::string_view::npos)
                break;
            rest.remove_prefix(blank + 1);
        }
    } else {
        return false;
    }
    out = std::move(found);
    return true;
}

bool searchUids(const Response& response, std::vector<std::uint32_t>& out)
{
    if (!response.untagged() || response.name != "SEARCH")
        return false;
    std::vector<std::uint32_t> uids;
    uids.reserve(response.data.size());
    for (const Value& v : response.data) {
        std::uint32_t uid = 0;
        if (!nzNumber(v, uid))
            return false;
        uids.push_back(uid);
    }
    // The UIDs are appended, not assigned, so those of several SEARCH responses to one command add
    // up; an empty SEARCH gives true and adds nothing.
    out.insert(out.end(), uids.begin(), uids.end());
    return true;
}

bool fetchedMessage(const Response& response, FetchedMessage& out)
{
    // response.number is the message sequence number, and 0 is refused for it.
    if (!response.untagged() || response.name != "FETCH" || response.number == 0 ||
        response.data.size() != 1 || response.data[0].kind != Value::Kind::List)
        return false;
    const std::vector<Value>& items = response.data[0].items;
    // Items come as name/value pairs, so an odd count means a name without its value.
    if (items.size() % 2 != 0)
        return false;
    FetchedMessage found;
    std::vector<std::string> seen;
    for (std::size_t i = 0; i < items.size(); i += 2) {
        if (items[i].kind != Value::Kind::Atom)
            return false;
        const std::string name = upperAscii(items[i].text);
        // Names compare in upper case, so "uid" after "UID" counts as the same item twice.
        for (const std::string& before : seen)
            if (before == name)
                return false;
        seen.push_back(name);
        const Value& value = items[i + 1];
        // Items of any other name pass, and their values are not checked.
        if (name == "UID") {
            if (!nzNumber(value, found.uid))
                return false;
            found.hasUid = true;
        } else if (name == "RFC822.SIZE") {
            if (value.kind != Value::Kind::Number)
                return false;
            found.size = value.number;
            found.hasSize = true;
        } else if (name.rfind("BODY[HEADER.FIELDS", 0) == 0) {
            // NIL still sets hasHeader and leaves header empty.
            if (value.kind == Value::Kind::String)
                found.header = value.text;
            else if (value.kind != Value::Kind::Nil)
                return false;
            found.hasHeader = true;
        }
    }
    out = std::move(found);
    return true;
}

bool listEntry(const Response& response, ListEntry& out)
{
    if (!response.untagged() || response.name != "LIST" || response.data.size() < 3 ||
        response.data[0].kind != Value::Kind::List)
        return false;
    ListEntry entry;
    for (const Value& attribute : response.data[0].items) {
        // The parser keeps a flag's backslash in its text, so \Trash arrives as is and a bare atom
        // is refused.
        if (attribute.kind != Value::Kind::Atom || attribute.text.empty() || attribute.text[0] != '\\')
            return false;
        entry.attributes.push_back(attribute.text);
    }
    const Value& delimiter = response.data[1];
    // A literal also parses as a String, so the delimiter may come either way, but only as one
    // byte.
    if (delimiter.kind == Value::Kind::String) {
        if (delimiter.text.size() != 1)
            return false;
        entry.delimiter = delimiter.text;
    } else if (delimiter.kind != Value::Kind::Nil) {
        return false;
    }
    if (!astringValue(response.data[2], entry.name) || entry.name.empty())
        return false;
    // mbox-list-extended, when the server adds it, is one list.
    if (response.data.size() > 4 || (response.data.size() == 4 && response.data[3].kind != Value::Kind::List))
        return false;
    out = std::move(entry);
    return true;
}

bool codeNumber(const Response& response, std::string_view code, std::uint32_t& out)
{
    // At most 10 digits keep the sum below 10^10, far from uint64 overflow; the 2^32 - 1 bound is
    // checked afterwards. code is compared as given, and the parser upper-cases codes.
    if (response.code != code || response.codeData.empty() || response.codeData.size() > 10)
        return false;
    std::uint64_t value = 0;
    for (char c : response.codeData) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    // For example, [UIDVALIDITY 0] and [UIDVALIDITY 4294967296] are both refused.
    if (value == 0 || value > std::numeric_limits<std::uint32_t>::max())
        return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}
} // namespace imap
