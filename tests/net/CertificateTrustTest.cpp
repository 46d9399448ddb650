// The trusted certificates' store: a line "host:port fingerprint" trusts that certificate for that
// server, and for no other host, port or certificate.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

#include "net/CertificateTrust.h"
#include "net/StlsServers.h"
#include "tests/support/common/CaseName.h"
#include "tests/support/common/ScopedVariable.h"
#include "tests/support/common/WorkFolder.h"

namespace
{
const std::string Fingerprint = "AB:CD:EF";

struct TrustCase
{
    const char* name;
    std::string server;
    std::string sha256;
    certtrust::Verdict verdict;
};

class TrustedCertificates : public ::testing::TestWithParam<TrustCase>
{
protected:
    void SetUp() override
    {
        certtrust::forgetRefusals();
        certtrust::makeConfigFolder();
        std::ofstream(certtrust::filePath(), std::ios::binary | std::ios::trunc)
            << "mail.example.dk:995 " << Fingerprint << "\n"
            << "10.0.0.1:995 11:22:33\r\n";
    }
    void TearDown() override
    {
        std::filesystem::remove(certtrust::filePath());
        certtrust::forgetRefusals();
    }
};
} // namespace

TEST_P(TrustedCertificates, ALineTrustsOneCertificateForOneHostAndPort)
{
    const TrustCase& c = GetParam();
    tls::CertificateFacts facts;
    facts.sha256 = c.sha256;
    EXPECT_EQ(certtrust::verdict(c.server, facts), c.verdict);
}

INSTANTIATE_TEST_SUITE_P(
    Store, TrustedCertificates,
    ::testing::Values(
        TrustCase{"TheServerAndPortOfTheLine", "mail.example.dk:995", Fingerprint,
                  certtrust::Verdict::Trusted},
        TrustCase{"ALineWithACarriageReturn", "10.0.0.1:995", "11:22:33", certtrust::Verdict::Trusted},
        TrustCase{"AnotherPort", "mail.example.dk:110", Fingerprint, certtrust::Verdict::Unknown},
        TrustCase{"APortThatBeginsTheSame", "mail.example.dk:99", Fingerprint, certtrust::Verdict::Unknown},
        TrustCase{"AnotherHostOnThePort", "pop.example.dk:995", Fingerprint, certtrust::Verdict::Unknown},
        TrustCase{"AHostWhoseNameBeginsTheSame", "mail.example.dk.evil.example:995", Fingerprint,
                  certtrust::Verdict::Unknown},
        TrustCase{"AHostWhoseNameIsTheBeginning", "mail.example:995", Fingerprint,
                  certtrust::Verdict::Unknown},
        TrustCase{"AHostWhoseNameEndsTheSame", "ail.example.dk:995", Fingerprint,
                  certtrust::Verdict::Unknown},
        TrustCase{"AnotherCertificate", "mail.example.dk:995", "AB:CD:EE", certtrust::Verdict::Unknown},
        TrustCase{"AnotherServersCertificate", "mail.example.dk:995", "11:22:33",
                  certtrust::Verdict::Unknown}),
    CaseName());

// What a helper is told for its server: the file's lines of that host and that port, and no line of the
// same host on another port, another host on the same port, or a name that begins the same.
namespace
{
class WordsOnAServer : public TrustedCertificates
{
};
} // namespace

TEST_F(WordsOnAServer, AreTheLinesOfItsHostAndPortOnly)
{
    std::ofstream(certtrust::filePath(), std::ios::binary | std::ios::app) << "mail.example.dk:110 44:44\n"
                                                                           << "pop.example.dk:995 55:55\n"
                                                                           << "mail.example.dk:9950 66:66\n"
                                                                           << "mail.example.dk:995 77:77\r\n";
    std::vector<std::string> trusted;
    for (const certtrust::Word& word : certtrust::wordsOn("mail.example.dk:995")) {
        EXPECT_TRUE(word.trusted);
        trusted.push_back(word.sha256);
    }
    EXPECT_EQ(trusted, (std::vector<std::string>{Fingerprint, "77:77"}));
}

// The store and the STLS servers live in the user's folder by its one rule: a relative
// XDG_CONFIG_HOME is ignored, and without a folder nothing is written, never in the current folder.
TEST(CertificateTrust, TheStoreAndTheStlsServersFollowTheUserFolderRule)
{
    struct Case
    {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string folder;
    };
    const Case cases[] = {
        {"/x/conf", "/home/u", "/x/conf/brevkig"},  {"conf", "/home/u", "/home/u/.config/brevkig"},
        {"", "/home/u", "/home/u/.config/brevkig"}, {"conf", std::nullopt, ""},
        {std::nullopt, std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
        const ScopedVariable home("HOME", c.home);
        EXPECT_EQ(certtrust::configFolder(), c.folder);
        EXPECT_EQ(certtrust::filePath(), c.folder.empty() ? "" : c.folder + "/trusted-certificates");
        EXPECT_EQ(stlsservers::filePath(), c.folder.empty() ? "" : c.folder + "/tls-servers");
    }

    const WorkFolder work;
    const ScopedVariable xdg("XDG_CONFIG_HOME", "conf");
    const ScopedVariable home("HOME", std::nullopt);
    tls::CertificateFacts facts;
    facts.sha256 = Fingerprint;
    certtrust::trust("mail.example.dk:995", facts);
    stlsservers::remember("mail.example.dk:110");
    // Trusted for this run all the same, but nothing lands in the current folder.
    EXPECT_EQ(certtrust::verdict("mail.example.dk:995", facts), certtrust::Verdict::Trusted);
    EXPECT_TRUE(stlsservers::remembered("mail.example.dk:110"));
    // Neither a file nor a folder such as ./.config is made.
    EXPECT_TRUE(std::filesystem::is_empty(work.path().toStdString()));
    certtrust::forgetRefusals();
    stlsservers::forgetThisRun();
}
