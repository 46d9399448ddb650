// The application object's error box text.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/Application.h"

TEST(ErrorBox, FullStopRule)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Authentication failed", "Authentication failed."},
        {"ends with a stop.", "ends with a stop."},
        {"-ERR no\r\n", "-ERR no\r\n"}, // LF sorts before "."
        {"", ""},
        {"ends with a dash-", "ends with a dash-"}, // "-" sorts before "."
        {"ends with \xc5", "ends with \xc5."},      // high bytes sort after "."
    };
    for (const auto& [message, shown] : cases)
        EXPECT_EQ(errorBoxText(message), shown) << message;
}
