// A helper's process gets only what its check needs: no descriptor of the program's but its socket, the
// environment of the trust store, the locale and the sanitizers and nothing else; where the kernel has
// no Landlock the program says so once.
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <unistd.h>

#include <QTemporaryFile>

#include "check/HelperProcess.h"
#include "check/HelperSandbox.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/programs/HelperRun.h"

TEST(HelperProcess, TheHelperInheritsNoDescriptorOfTheProgram)
{
    // Opened without close-on-exec, as a library may open one.
    int ends[2];
    ASSERT_EQ(::pipe(ends), 0);
    {
        // The stand-in waits for its order for as long as it lives.
        const HelperProcess helper(BREVKIG_CHECK_STANDIN);
        ::close(ends[1]);
        ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
        char byte;
        // The end of the pipe: nobody holds its writing end any more.
        EXPECT_EQ(::read(ends[0], &byte, 1), 0) << "the helper holds the program's descriptor";
    }
    ::close(ends[0]);
}

TEST(HelperProcess, TheHelperGetsTheTrustStoreTheLocaleTheSanitizersAndTheTestsHostsOnly)
{
    const ScopedVariable hosts("BREVKIG_TEST_HOSTS", "/srv/hosts");
    const ScopedVariable file("SSL_CERT_FILE", "/srv/ca/test-ca.pem");
    const ScopedVariable dir("SSL_CERT_DIR", "/srv/ca/certs");
    const ScopedVariable lang("LANG", "da_DK.UTF-8");
    const ScopedVariable time("LC_TIME", "C.UTF-8");
    const ScopedVariable home("HOME", "/home/ole");
    const ScopedVariable display("DISPLAY", ":0");
    const ScopedVariable wayland("WAYLAND_DISPLAY", "wayland-0");
    const ScopedVariable path("PATH", "/usr/bin:/bin");
    // The tests' own session bus address and config folder are set too.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr);
    ASSERT_NE(std::getenv("XDG_CONFIG_HOME"), nullptr);

    checkprotocol::AccountOrder order;
    order.server = "127.0.0.1:995";
    order.user = "confinement";
    order.mostListed = 100;
    order.password = "/nonexistent";
    const HelperRun run = runHelper(BREVKIG_CHECK_STANDIN, order);
    ASSERT_TRUE(run.outcome) << "not done";
    std::set<std::string> environment;
    for (const std::string& line : run.lines)
        if (line.rfind("env ", 0) == 0)
            environment.insert(line.substr(4));
    for (const char* kept : {"SSL_CERT_FILE=/srv/ca/test-ca.pem", "SSL_CERT_DIR=/srv/ca/certs",
                             "LANG=da_DK.UTF-8", "LC_TIME=C.UTF-8", "BREVKIG_TEST_HOSTS=/srv/hosts"})
        EXPECT_EQ(environment.count(kept), 1u) << kept;
    // The sanitizer build's options reach it (its leak check runs inside the helper).
    for (const char* options : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const char* value = std::getenv(options)) {
            EXPECT_EQ(environment.count(std::string(options) + "=" + value), 1u) << options;
        }
    }
    for (const std::string& variable : environment) {
        const std::string name = variable.substr(0, variable.find('='));
        const bool allowed = name.rfind("LC_", 0) == 0 || name == "LANGUAGE" || name == "LANG" ||
                             name.rfind("SSL_CERT_", 0) == 0 || name.ends_with("SAN_OPTIONS") ||
                             name == "BREVKIG_TEST_HOSTS";
        EXPECT_TRUE(allowed) << variable;
    }
}

TEST(HelperProcess, WithoutLandlockTheProgramSaysSoOnce)
{
    QTemporaryFile captured;
    ASSERT_TRUE(captured.open());
    std::fflush(stderr);
    const int before = ::dup(2);
    ::dup2(captured.handle(), 2);
    helpersandbox::setLandlockProbe([] { return 0; });
    {
        const HelperProcess first(BREVKIG_CHECK_STANDIN);
        const HelperProcess second(BREVKIG_CHECK_STANDIN);
    }
    // A kernel with Landlock: nothing is said.
    helpersandbox::setLandlockProbe([] { return 3; });
    {
        const HelperProcess withLandlock(BREVKIG_CHECK_STANDIN);
    }
    helpersandbox::setLandlockProbe({});
    std::fflush(stderr);
    ::dup2(before, 2);
    ::close(before);
    const std::string said = readFile(captured.fileName().toStdString());
    const std::string notice =
        "brevkig: the kernel offers no Landlock: the check helpers run without the rule "
        "that keeps them from changing files\n";
    EXPECT_EQ(said, notice);
}
