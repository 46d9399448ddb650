#pragma once

// Log-in with an OAuth2 bearer token over SASL, for POP3's AUTH and IMAP's AUTHENTICATE alike:
// OAUTHBEARER (RFC 7628) and XOAUTH2 (the older form Google and Microsoft document), their first
// responses, the answer to the server's error challenge, and the failure a refused token raises. The
// token itself never appears in a failure's text.

#include <optional>
#include <string>
#include <string_view>

#include "platform/core/Exception.h"

namespace BearerText
{
inline constexpr char NoMechanism[] = "Serveren tilbyder ikke log-ind med token (OAUTHBEARER eller XOAUTH2)";
inline constexpr char Refused[] = "Serveren afviste adgangstokenet";
inline constexpr char NeedsTls[] = "Et adgangstoken sendes kun over en krypteret forbindelse";
inline constexpr char OutOfStep[] = "Serveren afsluttede ikke log-ind med token";
} // namespace BearerText

// The server refused the token itself (not the connection, not the protocol): a renewed token may
// pass where this one did not.
class ETokenRefused : public Exception
{
public:
    ETokenRefused() : Exception(BearerText::Refused) {}
};

namespace bearersasl
{
enum class Mechanism
{
    OAuthBearer,
    XOAuth2
};

// OAUTHBEARER where the server lists it, else XOAUTH2, else none.
std::optional<Mechanism> choose(bool oauthBearerListed, bool xoauth2Listed);
// As SASL names it, upper case.
const char* name(Mechanism mechanism);
// The first (and only) client response, before base64. OAUTHBEARER: the GS2 header with the user as
// authorisation identity ("=" and "," escaped), then "auth=Bearer " and the token; XOAUTH2:
// "user=" U "\x01auth=Bearer " T "\x01\x01".
std::string initialResponse(Mechanism mechanism, std::string_view user, std::string_view token);
// What answers the server's error challenge so that it sends its final refusal: OAUTHBEARER the single
// byte 0x01 (RFC 7628 section 3.2.3), XOAUTH2 an empty response.
std::string errorAnswer(Mechanism mechanism);
// A token (or user) that the response cannot carry: empty, or holding a byte the mechanism uses as a
// separator (0x01) or a line end. Nothing is sent then.
bool fits(std::string_view user, std::string_view token);

// Standard BASE64 with padding (RFC 4648 section 4).
std::string base64(std::string_view bytes);
} // namespace bearersasl
