/*
 * Checks the JSON writer byte for byte: numbers, string escapes, compact and indented layout, and
 * agreement with the parser. AppendNumber and AppendString add to a string the caller owns, so
 * each case starts from an empty one. Layout tests build a Value by hand or parse a text, then
 * compare what Encode or EncodeIndented returns. The last test parses, encodes and parses again,
 * comparing Values as well as text, so a change in either reader or writer can fail it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "json/json.h"

namespace qf::json {
namespace {

std::string Num(double d) {
  std::string s;
  AppendNumber(s, d);
  return s;
}

// Magnitudes from 1e-6 up to but not including 1e21 are written in plain digits: 1e20 is spelled
// out, 1e21 becomes 1e+21. 12345678901234567890.0 needs only 17 digits to read back as the same
// double, so its last three are zeros.
TEST(JsonWriter, NumbersInShortestFormSwitchingToExponentOutsideTheirRange) {
  struct Case {
    double in;
    const char* want;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {100, "100"},
      {0.75, "0.75"},
      {-1.5, "-1.5"},
      {0.000001, "0.000001"},
      {0.0000001, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e-10, "1e-10"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.25e22, "-1.25e+22"},
      {12345678901234567890.0, "12345678901234567000"},
      {123456789.125, "123456789.125"},
      {0.1 + 0.2, "0.30000000000000004"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {1e100, "1e+100"},
  };
  for (const auto& c : cases) EXPECT_EQ(Num(c.in), c.want) << c.want;
}

TEST(JsonWriter, StringEscapes) {
  // The inputs are std::string so that one can begin with a zero byte. Each malformed byte gets
  // its own U+FFFD: the cut-off pair E2 82 gives two.
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {"plain / text \x7f", "\"plain / text \x7f\""},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"<a>&", R"("\u003ca\u003e\u0026")"},
      {"\xe2\x80\xa8\xe2\x80\xa9", R"("\u2028\u2029")"},
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
      {"a\xff\xfe"
       "b",
       R"("a\ufffd\ufffdb")"},
      {"\xe2\x82", R"("\ufffd\ufffd")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendString(out, c.in);
    EXPECT_EQ(out, c.want) << c.want;
  }
}

TEST(JsonWriter, BuiltValuesWithIntegersSortedKeysAndEmptyLists) {
  Value body = Value::Object();
  body.Set("title", Value::String("x<y"));
  body.Set("ids", Value::Array());
  body.Set("a", Value::Integer(-42));
  body.Set("Z", Value::Integer(std::numeric_limits<int64_t>::min()));
  body.Set("n", Value());
  Value list = Value::Array();
  // 2^53 + 1 has no exact double, so passing through one would turn it into 9007199254740992.
  list.Append(Value::Integer(9007199254740993));
  list.Append(Value::Bool(true));
  body.Set("ab", list);
  body.Set("a", Value::Integer(7));  // replaces
  // Keys come out in byte order, not insertion order: "Z" (0x5A) precedes "a" (0x61), and "a"
  // precedes the longer "ab".
  EXPECT_EQ(Encode(body),
            R"({"Z":-9223372036854775808,"a":7,"ab":[9007199254740993,true],"ids":[],)"
            R"("n":null,"title":"x\u003cy"})");
}

TEST(JsonWriter, IndentedForm) {
  auto v = Parse(R"({"b":1,"a":{"c":[]},"a2":"x<y","list":[1,{"k":true}]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(EncodeIndented(*v, "", "  "),
            "{\n"
            "  \"a\": {\n"
            "    \"c\": []\n"
            "  },\n"
            "  \"a2\": \"x\\u003cy\",\n"
            "  \"b\": 1,\n"
            "  \"list\": [\n"
            "    1,\n"
            "    {\n"
            "      \"k\": true\n"
            "    }\n"
            "  ]\n"
            "}");
  // The prefix follows each line break but does not precede the first line, and brackets or commas
  // inside a string cause no breaks.
  EXPECT_EQ(EncodeIndented(*Parse(R"({"s":"a,b:{[\"]"})"), "> ", "\t"),
            "{\n> \t\"s\": \"a,b:{[\\\"]\"\n> }");
  EXPECT_EQ(EncodeIndented(*Parse("\"hi\""), "", "  "), "\"hi\"");
  EXPECT_EQ(EncodeIndented(*Parse("{}"), "", "  "), "{}");
}

TEST(JsonWriter, TenThousandLevelsEncodeAndIndent) {
  std::string text(10000, '[');
  text.append(10000, ']');
  auto v = Parse(text);
  ASSERT_TRUE(v);
  EXPECT_EQ(Encode(*v), text);
  std::string indented = EncodeIndented(*v, "", "  ");
  // One line per bracket, line i indented by 2i spaces (a 200 MB text).
  EXPECT_EQ(indented.size(), 2u * 9999 * 10000 + 2 * 9999 + 2);
  EXPECT_EQ(indented.substr(0, 6), "[\n  [\n");
  EXPECT_EQ(indented.substr(indented.size() - 6), "]\n  ]\n]");
  // The 9999 lines before the innermost pair take 2i + 2 bytes each, 9999 * 10000 in all, so this
  // slice starts exactly at that pair's line.
  EXPECT_EQ(indented.substr(9999 * 10000, 2 * 9999 + 5),
            std::string(2 * 9999, ' ') + "[]\n" + std::string(2, ' '));
}

// Writing what was read and reading it again gives the same value, and the
// writer's output is a fixed point.
TEST(JsonWriter, RoundTripsThroughTheReader) {
  const char* corpus[] = {
      "null",
      "true",
      "0",
      "-0",
      "1e-7",
      "123456789012345678901234567890",
      "0.1",
      "4.9e-324",
      "1.7976931348623157e308",
      "-2.2250738585072014e-308",
      R"("")",
      R"("\u0000\u001f\"\\\/<>&\u2028\u2029 \ud83d\ude00 \ud800")",
      "\"\xff\xc3\"",
      "[]",
      "{}",
      "[[],{},[{}]]",
      R"({"b":{"a":[1,2,{"c":null}]},"a":"x","":0})",
      R"({"dup":1,"dup":[true,false],"DUP":"y"})",
      R"([1.5,-3,1e300,5e-300,12345678.9,"caf\u00e9","\t"])",
  };
  for (const char* text : corpus) {
    auto first = Parse(text);
    ASSERT_TRUE(first) << text;
    std::string compact = Encode(*first);
    auto second = Parse(compact);
    ASSERT_TRUE(second) << compact;
    EXPECT_TRUE(*first == *second) << text;
    // Compared with compact rather than text, because the first pass may change the spelling, as
    // when a repeated key is dropped.
    EXPECT_EQ(Encode(*second), compact);
    auto third = Parse(EncodeIndented(*first, "", "  "));
    ASSERT_TRUE(third) << text;
    EXPECT_TRUE(*first == *third) << text;
  }
}

}  // namespace
}  // namespace qf::json
