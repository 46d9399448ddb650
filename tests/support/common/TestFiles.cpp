/*
 * Reads, writes and checks whole files as raw bytes, and renders bytes as spaced hex pairs for
 * comparing binary content.
 */
#include "tests/support/common/TestFiles.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include <QFileInfo>

std::string readFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::string& name, const std::string& bytes)
{
    std::ofstream(name, std::ios::binary | std::ios::trunc) << bytes;
}

bool fileExists(const std::string& name)
{
    return QFileInfo::exists(QString::fromStdString(name));
}

std::string hex(const std::string& bytes)
{
    std::string out;
    char digits[4];
    for (const char c : bytes) {
        // Each pass writes at most a space, two digits and the terminator, so four chars fit; the
        // unsigned cast keeps a high byte to two digits, and bytes 0x46 0x2D give "46 2D".
        std::snprintf(digits, sizeof digits, "%s%02X", out.empty() ? "" : " ", static_cast<unsigned char>(c));
        out += digits;
    }
    return out;
}
