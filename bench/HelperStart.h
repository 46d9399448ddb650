#pragma once

#include <chrono>
#include <string>
#include <vector>

// The start of a check helper as the program starts one: the helper program spawned with one end of
// a socket pair as its fd 3, and the time taken from the spawn until its first frame, Hello, has been
// read and decoded at the other end. The helper is then killed (it has been given no account).
// Raises std::runtime_error when the helper does not start, ends, sends anything but a Hello of this
// version first, or sends nothing within `bound`.
double timeHelperStart(const std::string& program, const std::vector<std::string>& arguments,
                       std::chrono::milliseconds bound);
