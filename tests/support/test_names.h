// Names of files that belong to the running test case. CTest runs test
// cases side by side in one working directory, so no two may share a file.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace testsupport {

// "Suite.Case.suffix" ('/' of parameterized names made '_'), or the suffix
// alone outside a test.
inline std::string PerTestName(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return suffix;
    std::string name = std::string(info->test_suite_name()) + "." + info->name() + ".";
    for (char& c : name)
        if (c == '/') c = '_';
    return name + suffix;
}

}  // namespace testsupport
