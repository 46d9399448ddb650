// Each account's last listing, what a new listing holds that it did not, and the text announcing it.
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QStringList>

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
        NewCase{"AllNewAfterAnEmptyMailbox", {}, {message("u1", "En"), message("u2", "To")}, {" En", " To"}}),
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
