/*
 * Checks parseUidlLine against a table: the number must be positive and start the line, exactly
 * one space must separate it from a single unique-id, and the id may be at most 70 characters, so
 * 71 fails.
 */
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "pop3/UidlLine.h"

TEST(UidlLine, AcceptsOnlyWellFormedEntries)
{
    struct Case
    {
        std::string line;
        bool ok;
        int number;
        std::string uid;
    };
    const std::vector<Case> cases = {
        {"1 whqtswO00WBw418f9t5JxYwZ", true, 1, "whqtswO00WBw418f9t5JxYwZ"},
        {"12 a", true, 12, "a"},
        {"0 a", false, 0, ""},
        {"-1 a", false, 0, ""},
        {"x a", false, 0, ""},
        {"3", false, 0, ""},
        {"3 ", false, 0, ""},
        {" 3 a", false, 0, ""},
        {"3 a b", false, 0, ""},
        {"3 " + std::string(71, 'u'), false, 0, ""},
        {"3 " + std::string(70, 'u'), true, 3, std::string(70, 'u')},
        {".", false, 0, ""},
    };
    for (const Case& c : cases) {
        int n = 0;
        std::string uid;
        EXPECT_EQ(parseUidlLine(c.line, n, uid), c.ok) << c.line;
        // Outputs are compared only on success; a failed parse may leave them in any state.
        if (c.ok) {
            EXPECT_EQ(n, c.number);
            EXPECT_EQ(uid, c.uid);
        }
    }
}
