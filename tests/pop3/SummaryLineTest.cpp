// The bounds of the header loop: a TOP reply's header block may hold kMaxHeaderLines lines and
// kMaxHeaderBytes bytes, and not one more.
#include <gtest/gtest.h>
#include <string>

#include "pop3/SummaryLine.h"
#include "tests/support/common/CaseName.h"

namespace
{
struct BoundCase
{
    const char* name;
    // Each line end is two bytes, CR LF.
    std::size_t lines;      // lines applied before the last one
    std::size_t lineLength; // bytes of each of them, line end included
    std::string last;       // the line that meets the bound
    SummaryLine expected;
};

std::ostream& operator<<(std::ostream& out, const BoundCase& c)
{
    return out << c.name;
}

class HeaderBounds : public ::testing::TestWithParam<BoundCase>
{
};
} // namespace

TEST_P(HeaderBounds, HoldExactlyAndRefuseWithoutApplying)
{
    const BoundCase& c = GetParam();
    TSummary summary;
    std::size_t blockBytes = 0;
    // "X-F: " and CR LF make 7 bytes, so each filler is exactly `lineLength` bytes, e.g. 8 gives
    // "X-F: y\r\n"; `lineLength` must be at least 7.
    const std::string filler = "X-F: " + std::string(c.lineLength - 7, 'y') + "\r\n";
    for (std::size_t i = 0; i < c.lines; ++i)
        ASSERT_EQ(applySummaryLine(summary, filler, blockBytes), SummaryLine::More) << "line " << i;
    ASSERT_EQ(blockBytes, c.lines * c.lineLength);

    EXPECT_EQ(applySummaryLine(summary, c.last, blockBytes), c.expected);
    // A refused line leaves every count unchanged: no header entry, no Subject, no bytes added.
    if (c.expected == SummaryLine::TooLarge) {
        EXPECT_EQ(static_cast<std::size_t>(summary.Header.Count()), c.lines)
            << "the refused line is not kept";
        EXPECT_EQ(summary.Subject, "") << "nor applied";
        EXPECT_EQ(blockBytes, c.lines * c.lineLength);
    } else {
        EXPECT_EQ(static_cast<std::size_t>(summary.Header.Count()), c.lines + 1);
        EXPECT_EQ(blockBytes, c.lines * c.lineLength + c.last.size());
    }
}

// The line cases: kMaxHeaderLines-1 fillers plus the last line make exactly kMaxHeaderLines; with
// kMaxHeaderLines fillers even the closing dot is one too many. The byte cases: 4 fillers of
// kMaxHeaderBytes/8 fill half the block, and the Subject line is 9 + (kMaxHeaderBytes/2 - 11) + 2
// bytes, the other half exactly, so one more 'z' goes one byte over.
INSTANTIATE_TEST_SUITE_P(
    Cases, HeaderBounds,
    ::testing::Values(
        BoundCase{"TheLastLineThatFits", kMaxHeaderLines - 1, 8, "Subject: x\r\n", SummaryLine::More},
        BoundCase{"TheClosingDotAsTheLastLineThatFits", kMaxHeaderLines - 1, 8, ".\r\n", SummaryLine::End},
        BoundCase{"OneLineTooMany", kMaxHeaderLines, 8, "Subject: x\r\n", SummaryLine::TooLarge},
        BoundCase{"EvenTheClosingDotOneLineTooMany", kMaxHeaderLines, 8, ".\r\n", SummaryLine::TooLarge},
        BoundCase{"TheLastByteThatFits", 4, kMaxHeaderBytes / 8,
                  "Subject: " + std::string(kMaxHeaderBytes / 2 - 11, 'z') + "\r\n", SummaryLine::More},
        BoundCase{"OneByteTooMany", 4, kMaxHeaderBytes / 8,
                  "Subject: " + std::string(kMaxHeaderBytes / 2 - 10, 'z') + "\r\n", SummaryLine::TooLarge}),
    CaseName());
