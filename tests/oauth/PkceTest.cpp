// PKCE's S256 challenge and the sign-in's random texts.
#include <gtest/gtest.h>
#include <set>

#include "oauth/Pkce.h"

namespace
{
// The expected value has 43 characters and no "=" padding, so the test checks the base64url form
// as well as the hash.
TEST(Pkce, TheChallengeIsRfc7636sExample)
{
    // RFC 7636 appendix B.
    EXPECT_EQ(pkce::challengeS256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, AVerifierIs43UnreservedCharactersAndNeverTheSame)
{
    // Each of the 100 draws goes into a set; a final size of 100 shows that no two draws were
    // equal.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string verifier = pkce::randomText();
        ASSERT_EQ(verifier.size(), 43u);
        EXPECT_EQ(
            verifier.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos)
            << verifier;
        seen.insert(verifier);
    }
    EXPECT_EQ(seen.size(), 100u);
}
} // namespace
