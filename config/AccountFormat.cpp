#include "config/AccountFile.h"

// The cell format of postdata.pdb, apart from the file calls and the password protection.

void parseAccounts(const std::string& bytes, const std::function<void(int, int, std::string)>& store)
{
    int row = 1;
    int column = 0;
    size_t start = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        if (b != '#' && b != ';')
            continue;
        store(column, row, bytes.substr(start, i - start));
        start = i + 1;
        if (b == '#') {
            column = 0;
            ++row;
        } else {
            ++column;
        }
    }
    // Text after the last separator is dropped.
}
