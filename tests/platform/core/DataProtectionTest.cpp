// Password protection: sealing, opening, damage, a lost key, and a key file that a crash or damage
// left empty or short.
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

#include "platform/core/DataProtection.h"
#include "platform/core/KeyFile.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"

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

namespace
{
// A config folder of the test's own, so that damaging its key touches no other test.
class OwnConfigFolder : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(m_config.isValid()); }

private:
    QTemporaryDir m_config;
    const ScopedVariable m_xdg{"XDG_CONFIG_HOME", m_config.path().toStdString()};
};

class KeyDamage : public OwnConfigFolder
{
};
} // namespace

// The program dies while it writes its first key, as a crash would: here no file may grow at all, and
// going past that ends the process. What it leaves is no key, or a whole one: never a key file that
// every later save would fail on. The next use makes a key and seals with it.
TEST_F(KeyDamage, ACrashWhileTheKeyIsWrittenLeavesNoDamagedKey)
{
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        ::getrlimit(RLIMIT_FSIZE, &limit);
        limit.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &limit);
        std::signal(SIGXFSZ, SIG_DFL);
        dataprotection::protect("hemmeligt");
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the program died writing its key";

    struct stat st
    {
    };
    const bool there = ::stat(dataprotection::keyPath().c_str(), &st) == 0;
    EXPECT_TRUE(!there || st.st_size == 32) << "a key file of " << st.st_size << " bytes";
    int error = 0;
    bool remade = false;
    const auto sealed = dataprotection::protect("hemmeligt", &error, &remade);
    ASSERT_TRUE(sealed) << std::strerror(error);
    EXPECT_FALSE(remade) << "nothing was damaged";
    EXPECT_EQ(dataprotection::unprotect(*sealed), std::optional<std::string>("hemmeligt"));
}

// A key file cut short: the first use that meets it, an open or a seal, puts it aside, makes a new key
// and says so; later uses find the new key and say nothing.
TEST_F(KeyDamage, IsReportedOnceByWhicheverUseMeetsItFirst)
{
    const auto old = dataprotection::protect("gammel");
    ASSERT_TRUE(old);
    const std::string key = dataprotection::keyPath();
    ASSERT_EQ(::truncate(key.c_str(), 0), 0);

    bool remade = false;
    EXPECT_FALSE(dataprotection::unprotect(*old, &remade)) << "what the old key sealed is lost";
    EXPECT_TRUE(remade);
    EXPECT_EQ(readFile(keyfile::damagedPath(key)), "");
    remade = false;
    const auto fresh = dataprotection::protect("ny", nullptr, &remade);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(remade);
    EXPECT_EQ(dataprotection::unprotect(*fresh, &remade), std::optional<std::string>("ny"));
    EXPECT_FALSE(remade);

    ASSERT_EQ(::truncate(key.c_str(), 7), 0);
    const auto again = dataprotection::protect("ny", nullptr, &remade);
    ASSERT_TRUE(again);
    EXPECT_TRUE(remade) << "met by a seal";
    EXPECT_EQ(readFile(keyfile::damagedPath(key)).size(), 7u);
    EXPECT_FALSE(dataprotection::unprotect(*fresh));
    EXPECT_EQ(dataprotection::unprotect(*again), std::optional<std::string>("ny"));
}
