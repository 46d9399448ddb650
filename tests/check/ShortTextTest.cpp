// A sender or subject is shown with at most 200 characters: longer ones are cut at a whole character
// and end in "…".
#include <gtest/gtest.h>
#include <string>

#include "check/ShortText.h"
#include "tests/support/common/CaseName.h"

namespace
{
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

const std::string kEllipsis = "\u2026";
const std::string kAcute = "\u0301";                                      // a combining accent
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // five code points, one emoji

struct CutCase
{
    const char* name;
    std::string text; // UTF-8
    std::string shown;
};

std::ostream& operator<<(std::ostream& out, const CutCase& c)
{
    return out << c.name;
}

class ShortText : public ::testing::TestWithParam<CutCase>
{
};
} // namespace

TEST_P(ShortText, CutsAtAWholeCharacterAndEndsInAnEllipsis)
{
    EXPECT_EQ(shortenedText(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShortText,
    ::testing::Values(
        CutCase{"ShortStaysAsItIs", "Faktura 2026", "Faktura 2026"}, CutCase{"EmptyStaysEmpty", "", ""},
        CutCase{"ExactlyTwoHundredStays", std::string(200, 'x'), std::string(200, 'x')},
        CutCase{"OneOverIsCutToTwoHundredWithTheEllipsis", std::string(201, 'x'),
                std::string(199, 'x') + kEllipsis},
        CutCase{"AMegabyte", std::string(1 << 20, 'x'), std::string(199, 'x') + kEllipsis},
        CutCase{"DanishLettersCountAsOneEach", repeated("\u00f8", 201), repeated("\u00f8", 199) + kEllipsis},
        CutCase{"TwoHundredDanishLettersStay", repeated("\u00e6", 200), repeated("\u00e6", 200)},
        CutCase{"EmojiCountAsOneEach", repeated("\U0001F600", 250), repeated("\U0001F600", 199) + kEllipsis},
        CutCase{"ALetterKeepsItsAccentOrGoesWithIt", std::string(198, 'x') + "e" + kAcute + "yz",
                std::string(198, 'x') + kEllipsis},
        CutCase{"AnEmojiKeepsItsJoinersOrGoesWhole", std::string(197, 'x') + kFamily + "tail",
                std::string(197, 'x') + kEllipsis},
        CutCase{"AWholeEmojiBeforeTheCutStays", std::string(194, 'x') + kFamily + "tail",
                std::string(194, 'x') + kFamily + kEllipsis},
        CutCase{"ACharacterLongerThanTheWholeAllowanceIsCutBetweenItsCodePoints", "a" + repeated(kAcute, 300),
                "a" + repeated(kAcute, 198) + kEllipsis}),
    CaseName());

TEST(ShortTextLimit, IsTwoHundredCharacters)
{
    EXPECT_EQ(kMostShownCharacters, 200);
    EXPECT_EQ(shortenedText("abcdef", 4), "abc" + kEllipsis);
}
