// Password protection: sealing, opening, damage, and a lost key.
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/DataProtection.h"

TEST(DataProtection, RoundTripAndFailures)
{
    const auto sealed = dataprotection::protect("hemmeligt;#\xe6\xf8\xe5");
    ASSERT_TRUE(sealed);
    EXPECT_TRUE(dataprotection::isProtected(*sealed));
    EXPECT_EQ(sealed->find(';'), std::string::npos);
    EXPECT_EQ(sealed->find('#'), std::string::npos);
    EXPECT_EQ(sealed->find("hemmeligt"), std::string::npos);
    EXPECT_EQ(dataprotection::unprotect(*sealed), std::optional<std::string>("hemmeligt;#\xe6\xf8\xe5"));
    EXPECT_NE(*dataprotection::protect("same"), *dataprotection::protect("same")) << "fresh nonce each time";

    struct stat st
    {
    };
    ASSERT_EQ(::stat(dataprotection::keyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(dataprotection::unprotect("clear text"));
    std::string damaged = *sealed;
    damaged.back() = damaged.back() == '0' ? '1' : '0';
    EXPECT_FALSE(dataprotection::unprotect(damaged));
    EXPECT_FALSE(dataprotection::unprotect(sealed->substr(0, 12)));

    // A lost key: the text can no longer be opened, and a new key is made on the next protect.
    ASSERT_EQ(::unlink(dataprotection::keyPath().c_str()), 0);
    EXPECT_FALSE(dataprotection::unprotect(*sealed));
    EXPECT_TRUE(dataprotection::protect("x"));
}
