#pragma once

// The message list and the total, row by row of the account table: each row's lines stand together,
// after those of the rows above it, whichever account's check ends first; and each row adds to the total
// what its last check that ended counted. A row's lines and its count change on their own, as its
// account's check begins and ends while others still wait.

#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>

class ShownRows
{
public:
    // A line by its row and its place among the row's lines (from 0).
    struct Place
    {
        int row = 0;
        std::size_t offset = 0;
    };

    // A line is added at the end of the row's lines: its index in the list.
    std::size_t add(int row);
    // The row's lines go: the index of the first, and how many.
    std::pair<std::size_t, std::size_t> clear(int row);
    // Where the line at index stands; the row is 0 past the last line.
    Place placeOf(std::size_t index) const;
    // The index of the line at that place (the lines of the rows above may have changed meanwhile).
    std::size_t indexOf(const Place& place) const;
    // A line of the row is gone.
    void removeOne(int row);

    // The row's share of the total: what its last check that ended counted.
    void setShare(int row, std::int32_t count);
    std::int32_t share(int row) const;
    // The row is checked no more: it adds nothing.
    void dropShare(int row) { m_shares.erase(row); }
    // The shares added up; it stops at the largest count rather than wrap around.
    std::int32_t total() const;

private:
    std::map<int, std::size_t> m_lines;
    std::map<int, std::int32_t> m_shares;
};
