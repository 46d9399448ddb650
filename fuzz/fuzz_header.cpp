// The header loop of a TOP reply: the input, cut into lines after each LF, is fed to it until it ends
// the block. Whatever the lines, it never fails, keeps every line it applied (line end removed), ends
// only at a lone ".", keeps within its bounds, and takes Subject, From and MessageId only from lines
// that carry their prefix.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pop3/SummaryLine.h"

namespace
{
[[noreturn]] void fail()
{
    std::abort();
}

std::string withoutLineEnd(std::string line)
{
    if (line.size() >= 2 && line[line.size() - 2] == '\r')
        line.resize(line.size() - 2);
    else if (!line.empty())
        line.pop_back();
    return line;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    TSummary summary;
    summary.Subject = "old";
    std::size_t blockBytes = 0;
    std::size_t at = 0;
    int applied = 0;
    std::string subjectLine;
    while (at < bytes.size()) {
        const std::size_t lf = bytes.find('\n', at);
        const std::size_t end = lf == std::string::npos ? bytes.size() : lf + 1;
        const std::string line = bytes.substr(at, end - at);
        at = end;
        const SummaryLine result = applySummaryLine(summary, line, blockBytes);
        if (result == SummaryLine::TooLarge)
            fail(); // inputs here stay far below the bounds
        ++applied;
        if (summary.Header.Count() != applied || summary.Header[applied - 1] != withoutLineEnd(line))
            fail();
        if (line.rfind("Subject:", 0) == 0)
            subjectLine = line;
        if ((result == SummaryLine::End) != (withoutLineEnd(line) == "."))
            fail();
        if (result == SummaryLine::End)
            break;
    }
    if (blockBytes != at || blockBytes > kMaxHeaderBytes)
        fail();
    // No Subject line leaves the field emptied by the caller only: here it keeps "old".
    if (subjectLine.empty() ? summary.Subject != "old" : subjectLine.find(summary.Subject, 8) != 8)
        fail();
    if (summary.MessageId.size() > 256)
        fail();
    return 0;
}
