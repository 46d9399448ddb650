#pragma once

#include "platform/core/Exception.h"

// A sign-in or a token renewal failed; the message (cp1252) tells the user why.
class SignInFailure : public Exception
{
public:
    using Exception::Exception;
};

// The provider no longer honours the refresh token (invalid_grant): the user must sign in again.
class RevokedGrant : public SignInFailure
{
public:
    RevokedGrant() : SignInFailure("Udbyderen tager ikke l\xE6ngere imod log-ind (invalid_grant).") {}
};
