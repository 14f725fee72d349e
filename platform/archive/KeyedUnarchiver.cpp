#include "platform/archive/KeyedUnarchiver.h"

#include "platform/archive/KeyedArchiveFormat.h"
#include "platform/foundation/UTF8.h"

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

const std::string* textOf(const Value* value) {
  return value ? value->asText() : nullptr;
}

/// The index a reference names: the dictionary {"CF$UID": index} a reference reads as.
std::optional<std::uint64_t> referenceIndex(const Value* reference) {
  const auto* dictionary = reference ? reference->asDictionary() : nullptr;
  if (!dictionary || dictionary->size() != 1)
    return std::nullopt;
  const auto* index = dictionary->find(std::string_view(detail::kReferenceKey));
  if (!index || index->kind() == Value::Kind::real)
    return std::nullopt;
  return index->toUInt64();
}

/// The archive's object list, with every reference checked against it before it is followed.
class ObjectTable {
public:
  explicit ObjectTable(const Array& objects) : objects_(objects) {}

  /// The object a reference names; nullptr for anything that is not a reference to an entry.
  const Value* resolve(const Value* reference) const {
    const auto index = referenceIndex(reference);
    if (!index || *index >= objects_.size())
      return nullptr;
    return &objects_[static_cast<std::size_t>(*index)];
  }

private:
  const Array& objects_;
};

/// The class name of an object stored as a dictionary with a "$class" reference.
const std::string* classNameOf(const Dictionary& object, const ObjectTable& table) {
  const Value* classInfo = table.resolve(object.find(std::string_view("$class")));
  const auto* info = classInfo ? classInfo->asDictionary() : nullptr;
  return info ? textOf(info->find(std::string_view("$classname"))) : nullptr;
}

} // namespace

std::optional<std::string> KeyedUnarchiver::unarchivedString(const Data& data, Error* error) {
  const auto parsed =
      PropertyListSerialization::propertyListFromData(data, nullptr, detail::kArchiveReferences);
  const auto* archive = parsed ? parsed->asDictionary() : nullptr;
  if (!archive)
    return fail(error, "The data isn't in the correct format.");

  const auto* archiver = textOf(archive->find(std::string_view(detail::kArchiverKey)));
  const auto* version = archive->find(std::string_view(detail::kVersionKey));
  if (!archiver || *archiver != detail::kArchiverName || !version ||
      version->kind() == Value::Kind::real || version->toUInt64() != detail::kArchiveVersion)
    return fail(error, "The data isn't a keyed archive.");

  const auto* topValue = archive->find(std::string_view(detail::kTopKey));
  const auto* objectsValue = archive->find(std::string_view(detail::kObjectsKey));
  const auto* top = topValue ? topValue->asDictionary() : nullptr;
  const auto* objects = objectsValue ? objectsValue->asArray() : nullptr;
  if (!top || !objects)
    return fail(error, "The data isn't a keyed archive.");

  const ObjectTable table(*objects);
  const Value* rootReference = top->find(std::string_view(detail::kRootKey));
  if (referenceIndex(rootReference) == 0u)
    return fail(error, "The archive has no root object.");
  const Value* root = table.resolve(rootReference);
  if (!root)
    return fail(error, "The archive's root reference is invalid.");

  // A string is stored inline; a string object (mutable or not) as a dictionary whose class is
  // one of the string classes and whose "NS.string" holds the text or refers to it. The walk is
  // at most two references deep, so a cycle in the archive cannot trap it.
  const std::string* text = root->asText();
  if (const auto* object = root->asDictionary(); !text && object) {
    const auto* className = classNameOf(*object, table);
    if (!className || (*className != "NSString" && *className != "NSMutableString"))
      return fail(error, "The archive's root object is not a string.");
    const Value* content = object->find(std::string_view("NS.string"));
    text = textOf(content);
    if (!text)
      text = textOf(table.resolve(content));
  }
  if (!text)
    return fail(error, "The archive's root object is not a string.");
  if (!isValidUTF8(*text))
    return fail(error, "The archive's string is not valid UTF-8.");
  return *text;
}

} // namespace platform
