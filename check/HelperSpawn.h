#pragma once

// The one way a check helper program is started from the program: spawned with one end of a socket as
// its descriptor 3, no other descriptor of this process, the signals at their defaults and
// helpersandbox::environmentFor(environ). The helper checks that the parent it is told of is its own.

#include <string>
#include <sys/types.h>
#include <vector>

namespace helperspawn
{
// Spawns `program` with `arguments`, then "--parent" and this process's id; `channel` becomes its
// descriptor 3 (the caller still closes its own copy). Raises std::system_error when it cannot.
pid_t spawn(const std::string& program, const std::vector<std::string>& arguments, int channel);
} // namespace helperspawn
