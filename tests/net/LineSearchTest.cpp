// The line-end search that ReadLn runs over received bytes.
#include <gtest/gtest.h>
#include <string>

#include "net/LineSearch.h"
#include "tests/support/common/CaseName.h"

namespace
{
using namespace std::string_literals;

// One search: the bytes, the offset to start from, and the index expected back.
struct LineEndCase
{
    const char* name;
    std::string bytes;
    // May equal or exceed the size of bytes. Such a start finds nothing and reads no byte outside
    // the range.
    std::size_t from;
    // The index of the LF itself, never of the CR before it. For "+OK\r\n" that is 4, and a lone
    // CR gives kNoLineEnd.
    std::size_t expected;
};

class LineSearch : public ::testing::TestWithParam<LineEndCase>
{
};

TEST_P(LineSearch, FindsTheFirstLfAtOrAfterTheStart)
{
    const LineEndCase& c = GetParam();
    // Pointer and size are passed separately, so a NUL inside bytes is searched like any other
    // byte and does not end the data.
    EXPECT_EQ(findLineEnd(c.bytes.data(), c.bytes.size(), c.from), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, LineSearch,
                         ::testing::Values(LineEndCase{"empty", "", 0, kNoLineEnd},
                                           LineEndCase{"no line end", "+OK ready", 0, kNoLineEnd},
                                           LineEndCase{"CR alone is no line end", "+OK\r", 0, kNoLineEnd},
                                           LineEndCase{"CR LF", "+OK\r\n", 0, 4},
                                           LineEndCase{"LF alone", "+OK\n", 0, 3},
                                           LineEndCase{"LF first", "\nrest", 0, 0},
                                           LineEndCase{"the first of two", "a\r\nb\r\n", 0, 2},
                                           LineEndCase{"a NUL is data", "a\0b\nc"s, 0, 3},
                                           LineEndCase{"start on the line end", "ab\ncd\n", 2, 2},
                                           LineEndCase{"start after the first", "ab\ncd\n", 3, 5},
                                           LineEndCase{"start past the last", "ab\ncd", 3, kNoLineEnd},
                                           LineEndCase{"start at the size", "ab\n", 3, kNoLineEnd},
                                           LineEndCase{"start beyond the size", "ab\n", 9, kNoLineEnd},
                                           LineEndCase{"a byte above 127 is data", "\xff\xfe\n", 0, 2}),
                         CaseName());

TEST(LineSearchBounds, LooksOnlyWithinTheGivenSize)
{
    // The LF just past the size belongs to bytes not yet counted as received.
    const std::string bytes = "abc\n";
    // With size 3 the LF at index 3 is outside the range, so the search finds no line end.
    EXPECT_EQ(findLineEnd(bytes.data(), 3, 0), kNoLineEnd);
    // A null pointer with size 0 is expected to return kNoLineEnd.
    EXPECT_EQ(findLineEnd(nullptr, 0, 0), kNoLineEnd);
}
} // namespace
