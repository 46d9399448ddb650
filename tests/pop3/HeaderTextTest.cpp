// Header values made readable: the field taken whole from the header block, and its text decoded
// for display (RFC 2047 words, raw UTF-8, else cp1252; controls as blanks, invisible format characters
// removed, no blanks around the value).
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pop3/HeaderText.h"

namespace
{
// One decoding example: a name that also names the test, the raw header bytes, and the text
// expected.
struct DecodeCase
{
    const char* name;
    std::string raw;
    std::string shown; // UTF-8
};

// Prints only the name, so failure messages name the case instead of dumping its bytes.
std::ostream& operator<<(std::ostream& out, const DecodeCase& c)
{
    return out << c.name;
}

class DecodeHeaderText : public ::testing::TestWithParam<DecodeCase>
{
};
} // namespace

TEST_P(DecodeHeaderText, ShowsWhatAReaderExpects)
{
    EXPECT_EQ(decodeHeaderText(GetParam().raw), GetParam().shown);
}

// An encoded word decodes in place. Blanks between two adjacent encoded words are dropped, however
// many and however unfolded, while a blank between an encoded word and plain text stays. In Q, "_"
// is a blank, so an encoded "_" that opens the next word keeps its blank. A "*EN" suffix after the
// charset is ignored.
INSTANTIATE_TEST_SUITE_P(
    Rfc2047Examples, DecodeHeaderText,
    ::testing::Values(
        DecodeCase{"UsAsciiQ", "=?US-ASCII?Q?Keith_Moore?= <moore@cs.utk.edu>",
                   "Keith Moore <moore@cs.utk.edu>"},
        DecodeCase{"Latin1Q", "=?ISO-8859-1?Q?Keld_J=F8rn_Simonsen?= <keld@dkuug.dk>",
                   "Keld J\u00f8rn Simonsen <keld@dkuug.dk>"},
        DecodeCase{"WordThenText", "=?ISO-8859-1?Q?Andr=E9?= Pirard <PIRARD@vm1.ulg.ac.be>",
                   "Andr\u00e9 Pirard <PIRARD@vm1.ulg.ac.be>"},
        DecodeCase{"TwoCharsetsB",
                   "=?ISO-8859-1?B?SWYgeW91IGNhbiByZWFkIHRoaXMgeW8=?= "
                   "=?ISO-8859-2?B?dSB1bmRlcnN0YW5kIHRoZSBleGFtcGxlLg==?=",
                   "If you can read this you understand the example."},
        DecodeCase{"OneWord", "(=?ISO-8859-1?Q?a?=)", "(a)"},
        DecodeCase{"WordAndPlainWord", "(=?ISO-8859-1?Q?a?= b)", "(a b)"},
        DecodeCase{"BlankBetweenWordsDropped", "(=?ISO-8859-1?Q?a?= =?ISO-8859-1?Q?b?=)", "(ab)"},
        DecodeCase{"BlanksBetweenWordsDropped", "(=?ISO-8859-1?Q?a?=  =?ISO-8859-1?Q?b?=)", "(ab)"},
        DecodeCase{"UnfoldedBlanksDropped", "(=?ISO-8859-1?Q?a?=    \t =?ISO-8859-1?Q?b?=)", "(ab)"},
        DecodeCase{"UnderscoreIsABlank", "(=?ISO-8859-1?Q?a_b?=)", "(a b)"},
        DecodeCase{"EncodedBlankKept", "(=?ISO-8859-1?Q?a?= =?ISO-8859-2?Q?_b?=)", "(a b)"},
        DecodeCase{"LanguageSuffix", "=?US-ASCII*EN?Q?Keith_Moore?=", "Keith Moore"}),
    [](const auto& info) { return std::string(info.param.name); });

// Charset and encoding names match in any letter case, and base64 without its "=" padding is
// accepted. A UTF-8 character split across two adjacent words comes out whole. A word decodes even
// inside quotes, or right after "Re:" with text straight after it.
INSTANTIATE_TEST_SUITE_P(
    Charsets, DecodeHeaderText,
    ::testing::Values(
        DecodeCase{"Utf8Q", "=?UTF-8?Q?S=C3=B8ren_=C3=86bel=C3=B8?=", "S\u00f8ren \u00c6bel\u00f8"},
        DecodeCase{"Utf8B", "=?UTF-8?B?U8O4cmVuIMOGYmVsw7g=?=", "S\u00f8ren \u00c6bel\u00f8"},
        DecodeCase{"NamesInAnyCase", "=?utf-8?q?S=c3=b8ren?= =?Utf-8?b?U8O4cmVu?=", "S\u00f8renS\u00f8ren"},
        DecodeCase{"CharacterCutBetweenTwoWords", "=?UTF-8?B?U8M=?= =?UTF-8?B?uHJlbg==?=", "S\u00f8ren"},
        DecodeCase{"PaddingLeftOut", "=?UTF-8?B?U8O4cmVu?=", "S\u00f8ren"},
        DecodeCase{"Latin2", "=?ISO-8859-2?Q?=A3=F3d=BC?=", "\u0141\u00f3d\u017a"},
        DecodeCase{"Latin9Euro", "=?iso-8859-15?q?=A4_5?=", "\u20ac 5"},
        DecodeCase{"Windows1250", "=?windows-1250?Q?Za=BF=F3=B3=E6?=", "Za\u017c\u00f3\u0142\u0107"},
        DecodeCase{"Windows1252", "=?WINDOWS-1252?Q?=93tak=94?=", "\u201ctak\u201d"},
        DecodeCase{"Koi8r", "=?KOI8-R?B?8NLJ18XU?=", "\u041f\u0440\u0438\u0432\u0435\u0442"},
        DecodeCase{"StatefulCharset", "=?ISO-2022-JP?B?GyRCJEgbKEI=?=", "\u3068"},
        DecodeCase{"Emoji", "=?UTF-8?B?8J+YgA==?= Hej", "\U0001F600 Hej"},
        DecodeCase{"WordInsideQuotes", "\"=?UTF-8?Q?=C3=86?=\" <ae@x>", "\"\u00c6\" <ae@x>"},
        DecodeCase{"WordRightAfterText", "Re:=?UTF-8?Q?=C3=A6?=x", "Re:\u00e6x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Outside encoded words, each well-formed UTF-8 sequence is read as UTF-8 and every other byte as
// cp1252, so both can sit in one value. Overlong forms, surrogates and cut sequences are not
// UTF-8: "\xED\xA0\x80" comes out as the three cp1252 characters í, no-break space and €.
INSTANTIATE_TEST_SUITE_P(
    OutsideWords, DecodeHeaderText,
    ::testing::Values(DecodeCase{"Ascii", "ole@example.dk", "ole@example.dk"},
                      DecodeCase{"RawUtf8",
                                 "S\xC3\xB8ren \xC3\x86"
                                 "bel\xC3\xB8",
                                 "S\u00f8ren \u00c6bel\u00f8"},
                      DecodeCase{"RawCp1252",
                                 "M\xF8"
                                 "de \x80 \x93x\x94",
                                 "M\u00f8de \u20ac \u201cx\u201d"},
                      // cp1252 leaves it undefined: it keeps its C1 code, a control, shown as a blank.
                      DecodeCase{"Cp1252UndefinedByteIsAControl",
                                 "a\x81"
                                 "b",
                                 "a b"},
                      DecodeCase{"Utf8AndCp1252SideBySide", "\xC3\xB8 og \xF8", "\u00f8 og \u00f8"},
                      DecodeCase{"OverlongFormIsNoUtf8", "\xC0\xAF", "\u00c0\u00af"},
                      DecodeCase{"SurrogateIsNoUtf8", "\xED\xA0\x80", "\u00ed\u00a0\u20ac"},
                      DecodeCase{"CutSequenceIsNoUtf8", "x\xE2\x82", "x\u00e2\u201a"},
                      DecodeCase{"RawEmoji", "\xF0\x9F\x98\x80", "\U0001F600"}),
    [](const auto& info) { return std::string(info.param.name); });

// A word that fails in any way is kept as its raw text. That includes bad or cut Q escapes, an
// unknown or missing charset or encoding, invalid base64, and five base64 letters, which no whole
// number of bytes encodes. It also includes bytes invalid in the charset, a character cut at the
// word's end, a blank inside, or no closing "?=". The blanks around such a word stay, and the
// words after it still decode.
INSTANTIATE_TEST_SUITE_P(
    Malformed, DecodeHeaderText,
    ::testing::Values(DecodeCase{"BadQHex", "=?UTF-8?Q?S=Z8ren?=", "=?UTF-8?Q?S=Z8ren?="},
                      DecodeCase{"QCutAtTheEnd", "=?UTF-8?Q?S=C?=", "=?UTF-8?Q?S=C?="},
                      DecodeCase{"UnknownCharset", "=?X-NO-SUCH-SET?Q?abc?=", "=?X-NO-SUCH-SET?Q?abc?="},
                      DecodeCase{"UnknownEncoding", "=?UTF-8?X?abc?=", "=?UTF-8?X?abc?="},
                      DecodeCase{"BadBase64", "=?UTF-8?B?U8O4c!Vu?=", "=?UTF-8?B?U8O4c!Vu?="},
                      DecodeCase{"Base64OfOneCharacterGroup", "=?UTF-8?B?U8O4c?=", "=?UTF-8?B?U8O4c?="},
                      DecodeCase{"TextAfterPadding", "=?UTF-8?B?U8M=uA==?=", "=?UTF-8?B?U8M=uA==?="},
                      DecodeCase{"BytesTheCharsetLacks", "=?UTF-8?Q?S=F8ren?=", "=?UTF-8?Q?S=F8ren?="},
                      DecodeCase{"CharacterCutAtTheEnd", "=?UTF-8?B?U8M=?=", "=?UTF-8?B?U8M=?="},
                      DecodeCase{"NoCharset", "=??Q?abc?=", "=??Q?abc?="},
                      DecodeCase{"PathAsCharset", "=?../UTF-8?Q?abc?=", "=?../UTF-8?Q?abc?="},
                      DecodeCase{"BlankInside", "=?UTF-8?Q?a b?=", "=?UTF-8?Q?a b?="},
                      DecodeCase{"NeverClosed", "=?UTF-8?Q?abc", "=?UTF-8?Q?abc"},
                      DecodeCase{"BlanksAroundABadWordStay",
                                 "=?UTF-8?Q?a?= =?UTF-8?Q?=ZZ?= =?UTF-8?Q?b?=", "a =?UTF-8?Q?=ZZ?= b"},
                      DecodeCase{"BadWordThenGoodWord",
                                 "=?UTF-8?Q?=FF?= =?UTF-8?Q?=C3=B8?=", "=?UTF-8?Q?=FF?= \u00f8"},
                      DecodeCase{"FoldInsideAWord", "=?UTF-8?Q?S=C3 =B8ren?=", "=?UTF-8?Q?S=C3 =B8ren?="},
                      DecodeCase{"LoneOpener", "a =? b ?= c", "a =? b ?= c"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each control becomes exactly one blank, whether raw or encoded, and whether C0, DEL, C1, or the
// line and paragraph separators; runs are not merged. So an encoded CR LF gives the two blanks in
// "a  b". The explicit length 11 keeps the NUL byte inside the raw case.
INSTANTIATE_TEST_SUITE_P(
    OneLine, DecodeHeaderText,
    ::testing::Values(DecodeCase{"RawControls",
                                 std::string("a\tb\0c\rd\ne\x1f"
                                             "f",
                                             11),
                                 "a b c d e f"},
                      DecodeCase{"EncodedCrLf", "=?UTF-8?Q?a=0D=0Ab?=", "a  b"},
                      DecodeCase{"EncodedNulAndTab", "=?UTF-8?B?YQBiCWM=?=", "a b c"},
                      DecodeCase{"LineAndParagraphSeparators", "=?UTF-8?Q?a=E2=80=A8b=E2=80=A9c?=", "a b c"},
                      DecodeCase{"Delete",
                                 "a\x7f"
                                 "b",
                                 "a b"},
                      DecodeCase{"RawC1Controls",
                                 "a\xC2\x85"
                                 "b\xC2\x9B"
                                 "c\xC2\x80"
                                 "d",
                                 "a b c d"},
                      DecodeCase{"EncodedC1Control", "=?UTF-8?Q?a=C2=9Bb?=", "a b"},
                      DecodeCase{"EncodedC1ControlInLatin1", "=?ISO-8859-1?Q?a=85b?=", "a b"}),
    [](const auto& info) { return std::string(info.param.name); });

// Characters that reorder or hide what is around them without being seen are removed, raw or encoded.
INSTANTIATE_TEST_SUITE_P(
    Invisible, DecodeHeaderText,
    ::testing::Values(
        DecodeCase{"RightToLeftOverride",
                   "Faktura 2026 \xE2\x80\xAE"
                   "fdp.exe",
                   "Faktura 2026 fdp.exe"},
        DecodeCase{"EncodedOverride", "=?UTF-8?Q?Faktura_2026_=E2=80=AEfdp.exe?=", "Faktura 2026 fdp.exe"},
        DecodeCase{"EmbeddingsAndOverrides",
                   "a\xE2\x80\xAA"
                   "b\xE2\x80\xAB"
                   "c\xE2\x80\xAC"
                   "d\xE2\x80\xAD"
                   "e\xE2\x80\xAE"
                   "f",
                   "abcdef"},
        DecodeCase{"Isolates",
                   "a\xE2\x81\xA6"
                   "b\xE2\x81\xA7"
                   "c\xE2\x81\xA8"
                   "d\xE2\x81\xA9"
                   "e",
                   "abcde"},
        DecodeCase{"DirectionMarks",
                   "a\xE2\x80\x8E"
                   "b\xE2\x80\x8F"
                   "c\xD8\x9C"
                   "d",
                   "abcd"},
        DecodeCase{"ZeroWidthSpaceAndByteOrderMark",
                   "\xEF\xBB\xBF"
                   "a\xE2\x80\x8B"
                   "b",
                   "ab"},
        DecodeCase{"IsolateInWindows1256", "=?windows-1256?Q?a=FEb?=", "ab"}, // 0xFE is U+200F there
        DecodeCase{"JoinerInAnEmojiStays", "=?UTF-8?B?8J+RqOKAjfCfkak=?=", "\U0001F468\u200D\U0001F469"},
        DecodeCase{"ArabicAndHebrewTextStays",
                   "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
                   "\u0633\u0644\u0627\u0645 \u05e9\u05dc\u05d5\u05dd"}),
    [](const auto& info) { return std::string(info.param.name); });

// The blanks around a value are not shown: the one after the field's colon, and any a sender adds.
INSTANTIATE_TEST_SUITE_P(
    Blanks, DecodeHeaderText,
    ::testing::Values(DecodeCase{"BlankAfterTheColon", " Anne Hansen <anne@example.dk>",
                                 "Anne Hansen <anne@example.dk>"},
                      DecodeCase{"BlanksAndTabsAroundTheValue", " \t Subject \t ", "Subject"},
                      DecodeCase{"BlanksInsideStay", " a  b   c ", "a  b   c"},
                      DecodeCase{"EncodedBlanksAround", "=?UTF-8?Q?__x_y__?=", "x y"},
                      DecodeCase{"BlankBeforeAnEncodedWord", " =?UTF-8?Q?S=C3=B8ren?=", "S\u00f8ren"},
                      DecodeCase{"NoBreakSpacesAround", "\xC2\xA0x\xE3\x80\x80", "x"},
                      DecodeCase{"ControlsAround", "\r\nx\x1f", "x"},
                      DecodeCase{"InvisibleBetweenBlanks", " \xE2\x80\x8B x \xE2\x80\xAE ", "x"},
                      DecodeCase{"OnlyBlanks", "  \t ", ""}, DecodeCase{"Empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The value after the name comes with each continuation line appended as it stands and only the
// line breaks removed. The later of the two "Subject:" fields is the one returned. The Received
// continuation is not joined to any other field, and nothing after the empty line is read.
TEST(UnfoldedField, TakesTheWholeFieldFromTheBlock)
{
    const std::vector<std::string> header = {
        "Received: from x",
        " by y",
        "From: =?UTF-8?Q?S=C3=B8ren?=",
        "\t<s@x>",
        "Subject: first",
        "subject: lower case is another field",
        "Subject: =?UTF-8?Q?en_lang?=",
        " =?UTF-8?Q?_emnelinje?=",
        "\tslut",
        "To: ole@x",
        "",
        " Subject: after the block",
        ".",
    };
    // The blank after the colon and the tab that starts the last continuation are kept here; only
    // decoding trims or blanks them.
    EXPECT_EQ(unfoldedField(header, "Subject:"), " =?UTF-8?Q?en_lang?= =?UTF-8?Q?_emnelinje?=\tslut");
    EXPECT_EQ(unfoldedField(header, "From:"), " =?UTF-8?Q?S=C3=B8ren?=\t<s@x>");
    // A field absent from the block gives an empty string.
    EXPECT_EQ(unfoldedField(header, "Cc:"), "");
    // The blank between the two encoded words is dropped, and the encoded "_" that opens the
    // second word supplies the blank before "emnelinje". The tab before "slut" becomes a blank,
    // which gives "en lang emnelinje slut".
    EXPECT_EQ(decodeHeaderText(unfoldedField(header, "Subject:")), "en lang emnelinje slut");
    // The tab between the decoded name and the address becomes one blank.
    EXPECT_EQ(decodeHeaderText(unfoldedField(header, "From:")), "S\u00f8ren <s@x>");
}

TEST(UnfoldedField, EndsAtTheBlankLineAndKeepsAnEmptyValue)
{
    // An empty value followed by a continuation gives just the continuation. The empty line ends
    // the block, so the "Subject: body" after it never counts.
    EXPECT_EQ(unfoldedField({"Subject:", " more", "", "Subject: body"}, "Subject:"), " more");
    // A block that starts with an empty line holds no fields.
    EXPECT_EQ(unfoldedField({"", "Subject: body"}, "Subject:"), "");
    // A continuation before any field belongs to none, and the "." line is not joined to the
    // Subject value.
    EXPECT_EQ(unfoldedField({" stray continuation", "Subject: x", "."}, "Subject:"), " x");
}
