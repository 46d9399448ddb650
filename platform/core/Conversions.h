#pragma once

#include <cstdint>
#include <string>

std::string IntToStr(std::int64_t value);
// Strict decimal conversion of a 32-bit signed integer (an optional sign, then digits, and nothing
// else); raises EConvertError "'text' is not a valid integer value".
std::int32_t StrToInt(const std::string& text);
// As StrToInt, but gives fallback instead of raising.
std::int32_t StrToIntDef(const std::string& text, std::int32_t fallback);
// Removes leading and trailing blanks and control characters (bytes up to 0x20).
std::string Trim(const std::string& text);
