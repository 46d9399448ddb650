// The account-file reader: whatever the bytes, it must not crash, and the cells it reports must
// put the file back together up to its last separator.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/AccountFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::string rebuilt;
    int expectedRow = 1, expectedColumn = 0;
    parseAccounts(bytes, [&](int column, int row, std::string text) {
        if (column != expectedColumn || row != expectedRow)
            std::abort();
        const char separator = bytes[rebuilt.size() + text.size()];
        rebuilt += text;
        rebuilt += separator;
        if (separator == '#') {
            expectedColumn = 0;
            ++expectedRow;
        } else if (separator == ';') {
            ++expectedColumn;
        } else {
            std::abort();
        }
    });
    const size_t last = bytes.find_last_of(";#");
    if (rebuilt != (last == std::string::npos ? std::string() : bytes.substr(0, last + 1)))
        std::abort();
    return 0;
}
