#pragma once

// What an operation raised, for comparing failures by their class and message in one expectation.

#include <exception>
#include <functional>
#include <ostream>
#include <string>

#include "net/Psock.h"
#include "platform/core/Exception.h"

// The most derived of the system's exception classes that the operation raised ("nothing" when it
// raised nothing, "std::exception" for anything not of the system's own), and the message.
struct Raised
{
    std::string kind;
    std::string message;
    bool operator==(const Raised&) const = default;
};

inline void PrintTo(const Raised& r, std::ostream* out)
{
    *out << r.kind << " \"" << r.message << "\"";
}

inline Raised raised(const std::function<void()>& operation)
{
    try {
        operation();
    } catch (const EAbortError& e) {
        return {"EAbortError", e.Message()};
    } catch (const ESockError& e) {
        return {"ESockError", e.Message()};
    } catch (const Exception& e) {
        return {"Exception", e.Message()};
    } catch (const std::exception& e) {
        return {"std::exception", e.what()};
    }
    return {"nothing", ""};
}

// Only the message, for tests that compare texts: "(nothing raised)" when the operation raised nothing,
// and a marked text for an exception that is not the system's own.
inline std::string failureOf(const std::function<void()>& operation)
{
    const Raised r = raised(operation);
    if (r.kind == "nothing")
        return "(nothing raised)";
    if (r.kind == "std::exception")
        return "(not an Exception) " + r.message;
    return r.message;
}
