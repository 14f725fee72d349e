/*
 * Builds an extension-to-type map from a mime.types file and looks extensions up without regard to
 * ASCII case.
 */
#include "platform/uti/ContentTypeRegistry.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace platform {
namespace {

// Folds only A to Z; other bytes, UTF-8 ones included, pass unchanged.
std::string lowercased(std::string_view text) {
  std::string result(text);
  std::ranges::transform(result, result.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return result;
}

} // namespace

const ContentTypeRegistry& ContentTypeRegistry::system() {
  // A function-local static: the file is read once, on the first call, with thread-safe
  // initialization.
  static const ContentTypeRegistry registry("/etc/mime.types");
  return registry;
}

ContentTypeRegistry::ContentTypeRegistry(const std::filesystem::path& path) {
  std::ifstream input(path);
  std::string line;
  while (std::getline(input, line)) {
    if (auto comment = line.find('#'); comment != std::string::npos)
      line.erase(comment);
    std::istringstream fields(line);
    std::string type;
    if (!(fields >> type))
      continue;
    // try_emplace keeps the first type to claim an extension, so later lines naming the same
    // extension are ignored.
    for (std::string extension; fields >> extension;)
      types_.try_emplace(lowercased(extension), type);
  }
}

std::optional<std::string>
ContentTypeRegistry::preferredMIMEType(std::string_view extension) const {
  if (extension.empty())
    return std::nullopt;
  if (auto found = types_.find(lowercased(extension)); found != types_.end())
    return found->second;
  return std::nullopt;
}

} // namespace platform
