#pragma once

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace velnor::testing {

/// A folder for the running test alone: "<prefix>-<process id>-<test name>" in the system's
/// temporary folder, not created, and with whatever an earlier run left there removed.
inline std::filesystem::path freshTestFolder(const std::string& prefix) {
  auto folder = std::filesystem::temp_directory_path() /
                (prefix + "-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
  std::filesystem::remove_all(folder);
  return folder;
}

} // namespace velnor::testing
