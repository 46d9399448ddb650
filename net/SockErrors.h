#pragma once

// How the socket layer fails: its exception classes, and the texts it gives WinSock error numbers.

#include <array>
#include <cstdint>

#include "platform/core/Exception.h"

// Every socket failure.
class ESockError : public Exception
{
public:
    using Exception::Exception;
};

// A waiting send or read ended by Cancel.
class EAbortError : public ESockError
{
public:
    using ESockError::ESockError;
};

struct TSockErrorRow
{
    std::int32_t Number;
    const char* Text;
};
// WinSock error numbers and their texts; the last row (0) is never found.
extern const std::array<TSockErrorRow, 51> SockErrorTable;
