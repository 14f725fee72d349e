/*
 * Serialises a `Value` tree to compact JSON bytes. `JSONWriter::write` switches on the kind and
 * recurses through `writeArray` and `writeDictionary`, appending to one output string. The first
 * value JSON cannot hold stops the walk and records a reason. `JSONSerialization::data` accepts
 * only an array or dictionary at the top, and turns any failure into a Cocoa-domain error instead
 * of returning the partial text.
 */
#include "platform/foundation/JSONSerialization.h"

#include <charconv>
#include <cmath>
#include <string>

namespace platform {
namespace {

class JSONWriter {
public:
  /// Appends the JSON of `value`; false with the reason in `failure` on the first value JSON
  /// cannot represent.
  bool write(const Value& value) {
    switch (value.kind()) {
    case Value::Kind::null:
      out_ += "null";
      return true;
    case Value::Kind::boolean:
      out_ += *value.asBool() ? "true" : "false";
      return true;
    case Value::Kind::integer:
      return writeNumber(std::get<std::int64_t>(value.storage()));
    case Value::Kind::unsignedInteger:
      return writeNumber(std::get<std::uint64_t>(value.storage()));
    case Value::Kind::real:
      return writeReal(std::get<double>(value.storage()));
    case Value::Kind::text:
      writeText(*value.asText());
      return true;
    case Value::Kind::data:
      return invalid("Invalid type in JSON write (data)");
    case Value::Kind::date:
      return invalid("Invalid type in JSON write (date)");
    case Value::Kind::array:
      return writeArray(*value.asArray());
    case Value::Kind::dictionary:
      return writeDictionary(*value.asDictionary());
    }
    // Reached only for a kind outside the listed cases.
    return invalid("Invalid type in JSON write");
  }

  std::string& output() { return out_; }
  const std::string& failure() const { return failure_; }

private:
  // Only the most recent reason is kept; the return of false runs back up through every enclosing
  // array or dictionary call.
  bool invalid(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  template <class Integer> bool writeNumber(Integer number) {
    // 32 bytes hold any 64-bit integer: at most 20 digits plus a sign.
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
    return true;
  }

  bool writeReal(double number) {
    if (std::isnan(number))
      return invalid("Invalid number value (NaN) in JSON write");
    if (std::isinf(number))
      return invalid("Invalid number value (infinite) in JSON write");
    // The shortest text that reads back as the same double; whole numbers carry no fraction.
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out_.append(buffer, result.ptr);
    return true;
  }

  void writeText(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out_ += '"';
    for (const char c : text) {
      switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '/':
        out_ += "\\/";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\r':
        out_ += "\\r";
        break;
      case '\t':
        out_ += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out_ += "\\u00";
          out_ += kHex[(c >> 4) & 0xF];
          out_ += kHex[c & 0xF];
        } else {
          out_ += c;
        }
      }
    }
    out_ += '"';
  }

  bool writeArray(const Array& array) {
    out_ += '[';
    bool first = true;
    for (const auto& item : array) {
      if (!first)
        out_ += ',';
      first = false;
      // On failure the text written so far stays in `out_`; `data` discards it.
      if (!write(item))
        return false;
    }
    out_ += ']';
    return true;
  }

  bool writeDictionary(const Dictionary& dictionary) {
    out_ += '{';
    bool first = true;
    for (const auto& [key, item] : dictionary) {
      const auto* name = key.asText();
      // Any non-text key fails the whole write, even when earlier members are already written.
      if (!name)
        return invalid("Invalid (non-string) key in JSON dictionary");
      if (!first)
        out_ += ',';
      first = false;
      writeText(*name);
      out_ += ':';
      if (!write(item))
        return false;
    }
    out_ += '}';
    return true;
  }

  std::string out_;
  std::string failure_;
};

} // namespace

std::optional<Data> JSONSerialization::data(const Value& object, Error* error) {
  JSONWriter writer;
  bool written = false;
  // Scalars at the top level never reach the writer and leave `failure` empty, which selects the
  // top-level reason below.
  if (object.isArray() || object.isDictionary())
    written = writer.write(object);
  if (!written) {
    if (error) {
      const std::string reason =
          writer.failure().empty() ? "Invalid top-level type in JSON write" : writer.failure();
      *error = Error{kCocoaErrorDomain, kInvalidValueErrorCode, reason, {}};
    }
    return std::nullopt;
  }
  const auto& text = writer.output();
  // The output bytes are copied unchanged, with no terminator added.
  return Data{std::vector<std::uint8_t>(text.begin(), text.end())};
}

} // namespace platform
