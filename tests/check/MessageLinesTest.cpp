#include <gtest/gtest.h>

#include "check/MessageLines.h"

namespace
{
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

TEST(CurrentNumber, FollowsTheUniqueIdAcrossRenumbering)
{
    // Message "b" was number 2; another client deleted number 1, so it is number 1 now.
    const std::vector<MessageIdentity> now = {byUid(kHome, 1, "b"), byUid(kHome, 2, "c")};
    EXPECT_EQ(findCurrentNumber(byUid(kHome, 2, "b"), now), 1);
    EXPECT_EQ(findCurrentNumber(byUid(kHome, 1, "a"), now), std::nullopt) << "gone: delete nothing";
    EXPECT_EQ(findCurrentNumber(byUid(kWork, 1, "b"), now), std::nullopt) << "another account's message";
}

TEST(CurrentNumber, WithoutUniqueIdsNeedsOneExactHeaderMatch)
{
    const std::vector<MessageIdentity> now = {byHeaders(kHome, 1, " <1@x>\r\n", 300),
                                              byHeaders(kHome, 2, " <2@x>\r\n", 300),
                                              byHeaders(kHome, 3, "", 500), byHeaders(kHome, 4, "", 500)};
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 7, " <2@x>\r\n", 300), now), 2);
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 2, " <2@x>\r\n", 301), now), std::nullopt) << "size differs";
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 2, " <2@x>\r\n", 300, " Other"), now), std::nullopt);
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 3, "", 500), now), std::nullopt) << "two alike: ambiguous";
    // A listing with ids never matches a line without one, and the other way round.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 1, " <1@x>\r\n", 300), {byUid(kHome, 1, "a")}),
              std::nullopt);
}
