// The strict text-to-number conversions and the trimming of white space.
#include <cstdint>
#include <gtest/gtest.h>
#include <string>

#include "platform/core/Conversions.h"
#include "platform/core/Exception.h"

// Accepts exactly the 32-bit range, INT32_MIN included. It refuses white space, line ends, extra
// characters, a lone minus and overflow. Trim strips spaces, tabs and line ends from both ends.
TEST(Conversions, StrictIntegerConversion)
{
    EXPECT_EQ(StrToInt("42"), 42);
    EXPECT_EQ(StrToInt("-5"), -5);
    EXPECT_EQ(StrToInt("2147483647"), 2147483647);
    EXPECT_EQ(StrToInt("-2147483648"), INT32_MIN);
    for (const std::string bad : {"", "3\r\n", "2147483648", " 1", "1x", "-", "99999999999999999999"}) {
        try {
            StrToInt(bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const EConvertError& e) {
            EXPECT_EQ(e.Message(), "'" + bad + "' is not a valid integer value");
        }
    }
    EXPECT_EQ(StrToIntDef("3\r\n", 0), 0);
    EXPECT_EQ(Trim(" \t 1234\r\n"), "1234");
}
