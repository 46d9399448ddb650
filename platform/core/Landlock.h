#pragma once

// Landlock (the kernel's unprivileged sandbox), through its system calls: what the running kernel
// offers, and a rule set that keeps a process from changing any file.

namespace landlock
{
// The Landlock ABI version the running kernel offers; 0 where it has none (not built in, or not
// enabled at boot).
int abi();
// From now on this process and its children can create, write, truncate, rename, link or remove no
// file, and make no folder, link, socket file or device, as far as the kernel's ABI can say so (ABI 1
// and 2 cannot stop a truncate); reading stays as it was. Needs no_new_privs set. Whether the rule set
// took effect; false where the kernel has no Landlock, and nothing changed then.
bool forbidFileChanges();
} // namespace landlock
