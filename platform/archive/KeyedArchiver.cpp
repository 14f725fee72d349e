#include "platform/archive/KeyedArchiver.h"

#include "platform/archive/KeyedArchiveFormat.h"
#include "platform/foundation/UTF8.h"

#include <cstdlib>

namespace platform {
namespace {

/// NSCoderInvalidValueError: a value the archive cannot carry.
constexpr std::int64_t kCoderInvalidValueError = 4866;

bool fail(Error* error, std::string description) {
  if (error)
    *error = Error{kCocoaErrorDomain, kCoderInvalidValueError, std::move(description), {}};
  return false;
}

} // namespace

std::optional<Data> KeyedArchiver::archivedData(const std::string& rootString,
                                                bool requiringSecureCoding, Error* error) {
  (void)requiringSecureCoding; // strings support secure coding: the archive is the same
  // The property-list library keeps strings NUL-terminated and converts them to UTF-16 where
  // needed; texts it would cut short or misread are refused instead of archived wrongly.
  if (rootString.find('\0') != std::string::npos) {
    fail(error, "The text cannot be archived because it contains a NUL character.");
    return std::nullopt;
  }
  if (!isValidUTF8(rootString)) {
    fail(error, "The text cannot be archived because it is not valid UTF-8.");
    return std::nullopt;
  }

  detail::PlistPtr archive(plist_new_dict());
  plist_dict_set_item(archive.get(), detail::kVersionKey, plist_new_uint(detail::kArchiveVersion));
  plist_dict_set_item(archive.get(), detail::kArchiverKey, plist_new_string(detail::kArchiverName));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, detail::kRootKey, plist_new_uid(1));
  plist_dict_set_item(archive.get(), detail::kTopKey, top);
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string(detail::kNullObject));
  plist_array_append_item(objects, plist_new_string(rootString.c_str()));
  plist_dict_set_item(archive.get(), detail::kObjectsKey, objects);

  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(archive.get(), &bytes, &length);
  std::unique_ptr<char, decltype(&plist_to_bin_free)> owned(bytes, &plist_to_bin_free);
  if (!bytes || length == 0) {
    fail(error, "The archive could not be encoded.");
    return std::nullopt;
  }
  Data data;
  data.bytes.assign(reinterpret_cast<const std::uint8_t*>(bytes),
                    reinterpret_cast<const std::uint8_t*>(bytes) + length);
  return data;
}

} // namespace platform
