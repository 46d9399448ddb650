// SASL PLAIN's one response, and the BASE64 it goes in.
#include <gtest/gtest.h>
#include <string>

#include "imap/SaslMechanism.h"

using namespace imap;
using namespace std::string_literals;

// SaslPlain is built from a user name and a password only, with no authorization identity;
// PasswordBased reports true for it.
TEST(SaslPlain, InitialResponseAndBase64)
{
    SaslPlain plain("ann", "hemmelig \xC3\xB8");
    // The authorization identity is empty, so the response opens with a NUL before the user name;
    // the s suffix keeps every embedded NUL.
    EXPECT_EQ(plain.InitialResponse(), "\0ann\0hemmelig \xC3\xB8"s);
    EXPECT_EQ(base64(""), "");
    // BASE64 pads the last group to four characters: one byte gets two '=', two bytes get one,
    // three get none.
    EXPECT_EQ(base64("f"), "Zg==");
    EXPECT_EQ(base64("fo"), "Zm8=");
    EXPECT_EQ(base64("foo"), "Zm9v");
    EXPECT_EQ(base64("\0ann\0secret"s), "AGFubgBzZWNyZXQ=");
    EXPECT_TRUE(plain.PasswordBased());
}
