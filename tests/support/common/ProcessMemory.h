#pragma once

// What a process holds in its memory, read as root reads it (/proc/PID/maps and /proc/PID/mem): for the
// tests that look for a password where none may be.

#include <optional>
#include <string_view>
#include <sys/types.h>

// Whether any readable mapping of the process holds the bytes; none when its memory cannot be read
// (the process is gone, or this process may not read it).
std::optional<bool> memoryHolds(pid_t pid, std::string_view bytes);
