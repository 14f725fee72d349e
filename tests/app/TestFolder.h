#pragma once

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace velnor::testing {

/// A folder for the running test alone: "<prefix>-<process id>-<test name>" in the system's
/// temporary folder, not created, and with whatever an earlier run left there removed. A
/// parameterised test's name ("Name/Case") gives one folder, "Name-Case", not one in another.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::ranges::replace(name, '/', '-');
  auto folder = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()) + "-" + name);
  std::filesystem::remove_all(folder);
  return folder;
}

} // namespace velnor::testing
