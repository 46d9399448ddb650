// The one rule for the user's configuration folder, and the password key that lives in it.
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
struct HomeCase
{
    const char* name;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;

    friend void PrintTo(const HomeCase& c, std::ostream* os) { *os << c.name; }
};

class UserFolder : public ::testing::TestWithParam<HomeCase>
{
};
} // namespace

TEST_P(UserFolder, FollowsTheBaseDirectoryRulesForEveryFileKeptThere)
{
    const ScopedVariable xdg("XDG_CONFIG_HOME", GetParam().xdg);
    const ScopedVariable home("HOME", GetParam().home);
    const std::string folder = GetParam().expected.empty() ? "" : GetParam().expected + "/brevkig";
    EXPECT_EQ(userConfigHome(), GetParam().expected);
    EXPECT_EQ(userDataFolder(), folder);
    // The key is never looked for anywhere else, and never in the current folder.
    EXPECT_EQ(dataprotection::keyPath(), folder.empty() ? "" : folder + "/key");
}

TEST(UserFolder, WithoutAFolderNoKeyIsMadeAndSealingFails)
{
    const ScopedVariable xdg("XDG_CONFIG_HOME", std::nullopt);
    const ScopedVariable home("HOME", std::nullopt);
    int error = 0;
    EXPECT_FALSE(dataprotection::protect("secret", &error).has_value());
    EXPECT_NE(error, 0);
}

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
