/*
 * Reports a delegate's dynamic class name, demangled when possible, with leading namespaces
 * removed.
 */
#include "platform/notifications/UserNotificationCenterDelegate.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace platform {

std::string UserNotificationCenterDelegate::className() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Leave out namespaces, not the scope of template arguments.
  auto end = name.find('<');
  // For ns::Box<ns::T>, the last "::" before '<' is at index 2, leaving Box<ns::T>. Without a '<',
  // the search covers the whole name.
  auto scope = name.rfind("::", end);
  if (scope != std::string::npos)
    name.erase(0, scope + 2);
  return name;
}

} // namespace platform
