#pragma once

// What a check helper holds once it has started: a server that subverts it gets a process that dies
// with the program, can gain no privilege, leaves no core and lets no other process read its memory
// (it holds a password), and can change no file. It reads what a check needs: the trust store, and the
// sanitizers' /proc.

namespace confinement
{
// Done first in the helper's main, before anything is opened. Where the kernel has no Landlock the
// helper runs without it (the program says so); the rest always holds.
void confine();
} // namespace confinement
