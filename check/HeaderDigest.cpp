/*
 * Hashes raw header values with SHA-256, each value after its length as eight big-endian bytes, so
 * that where one field ends is part of the hashed bytes.
 */
#include "check/HeaderDigest.h"

#include <algorithm>

#include <QByteArrayView>
#include <QCryptographicHash>

namespace
{
void addField(QCryptographicHash& hash, std::string_view field)
{
    const std::uint64_t size = field.size();
    std::uint8_t length[8];
    // A field of 300 bytes goes after 00 00 00 00 00 00 01 2C.
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<std::uint8_t>(size >> (8 * (7 - i)));
    hash.addData(QByteArrayView(length, sizeof length));
    hash.addData(QByteArrayView(field.data(), static_cast<qsizetype>(field.size())));
}

HeaderDigest digestOf(const QCryptographicHash& hash)
{
    const QByteArray result = hash.result();
    HeaderDigest digest{};
    // A SHA-256 result is 32 bytes, the digest's size, so copy_n takes all of it.
    std::copy_n(reinterpret_cast<const std::uint8_t*>(result.constData()), digest.size(), digest.begin());
    return digest;
}
} // namespace

HeaderDigest headerDigest(std::string_view from, std::string_view subject)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addField(hash, from);
    addField(hash, subject);
    return digestOf(hash);
}

HeaderDigest messageIdDigest(std::string_view messageId)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    addField(hash, messageId);
    return digestOf(hash);
}
