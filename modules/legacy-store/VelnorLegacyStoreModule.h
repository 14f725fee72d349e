#pragma once

#include "platform/modules/Module.h"

namespace velnor {

/// JavaScript module "VelnorLegacyStore": the calls an older version of the JavaScript application
/// still makes: the old key-value cache, a move-to-background request, the shake-to-edit switch
/// and whether the current window fills its screen.
class VelnorLegacyStoreModule : public platform::Module {
public:
  using platform::Module::Module;

  platform::ModuleDefinition definition() override;

  /// The error for a cache whose JSON is not UTF-8: domain "VelnorLegacyStore", code 1.
  static platform::Error cacheEncodingError();

private:
  /// True when the current window fills its screen within half a point, or when there is no
  /// window at all. Reads the application's scenes and windows: call on the main thread.
  static bool isCurrentWindowFullscreen();
};

} // namespace velnor
