/*
 * Converts between cp1252 bytes and Qt's UTF-16 with one table for bytes 0x80 to 0x9F. Every other
 * byte is the code point of the same value, and the reverse search uses the same table.
 */
#include "platform/core/TextCodec.h"

#include <array>
#include <optional>

namespace
{
// 0x80 to 0x9F; 0 marks the five bytes that cp1252 leaves undefined (kept as the same C1 code).
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
} // namespace

QString fromAnsi(const std::string& bytes)
{
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // A byte outside the table, 0xE9 say, becomes U+00E9.
        if (b >= 0x80 && b <= 0x9F && kHigh[b - 0x80] != 0)
            out.append(QChar(kHigh[b - 0x80]));
        else
            out.append(QChar(static_cast<char16_t>(b)));
    }
    return out;
}

namespace
{
// The cp1252 byte of the character, or nothing.
std::optional<char> ansiByte(QChar ch)
{
    const char16_t u = ch.unicode();
    // Characters below 0x80 and from 0xA0 to 0xFF are their own bytes.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF))
        return static_cast<char>(u);
    for (size_t i = 0; i < kHigh.size(); ++i) {
        // A zero entry at index i stands for U+0080+i itself, so such a byte round-trips
        // unchanged.
        if (kHigh[i] == u || (kHigh[i] == 0 && u == 0x80 + i))
            return static_cast<char>(0x80 + i);
    }
    return std::nullopt;
}
} // namespace

std::string toAnsi(const QString& text)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (const QChar ch : text)
        out.push_back(ansiByte(ch).value_or('?'));
    return out;
}

bool fitsAnsi(QChar ch)
{
    return ansiByte(ch).has_value();
}
