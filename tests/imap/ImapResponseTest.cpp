// The response parser: every kind of response a server sends, read as the grammar says, and the bytes
// it must refuse, each bound among them.
#include <gtest/gtest.h>
#include <string>

#include "imap/ImapResponse.h"

using namespace imap;
using namespace std::string_literals;

namespace
{
// The same parse helper: a failure is reported with its bytes, and the response is returned
// anyway.
Response parsed(const std::string& bytes)
{
    Response r;
    EXPECT_TRUE(parseResponse(bytes, r)) << bytes;
    return r;
}
} // namespace

TEST(ImapResponse, StatusResponsesWithTheirCodesAndTexts)
{
    // The code name and its data are split at the first space inside the brackets, and the text
    // starts after the closing bracket.
    const Response greeting = parsed("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN] Dovecot ready.\r\n");
    EXPECT_TRUE(greeting.untagged());
    EXPECT_EQ(greeting.condition, Condition::Ok);
    EXPECT_EQ(greeting.code, "CAPABILITY");
    EXPECT_EQ(greeting.codeData, "IMAP4rev1 AUTH=PLAIN");
    EXPECT_EQ(greeting.text, "Dovecot ready.");

    // A bare LF ends the line too; the tag keeps its case, while the condition and code are
    // upper-cased.
    const Response tagged = parsed("a1 no [authenticationfailed] Authentication failed.\n");
    EXPECT_EQ(tagged.tag, "a1");
    EXPECT_EQ(tagged.condition, Condition::No);
    EXPECT_EQ(tagged.code, "AUTHENTICATIONFAILED") << "codes in any case";

    const Response bare = parsed("A2 OK\r\n");
    EXPECT_EQ(bare.condition, Condition::Ok);
    EXPECT_EQ(bare.text, "");
    EXPECT_EQ(parsed("* BYE [UNAVAILABLE] later\r\n").condition, Condition::Bye);
    EXPECT_EQ(parsed("* PREAUTH welcome\r\n").condition, Condition::Preauth);
    EXPECT_EQ(parsed("* OK [READ-ONLY]\r\n").code, "READ-ONLY");
    // "+ " alone is a continuation with empty text; otherwise its text, such as base64, is kept
    // exactly.
    EXPECT_TRUE(parsed("+ \r\n").continuation());
    EXPECT_EQ(parsed("+ YmFzZTY0\r\n").text, "YmFzZTY0");
    // UTF-8 bytes in the text pass through unchanged.
    EXPECT_EQ(parsed("* OK UTF-8 text: Blåbær\r\n").text, "UTF-8 text: Blåbær");
}

TEST(ImapResponse, DataWithListsStringsLiteralsAndFetchItems)
{
    const std::string header = "From: a\r\nSubject: b\r\n\r\n";
    // The header is 9 + 12 + 2 = 23 bytes, so the literal is announced as {23}.
    const Response fetch =
        parsed("* 12 FETCH (UID 4711 RFC822.SIZE 2048 BODY[HEADER.FIELDS (FROM SUBJECT)] {" +
               std::to_string(header.size()) + "}\r\n" + header + " FLAGS (\\Seen \\*))\r\n");
    EXPECT_EQ(fetch.number, 12u);
    EXPECT_EQ(fetch.name, "FETCH");
    ASSERT_EQ(fetch.data.size(), 1u);
    const auto& items = fetch.data[0].items;
    // Eight flat items: UID, 4711, RFC822.SIZE, 2048, the section name, the literal, FLAGS and the
    // flag list; the bracketed section with its spaces and parentheses stays one item.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[1].kind, Value::Kind::Number);
    EXPECT_EQ(items[1].number, 4711u);
    EXPECT_EQ(items[4].text, "BODY[HEADER.FIELDS (FROM SUBJECT)]");
    EXPECT_EQ(items[5].kind, Value::Kind::String);
    EXPECT_EQ(items[5].text, header) << "a literal by its count, line ends and all";
    EXPECT_EQ(items[7].items[0].text, "\\Seen");
    EXPECT_EQ(items[7].items[1].text, "\\*");

    const Response list = parsed("* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted \\\"Items\\\"\"\r\n");
    EXPECT_EQ(list.name, "LIST");
    ASSERT_EQ(list.data.size(), 3u);
    // A quoted string is stored with its escapes removed.
    EXPECT_EQ(list.data[2].text, "Deleted \"Items\"");
    EXPECT_EQ(parsed("* LIST () NIL INBOX\r\n").data[1].kind, Value::Kind::Nil);
    EXPECT_EQ(parsed("* search 1 2 3\r\n").name, "SEARCH") << "names in any case";
    // A response with no data yields an empty data vector.
    EXPECT_TRUE(parsed("* SEARCH\r\n").data.empty());
    EXPECT_EQ(parsed("* 3 EXISTS\r\n").number, 3u);
    // A partial suffix such as <0> stays part of the item name.
    EXPECT_EQ(parsed("* 1 FETCH (BODY[]<0> NIL)\r\n").data[0].items[0].text, "BODY[]<0>");
}

TEST(ImapResponse, WhatTheGrammarDoesNotAllowIsRefused)
{
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"no line end", "* OK done"},
        {"bytes after the line end", "* OK done\r\nA1 OK\r\n"},
        {"a CR alone inside", "* OK a\rb\r\n"},
        {"a NUL in the text", "* OK a\0b\r\n"s},
        {"tagged BYE", "A1 BYE bye\r\n"},
        {"tagged data", "A1 CAPABILITY IMAP4rev1\r\n"},
        {"a tag with a plus", "A+1 OK\r\n"},
        {"empty", ""},
        {"a POP3 reply", "+OK ready\r\n"},
        {"unclosed list", "* 1 FETCH (UID 1\r\n"},
        {"unclosed quote", "* LIST () \"/ INBOX\r\n"},
        {"bad escape in a quote", "* LIST () \"\\a\" INBOX\r\n"},
        {"two blanks", "* SEARCH 1  2\r\n"},
        {"FETCH without a list", "* 1 FETCH UID 1\r\n"},
        {"message number past 32 bits", "* 4294967296 EXISTS\r\n"},
        {"number past 63 bits", "* 1 FETCH (RFC822.SIZE 9223372036854775808)\r\n"},
        {"literal shorter than it says", "* 1 FETCH (BODY[] {10}\r\nabc)\r\n"},
        {"client's non-synchronising literal", "* 1 FETCH (BODY[] {3+}\r\nabc)\r\n"},
        {"literal with a NUL", "* 1 FETCH (BODY[] {3}\r\na\0c)\r\n"s},
        {"literal above its bound", "* 1 FETCH (BODY[] {" + std::to_string(kMaxLiteral + 1) + "}\r\n" +
                                        std::string(kMaxLiteral + 1, 'x') + ")\r\n"},
        {"response above its bound", "* OK " + std::string(kMaxResponse, 'x') + "\r\n"},
        {"lists nested too deep",
         "* X " + std::string(kMaxDepth + 1, '(') + std::string(kMaxDepth + 1, ')') + "\r\n"},
        {"code without its bracket", "* OK [ALERT text\r\n"},
        {"section without its bracket", "* 1 FETCH (BODY[HEADER NIL)\r\n"},
    };
    // Each case pairs a readable name with bytes the parser must refuse; the name labels any
    // failure.
    for (const auto& c : cases) {
        Response r;
        // The preset tag shows that a refused parse leaves the response untouched.
        r.tag = "untouched";
        EXPECT_FALSE(parseResponse(c.bytes, r)) << c.name;
        EXPECT_EQ(r.tag, "untouched") << c.name;
    }
    Response deepest;
    // Nesting of exactly kMaxDepth is accepted, so only depths above the bound are refused.
    EXPECT_TRUE(
        parseResponse("* X " + std::string(kMaxDepth, '(') + std::string(kMaxDepth, ')') + "\r\n", deepest))
        << "the bound itself is allowed";
}

TEST(ImapResponse, ALineAnnouncesALiteralOnlyAtItsEnd)
{
    const struct
    {
        const char* name;
        std::string line;
        bool announces;
        std::uint64_t size;
    } cases[] = {
        {"CR LF", "* 1 FETCH (BODY[] {42}\r\n", true, 42},
        {"bare LF", "* LIST () \"/\" {5}\n", true, 5},
        {"zero", "x {0}\r\n", true, 0},
        {"too many digits", "x {123456789012345678901}\r\n", true, UINT64_MAX},
        {"braces inside", "* OK {5} text\r\n", false, 0},
        {"no digits", "x {}\r\n", false, 0},
        {"a plus", "x {5+}\r\n", false, 0},
        {"no brace before", "x 5}\r\n", false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t size = 0;
        // The check looks only at the end of the line: "{n}" followed by CR LF or a bare LF;
        // braces elsewhere, no digits, or the "+" form do not count.
        EXPECT_EQ(announcesLiteral(c.line, size), c.announces) << c.name;
        // The size is compared only when a literal is announced; a count with too many digits
        // comes back as UINT64_MAX instead of failing.
        if (c.announces) {
            EXPECT_EQ(size, c.size) << c.name;
        }
    }
}
