// A desktop entry's Exec line, read by the Desktop Entry Specification's rules into the program and its
// arguments, with nothing to open or with one address.
#include <gtest/gtest.h>
#include <optional>
#include <ostream>

#include "desktop/DesktopExec.h"
#include "tests/support/common/CaseName.h"

namespace
{
// One Exec case: its name, the Exec text, the expected argument list or nullopt, and the icon and
// address handed to the parser as fields.
struct ExecCase
{
    const char* name;
    QString exec;
    std::optional<QStringList> expected; // nullopt: the line does not parse
    // Defaults to a non-empty icon so %i expands; NoIconNoArguments passes an empty QString, and
    // %i then yields no arguments at all.
    QString icon = QStringLiteral("mail-client");
    QString url = {}; // the address to open, if any

    // Prints only the name, so a failing case is reported by its row name instead of its contents.
    friend void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.name; }
};

class ExecLine : public ::testing::TestWithParam<ExecCase>
{
};

// Spaces, quotes and shell syntax, which must reach the program untouched.
constexpr const char* kAddress = "https://x.dk/a b?\"q\"=$(id);rm";
// The same characters as a QString, passed as the address; the expected lists use kAddress through
// args, so both sides come from one literal.
const QString kAddressText = QString::fromUtf8(kAddress);

// Turns UTF-8 literals into a QStringList so each expected row reads as a plain word list.
QStringList args(std::initializer_list<const char*> words)
{
    QStringList list;
    for (const char* word : words)
        list << QString::fromUtf8(word);
    return list;
}
} // namespace

// The parser gets the Exec text plus fields and returns either every argument, program first, or
// nullopt when the line is refused.
TEST_P(ExecLine, GivesTheProgramAndItsArgumentsOrNothing)
{
    const ExecCase& c = GetParam();
    // The fields give %c the name "Post", %i the row's icon, %k the desktop file's location, and
    // the address, if any, to the address and file codes.
    const ExecFields fields{QStringLiteral("Post"), c.icon, QStringLiteral("/apps/post.desktop"), c.url};
    const std::optional<QStringList> got = execArguments(c.exec, fields);
    // Presence is compared first, with the parsed words joined by '|' (or "none") in the message,
    // so *c.expected is only read when both sides hold a value.
    ASSERT_EQ(got.has_value(), c.expected.has_value()) << (got ? got->join(u'|').toStdString() : "none");
    if (got) {
        EXPECT_EQ(*got, *c.expected) << got->join(u'|').toStdString();
    }
}

// The rows show these rules: without an address, %f %F %u %U and the deprecated codes vanish as
// whole words and leave an empty piece inside a word; %i becomes "--icon" and the icon as two
// words and is refused inside a word; %% is one percent sign. Unquoted shell characters,
// backslashes, single quotes and unknown codes are refused. Inside double quotes only the escapes
// for quote, dollar, backquote and backslash are allowed, and field codes are refused. An address
// is passed once as one word, and is appended when no code asks for it.
INSTANTIATE_TEST_SUITE_P(
    DesktopExec, ExecLine,
    ::testing::Values(
        // No address is passed: the codes for files and addresses leave nothing behind.
        ExecCase{"ProgramAlone", QStringLiteral("thunderbird"), args({"thunderbird"})},
        ExecCase{"AddressCodeDropped", QStringLiteral("thunderbird %u"), args({"thunderbird"})},
        ExecCase{"EveryListCodeDropped", QStringLiteral("post %f %F %u %U %d %D %n %N %v %m -x"),
                 args({"post", "-x"})},
        ExecCase{"CodeInsideAWordIsEmpty", QStringLiteral("post --compose=%u"), args({"post", "--compose="})},
        ExecCase{"NameAndLocation", QStringLiteral("post --class=%c %k"),
                 args({"post", "--class=Post", "/apps/post.desktop"})},
        ExecCase{"IconIsTwoArguments", QStringLiteral("post %i -x"),
                 args({"post", "--icon", "mail-client", "-x"})},
        ExecCase{"NoIconNoArguments", QStringLiteral("post %i -x"), args({"post", "-x"}), QString()},
        ExecCase{"PercentSign", QStringLiteral("post 100%% %%u"), args({"post", "100%", "%u"})},
        ExecCase{"SpacesAndTabsSeparate", QStringLiteral("  post \t -a   b  "), args({"post", "-a", "b"})},
        // Quoting.
        ExecCase{"QuotedProgramWithASpace", QStringLiteral("\"/opt/my mail/post\" \"a b\""),
                 args({"/opt/my mail/post", "a b"})},
        ExecCase{"QuotedEscapes", QStringLiteral(R"(post "say \"hej\"" "\$HOME" "\`id\`" "a\\b")"),
                 args({"post", "say \"hej\"", "$HOME", "`id`", "a\\b"})},
        ExecCase{"ShellMetacharactersStayLiteral",
                 QStringLiteral(R"x(post "a;b" "x|y" "&" "<in" ">out" "(c)" "*" "~" "#")x"),
                 args({"post", "a;b", "x|y", "&", "<in", ">out", "(c)", "*", "~", "#"})},
        ExecCase{"EmptyQuotedArgument", QStringLiteral("post \"\""), args({"post", ""})},
        ExecCase{"PercentInQuotes", QStringLiteral("post \"50%%\""), args({"post", "50%"})},
        // Lines that do not parse, and are not run.
        ExecCase{"Empty", QString(), std::nullopt},
        ExecCase{"OnlySpaces", QStringLiteral("   "), std::nullopt},
        ExecCase{"OnlyAFieldCode", QStringLiteral("%u"), std::nullopt},
        ExecCase{"EmptyProgram", QStringLiteral("\"\" -x"), std::nullopt},
        ExecCase{"UnclosedQuote", QStringLiteral("post \"a b"), std::nullopt},
        ExecCase{"UnknownFieldCode", QStringLiteral("post %x"), std::nullopt},
        ExecCase{"PercentAtTheEnd", QStringLiteral("post 50%"), std::nullopt},
        ExecCase{"FieldCodeInQuotes", QStringLiteral("post \"%u\""), std::nullopt},
        ExecCase{"IconInsideAWord", QStringLiteral("post --icon=%i"), std::nullopt},
        ExecCase{"UnquotedSemicolon", QStringLiteral("post a;rm"), std::nullopt},
        ExecCase{"UnquotedDollar", QStringLiteral("post $HOME"), std::nullopt},
        ExecCase{"UnquotedPipe", QStringLiteral("post | rm"), std::nullopt},
        ExecCase{"UnquotedRedirection", QStringLiteral("post >/tmp/x"), std::nullopt},
        ExecCase{"UnquotedBackquote", QStringLiteral("post `id`"), std::nullopt},
        ExecCase{"SingleQuotes", QStringLiteral("sh -c 'post'"), std::nullopt},
        ExecCase{"UnquotedBackslash", QStringLiteral("post a\\ b"), std::nullopt},
        ExecCase{"UnknownEscapeInQuotes", QStringLiteral(R"(post "a\nb")"), std::nullopt},
        ExecCase{"DollarUnescapedInQuotes", QStringLiteral("post \"$HOME\""), std::nullopt},
        ExecCase{"QuoteGluedToAWord", QStringLiteral("post \"a\"b"), std::nullopt},
        ExecCase{"QuoteInsideAWord", QStringLiteral("post a\"b\""), std::nullopt},
        ExecCase{"NewlineOutsideQuotes", QStringLiteral("post\nrm"), std::nullopt},
        // An address to open: one argument as it stands, wherever the line wants it.
        ExecCase{"AddressForAListCode", QStringLiteral("web %U"), args({"web", kAddress}), {}, kAddressText},
        ExecCase{"AddressForAFileCode",
                 QStringLiteral("web %f -x"),
                 args({"web", kAddress, "-x"}),
                 {},
                 kAddressText},
        ExecCase{
            "AddressOnceForTwoCodes", QStringLiteral("web %u %U"), args({"web", kAddress}), {}, kAddressText},
        ExecCase{"AddressInsideAWord",
                 QStringLiteral("web --app=%u"),
                 args({"web", "--app=https://x.dk/a b?\"q\"=$(id);rm"}),
                 {},
                 kAddressText},
        ExecCase{"AddressLastWithoutACode",
                 QStringLiteral("web --new-window"),
                 args({"web", "--new-window", kAddress}),
                 {},
                 kAddressText},
        ExecCase{
            "AddressDoesNotMakeABadLineGood", QStringLiteral("web \"%u\""), std::nullopt, {}, kAddressText}),
    CaseName());
