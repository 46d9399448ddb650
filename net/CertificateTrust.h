#pragma once

// The user's word on server certificates that fail their check: those trusted for good (kept in
// $XDG_CONFIG_HOME/brevkig/trusted-certificates, or ~/.config/brevkig/, mode 0600, one line
// "host:port SHA-256" each), those refused until the program ends, and the question that asks.

#include <string>
#include <string_view>
#include <vector>

#include "platform/sockets/TlsSession.h"

namespace certtrust
{
enum class Verdict
{
    Trusted, // the user trusted exactly this certificate for this server
    Refused, // refused in this run: fail without asking again
    Unknown  // ask
};

// `server` is "host:port" as the account names it.
Verdict verdict(const std::string& server, const tls::CertificateFacts& facts);
// Remembers the certificate for the server in the file (written whole, atomically) and for this run
// even if the file cannot be written.
void trust(const std::string& server, const tls::CertificateFacts& facts);
void refuse(const std::string& server, const tls::CertificateFacts& facts);
// Forgets the refusals of this run (for tests: as a program start does).
void forgetRefusals();

// One certificate that the user has given a word on: trusted for good, or refused in this run.
struct Word
{
    std::string sha256;
    bool trusted = false;
};
// Every word that counts for the server now, the file's and this run's.
std::vector<Word> wordsOn(const std::string& server);
// From now on the file is neither read nor written: only the words given in this process count (a
// check helper, whose program keeps the file and passes the words on).
void keepInMemory(bool inMemory);

// Whether the text is a fingerprint as the store holds it: a SHA-256 in 32 pairs of upper-case hex
// digits joined by ':' (TlsSession's form). Anything else, from outside the program, could put another
// line in the file.
bool isFingerprint(std::string_view text);

std::string filePath();
// The folder of the user's word on servers (this file and the STLS servers'): $XDG_CONFIG_HOME/brevkig,
// or ~/.config/brevkig (platform/core/UserFolder); empty without either, and nothing is then kept.
// makeConfigFolder makes it, mode 0700, when it is missing.
std::string configFolder();
void makeConfigFolder();
// The question's text, in the program's code page: why, what and whose the certificate is.
std::string questionText(const std::string& server, const tls::CertificateFacts& facts);
// "certifikatet er udløbet" and the other reasons; OpenSSL's text for any other failure.
std::string reasonText(const tls::CertificateFacts& facts);
} // namespace certtrust
