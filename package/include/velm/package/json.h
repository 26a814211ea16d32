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

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "velm/package/date.h"
#include "velm/package/expected.h"

namespace velm::json {

class Value;
using Array = std::vector<Value>;

// An object's members sorted by key, one per key, in one block: most objects
// have a handful of members, which a scan finds faster than a tree and which
// cost one allocation instead of one per member. The interface is the map
// subset the readers and writers use; lookups take any string-like key.
class Object {
 public:
  using key_type = std::string;
  using mapped_type = Value;
  using value_type = std::pair<std::string, Value>;
  using size_type = std::size_t;
  using iterator = std::vector<value_type>::iterator;
  using const_iterator = std::vector<value_type>::const_iterator;

  Object() = default;
  Object(std::initializer_list<value_type> members);  // a repeated key keeps its first value

  // Defined below Value: the members' type must be complete first.
  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const;
  const_iterator cend() const;
  size_type size() const;
  bool empty() const;
  void clear();
  void reserve(size_type count);

  iterator find(std::string_view key);
  const_iterator find(std::string_view key) const;
  bool contains(std::string_view key) const;
  size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
  Value& at(std::string_view key);  // throws std::out_of_range when missing
  const Value& at(std::string_view key) const;
  Value& operator[](std::string_view key);

  // Adds `key` unless present; the iterator points at the member either way.
  template <class K, class... Args>
  std::pair<iterator, bool> try_emplace(K&& key, Args&&... args);
  template <class K, class V>
  std::pair<iterator, bool> emplace(K&& key, V&& value) {
    return try_emplace(std::forward<K>(key), std::forward<V>(value));
  }
  std::pair<iterator, bool> insert(value_type member);
  template <class K, class V>
  std::pair<iterator, bool> insert_or_assign(K&& key, V&& value);

  size_type erase(std::string_view key);
  iterator erase(const_iterator position);

  bool operator==(const Object& other) const;

 private:
  friend struct ObjectAccess;
  iterator lowerBound(std::string_view key);

  std::vector<value_type> members_;
};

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

inline Object::iterator Object::begin() { return members_.begin(); }
inline Object::iterator Object::end() { return members_.end(); }
inline Object::const_iterator Object::begin() const { return members_.begin(); }
inline Object::const_iterator Object::end() const { return members_.end(); }
inline Object::const_iterator Object::cbegin() const { return members_.begin(); }
inline Object::const_iterator Object::cend() const { return members_.end(); }
inline Object::size_type Object::size() const { return members_.size(); }
inline bool Object::empty() const { return members_.empty(); }

inline Object::Object(std::initializer_list<value_type> members) {
  members_.reserve(members.size());
  for (const value_type& member : members) try_emplace(member.first, member.second);
}

inline Object::iterator Object::lowerBound(std::string_view key) {
  return std::lower_bound(members_.begin(), members_.end(), key,
                          [](const value_type& member, std::string_view k) { return std::string_view(member.first) < k; });
}

inline Object::const_iterator Object::find(std::string_view key) const {
  return const_cast<Object*>(this)->find(key);
}

inline Object::iterator Object::find(std::string_view key) {
  constexpr size_type kScanned = 8;
  if (members_.size() <= kScanned) {
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      if (std::string_view(it->first) == key) return it;
    }
    return members_.end();
  }
  const auto it = lowerBound(key);
  return it != members_.end() && std::string_view(it->first) == key ? it : members_.end();
}

inline void Object::clear() { members_.clear(); }
inline void Object::reserve(size_type count) { members_.reserve(count); }
inline bool Object::contains(std::string_view key) const { return find(key) != end(); }
inline Object::iterator Object::erase(const_iterator position) { return members_.erase(position); }

inline Value& Object::at(std::string_view key) {
  const auto it = find(key);
  if (it == end()) throw std::out_of_range("json::Object::at: no member " + std::string(key));
  return it->second;
}

inline const Value& Object::at(std::string_view key) const { return const_cast<Object*>(this)->at(key); }

inline Value& Object::operator[](std::string_view key) { return try_emplace(key).first->second; }

template <class K, class... Args>
std::pair<Object::iterator, bool> Object::try_emplace(K&& key, Args&&... args) {
  const std::string_view k(key);
  const auto it = lowerBound(k);
  if (it != members_.end() && std::string_view(it->first) == k) return {it, false};
  return {members_.emplace(it, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                           std::forward_as_tuple(std::forward<Args>(args)...)),
          true};
}

inline std::pair<Object::iterator, bool> Object::insert(value_type member) {
  return try_emplace(std::move(member.first), std::move(member.second));
}

template <class K, class V>
std::pair<Object::iterator, bool> Object::insert_or_assign(K&& key, V&& value) {
  auto [it, added] = try_emplace(std::forward<K>(key));
  it->second = std::forward<V>(value);
  return {it, added};
}

inline Object::size_type Object::erase(std::string_view key) {
  const auto it = find(key);
  if (it == end()) return 0;
  members_.erase(it);
  return 1;
}

inline bool Object::operator==(const Object& other) const { return members_ == other.members_; }

enum class Layout { pretty, compact };

// The `code` of a JSON `Error` (domain kErrorDomain, below).
enum class ErrorCode {
  invalidJSON = 1,      // the text does not parse
  missingKey = 2,       // a required key has no value
  wrongType = 3,        // a value is not of the type its key needs
  nonFiniteNumber = 4,  // a number to write is nan or infinite
  unbalancedWriter = 5, // a Writer closed a level, or wrote a key, outside any
};

// Parses one JSON text (surrounding white space allowed). Numbers out of the
// double range, invalid UTF-8, trailing content and nesting deeper than the
// parser's limit are errors.
Expected<Value> parse(std::string_view text);

// Writes `value`; object keys come out sorted. Fails when a number is not
// finite.
Expected<std::string> write(const Value& value, Layout layout);

// Streaming writer for large records (route points). The caller emits object
// keys in sorted order; nothing is checked beyond finiteness of numbers and
// that endObject(), endArray() and key() have a level open (finish() fails
// otherwise).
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
  // `json`, the text of one value as this writer would write it in its
  // layout at this place, as it is (for a value written once and kept).
  void raw(std::string_view json);

  Layout layout() const { return layout_; }

  // The text written, or the error of the first non-finite number or call
  // without an open level.
  Expected<std::string> finish() &&;

 private:
  void beforeValue();
  // Closes the innermost level; false (and finish() fails) when none is open.
  bool popLevel(bool& wasEmpty);
  void fail(ErrorCode code, std::string message);
  void newline();
  // At least `bytes` writable bytes at out_.data() + used_.
  char* room(std::size_t bytes) {
    if (out_.size() - used_ < bytes) grow(bytes);
    return out_.data() + used_;
  }
  void grow(std::size_t bytes);

  std::string out_;  // the text is its first used_ bytes
  std::size_t used_ = 0;
  Layout layout_;
  struct Level { bool isObject; bool empty; };
  std::vector<Level> levels_;
  bool afterKey_ = false;
  bool failed_ = false;
  ErrorCode failureCode_ = ErrorCode::nonFiniteNumber;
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
