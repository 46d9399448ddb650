#pragma once

#include <array>
#include <memory>
#include <optional>

#include <QByteArray>

struct evp_pkey_st;

// The Secret Service's "dh-ietf1024-sha256-aes128-cbc-pkcs7" session algorithm, for either end: a
// Diffie-Hellman key pair in the Second Oakley Group (RFC 2409, 1024-bit MODP, generator 2), the AES-128
// key agreed from the peer's public key (HKDF-SHA256, RFC 5869, of the shared value padded to 128 bytes,
// no salt, empty info), and the secrets sealed with it in CBC mode with PKCS#7 padding under a fresh IV.
// OpenSSL 3 names no 1024-bit MODP group, so the group is built from the prime. (Not libsecret: its
// calls complete in a GLib main loop, which Qt's loop need not run, QT_NO_GLIB, and it would bring a
// second D-Bus connection beside QtDBus's.) Key material is wiped when the object goes. Nothing here
// raises.
class SessionCipher
{
public:
    static constexpr const char* kAlgorithm = "dh-ietf1024-sha256-aes128-cbc-pkcs7";
    static constexpr int kIvBytes = 16;

    // Makes a new key pair; valid() is false when that failed.
    SessionCipher();
    // The key pair of this private key (big-endian), for known answers.
    explicit SessionCipher(const QByteArray& privateKey);
    ~SessionCipher();
    SessionCipher(const SessionCipher&) = delete;
    SessionCipher& operator=(const SessionCipher&) = delete;

    bool valid() const { return m_own != nullptr; }
    // This end's public key, big-endian, 128 bytes.
    QByteArray publicKey() const;
    // Agrees the AES key with the peer's public key (big-endian, any length). False for a key out of
    // range (0, 1, p-1 or p and above), or when the agreement fails; the cipher then seals nothing.
    bool agree(const QByteArray& peerPublic);
    bool agreed() const { return m_agreed; }

    struct Sealed
    {
        QByteArray iv;    // kIvBytes
        QByteArray value; // the ciphertext
    };
    // nullopt before the agreement or when the cipher fails.
    std::optional<Sealed> seal(const QByteArray& plain) const;
    // nullopt for an IV that is not kIvBytes long, a ciphertext that is no whole number of blocks, or
    // padding that does not check.
    std::optional<QByteArray> open(const QByteArray& iv, const QByteArray& value) const;

    // Overwrites a buffer that held a secret, where no other copy shares its bytes.
    static void wipe(QByteArray& bytes);

private:
    struct KeyFree
    {
        void operator()(evp_pkey_st* key) const;
    };
    std::unique_ptr<evp_pkey_st, KeyFree> m_own;
    std::array<unsigned char, 16> m_key{};
    bool m_agreed = false;
};
