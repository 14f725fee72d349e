#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace platform {

/// The registry of content types by file-name extension. The system's registry is read from the
/// MIME database at /etc/mime.types ("type ext ext ..." lines, "#" comments). Every type it lists
/// is a data type. Extensions are matched without regard to ASCII case, as the platform does.
class ContentTypeRegistry {
public:
  /// The registry built from the system's MIME database, read once on first use. Empty when the
  /// database cannot be read.
  static const ContentTypeRegistry& system();

  /// A registry read from the MIME database at `path`; empty when the file cannot be read.
  explicit ContentTypeRegistry(const std::filesystem::path& path);

  /// The preferred MIME type of files with `extension` (without the leading "."), among types
  /// that are data; absent when the registry knows no such type. When several types claim one
  /// extension, the first listed is preferred.
  std::optional<std::string> preferredMIMEType(std::string_view extension) const;

  std::size_t size() const { return types_.size(); }

private:
  std::unordered_map<std::string, std::string> types_;
};

} // namespace platform
