#pragma once

#include <string>

// Why the desktop's keyring could not be used.
struct KeyringFailure
{
    enum Kind
    {
        None,
        NoService, // no session bus, or nobody owns the Secret Service's name on it
        Locked,    // the collection is locked and stays so (no prompt allowed, or it was dismissed)
        Refused,   // the service answered a call with an error: errorName
    };
    Kind kind = None;
    std::string errorName;
    explicit operator bool() const { return kind != None; }
};
