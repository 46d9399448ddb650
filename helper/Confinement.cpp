#include "helper/Confinement.h"

#include <csignal>
#include <sys/prctl.h>

#include "platform/core/Landlock.h"

namespace confinement
{
void confine()
{
    // It never outlives the program: killed when the program ends (and main ends it at once when the
    // program ended before this line could ask for that).
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // Nothing it could run gains a privilege; Landlock asks for this too.
    ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0);
    // No core file with the password in it, and no ptrace or /proc/PID/mem by the user's other processes.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    landlock::forbidFileChanges();
}
} // namespace confinement
