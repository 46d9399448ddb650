/*
 * PLAIN builds its single response and rejects every challenge. The bearer mechanism takes its
 * bytes from bearersasl and answers one error challenge, then cancels a second by raising
 * Exception.
 */
#include "imap/SaslMechanism.h"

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

std::string SaslBearer::InitialResponse() const
{
    return bearersasl::initialResponse(m_mechanism, m_user, m_token);
}

std::string SaslBearer::Respond(std::string_view)
{
    if (m_errorChallenged)
        throw Exception("Unexpected challenge");
    // The flag is set before answering, so ErrorChallenged reports the refusal while the server's
    // final reply is read.
    m_errorChallenged = true;
    return bearersasl::errorAnswer(m_mechanism);
}
} // namespace imap
