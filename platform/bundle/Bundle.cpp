/*
 * Holds the process-wide main package and answers questions about one package's Info.plist and
 * resources. `setMainBundlePath` resolves the folder, `loadInfo` reads and parses its Info.plist,
 * and only when that succeeds is a new `Bundle` appended to the shared state and made current;
 * `main()` otherwise creates an empty one on first use. The bundles sit behind `unique_ptr`s in
 * one function-local static guarded by one mutex, so their addresses stay put as the vector grows.
 * Lookups on a `Bundle` read only its own path and dictionary and take no lock.
 */
#include "platform/bundle/Bundle.h"

#include "platform/bundle/PropertyListSerialization.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <vector>

namespace platform {
namespace {

/// An Info.plist larger than this is not a package description but a mistake.
constexpr std::uintmax_t kMaximumInfoSize = 16 * 1024 * 1024;

// `mutex` guards both `bundles` and `current`; `current` is either null or points at an element of
// `bundles`.
struct MainBundleState {
  std::mutex mutex;
  /// Every bundle that has been the main one stays alive, so a reference handed out by `main()`
  /// never dangles when a later `setMainBundlePath` chooses another package.
  std::vector<std::unique_ptr<Bundle>> bundles;
  Bundle* current = nullptr;
};

MainBundleState& mainBundleState() {
  static MainBundleState state;
  return state;
}

// A null `error` means the caller wants no message.
void setError(std::string* error, std::string message) {
  if (error)
    *error = std::move(message);
}

// Checks run in order (regular file, size, open, read, parse, root kind), and each failure returns
// absent with a message naming the file.
std::optional<Dictionary> loadInfo(const std::filesystem::path& folder, std::string* error) {
  const auto file = folder / "Info.plist";
  std::error_code code;
  // The error_code overload does not throw: a missing folder, a permission failure or a folder
  // named Info.plist all end here.
  if (!std::filesystem::is_regular_file(file, code)) {
    setError(error, "no Info.plist in " + folder.string());
    return std::nullopt;
  }
  const auto size = std::filesystem::file_size(file, code);
  // Exactly 16777216 bytes is still accepted; one more byte is refused.
  if (code || size > kMaximumInfoSize) {
    setError(error, "cannot read " + file.string() + ": " +
                        (code ? code.message() : std::string("file too large")));
    return std::nullopt;
  }
  // Binary mode keeps every byte as stored, which a binary property list needs.
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    setError(error, "cannot read " + file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  Data bytes;
  // `istreambuf_iterator` copies raw characters, whitespace included, up to end of file.
  bytes.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  // Only `bad()` counts: reading to the end sets eof and fail, which is expected here.
  if (in.bad()) {
    setError(error, "cannot read " + file.string());
    return std::nullopt;
  }
  std::string parseError;
  auto root = PropertyListSerialization::propertyListFromData(bytes, &parseError);
  if (!root) {
    setError(error, file.string() + " is not a property list: " + parseError);
    return std::nullopt;
  }
  auto* dictionary = root->asDictionary();
  if (!dictionary) {
    setError(error, file.string() + " does not hold a dictionary");
    return std::nullopt;
  }
  return std::move(*dictionary);
}

} // namespace

// The empty bundle has an empty path, so `resourcePath` and `pathForResource` give absent for it.
Bundle& Bundle::main() {
  auto& state = mainBundleState();
  std::lock_guard lock(state.mutex);
  if (!state.current) {
    state.bundles.push_back(std::make_unique<Bundle>(std::filesystem::path{}, Dictionary{}));
    state.current = state.bundles.back().get();
  }
  return *state.current;
}

bool Bundle::setMainBundlePath(const std::filesystem::path& path, std::string* error) {
  std::error_code code;
  // A relative path is resolved against the current folder at call time, e.g. "pkg" from /opt
  // gives /opt/pkg.
  auto folder = std::filesystem::absolute(path, code);
  if (code) {
    setError(error, "cannot resolve " + path.string() + ": " + code.message());
    return false;
  }
  // The file is read before the lock is taken, and a failure returns before the shared state is
  // touched.
  auto info = loadInfo(folder, error);
  if (!info)
    return false;
  auto& state = mainBundleState();
  std::lock_guard lock(state.mutex);
  // `lexically_normal` removes "." and ".." textually, e.g. /opt/a/./b/../pkg becomes /opt/a/pkg.
  state.bundles.push_back(std::make_unique<Bundle>(folder.lexically_normal(), std::move(*info)));
  // The previous main bundle stays in `bundles`, so references to it remain valid.
  state.current = state.bundles.back().get();
  return true;
}

Bundle::Bundle(std::filesystem::path path, Dictionary info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::optional<std::filesystem::path> Bundle::resourcePath() const {
  if (path_.empty())
    return std::nullopt;
  return path_;
}

std::optional<Value> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  if (const auto* value = info_.find(std::string_view(key)))
    return *value;
  return std::nullopt;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  if (const auto* value = info_.find(std::string_view("CFBundleIdentifier")))
    if (const auto* text = value->asText())
      return *text;
  return std::nullopt;
}

std::optional<std::filesystem::path> Bundle::pathForResource(const std::string& name,
                                                             const std::string& type) const {
  // Only a plain file name inside the package: no separators, no parent or current folder, so
  // a name that comes from outside cannot point anywhere else.
  const auto isPlainComponent = [](const std::string& part) {
    // Only "/" and NUL are refused per part; ".." is checked once the name is joined.
    return part.find('/') == std::string::npos && part.find('\0') == std::string::npos;
  };
  if (path_.empty() || name.empty() || !isPlainComponent(name) || !isPlainComponent(type))
    return std::nullopt;
  const std::string fileName = type.empty() ? name : name + "." + type;
  // Any ".." anywhere is refused, also one made by the join: name "x." with type ".txt" gives
  // "x...txt".
  if (fileName == "." || fileName == ".." || fileName.find("..") != std::string::npos)
    return std::nullopt;
  auto candidate = path_ / fileName;
  std::error_code code;
  // A failed check counts as absent; a folder with that name also counts as existing.
  if (!std::filesystem::exists(candidate, code))
    return std::nullopt;
  return candidate;
}

} // namespace platform
