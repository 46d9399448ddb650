// The benchmark's timing of a helper's start: it ends at a Hello of this version and at nothing else.
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>

#include <QTemporaryDir>

#include "bench/HelperStart.h"
#include "check/CheckProtocol.h"
#include "check/ForkServer.h"

namespace
{
using namespace std::chrono_literals;

// The bytes as a printf format of octal escapes, which any shell's printf writes unchanged.
std::string printfBytes(const std::string& bytes)
{
    std::string format;
    for (const unsigned char c : bytes) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\%03o", c);
        format += escape;
    }
    return "printf '" + format + "' >&3\n";
}

struct StandIn
{
    const char* name;
    std::string script;              // what the stand-in helper does, in sh
    std::chrono::milliseconds bound; // 0: nothing may be awaited
    bool timed;                      // a time comes back; otherwise it raises
};

void PrintTo(const StandIn& c, std::ostream* out)
{
    *out << c.name;
}

const StandIn kStandIns[] = {
    {"SaysHello",
     printfBytes(checkprotocol::encode(checkprotocol::FromHelper{checkprotocol::Hello{}})) +
         "exec sleep 60\n",
     10s, true},
    {"SaysHelloInPieces",
     "printf '\\000\\000' >&3\nsleep 0.05\n" +
         printfBytes(checkprotocol::encode(checkprotocol::FromHelper{checkprotocol::Hello{}}).substr(2)) +
         "exec sleep 60\n",
     10s, true},
    {"EndsWithoutAWord", "exit 0\n", 10s, false},
    {"SaysAnotherFrameFirst",
     printfBytes(checkprotocol::encode(checkprotocol::FromHelper{checkprotocol::Alive{}})) +
         "exec sleep 60\n",
     10s, false},
    {"SpeaksAnotherVersion",
     printfBytes(checkprotocol::encode(
         checkprotocol::FromHelper{checkprotocol::Hello{checkprotocol::kVersion + 1}})) +
         "exec sleep 60\n",
     10s, false},
    {"SendsAnEmptyFrame", printfBytes(std::string(4, '\0')) + "exec sleep 60\n", 10s, false},
    {"SilentPastTheBound", "exec sleep 60\n", 0ms, false},
};

// The stand-ins are shell scripts, no fork servers: each is spawned, as the program spawns such a
// helper, and its start is timed from the spawn.
class HelperStartTest : public testing::TestWithParam<StandIn>
{
protected:
    void SetUp() override { forkservers::setEnabled(false); }
    void TearDown() override { forkservers::setEnabled(true); }
};

TEST_P(HelperStartTest, EndsAtAHelloOnly)
{
    const StandIn& c = GetParam();
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string program = folder.filePath(QStringLiteral("stand-in")).toStdString();
    {
        std::ofstream out(program);
        out << "#!/bin/sh\n" << c.script;
    }
    ::chmod(program.c_str(), 0755);
    if (c.timed) {
        const HelperStartTime started = timeHelperStart(program, c.bound);
        // Its processor time is not asserted: the kernel counts it in ticks of 10 ms, and a shell
        // that only prints its Hello may end within one.
        EXPECT_GT(started.seconds, 0.0);
    } else
        EXPECT_THROW(timeHelperStart(program, c.bound), std::runtime_error);
}

INSTANTIATE_TEST_SUITE_P(Cases, HelperStartTest, testing::ValuesIn(kStandIns),
                         [](const testing::TestParamInfo<StandIn>& info) { return info.param.name; });
} // namespace
