// The frames between the program and a check helper: every message comes back as it was sent, the
// account's password travels in the order alone, and a peer's bytes that break the format in any way
// are a breach, never a message.
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "check/CheckProtocol.h"
#include "tests/support/common/CaseName.h"

using namespace checkprotocol;

namespace
{
// Four bytes, most significant first: 258 gives 00 00 01 02, and 0xFFFFFFFE is also how -2
// travels.
std::string u32(std::uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// A text on the wire: its byte count as a u32, then its bytes.
std::string text(const std::string& t)
{
    return u32(static_cast<std::uint32_t>(t.size())) + t;
}

// Built the same way as text(), but named for a whole frame: a length header and then the payload.
std::string framed(const std::string& payload)
{
    return u32(static_cast<std::uint32_t>(payload.size())) + payload;
}

std::string payloadOf(const std::string& frame)
{
    // Drops the four-byte length header, which is the form the decoders take.
    return frame.substr(4);
}

// Bytes that are no text of any code page, and a NUL inside.
const std::string kBinary("\xFF\xFE\r\n\0\x80 S\xC3\xB8ren", 12);

MessageIdentity identity(int number, const std::string& uid, const std::string& subject)
{
    MessageIdentity m;
    m.number = number;
    m.uid = uid;
    m.messageId = messageIdDigest(" <" + subject + "@x>");
    m.headers = headerDigest(" =?utf-8?q?S=C3=B8ren?= <s@x>", " " + subject);
    // Sizes vary with the number: 7 gives 1207, 2147483647 gives 1847, and -1 gives 1199, because
    // -1 % 1000 is -1 in C++.
    m.bytes = 1200 + number % 1000;
    return m;
}

ListedMessage listed(int number, const std::string& uid, const std::string& subject)
{
    // The identity, then the sender and subject texts, each keeping the space that follows the
    // header's colon.
    return ListedMessage{identity(number, uid, subject), " S\xC3\xB8ren <s@x>", " " + subject};
}

std::shared_ptr<const AccountListing> listing(const std::vector<ListedMessage>& messages)
{
    auto made = std::make_shared<AccountListing>();
    for (const ListedMessage& m : messages)
        made->add(m);
    return made;
}

AccountOrder fullOrder()
{
    AccountOrder order;
    order.server = "pop3s://127.0.0.130:995";
    order.user = "ole@firma";
    order.password = "l\xC3\xB8sen\0x";
    order.mostListed = 250;
    order.timeOut = 30000;
    // A negative timeout, so the round trip must carry numbers with their sign.
    order.connectTimeOut = -1;
    order.readLnTimeOut = 120000;
    order.unaskedCertificateFailure = "Certifikatet er ikke godkendt.";
    order.stlsRemembered = true;
    // One certificate word is empty, so an empty text must round-trip inside a list.
    order.certificates = {{"ab12", true}, {"cd34", false}, {"", false}};
    order.earlier =
        listing({listed(1, "u1", "En"), listed(2, "", "Uden id"), listed(3, "u3", kBinary), ListedMessage{}});
    order.earlierStored = true;
    return order;
}

struct ToHelperCase
{
    const char* name;
    ToHelper message;
};

std::ostream& operator<<(std::ostream& out, const ToHelperCase& c)
{
    return out << c.name;
}

struct FromHelperCase
{
    const char* name;
    FromHelper message;
};

std::ostream& operator<<(std::ostream& out, const FromHelperCase& c)
{
    return out << c.name;
}

std::vector<ToHelperCase> toHelperCases()
{
    AccountOrder unstored = fullOrder();
    unstored.earlierStored = false;
    unstored.stlsRemembered = false;
    AccountOrder emptyEarlier = fullOrder();
    // An earlier listing that is present but empty, unlike AccountOrder{}, where there is none;
    // the encoding tells the two apart by a flag byte.
    emptyEarlier.earlier = std::make_shared<const AccountListing>();
    return {
        {"Hello", Hello{}},
        {"HelloOfAnotherVersion", Hello{0xFFFFFFFE}},
        {"FirstOrderWithNothing", AccountOrder{}},
        {"OrderWithCertificatesAndEarlierListing", fullOrder()},
        {"OrderWithEmptyEarlierListing", emptyEarlier},
        {"OrderOfAListingOfThisRun", unstored},
        {"AnswerTrust", Answer{true}},
        {"AnswerRefuse", Answer{false}},
        {"WatchOrderWithNothing", WatchOrder{}},
        {"WatchOrderOfAFullOrder", WatchOrder{fullOrder(), 1740000, 2000, 300000}},
    };
}

std::vector<FromHelperCase> fromHelperCases()
{
    // The rows push edges: the largest int as a message number, -1 and binary bytes, empty texts,
    // a negative listed count and every combination of the flags.
    return {
        {"Hello", Hello{}},
        {"HelloOfAnotherVersion", Hello{kVersion + 1}},
        {"LineWithoutMessage", Line{"No Messages", std::nullopt}},
        {"LineOfAMessage", Line{" S\xC3\xB8ren  Hej", listed(7, "uid-7", "Hej")}},
        {"LineOfAnArrivedMessage", Line{" S\xC3\xB8ren  Ny", listed(8, "uid-8", "Ny"), true}},
        {"LineOfAMessageWithoutUid", Line{"x", listed(2147483647, "", "Uden id")}},
        {"LineOfBinaryBytes", Line{kBinary, ListedMessage{identity(-1, kBinary, kBinary), kBinary, ""}}},
        {"LineOfTheLeastMessage", Line{"", ListedMessage{}}},
        {"LoggedInWithoutDelay", LoggedIn{0}},
        {"LoggedInWithDelay", LoggedIn{900}},
        {"LoggedInWithTheDelayAfterTheLogIn", LoggedIn{900, true, false}},
        {"RefusedWithLoginDelay", LoggedIn{60, false, true}},
        {"Question", Question{"Certifikatet for \xE6\xF8\xE5 er ukendt.", "127.0.0.131:995", "0a1b2c"}},
        {"StlsOffered", StlsOffered{"127.0.0.131:110"}},
        {"ListedNothing", Listed{0, {}}},
        {"ListedMessages", Listed{3, {}}},
        {"ListedNegativeCount", Listed{-5, {}}},
        {"ListedWithAlerts", Listed{1, {"Vedligehold i nat", "", kBinary}}},
        {"FailedAtOnce", Failed{"-ERR [AUTH] Forkert adgangskode", FailureUrgency::AtOnce}},
        {"FailedMayPass", Failed{kBinary, FailureUrgency::MayPass}},
        {"FailedTokenRefused", Failed{"Serveren afviste adgangstokenet", FailureUrgency::AtOnce, true}},
        {"Alive", Alive{}},
        {"NoIdle", NoIdle{}},
    };
}

class ToHelperRoundTrip : public ::testing::TestWithParam<ToHelperCase>
{
};

class FromHelperRoundTrip : public ::testing::TestWithParam<FromHelperCase>
{
};

// The frame's length is its payload's; every shorter payload is cut short, and a byte more is left over.
template <class Decode> void expectExactFrame(const std::string& frame, Decode decode)
{
    // Four bytes of length plus at least the type byte.
    ASSERT_GE(frame.size(), 5u);
    EXPECT_EQ(frame.substr(0, 4), u32(static_cast<std::uint32_t>(frame.size() - 4)));
    const std::string payload = payloadOf(frame);
    // Every proper prefix of the payload, including the empty one, has to be refused rather than
    // read with defaults.
    for (std::size_t size = 0; size < payload.size(); ++size)
        EXPECT_THROW(decode(payload.substr(0, size)), ProtocolError) << "cut to " << size << " bytes";
    EXPECT_THROW(decode(payload + '\0'), ProtocolError) << "a byte left over";
}
} // namespace

TEST_P(ToHelperRoundTrip, ComesBackAsSentAndReadExactly)
{
    const std::string frame = encode(GetParam().message);
    // Whole variants are compared, so the kind of message and every field must survive the round
    // trip.
    EXPECT_TRUE(decodeToHelper(payloadOf(frame)) == GetParam().message);
    expectExactFrame(frame, decodeToHelper);
}

INSTANTIATE_TEST_SUITE_P(CheckProtocol, ToHelperRoundTrip, ::testing::ValuesIn(toHelperCases()), CaseName());

TEST_P(FromHelperRoundTrip, ComesBackAsSentAndReadExactly)
{
    const std::string frame = encode(GetParam().message);
    EXPECT_TRUE(decodeFromHelper(payloadOf(frame)) == GetParam().message);
    expectExactFrame(frame, decodeFromHelper);
}

INSTANTIATE_TEST_SUITE_P(CheckProtocol, FromHelperRoundTrip, ::testing::ValuesIn(fromHelperCases()),
                         CaseName());

// The bytes as docs/ARCHITECTURE.md shows them: a helper of another build reads them so.
TEST(CheckProtocol, FramesHoldTheDocumentedBytes)
{
    // The same hello bytes go in both directions: a type letter, four more fixed bytes and the
    // version.
    const std::string hello = framed("HBRVK" + u32(kVersion));
    EXPECT_EQ(encode(ToHelper{Hello{}}), hello);
    EXPECT_EQ(encode(FromHelper{Hello{}}), hello);
    EXPECT_EQ(encode(ToHelper{Answer{true}}), framed("T\1"));
    EXPECT_EQ(encode(FromHelper{Alive{}}), framed("K"));
    // After the delay, written as a u32 in two's complement, come the after-log-in flag and then
    // the refused flag.
    EXPECT_EQ(encode(FromHelper{LoggedIn{-2, true, false}}), framed("I" + u32(0xFFFFFFFE) + '\1' + '\0'));
    // The urgency byte is 1 for MayPass and 0 for AtOnce, and the token-refused flag follows it.
    EXPECT_EQ(encode(FromHelper{Failed{"x", FailureUrgency::MayPass}}),
              framed("F" + text("x") + '\1' + '\0'));
    EXPECT_EQ(encode(FromHelper{Failed{"x", FailureUrgency::AtOnce, true}}),
              framed("F" + text("x") + '\0' + '\1'));
    EXPECT_EQ(encode(FromHelper{StlsOffered{"h:1"}}), framed("S" + text("h:1")));
    EXPECT_EQ(encode(FromHelper{Question{"q", "h:1", "ab"}}),
              framed("Q" + text("q") + text("h:1") + text("ab")));
    // A line without a message has its message flag at 0 and no arrived flag after it.
    EXPECT_EQ(encode(FromHelper{Line{"t", std::nullopt}}), framed("L" + text("t") + '\0'));
    MessageIdentity m;
    m.number = 3;
    m.uid = "u";
    m.messageId = messageIdDigest("<m>");
    m.headers = headerDigest("f", "s");
    m.bytes = 12;
    // Digests travel as their 32 raw bytes.
    const auto bytesOf = [](const HeaderDigest& d) {
        return std::string(reinterpret_cast<const char*>(d.data()), 32);
    };
    // Number, uid, the two digests and the size: 4 + 4 + 32 + 32 + 4 = 76 bytes when the uid is
    // empty, plus the sender's and subject's length words, which gives the 84 bytes of
    // kLeastMessage.
    const std::string identityBytes =
        u32(3) + text("u") + bytesOf(m.messageId) + bytesOf(m.headers) + u32(12);
    EXPECT_EQ(encode(FromHelper{Line{"t", ListedMessage{m, "F", "S"}}}),
              framed("L" + text("t") + '\1' + identityBytes + text("F") + text("S") + '\0'));
    EXPECT_EQ(encode(FromHelper{Line{"t", ListedMessage{m, "F", "S"}, true}}),
              framed("L" + text("t") + '\1' + identityBytes + text("F") + text("S") + '\1'));
    // The listed count, then the count of alerts, then each alert as a text.
    EXPECT_EQ(encode(FromHelper{Listed{1, {}}}), framed("D" + u32(1) + u32(0)));
    EXPECT_EQ(encode(FromHelper{Listed{1, {"a", "bc"}}}),
              framed("D" + u32(1) + u32(2) + text("a") + text("bc")));
    AccountOrder order;
    order.server = "s";
    order.user = "u";
    order.password = "p";
    order.accessToken = "t";
    order.mostListed = 1;
    order.timeOut = 2;
    order.connectTimeOut = 3;
    order.readLnTimeOut = 4;
    order.unaskedCertificateFailure = "n";
    order.stlsRemembered = true;
    order.certificates = {{"c", true}};
    order.earlier = std::make_shared<const AccountListing>();
    // After mostListed stands a zero word that no field set here fills; the tail reads the stls
    // flag, the certificate count, each word with its trusted byte, the earlier-listing flag with
    // its message count, and earlierStored.
    EXPECT_EQ(encode(ToHelper{order}),
              framed("A" + text("s") + text("u") + text("p") + text("t") + u32(1) + u32(0) + u32(2) + u32(3) +
                     u32(4) + text("n") + '\1' + u32(1) + text("c") + '\1' + '\1' + u32(0) + '\0'));
}

TEST(CheckProtocol, AMessagesAccountNeverTravels)
{
    MessageIdentity secret = identity(1, "u1", "En");
    secret.account =
        std::make_shared<const MailAccount>(MailAccount{"mailhost-of-ole", "user-ole", "hemmelig-kode"});
    AccountOrder order = fullOrder();
    order.earlier = listing({ListedMessage{secret, "f", "s"}});
    const std::vector<std::string> frames = {
        encode(ToHelper{order}),
        encode(FromHelper{Line{"En", ListedMessage{secret, "f", "s"}}}),
    };
    // No frame may hold the host, the user or the password of the message's account.
    for (const std::string& frame : frames)
        for (const std::string& part : {secret.account->host, secret.account->user, secret.account->password})
            EXPECT_EQ(frame.find(part), std::string::npos) << part;

    const auto line = std::get<Line>(decodeFromHelper(payloadOf(frames[1])));
    ASSERT_TRUE(line.message);
    // An account that does not travel comes back as null, not as some other account.
    EXPECT_EQ(line.message->identity.account, nullptr);
    EXPECT_EQ(line.message->identity.uid, "u1");
    const auto back = std::get<AccountOrder>(decodeToHelper(payloadOf(frames[0])));
    EXPECT_EQ(back.password, order.password) << "the order's own password is what it carries";
    ASSERT_TRUE(back.earlier);
    EXPECT_EQ(back.earlier->messages().at(0).identity.account, nullptr);
}

TEST(CheckProtocol, ADecodedListingFindsItsMessagesByUid)
{
    AccountOrder order = fullOrder();
    order.earlier = listing({listed(1, "u1", "En"), listed(2, "", "Uden id"), listed(3, "u3", "Tre")});
    const auto back = std::get<AccountOrder>(decodeToHelper(payloadOf(encode(ToHelper{order}))));
    ASSERT_TRUE(back.earlier);
    ASSERT_NE(back.earlier->findUid("u3"), nullptr);
    EXPECT_EQ(back.earlier->findUid("u3")->subjectText, " Tre");
    // Message 2 has an empty uid, yet an empty uid finds nothing.
    EXPECT_EQ(back.earlier->findUid(""), nullptr);
    // Nothing decoded counts as new against the listing sent, so decoded messages match their
    // originals.
    EXPECT_TRUE(back.earlier->newSince(*order.earlier).empty());
}

namespace
{
struct Breach
{
    const char* name;
    // Each direction knows only its own type letters, as the HelpersTypeToHelper and
    // ProgramsTypeFromHelper rows show.
    bool toHelper; // read as a message to the helper, else as one from it
    std::string payload;
};

std::ostream& operator<<(std::ostream& out, const Breach& c)
{
    return out << c.name;
}

class ProtocolBreach : public ::testing::TestWithParam<Breach>
{
};

// An order up to its stlsRemembered flag.
const std::string kOrderHead = "A" + text("h") + text("u") + text("p") + text("") + u32(1) + u32(0) + u32(2) +
                               u32(3) + u32(4) + text("");
// The least message of a listing: every number 0, every text empty, the two digests' 32 bytes each.
const std::string kLeastMessage(84, '\0');

std::vector<Breach> breaches()
{
    // Flags other than 0 and 1, counts past the bytes that remain, a length word with its top bit
    // set, a field cut short and a byte left over are all breaches.
    return {
        {"NothingToHelper", true, ""},
        {"NothingFromHelper", false, ""},
        {"UnknownTypeToHelper", true, "X"},
        {"UnknownTypeFromHelper", false, "X"},
        {"HelpersTypeToHelper", true, "K"},
        {"ProgramsTypeFromHelper", false, "T\1"},
        {"HelloWithWrongMagic", false, "HBRVL" + u32(kVersion)},
        {"HelloWithNoMagic", true, "H" + u32(kVersion)},
        {"HelloCutShort", true, "HBRVK\0\0\1"},
        {"AnswerFlagTwo", true, "T\2"},
        {"AnswerFlagFF", true, "T\xFF"},
        {"AnswerLeftOver", true, std::string("T\1\0", 3)},
        {"OrderStlsFlagTwo", true, kOrderHead + '\2' + u32(0) + '\0' + '\0'},
        {"OrderTrustedFlagTwo", true, kOrderHead + '\0' + u32(1) + text("ab") + '\2' + '\0' + '\0'},
        {"OrderEarlierFlagTwo", true, kOrderHead + '\0' + u32(0) + '\2' + '\0'},
        {"OrderEarlierStoredFlagTwo", true, kOrderHead + '\0' + u32(0) + '\0' + '\2'},
        {"OrderWithoutEarlierStored", true, kOrderHead + '\0' + u32(0) + '\0'},
        {"OrderCertificatesPastTheBytes", true, kOrderHead + '\0' + u32(0xFFFFFFFF) + '\0' + '\0'},
        {"OrderCertificatesOneTooMany", true, kOrderHead + '\0' + u32(2) + text("ab") + '\1' + '\0' + '\0'},
        {"OrderListingPastTheBytes", true, kOrderHead + '\0' + u32(0) + '\1' + u32(0x7FFFFFFF) + '\0'},
        {"OrderPasswordPastTheEnd", true, "A" + text("h") + text("u") + u32(100) + "p"},
        {"OrderNegativeTextLength", true, "A" + u32(0xFFFFFFFF) + std::string(60, '\0')},
        {"LineFlagTwo", false, "L" + text("x") + '\2'},
        {"LineTextPastTheEnd", false, "L" + u32(10) + "abc" + '\0'},
        {"LineNegativeTextLength", false, "L" + u32(0x80000000) + "abc" + '\0'},
        {"LineIdentityCutShort", false, "L" + text("x") + '\1' + u32(1) + text("u") + text("m")},
        {"LineMessageCutShort", false, "L" + text("x") + '\1' + kLeastMessage.substr(1)},
        {"LineLeftOver", false, "L" + text("x") + '\1' + kLeastMessage + '\0' + '\0'},
        {"LineWithoutArrivedFlag", false, "L" + text("x") + '\1' + kLeastMessage},
        {"LineArrivedFlagTwo", false, "L" + text("x") + '\1' + kLeastMessage + '\2'},
        {"LineArrivedWithoutMessage", false, "L" + text("x") + '\0' + '\1'},
        {"LineWithoutFlag", false, "L" + text("x")},
        {"LoggedInCutShort", false, std::string("I\0\0\0", 4)},
        {"LoggedInWithoutRefusedFlag", false, "I" + u32(0) + '\0'},
        {"LoggedInAfterLogInFlagTwo", false, "I" + u32(0) + '\2' + '\0'},
        {"LoggedInRefusedFlagTwo", false, "I" + u32(0) + '\0' + '\2'},
        {"LoggedInLeftOver", false, "I" + u32(0) + '\0' + '\0' + "x"},
        {"QuestionCutShort", false, "Q" + text("q") + text("h:1")},
        {"StlsOfferedLeftOver", false, "S" + text("h:1") + "x"},
        {"ListedCutShort", false, "D" + u32(3).substr(1)},
        {"ListedLeftOver", false, "D" + u32(1) + '\0'},
        {"FailedUrgencyTwo", false, "F" + text("x") + '\2' + '\0'},
        {"FailedUrgencyFF", false, "F" + text("x") + '\xFF' + '\0'},
        {"FailedWithoutUrgency", false, "F" + text("x")},
        {"FailedTokenFlagTwo", false, "F" + text("x") + '\0' + '\2'},
        {"FailedWithoutTokenFlag", false, "F" + text("x") + '\0'},
        {"AliveLeftOver", false, std::string("K\0", 2)},
    };
}
} // namespace

TEST_P(ProtocolBreach, IsRaisedNeverRead)
{
    const Breach& c = GetParam();
    // Each payload is judged in the direction its row names, since the two decoders accept
    // different letters.
    if (c.toHelper)
        EXPECT_THROW(decodeToHelper(c.payload), ProtocolError);
    else
        EXPECT_THROW(decodeFromHelper(c.payload), ProtocolError);
}

INSTANTIATE_TEST_SUITE_P(CheckProtocol, ProtocolBreach, ::testing::ValuesIn(breaches()), CaseName());

// The bound on a list's count is no tighter than the least items: as many as the bytes hold are read.
TEST(CheckProtocol, AListAsLongAsTheBytesHoldIsRead)
{
    const auto withListing = std::get<AccountOrder>(
        decodeToHelper(kOrderHead + '\0' + u32(0) + '\1' + u32(2) + kLeastMessage + kLeastMessage + '\0'));
    ASSERT_TRUE(withListing.earlier);
    EXPECT_EQ(withListing.earlier->messages().size(), 2u);
    const auto order = std::get<AccountOrder>(
        decodeToHelper(kOrderHead + '\0' + u32(2) + text("") + '\1' + text("") + '\0' + '\0' + '\0'));
    EXPECT_EQ(order.certificates, (std::vector<CertificateWord>{{"", true}, {"", false}}));
}

namespace
{
struct Fit
{
    const char* name;
    std::size_t textBytes;
    bool fits;
};

std::ostream& operator<<(std::ostream& out, const Fit& c)
{
    return out << c.name;
}

class PayloadFit : public ::testing::TestWithParam<Fit>
{
};
} // namespace

// A Line's payload is its text and six bytes more.
TEST_P(PayloadFit, EncodingHoldsToTheMostAFrameHolds)
{
    // The 'L' letter, the text's length word and the message flag add 6 bytes: a text of
    // kMostFrameBytes - 6 bytes fills the frame exactly.
    const Line line{std::string(GetParam().textBytes, 'x'), std::nullopt};
    if (!GetParam().fits) {
        // Encoding refuses an oversized payload instead of making a frame the default reader would
        // refuse.
        EXPECT_THROW(encode(FromHelper{line}), ProtocolError);
        return;
    }
    // A reader with its default limit, the one the payload must fit.
    FrameReader reader;
    reader.append(encode(FromHelper{line}));
    const std::optional<std::string> payload = reader.next();
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->size(), kMostFrameBytes);
    EXPECT_TRUE(decodeFromHelper(*payload) == FromHelper{line});
}

INSTANTIATE_TEST_SUITE_P(CheckProtocol, PayloadFit,
                         ::testing::Values(Fit{"Most", kMostFrameBytes - 6, true},
                                           Fit{"OneByteMore", kMostFrameBytes - 5, false},
                                           Fit{"TextOverTheMost", kMostFrameBytes + 1, false}),
                         CaseName());

namespace
{
// Every frame of both tables, one after another, and their payloads.
struct Stream
{
    std::string bytes;
    std::vector<std::string> payloads;
};

Stream everyFrame()
{
    Stream s;
    for (const ToHelperCase& c : toHelperCases()) {
        const std::string frame = encode(c.message);
        s.bytes += frame;
        s.payloads.push_back(payloadOf(frame));
    }
    for (const FromHelperCase& c : fromHelperCases()) {
        const std::string frame = encode(c.message);
        s.bytes += frame;
        s.payloads.push_back(payloadOf(frame));
    }
    return s;
}

std::vector<std::string> drain(FrameReader& reader)
{
    std::vector<std::string> payloads;
    // next() gives nothing until a whole frame is held, so the loop stops at a partial frame.
    while (std::optional<std::string> payload = reader.next())
        payloads.push_back(*payload);
    return payloads;
}
} // namespace

// Cut into pieces that end inside frames, the reader holds a frame's start while it drops what it has
// given out.
TEST(FrameReader, GivesTheSamePayloadsHoweverTheStreamIsCut)
{
    const Stream stream = everyFrame();
    // Pieces of 1, 2, 3, 7 and 100 bytes end inside length headers and payloads; the last size
    // hands over the stream in one append.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{100}, stream.bytes.size()}) {
        SCOPED_TRACE("pieces of " + std::to_string(piece) + " bytes");
        FrameReader reader;
        std::vector<std::string> payloads;
        for (std::size_t at = 0; at < stream.bytes.size(); at += piece) {
            reader.append(std::string_view(stream.bytes).substr(at, piece));
            for (std::string& p : drain(reader))
                payloads.push_back(std::move(p));
        }
        EXPECT_EQ(payloads, stream.payloads);
        // At the end nothing is left held: every byte was given out in a payload.
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(FrameReader, WaitsForAFrameSplitAcrossAppends)
{
    // A 25-byte text makes a payload of 1 + 4 + 25 + 1 + 1 = 32 bytes and a 36-byte frame.
    const std::string first =
        encode(FromHelper{Failed{"Forbindelsen blev afbrudt", FailureUrgency::MayPass}});
    const std::string second = encode(FromHelper{Alive{}});
    const std::string bytes = first + second;
    FrameReader reader;
    reader.append(std::string_view(bytes).substr(0, 2)); // not even the length
    EXPECT_FALSE(reader.next());
    // The length is known now, but only 8 of the 32 payload bytes are in, so nothing is given yet.
    reader.append(std::string_view(bytes).substr(2, 10));
    EXPECT_FALSE(reader.next());
    // pending() counts the bytes held that have not been given out: 2 + 10 here.
    EXPECT_EQ(reader.pending(), 12u);
    // The rest of the first frame plus the first byte of the second.
    reader.append(std::string_view(bytes).substr(12, first.size() - 12 + 1));
    EXPECT_EQ(reader.next(), payloadOf(first));
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.pending(), 1u) << "the second frame's first byte";
    reader.append(std::string_view(bytes).substr(first.size() + 1));
    EXPECT_EQ(reader.next(), payloadOf(second));
    EXPECT_EQ(reader.pending(), 0u);
}

namespace
{
struct FrameLength
{
    const char* name;
    std::uint32_t length;
    bool breach;
};

std::ostream& operator<<(std::ostream& out, const FrameLength& c)
{
    return out << c.name;
}

class FrameReaderLength : public ::testing::TestWithParam<FrameLength>
{
};
} // namespace

// A length is judged as soon as its four bytes are in, before any of its payload comes.
TEST_P(FrameReaderLength, IsJudgedAsItComes)
{
    FrameReader reader;
    // A whole Alive frame followed by a lone length header with no payload bytes.
    reader.append(encode(FromHelper{Alive{}}) + u32(GetParam().length));
    EXPECT_EQ(reader.next(), "K") << "the frame before is whole";
    if (GetParam().breach)
        EXPECT_THROW(reader.next(), ProtocolError);
    else
        EXPECT_FALSE(reader.next());
}

INSTANTIATE_TEST_SUITE_P(CheckProtocol, FrameReaderLength,
                         ::testing::Values(FrameLength{"Zero", 0, true}, FrameLength{"One", 1, false},
                                           FrameLength{"TheMost", kMostFrameBytes, false},
                                           FrameLength{"OneMoreThanTheMost", kMostFrameBytes + 1, true},
                                           FrameLength{"Negative", 0x80000000, true},
                                           FrameLength{"AllOnes", 0xFFFFFFFF, true}),
                         CaseName());

// An order may hold a listing far longer than any frame from a helper: the helper's reader takes it,
// the program's reader would not.
TEST(CheckProtocol, AnOrderMayPassTheMostOfAFrameFromAHelper)
{
    AccountOrder order = fullOrder();
    // A password of kMostFrameBytes bytes alone pushes the order's payload past the most of a
    // frame from a helper.
    order.password = std::string(kMostFrameBytes, 'p');
    const std::string frame = encode(ToHelper{order});
    // A reader given kMostOrderBytes takes the frame whole and decodes the order as sent.
    FrameReader helper(kMostOrderBytes);
    helper.append(frame);
    const std::optional<std::string> payload = helper.next();
    ASSERT_TRUE(payload);
    EXPECT_TRUE(decodeToHelper(*payload) == ToHelper{order});
    FrameReader program;
    program.append(frame);
    // The default limit refuses the same frame as soon as its length is read.
    EXPECT_THROW(program.next(), ProtocolError);
}
