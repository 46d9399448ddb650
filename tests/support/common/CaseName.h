#pragma once

// The name of a case of a TEST_P table: its `name` field, with every character that a test name cannot
// hold turned into '_'.
//
//     INSTANTIATE_TEST_SUITE_P(Suite, Test, ::testing::Values(Case{"OneThing", ...}, ...), CaseName());

#include <cctype>
#include <gtest/gtest.h>
#include <string>

struct CaseName
{
    template <class Case> std::string operator()(const ::testing::TestParamInfo<Case>& info) const
    {
        std::string name = info.param.name;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    }
};
