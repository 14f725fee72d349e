#include "platform/archive/KeyedUnarchiver.h"

#include "platform/archive/KeyedArchiveFormat.h"
#include "platform/foundation/UTF8.h"

#include <limits>
#include <string_view>

namespace platform {
namespace {

/// NSCoderReadCorruptError: the data is not an archive of the expected form.
constexpr std::int64_t kCoderReadCorruptError = 4864;

std::optional<std::string> fail(Error* error, std::string description) {
  if (error)
    *error = Error{kCocoaErrorDomain, kCoderReadCorruptError, std::move(description), {}};
  return std::nullopt;
}

bool isType(plist_t node, plist_type type) {
  return node && plist_get_node_type(node) == type;
}

std::optional<std::string_view> stringOf(plist_t node) {
  if (!isType(node, PLIST_STRING))
    return std::nullopt;
  std::uint64_t length = 0;
  const char* text = plist_get_string_ptr(node, &length);
  if (!text)
    return std::nullopt;
  return std::string_view(text, static_cast<std::size_t>(length));
}

/// The index a reference names: a UID, or in an XML archive the dictionary {"CF$UID": index}
/// that stands for one.
std::optional<std::uint64_t> referenceIndex(plist_t reference) {
  std::uint64_t index = 0;
  if (isType(reference, PLIST_UID)) {
    plist_get_uid_val(reference, &index);
    return index;
  }
  if (isType(reference, PLIST_DICT) && plist_dict_get_size(reference) == 1) {
    plist_t value = plist_dict_get_item(reference, "CF$UID");
    if (isType(value, PLIST_UINT)) {
      plist_get_uint_val(value, &index);
      return index;
    }
  }
  return std::nullopt;
}

/// The archive's object list, with every reference checked against it before it is followed.
class ObjectTable {
public:
  explicit ObjectTable(plist_t objects) : objects_(objects) {}

  /// The object a reference names; nullptr for anything that is not a reference to an entry.
  plist_t resolve(plist_t reference) const {
    const auto index = referenceIndex(reference);
    if (!index || *index >= plist_array_get_size(objects_))
      return nullptr;
    return plist_array_get_item(objects_, static_cast<std::uint32_t>(*index));
  }

private:
  plist_t objects_;
};

/// The class name of an object stored as a dictionary with a "$class" reference.
std::optional<std::string_view> classNameOf(plist_t object, const ObjectTable& table) {
  plist_t classInfo = table.resolve(plist_dict_get_item(object, "$class"));
  if (!isType(classInfo, PLIST_DICT))
    return std::nullopt;
  return stringOf(plist_dict_get_item(classInfo, "$classname"));
}

} // namespace

std::optional<std::string> KeyedUnarchiver::unarchivedString(const Data& data, Error* error) {
  if (data.bytes.empty() || data.bytes.size() > std::numeric_limits<std::uint32_t>::max())
    return fail(error, "The data isn't in the correct format.");

  plist_t parsed = nullptr;
  plist_from_memory(reinterpret_cast<const char*>(data.bytes.data()),
                    static_cast<std::uint32_t>(data.bytes.size()), &parsed);
  const detail::PlistPtr archive(parsed);
  if (!isType(archive.get(), PLIST_DICT))
    return fail(error, "The data isn't in the correct format.");

  const auto archiver = stringOf(plist_dict_get_item(archive.get(), detail::kArchiverKey));
  plist_t version = plist_dict_get_item(archive.get(), detail::kVersionKey);
  std::uint64_t versionValue = 0;
  if (isType(version, PLIST_UINT))
    plist_get_uint_val(version, &versionValue);
  if (archiver != std::string_view(detail::kArchiverName) ||
      versionValue != detail::kArchiveVersion)
    return fail(error, "The data isn't a keyed archive.");

  plist_t top = plist_dict_get_item(archive.get(), detail::kTopKey);
  plist_t objects = plist_dict_get_item(archive.get(), detail::kObjectsKey);
  if (!isType(top, PLIST_DICT) || !isType(objects, PLIST_ARRAY))
    return fail(error, "The data isn't a keyed archive.");

  const ObjectTable table(objects);
  plist_t rootReference = plist_dict_get_item(top, detail::kRootKey);
  if (referenceIndex(rootReference) == 0u)
    return fail(error, "The archive has no root object.");
  plist_t root = table.resolve(rootReference);
  if (!root)
    return fail(error, "The archive's root reference is invalid.");

  // A string is stored inline; a string object (mutable or not) as a dictionary whose class is
  // one of the string classes and whose "NS.string" holds the text or refers to it. The walk is
  // at most two references deep, so a cycle in the archive cannot trap it.
  std::optional<std::string_view> text = stringOf(root);
  if (!text && isType(root, PLIST_DICT)) {
    const auto className = classNameOf(root, table);
    if (className != std::string_view("NSString") &&
        className != std::string_view("NSMutableString"))
      return fail(error, "The archive's root object is not a string.");
    plist_t content = plist_dict_get_item(root, "NS.string");
    text = stringOf(content);
    if (!text)
      text = stringOf(table.resolve(content));
  }
  if (!text)
    return fail(error, "The archive's root object is not a string.");
  if (!isValidUTF8(*text))
    return fail(error, "The archive's string is not valid UTF-8.");
  return std::string(*text);
}

} // namespace platform
