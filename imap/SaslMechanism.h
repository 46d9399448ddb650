#pragma once

// A SASL mechanism for the client's AUTHENTICATE (RFC 4422): its name, an initial response, and its
// answer to each challenge. PLAIN (RFC 4616) is the one the client has; a token mechanism (XOAUTH2,
// OAUTHBEARER) is another of these.

#include <string>
#include <string_view>

#include "net/BearerSasl.h"

namespace imap
{
class SaslMechanism
{
public:
    virtual ~SaslMechanism() = default;
    // As listed in "AUTH=" capabilities, upper case.
    virtual std::string Name() const = 0;
    // The first response's bytes (before base64), sent with the command where SASL-IR is listed.
    virtual std::string InitialResponse() const = 0;
    // The answer (bytes, before base64) to a challenge (base64, as the server sent it). Raises
    // Exception to cancel the exchange.
    virtual std::string Respond(std::string_view challenge) = 0;
    // The server may be offered LOGIN with the same secret when AUTHENTICATE is refused: true for a
    // password, false for a token.
    virtual bool PasswordBased() const = 0;
    // The server's challenge said the credentials were refused (a token mechanism's error challenge):
    // its final answer is a refusal of them.
    virtual bool ErrorChallenged() const { return false; }
};

class SaslPlain : public SaslMechanism
{
public:
    SaslPlain(std::string user, std::string password)
        : m_user(std::move(user)), m_password(std::move(password))
    {
    }
    std::string Name() const override { return "PLAIN"; }
    // NUL, user, NUL, password (no authorisation identity).
    std::string InitialResponse() const override;
    // PLAIN has one response and no challenge: raises Exception.
    std::string Respond(std::string_view challenge) override;
    bool PasswordBased() const override { return true; }

private:
    std::string m_user;
    std::string m_password;
};

// A bearer token: OAUTHBEARER or XOAUTH2, one response. The server's one challenge is its error (a JSON
// status), answered as the mechanism asks so that the server ends the exchange; a second is cancelled.
class SaslBearer : public SaslMechanism
{
public:
    SaslBearer(bearersasl::Mechanism mechanism, std::string user, std::string token)
        : m_mechanism(mechanism), m_user(std::move(user)), m_token(std::move(token))
    {
    }
    std::string Name() const override { return bearersasl::name(m_mechanism); }
    std::string InitialResponse() const override;
    std::string Respond(std::string_view challenge) override;
    bool PasswordBased() const override { return false; }
    bool ErrorChallenged() const override { return m_errorChallenged; }

private:
    bearersasl::Mechanism m_mechanism;
    std::string m_user;
    std::string m_token;
    bool m_errorChallenged = false;
};

// Standard BASE64 with padding (RFC 4648 section 4).
inline std::string base64(std::string_view bytes)
{
    return bearersasl::base64(bytes);
}
} // namespace imap
