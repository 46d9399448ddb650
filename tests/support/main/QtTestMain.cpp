// The main of every test executable: the tests run on a headless application. Built twice: with
// BREVKIG_TEST_WIDGETS for tests that show windows, without it for tests below the windows, which then
// run on Qt Core alone.
#include <gtest/gtest.h>

#include "tests/support/main/HeadlessApp.h"

int main(int argc, char** argv)
{
    HeadlessApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
