/*
 * Checks `text` one line at a time for an exact match, ignoring a CR before each LF.
 */
#include "net/LineList.h"

bool linelist::holds(const std::string& text, const std::string& line)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t length = end - start;
        if (length > 0 && text[end - 1] == '\r')
            --length;
        if (text.compare(start, length, line) == 0)
            return true;
        // After a final LF, start equals the size, so no empty last line is compared.
        start = end + 1;
    }
    return false;
}
