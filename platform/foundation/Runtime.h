#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

/// The object runtime's class table for one kind of object: classes register under a runtime
/// class name while the program image is loaded, and the platform creates them by that name.
template <class Base> class ClassRegistry {
public:
  using Factory = std::function<std::shared_ptr<Base>()>;

  static void add(const std::string& name, Factory factory) {
    std::lock_guard lock(mutex());
    table()[name] = std::move(factory);
  }

  /// A new object of the class registered as `name`, or nullptr when there is none.
  static std::shared_ptr<Base> create(const std::string& name) {
    Factory factory;
    {
      std::lock_guard lock(mutex());
      auto it = table().find(name);
      if (it == table().end())
        return nullptr;
      factory = it->second;
    }
    return factory();
  }

private:
  static std::map<std::string, Factory>& table() {
    static auto* classes = new std::map<std::string, Factory>();
    return *classes;
  }
  static std::mutex& mutex() {
    static auto* lock = new std::mutex();
    return *lock;
  }
};

/// Registers `Derived` as a `Base` under a runtime class name when constructed; meant for a
/// namespace-scope object in the class's source file.
template <class Base, class Derived> struct RegisterClass {
  explicit RegisterClass(const std::string& name) {
    ClassRegistry<Base>::add(name, [] { return std::make_shared<Derived>(); });
  }
};

} // namespace platform
