// brevkig-check: checks one account for the program that started it, over the socket pair that the
// program left on descriptor 3 (check/CheckProtocol.h). Not meant to be started by hand.
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

#include <QCoreApplication>

#include "helper/AccountHelper.h"
#include "helper/Confinement.h"
#include "platform/core/Application.h"
#include "platform/sockets/HostsFile.h"

namespace
{
constexpr int kChannel = 3;
}

int main(int argc, char** argv)
{
    confinement::confine();
    if (argc != 3 || std::string(argv[1]) != "--parent" || std::to_string(::getppid()) != argv[2]) {
        std::fprintf(stderr, "brevkig-check: started by Brevkig only\n");
        return 4;
    }
    std::signal(SIGPIPE, SIG_IGN);
    winsock::useTestHosts();
    QCoreApplication qt(argc, argv);
    TApplication application;
    Application = &application;
    application.Initialize();
    const int code = accounthelper::serve(kChannel);
    Application = nullptr;
    return code;
}
