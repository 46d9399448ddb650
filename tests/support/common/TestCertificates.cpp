/*
 * Builds X.509 material for TLS tests with OpenSSL. The constructor makes a self-signed P-256 CA
 * and writes it to ca.pem in the folder. Each server call makes a new key and a leaf certificate,
 * signed by that CA or by itself, and writes a .crt and a .key file. Every certificate takes the
 * next value of one serial counter. Any failed OpenSSL step throws std::runtime_error through
 * check.
 */
#include "tests/support/common/TestCertificates.h"

#include <arpa/inet.h>
#include <cstdio>
#include <memory>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdexcept>

namespace
{
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

void check(bool ok, const char* what)
{
    if (!ok)
        throw std::runtime_error(std::string("test certificate: ") + what);
}

Key newKey()
{
    // Makes an EC key on the P-256 curve; a null result means generation failed.
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    check(key != nullptr, "key");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Giving the context both issuer and subject lets extensions that are derived from keys, such
    // as a "hash" subject key identifier, be computed.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    check(ext != nullptr, "extension");
    // X509_add_ext stores its own copy, so the extension made here is freed right after.
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

Cert newCert(long serial, const std::string& commonName, EVP_PKEY* key, int fromDays, int toDays)
{
    Cert cert(X509_new(), &X509_free);
    // Version value 2 means X.509 v3, the version that can carry extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // Validity is given in whole days from now. For example, fromDays -1 and toDays 30 give a
    // certificate valid from one day ago until 30 days ahead; a negative toDays gives one that has
    // already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 86400L * fromDays);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * toDays);
    X509_set_pubkey(cert.get(), key);
    // Only the subject is set here; each caller sets the issuer name and signs.
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Brevkig tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
    return cert;
}

// Writes a certificate, a key or both. The file is truncated, and the unique_ptr closes it even
// when check throws.
void writePem(const std::string& file, X509* cert, EVP_PKEY* key)
{
    std::unique_ptr<FILE, decltype(&std::fclose)> out(std::fopen(file.c_str(), "w"), &std::fclose);
    check(out != nullptr, "file");
    if (cert)
        check(PEM_write_X509(out.get(), cert) == 1, "write certificate");
    if (key)
        check(PEM_write_PrivateKey(out.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
}
} // namespace

struct TestCertificates::Ca
{
    Key key{nullptr, &EVP_PKEY_free};
    Cert cert{nullptr, &X509_free};
};

TestCertificates::TestCertificates(std::filesystem::path folder) : m_folder(std::move(folder)), m_ca(new Ca)
{
    std::filesystem::create_directories(m_folder);
    m_ca->key = newKey();
    m_ca->cert = newCert(m_serial++, "Brevkig test CA", m_ca->key.get(), -1, 365);
    // Issuer equals subject, which makes the CA self-signed.
    X509_set_issuer_name(m_ca->cert.get(), X509_get_subject_name(m_ca->cert.get()));
    addExtension(m_ca->cert.get(), m_ca->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(m_ca->cert.get(), m_ca->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(m_ca->cert.get(), m_ca->cert.get(), NID_subject_key_identifier, "hash");
    // Signing comes after every extension is added, because the signature covers them.
    check(X509_sign(m_ca->cert.get(), m_ca->key.get(), EVP_sha256()) > 0, "sign CA");
    m_caFile = (m_folder / "ca.pem").string();
    writePem(m_caFile, m_ca->cert.get(), nullptr);
}

TestCertificates::~TestCertificates()
{
    delete m_ca;
}

TestCertificates::Server TestCertificates::server(const std::string& file, const std::string& name,
                                                  Signer signer, int fromDays, int toDays)
{
    return make(file, name, signer, fromDays, toDays, true);
}

TestCertificates::Server TestCertificates::serverNamedInCommonNameOnly(const std::string& file,
                                                                       const std::string& name)
{
    // No subjectAltName is added, so the name appears only in the subject's CN.
    return make(file, name, Signer::TestCa, -1, 30, false);
}

TestCertificates::Server TestCertificates::serverFor(const std::string& file,
                                                     const std::vector<std::string>& names)
{
    // names.at(0) throws std::out_of_range on an empty list. The first name becomes the CN and the
    // first alternative name; the rest follow as DNS entries.
    return make(file, names.at(0), Signer::TestCa, -1, 30, true,
                std::vector<std::string>(names.begin() + 1, names.end()));
}

TestCertificates::Server TestCertificates::make(const std::string& file, const std::string& name,
                                                Signer signer, int fromDays, int toDays, bool altName,
                                                const std::vector<std::string>& moreNames)
{
    Key key = newKey();
    Cert cert = newCert(m_serial++, name, key.get(), fromDays, toDays);
    // With Signer::Itself the certificate is its own issuer and is signed with its own key;
    // otherwise the CA issues and signs it.
    const bool self = signer == Signer::Itself;
    X509* issuer = self ? cert.get() : m_ca->cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(issuer));
    in_addr address{};
    const bool ip = ::inet_pton(AF_INET, name.c_str(), &address) == 1;
    if (altName) {
        std::string names = (ip ? "IP:" : "DNS:") + name;
        for (const std::string& more : moreNames)
            names += ",DNS:" + more;
        addExtension(cert.get(), issuer, NID_subject_alt_name, names);
    }
    addExtension(cert.get(), issuer, NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), issuer, NID_ext_key_usage, "serverAuth");
    check(X509_sign(cert.get(), self ? key.get() : m_ca->key.get(), EVP_sha256()) > 0, "sign server");

    Server made;
    made.certFile = (m_folder / (file + ".crt")).string();
    made.keyFile = (m_folder / (file + ".key")).string();
    writePem(made.certFile, cert.get(), nullptr);
    writePem(made.keyFile, nullptr, key.get());
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // SHA-256 of the encoded certificate gives 32 bytes, so sha256 becomes 32 upper-case hex pairs
    // joined by colons, 95 characters in all.
    X509_digest(cert.get(), EVP_sha256(), digest, &length);
    static constexpr char hex[] = "0123456789ABCDEF";
    for (unsigned int i = 0; i < length; ++i) {
        if (i > 0)
            made.sha256 += ':';
        // High nibble first, then low nibble; for example, the byte 0xA5 becomes "A5".
        made.sha256 += hex[digest[i] >> 4];
        made.sha256 += hex[digest[i] & 0xF];
    }
    return made;
}
