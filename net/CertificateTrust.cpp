/*
 * Remembers the user's decision on a server certificate that failed verification, keyed by server
 * and SHA-256 fingerprint. Refusals live only in a set for this run. Trust goes both to a set for
 * this run and to a file of "server fingerprint" lines in the user data folder, unless
 * keepInMemory is on. verdict, trust and wordsOn read these in the same order, with a refusal
 * placed above any trust. reasonText and questionText build the prompt shown to the user.
 */
#include "net/CertificateTrust.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <openssl/x509_vfy.h>
#include <set>
#include <sys/stat.h>
#include <utility>

#include "net/LineList.h"
#include "platform/core/Files.h"
#include "platform/core/UserFolder.h"

namespace certtrust
{
namespace
{
using Key = std::pair<std::string, std::string>; // server, fingerprint

// A function-local static is built on first use and is shared by every call for the rest of the
// run.
std::set<Key>& refusedThisRun()
{
    static std::set<Key> refused;
    return refused;
}

// Trusted while the file could not be written: the user's answer still holds for this run.
std::set<Key>& trustedThisRun()
{
    static std::set<Key> trusted;
    return trusted;
}

bool& inMemory()
{
    // When true, readFile returns nothing and trust writes nothing, so only the sets of this run
    // count.
    static bool memoryOnly = false;
    return memoryOnly;
}

std::string readFile()
{
    if (inMemory())
        return {};
    std::ifstream in(filePath(), std::ios::binary);
    // A file that cannot be opened reads as empty, which verdict treats as holding no entry.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool fileHolds(const std::string& text, const Key& key)
{
    // The entry is the same "server fingerprint" form that trust appends.
    return linelist::holds(text, key.first + " " + key.second);
}
} // namespace

bool isFingerprint(std::string_view text)
{
    constexpr std::size_t kBytes = 32;
    // The fingerprint must be 32 bytes as upper-case hex pairs joined by colons, 32 * 3 - 1 = 95
    // characters, such as "AB:01:...". Index 2, 5, 8 and so on must be ':'.
    if (text.size() != kBytes * 3 - 1)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool ok = i % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
        if (!ok)
            return false;
    }
    return true;
}

std::string configFolder()
{
    return userDataFolder();
}

void makeConfigFolder()
{
    const std::string dir = configFolder();
    if (dir.empty())
        return;
    ::mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    ::mkdir(dir.c_str(), 0700);
}

std::string filePath()
{
    const std::string dir = configFolder();
    return dir.empty() ? std::string() : dir + "/trusted-certificates";
}

Verdict verdict(const std::string& server, const tls::CertificateFacts& facts)
{
    const Key key{server, facts.sha256};
    // Without a fingerprint nothing can match, so the result is Unknown even if the pair was
    // refused or trusted.
    if (facts.sha256.empty())
        return Verdict::Unknown;
    if (refusedThisRun().count(key))
        return Verdict::Refused;
    if (trustedThisRun().count(key) || fileHolds(readFile(), key))
        return Verdict::Trusted;
    return Verdict::Unknown;
}

void trust(const std::string& server, const tls::CertificateFacts& facts)
{
    const Key key{server, facts.sha256};
    // A new trust replaces an earlier refusal of this run, and it is recorded in memory before any
    // file write, so it holds even if the write fails.
    refusedThisRun().erase(key);
    trustedThisRun().insert(key);
    std::string text = readFile();
    if (fileHolds(text, key))
        return;
    // A final line without a newline is ended first so that the new entry starts on its own line.
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    text += key.first + " " + key.second + "\n";
    if (inMemory())
        return;
    makeConfigFolder();
    // The folder must exist before the file is replaced. The file is written whole, mode 0600,
    // with the earlier entries kept.
    replaceFileAtomically(filePath(), text, 0600);
}

void refuse(const std::string& server, const tls::CertificateFacts& facts)
{
    refusedThisRun().insert({server, facts.sha256});
}

std::vector<Word> wordsOn(const std::string& server)
{
    std::vector<Word> words;
    std::set<std::string> seen;
    const auto add = [&](const std::string& sha256, bool trusted) {
        if (!sha256.empty() && seen.insert(sha256).second)
            words.push_back(Word{sha256, trusted});
    };
    // A refusal of this run stands above the file, as verdict has it.
    for (const auto& [named, sha256] : refusedThisRun())
        if (named == server)
            add(sha256, false);
    for (const auto& [named, sha256] : trustedThisRun())
        if (named == server)
            add(sha256, true);
    const std::string text = readFile();
    const std::string prefix = server + " ";
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // A line counts when it starts with "server " and the rest holds no further space. A CR
        // was stripped above, so CRLF files read the same.
        if (line.size() > prefix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
            line.find(' ', prefix.size()) == std::string::npos)
            add(line.substr(prefix.size()), true);
        at = end + 1;
    }
    return words;
}

void keepInMemory(bool memoryOnly)
{
    inMemory() = memoryOnly;
}

void forgetRefusals()
{
    // The trust of this run is cleared as well. Entries already in the file stay.
    refusedThisRun().clear();
    trustedThisRun().clear();
}

std::string reasonText(const tls::CertificateFacts& facts)
{
    switch (facts.verifyError) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        // The literal is split so the hex escape ends before the "b", which would otherwise be
        // read as part of it.
        return "certifikatet er udl\xF8"
               "bet";
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return "certifikatet er endnu ikke gyldigt";
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return "certifikatet er selvsigneret";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return "udstederen er ukendt";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return "certifikatet g\xE6"
               "lder ikke for dette servernavn";
    // For a verification error without its own text, the library's message in facts.verifyText is
    // shown.
    default:
        return facts.verifyText;
    }
}

std::string questionText(const std::string& server, const tls::CertificateFacts& facts)
{
    // The text lists the server, the reason, subject, issuer, validity and fingerprint, then asks
    // whether to trust the certificate for this server.
    return "Serverens certifikat kan ikke godkendes.\n"
           "Server: " +
           server +
           "\n"
           "\xC5rsag: " +
           reasonText(facts) +
           "\n"
           "Udstedt til: " +
           facts.subject +
           "\n"
           "Udstedt af: " +
           facts.issuer +
           "\n"
           "Gyldigt: " +
           facts.validFrom + " til " + facts.validTo +
           "\n"
           "SHA-256: " +
           facts.sha256 +
           "\n"
           "Vil du stole p\xE5 dette certifikat for denne server fremover?";
}
} // namespace certtrust
