/*
 * Tests two lookups that follow a remembered message or account into fresh data.
 * `findCurrentNumber` looks for a stored identity in a new listing of numbered messages and gives
 * that message's current number, or nothing. It follows the unique id when the identity has one.
 * Otherwise it needs exactly one message in the same account with the same Message-ID digest, size
 * and header digest. `accountRow` scans a table of cells, read through a small `AccountCells` made
 * of a map, for the first row whose server and user match exactly.
 */
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <utility>

#include "check/MessageLines.h"
#include "config/AccountFile.h"

namespace
{
const MailAccount kHome{"127.0.0.2", "ole", "pw"};
const MailAccount kWork{"127.0.0.3", "ole", "pw"};

// An identity known by unique id alone: no Message-ID or header digest, and no size set.
MessageIdentity byUid(const MailAccount& a, int n, const std::string& uid)
{
    MessageIdentity m;
    m.account = std::make_shared<const MailAccount>(a);
    m.number = n;
    m.uid = uid;
    return m;
}

// An identity without a unique id. Every such message has the same sender, so only the Message-ID,
// the size and the subject tell them apart.
MessageIdentity byHeaders(const MailAccount& a, int n, const std::string& id, int bytes,
                          const std::string& subject = " Hej")
{
    MessageIdentity m;
    m.account = std::make_shared<const MailAccount>(a);
    m.number = n;
    m.messageId = messageIdDigest(id);
    m.bytes = bytes;
    m.headers = headerDigest(" ole@example.dk", subject);
    return m;
}
} // namespace

TEST(CurrentNumber, FollowsTheUniqueIdAcrossRenumbering)
{
    // Message "b" was number 2; another client deleted number 1, so it is number 1 now.
    const std::vector<MessageIdentity> now = {byUid(kHome, 1, "b"), byUid(kHome, 2, "c")};
    // The stored number 2 is ignored; the uid "b" is found at number 1. The account is a
    // separately made shared pointer, so accounts match by value, not by pointer.
    EXPECT_EQ(findCurrentNumber(byUid(kHome, 2, "b"), now), 1);
    EXPECT_EQ(findCurrentNumber(byUid(kHome, 1, "a"), now), std::nullopt) << "gone: delete nothing";
    // The uid "b" exists, but in kHome's listing: the account must match as well as the id.
    EXPECT_EQ(findCurrentNumber(byUid(kWork, 1, "b"), now), std::nullopt) << "another account's message";
}

TEST(CurrentNumber, WithoutUniqueIdsNeedsOneExactHeaderMatch)
{
    const std::vector<MessageIdentity> now = {byHeaders(kHome, 1, " <1@x>\r\n", 300),
                                              byHeaders(kHome, 2, " <2@x>\r\n", 300),
                                              byHeaders(kHome, 3, "", 500), byHeaders(kHome, 4, "", 500)};
    // The stored number 7 plays no part. The Message-ID " <1@x>"… digest " <2@x>", size 300 and
    // the headers all agree with number 2.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 7, " <2@x>\r\n", 300), now), 2);
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 2, " <2@x>\r\n", 301), now), std::nullopt) << "size differs";
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 2, " <2@x>\r\n", 300, " Other"), now), std::nullopt);
    // Numbers 3 and 4 share an empty Message-ID, size 500 and the same headers, so neither is
    // chosen.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 3, "", 500), now), std::nullopt) << "two alike: ambiguous";
    // A listing with ids never matches a line without one, and the other way round.
    EXPECT_EQ(findCurrentNumber(byHeaders(kHome, 1, " <1@x>\r\n", 300), {byUid(kHome, 1, "a")}),
              std::nullopt);
}

namespace
{
// An account table of cells alone.
class Cells : public AccountCells
{
public:
    // A cell never set reads as an empty string, so rows left unfilled look blank.
    std::string Cell(int column, int row) const override
    {
        const auto it = m_cells.find({column, row});
        return it == m_cells.end() ? std::string() : it->second;
    }
    void SetCell(int column, int row, const std::string& text) override { m_cells[{column, row}] = text; }

private:
    std::map<std::pair<int, int>, std::string> m_cells;
};
} // namespace

TEST(AccountRow, IsTheFirstRowThatNamesTheServerAndUser)
{
    Cells cells;
    const auto fill = [&](int row, const std::string& server, const std::string& user) {
        cells.SetCell(ColServer, row, server);
        cells.SetCell(ColUser, row, user);
        cells.SetCell(ColPassword, row, "pw" + std::to_string(row));
    };
    fill(2, "127.0.0.2", "kaj");
    fill(4, "127.0.0.3", "ole");
    fill(6, "127.0.0.2", "ole");
    fill(10, "127.0.0.2", "ole");
    // The identity's own password plays no part: a stored one has none.
    EXPECT_EQ(accountRow(cells, MailAccount{"127.0.0.2", "ole", ""}), 6);
    // The password "other" differs from row 4's "pw4", yet row 4 is found.
    EXPECT_EQ(accountRow(cells, MailAccount{"127.0.0.3", "ole", "other"}), 4);
    EXPECT_EQ(accountRow(cells, MailAccount{"127.0.0.2", "kaj", ""}), 2);
    EXPECT_EQ(accountRow(cells, MailAccount{"127.0.0.2", "Ole", ""}), 0) << "user names are compared exactly";
    EXPECT_EQ(accountRow(cells, MailAccount{"127.0.0.4", "ole", ""}), 0);
    fill(11, "127.0.0.4", "ole");
    // Row 11 holds a match but lies outside the rows searched, so the lookup still gives 0.
    EXPECT_EQ(accountRow(cells, MailAccount{"127.0.0.4", "ole", ""}), 0) << "the table has ten rows";
}
