#include <gtest/gtest.h>

#include "config/SessionCipher.h"
#include "tests/support/common/CaseName.h"

namespace
{
// RFC 2409's Second Oakley Group prime, written out here on its own.
const QByteArray kPrime = QByteArray::fromHex("FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD1"
                                              "29024E088A67CC74020BBEA63B139B22514A08798E3404DD"
                                              "EF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245"
                                              "E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                                              "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381"
                                              "FFFFFFFFFFFFFFFF");

QByteArray primeMinus(char lastByte)
{
    QByteArray key = kPrime;
    key[key.size() - 1] = lastByte;
    return key;
}

TEST(SessionCipher, TwoEndsAgreeAndEachOpensWhatTheOtherSealed)
{
    SessionCipher client;
    SessionCipher service;
    ASSERT_TRUE(client.valid() && service.valid());
    EXPECT_EQ(client.publicKey().size(), 128);
    EXPECT_NE(client.publicKey(), service.publicKey());
    EXPECT_FALSE(client.seal("hemmelig")) << "nothing is sealed before the agreement";
    ASSERT_TRUE(client.agree(service.publicKey()));
    ASSERT_TRUE(service.agree(client.publicKey()));

    for (const QByteArray& plain : {QByteArray("hemmelig"), QByteArray(), QByteArray(16, 'a'),
                                    QByteArray("bl\xC3\xA5"
                                               "b\xC3\xA6r")}) {
        const std::optional<SessionCipher::Sealed> sealed = client.seal(plain);
        ASSERT_TRUE(sealed);
        EXPECT_EQ(sealed->iv.size(), 16);
        EXPECT_EQ(sealed->value.size(), (plain.size() / 16 + 1) * 16) << "PKCS#7 always pads";
        EXPECT_EQ(service.open(sealed->iv, sealed->value), plain);
        const std::optional<SessionCipher::Sealed> again = service.seal(plain);
        ASSERT_TRUE(again);
        EXPECT_NE(again->iv, sealed->iv) << "a fresh IV each time";
        EXPECT_EQ(client.open(again->iv, again->value), plain);
    }

    // A third party's key agrees on another AES key.
    SessionCipher other;
    ASSERT_TRUE(other.agree(service.publicKey()));
    const std::optional<SessionCipher::Sealed> sealed = client.seal(QByteArray(15, 'x'));
    ASSERT_TRUE(sealed);
    EXPECT_NE(other.open(sealed->iv, sealed->value), QByteArray(15, 'x'));
}

struct KeyCase
{
    const char* name;
    QByteArray key;
    bool agrees;
};

class PeerKey : public ::testing::TestWithParam<KeyCase>
{
};

TEST_P(PeerKey, OnlyAKeyStrictlyBetweenOneAndPrimeMinusOneIsTaken)
{
    SessionCipher cipher;
    ASSERT_TRUE(cipher.valid());
    EXPECT_EQ(cipher.agree(GetParam().key), GetParam().agrees);
    EXPECT_EQ(cipher.seal("hemmelig").has_value(), GetParam().agrees);
}

INSTANTIATE_TEST_SUITE_P(SessionCipher, PeerKey,
                         ::testing::Values(KeyCase{"Empty", {}, false},
                                           KeyCase{"Zero", QByteArray(128, '\0'), false},
                                           KeyCase{"One", QByteArray(1, '\1'), false},
                                           KeyCase{"OnePadded", QByteArray(127, '\0') + '\1', false},
                                           KeyCase{"Two", QByteArray(1, '\2'), true},
                                           KeyCase{"PrimeMinusTwo", primeMinus('\xFD'), true},
                                           KeyCase{"PrimeMinusOne", primeMinus('\xFE'), false},
                                           KeyCase{"Prime", kPrime, false},
                                           KeyCase{"AllOnes", QByteArray(128, '\xFF'), false},
                                           KeyCase{"TwoToThe1024", '\1' + QByteArray(128, '\0'), false}),
                         CaseName());

TEST(SessionCipher, OpensNothingMalformed)
{
    SessionCipher client;
    SessionCipher service;
    ASSERT_TRUE(client.agree(service.publicKey()) && service.agree(client.publicKey()));
    const std::optional<SessionCipher::Sealed> sealed = client.seal(QByteArray(16, 'a'));
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->value.size(), 32);
    EXPECT_FALSE(service.open(sealed->iv.left(15), sealed->value)) << "a short IV";
    EXPECT_FALSE(service.open(sealed->iv + 'x', sealed->value)) << "a long IV";
    EXPECT_FALSE(service.open(sealed->iv, {})) << "no ciphertext";
    EXPECT_FALSE(service.open(sealed->iv, sealed->value.left(31))) << "no whole block";
    // The first block alone opens to sixteen 'a's, which are no PKCS#7 padding.
    EXPECT_FALSE(service.open(sealed->iv, sealed->value.left(16))) << "bad padding";
}
} // namespace
