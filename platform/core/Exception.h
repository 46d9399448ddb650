#pragma once

#include <stdexcept>
#include <string>

// The base of every failure the system raises: one message text and nothing else.
class Exception : public std::exception
{
public:
    explicit Exception(std::string message) : m_message(std::move(message)) {}
    const std::string& Message() const noexcept { return m_message; }
    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

// Raised by the strict text-to-integer conversion.
class EConvertError : public Exception
{
public:
    using Exception::Exception;
};
