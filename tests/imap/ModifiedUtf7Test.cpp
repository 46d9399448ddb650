// Mailbox names in modified UTF-7, with RFC 3501's own example among them.
#include <gtest/gtest.h>

#include "imap/ModifiedUtf7.h"

TEST(ModifiedUtf7, NamesAsServersWriteThem)
{
    const struct
    {
        const char* utf8;
        const char* encoded;
    } cases[] = {
        {"Trash", "Trash"},
        {"Slettede elementer", "Slettede elementer"},
        {"A&B", "A&-B"},
        {"~peter/mail/\xE5\x8F\xB0\xE5\x8C\x97/\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E",
         "~peter/mail/&U,BTFw-/&ZeVnLIqe-"}, // RFC 3501 section 5.1.3
        {"Papirkurv \xC3\xB8", "Papirkurv &APg-"},
        {"\xF0\x9F\x97\x91", "&2D3d0Q-"}, // outside the BMP: a surrogate pair
        {"tab\there", "tab&AAk-here"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(imap::toModifiedUtf7(c.utf8), c.encoded) << c.utf8;
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xFF"})
        EXPECT_EQ(imap::toModifiedUtf7(bad), "") << "not UTF-8";
}
