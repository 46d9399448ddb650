#pragma once

// A program started with descriptor 0, 1 or 2 closed would give that number to the next thing it
// opens: a socket there would get what is printed to stderr, or be read as input.

// Opens /dev/null on each of descriptors 0-2 that is closed. Done first in main; raises nothing.
void openStandardDescriptors() noexcept;
