/*
 * Registers VelnorShare with one synchronous function, writeSettings, which passes the object
 * straight to ShareStorage::write without catching its exceptions.
 */
#include "modules/share/VelnorShareModule.h"

#include "modules/share/ShareStorage.h"

#include <map>
#include <string>

namespace velnor {

platform::ModuleDefinition VelnorShareModule::definition() {
  return platform::ModuleDefinition()
      .name("VelnorShare")
      .function("writeSettings",
                [](std::map<std::string, std::string> settings) { ShareStorage::write(settings); });
}

} // namespace velnor
