/*
 * Converts between 32-bit integers and decimal text, throwing or falling back on malformed input,
 * and trims blank and control bytes from strings.
 */
#include "platform/core/Conversions.h"

#include <charconv>
#include <optional>

#include "platform/core/Exception.h"

namespace
{
// Accepts an optional sign and one or more decimal digits, with no spaces. The value is built in
// 64 bits and rejected once it passes 2147483648, so it cannot overflow. That bound lets
// "-2147483648" through, while "2147483648" fails the range check below.
std::optional<std::int32_t> parseInt(const std::string& text)
{
    const char* first = text.data();
    const char* last = text.data() + text.size();
    bool negative = false;
    if (first != last && (*first == '-' || *first == '+')) {
        negative = *first == '-';
        ++first;
    }
    if (first == last)
        return std::nullopt;
    std::int64_t value = 0;
    for (const char* p = first; p != last; ++p) {
        if (*p < '0' || *p > '9')
            return std::nullopt;
        value = value * 10 + (*p - '0');
        if (value > 2147483648LL)
            return std::nullopt;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX || value < INT32_MIN)
        return std::nullopt;
    return static_cast<std::int32_t>(value);
}
} // namespace

std::string IntToStr(std::int64_t value)
{
    return std::to_string(value);
}

std::int32_t StrToInt(const std::string& text)
{
    if (auto v = parseInt(text))
        return *v;
    // Empty, signed-only and out-of-range text all end here.
    throw EConvertError("'" + text + "' is not a valid integer value");
}

std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback)
{
    return parseInt(text).value_or(fallback);
}

// Strips every byte up to and including space, control characters among them, from both ends. A
// string of only such bytes gives an empty string.
std::string Trim(const std::string& text)
{
    size_t b = 0, e = text.size();
    while (b < e && static_cast<unsigned char>(text[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(text[e - 1]) <= ' ')
        --e;
    return text.substr(b, e - b);
}
