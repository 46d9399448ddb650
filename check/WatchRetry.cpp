/*
 * Each call to next() both returns a wait and counts a failure, so each call lengthens the
 * following wait until reset() clears the count.
 */
#include "check/WatchRetry.h"

#include <algorithm>

WatchRetry::WatchRetry(std::chrono::milliseconds first, std::chrono::milliseconds most,
                       std::function<double()> unit)
    : m_first(std::max(first, std::chrono::milliseconds{1})), m_most(std::max(most, m_first)),
      m_unit(std::move(unit))
{
}

std::chrono::milliseconds WatchRetry::next()
{
    std::chrono::milliseconds wait = m_first;
    // Doubling stops once the cap is reached, so the loop ends early however many failures are
    // counted.
    for (std::uint32_t i = 0; i < m_failures && wait < m_most; ++i)
        wait *= 2;
    wait = std::min(wait, m_most);
    if (m_failures < 64)
        ++m_failures;
    const double u = std::clamp(m_unit ? m_unit() : 0.0, 0.0, 1.0);
    const auto cut =
        std::chrono::milliseconds{static_cast<std::int64_t>(static_cast<double>(wait.count()) * u / 4)};
    return std::max(wait - cut, std::chrono::milliseconds{1});
}
