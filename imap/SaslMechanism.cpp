#include "imap/SaslMechanism.h"

#include <cstdint>

#include "platform/core/Exception.h"

namespace imap
{
std::string SaslPlain::InitialResponse() const
{
    return std::string(1, '\0') + m_user + std::string(1, '\0') + m_password;
}

std::string SaslPlain::Respond(std::string_view)
{
    throw Exception("Unexpected challenge");
}

std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        std::uint32_t n = static_cast<std::uint8_t>(bytes[i]) << 16;
        if (left > 1)
            n |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        if (left > 2)
            n |= static_cast<std::uint8_t>(bytes[i + 2]);
        out += alphabet[(n >> 18) & 0x3F];
        out += alphabet[(n >> 12) & 0x3F];
        out += left > 1 ? alphabet[(n >> 6) & 0x3F] : '=';
        out += left > 2 ? alphabet[n & 0x3F] : '=';
    }
    return out;
}
} // namespace imap
