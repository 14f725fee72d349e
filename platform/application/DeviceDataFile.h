#pragma once

#include "platform/defaults/UserDefaults.h"

#include <string>

namespace platform {

/// The property list `Library/Device/<name>.plist` under the current data root, where the
/// simulated device keeps its own data. One store per file and data root for the whole process,
/// so that tests that move the root get fresh files.
UserDefaults& deviceDataFile(const std::string& name);

} // namespace platform
