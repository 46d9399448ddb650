/*
 * Seals secrets with a libsodium secret box under a per-user key, and opens them again. Both
 * public calls get the key through loadKey, which finds the user's folder and leaves reading,
 * making and repairing the key file to keyfile::load; each wipes its copy of the key once done.
 * The protected text is the marker followed by the hex of the nonce, then the MAC and ciphertext.
 */
#include "platform/core/DataProtection.h"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

#include <sodium.h>

#include "platform/core/KeyFile.h"
#include "platform/core/UserFolder.h"

namespace
{
constexpr const char* kMarker = "$bk1$";

// Loads the key, creating it when create is set and there is none yet. On failure, error holds the
// errno of the step that failed; remade tells whether a damaged key file was replaced.
bool loadKey(std::array<unsigned char, crypto_secretbox_KEYBYTES>& key, bool create, int& error, bool& remade)
{
    const std::string dir = userDataFolder();
    // Without the user's folder there is no key to find or make; never one in the current folder.
    if (dir.empty()) {
        error = ENOENT;
        remade = false;
        return false;
    }
    if (create) {
        // mkdir makes one level only, so the parent goes first; a failure here is left for
        // keyfile::load to report.
        const std::string parent = dir.substr(0, dir.rfind('/'));
        ::mkdir(parent.c_str(), 0700);
        ::mkdir(dir.c_str(), 0700);
    }
    const keyfile::Load load = keyfile::load(dataprotection::keyPath(), key.data(), key.size(), create);
    error = load.error;
    remade = load.remade;
    return load.loaded;
}

std::string toHex(const std::vector<unsigned char>& bytes)
{
    // One byte more for the NUL that sodium_bin2hex writes; pop_back drops it, so 3 bytes give 6
    // hex digits.
    std::string out(bytes.size() * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes.data(), bytes.size());
    out.pop_back();
    return out;
}
} // namespace

std::string dataprotection::keyPath()
{
    const std::string dir = userDataFolder();
    return dir.empty() ? std::string() : dir + "/key";
}

bool dataprotection::isProtected(const std::string& text)
{
    // Matches only at position 0, so the marker anywhere else does not count.
    return text.rfind(kMarker, 0) == 0;
}

std::optional<std::string> dataprotection::protect(const std::string& secret, int* error, bool* keyRemade)
{
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
    int failure = 0;
    bool remade = false;
    // Only protect may create the key; a key made while opening could open nothing.
    const bool loaded = loadKey(key, true, failure, remade);
    if (remade && keyRemade)
        *keyRemade = true;
    if (!loaded) {
        if (error)
            *error = failure;
        return std::nullopt;
    }
    // Nonce first, then MAC and ciphertext: a 5-byte secret gives 24 + 16 + 5 = 45 bytes, 90 hex
    // digits.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + secret.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(secret.data()), secret.size(), box.data(),
                          key.data());
    sodium_memzero(key.data(), key.size());
    return std::string(kMarker) + toHex(box);
}

std::optional<std::string> dataprotection::unprotect(const std::string& text, bool* keyRemade)
{
    if (!isProtected(text))
        return std::nullopt;
    const std::string hex = text.substr(std::char_traits<char>::length(kMarker));
    // Room for every whole byte of the hex, even at odd length; the end check below turns away a
    // leftover digit or any non-hex character.
    std::vector<unsigned char> box(hex.size() / 2 + 1);
    size_t length = 0;
    const char* end = nullptr;
    // sodium_hex2bin runs before loadKey, whose keyfile::load is where the library would otherwise
    // be set up.
    if (sodium_init() < 0 ||
        sodium_hex2bin(box.data(), box.size(), hex.data(), hex.size(), nullptr, &length, &end) != 0 ||
        end != hex.data() + hex.size() || length < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return std::nullopt;
    std::array<unsigned char, crypto_secretbox_KEYBYTES> key{};
    int failure = 0;
    bool remade = false;
    const bool loaded = loadKey(key, false, failure, remade);
    if (remade && keyRemade)
        *keyRemade = true;
    if (!loaded)
        return std::nullopt;
    // For 45 decoded bytes: 21 bytes of MAC and ciphertext, 5 of plain text.
    const size_t cipherLength = length - crypto_secretbox_NONCEBYTES;
    std::string plain(cipherLength - crypto_secretbox_MACBYTES, '\0');
    const bool ok = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()),
                                               box.data() + crypto_secretbox_NONCEBYTES, cipherLength,
                                               box.data(), key.data()) == 0;
    sodium_memzero(key.data(), key.size());
    if (!ok)
        return std::nullopt;
    return plain;
}
