// The one rule for the user's base folders (configuration and cache), and the password key kept in the first.
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <string>

#include "platform/core/DataProtection.h"
#include "platform/core/UserFolder.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ScopedVariable.h"

namespace
{
// One row of the parameterized test: the values for XDG_CONFIG_HOME and HOME, where nullopt means
// unset, and the configuration home expected from them, which is empty when no folder can be
// found.
struct HomeCase
{
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;

    // Makes gtest show only the case name in failure output, not the raw bytes of the struct.
    friend void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }
};

class UserFolder : public ::testing::TestWithParam<HomeCase>
{
};
} // namespace

TEST_P(UserFolder, FollowsTheBaseDirectoryRulesForEveryFileKeptThere)
{
    // Both variables are set from the row, so the result depends on the row alone.
    const ScopedVariable xdg("XDG_CONFIG_HOME", GetParam().xdg);
    const ScopedVariable home("HOME", GetParam().home);
    // When no home is found, the data folder stays empty instead of becoming a relative path.
    const std::string folder = GetParam().expected.empty() ? "" : GetParam().expected + "/brevkig";
    EXPECT_EQ(userConfigHome(), GetParam().expected);
    EXPECT_EQ(userDataFolder(), folder);
    // The key is never looked for anywhere else, and never in the current folder.
    EXPECT_EQ(dataprotection::keyPath(), folder.empty() ? "" : folder + "/key");
}

// With both variables unset there is no folder, so protect has nowhere to keep its key: it returns
// no value and sets a nonzero error.
TEST(UserFolder, WithoutAFolderNoKeyIsMadeAndSealingFails)
{
    const ScopedVariable xdg("XDG_CONFIG_HOME", std::nullopt);
    const ScopedVariable home("HOME", std::nullopt);
    int error = 0;
    EXPECT_FALSE(dataprotection::protect("secret", &error).has_value());
    EXPECT_NE(error, 0);
}

// In these rows, XDG_CONFIG_HOME is used only when it is an absolute path. A relative,
// dot-relative or empty value falls back to HOME plus "/.config", and HOME must itself be absolute
// and nonempty, or the result is empty. For example, "conf" with "/home/u" gives
// "/home/u/.config", while "conf" with HOME unset gives "".
INSTANTIATE_TEST_SUITE_P(
    Rules, UserFolder,
    ::testing::Values(HomeCase{"Xdg", "/x/conf", "/home/u", "/x/conf"},
                      HomeCase{"XdgRelativeIsIgnored", "conf", "/home/u", "/home/u/.config"},
                      HomeCase{"XdgDotRelativeIsIgnored", "./.config", "/home/u", "/home/u/.config"},
                      HomeCase{"XdgEmpty", "", "/home/u", "/home/u/.config"},
                      HomeCase{"HomeOnly", std::nullopt, "/home/u", "/home/u/.config"},
                      HomeCase{"Neither", std::nullopt, std::nullopt, ""},
                      HomeCase{"XdgRelativeAndNoHome", "conf", std::nullopt, ""},
                      HomeCase{"HomeRelative", std::nullopt, "u", ""},
                      HomeCase{"HomeEmpty", std::nullopt, "", ""}),
    CaseName());

// The cache folder follows the same rule, from its own variable; the other variable plays no part.
TEST(UserCacheHome, FollowsTheSameRuleFromXdgCacheHome)
{
    // Rows of XDG_CACHE_HOME, HOME and the expected cache home, where nullopt means unset.
    const struct
    {
        std::optional<std::string> cache;
        std::optional<std::string> home;
        std::string expected;
    } cases[] = {
        {"/x/cache", "/home/u", "/x/cache"}, {"cache", "/home/u", "/home/u/.cache"},
        {"", "/home/u", "/home/u/.cache"},   {std::nullopt, "/home/u", "/home/u/.cache"},
        {std::nullopt, std::nullopt, ""},    {"cache", "u", ""},
    };
    // XDG_CONFIG_HOME is held at an absolute path for every row, so a cache home taken from it
    // would fail the rows that expect HOME's ".cache".
    const ScopedVariable config("XDG_CONFIG_HOME", "/x/conf");
    // Each iteration sets both variables afresh; on failure the message shows "(unset)" for a
    // missing one.
    for (const auto& c : cases) {
        const ScopedVariable cache("XDG_CACHE_HOME", c.cache);
        const ScopedVariable home("HOME", c.home);
        EXPECT_EQ(userCacheHome(), c.expected)
            << c.cache.value_or("(unset)") << " " << c.home.value_or("(unset)");
    }
}
