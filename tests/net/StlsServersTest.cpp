// The servers that have offered STLS: one line "host:port" each in tls-servers, beside the trusted
// certificates; a line stands for its host and port alone, and deleting it forgets the server.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <sys/stat.h>

#include "net/CertificateTrust.h"
#include "net/StlsServers.h"

namespace
{
// Reads the whole file in binary mode so that line ends are compared byte for byte; a missing file
// reads as an empty string.
std::string fileText()
{
    std::ifstream in(stlsservers::filePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class StlsServers : public ::testing::Test
{
protected:
    // The file is removed and `forgetThisRun` is called both before and after each test, so each
    // one starts with nothing remembered and leaves nothing behind.
    void SetUp() override { forget(); }
    void TearDown() override { forget(); }
    static void forget()
    {
        std::filesystem::remove(stlsservers::filePath());
        stlsservers::forgetThisRun();
    }
};
} // namespace

TEST_F(StlsServers, ALineStandsForItsHostAndPortAlone)
{
    // One server is remembered, then near neighbours are checked. A longer or shorter port,
    // another port, and a host that is a prefix, suffix or extension of the remembered host must
    // all be unknown: only the whole host:port matches.
    stlsservers::remember("mail.example.dk:110");
    EXPECT_EQ(std::filesystem::path(stlsservers::filePath()),
              std::filesystem::path(certtrust::configFolder()) / "tls-servers");
    const struct
    {
        const char* server;
        bool remembered;
    } cases[] = {
        {"mail.example.dk:110", true},  {"mail.example.dk:1100", false}, {"mail.example.dk:11", false},
        {"mail.example.dk:995", false}, {"pop.example.dk:110", false},   {"mail.example.dk.x:110", false},
        {"ail.example.dk:110", false},  {"mail.example:110", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(stlsservers::remembered(c.server), c.remembered) << c.server;
}

TEST_F(StlsServers, TheFileIsTheUsersOwnAndKeepsEveryLine)
{
    certtrust::makeConfigFolder();
    // The hand-written line has no line end and mode 0644. Remembering must start a new line
    // instead of joining onto it, and must narrow the mode.
    std::ofstream(stlsservers::filePath(), std::ios::binary) << "hand.example.dk:110"; // no line end
    ::chmod(stlsservers::filePath().c_str(), 0644);
    stlsservers::remember("mail.example.dk:110");
    stlsservers::remember("mail.example.dk:110");
    stlsservers::remember("10.0.0.1:2110");
    // The second, duplicate `remember` of mail.example.dk:110 adds no line.
    EXPECT_EQ(fileText(), "hand.example.dk:110\nmail.example.dk:110\n10.0.0.1:2110\n");
    struct stat info
    {
    };
    ASSERT_EQ(::stat(stlsservers::filePath().c_str(), &info), 0);
    // Masking with 0777 keeps only the permission bits, so file type bits do not affect the
    // comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_TRUE(stlsservers::remembered("hand.example.dk:110"));

    // Deleting a line forgets that server, at once.
    std::ofstream(stlsservers::filePath(), std::ios::binary | std::ios::trunc) << "hand.example.dk:110\r\n";
    // The file is rewritten with a CRLF line end. `remembered` reads what is on disk at that
    // moment, and the "\r" must not keep the hand-written line from matching.
    EXPECT_FALSE(stlsservers::remembered("mail.example.dk:110"));
    EXPECT_TRUE(stlsservers::remembered("hand.example.dk:110"));
}
