#pragma once

#include "platform/modules/Module.h"

namespace velnor {

/// JavaScript module "VelnorShare": hands the JavaScript application's settings to the share
/// extension through `ShareStorage`.
class VelnorShareModule : public platform::Module {
public:
  using platform::Module::Module;

  /// "writeSettings" (an object of texts), synchronous: writes the settings; the storage's error
  /// is thrown to the caller.
  platform::ModuleDefinition definition() override;
};

} // namespace velnor
