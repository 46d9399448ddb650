#pragma once

// When a watch connects again after its connection failed: the first wait, doubled at each failure in a
// row up to the most, each cut by up to a quarter at random, so that watches that failed together (the
// network went) do not all come back in the same instant.

#include <chrono>
#include <cstdint>
#include <functional>

class WatchRetry
{
public:
    // unit: a number in [0, 1) for the jitter.
    WatchRetry(std::chrono::milliseconds first, std::chrono::milliseconds most, std::function<double()> unit);

    // The wait before the next attempt; the one after it is twice as long (up to the most).
    std::chrono::milliseconds next();
    // The connection stands again: the next failure waits the first wait.
    void reset() { m_failures = 0; }

private:
    std::chrono::milliseconds m_first;
    std::chrono::milliseconds m_most;
    std::function<double()> m_unit;
    std::uint32_t m_failures = 0;
};
