// What the client reads from parsed responses: each reader takes the right kinds and ranges and refuses
// the rest.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "imap/ImapData.h"

using namespace imap;

namespace
{
// A failed parse is reported with the input bytes, but the response is still returned so the test
// goes on.
Response parsed(const std::string& bytes)
{
    Response r;
    EXPECT_TRUE(parseResponse(bytes, r)) << bytes;
    return r;
}
} // namespace

TEST(ImapData, CapabilitiesFromTheResponseOrTheCode)
{
    std::vector<std::string> listed;
    // Capability names come back upper-cased, whatever case the server used.
    ASSERT_TRUE(capabilities(parsed("* CAPABILITY IMAP4rev1 auth=plain Move\r\n"), listed));
    EXPECT_EQ(listed, (std::vector<std::string>{"IMAP4REV1", "AUTH=PLAIN", "MOVE"}));
    // The same list is read from a CAPABILITY response code in a tagged OK; listed ends with just
    // these two, so earlier contents are replaced, not appended to.
    ASSERT_TRUE(capabilities(parsed("A1 OK [CAPABILITY IMAP4rev1 UIDPLUS] Logged in\r\n"), listed));
    EXPECT_EQ(listed, (std::vector<std::string>{"IMAP4REV1", "UIDPLUS"}));
    // Refused when there is no capability data at all, or when the data is a parenthesised list
    // instead of atoms.
    EXPECT_FALSE(capabilities(parsed("* OK ready\r\n"), listed));
    EXPECT_FALSE(capabilities(parsed("* CAPABILITY (IMAP4rev1)\r\n"), listed));
}

TEST(ImapData, SearchUidsAreNonZero32BitNumbers)
{
    std::vector<std::uint32_t> uids;
    // UIDs are kept in the order the server sent them, not sorted.
    EXPECT_TRUE(searchUids(parsed("* SEARCH 3 1 4294967295\r\n"), uids));
    EXPECT_EQ(uids, (std::vector<std::uint32_t>{3, 1, 4294967295u}));
    // Zero, 2^32, a non-number and a list are each refused.
    for (const char* bad :
         {"* SEARCH 0\r\n", "* SEARCH 4294967296\r\n", "* SEARCH x\r\n", "* SEARCH (1)\r\n"}) {
        std::vector<std::uint32_t> none;
        EXPECT_FALSE(searchUids(parsed(bad), none)) << bad;
        // On refusal nothing is left in the output vector.
        EXPECT_TRUE(none.empty());
    }
}

TEST(ImapData, AFetchedMessageHoldsEachItemOnceOfItsKind)
{
    FetchedMessage m;
    // Each item name is followed by its value; FLAGS is skipped, and the UID, size and
    // header-section string fill their fields with their has flags set.
    ASSERT_TRUE(fetchedMessage(
        parsed("* 2 FETCH (FLAGS (\\Seen) UID 7 RFC822.SIZE 99 BODY[HEADER.FIELDS (FROM)] \"From: a\")\r\n"),
        m));
    EXPECT_TRUE(m.hasUid && m.hasSize && m.hasHeader);
    EXPECT_EQ(m.uid, 7u);
    EXPECT_EQ(m.size, 99u);
    EXPECT_EQ(m.header, "From: a");
    // The same m is reused and hasHeader comes back false, so each call resets what the previous
    // message set.
    ASSERT_TRUE(fetchedMessage(parsed("* 2 FETCH (FLAGS (\\Seen))\r\n"), m));
    EXPECT_FALSE(m.hasHeader) << "a flag change alone";
    // Refused: an item with no value, a repeated item, UID 0, a UID given as a string, a NIL size,
    // a header given as a list, and message number 0.
    for (const char* bad : {"* 2 FETCH (UID)\r\n", "* 2 FETCH (UID 7 UID 7)\r\n", "* 2 FETCH (UID 0)\r\n",
                            "* 2 FETCH (UID \"7\")\r\n", "* 2 FETCH (RFC822.SIZE NIL)\r\n",
                            "* 2 FETCH (BODY[HEADER.FIELDS (FROM)] (x))\r\n", "* 0 FETCH (UID 7)\r\n"})
        EXPECT_FALSE(fetchedMessage(parsed(bad), m)) << bad;
}

TEST(ImapData, ListEntries)
{
    ListEntry e;
    // Attributes keep their order and case, the quoted delimiter becomes one character, and the
    // name may be a bare atom.
    ASSERT_TRUE(listEntry(parsed("* LIST (\\HasNoChildren \\Trash) \".\" INBOX.Papirkurv\r\n"), e));
    EXPECT_EQ(e.attributes, (std::vector<std::string>{"\\HasNoChildren", "\\Trash"}));
    EXPECT_EQ(e.delimiter, ".");
    EXPECT_EQ(e.name, "INBOX.Papirkurv");
    // A NIL delimiter reads as an empty string, and the name may arrive as a literal.
    ASSERT_TRUE(listEntry(parsed("* LIST () NIL {5}\r\nTrash\r\n"), e));
    EXPECT_EQ(e.delimiter, "");
    EXPECT_EQ(e.name, "Trash");
    // Extension data after the name is accepted.
    ASSERT_TRUE(listEntry(parsed("* LIST () \"/\" Trash (\"CHILDINFO\" (\"SUBSCRIBED\"))\r\n"), e));
    // Refused: an attribute without a backslash, a delimiter of two characters, an empty name, a
    // missing name, and two names.
    for (const char* bad : {"* LIST (Trash) \"/\" x\r\n", "* LIST () \"//\" x\r\n",
                            "* LIST () \"/\" \"\"\r\n", "* LIST () \"/\"\r\n", "* LIST () \"/\" x y\r\n"})
        EXPECT_FALSE(listEntry(parsed(bad), e)) << bad;
}

TEST(ImapData, CodeNumbers)
{
    std::uint32_t n = 0;
    // Only the response code with the given name counts, and its single argument must be a
    // non-zero 32-bit number.
    EXPECT_TRUE(codeNumber(parsed("* OK [UIDVALIDITY 3857529045] ok\r\n"), "UIDVALIDITY", n));
    EXPECT_EQ(n, 3857529045u);
    for (const char* bad :
         {"* OK [UIDVALIDITY 0] x\r\n", "* OK [UIDVALIDITY 4294967296] x\r\n", "* OK [UIDVALIDITY] x\r\n",
          "* OK [UIDNEXT 5] x\r\n", "* OK [UIDVALIDITY 1 2] x\r\n"})
        EXPECT_FALSE(codeNumber(parsed(bad), "UIDVALIDITY", n)) << bad;
}
