/*
 * Provides the session encryption for the Secret Service: Diffie-Hellman in a fixed 1024-bit group
 * with generator 2, HKDF-SHA256 to derive m_key, and AES-128-CBC to seal and open secrets. A
 * constructor builds m_own, either from random or from a given private key; publicKey exports its
 * public half. agree then derives m_key from the peer's public key. seal and open refuse to work
 * until agree has succeeded. Failures come back as empty or nullopt values rather than exceptions,
 * and key material is cleansed once used.
 */
#include "config/SessionCipher.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/dh.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/param_build.h>
#include <openssl/rand.h>

namespace
{
// 1024 bits of prime, so public keys and the shared value are always handled as exactly 128 bytes.
constexpr int kPrimeBytes = 128;

// A single deleter overloaded per OpenSSL type, so Owned<T> covers them all; BIGNUMs are cleared
// because they can hold the private exponent.
struct Free
{
    void operator()(BIGNUM* n) const { BN_clear_free(n); }
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
    void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
    void operator()(OSSL_PARAM_BLD* builder) const { OSSL_PARAM_BLD_free(builder); }
    void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
    void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
template <typename T> using Owned = std::unique_ptr<T, Free>;

Owned<BIGNUM> prime()
{
    // With a null argument, OpenSSL allocates a new BIGNUM that this Owned then frees.
    return Owned<BIGNUM>(BN_get_rfc2409_prime_1024(nullptr));
}

Owned<BIGNUM> generator()
{
    Owned<BIGNUM> g(BN_new());
    if (!g || !BN_set_word(g.get(), 2))
        return nullptr;
    return g;
}

// The group's parameters, with a public key when one is given, and a private key when one is given.
Owned<EVP_PKEY> dhKey(const BIGNUM* publicKey, const BIGNUM* privateKey = nullptr)
{
    const Owned<BIGNUM> p = prime();
    const Owned<BIGNUM> g = generator();
    const Owned<OSSL_PARAM_BLD> builder(OSSL_PARAM_BLD_new());
    if (!p || !g || !builder || !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_P, p.get()) ||
        !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_FFC_G, g.get()) ||
        (publicKey && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PUB_KEY, publicKey)) ||
        (privateKey && !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_PRIV_KEY, privateKey)))
        return nullptr;
    const Owned<OSSL_PARAM> params(OSSL_PARAM_BLD_to_param(builder.get()));
    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_name(nullptr, "DH", nullptr));
    // A key pair when a private key is given, a public key for the peer, and parameters only as
    // the template for newKeyPair.
    const int selection = privateKey  ? EVP_PKEY_KEYPAIR
                          : publicKey ? EVP_PKEY_PUBLIC_KEY
                                      : EVP_PKEY_KEY_PARAMETERS;
    EVP_PKEY* key = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) <= 0 ||
        EVP_PKEY_fromdata(context.get(), &key, selection, params.get()) <= 0)
        return nullptr;
    return Owned<EVP_PKEY>(key);
}

Owned<EVP_PKEY> givenKeyPair(const QByteArray& privateKey)
{
    // The bytes are read as a big-endian number, which becomes the private exponent x.
    const Owned<BIGNUM> x(BN_bin2bn(reinterpret_cast<const unsigned char*>(privateKey.constData()),
                                    static_cast<int>(privateKey.size()), nullptr));
    const Owned<BIGNUM> p = prime();
    const Owned<BIGNUM> g = generator();
    const Owned<BIGNUM> y(BN_new());
    const std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), BN_CTX_free);
    // Computes y = g^x mod p, because the imported key pair needs its public half alongside x.
    if (!x || !p || !g || !y || !context || !BN_mod_exp(y.get(), g.get(), x.get(), p.get(), context.get()))
        return nullptr;
    return dhKey(y.get(), x.get());
}

Owned<EVP_PKEY> newKeyPair()
{
    // A parameters-only key serves as the template from which OpenSSL generates the random pair.
    const Owned<EVP_PKEY> group = dhKey(nullptr);
    if (!group)
        return nullptr;
    const Owned<EVP_PKEY_CTX> context(EVP_PKEY_CTX_new_from_pkey(nullptr, group.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_keygen_init(context.get()) <= 0 || EVP_PKEY_generate(context.get(), &key) <= 0)
        return nullptr;
    return Owned<EVP_PKEY>(key);
}

// 1 < y < p - 1: no peer key that forces the shared value to 0, 1 or p - 1.
bool inRange(const BIGNUM* y)
{
    const Owned<BIGNUM> p = prime();
    const Owned<BIGNUM> top(BN_new());
    // top is p - 1. For example, y = 1 and y = p - 1 are rejected, while y = 2 is accepted.
    return p && top && BN_sub(top.get(), p.get(), BN_value_one()) && BN_cmp(y, BN_value_one()) > 0 &&
           BN_cmp(y, top.get()) < 0;
}

bool hkdf(const unsigned char* shared, size_t size, unsigned char* key, size_t keySize)
{
    const Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    const Owned<EVP_KDF_CTX> context(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!context)
        return false;
    // A writable array, because the OSSL_PARAM constructor takes a char pointer; the length 0
    // makes OpenSSL measure the string.
    char digest[] = "SHA256";
    // No salt and no info: HKDF then extracts with a salt of zeros, as the algorithm asks.
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<unsigned char*>(shared), size),
        OSSL_PARAM_construct_end(),
    };
    // Writes exactly keySize bytes of output key.
    return EVP_KDF_derive(context.get(), key, keySize, params) > 0;
}
} // namespace

// The header names the key type only as evp_pkey_st, so it does not need the OpenSSL headers.
void SessionCipher::KeyFree::operator()(evp_pkey_st* key) const
{
    EVP_PKEY_free(key);
}

// m_own is null if generation fails; publicKey then returns empty and agree returns false.
SessionCipher::SessionCipher() : m_own(newKeyPair().release())
{
}

SessionCipher::SessionCipher(const QByteArray& privateKey) : m_own(givenKeyPair(privateKey).release())
{
}

SessionCipher::~SessionCipher()
{
    // m_own is freed by its KeyFree deleter; m_key is cleansed here whether or not an agreement
    // happened.
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

QByteArray SessionCipher::publicKey() const
{
    BIGNUM* raw = nullptr;
    if (!m_own || !EVP_PKEY_get_bn_param(m_own.get(), OSSL_PKEY_PARAM_PUB_KEY, &raw))
        return {};
    const Owned<BIGNUM> y(raw);
    // The key is left-padded with zeros to 128 bytes; BN_bn2binpad returns -1 if it does not fit.
    QByteArray bytes(kPrimeBytes, '\0');
    if (BN_bn2binpad(y.get(), reinterpret_cast<unsigned char*>(bytes.data()), kPrimeBytes) != kPrimeBytes)
        return {};
    return bytes;
}

bool SessionCipher::agree(const QByteArray& peerPublic)
{
    // Cleared first, so a failed second agreement also disables the key from an earlier one.
    m_agreed = false;
    // Inputs over 512 bytes are refused before conversion; leading zeros within that size are
    // accepted, and inRange rejects any value of p - 1 or more.
    if (!m_own || peerPublic.size() > 4 * kPrimeBytes)
        return false;
    const Owned<BIGNUM> y(BN_bin2bn(reinterpret_cast<const unsigned char*>(peerPublic.constData()),
                                    static_cast<int>(peerPublic.size()), nullptr));
    if (!y || !inRange(y.get()))
        return false;
    const Owned<EVP_PKEY> peer = dhKey(y.get());
    const Owned<EVP_PKEY_CTX> context(peer ? EVP_PKEY_CTX_new_from_pkey(nullptr, m_own.get(), nullptr)
                                           : nullptr);
    std::array<unsigned char, kPrimeBytes> shared{};
    size_t size = shared.size();
    // Padded to the prime's length: both ends feed HKDF the same 128 bytes, leading zeros and all.
    const bool derived = context && EVP_PKEY_derive_init(context.get()) > 0 &&
                         EVP_PKEY_CTX_set_dh_pad(context.get(), 1) > 0 &&
                         EVP_PKEY_derive_set_peer(context.get(), peer.get()) > 0 &&
                         EVP_PKEY_derive(context.get(), shared.data(), &size) > 0 && size == shared.size();
    m_agreed = derived && hkdf(shared.data(), shared.size(), m_key.data(), m_key.size());
    // The raw shared value is cleansed whether or not the derivation succeeded.
    OPENSSL_cleanse(shared.data(), shared.size());
    if (!m_agreed)
        OPENSSL_cleanse(m_key.data(), m_key.size());
    return m_agreed;
}

std::optional<SessionCipher::Sealed> SessionCipher::seal(const QByteArray& plain) const
{
    if (!m_agreed)
        return std::nullopt;
    // The buffer is the plain size plus one 16-byte block, since PKCS#7 padding adds 1 to 16
    // bytes; a 5-byte password gives 16 bytes of ciphertext and a 16-byte one gives 32.
    Sealed sealed{QByteArray(kIvBytes, '\0'), QByteArray(plain.size() + kIvBytes, '\0')};
    auto* iv = reinterpret_cast<unsigned char*>(sealed.iv.data());
    auto* out = reinterpret_cast<unsigned char*>(sealed.value.data());
    const Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    // A fresh random IV for every secret sealed.
    if (RAND_bytes(iv, kIvBytes) != 1 || !context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, m_key.data(), iv) != 1 ||
        EVP_EncryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(plain.constData()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), out + written, &last) != 1)
        return std::nullopt;
    // Cuts off the unused part of the block reserved for padding.
    sealed.value.truncate(written + last);
    return sealed;
}

std::optional<QByteArray> SessionCipher::open(const QByteArray& iv, const QByteArray& value) const
{
    // The ciphertext must be a non-zero whole number of 16-byte blocks.
    if (!m_agreed || iv.size() != kIvBytes || value.isEmpty() || value.size() % kIvBytes != 0)
        return std::nullopt;
    QByteArray plain(value.size(), '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    const Owned<EVP_CIPHER_CTX> context(EVP_CIPHER_CTX_new());
    int written = 0;
    int last = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_128_cbc(), nullptr, m_key.data(),
                           reinterpret_cast<const unsigned char*>(iv.constData())) != 1 ||
        EVP_DecryptUpdate(context.get(), out, &written,
                          reinterpret_cast<const unsigned char*>(value.constData()),
                          static_cast<int>(value.size())) != 1 ||
        EVP_DecryptFinal_ex(context.get(), out + written, &last) != 1) {
        wipe(plain);
        return std::nullopt;
    }
    // Shortened in place: the bytes past the end are the padding, no secret.
    plain.truncate(written + last);
    return plain;
}

void SessionCipher::wipe(QByteArray& bytes)
{
    // data() on an implicitly shared array would detach and cleanse only a fresh copy, so
    // cleansing is done only when this array alone owns the bytes.
    if (bytes.isDetached())
        OPENSSL_cleanse(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}
