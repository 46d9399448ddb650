/*
 * Builds the bytes of a bearer-token SASL exchange: choosing the mechanism, its name, its one
 * client response, the answer to an error challenge, a check that user and token can be carried,
 * and padded base64.
 */
#include "net/BearerSasl.h"

#include <cstdint>

namespace bearersasl
{
std::optional<Mechanism> choose(bool oauthBearerListed, bool xoauth2Listed)
{
    // OAUTHBEARER is checked first, so it is chosen when both are listed.
    if (oauthBearerListed)
        return Mechanism::OAuthBearer;
    if (xoauth2Listed)
        return Mechanism::XOAuth2;
    return std::nullopt;
}

const char* name(Mechanism mechanism)
{
    // Any value other than OAuthBearer is named XOAUTH2.
    return mechanism == Mechanism::OAuthBearer ? "OAUTHBEARER" : "XOAUTH2";
}

std::string initialResponse(Mechanism mechanism, std::string_view user, std::string_view token)
{
    // For user "a" and token "t" this gives "user=a\x01auth=Bearer t\x01\x01".
    if (mechanism == Mechanism::XOAuth2)
        return "user=" + std::string(user) + "\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
    // A saslname (RFC 5801 section 4) writes "=" and "," as "=3D" and "=2C".
    std::string identity;
    // For example, user "x=y,z" becomes "x=3Dy=2Cz", so a comma in the name cannot end the GS2
    // header early.
    for (const char c : user) {
        if (c == '=')
            identity += "=3D";
        else if (c == ',')
            identity += "=2C";
        else
            identity += c;
    }
    return "n,a=" + identity + ",\x01" + "auth=Bearer " + std::string(token) + "\x01\x01";
}

std::string errorAnswer(Mechanism mechanism)
{
    return mechanism == Mechanism::OAuthBearer ? std::string("\x01") : std::string();
}

bool fits(std::string_view user, std::string_view token)
{
    // The explicit length 4 keeps the embedded NUL in the set. Built from the literal alone, the
    // view would stop at that NUL.
    constexpr std::string_view separators("\x01\r\n\0", 4);
    return !user.empty() && !token.empty() && user.find_first_of(separators) == std::string_view::npos &&
           token.find_first_of(separators) == std::string_view::npos;
}

std::string base64(std::string_view bytes)
{
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Every started group of three bytes takes four characters, so 5 bytes reserve 8.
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
        // For a short final group, the missing places are '='. For "Ma", left is 2, n is 0x4D6100,
        // and the output is "TWE=".
        out += left > 1 ? alphabet[(n >> 6) & 0x3F] : '=';
        out += left > 2 ? alphabet[n & 0x3F] : '=';
    }
    return out;
}
} // namespace bearersasl
