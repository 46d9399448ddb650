// brevkig-check: checks one account for the program that started it, over the socket pair that the
// program left on descriptor 3 (check/CheckProtocol.h). With --fork-server it is the program's fork
// server instead, and each child it forks goes on here as one account's helper. Not meant to be
// started by hand.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <QCoreApplication>

#include "helper/AccountHelper.h"
#include "helper/Confinement.h"
#include "helper/ForkServing.h"
#include "platform/core/Application.h"
#include "platform/sockets/HostsFile.h"

namespace
{
constexpr int kChannel = 3;
}

int main(int argc, char** argv)
{
    confinement::confine();
    const bool forkServer = argc == 4 && std::string(argv[1]) == "--fork-server";
    const int parent = forkServer ? 2 : 1;
    if ((argc != 3 && !forkServer) || std::string(argv[parent]) != "--parent" ||
        std::to_string(::getppid()) != argv[parent + 1]) {
        std::fprintf(stderr, "brevkig-check: started by Brevkig only\n");
        return 4;
    }
    std::signal(SIGPIPE, SIG_IGN);
    winsock::useTestHosts();
    // Returns in each forked child, which is one account's helper from here on.
    if (forkServer)
        forkserving::serve(kChannel, argv[1]);
    QCoreApplication qt(argc, argv);
    TApplication application;
    Application = &application;
    application.Initialize();
    const int code = accounthelper::serve(kChannel);
    Application = nullptr;
    return code;
}
