/*
 * Copies the characters that follow n−1 separators and stops at the n-th separator, so ("a,b,c",
 * ',', 2) gives "b"; when n is below 1, the result is empty.
 */
#include "net/NthWord.h"

std::string NthWord(const std::string& text, char separator, int n)
{
    std::string result;
    int passed = 0;
    for (char c : text) {
        if (passed >= n)
            break;
        if (c == separator)
            ++passed;
        else if (passed == n - 1)
            result += c;
    }
    return result;
}
