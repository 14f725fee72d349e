#include "platform/archive/KeyedArchiver.h"

#include "platform/archive/KeyedArchiveFormat.h"
#include "platform/foundation/UTF8.h"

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
  // A platform string holds Unicode text only; bytes that are no UTF-8 would be archived as
  // something else than was given.
  if (!isValidUTF8(rootString)) {
    fail(error, "The text cannot be archived because it is not valid UTF-8.");
    return std::nullopt;
  }
  const Value archive{Dictionary{
      {detail::kVersionKey, Value{static_cast<unsigned long long>(detail::kArchiveVersion)}},
      {detail::kArchiverKey, detail::kArchiverName},
      {detail::kTopKey, Dictionary{{detail::kRootKey, Dictionary{{detail::kReferenceKey, 1}}}}},
      {detail::kObjectsKey, Array{detail::kNullObject, rootString}},
  }};
  auto data = PropertyListSerialization::dataFromPropertyList(archive, detail::kArchiveReferences);
  if (!data) {
    fail(error, "The archive could not be encoded.");
    return std::nullopt;
  }
  return data;
}

} // namespace platform
