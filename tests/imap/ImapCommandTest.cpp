// The pieces of commands: string arguments quoted or as literals, and UID sets within their bound.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "imap/ImapCommand.h"

using namespace imap;
using namespace std::string_literals;

TEST(ImapCommand, StringsQuotedWherePrintableElseLiterals)
{
    CommandText quoted;
    quoted.word("A1").word("LOGIN");
    // A plain atom goes out as a quoted string, joined with a single space onto the same piece as
    // the preceding words.
    ASSERT_TRUE(quoted.string("ann", false));
    // Inside quotes the double quote and the backslash each get a backslash before them, while the
    // space needs no escape, so the argument stays quoted.
    ASSERT_TRUE(quoted.string("a\"b\\c d", false));
    EXPECT_EQ(quoted.pieces, (std::vector<std::string>{"A1 LOGIN \"ann\" \"a\\\"b\\\\c d\""}));
    EXPECT_FALSE(quoted.synchronising);

    CommandText literal;
    literal.word("A2").word("LOGIN");
    ASSERT_TRUE(literal.string("ann", false));
    // These bytes are not plain printable ASCII, so the argument becomes a literal whose count is
    // the byte length: b, l and two more bytes give {4}.
    ASSERT_TRUE(literal.string("bl\xC3\xA5", false));
    // With false the literal is synchronising: the pieces split after the "{4}\r\n" header, so the
    // literal bytes are a separate piece, and the synchronising flag is set.
    EXPECT_EQ(literal.pieces, (std::vector<std::string>{"A2 LOGIN \"ann\" {4}\r\n", "bl\xC3\xA5"}));
    EXPECT_TRUE(literal.synchronising);

    CommandText nonSync;
    nonSync.word("A3").word("LOGIN");
    // CR LF cannot be quoted, so a literal is used; true gives the "+" form, counted 4 + 2 + 5 =
    // 11, with header and bytes in one piece.
    ASSERT_TRUE(nonSync.string("line\r\nbreak", true));
    EXPECT_EQ(nonSync.pieces, (std::vector<std::string>{"A3 LOGIN {11+}\r\nline\r\nbreak"}));

    CommandText nul;
    nul.word("A4");
    // A NUL cannot go out quoted or as a literal, so string fails and pieces keep only what was
    // there before.
    EXPECT_FALSE(nul.string("a\0b"s, false));
    EXPECT_EQ(nul.pieces, (std::vector<std::string>{"A4"}));
}

TEST(ImapCommand, UidSetsJoinRunsAndStayWithinTheirBound)
{
    // The UIDs come unsorted and with 3 twice; they are sorted and deduplicated to
    // 1,2,3,5,9,10,11, and runs of consecutive values become 1:3 and 9:11.
    EXPECT_EQ(uidSets({9, 1, 2, 3, 5, 3, 10, 11}, 100), (std::vector<std::string>{"1:3,5,9:11"}));
    EXPECT_TRUE(uidSets({}, 100).empty());
    // The bound limits the characters of each set: "1,3,5" would be 5 characters, over 3, so the
    // UIDs are split into two sets of 3 characters each.
    EXPECT_EQ(uidSets({1, 3, 5, 7}, 3), (std::vector<std::string>{"1,3", "5,7"}));
    // The largest 32-bit UID is written out in full.
    EXPECT_EQ(uidSets({4294967295u}, 100), (std::vector<std::string>{"4294967295"}));
}
