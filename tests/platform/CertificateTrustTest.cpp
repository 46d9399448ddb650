// The trusted certificates' store: a line "host:port fingerprint" trusts that certificate for that
// server, and for no other host, port or certificate.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

#include "platform/CertificateTrust.h"
#include "tests/support/CaseName.h"

namespace
{
// The fingerprint of the first line in the trust file.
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
    // Before each case, refusals are forgotten and the trust file is rewritten with two lines, the
    // second ending in \r\n. Each case therefore sees only these lines.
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
    // Only the fingerprint is set in the facts, so the verdict turns on the server string and
    // sha256 alone.
    EXPECT_EQ(certtrust::verdict(c.server, facts), c.verdict);
}

// Each near miss must give Unknown: a shorter port, a longer or shorter host, a host that ends the
// same, or another line's fingerprint. So host, port and fingerprint must all match one line
// exactly.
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
