#pragma once

// The helper program as the program's fork server ("--fork-server"): confined as a helper is, with the
// libraries mapped and the system's trust store loaded, it forks a child for each helper the program
// asks of it and hands back the child's pid and pidfd (check/ForkWire). It is single-threaded, so a
// fork copies one thread in a known state, and it holds no account: each child gets its own order from
// the program, over the channel that came with the request, after the fork.

namespace forkserving
{
// Serves the program on `channel` until the program is gone, then exits; returns only in a forked
// child, which has its own channel as descriptor `channel`, dies with the server, and goes on as a
// helper that the program started. `argument` is the "--fork-server" of the command line: a child shows
// "--fork-helper" there instead, so that /proc and ps tell the server from its children. Call it after
// confinement::confine(), before any thread starts.
void serve(int channel, char* argument);
} // namespace forkserving
