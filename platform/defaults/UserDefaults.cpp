#include "platform/defaults/UserDefaults.h"

#include "platform/bundle/Bundle.h"
#include "platform/defaults/PreferencesFile.h"
#include "platform/defaults/PreferencesFlusher.h"
#include "platform/files/FileManager.h"
#include "platform/foundation/Sandbox.h"

#include <climits>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {
namespace {

/// The file name of the standard store when the main bundle has no usable identifier.
constexpr const char* kFallbackStandardName = "standard";

/// True when `name` + ".plist" can be one file name in a folder.
bool isSingleFileName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name.size() + 6 <= NAME_MAX;
}

/// The platform's reading of a text as a truth value: after blanks and an optional sign and
/// leading zeros, "Y", "y", "T", "t" or a digit 1 to 9 mean true.
bool textAsBool(const std::string& text) {
  std::size_t i = text.find_first_not_of(" \t\n\r\f\v");
  if (i == std::string::npos)
    return false;
  if (text[i] == '+' || text[i] == '-')
    ++i;
  while (i < text.size() && text[i] == '0')
    ++i;
  if (i >= text.size())
    return false;
  const char c = text[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

/// A double brought into the signed 64-bit range, cut toward zero; 0 for NaN.
std::int64_t clampToInt64(double number) {
  if (std::isnan(number))
    return 0;
  if (number >= 9223372036854775807.0)
    return std::numeric_limits<std::int64_t>::max();
  if (number <= -9223372036854775808.0)
    return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(number);
}

std::int64_t textAsInteger(const std::string& text) {
  const long long number = std::strtoll(text.c_str(), nullptr, 10);
  return static_cast<std::int64_t>(number); // strtoll clamps on overflow
}

double textAsReal(const std::string& text) {
  return std::strtod(text.c_str(), nullptr);
}

/// Every store of the process: the standard one (never destroyed, so references handed out
/// stay valid), the shared suites, and weak links to every file for `flushAll`.
struct Registry {
  std::mutex mutex;
  std::unique_ptr<UserDefaults> standard;
  std::map<std::filesystem::path, std::shared_ptr<UserDefaults>> suites;
  std::vector<std::weak_ptr<PreferencesFile>> files;
};

Registry& registry() {
  // Never destroyed: other objects may still write defaults while static objects are torn down.
  static Registry& instance = *new Registry;
  return instance;
}

std::vector<std::shared_ptr<PreferencesFile>> liveFiles() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::vector<std::shared_ptr<PreferencesFile>> files;
  files.reserve(reg.files.size());
  for (const auto& weak : reg.files)
    if (auto file = weak.lock())
      files.push_back(std::move(file));
  return files;
}

/// After a change: a journaled one is written with the next delayed write, or at once (on the
/// flusher's thread) when the journal has grown past its bound; one the journal could not take
/// is kept only by the file, which is written now.
void persist(const std::shared_ptr<PreferencesFile>& file, bool journaled) {
  if (!journaled)
    file->flush();
  else if (file->foldDue())
    PreferencesFlusher::shared().scheduleNow(file);
  else
    PreferencesFlusher::shared().schedule(file);
}

void registerFile(const std::shared_ptr<PreferencesFile>& file) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase_if(reg.files, [](const auto& weak) { return weak.expired(); });
  reg.files.push_back(file);
}

} // namespace

/// The file a store works on. The standard store moves to another file when tests change the
/// data root or the main bundle (`resetForTesting`); the files it used before stay alive so that
/// a path handed out by `file()` never dangles.
struct UserDefaults::Impl {
  explicit Impl(std::filesystem::path path)
      : file(std::make_shared<PreferencesFile>(std::move(path))) {
    registerFile(file);
  }

  std::shared_ptr<PreferencesFile> current() const {
    std::lock_guard lock(mutex);
    return file;
  }

  void moveTo(std::filesystem::path path) {
    auto next = std::make_shared<PreferencesFile>(std::move(path));
    registerFile(next);
    std::lock_guard lock(mutex);
    retired.push_back(std::exchange(file, std::move(next)));
  }

  mutable std::mutex mutex;
  std::shared_ptr<PreferencesFile> file;
  std::vector<std::shared_ptr<PreferencesFile>> retired;
};

namespace {

std::filesystem::path standardPath() {
  auto name = Bundle::main().bundleIdentifier().value_or(kFallbackStandardName);
  if (!isSingleFileName(name))
    name = kFallbackStandardName;
  return Sandbox::preferencesFolder() / (name + ".plist");
}

} // namespace

UserDefaults& UserDefaults::standard() {
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  if (reg.standard)
    return *reg.standard;
  lock.unlock();
  auto created = std::make_unique<UserDefaults>(standardPath());
  lock.lock();
  if (!reg.standard)
    reg.standard = std::move(created);
  return *reg.standard;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  if (!isSingleFileName(name) || name == Bundle::main().bundleIdentifier())
    return nullptr;
  // An app group the process is entitled to keeps its suite in the group's container, where the
  // group's other programs read it; any other suite is the app's own.
  const auto container = FileManager::containerURLForSecurityApplicationGroupIdentifier(name);
  const auto folder =
      container ? *container / "Library" / "Preferences" : Sandbox::preferencesFolder();
  auto path = folder / (name + ".plist");
  auto& reg = registry();
  std::unique_lock lock(reg.mutex);
  if (auto it = reg.suites.find(path); it != reg.suites.end())
    return it->second;
  lock.unlock();
  auto created = std::make_shared<UserDefaults>(path);
  lock.lock();
  auto [inserted, isNew] = reg.suites.emplace(path, std::move(created));
  return inserted->second;
}

void UserDefaults::flushAll() {
  for (const auto& file : liveFiles())
    file->flush();
}

void UserDefaults::resetForTesting() {
  flushAll();
  UserDefaults* standard = nullptr;
  {
    auto& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.suites.clear();
    standard = reg.standard.get();
  }
  for (const auto& file : liveFiles())
    file->forget();
  if (standard)
    standard->impl_->moveTo(standardPath());
}

UserDefaults::UserDefaults(std::filesystem::path file)
    : impl_(std::make_unique<Impl>(std::move(file))) {}

UserDefaults::~UserDefaults() {
  impl_->current()->flush();
}

std::optional<Value> UserDefaults::object(const std::string& key) const {
  auto file = impl_->current();
  auto value = file->object(key);
  // Changes the journal gave back at load go to the file soon.
  if (file->journalReplayed.load(std::memory_order_relaxed) &&
      file->journalReplayed.exchange(false))
    PreferencesFlusher::shared().schedule(file);
  return value;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
  auto value = object(key);
  if (const auto* text = value ? value->asText() : nullptr)
    return *text;
  return std::nullopt;
}

std::optional<Dictionary> UserDefaults::dictionary(const std::string& key) const {
  auto value = object(key);
  if (auto* dictionary = value ? value->asDictionary() : nullptr)
    return std::move(*dictionary);
  return std::nullopt;
}

std::optional<Array> UserDefaults::array(const std::string& key) const {
  auto value = object(key);
  if (auto* array = value ? value->asArray() : nullptr)
    return std::move(*array);
  return std::nullopt;
}

std::optional<Data> UserDefaults::data(const std::string& key) const {
  auto value = object(key);
  if (const auto* data = value ? value->asData() : nullptr)
    return *data;
  return std::nullopt;
}

bool UserDefaults::boolean(const std::string& key) const {
  const auto value = object(key);
  if (!value)
    return false;
  if (const auto* flag = value->asBool())
    return *flag;
  if (value->isNumber())
    return *value->toDouble() != 0;
  if (const auto* text = value->asText())
    return textAsBool(*text);
  return false;
}

std::int64_t UserDefaults::integer(const std::string& key) const {
  const auto value = object(key);
  if (!value)
    return 0;
  if (const auto* flag = value->asBool())
    return *flag ? 1 : 0;
  if (value->kind() == Value::Kind::integer)
    return *value->toInt64();
  if (value->kind() == Value::Kind::unsignedInteger)
    return value->toInt64().value_or(std::numeric_limits<std::int64_t>::max());
  if (value->kind() == Value::Kind::real)
    return clampToInt64(*value->toDouble());
  if (const auto* text = value->asText())
    return textAsInteger(*text);
  return 0;
}

double UserDefaults::real(const std::string& key) const {
  const auto value = object(key);
  if (!value)
    return 0;
  if (const auto* flag = value->asBool())
    return *flag ? 1 : 0;
  if (value->isNumber())
    return *value->toDouble();
  if (const auto* text = value->asText())
    return textAsReal(*text);
  return 0;
}

void UserDefaults::set(const std::string& key, Value value) {
  if (value.isNull()) {
    remove(key);
    return;
  }
  auto file = impl_->current();
  persist(file, file->set(key, std::move(value)));
}

void UserDefaults::remove(const std::string& key) {
  auto file = impl_->current();
  persist(file, file->remove(key));
}

bool UserDefaults::synchronize() {
  return impl_->current()->synchronize();
}

const std::filesystem::path& UserDefaults::file() const {
  return impl_->current()->path();
}

} // namespace platform
