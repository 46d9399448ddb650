// A confined helper (the stand-in confines itself as brevkig-check does) dies with the program, gains
// no privilege, is not dumpable, and can create, write, truncate or remove no file; it still reads.
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "check/CheckHelper.h"
#include "check/HelperProcess.h"
#include "platform/core/Landlock.h"
#include "tests/support/common/Eventually.h"
#include "tests/support/common/TestFiles.h"
#include "tests/support/programs/HelperRun.h"

TEST(Confinement, TheHelperDiesWithTheProgramIsNotDumpableAndChangesNoFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string folder = dir.path().toStdString();
    std::ofstream(folder + "/existing") << "x";
    checkprotocol::AccountOrder order;
    order.server = "127.0.0.1:995";
    order.user = "confinement";
    order.mostListed = 100;
    order.password = folder;
    const HelperRun run = runHelper(BREVKIG_CHECK_STANDIN, order);
    ASSERT_TRUE(run.outcome) << "not done";
    std::vector<std::string> told;
    for (const std::string& line : run.lines)
        if (line.rfind("env ", 0) != 0)
            told.push_back(line);

    const int abi = landlock::abi();
    ASSERT_GT(abi, 0) << "this kernel has no Landlock: the rest cannot be seen here";
    const std::string denied = "Permission denied";
    EXPECT_EQ(told, (std::vector<std::string>{"dumpable 0", "no_new_privs 1", "pdeathsig 9",
                                              "create " + denied, "mkdir " + denied, "write " + denied,
                                              // ABI 1 and 2 cannot stop a truncate.
                                              "truncate " + (abi >= 3 ? denied : std::string("ok")),
                                              "remove " + denied, "read ok"}));
    EXPECT_EQ(readFile(folder + "/existing"), abi >= 3 ? "x" : "");
}

// brevkig-check itself confines itself as it starts, before it waits for its order: its flags show in
// /proc (the rest of the confinement is the same call as the stand-in's, above).
TEST(Confinement, TheHelperProgramConfinesItselfAtItsStart)
{
    const HelperProcess helper(checkhelper::program());
    const std::string status = "/proc/" + std::to_string(helper.pid()) + "/status";
    EXPECT_TRUE(eventually([&] { return readFile(status).find("NoNewPrivs:\t1\n") != std::string::npos; }))
        << readFile(status);
}
