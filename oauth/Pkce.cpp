/*
 * Makes the PKCE texts: random bytes and SHA-256 digests, each encoded as base64url without
 * padding.
 */
#include "oauth/Pkce.h"

#include <vector>

#include <QByteArray>
#include <QCryptographicHash>
#include <QRandomGenerator>

namespace
{
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

std::string pkce::randomText(int bytes)
{
    // Rounds up to whole 32-bit words: 33 bytes take 9 words (36 bytes), and only the first 33 are
    // encoded.
    std::vector<quint32> words(static_cast<std::size_t>((bytes + 3) / 4));
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    const QByteArray raw(reinterpret_cast<const char*>(words.data()), bytes);
    return raw.toBase64(kBase64Url).toStdString();
}

std::string pkce::challengeS256(const std::string& verifier)
{
    const QByteArray digest =
        QCryptographicHash::hash(QByteArray::fromStdString(verifier), QCryptographicHash::Sha256);
    return digest.toBase64(kBase64Url).toStdString();
}
