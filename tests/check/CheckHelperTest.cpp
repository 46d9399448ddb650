// Where the program finds its check helper: beside itself (the build tree), else where a package puts
// it, and nowhere else.
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <QTemporaryDir>

#include "check/CheckHelper.h"

namespace
{
namespace fs = std::filesystem;

// One directory layout and the helper path that programOf should find in it.
struct Layout
{
    const char* name;
    // Files made under the root, relative; "*" at the end: executable.
    std::vector<std::string> files;
    // The program's own place, relative.
    std::string program;
    // The helper found, relative; empty: none.
    std::string found;
};

class HelperPlace : public ::testing::TestWithParam<Layout>
{
};

// Only the file beside the program and the one in usr/libexec/brevkig count; a non-executable
// file, a directory with the helper's name, or a helper in usr/lib all yield nothing.
const Layout kLayouts[] = {
    {"BuildTree", {"app/brevkig*", "app/brevkig-check*"}, "app/brevkig", "app/brevkig-check"},
    {"Package",
     {"usr/bin/brevkig*", "usr/libexec/brevkig/brevkig-check*"},
     "usr/bin/brevkig",
     "usr/libexec/brevkig/brevkig-check"},
    {"BesideComesFirst",
     {"usr/bin/brevkig*", "usr/bin/brevkig-check*", "usr/libexec/brevkig/brevkig-check*"},
     "usr/bin/brevkig",
     "usr/bin/brevkig-check"},
    {"NotExecutable", {"usr/bin/brevkig*", "usr/libexec/brevkig/brevkig-check"}, "usr/bin/brevkig", ""},
    {"AFolderByTheName", {"usr/bin/brevkig*", "usr/bin/brevkig-check/x*"}, "usr/bin/brevkig", ""},
    {"None", {"usr/bin/brevkig*"}, "usr/bin/brevkig", ""},
    {"ElsewhereDoesNotCount", {"usr/bin/brevkig*", "usr/lib/brevkig/brevkig-check*"}, "usr/bin/brevkig", ""},
};
} // namespace

TEST_P(HelperPlace, IsFoundBesideTheProgramOrInItsLibexec)
{
    const Layout& layout = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The root is resolved once, so the expected paths are in the same resolved form as the path
    // programOf returns.
    const fs::path root = fs::canonical(dir.path().toStdString());
    for (std::string file : layout.files) {
        // A trailing '*' marks the file as executable and is removed before the file is made.
        const bool executable = file.back() == '*';
        if (executable)
            file.pop_back();
        fs::create_directories((root / file).parent_path());
        // Writes a short shell line so the file exists with content; the next line sets its mode
        // to 0755 or 0644.
        std::ofstream(root / file) << "#!/bin/sh\n";
        ::chmod((root / file).c_str(), executable ? 0755 : 0644);
    }
    const std::string found = checkhelper::programOf((root / layout.program).string());
    // An empty layout.found means the expected result is an empty string, not the root.
    EXPECT_EQ(found, layout.found.empty() ? std::string() : (root / layout.found).string());
}

INSTANTIATE_TEST_SUITE_P(Layouts, HelperPlace, ::testing::ValuesIn(kLayouts),
                         [](const auto& info) { return std::string(info.param.name); });
