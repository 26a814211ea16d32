/*
 * Checks JSON in both directions: values and a streaming writer give text, and text is parsed into
 * values that are read through typed views. Several tests write a value and compare the exact
 * text, since key order, spacing and number form are part of the result. Others parse and then
 * write again, or read members and compare the error message, which has to lead a user to the
 * faulty key. Failures come back as results to be tested, not as exceptions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "velm/package/json.h"

namespace velm::json {
namespace {

// The members are given out of order (b before a, z before m) and must come out sorted at both
// levels. Empty objects and arrays stay on one line even in the pretty layout.
TEST(JsonWrite, PrettyLayoutSortedKeysAndPlainSlashes) {
  Object inner{{"b", Value(Array{Value(1), Value(2.5)})}, {"a", Value("x/y \"q\"\n")}};
  Object root{{"z", Value(Object{})}, {"m", Value(inner)}, {"e", Value(Array{})}, {"t", Value(true)}};
  const auto text = write(Value(root), Layout::pretty);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            "{\n"
            "  \"e\" : [],\n"
            "  \"m\" : {\n"
            "    \"a\" : \"x/y \\\"q\\\"\\n\",\n"
            "    \"b\" : [\n"
            "      1,\n"
            "      2.5\n"
            "    ]\n"
            "  },\n"
            "  \"t\" : true,\n"
            "  \"z\" : {}\n"
            "}");
  EXPECT_EQ(*write(Value(root), Layout::compact), R"({"e":[],"m":{"a":"x/y \"q\"\n","b":[1,2.5]},"t":true,"z":{}})");
}

TEST(JsonWrite, ShortestRoundTripDoublesAndNoNonFinite) {
  // Whole numbers beyond 64 bits included: their plain digits would read as an
  // integer that does not fit.
  for (double d : {0.1, 1.0 / 3.0, 51.507351, -0.0, 1e21, 5e-324, 268435456.0, 0x1p63, 0x1p64,
                   -0x1p64, 1.8004444444444444e21, 8.922337203685478e19}) {
    const auto text = write(Value(d), Layout::compact);
    ASSERT_TRUE(text);
    const auto back = parse(*text);
    ASSERT_TRUE(back);
    // A whole number such as 268435456.0 may be written without a fraction and read back as an
    // integer, so both kinds are accepted. The comparison takes -0.0 and 0 as equal, so the sign
    // of a zero is not checked here.
    const double read = back->asDouble() ? *back->asDouble() : static_cast<double>(*back->asInteger());
    EXPECT_EQ(read, d) << *text;
  }
  EXPECT_EQ(*write(Value(0.1), Layout::compact), "0.1");
  // 2^64 is 18446744073709551616, one more than an unsigned 64-bit integer holds. The exponent
  // makes a reader take it as a double.
  EXPECT_EQ(*write(Value(0x1p64), Layout::compact), "1.8446744073709552e+19");
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity()}) {
    // JSON has no form for these values. The bad number sits inside an array to show that the
    // failure reaches the caller of the whole write.
    EXPECT_FALSE(write(Value(Array{Value(bad)}), Layout::pretty));
  }
}

TEST(JsonWrite, EscapesControlCharactersAndKeepsUTF8) {
  EXPECT_EQ(*write(Value("\x01\t\xC3\xA4"), Layout::compact), "\"\\u0001\\t\xC3\xA4\"");
}

// The writer's calls report nothing themselves: a misplaced one is remembered, and finish()
// returns the error. The last case goes on writing after its mistake and must still fail.
TEST(JsonWriter, ClosingOrKeyWithoutAnOpenLevelFailsTheText) {
  const struct {
    const char* name;
    void (*write)(Writer&);
  } cases[] = {
      {"endObject first", [](Writer& w) { w.endObject(); }},
      {"endArray first", [](Writer& w) { w.endArray(); }},
      {"key first", [](Writer& w) { w.key("a"); }},
      {"one end too many", [](Writer& w) { w.beginArray(); w.endArray(); w.endArray(); }},
      {"key after the object", [](Writer& w) { w.beginObject(); w.endObject(); w.key("a"); w.null(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Writer writer(Layout::pretty);
    c.write(writer);
    // finish() is called on an rvalue, so the writer is given up here and is not used again.
    auto text = std::move(writer).finish();
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().domain, kErrorDomain);
    EXPECT_EQ(text.error().code, static_cast<int>(ErrorCode::unbalancedWriter));
  }
  Writer balanced(Layout::compact);
  balanced.beginObject();
  balanced.key("a");
  balanced.beginArray();
  balanced.integer(1);
  balanced.endArray();
  balanced.endObject();
  EXPECT_EQ(*std::move(balanced).finish(), R"({"a":[1]})");
}

TEST(JsonRead, TypedAccessNamesTheKey) {
  const auto root = parse(R"({"n": 3, "f": 2.5, "s": "t", "null": null, "o": {"deep": "x"},
                             "list": [{"k": 1}, 7], "whole": 4.0, "date": "2024-05-01T08:30:00.250Z"})");
  ASSERT_TRUE(root);
  const ObjectView o(*root->asObject());
  EXPECT_EQ(*o.integer("n"), 3);
  // 4.0 counts as an integer because it has no fractional part, while 2.5 under "f" is refused
  // below.
  EXPECT_EQ(*o.integer("whole"), 4);
  EXPECT_DOUBLE_EQ(*o.number("n"), 3.0);
  // Two layers: the outer result succeeded, and the inner optional is empty. A null and an absent
  // key look the same to the caller.
  EXPECT_FALSE(o.optionalString("null")->has_value());
  EXPECT_FALSE(o.optionalString("absent")->has_value());

  EXPECT_EQ(o.integer("f").error().message, "The value for the key \"f\" is not an integer.");
  EXPECT_EQ(o.string("null").error().message, "No value for the required key \"null\".");
  // The nested view keeps the path that led to it, so the message says "o.deep" and not just
  // "deep". Array positions count from 0, which makes the 7 in "list" item 1.
  EXPECT_EQ(o.object("o")->integer("deep").error().message, "The value for the key \"o.deep\" is not an integer.");
  EXPECT_EQ(o.objectArray("list").error().message, "The value for the key \"list[1]\" is not an object.");
  EXPECT_NE(o.date("date").error().message.find("\"date\""), std::string::npos);
  EXPECT_FALSE(o.number("s"));
}

TEST(JsonRead, RefusesBrokenDocuments) {
  // Among these, 1e999 is well formed but too large for a double, and the byte FF can never occur
  // in UTF-8.
  for (const char* text : {"", "{", "[1,]", "{\"a\":1} x", "1e999", "\"\xFF\"", "nan", "[[[[[[[[[[[[[[[[[[[[[["}) {
    EXPECT_FALSE(parse(text)) << text;
  }
  // The brackets balance, so the nesting depth is the one reason to refuse this text.
  std::string deep(5000, '[');
  deep += std::string(5000, ']');
  EXPECT_FALSE(parse(deep));
  // After refusals, and reading only the given span of a longer text.
  const auto part = parse(std::string_view("[1,2] x", 5));
  ASSERT_TRUE(part);
  EXPECT_EQ(*part, Value(Array{Value(1), Value(2)}));
}

// "b" appears twice at the top level and "y" twice in the small object, with the later values 5
// and 3 expected.
TEST(JsonRead, MembersComeSortedAndTheLastOfARepeatedKeyWins) {
  // Enough members for the sorted search as well as the scan of small objects.
  const auto root = parse(R"({"k": 1, "b": 2, "j": 3, "a": 4, "b": 5, "i": 6, "h": 7, "g": 8, "f": 9, "e": 10,
                             "small": {"y": 1, "x": 2, "y": 3}})");
  ASSERT_TRUE(root);
  EXPECT_EQ(*write(*root, Layout::compact),
            R"({"a":4,"b":5,"e":10,"f":9,"g":8,"h":7,"i":6,"j":3,"k":1,"small":{"x":2,"y":3}})");
  Object o = *root->asObject();
  EXPECT_EQ(*o.at("b").asInteger(), 5);
  EXPECT_EQ(o.find("c"), o.end());
  // emplace() leaves an existing key alone, so "k" is still 1 in the text below, whereas
  // insert_or_assign() replaces the value of "a".
  EXPECT_FALSE(o.emplace("k", 99).second);
  o["c"] = "new";
  o.erase("small");
  o.insert_or_assign("a", true);
  EXPECT_EQ(*write(Value(o), Layout::compact),
            R"({"a":true,"b":5,"c":"new","e":10,"f":9,"g":8,"h":7,"i":6,"j":3,"k":1})");
  EXPECT_EQ(ObjectView(o).integer("j").value(), 3);
}

}  // namespace
}  // namespace velm::json
