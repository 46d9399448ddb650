#include "pop3/SummaryLine.h"

namespace
{
bool startsWith(const std::string& line, const char* prefix)
{
    return line.rfind(prefix, 0) == 0;
}

// The value of a "Subject:" or "From:" line: after the prefix, without the last two characters.
std::string headerValue(const std::string& line, std::size_t prefixLength)
{
    if (line.size() <= prefixLength + 2)
        return {};
    return line.substr(prefixLength, line.size() - prefixLength - 2);
}
} // namespace

SummaryLine applySummaryLine(TSummary& summary, std::string line, std::size_t& blockBytes)
{
    if (static_cast<std::size_t>(summary.Header.Count()) >= kMaxHeaderLines || blockBytes > kMaxHeaderBytes ||
        line.size() > kMaxHeaderBytes - blockBytes)
        return SummaryLine::TooLarge;
    blockBytes += line.size();

    if (startsWith(line, "Subject:"))
        summary.Subject = headerValue(line, 8);
    if (startsWith(line, "From:"))
        summary.From = headerValue(line, 5);
    // The prefix and the blank after it are skipped; the line end stays.
    if (startsWith(line, "Message-ID:"))
        summary.MessageId = line.size() > 12 ? line.substr(12, kMaxMessageIdBytes) : std::string();
    if (line.size() >= 2 && line[line.size() - 2] == '\r')
        line.resize(line.size() - 2);
    else if (!line.empty())
        line.pop_back();
    const bool end = line == ".";
    summary.Header.Add(std::move(line));
    return end ? SummaryLine::End : SummaryLine::More;
}
