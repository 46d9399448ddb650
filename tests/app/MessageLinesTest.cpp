/*
 * Tests the two routines that tie a remembered mail message to a fresh POP3 listing. parseUidlLine
 * reads one UIDL line into a message number and a unique id, and rejects anything malformed.
 * findCurrentNumber looks for a remembered MessageIdentity among the identities now listed for the
 * same account, and returns its present number or nothing. byUid and byHeaders build the two kinds
 * of identity: by unique id, or, for servers without ids, by the raw Message-ID, size, sender and
 * subject, with their leading space and CRLF kept.
 */
#include <gtest/gtest.h>

#include "app/MessageLines.h"

namespace
{
// The two accounts differ only in host, so a match must look at the account as well as the id.
const MailAccount kHome{"127.0.0.2", "ole", "pw"};
const MailAccount kWork{"127.0.0.3", "ole", "pw"};

MessageIdentity byUid(const MailAccount& a, int n, const std::string& uid)
{
    MessageIdentity m;
    m.account = a;
    m.number = n;
    m.uid = uid;
    return m;
}

MessageIdentity byHeaders(const MailAccount& a, int n, const std::string& id, int bytes,
                          const std::string& subject = " Hej")
{
    MessageIdentity m;
    m.account = a;
    m.number = n;
    m.messageId = id;
    m.bytes = bytes;
    m.from = " ole@example.dk";
    m.subject = subject;
    return m;
}
} // namespace

TEST(UidlLine, AcceptsOnlyWellFormedEntries)
{
    struct Case
    {
        std::string line;
        bool ok;
        int number;
        std::string uid;
    };
    // A line must be a positive decimal number, a single space, and one id token of 1 to 70
    // characters. So 70 'u's pass and 71 fail, and leading spaces, a second token and the lone "."
    // that ends a listing are all rejected.
    const std::vector<Case> cases = {
        {"1 whqtswO00WBw418f9t5JxYwZ", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"12 a", true, 12, "a"},
        {"0 a", false, 0, ""},
        {"-1 a", false, 0, ""},
        {"x a", false, 0, ""},
        {"3", false, 0, ""},
        {"3 ", false, 0, ""},
        {" 3 a", false, 0, ""},
        {"3 a b", false, 0, ""},
        {"3 " + std::string(71, 'u'), false, 0, ""},
        {"3 " + std::string(70, 'u'), true, 3, std::string(70, 'u')},
        {".", false, 0, ""},
    };
    for (const Case& c : cases) {
        int n = 0;
        std::string uid;
        EXPECT_EQ(parseUidlLine(c.line, n, uid), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(n, c.number);
            EXPECT_EQ(uid, c.uid);
        }
    }
}

TEST(CurrentNumber, FollowsTheUniqueIdAcrossRenumbering)
{
    // Message "b" was number 2; another client deleted number 1, so it is number 1 now.
    const std::vector<MessageIdentity> now = {byUid(kHome, 1, "b"), byUid(kHome, 2, "c")};
    // "b" was remembered as number 2 but is listed as 1 now. The result follows the id, not the
    // old number.
    EXPECT_EQ(findCurrentNumber(byUid(kHome, 2, "b"), now), 1);
    EXPECT_EQ(findCurrentNumber(byUid(kHome, 1, "a"), now), std::nullopt) << "gone: delete nothing";
    EXPECT_EQ(findCurrentNumber(byUid(kWork, 1, "b"), now), std::nullopt) << "another account's message";
}

TEST(CurrentNumber, WithoutUniqueIdsNeedsOneExactHeaderMatch)
{
    const std::vector<MessageIdentity> now = {byHeaders(kHome, 1, " <1@x>\r\n", 300),
                                              byHeaders(kHome, 2, " <2@x>\r\n", 300),
                                              byHeaders(kHome, 3, "", 500), byHeaders(kHome, 4, "", 500)};
    // The remembered number 7 is not in the listing at all. The headers and size alone pick entry
    // 2.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 7, " <2@x>\r\n", 300), now), 2);
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 2, " <2@x>\r\n", 301), now), std::nullopt) << "size differs";
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 2, " <2@x>\r\n", 300, " Other"), now), std::nullopt);
    // Entries 3 and 4 have the same empty id, size and headers. With two candidates there is no
    // answer, so nothing gets deleted by a guess.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 3, "", 500), now), std::nullopt) << "two alike: ambiguous";
    // A listing with ids never matches a line without one, and the other way round.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 1, " <1@x>\r\n", 300), {byUid(kHome, 1, "a")}),
              std::nullopt);
}
