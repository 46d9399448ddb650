/*
 * Turns an exception from an IMAP check into the account's failure. A refusal whose response code
 * is one of the six in the table gets that code's Danish text, followed by the server's own text,
 * and the code's fixed urgency. Any other exception keeps its own message, and its urgency is
 * judged from that text.
 */
#include "check/ImapFailure.h"

#include <string>

#include "imap/ImapClient.h"

AccountFailure imapFailure(const std::exception& e, bool connectionReset)
{
    const auto* refusal = dynamic_cast<const EImapRefusal*>(&e);
    if (!refusal)
        return AccountFailure{e.what(), failureUrgency(e.what(), connectionReset)};
    struct Known
    {
        const char* code;
        const char* text;
        FailureUrgency urgency;
    };
    static constexpr Known kKnown[] = {
        {"AUTHENTICATIONFAILED", ImapFailureText::AuthenticationFailed, FailureUrgency::AtOnce},
        {"EXPIRED", ImapFailureText::Expired, FailureUrgency::AtOnce},
        {"PRIVACYREQUIRED", ImapFailureText::PrivacyRequired, FailureUrgency::AtOnce},
        {"CONTACTADMIN", ImapFailureText::ContactAdmin, FailureUrgency::AtOnce},
        {"UNAVAILABLE", ImapFailureText::Unavailable, FailureUrgency::MayPass},
        {"INUSE", ImapFailureText::InUse, FailureUrgency::MayPass},
    };
    for (const Known& known : kKnown)
        if (refusal->Code() == known.code)
            return AccountFailure{known.text + refusal->Text(), known.urgency};
    // A refusal with another code, or with none, is told like any other exception.
    return AccountFailure{e.what(), failureUrgency(e.what(), connectionReset)};
}
