/*
 * Tests SessionCipher, where each instance makes its own key pair and agree takes the peer's
 * public key. seal and open then work under a fresh 16-byte IV with PKCS#7 padding, and seal gives
 * nothing until agree has succeeded. The tests cover two ends agreeing, a known answer worked out
 * apart from this code, which peer keys are refused, and malformed input to open.
 */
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

// The prime ends in 0xFF, so a last byte of 0xFE gives prime minus one and 0xFD gives prime minus
// two.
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
    // A public key is as long as the 128-byte prime.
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
        // Padding always adds 1 to 16 bytes: 8 bytes seal to 16, empty input to 16, and 16 'a' to
        // 32.
        EXPECT_EQ(sealed->value.size(), (plain.size() / 16 + 1) * 16) << "PKCS#7 always pads";
        EXPECT_EQ(service.open(sealed->iv, sealed->value), plain);
        const std::optional<SessionCipher::Sealed> again = service.seal(plain);
        ASSERT_TRUE(again);
        // Two seals of the same text differ in their IV, which is why the test compares IVs.
        EXPECT_NE(again->iv, sealed->iv) << "a fresh IV each time";
        EXPECT_EQ(client.open(again->iv, again->value), plain);
    }

    // A third party's key agrees on another AES key.
    SessionCipher other;
    // The third party agrees with the service's public key, but its shared key differs from the
    // client's. Opening the client's seal therefore does not give back the text.
    ASSERT_TRUE(other.agree(service.publicKey()));
    const std::optional<SessionCipher::Sealed> sealed = client.seal(QByteArray(15, 'x'));
    ASSERT_TRUE(sealed);
    EXPECT_NE(other.open(sealed->iv, sealed->value), QByteArray(15, 'x'));
}

// Worked out apart from this code (Python's cryptography): the client's private key, its public key,
// the service's, and "blåbær" sealed under IV 00 01 .. 0f. The shared value's first byte is 0, so the
// AES key holds only when the shared value is padded to 128 bytes before HKDF.
const QByteArray kClientPrivate =
    QByteArray::fromHex("8f6da8b9e8a8367ad3cc9047693abfcd06f94bf84771a3c3b181c2f98925b91f");
const QByteArray kClientPublic = QByteArray::fromHex(
    "5619cc4d50a81ed77cdc47aa0bd3dddbe49c8a7d2dbd6ba60a3257bb6640eb9632f77f8866070f34f5a35d8c4311fc39"
    "0e3e4d9a0fa186b92d7b7dc7ba2cf3091de2534dfb9404ad8ee3b619a714ce5c8f7197e92034107c835a0ae0ca2f508a"
    "65bbbddc1960fe2b5c3a78dbf2c56c0608c661c7add60a631645882ec4910bfe");
const QByteArray kServicePublic = QByteArray::fromHex(
    "c85b1290ba862db176bf1f8764dd377b67d11bd360c0e9aff1becdc769ae7e52420a5de515565cb2abd2b481dc697706"
    "98246cae894f99cc426272ed021e683a141800dc7f569d7a1fe41aff265fd94e6660098d65179e464f258a42b7608824"
    "77e78703a253693204e87ec84d3ce01256ac01d39d237126255d2810743cb6b4");

TEST(SessionCipher, KnownAnswer)
{
    // A fixed private key makes the public key and the shared key repeatable, so they can be
    // compared with the values worked out beforehand.
    SessionCipher client(kClientPrivate);
    ASSERT_TRUE(client.valid());
    EXPECT_EQ(client.publicKey(), kClientPublic);
    ASSERT_TRUE(client.agree(kServicePublic));
    EXPECT_EQ(client.open(QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"),
                          QByteArray::fromHex("ff1aa68c374724662ed88fc2d1939188")),
              QByteArray("bl\xC3\xA5"
                         "b\xC3\xA6r"));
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
    // A refused peer key leaves the cipher unable to seal.
    EXPECT_EQ(cipher.seal("hemmelig").has_value(), GetParam().agrees);
}

// Only values strictly between 1 and prime minus one are taken. OnePadded shows that leading zero
// bytes do not change the value. TwoToThe1024 is 129 bytes long and lies above the prime, as
// AllOnes does.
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
    // Sixteen bytes seal to 32 because a whole block of padding is added.
    ASSERT_EQ(sealed->value.size(), 32);
    EXPECT_FALSE(service.open(sealed->iv.left(15), sealed->value)) << "a short IV";
    EXPECT_FALSE(service.open(sealed->iv + 'x', sealed->value)) << "a long IV";
    EXPECT_FALSE(service.open(sealed->iv, {})) << "no ciphertext";
    // 31 bytes is not a whole number of 16-byte blocks, so open refuses it before decrypting.
    EXPECT_FALSE(service.open(sealed->iv, sealed->value.left(31))) << "no whole block";
    // The first block alone opens to sixteen 'a's, which are no PKCS#7 padding.
    EXPECT_FALSE(service.open(sealed->iv, sealed->value.left(16))) << "bad padding";
}
} // namespace
