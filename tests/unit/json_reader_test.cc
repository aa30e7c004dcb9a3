/*
 * Checks the JSON reader from both ends: the exact message for each rejected text, and the value,
 * string or member order that accepted text yields. Malformed input goes through ParseError, which
 * turns a failed Parse into its message, while deep input is built by Nested. Several tests run a
 * round trip, comparing Encode's output with an expected text, and the larger object cases send
 * the same text through ParseDocument and EncodeNode as well, so the two representations must
 * agree. The last tests cover record lookup by field name and the wording of type mismatches.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "json/document.h"
#include "json/json.h"

namespace qf::json {
namespace {

// Success returns "(parsed)", so an input that is wrongly accepted shows up as an ordinary string
// mismatch instead of a read of a missing error.
std::string ParseError(std::string_view text) {
  auto r = Parse(text);
  if (r) return "(parsed)";
  return r.error().message();
}

// depth counts repeats of open, not nesting levels. With "{\"a\":[" each repeat adds two levels,
// so 5001 repeats reach level 10001 at the last '{'.
std::string Nested(size_t depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (size_t i = 0; i < depth; ++i) s += open;
  for (size_t i = 0; i < depth; ++i) s += close;
  return s;
}

// A text that stops too early reports the end of input, while a wrong byte is named along with
// what was expected there: "tru" against "trux". A byte above 0x7f is named as the code point of
// the same number, not as part of a UTF-8 sequence, so the 0xEF that starts a byte order mark
// appears as U+00EF, which is c3 af in the message.
TEST(JsonReader, FailureMessagesNameTheByteAndWhereItStood) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "unexpected end of JSON input"},
      {" \n\t", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"{\"a\":", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"tru", "unexpected end of JSON input"},
      {"x", "invalid character 'x' looking for beginning of value"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"NaN", "invalid character 'N' looking for beginning of value"},
      {"/* c */ 1", "invalid character '/' looking for beginning of value"},
      {"'a'", "invalid character '\\'' looking for beginning of value"},
      {"\xef\xbb\xbf{}", "invalid character '\xc3\xaf' looking for beginning of value"},
      {"\x80", "invalid character '\\u0080' looking for beginning of value"},
      {"\xa0", "invalid character '\\u00a0' looking for beginning of value"},
      {"{1}", "invalid character '1' looking for beginning of object key string"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of object key string"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"[\"a\"\x01]", "invalid character '\\x01' after array element"},
      {"{\"a\":1} x", "invalid character 'x' after top-level value"},
      {"01", "invalid character '1' after top-level value"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {"\"a\tb\"", "invalid character '\\t' in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\'\"", "invalid character '\\'' in string escape code"},
      {"\"\\u12g4\"", "invalid character 'g' in \\u hexadecimal character escape"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.x", "invalid character 'x' after decimal point in numeric literal"},
      {"1ex", "invalid character 'x' in exponent of numeric literal"},
      {"1e-x", "invalid character 'x' in exponent of numeric literal"},
      {"tx", "invalid character 'x' in literal true (expecting 'r')"},
      {"trx", "invalid character 'x' in literal true (expecting 'u')"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"fx", "invalid character 'x' in literal false (expecting 'a')"},
      {"fax", "invalid character 'x' in literal false (expecting 'l')"},
      {"falx", "invalid character 'x' in literal false (expecting 's')"},
      {"falsx", "invalid character 'x' in literal false (expecting 'e')"},
      {"nx", "invalid character 'x' in literal null (expecting 'u')"},
      {"nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"nulx", "invalid character 'x' in literal null (expecting 'l')"},
      {"[True]", "invalid character 'T' looking for beginning of value"},
      {Nested(10001), "invalid character '[' exceeded max depth"},
      // Level 10001 is an object here.
      {Nested(5001, "{\"a\":[", "]}"), "invalid character '{' exceeded max depth"},
      // Syntax is checked over the whole text before a number's range.
      {"[1e400, x]", "invalid character 'x' looking for beginning of value"},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the streamed input tells which case
  // failed.
  for (const auto& c : cases) EXPECT_EQ(ParseError(c.in), c.want) << c.in;
}

TEST(JsonReader, NumberBeyondDoubleRangeIsValidJsonThatDoesNotFit) {
  // Inside an array only the parts that matter are searched for; the top-level case below fixes
  // the full wording.
  std::string msg = ParseError("[1, 1e400]");
  EXPECT_NE(msg.find("number"), std::string::npos) << msg;
  EXPECT_NE(msg.find("1e400"), std::string::npos) << msg;
  EXPECT_EQ(ParseError("-1e400"), "cannot read number -1e400 into a double");
  // Underflow is no error: the nearest double is zero.
  auto tiny = Parse("[1e-400, -1e-400, 0.0000e-99999]");
  ASSERT_TRUE(tiny);
  // 0.0 and -0.0 compare equal, so the sign of the second item needs signbit.
  EXPECT_EQ(tiny->items()[0].as_number(), 0.0);
  EXPECT_TRUE(std::signbit(tiny->items()[1].as_number()));
}

// The first case is 2^53 + 1, halfway between two doubles, and the tie goes to the even one,
// 9007199254740992. In the second, neighbouring doubles are 2048 apart and the nearest is 722
// below the text. The last three sit at the edges of the range: the largest double, the smallest
// subnormal, and a value just under the smallest normal one.
TEST(JsonReader, NumbersBecomeTheNearestDouble) {
  struct Case {
    const char* in;
    double want;
  } cases[] = {
      {"9007199254740993", 9007199254740992.0},
      {"12345678901234567890", 12345678901234567168.0},
      {"0.1", 0.1},
      {"-2.5E-3", -0.0025},
      {"1E2", 100},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"4.9e-324", 4.9e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->type(), Type::kNumber);
    // Exact equality is intended: a result one unit off in the last place must fail.
    EXPECT_EQ(v->as_number(), c.want) << c.in;
  }
  EXPECT_TRUE(std::signbit(Parse("-0")->as_number()));
}

// A surrogate pair joins into one code point: d83d and de00 give 0x10000 + 0xF400 + 0x200 =
// U+1F600. An unpaired half becomes U+FFFD (ef bf bd) without consuming what follows, so in d83d
// d83d de00 the second half still pairs. Invalid raw bytes are replaced one for one, hence two
// replacements for e2 82 and three for ed a0 80. The literal after \xff is split because the hex
// escape would otherwise take in the 'b'.
TEST(JsonReader, StringsResolveEscapesAndRepairBadText) {
  struct Case {
    std::string in;
    std::string want;
  } cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u00e9\u20AC")", "\xc3\xa9\xe2\x82\xac"},
      {R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {R"("\ud83d")", "\xef\xbf\xbd"},
      {R"("\ud83dx")", "\xef\xbf\xbdx"},
      {R"("\ude00\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"("\ud83d\ud83d\ude00")", "\xef\xbf\xbd\xf0\x9f\x98\x80"},
      {R"("\u0000")", std::string(1, '\0')},
      {"\"a\xff"
       "b\"",
       "a\xef\xbf\xbd"
       "b"},
      {"\"\xe2\x82\"", "\xef\xbf\xbd\xef\xbf\xbd"},                  // truncated sequence
      {"\"\xed\xa0\x80\"", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // encoded surrogate
      {"\"\xc0\x80\\n\"", "\xef\xbf\xbd\xef\xbf\xbd\n"},             // overlong, then escape
      {"\"\xf0\x9f\x98\x80 \xef\xbf\xbd\"", "\xf0\x9f\x98\x80 \xef\xbf\xbd"},
      {"\"\x7f\"", "\x7f"},
  };
  for (const auto& c : cases) {
    auto v = Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    // Both sides are compared with their length, so the one-byte NUL string differs from an empty
    // one.
    EXPECT_EQ(v->as_string(), c.want) << c.in;
  }
}

TEST(JsonReader, ObjectsKeepTheLastOfDuplicateKeysInByteOrder) {
  // Six members with four distinct keys. Byte order puts "Z" (0x5a) before "a" (0x61), and a
  // prefix such as "a" before "ab".
  auto v = Parse(R"({"b":1,"a":1,"a":2,"Z":true,"ab":null, "a" : 3 })");
  ASSERT_TRUE(v);
  const auto& m = v->members();
  ASSERT_EQ(m.size(), 4u);
  EXPECT_EQ(m[0].first, "Z");
  EXPECT_EQ(m[1].first, "a");
  EXPECT_EQ(m[1].second.as_number(), 3);
  EXPECT_EQ(m[2].first, "ab");
  EXPECT_EQ(m[3].first, "b");
  EXPECT_EQ(v->Find("a")->as_number(), 3);
  // Find is case-sensitive, unlike FindField below.
  EXPECT_EQ(v->Find("A"), nullptr);

  // Objects of any size, nested in small ones and holding small ones (the
  // member order of an object spanning more than 65,536 values is kept
  // apart from that of smaller ones).
  std::string zeros = "0";
  // Makes 70001 elements, so both objects around the array pass 65,536 values while the one under
  // "b" stays small.
  for (int i = 0; i < 70000; ++i) zeros += ",0";
  const std::string text =
      R"([{"z":{"y":[)" + zeros + R"(],"b":{"d":1,"c":2},"a":0,"b":{"f":1,"e":2}},"a":1}])";
  const std::string want = R"([{"a":1,"z":{"a":0,"b":{"e":2,"f":1},"y":[)" + zeros + R"(]}}])";
  auto big = Parse(text);
  ASSERT_TRUE(big);
  EXPECT_EQ(Encode(*big), want);
  auto doc = ParseDocument(text);
  ASSERT_TRUE(doc);
  std::string flat;
  EncodeNode(*doc, 0, flat);
  EXPECT_EQ(flat, want);
}

// The member lists take a byte a member for an object of at most 256 nodes,
// two for a larger one: objects on both sides of that size, one inside the
// other, keys in reverse order, are looked up and written in byte order.
TEST(JsonReader, MemberListsOnBothSidesOfTheirSizes) {
  // n members, "k<n-1>" (whose value is `first`) down to "k000" (the last
  // key in the text is k000, 2n - 1 nodes past the object's, 2n when
  // `first` is [0]).
  auto object = [](int n, const std::string& first, bool sorted) {
    std::string text = "{";
    char key[16];
    for (int i = 0; i < n; ++i) {
      const int k = sorted ? i : n - 1 - i;
      snprintf(key, sizeof key, "k%03d", k);
      text += std::string(i == 0 ? "" : ",") + "\"" + key + "\":" + (k == n - 1 ? first : "1");
    }
    return text + "}";
  };
  // 255, 256, 257 and 258 nodes (the last key 254, 254, 255, 256 past the
  // object), and 601.
  const std::pair<int, std::string> sizes[] = {
      {127, "1"}, {127, "[0]"}, {128, "1"}, {128, "[0]"}, {300, "2"}};
  for (const auto& [n, first] : sizes) {
    SCOPED_TRACE(std::to_string(n) + " " + first);
    // An object holding another of the same size, then the smaller alone.
    const std::string text =
        "[" + object(n, object(n, first, false), false) + "," + object(n, first, false) + "]";
    const std::string want =
        "[" + object(n, object(n, first, true), true) + "," + object(n, first, true) + "]";
    auto doc = ParseDocument(text);
    ASSERT_TRUE(doc);
    std::string flat;
    EncodeNode(*doc, 0, flat);
    EXPECT_EQ(flat, want);
    auto v = Parse(text);
    ASSERT_TRUE(v);
    EXPECT_EQ(Encode(*v), want);
    // k000 comes last in the text but first in byte order, and k999 is beyond the largest n, so it
    // is absent from both objects.
    for (const Value& o : v->items()) {
      ASSERT_NE(o.Find("k000"), nullptr);
      EXPECT_EQ(o.Find("k000")->as_number(), 1);
      EXPECT_EQ(o.Find("k999"), nullptr);
    }
  }
}

TEST(JsonReader, LiteralsAndSurroundingWhitespace) {
  auto v = Parse(" \r\n\t[true,false,null,{},[]] \n");
  ASSERT_TRUE(v);
  const auto& it = v->items();
  ASSERT_EQ(it.size(), 5u);
  EXPECT_TRUE(it[0].as_bool());
  EXPECT_FALSE(it[1].as_bool());
  EXPECT_TRUE(it[2].is_null());
  EXPECT_TRUE(it[3].is_object() && it[3].members().empty());
  EXPECT_TRUE(it[4].is_array() && it[4].items().empty());
}

TEST(JsonReader, TenThousandLevelsReadCopyCompareAndFree) {
  // Exactly the deepest nesting accepted; one level more is the "exceeded max depth" case above.
  std::string text = Nested(10000);
  auto v = Parse(text);
  ASSERT_TRUE(v) << v.error().message();
  Value copy = *v;
  EXPECT_TRUE(copy == *v);
  EXPECT_EQ(Encode(copy), text);
  // Two levels per repeat, so again 10000, now alternating objects and arrays.
  std::string objects = Nested(5000, "{\"k\":[", "]}");
  auto o = Parse(objects);
  ASSERT_TRUE(o);
  EXPECT_EQ(Encode(*o), objects);
  // Destroying both deep trees at the end of the test must not overflow.
}

// A member whose value is null is still found, which differs from the nullptr of an absent field,
// and a mere prefix such as "api" does not match.
TEST(JsonRecords, FieldsMatchExactlyOrIgnoringCaseAndTheLastKeyWins) {
  auto v = Parse(R"({"API_KEY":"upper","base_url":null,"other":1})");
  ASSERT_TRUE(v);
  ASSERT_NE(FindField(*v, "api_key"), nullptr);
  EXPECT_EQ(FindField(*v, "api_key")->as_string(), "upper");
  EXPECT_TRUE(FindField(*v, "base_url")->is_null());
  EXPECT_EQ(FindField(*v, "latest_version"), nullptr);
  EXPECT_EQ(FindField(*v, "api"), nullptr);

  // Keys are assigned in the order they appear, whatever their case.
  EXPECT_EQ(FindField(*Parse(R"({"api_key":"a","Api_Key":"b"})"), "api_key")->as_string(), "b");
  // "Api_Key" sorts before "api_key" in bytes, so together with the line above this shows that
  // position in the text decides, not the sorted member order. The parsed result is a temporary,
  // so the field is read within the same statement.
  EXPECT_EQ(FindField(*Parse(R"({"Api_Key":"b","api_key":"a"})"), "api_key")->as_string(), "a");
  // Folding beyond ASCII: the Kelvin sign is a k.
  EXPECT_EQ(FindField(*Parse("{\"api_\xe2\x84\xaa"
                             "ey\":\"k\"}"),
                      "api_key")
                ->as_string(),
            "k");

  // A value built with Set follows the same rule; here base_url is last both in order of setting
  // and in byte order.
  Value built = Value::Object();
  built.Set("BASE_URL", Value::String("x"));
  built.Set("base_url", Value::String("y"));
  EXPECT_EQ(FindField(built, "base_url")->as_string(), "y");
  // A value that is not an object yields nullptr.
  EXPECT_EQ(FindField(Value::Array(), "base_url"), nullptr);
}

// The second argument appears unchanged after "into", so callers supply the whole phrase for the
// target.
TEST(JsonRecords, TypeMismatchNamesWhatWasFoundAndTheTarget) {
  EXPECT_EQ(TypeMismatch(*Parse("[]"), "config record").message(),
            "cannot read array into config record");
  EXPECT_EQ(TypeMismatch(*Parse("1"), "string field api_key").message(),
            "cannot read number into string field api_key");
  // Joining the names into one string checks them in a single comparison, and a failure shows the
  // whole sequence.
  std::string kinds;
  for (const char* t : {"true", "1", "\"s\"", "[]", "{}", "null"}) {
    kinds += std::string(KindName(*Parse(t))) + ",";
  }
  EXPECT_EQ(kinds, "bool,number,string,array,object,null,");
}

}  // namespace
}  // namespace qf::json
