// The main of every test executable: the tests run on a headless application.
#include <gtest/gtest.h>

#include "tests/support/HeadlessApp.h"

int main(int argc, char** argv)
{
    HeadlessApp app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
