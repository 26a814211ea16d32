/*
 * Turns JSON text into Value trees, writes trees or a sequence of calls as JSON text, and reads
 * typed fields out of objects. Parsing lets simdjson check the text and then builds the tree in
 * place. The Writer keeps its output in out_, of which the first used_ bytes are text, and uses
 * its stack of open levels to place commas and line breaks; a failure is held back until finish().
 * Object views point into a Value tree, which must outlive them, and carry the key path that their
 * errors name.
 */
#include "velm/package/json.h"

#include <simdjson.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include "date_p.h"
#include "json_p.h"

namespace velm::json {

namespace {

Error jsonError(std::string message, ErrorCode code) {
  return Error{std::move(message), std::string(kErrorDomain), static_cast<int>(code)};
}

}  // namespace

// The parser fills an object's members in document order and sorts them once.
struct ObjectAccess {
  // Whoever fills the vector this way must leave its keys sorted and unique, as convertObject
  // does.
  static std::vector<Object::value_type>& members(Object& object) { return object.members_; }
};

namespace {

using Member = Object::value_type;

// Sorts members read in document order by key; of a repeated key the value
// read last stays, as if each had been assigned in turn.
void sortMembers(std::vector<Member>& members) {
  // The sort must be stable: equal keys stay in document order, so the last of a run is the one
  // read last.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    return std::string_view(a.first) < std::string_view(b.first);
  });
  // Each run of equal keys shrinks to its last member, moved down to `kept`. From a:1, a:2, b:3
  // the runs are the two a's and the b, leaving a:2, b:3.
  auto kept = members.begin();
  for (auto run = members.begin(); run != members.end();) {
    auto next = run + 1;
    while (next != members.end() && next->first == run->first) ++next;
    // Until the first repeated key both positions are the same, and moving a member onto itself
    // could empty it.
    if (kept != next - 1) *kept = std::move(*(next - 1));
    ++kept;
    run = next;
  }
  members.erase(kept, members.end());
}

// Reads `element` into the value `add` makes in place from its arguments, so
// that no value is built twice.
template <class Add>
void convert(simdjson::dom::element element, Add add);

// While a nested child is being filled, nothing is added to this array, so the reference handed
// back by emplace_back stays valid.
void convertArray(simdjson::dom::array source, Array& array) {
  array.reserve(source.size());
  for (simdjson::dom::element child : source) {
    convert(child, [&](auto&&... args) -> Value& { return array.emplace_back(std::forward<decltype(args)>(args)...); });
  }
}

// Appends members in document order and sorts only when needed, so keys that already arrive in
// order cost one comparison each.
void convertObject(simdjson::dom::object source, Object& object) {
  std::vector<Member>& members = ObjectAccess::members(object);
  members.reserve(source.size());
  bool sorted = true;
  for (simdjson::dom::key_value_pair field : source) {
    // Strictly less, so a repeated key also counts as unsorted and reaches sortMembers, which
    // drops the earlier one. Keys a, b, b clear the flag at the third member.
    if (sorted && !members.empty() && !(std::string_view(members.back().first) < field.key)) sorted = false;
    // The piecewise form builds key and value directly inside the vector's new slot.
    convert(field.value, [&](auto&&... args) -> Value& {
      return members
          .emplace_back(std::piecewise_construct, std::forward_as_tuple(field.key),
                        std::forward_as_tuple(std::forward<decltype(args)>(args)...))
          .second;
    });
  }
  if (!sorted) sortMembers(members);
}

// Recurses once per nesting level, over a document the parser has already accepted. The switch
// settles the type before each value is fetched, so the unchecked getters cannot fail.
template <class Add>
void convert(simdjson::dom::element element, Add add) {
  using Type = simdjson::dom::element_type;
  switch (element.type()) {
    // An empty array goes into its final place first and is then filled through the pointer, so a
    // finished subtree is never moved.
    case Type::ARRAY: convertArray(element.get_array().value_unsafe(), *add(Array()).asArray()); return;
    case Type::OBJECT: convertObject(element.get_object().value_unsafe(), *add(Object()).asObject()); return;
    case Type::INT64: add(element.get_int64().value_unsafe()); return;
    // simdjson reports this type only for whole numbers above the signed 64-bit range. They are
    // kept as the nearest double: 18446744073709551615 becomes 18446744073709551616.
    case Type::UINT64: add(static_cast<double>(element.get_uint64().value_unsafe())); return;
    case Type::DOUBLE: add(element.get_double().value_unsafe()); return;
    case Type::STRING: add(element.get_string().value_unsafe()); return;
    case Type::BOOL: add(element.get_bool().value_unsafe()); return;
    case Type::NULL_VALUE: add(nullptr); return;
  }
  add(nullptr);
}

// Walks the tree in depth and replays it as Writer calls. Integers and doubles go separate ways,
// so a 64-bit integer keeps all its digits.
void writeValue(Writer& writer, const Value& value) {
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          writer.null();
        } else if constexpr (std::is_same_v<T, bool>) {
          writer.boolean(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          writer.integer(v);
        } else if constexpr (std::is_same_v<T, double>) {
          writer.number(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          writer.string(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          writer.beginArray();
          for (const Value& element : v) writeValue(writer, element);
          writer.endArray();
        } else {
          // The remaining alternative is an object. Each key must come directly before its value,
          // because key() tells the next value to skip its comma.
          writer.beginObject();
          for (const auto& [key, element] : v) {
            writer.key(key);
            writeValue(writer, element);
          }
          writer.endObject();
        }
      },
      value.storage());
}

// Bytes an escape adds to one character: 0 when it goes out as it is.
std::size_t escapeGrowth(unsigned char c) {
  // This must agree with the cases in writeQuoted: the buffer is sized from these numbers.
  if (c == '"' || c == '\\') return 1;
  // Bytes from 0x80 up, the parts of longer UTF-8 characters, go out unchanged too.
  if (c >= 0x20) return 0;
  switch (c) {
    case '\b': case '\f': case '\n': case '\r': case '\t': return 1;
    default: return 5;  // \u00XX
  }
}

// The quoted text's length.
std::size_t quotedLength(std::string_view text) {
  // Starts with the two quotes. For a"b the result is 3 + 2 + 1 = 6.
  std::size_t length = text.size() + 2;
  for (const char c : text) length += escapeGrowth(static_cast<unsigned char>(c));
  return length;
}

// Writes `text` quoted and escaped at `p`, which has quotedLength(text) bytes.
char* writeQuoted(std::string_view text, std::size_t length, char* p) {
  *p++ = '"';
  // Equal lengths mean that no character grew, so the whole text can be copied at once.
  if (length == text.size() + 2) {
    // Most texts (every key, most values) need no escape.
    std::memcpy(p, text.data(), text.size());
    p += text.size();
  } else {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (escapeGrowth(c) == 0) {
        *p++ = ch;
        continue;
      }
      *p++ = '\\';
      switch (c) {
        case '"': *p++ = '"'; break;
        case '\\': *p++ = '\\'; break;
        case '\b': *p++ = 'b'; break;
        case '\f': *p++ = 'f'; break;
        case '\n': *p++ = 'n'; break;
        case '\r': *p++ = 'r'; break;
        case '\t': *p++ = 't'; break;
        default:
          std::memcpy(p, "u00", 3);
          p[3] = kHex[c >> 4];
          p[4] = kHex[c & 0x0F];
          p += 5;
      }
    }
  }
  *p++ = '"';
  return p;
}

// Documents up to this size (a render plan of the most points, without its
// map bitmap, is under half of it) are read with the thread's own parser,
// which keeps its buffers from one to the next: about fifteen times the
// largest text it has read. Larger documents get a parser of their own.
constexpr std::size_t kReusedParserBytes = std::size_t{512} << 10;

}  // namespace

// Elements point into the parser's buffers, which the next parse on this thread may overwrite. The
// tree is therefore fully converted before returning and holds nothing of the parser's.
Expected<Value> parse(std::string_view text) {
  thread_local simdjson::dom::parser reused;
  std::optional<simdjson::dom::parser> own;
  // `own` is declared outside this expression so that a large document's parser lives until the
  // conversion is done. A text of exactly 524288 bytes still uses the shared one.
  simdjson::dom::parser& parser = text.size() <= kReusedParserBytes ? reused : own.emplace();
  simdjson::dom::element root;
  // The parser copies the text into its own padded buffer.
  const char* data = text.empty() ? "" : text.data();
  // The last argument asks for the padded copy, so the caller's text needs no spare bytes behind
  // it. An empty text is an error here, not a null value.
  if (const auto error = parser.parse(data, text.size(), true).get(root); error) {
    return Unexpected(jsonError(std::string("The data is not valid JSON: ") +
                                    simdjson::error_message(error),
                                ErrorCode::invalidJSON));
  }
  Value value;
  // At the top level, adding means assigning to `value`; the returned reference lets convert fill
  // a container where it stands.
  convert(root, [&](auto&&... args) -> Value& { return value = Value(std::forward<decltype(args)>(args)...); });
  return value;
}

// Fails when the tree holds a number that is not finite, since finish() returns the writer's first
// failure.
Expected<std::string> write(const Value& value, Layout layout) {
  Writer writer(layout);
  writeValue(writer, value);
  return std::move(writer).finish();
}

// The reserve is capacity only: bytes are made writable (and so cleared) a
// few kilobytes at a time as the text reaches them, and raw() appends.
Writer::Writer(Layout layout, std::size_t reserveBytes) : layout_(layout) {
  out_.reserve(reserveBytes);
}

// Makes at least `bytes` writable after used_. The buffer may move, so pointers obtained earlier
// must not be used afterwards.
void Writer::grow(std::size_t bytes) {
  const std::size_t needed = used_ + bytes;
  // With capacity 1000, 990 bytes used and 24 wanted, needed is 1014, so max(2000, 1270) = 2000 is
  // reserved.
  if (needed > out_.capacity()) out_.reserve(std::max(out_.capacity() * 2, needed + 256));
  // Capped at the capacity so that this step never allocates. The capacity is at least `needed` by
  // now, so the request still fits.
  out_.resize(std::min(out_.capacity(), needed + 4096));
}

void Writer::newline() {
  if (layout_ == Layout::compact) return;
  // Two spaces for each open level: inside two levels the line starts with four.
  const std::size_t indent = levels_.size() * 2;
  char* p = room(indent + 1);
  *p = '\n';
  std::memset(p + 1, ' ', indent);
  used_ += indent + 1;
}

// Every value calls this first. After a key nothing is due, since key() has written the comma and
// line break; at the top level there is no separator at all.
void Writer::beforeValue() {
  if (afterKey_) {
    afterKey_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  // The comma goes before each element but the first, so closing a level never has to take one
  // back.
  if (!level.empty) {
    *room(1) = ',';
    ++used_;
  }
  level.empty = false;
  newline();
}

void Writer::beginObject() {
  // Must run before the new level is pushed, because the comma and the line break belong to the
  // enclosing one.
  beforeValue();
  *room(1) = '{';
  ++used_;
  levels_.push_back({true, true});
}

void Writer::beginArray() {
  beforeValue();
  *room(1) = '[';
  ++used_;
  levels_.push_back({false, true});
}

void Writer::fail(ErrorCode code, std::string message) {
  // Only the first failure is kept, as later ones may merely follow from it. Writing goes on, so
  // callers need not check each call.
  if (failed_) return;
  failed_ = true;
  failureCode_ = code;
  failure_ = std::move(message);
}

// Tells the caller whether the closed level had elements. On false the failure is recorded and the
// caller writes no bracket.
bool Writer::popLevel(bool& wasEmpty) {
  if (levels_.empty()) {
    fail(ErrorCode::unbalancedWriter, "The JSON writer closed a level that was not open.");
    return false;
  }
  wasEmpty = levels_.back().empty;
  levels_.pop_back();
  return true;
}

void Writer::endObject() {
  bool empty = true;
  if (!popLevel(empty)) return;
  // The level is already popped, so the bracket lines up with the line that opened it. An empty
  // object stays "{}" with nothing between.
  if (!empty) newline();
  *room(1) = '}';
  ++used_;
}

void Writer::endArray() {
  bool empty = true;
  if (!popLevel(empty)) return;
  if (!empty) newline();
  *room(1) = ']';
  ++used_;
}

void Writer::key(std::string_view key) {
  if (levels_.empty()) {
    fail(ErrorCode::unbalancedWriter, "The JSON writer wrote a key outside any object.");
    return;
  }
  Level& level = levels_.back();
  if (!level.empty) {
    *room(1) = ',';
    ++used_;
  }
  level.empty = false;
  newline();
  const std::size_t length = quotedLength(key);
  // Three more bytes cover the longer separator, " : "; the compact form uses one of them.
  char* p = writeQuoted(key, length, room(length + 3));
  if (layout_ == Layout::pretty) {
    std::memcpy(p, " : ", 3);
    p += 3;
  } else {
    *p++ = ':';
  }
  // Taken from the pointer, because the separator's length depends on the layout.
  used_ = static_cast<std::size_t>(p - out_.data());
  // The next value sees this flag in beforeValue() and follows the colon directly.
  afterKey_ = true;
}

void Writer::string(std::string_view text) {
  // Has to come before room(), since writing a separator can itself move the buffer.
  beforeValue();
  const std::size_t length = quotedLength(text);
  writeQuoted(text, length, room(length));
  used_ += length;
}

void Writer::integer(std::int64_t value) {
  beforeValue();
  // The longest value, -9223372036854775808, takes 20 characters.
  char* p = room(24);
  used_ = static_cast<std::size_t>(std::to_chars(p, p + 24, value).ptr - out_.data());
}

// Writes the shortest text that reads back as the same double and returns its end, without a
// terminator. `out` needs kMaximumNumberLength bytes and `value` must be finite. Small whole
// numbers come out as plain digits: 2.0 gives "2", which numberOf accepts on reading.
char* formatNumber(double value, char* out) {
  auto result = std::to_chars(out, out + kMaximumNumberLength, value);
  // The shortest form of a large whole number can be plain digits
  // ("18446744073709551616"), which readers take for an integer and refuse
  // beyond 64 bits; such a value gets the exponent form, shortest too.
  if (std::fabs(value) >= 0x1p63 &&
      std::string_view(out, static_cast<std::size_t>(result.ptr - out)).find_first_of(".e") ==
          std::string_view::npos) {
    // 18446744073709551616 becomes 1.8446744073709552e+19, which readers take for a double.
    result = std::to_chars(out, out + kMaximumNumberLength, value, std::chars_format::scientific);
  }
  return result.ptr;
}

std::string nonFiniteNumberMessage(double value) {
  return std::string("The number ") + (std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf")) +
         " cannot be written as JSON.";
}

// JSON has no form for nan or infinity, so such a value records a failure.
void Writer::number(double value) {
  beforeValue();
  if (!std::isfinite(value)) {
    // The 0 only keeps the text well formed for the calls that follow; finish() then returns the
    // failure instead of the text.
    fail(ErrorCode::nonFiniteNumber, nonFiniteNumberMessage(value));
    *room(1) = '0';
    ++used_;
    return;
  }
  char* p = room(kMaximumNumberLength);
  used_ = static_cast<std::size_t>(formatNumber(value, p) - out_.data());
}

void Writer::boolean(bool value) {
  beforeValue();
  const std::string_view text = value ? "true" : "false";
  std::memcpy(room(text.size()), text.data(), text.size());
  used_ += text.size();
}

void Writer::null() {
  beforeValue();
  std::memcpy(room(4), "null", 4);
  used_ += 4;
}

// The text is inserted without being checked or escaped, so it has to be one complete JSON value.
void Writer::raw(std::string_view json) {
  beforeValue();
  // out_ usually extends past the text written so far. Those spare bytes must go first, or the
  // appended text would land behind them.
  out_.resize(used_);
  out_.append(json);
  used_ = out_.size();
}

void Writer::date(Date date) {
  // The date text needs no escape.
  beforeValue();
  // The 20 characters of the date and two quotes, 22 bytes in all.
  char* p = room(kInternetDateLength + 2);
  p[0] = '"';
  writeInternetDate(date, p + 1);
  p[kInternetDateLength + 1] = '"';
  used_ += kInternetDateLength + 2;
}

Expected<std::string> Writer::finish() && {
  // Any failure recorded earlier surfaces here, and the partial text is not handed out.
  if (failed_) return Unexpected(jsonError(failure_, failureCode_));
  // Drops the spare bytes behind the text before the string is moved out, which leaves the writer
  // used up.
  out_.resize(used_);
  return std::move(out_);
}

// ---- Reading ----

Error missingKeyError(std::string_view keyPath) {
  return jsonError("No value for the required key \"" + std::string(keyPath) + "\".", ErrorCode::missingKey);
}

// `expected` brings its own article: "a string" gives: The value for the key "a.b" is not a
// string.
Error wrongTypeError(std::string_view keyPath, std::string_view expected) {
  return jsonError("The value for the key \"" + std::string(keyPath) + "\" is not " + std::string(expected) + ".",
                   ErrorCode::wrongType);
}

// Keeps a pointer and no copy, so the object must stay in place for as long as the view is used.
ObjectView::ObjectView(const Object& object, std::string path) : object_(&object), path_(std::move(path)) {}

// With the path "items[2]" the key "name" gives "items[2].name"; at the top level the key stands
// alone.
std::string ObjectView::keyPath(std::string_view key) const {
  if (path_.empty()) return std::string(key);
  return path_ + "." + std::string(key);
}

// A null counts as absent. Optional readers then return empty, and required ones report a missing
// key instead of a wrong type.
const Value* ObjectView::find(std::string_view key) const {
  const auto it = object_->find(key);
  if (it == object_->end() || it->second.isNull()) return nullptr;
  return &it->second;
}

namespace {

std::optional<std::int64_t> integerOf(const Value& value) {
  if (const auto* i = value.asInteger()) return *i;
  if (const auto* d = value.asDouble()) {
    // Accepts a double only when it is whole: 3.0 gives 3, 3.5 is refused. The bounds lie just
    // inside the signed 64-bit range, whose end is near 9.223e18, so the cast cannot overflow.
    if (std::isfinite(*d) && std::trunc(*d) == *d && *d >= -9.2e18 && *d <= 9.2e18) {
      return static_cast<std::int64_t>(*d);
    }
  }
  return std::nullopt;
}

// Integers are accepted where a number is wanted; beyond 2^53 they may be rounded to the nearest
// double.
std::optional<double> numberOf(const Value& value) {
  if (const auto* i = value.asInteger()) return static_cast<double>(*i);
  if (const auto* d = value.asDouble()) return *d;
  return std::nullopt;
}

}  // namespace


namespace {

// Separates three outcomes: no value gives an empty optional, a value that `extract` refuses gives
// a wrong-type error, and the rest gives the extracted value.
template <class T, class F>
Expected<std::optional<T>> optionalOf(const ObjectView& view, std::string_view key, F extract,
                                             std::string_view expectation) {
  const Value* value = view.find(key);
  if (!value) return std::optional<T>();
  std::optional<T> extracted = extract(*value);
  if (!extracted) return Unexpected(wrongTypeError(view.keyPath(key), expectation));
  return extracted;
}

// Builds each required reader on its optional one: an error passes through unchanged, and an empty
// result becomes a missing-key error.
template <class T>
Expected<T> required(const ObjectView& view, std::string_view key, Expected<std::optional<T>> found) {
  if (!found) return Unexpected(std::move(found).error());
  if (!*found) return Unexpected(missingKeyError(view.keyPath(key)));
  return std::move(**found);
}

}  // namespace

Expected<std::optional<std::string>> ObjectView::optionalString(std::string_view key) const {
  return optionalOf<std::string>(
      *this, key,
      [](const Value& v) { return v.asString() ? std::optional<std::string>(*v.asString()) : std::nullopt; },
      "a string");
}
Expected<std::string> ObjectView::string(std::string_view key) const {
  return required<std::string>(*this, key, optionalString(key));
}

Expected<std::optional<std::int64_t>> ObjectView::optionalInteger(std::string_view key) const {
  return optionalOf<std::int64_t>(*this, key, integerOf, "an integer");
}
Expected<std::int64_t> ObjectView::integer(std::string_view key) const {
  return required<std::int64_t>(*this, key, optionalInteger(key));
}

Expected<std::optional<double>> ObjectView::optionalNumber(std::string_view key) const {
  return optionalOf<double>(*this, key, numberOf, "a number");
}
Expected<double> ObjectView::number(std::string_view key) const {
  return required<double>(*this, key, optionalNumber(key));
}

Expected<std::optional<bool>> ObjectView::optionalBoolean(std::string_view key) const {
  return optionalOf<bool>(
      *this, key, [](const Value& v) { return v.asBool() ? std::optional<bool>(*v.asBool()) : std::nullopt; },
      "a boolean");
}
Expected<bool> ObjectView::boolean(std::string_view key) const {
  return required<bool>(*this, key, optionalBoolean(key));
}

Expected<std::optional<Date>> ObjectView::optionalDate(std::string_view key) const {
  return optionalOf<Date>(
      *this, key,
      [](const Value& v) -> std::optional<Date> {
        if (!v.asString()) return std::nullopt;
        // Text that yields no date is reported like a value of another type, with the expected
        // form in the message.
        return parseInternetDate(*v.asString(), DateFraction::refused);
      },
      "a date in the form 2024-05-01T08:30:00Z");
}
Expected<Date> ObjectView::date(std::string_view key) const {
  return required<Date>(*this, key, optionalDate(key));
}

Expected<std::optional<ObjectView>> ObjectView::optionalObject(std::string_view key) const {
  const Value* value = find(key);
  if (!value) return std::optional<ObjectView>();
  if (!value->asObject()) return Unexpected(wrongTypeError(keyPath(key), "an object"));
  // The nested view gets the extended path, so errors from deeper levels name the whole way from
  // the top.
  return std::optional<ObjectView>(ObjectView(*value->asObject(), keyPath(key)));
}
Expected<ObjectView> ObjectView::object(std::string_view key) const {
  return required<ObjectView>(*this, key, optionalObject(key));
}

Expected<std::optional<std::vector<ObjectView>>> ObjectView::optionalObjectArray(std::string_view key) const {
  const Value* value = find(key);
  if (!value) return std::optional<std::vector<ObjectView>>();
  // A single element that is not an object fails the whole array.
  VELM_TRY(auto elements, objectElements(*value, keyPath(key)));
  return std::optional<std::vector<ObjectView>>(std::move(elements));
}
Expected<std::vector<ObjectView>> ObjectView::objectArray(std::string_view key) const {
  return required<std::vector<ObjectView>>(*this, key, optionalObjectArray(key));
}

// An absent key is an error here, while an empty array gives an empty vector.
Expected<std::vector<double>> ObjectView::numberArray(std::string_view key) const {
  const Value* value = find(key);
  if (!value) return Unexpected(missingKeyError(keyPath(key)));
  const Array* array = value->asArray();
  if (!array) return Unexpected(wrongTypeError(keyPath(key), "an array"));
  std::vector<double> numbers;
  numbers.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    const auto number = numberOf((*array)[i]);
    // The index goes into the path, so a bad fourth element is reported as "points[3]" for the key
    // "points". A null element is refused as well.
    if (!number) return Unexpected(wrongTypeError(keyPath(key) + "[" + std::to_string(i) + "]", "a number"));
    numbers.push_back(*number);
  }
  return numbers;
}

// Returns views into `value`, which must outlive them. Each carries its index in its path: the
// path "items" gives "items[0]", "items[1]" and so on.
Expected<std::vector<ObjectView>> objectElements(const Value& value, std::string_view path) {
  const Array* array = value.asArray();
  if (!array) return Unexpected(wrongTypeError(path.empty() ? "(top level)" : path, "an array"));
  std::vector<ObjectView> elements;
  elements.reserve(array->size());
  for (std::size_t i = 0; i < array->size(); ++i) {
    char index[24];
    const char* indexEnd = std::to_chars(index, index + sizeof index, i).ptr;
    std::string elementPath;
    // The two extra characters are the brackets, so the path is built with at most one allocation.
    elementPath.reserve(path.size() + static_cast<std::size_t>(indexEnd - index) + 2);
    elementPath.append(path).append(1, '[').append(index, static_cast<std::size_t>(indexEnd - index)).append(1, ']');
    const Object* object = (*array)[i].asObject();
    if (!object) return Unexpected(wrongTypeError(elementPath, "an object"));
    elements.emplace_back(*object, std::move(elementPath));
  }
  return elements;
}

// The usual entry point for a parsed document. An empty path stays empty in the view, so top-level
// keys are reported without a prefix.
Expected<ObjectView> asObjectView(const Value& value, std::string_view path) {
  const Object* object = value.asObject();
  if (!object) return Unexpected(wrongTypeError(path.empty() ? "(top level)" : path, "an object"));
  return ObjectView(*object, std::string(path));
}

}  // namespace velm::json
