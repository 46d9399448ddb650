#pragma once

// Certificates for TLS tests, made when a test starts with OpenSSL's API: a test CA, server
// certificates it signs (or that sign themselves), with validity set in the past or the future as a
// case needs. Files are PEM, in the folder given.

#include <filesystem>
#include <string>
#include <vector>

class TestCertificates
{
public:
    explicit TestCertificates(std::filesystem::path folder);
    ~TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;

    struct Server
    {
        std::string certFile;
        std::string keyFile;
        std::string sha256; // of the DER certificate, hex pairs joined by ":"
    };
    enum class Signer
    {
        TestCa,
        Itself
    };
    // A server certificate for `name`: an IPv4 address becomes an IP subject name, anything else a DNS
    // one; the name is the subject's CN as well. Valid from now + fromDays to now + toDays (negative: in
    // the past).
    Server server(const std::string& file, const std::string& name, Signer signer = Signer::TestCa,
                  int fromDays = -1, int toDays = 30);
    // A server certificate of the test CA for several host names (a provider's POP3 and IMAP names on one
    // test server): the first is the CN, each a DNS subject name.
    Server serverFor(const std::string& file, const std::vector<std::string>& names);
    // A certificate of the test CA that names the server in its CN alone, without a subject
    // alternative name, as certificates of old did.
    Server serverNamedInCommonNameOnly(const std::string& file, const std::string& name);
    // The test CA's certificate, to be trusted through SSL_CERT_FILE.
    const std::string& caFile() const { return m_caFile; }

private:
    Server make(const std::string& file, const std::string& name, Signer signer, int fromDays, int toDays,
                bool altName, const std::vector<std::string>& moreNames = {});
    struct Ca;
    std::filesystem::path m_folder;
    std::string m_caFile;
    Ca* m_ca;
    long m_serial = 1;
};
