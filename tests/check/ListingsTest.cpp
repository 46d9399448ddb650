// Each account's last listing, what a new listing holds that it did not, and the text announcing it.
#include <cstdint>
#include <functional>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include <QStringList>

#include "check/ListingMatch.h"
#include "check/Listings.h"
#include "check/NewMail.h"

namespace
{
// A message by unique id (uid not empty) or by its headers alone.
ListedMessage message(const std::string& uid, const std::string& subject, const std::string& from = " a@x")
{
    ListedMessage m;
    m.identity.uid = uid;
    m.identity.messageId = messageIdDigest("<" + subject + "@x>\r\n");
    m.identity.headers = headerDigest(from, " " + subject);
    m.identity.bytes = 300;
    m.fromText = from;
    m.subjectText = " " + subject;
    return m;
}

ListedMessage sized(ListedMessage m, int bytes)
{
    m.identity.bytes = bytes;
    return m;
}

AccountListing listing(const std::vector<ListedMessage>& messages)
{
    AccountListing made;
    for (const ListedMessage& m : messages)
        made.add(m);
    return made;
}

std::vector<std::string> subjects(const std::vector<const ListedMessage*>& messages)
{
    std::vector<std::string> found;
    for (const ListedMessage* m : messages)
        found.push_back(m->subjectText);
    return found;
}

struct NewCase
{
    const char* name;
    std::vector<ListedMessage> before;
    std::vector<ListedMessage> now;
    std::vector<std::string> fresh; // subjects, in the new listing's order
};

std::ostream& operator<<(std::ostream& out, const NewCase& c)
{
    return out << c.name;
}

class NewSince : public ::testing::TestWithParam<NewCase>
{
};
} // namespace

TEST_P(NewSince, FindsExactlyTheMessagesThatArrived)
{
    const NewCase& c = GetParam();
    const AccountListing before = listing(c.before);
    const AccountListing now = listing(c.now);
    EXPECT_EQ(subjects(now.newSince(before)), c.fresh);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NewSince,
    ::testing::Values(
        NewCase{"NothingNew",
                {message("u1", "En"), message("u2", "To")},
                {message("u1", "En"), message("u2", "To")},
                {}},
        NewCase{"ByUniqueIdWhateverTheNumbers",
                {message("u1", "En"), message("u2", "To")},
                {message("u2", "To"), message("u3", "Tre"), message("u4", "Fire")},
                {" Tre", " Fire"}},
        NewCase{"SameHeadersButANewUniqueIdIsNew",
                {message("u1", "En")},
                {message("u1", "En"), message("u9", "En")},
                {" En"}},
        NewCase{"ByHeadersWithoutUniqueIds",
                {message("", "En"), message("", "To")},
                {message("", "To"), message("", "Tre")},
                {" Tre"}},
        NewCase{"ASecondCopyIsNew", {message("", "En")}, {message("", "En"), message("", "En")}, {" En"}},
        NewCase{"ADifferentSenderIsAnotherMessage",
                {message("", "En", " a@x")},
                {message("", "En", " b@x")},
                {" En"}},
        NewCase{"UniqueIdsThatCameLaterMatchByHeaders",
                {message("", "En")},
                {message("u1", "En"), message("u2", "To")},
                {" To"}},
        NewCase{"AllNewAfterAnEmptyMailbox", {}, {message("u1", "En"), message("u2", "To")}, {" En", " To"}},
        // A server that rewrites its mailbox after a session (adding headers of its own) changes the
        // sizes of the messages it keeps; a unique id names one message for as long as it exists.
        NewCase{"AUniqueIdWhoseSizeChangedIsTheSameMessage",
                {message("u1", "En"), message("u2", "To")},
                {sized(message("u1", "En"), 297), sized(message("u2", "To"), 297), message("u3", "Tre")},
                {" Tre"}},
        NewCase{"AUniqueIdGivenTwiceStandsForTwoMessages",
                {message("u1", "En"), message("u1", "En")},
                {message("u1", "En"), message("u1", "En"), message("u1", "En")},
                {" En"}},
        // An IMAP mailbox's ids are UIDVALIDITY/UID: a new UIDVALIDITY holds the same mail under new ids,
        // matched by Message-ID, size and headers then.
        NewCase{"ANewUidValidityHoldsTheSameMailByHeaders",
                {message("7/1", "En"), message("7/2", "To")},
                {message("9/1", "En"), sized(message("9/2", "To"), 301), message("9/3", "Tre")},
                {" To", " Tre"}},
        NewCase{"UnderTheSameUidValidityANewUidIsNew",
                {message("7/1", "En")},
                {message("7/1", "En"), message("7/5", "En")},
                {" En"}},
        NewCase{"IdsOfThatFormBesideOtherIdsAreNotRenumbered",
                {message("7/1", "En"), message("u2", "To")},
                {message("9/1", "En")},
                {" En"}}),
    [](const auto& info) { return std::string(info.param.name); });

namespace
{
// The rule itself, message by message against every message before: a unique id matches the first free
// message of before with that id, whatever its size; else the first free one with the same headers,
// where either side has no id. What it gives is the new messages' places in now.
std::vector<std::size_t> newByTheRule(const std::vector<ListedMessage>& before,
                                      const std::vector<ListedMessage>& now)
{
    std::vector<bool> taken(before.size(), false);
    const auto take = [&](const std::function<bool(const MessageIdentity&)>& fits) {
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (!taken[i] && fits(before[i].identity)) {
                taken[i] = true;
                return true;
            }
        }
        return false;
    };
    std::vector<std::size_t> fresh;
    for (std::size_t at = 0; at < now.size(); ++at) {
        const MessageIdentity& m = now[at].identity;
        if (!m.uid.empty() && take([&](const MessageIdentity& old) { return old.uid == m.uid; }))
            continue;
        if (!take([&](const MessageIdentity& old) {
                return (old.uid.empty() || m.uid.empty()) && sameHeaders(old, m);
            }))
            fresh.push_back(at);
    }
    return fresh;
}
} // namespace

// Small listings drawn from few ids, headers and sizes, so that every mix meets: ids given twice, ids
// that come and go, copies, sizes that change under an id.
TEST(NewSince, AgreesWithTheRuleOnEveryMixOfIdsHeadersAndSizes)
{
    std::mt19937 random(1939);
    const auto draw = [&](unsigned most) {
        std::vector<ListedMessage> messages(random() % (most + 1));
        for (ListedMessage& m : messages) {
            const char* uids[] = {"", "", "a", "b", "c"};
            m = sized(message(uids[random() % 5], random() % 2 ? "En" : "To", random() % 2 ? " a@x" : " b@x"),
                      random() % 2 ? 300 : 366);
        }
        return messages;
    };
    for (int trial = 0; trial < 20000; ++trial) {
        const std::vector<ListedMessage> before = draw(6);
        const std::vector<ListedMessage> now = draw(7);
        const AccountListing nowListing = listing(now);
        std::vector<std::size_t> found;
        for (const ListedMessage* m : nowListing.newSince(listing(before)))
            found.push_back(static_cast<std::size_t>(m - nowListing.messages().data()));
        ASSERT_EQ(found, newByTheRule(before, now)) << "trial " << trial;
    }
}

namespace
{
constexpr int kVast = 100000;

// Message i of a vast mailbox: its unique id (none where uid is empty), its headers and its size.
ListedMessage numbered(int i, const std::string& uid, const std::string& subject, int bytes = 300)
{
    ListedMessage m = message(uid.empty() ? "" : uid + std::to_string(i), subject + std::to_string(i));
    m.identity.bytes = bytes;
    return m;
}

struct VastCase
{
    const char* name;
    std::function<ListedMessage(int)> before;
    std::function<ListedMessage(int)> now;
    // The messages now: kVast, or one more.
    int nowCount;
    std::size_t fresh;
};

std::ostream& operator<<(std::ostream& out, const VastCase& c)
{
    return out << c.name;
}

class VastListing : public ::testing::TestWithParam<VastCase>
{
};
} // namespace

// However a server numbers, names or resizes the messages of a vast mailbox, finding the news looks at
// a few messages of the last listing per message (at most three per message of either listing), never
// at every one of them.
TEST_P(VastListing, IsMatchedWithinABoundOfComparisons)
{
    const VastCase& c = GetParam();
    AccountListing before;
    for (int i = 0; i < kVast; ++i)
        before.add(c.before(i));
    AccountListing now;
    for (int i = 0; i < c.nowCount; ++i)
        now.add(c.now(i));
    const std::uint64_t start = listingComparisons();
    EXPECT_EQ(now.newSince(before).size(), c.fresh);
    // Each unmatched message held against every message before would take some 10^10 looks here.
    EXPECT_LE(listingComparisons() - start, 3 * (before.messages().size() + now.messages().size()));
}

INSTANTIATE_TEST_SUITE_P(
    Listings, VastListing,
    ::testing::Values(VastCase{"UnchangedWithoutUidl", [](int i) { return numbered(i, "", "Emne "); },
                               [](int i) { return numbered(i, "", "Emne "); }, kVast, 0},
                      VastCase{"HeadersVaryWithoutUidl", [](int i) { return numbered(i, "", "Emne "); },
                               [](int i) { return numbered(i, "", "Andet emne "); }, kVast, kVast},
                      VastCase{"UniqueIdsRotated", [](int i) { return numbered(i, "a", "Emne "); },
                               [](int i) { return numbered(i, "b", "Emne "); }, kVast, kVast},
                      VastCase{"UniqueIdsGoneAway", [](int i) { return numbered(i, "a", "Emne "); },
                               [](int i) { return numbered(i, "", "Emne "); }, kVast, 0},
                      VastCase{"SizesChangedUnderTheSameUniqueIds",
                               [](int i) { return numbered(i, "a", "Emne "); },
                               [](int i) { return numbered(i, "a", "Emne ", 366); }, kVast, 0},
                      VastCase{"AllAlikeWithoutUidlAndOneMore", [](int) { return message("", "Ens"); },
                               [](int) { return message("", "Ens"); }, kVast + 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ListingRecord, KeepsTheLastListingPerAccountAndFindsByUniqueId)
{
    ListingRecord record;
    const AccountKey home{"127.0.0.2", 110, "ole"};
    EXPECT_EQ(record.last(home), nullptr);
    record.keep(home, listing({message("u1", "En")}));
    record.keep(home, listing({message("u2", "To"), message("", "Tre")}));
    for (const AccountKey& other : {AccountKey{"127.0.0.3", 110, "ole"}, AccountKey{"127.0.0.2", 995, "ole"},
                                    AccountKey{"127.0.0.2", 110, "kaj"}})
        EXPECT_EQ(record.last(other), nullptr);
    const AccountListing* kept = record.last(home);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->messages().size(), 2u);
    EXPECT_EQ(kept->findUid("u1"), nullptr) << "replaced, not merged";
    ASSERT_NE(kept->findUid("u2"), nullptr);
    EXPECT_EQ(kept->findUid("u2")->subjectText, " To");
    EXPECT_EQ(kept->findUid(""), nullptr) << "a message without an id is not found by one";
}

TEST(NewMailBody, NamesFiveThenCountsAndEscapesMarkup)
{
    struct Case
    {
        int messages;
        QString expected;
    };
    std::vector<ListedMessage> all;
    for (int i = 1; i <= 7; ++i)
        all.push_back(message("u" + std::to_string(i), "Emne " + std::to_string(i), " S\xC3\xB8ren <s@x>"));
    const QString named = QStringLiteral("S\u00f8ren &lt;s@x&gt;: Emne %1");
    const auto lines = [](const std::vector<QString>& each) {
        return QStringList(each.begin(), each.end()).join(u'\n');
    };
    const std::vector<Case> cases = {
        {1, named.arg(1)},
        {2, lines({named.arg(1), named.arg(2)})},
        {5, lines({named.arg(1), named.arg(2), named.arg(3), named.arg(4), named.arg(5)})},
        {6, lines({named.arg(1), named.arg(2), named.arg(3), named.arg(4), named.arg(5),
                   QStringLiteral("og 1 flere")})},
        {7, lines({named.arg(1), named.arg(2), named.arg(3), named.arg(4), named.arg(5),
                   QStringLiteral("og 2 flere")})},
    };
    for (const Case& c : cases) {
        std::vector<const ListedMessage*> arrived;
        for (int i = 0; i < c.messages; ++i)
            arrived.push_back(&all[static_cast<std::size_t>(i)]);
        EXPECT_EQ(newMailBody(arrived), c.expected) << c.messages << " messages";
    }

    ListedMessage markup = message("u1", "<b>Tilbud</b> & mere", " \"A&B\" <ab@x>");
    EXPECT_EQ(newMailBody({&markup}),
              QStringLiteral("\"A&amp;B\" &lt;ab@x&gt;: &lt;b&gt;Tilbud&lt;/b&gt; &amp; mere"));
}
