#pragma once

#include <string>

// The small files of remembered servers and certificates hold one entry a line, ended by LF (or CR LF,
// as an editor may write it).
namespace linelist
{
// Whether one of the lines of `text` is exactly `line`.
bool holds(const std::string& text, const std::string& line);
} // namespace linelist
