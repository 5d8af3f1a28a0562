// The name a table-driven test's case gives its instantiation: the row's own `name`.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace test_support {

template <class Case>
std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    return info.param.name;
}

}  // namespace test_support
