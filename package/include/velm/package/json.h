#pragma once
// JSON for route packages and the overlay's own records.
//
// Writing follows the package conventions: UTF-8 without byte order mark, no
// trailing line break, keys sorted, "/" never escaped, doubles in the shortest
// form that reads back to the same value, absent optionals left out by the
// caller, and a number that is not finite refused. The pretty layout puts one
// member or element per line with two spaces per level and " : " between key
// and value; the compact layout has no white space at all.
//
// Reading is strict about types and lenient about content: unknown keys are
// ignored, null counts as missing for optionals, and every failure names the
// key it was met at ("mapBackgrounds[2].pixelWidth").

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "velm/package/date.h"
#include "velm/package/expected.h"

namespace velm::json {

class Value;
using Array = std::vector<Value>;
using Object = std::map<std::string, Value, std::less<>>;

// A parsed or to-be-written JSON value. Integers and other numbers are kept
// apart: a number written without fraction or exponent that fits 64 bits reads
// as an integer.
class Value {
 public:
  using Storage = std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Object>;

  Value() : storage_(nullptr) {}
  Value(std::nullptr_t) : storage_(nullptr) {}                      // NOLINT
  Value(bool b) : storage_(b) {}                                   // NOLINT
  Value(int i) : storage_(std::int64_t{i}) {}                      // NOLINT
  Value(std::int64_t i) : storage_(i) {}                           // NOLINT
  Value(double d) : storage_(d) {}                                 // NOLINT
  Value(const char* s) : storage_(std::string(s)) {}               // NOLINT
  Value(std::string s) : storage_(std::move(s)) {}                 // NOLINT
  Value(std::string_view s) : storage_(std::string(s)) {}          // NOLINT
  Value(Array a) : storage_(std::move(a)) {}                       // NOLINT
  Value(Object o) : storage_(std::move(o)) {}                      // NOLINT

  bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
  const bool* asBool() const { return std::get_if<bool>(&storage_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&storage_); }
  const double* asDouble() const { return std::get_if<double>(&storage_); }
  const std::string* asString() const { return std::get_if<std::string>(&storage_); }
  const Array* asArray() const { return std::get_if<Array>(&storage_); }
  const Object* asObject() const { return std::get_if<Object>(&storage_); }
  Array* asArray() { return std::get_if<Array>(&storage_); }
  Object* asObject() { return std::get_if<Object>(&storage_); }
  const Storage& storage() const { return storage_; }

  bool operator==(const Value&) const = default;

 private:
  Storage storage_;
};

enum class Layout { pretty, compact };

// Parses one JSON text (surrounding white space allowed). Numbers out of the
// double range, invalid UTF-8, trailing content and nesting deeper than the
// parser's limit are errors.
Expected<Value> parse(std::string_view text);

// Writes `value`; object keys come out sorted. Fails when a number is not
// finite.
Expected<std::string> write(const Value& value, Layout layout);

// Streaming writer for large records (route points). The caller emits object
// keys in sorted order; nothing is checked beyond finiteness of numbers.
class Writer {
 public:
  explicit Writer(Layout layout, std::size_t reserveBytes = 0);

  void beginObject();
  void endObject();
  void beginArray();
  void endArray();
  void key(std::string_view key);
  void string(std::string_view text);
  void integer(std::int64_t value);
  void number(double value);  // a non-finite value makes finish() fail
  void boolean(bool value);
  void null();
  void date(Date date);  // formatInternetDate

  // The text written, or the error of the first non-finite number.
  Expected<std::string> finish() &&;

 private:
  void beforeValue();
  void newline();

  std::string out_;
  Layout layout_;
  struct Level { bool isObject; bool empty; };
  std::vector<Level> levels_;
  bool afterKey_ = false;
  bool failed_ = false;
  std::string failure_;
};

// Typed, key-naming access to one decoded object. `path` prefixes the key names
// in error messages.
class ObjectView {
 public:
  explicit ObjectView(const Object& object, std::string path = {});

  const Object& object() const { return *object_; }
  const std::string& path() const { return path_; }
  // The value under `key`, or nullptr when missing or null.
  const Value* find(std::string_view key) const;

  Expected<std::string> string(std::string_view key) const;
  Expected<std::optional<std::string>> optionalString(std::string_view key) const;
  Expected<std::int64_t> integer(std::string_view key) const;
  Expected<std::optional<std::int64_t>> optionalInteger(std::string_view key) const;
  Expected<double> number(std::string_view key) const;
  Expected<std::optional<double>> optionalNumber(std::string_view key) const;
  Expected<bool> boolean(std::string_view key) const;
  Expected<std::optional<bool>> optionalBoolean(std::string_view key) const;
  // Dates in the package form: whole seconds, a fraction is refused.
  Expected<Date> date(std::string_view key) const;
  Expected<std::optional<Date>> optionalDate(std::string_view key) const;
  Expected<ObjectView> object(std::string_view key) const;
  Expected<std::optional<ObjectView>> optionalObject(std::string_view key) const;
  Expected<std::vector<ObjectView>> objectArray(std::string_view key) const;
  Expected<std::optional<std::vector<ObjectView>>> optionalObjectArray(std::string_view key) const;
  Expected<std::vector<double>> numberArray(std::string_view key) const;

  std::string keyPath(std::string_view key) const;

 private:
  const Object* object_;
  std::string path_;
};

// The elements of a top-level array that must all be objects; `path` names the
// array in messages ("" gives "[3]").
Expected<std::vector<ObjectView>> objectElements(const Value& value, std::string_view path = {});
// The value as an object, or an error naming `path`.
Expected<ObjectView> asObjectView(const Value& value, std::string_view path = {});

// Error texts used by the readers, also for callers that decode by hand.
Error missingKeyError(std::string_view keyPath);
Error wrongTypeError(std::string_view keyPath, std::string_view expected);

inline constexpr std::string_view kErrorDomain = "VelmRouteJSON";

}  // namespace velm::json
