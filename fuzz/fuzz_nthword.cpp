// NthWord: whatever the text and separator, the pieces numbered 1 to (separators + 1), joined with
// the separator, give the text back; no piece holds the separator; a number outside that range gives
// an empty piece.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/NthWord.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const char separator = static_cast<char>(data[0]);
    const int wild = static_cast<std::int8_t>(data[1]); // a piece number that may be out of range
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

    int separators = 0;
    for (char c : text)
        separators += c == separator;
    std::string joined;
    for (int n = 1; n <= separators + 1; ++n) {
        const std::string piece = NthWord(text, separator, n);
        if (piece.find(separator) != std::string::npos)
            std::abort();
        joined += (n > 1 ? std::string(1, separator) : std::string()) + piece;
    }
    if (joined != text)
        std::abort();
    if (!NthWord(text, separator, separators + 2).empty() || !NthWord(text, separator, 0).empty())
        std::abort();
    const std::string any = NthWord(text, separator, wild);
    if ((wild < 1 || wild > separators + 1) && !any.empty())
        std::abort();
    if (any.size() > text.size())
        std::abort();
    return 0;
}
