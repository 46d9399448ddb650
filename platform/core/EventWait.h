#pragma once

// The wait step's use of the event loop: what TApplication::WaitAndProcessMessages does.
namespace eventwait
{
// Handles the events pending now; when there are none, first blocks until one arrives. Returns once
// it has handled at least one event (or the dispatcher was woken), never sleeping after that, so that
// its caller can look at its condition again. While a step runs, a window repaints at most once a
// frame.
void step();
} // namespace eventwait
