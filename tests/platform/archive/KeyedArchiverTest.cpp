/*
 * Checks what the keyed archiver writes for a single string and how the unarchiver reads it.
 * Archiver output is examined through libplist. The expected archive is a dictionary of $archiver,
 * $version, $top and $objects, where $top's root is a UID into $objects and object 0 is "$null".
 * craft builds that layout with libplist and passes it to an edit callback, and stringObject
 * replaces the inline root with a string dictionary plus a class description. Accepted forms must
 * read back as "text", and every rejected form must give a Cocoa-domain error with code 4864 and a
 * description.
 */
#include "platform/archive/KeyedArchiver.h"

#include "platform/archive/KeyedUnarchiver.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <plist/plist.h>

namespace platform {
namespace {

// Lets unique_ptr release a libplist node tree with plist_free.
struct PlistDeleter {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistDeleter>;

// Parses binary property list bytes; when parsing fails, node stays null and the returned pointer
// is empty, which the tests check.
PlistPtr parse(const Data& data) {
  plist_t node = nullptr;
  plist_from_bin(reinterpret_cast<const char*>(data.bytes.data()),
                 static_cast<std::uint32_t>(data.bytes.size()), &node);
  return PlistPtr(node);
}

// Serializes with libplist, copies the buffer into Data, and then releases the buffer with the
// library's own free function.
Data binary(plist_t node) {
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bytes, &length);
  Data data{
      {reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length}};
  plist_to_bin_free(bytes);
  return data;
}

// A null text from the library gives an empty result; the library's buffer is released with free.
std::string stringValue(plist_t node) {
  char* text = nullptr;
  plist_get_string_val(node, &text);
  std::string result = text ? text : "";
  std::free(text);
  return result;
}

// A failed archive fails the current test with the error's description and returns empty Data, so
// the caller goes on.
Data archive(const std::string& text) {
  Error error;
  auto data = KeyedArchiver::archivedData(text, false, &error);
  EXPECT_TRUE(data) << error.description();
  return data.value_or(Data{});
}

TEST(KeyedArchiverTest, WritesTheKeyedArchiveFormatAsABinaryPropertyList) {
  const Data data = archive("en");
  ASSERT_GE(data.bytes.size(), 8u);
  // A binary property list starts with the eight bytes "bplist00".
  EXPECT_EQ(std::string(data.bytes.begin(), data.bytes.begin() + 8), "bplist00");

  const PlistPtr root = parse(data);
  ASSERT_TRUE(root);
  ASSERT_EQ(plist_get_node_type(root.get()), PLIST_DICT);
  // Exactly four top-level keys, and no other key is written.
  EXPECT_EQ(plist_dict_get_size(root.get()), 4u);
  EXPECT_EQ(stringValue(plist_dict_get_item(root.get(), "$archiver")), "NSKeyedArchiver");
  std::uint64_t version = 0;
  plist_get_uint_val(plist_dict_get_item(root.get(), "$version"), &version);
  EXPECT_EQ(version, 100000u);

  plist_t top = plist_dict_get_item(root.get(), "$top");
  ASSERT_EQ(plist_get_node_type(top), PLIST_DICT);
  plist_t reference = plist_dict_get_item(top, "root");
  ASSERT_EQ(plist_get_node_type(reference), PLIST_UID);
  std::uint64_t uid = 0;
  plist_get_uid_val(reference, &uid);
  // The root reference is UID 1, the slot right after the "$null" at index 0.
  EXPECT_EQ(uid, 1u);

  plist_t objects = plist_dict_get_item(root.get(), "$objects");
  ASSERT_EQ(plist_get_node_type(objects), PLIST_ARRAY);
  ASSERT_EQ(plist_array_get_size(objects), 2u);
  EXPECT_EQ(stringValue(plist_array_get_item(objects, 0)), "$null");
  // The string is stored inline as object 1, with no class dictionary.
  EXPECT_EQ(stringValue(plist_array_get_item(objects, 1)), "en");
}

TEST(KeyedArchiverTest, TextsReadBackUnchanged) {
  // The cases include an empty text, a text equal to the "$null" marker, multi-byte characters, a
  // 100000-byte text and texts with embedded NULs, none of which may be cut short.
  for (const std::string& text :
       {std::string(), std::string("en"), std::string("$null"), std::string("中文，日本語 😀 ǅ"),
        std::string("[{\"id\":1,\"url\":\"https://x/y\"}]"), std::string(100000, 'z'),
        std::string("a\0b", 3), std::string("\0", 1), std::string("中\0文", 7),
        std::string(40, 'n') + std::string("\0", 1)}) {
    // Only the first 40 characters label the case, which keeps the trace short.
    SCOPED_TRACE(text.substr(0, 40));
    Error error;
    const auto back = KeyedUnarchiver::unarchivedString(archive(text), &error);
    ASSERT_TRUE(back) << error.description();
    EXPECT_EQ(*back, text);
  }
}

TEST(KeyedArchiverTest, RefusesTextsThatAreNotUTF8) {
  // Each text is not valid UTF-8, and archiving it fails with code 4866 in the Cocoa domain.
  for (const std::string& text :
       {std::string("\xff\xfe"), std::string("\xe4\xb8"), std::string("\xed\xa0\x80")}) {
    Error error;
    EXPECT_FALSE(KeyedArchiver::archivedData(text, false, &error));
    EXPECT_EQ(error.domain, kCocoaErrorDomain);
    EXPECT_EQ(error.code, 4866);
  }
}

/// Builds the archive of `text` the way the platform's archiver lays it out, lets `edit` change
/// it, and returns it in `format`.
Data craft(const std::function<void(plist_t archive, plist_t top, plist_t objects)>& edit,
           bool xml = false) {
  // With no edit, the result matches the archiver's layout for "text": root UID 1 pointing at an
  // inline string.
  PlistPtr archive(plist_new_dict());
  plist_dict_set_item(archive.get(), "$version", plist_new_uint(100000));
  plist_dict_set_item(archive.get(), "$archiver", plist_new_string("NSKeyedArchiver"));
  plist_t top = plist_new_dict();
  plist_dict_set_item(top, "root", plist_new_uid(1));
  plist_dict_set_item(archive.get(), "$top", top);
  plist_t objects = plist_new_array();
  plist_array_append_item(objects, plist_new_string("$null"));
  plist_array_append_item(objects, plist_new_string("text"));
  plist_dict_set_item(archive.get(), "$objects", objects);
  edit(archive.get(), top, objects);
  // Binary by default; xml writes the same tree as XML, so the unarchiver is checked on both
  // encodings.
  if (!xml)
    return binary(archive.get());
  char* bytes = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(archive.get(), &bytes, &length);
  Data data{
      {reinterpret_cast<std::uint8_t*>(bytes), reinterpret_cast<std::uint8_t*>(bytes) + length}};
  plist_to_xml_free(bytes);
  return data;
}

/// A string object of class `className` whose "NS.string" is `content`, as object 1, with its
/// class description as object 2.
void stringObject(plist_t objects, const char* className, plist_t content) {
  plist_t object = plist_new_dict();
  plist_dict_set_item(object, "NS.string", content);
  plist_dict_set_item(object, "$class", plist_new_uid(2));
  // This replaces the inline root at index 1. The class description is appended, so it lands at
  // index 2 only when objects held exactly two entries before.
  plist_array_set_item(objects, object, 1);
  plist_t classInfo = plist_new_dict();
  plist_dict_set_item(classInfo, "$classname", plist_new_string(className));
  plist_t classes = plist_new_array();
  plist_array_append_item(classes, plist_new_string(className));
  plist_array_append_item(classes, plist_new_string("NSObject"));
  plist_dict_set_item(classInfo, "$classes", classes);
  plist_array_append_item(objects, classInfo);
}

TEST(KeyedUnarchiverTest, AcceptsTheFormsAStringRootTakes) {
  struct Case {
    const char* name;
    Data data;
  } cases[] = {
      {"inline", craft([](plist_t, plist_t, plist_t) {})},
      {"xml", craft([](plist_t, plist_t, plist_t) {}, true)},
      {"mutableString", craft([](plist_t, plist_t, plist_t objects) {
         stringObject(objects, "NSMutableString", plist_new_string("text"));
       })},
      {"stringObjectWithReference", craft([](plist_t, plist_t, plist_t objects) {
         // The content is a UID 3, so the text is appended at index 3, after the class description
         // at index 2.
         stringObject(objects, "NSString", plist_new_uid(3));
         plist_array_append_item(objects, plist_new_string("text"));
       })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    const auto text = KeyedUnarchiver::unarchivedString(c.data, &error);
    ASSERT_TRUE(text) << error.description();
    EXPECT_EQ(*text, "text");
  }
}

TEST(KeyedUnarchiverTest, RejectsAnythingButAWellFormedStringRoot) {
  // Serves as the base for the truncated and invalidUTF8 cases.
  const Data valid = craft([](plist_t, plist_t, plist_t) {});
  struct Case {
    const char* name;
    Data data;
  } cases[] = {
      {"empty", Data{}},
      {"garbage", Data{{'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}}},
      {"truncated", Data{{valid.bytes.begin(), valid.bytes.begin() + valid.bytes.size() / 2}}},
      {"notADictionary",
       [] {
         // A well-formed property list whose top object is a string rather than an archive
         // dictionary.
         PlistPtr text(plist_new_string("text"));
         return binary(text.get());
       }()},
      {"otherArchiver", craft([](plist_t archive, plist_t, plist_t) {
         plist_dict_set_item(archive, "$archiver", plist_new_string("Other"));
       })},
      {"otherVersion", craft([](plist_t archive, plist_t, plist_t) {
         plist_dict_set_item(archive, "$version", plist_new_uint(99));
       })},
      {"noObjects", craft([](plist_t archive, plist_t, plist_t) {
         plist_dict_remove_item(archive, "$objects");
       })},
      {"rootIsNull", craft([](plist_t, plist_t top, plist_t) {
         // UID 0 names the "$null" object, which is not a string.
         plist_dict_set_item(top, "root", plist_new_uid(0));
       })},
      {"rootOutOfRange", craft([](plist_t, plist_t top, plist_t) {
         // Only indices 0 and 1 exist, so 2 is past the end.
         plist_dict_set_item(top, "root", plist_new_uid(2));
       })},
      {"rootHugeIndex", craft([](plist_t, plist_t top, plist_t) {
         // An index far past the end of objects must be refused too.
         plist_dict_set_item(top, "root", plist_new_uid(0xffffffffu));
       })},
      {"rootNotAReference", craft([](plist_t, plist_t top, plist_t) {
         // An integer 1 in place of a UID is not a reference.
         plist_dict_set_item(top, "root", plist_new_uint(1));
       })},
      {"noRoot", craft([](plist_t, plist_t top, plist_t) { plist_dict_remove_item(top, "root"); })},
      {"rootIsANumber", craft([](plist_t, plist_t, plist_t objects) {
         plist_array_set_item(objects, plist_new_uint(7), 1);
       })},
      {"rootOfAnotherClass", craft([](plist_t, plist_t, plist_t objects) {
         // A dictionary shaped like a string but whose class name is not a string class.
         stringObject(objects, "NSArray", plist_new_string("text"));
       })},
      {"classReferenceOutOfRange", craft([](plist_t, plist_t, plist_t objects) {
         stringObject(objects, "NSString", plist_new_string("text"));
         // The class reference points at index 40, past the three objects.
         plist_dict_set_item(plist_array_get_item(objects, 1), "$class", plist_new_uid(40));
       })},
      {"contentReferenceOutOfRange", craft([](plist_t, plist_t, plist_t objects) {
         stringObject(objects, "NSString", plist_new_uid(9));
       })},
      {"contentReferenceCycle", craft([](plist_t, plist_t, plist_t objects) {
         // The content refers back to the string object itself.
         stringObject(objects, "NSString", plist_new_uid(1));
       })},
      {"contentReferenceToAReference", craft([](plist_t, plist_t, plist_t objects) {
         stringObject(objects, "NSString", plist_new_uid(3));
         // The content reaches a UID that points on to the text; the accepted form above follows a
         // single reference, and this chain has two.
         plist_array_append_item(objects, plist_new_uid(4));
         plist_array_append_item(objects, plist_new_string("text"));
       })},
      {"rootIsData", craft([](plist_t, plist_t, plist_t objects) {
         // Raw data bytes in place of a string object.
         plist_array_set_item(objects, plist_new_data("text", 4), 1);
       })},
      {"invalidUTF8",
       [&valid] {
         // The root's four ASCII bytes replaced by bytes that are no UTF-8.
         Data data = valid;
         const std::string_view marker("text");
         // The first "text" bytes in the binary file are the root string, since none of the keys
         // or other strings contain them.
         auto at = std::search(data.bytes.begin(), data.bytes.end(), marker.begin(), marker.end());
         EXPECT_NE(at, data.bytes.end());
         std::fill_n(at, marker.size(), std::uint8_t{0xff});
         return data;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Error error;
    EXPECT_FALSE(KeyedUnarchiver::unarchivedString(c.data, &error));
    // Every rejection, from unparseable bytes to a bad reference, uses code 4864 in the Cocoa
    // domain.
    EXPECT_EQ(error.domain, kCocoaErrorDomain);
    EXPECT_EQ(error.code, 4864);
    EXPECT_FALSE(error.localizedDescription.empty());
  }
}

} // namespace
} // namespace platform
