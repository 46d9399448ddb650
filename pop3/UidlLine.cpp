#include "pop3/UidlLine.h"

#include <cstdint>

#include "platform/core/Conversions.h"

bool parseUidlLine(const std::string& line, int& number, std::string& uid)
{
    const size_t space = line.find(' ');
    if (space == std::string::npos || space == 0)
        return false;
    const std::int32_t n = StrToIntDef(line.substr(0, space), 0);
    // RFC 1939: the unique id is 1 to 70 characters in the range 0x21 to 0x7E.
    const std::string id = line.substr(space + 1);
    if (n <= 0 || id.empty() || id.size() > 70)
        return false;
    for (const char c : id)
        if (static_cast<unsigned char>(c) < 0x21 || static_cast<unsigned char>(c) > 0x7E)
            return false;
    number = n;
    uid = id;
    return true;
}
