// A word of a reply by its place, as the POP3 client reads counts and sizes out of a server's lines.
#include <gtest/gtest.h>
#include <string>

#include "net/NthWord.h"

TEST(NthWord, SplitsAtSingleSeparators)
{
    const struct
    {
        const char* text;
        int n;
        const char* piece;
    } cases[] = {
        {"+OK 2 320\r\n", 1, "+OK"},
        {"+OK 2 320\r\n", 2, "2"},
        {"+OK 2 320\r\n", 3, "320\r\n"},
        {"+OK 2 320\r\n", 4, ""},
        {"+OK  3", 2, ""},
        {"+OK  3", 3, "3"},
        {"", 1, ""},
        {"single", 1, "single"},
        {"a b", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.n));
        EXPECT_EQ(NthWord(c.text, ' ', c.n), c.piece);
    }
}
