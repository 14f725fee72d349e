/*
 * Builds a throwaway device for each test: a temporary folder holding a data root and an app
 * package whose Info.plist can be rewritten, all removed on destruction. It also provides a
 * recorder that installs a logger callback and restores the logger's defaults when destroyed, and
 * a reader that turns a property-list file into a dictionary.
 */
#include "tests/ombrix-sdk/SdkTestSupport.h"

#include "platform/bundle/Bundle.h"
#include "platform/bundle/PropertyListSerialization.h"
#include "platform/defaults/UserDefaults.h"
#include "platform/foundation/Sandbox.h"

#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace ombrix::testing {

TemporaryDevice::TemporaryDevice(const platform::Dictionary& info) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "ombrix-sdk-test-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so root_ takes the folder's actual name; it
  // returns null on failure.
  const char* made = ::mkdtemp(pattern.data());
  if (!made)
    throw std::runtime_error("cannot create a temporary folder");
  root_ = made;
  package_ = root_ / "Test.app";
  std::filesystem::create_directories(package_);
  platform::Sandbox::setDataRoot(root_ / "data");
  setInfo(info);
}

TemporaryDevice::~TemporaryDevice() {
  platform::UserDefaults::resetForTesting();
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(root_, ignored);
}

platform::Dictionary TemporaryDevice::defaultInfo() {
  return platform::Dictionary{{"CFBundleIdentifier", "com.example.ombrix-test"}};
}

void TemporaryDevice::setInfo(const platform::Dictionary& info) {
  const auto xml = platform::PropertyListSerialization::xmlFromPropertyList(platform::Value(info));
  if (!xml)
    throw std::runtime_error("cannot write Info.plist");
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the bundle is loaded from it.
  std::ofstream(package_ / "Info.plist", std::ios::binary | std::ios::trunc) << *xml;
  std::string error;
  if (!platform::Bundle::setMainBundlePath(package_, &error))
    throw std::runtime_error("cannot load the test package: " + error);
  // This runs after the bundle switch, so the defaults store is reset for the new package.
  platform::UserDefaults::resetForTesting();
}

void TemporaryDevice::writeProvisioningProfile(const std::string& bytes) {
  std::ofstream(package_ / "embedded.mobileprovision", std::ios::binary | std::ios::trunc) << bytes;
}

platform::Dictionary readPropertyListFile(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file)
    return {};
  platform::Data bytes;
  bytes.bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  auto root = platform::PropertyListSerialization::propertyListFromData(bytes);
  // A missing file, bytes that do not parse and a root that is not a dictionary all yield the same
  // empty dictionary.
  if (!root || !root->asDictionary())
    return {};
  return *root->asDictionary();
}

void resetLoggerToDefaults() {
  OmbrixLogger::setLogLevel(OmbrixLogger::LogLevel::info);
  OmbrixLogger::setIsConsoleEnabled(true);
  OmbrixLogger::setIsSystemLogEnabled(false);
  OmbrixLogger::setLogCallback(nullptr);
}

LogRecorder::LogRecorder(bool console) {
  resetLoggerToDefaults();
  OmbrixLogger::setIsConsoleEnabled(console);
  // The callback captures this, and the destructor clears it through resetLoggerToDefaults before
  // the recorder goes. The level stays at info, so debug messages are dropped until setLevel is
  // called.
  OmbrixLogger::setLogCallback([this](OmbrixLogger::LogLevel level, const std::string& message,
                                      const std::string& location) {
    std::lock_guard lock(mutex_);
    messages_.push_back({level, message, location});
  });
}

void LogRecorder::setLevel(OmbrixLogger::LogLevel level) {
  OmbrixLogger::setLogLevel(level);
}

LogRecorder::~LogRecorder() {
  resetLoggerToDefaults();
}

std::vector<LoggedMessage> LogRecorder::messages() const {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::string> LogRecorder::texts() const {
  std::vector<std::string> texts;
  // Copies the messages under the lock through messages(), then builds the list without holding
  // it.
  for (const auto& message : messages())
    texts.push_back(message.message);
  return texts;
}

void LogRecorder::clear() {
  std::lock_guard lock(mutex_);
  messages_.clear();
}

} // namespace ombrix::testing
