// File names private to the running test, so parallel CTest runs of the
// cases of one executable (same working directory) share no image.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace checktest {

inline std::string TestFile(const std::string& suffix) {
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name + "." + suffix;
}

}  // namespace checktest
