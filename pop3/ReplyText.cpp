/*
 * Trims a line end, LF then CR, so "+OK\r\n" becomes "+OK", and upper-cases only ASCII letters so
 * codes compare case-blind.
 */
#include "pop3/ReplyText.h"

std::string withoutLineEnd(std::string text)
{
    if (!text.empty() && text.back() == '\n')
        text.pop_back();
    if (!text.empty() && text.back() == '\r')
        text.pop_back();
    return text;
}

std::string asciiUpper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return out;
}
