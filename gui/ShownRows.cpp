/*
 * Keeps each row's line count in a map ordered by row, so a line's list index is derived by
 * summing the counts of lower rows rather than stored. Shares of the total sit in a second map,
 * keyed the same way.
 */
#include "gui/ShownRows.h"

#include <algorithm>
#include <limits>

std::size_t ShownRows::add(int row)
{
    std::size_t at = 0;
    // Rows up to and including row count, so the new line follows the row's own lines: with rows
    // 1:2 and 3:1, add(2) returns 2.
    for (const auto& [r, lines] : m_lines)
        if (r <= row)
            at += lines;
    ++m_lines[row];
    return at;
}

std::pair<std::size_t, std::size_t> ShownRows::clear(int row)
{
    std::size_t first = 0;
    for (const auto& [r, lines] : m_lines)
        if (r < row)
            first += lines;
    const auto found = m_lines.find(row);
    if (found == m_lines.end())
        return {first, 0};
    const std::size_t count = found->second;
    m_lines.erase(found);
    return {first, count};
}

ShownRows::Place ShownRows::placeOf(std::size_t index) const
{
    for (const auto& [r, lines] : m_lines) {
        if (index < lines)
            return Place{r, index};
        index -= lines;
    }
    return Place{0, index};
}

std::size_t ShownRows::indexOf(const Place& place) const
{
    std::size_t at = place.offset;
    for (const auto& [r, lines] : m_lines)
        if (r < place.row)
            at += lines;
    return at;
}

void ShownRows::removeOne(int row)
{
    const auto found = m_lines.find(row);
    if (found != m_lines.end() && found->second > 0 && --found->second == 0)
        m_lines.erase(found);
}

void ShownRows::setShare(int row, std::int32_t count)
{
    m_shares[row] = std::max<std::int32_t>(count, 0);
}

std::int32_t ShownRows::share(int row) const
{
    const auto found = m_shares.find(row);
    return found == m_shares.end() ? 0 : found->second;
}

std::int32_t ShownRows::total() const
{
    std::int64_t sum = 0;
    for (const auto& [row, count] : m_shares)
        sum = std::min<std::int64_t>(sum + count, std::numeric_limits<std::int32_t>::max());
    return static_cast<std::int32_t>(sum);
}
