#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/controls.h"
#include "base/utf8.h"
#include "json/json.h"
#include "output/output.h"
#include "output/table.h"

namespace qf::output {
namespace {

class Capture final : public Sink {
 public:
  void Out(std::string_view t) override { out.append(t); }
  void Err(std::string_view t) override { err.append(t); }
  std::string out, err;
};

Capture Render(std::string_view body, std::string_view mode) {
  Capture c;
  Print(body, ModeNamed(mode), c);
  return c;
}

std::string Nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

TEST(PrintJson, ReencodesIndented) {
  EXPECT_EQ(Render(R"({"b":1,"a":{"c":[]},"a2":"x<y","list":[1,{"k":true}]})", "json").out,
            "{\n  \"a\": {\n    \"c\": []\n  },\n  \"a2\": \"x\\u003cy\",\n  \"b\": 1,\n"
            "  \"list\": [\n    1,\n    {\n      \"k\": true\n    }\n  ]\n}\n");
  EXPECT_EQ(Render(R"({"a":1,"a":2})", "json").out, "{\n  \"a\": 2\n}\n");
  EXPECT_EQ(Render(R"([1.0, 1E2, 1e21, 0.0000001, 12345678901234567890, "\u00e9\/"])", "json").out,
            "[\n  1,\n  100,\n  1e+21,\n  1e-7,\n  12345678901234567000,\n  \"\xc3\xa9/\"\n]\n");
  EXPECT_EQ(Render("[]", "json").out, "[]\n");
  EXPECT_EQ(Render("{}", "json").out, "{}\n");
  EXPECT_EQ(Render("\"hi\"", "json").out, "\"hi\"\n");
  EXPECT_EQ(Render(" 42 ", "json").out, "42\n");
}

// The json form streams straight from the parsed text; it must lay values
// out exactly as the writer does for a decoded value (the same bytes as
// json_writer_test expects of it).
TEST(PrintJson, MatchesTheWritersIndentedForm) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"null", "null\n"},
      {"-0", "-0\n"},
      {"[1e-7,1e21,0.5]", "[\n  1e-7,\n  1e+21,\n  0.5\n]\n"},
      {R"({"b":[],"a":{},"c":[{}],"d":[[1,[2,{"e":"\u2028<"}]]]})",
       "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ],\n  \"d\": [\n    [\n      1,\n"
       "      [\n        2,\n        {\n          \"e\": \"\\u2028\\u003c\"\n        }\n      ]\n"
       "    ]\n  ]\n}\n"},
      {R"({"dup":1,"dup":{"x":[true,false,null]},"DUP":"y"})",
       "{\n  \"DUP\": \"y\",\n  \"dup\": {\n    \"x\": [\n      true,\n      false,\n"
       "      null\n    ]\n  }\n}\n"},
      // A lone surrogate becomes U+FFFD.
      {R"([" \t\u0001\ud800"])", "[\n  \" \\t\\u0001\xEF\xBF\xBD\"\n]\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Render(c.text, "json").out, c.want) << c.text;
  }
}

TEST(PrintJson, LargeArraysComeOutWhole) {
  // Long enough to be written in several pieces.
  std::string body = "[";
  std::string want = "[\n";
  for (int i = 0; i < 20000; ++i) {
    if (i) body += ",", want += ",\n";
    body += "{\"n\":" + std::to_string(i) + ",\"s\":\"<" + std::to_string(i) + ">\"}";
    want += "  {\n    \"n\": " + std::to_string(i) + ",\n    \"s\": \"\\u003c" + std::to_string(i) +
            "\\u003e\"\n  }";
  }
  body += "]";
  want += "\n]\n";
  EXPECT_EQ(Render(body, "json").out, want);
}

TEST(Print, RawWritesTheBytesAsReceived) {
  EXPECT_EQ(Render(R"({"a":1})", "raw").out, R"({"a":1})");
  EXPECT_EQ(Render(" [1, 2] ", "raw").out, " [1, 2] ");
}

TEST(Print, BodiesThatAreNotJsonAreWrittenUnchangedInEveryMode) {
  const std::string bodies[] = {
      "",
      "<html><body>502 Bad Gateway</body></html>\n",
      "OK",
      R"({"a":1} x)",
      "1e400",
      R"({"data":[{"id":1},)",
      Nested(10001),
      "\"\xff\xfe\"\x01",
      std::string("{\"a\":\"\0\"}", 9),
  };
  for (const auto& body : bodies) {
    for (const char* mode : {"raw", "json", "table", "JSON", ""}) {
      Capture c = Render(body, mode);
      EXPECT_EQ(c.out, body) << mode << ": " << body.substr(0, 40);
      EXPECT_EQ(c.err, "") << mode;
    }
  }
}

TEST(Print, OtherModeNamesSelectTheTable) {
  for (const char* mode : {"JSON", "Raw", "", "table", "yaml"}) {
    EXPECT_EQ(Render(R"({"a":1})", mode).out, "a  1\n") << mode;
  }
}

TEST(PrintTable, ColumnTable) {
  Capture c = Render(
      R"([{"status":"posted","title":"Launch","id":17,"caption":"Launch day! Our new collection is finally here","tags":["news","launch"],"description":"Spring"},)"
      R"({"id":18,"status":"scheduled","caption":"Short","title":null,"tags":[],"extra":true}])",
      "table");
  std::vector<std::string> want = {
      "id  title   caption                                   status     tags               "
      "description",
      "--  ------  ----------------------------------------  ---------  -----------------  "
      "-----------",
      "17  Launch  Launch day! Our new collection is fin...  posted     [\"news\",\"launch\"]  "
      "Spring     ",
      "18          Short                                     scheduled  []                 "
      "           ",
  };
  std::string joined;
  for (const auto& line : want) {
    EXPECT_EQ(line.size(), 95u);
    joined += line + "\n";
  }
  EXPECT_EQ(c.out, joined);
  EXPECT_EQ(c.err, "");
}

TEST(PrintTable, ObjectListing) {
  Capture c = Render(
      R"({"id":5,"name":"Main account","connected":true,"score":0.75,"followers":1200,"meta":{"b":1,"a":"<x>"},"note":null})",
      "table");
  EXPECT_EQ(c.out,
            "id         5\n"
            "name       Main account\n"
            "connected  true\n"
            "followers  1200\n"
            "meta       {\"a\":\"\\u003cx\\u003e\",\"b\":1}\n"
            "note       \n"
            "score      0.75\n");
  // A wrapped list stays on its data line, uncut.
  std::string items = R"([{"caption":"a caption that is longer than forty bytes, surely","id":1}])";
  EXPECT_EQ(Render(R"({"total":1,"data":)" + items + "}", "table").out,
            "data   " + items + "\ntotal  1\n");
  // A member far larger than the pieces the output is written in, with DEL
  // and C1 controls (escaped and raw) in its strings throughout.
  std::string big = "[";
  for (int i = 0; i < 10000; ++i) {
    big += i ? "," : "";
    big += R"({"n":)" + std::to_string(i) + R"(,"t":"a\u007fb\u0085c)" +
           (i % 3 ? "\xc2\x9b" : "\x7f") + R"(d","u":"\n<>"})";
  }
  big += "]";
  auto value = json::Parse(big);
  ASSERT_TRUE(value);
  EXPECT_EQ(Render(R"({"total":1,"data":)" + big + "}", "table").out,
            "data   " + EscapeControls(json::Encode(*value)) + "\ntotal  1\n");
}

TEST(PrintTable, SpecialShapes) {
  struct Case {
    const char* body;
    const char* out;
    const char* err;
  } cases[] = {
      {"[]", "", "No results.\n"},
      {" [ ] ", "", "No results.\n"},
      {"{}", "", ""},
      {"42", "42\n", ""},
      {"\"text\"", "\"text\"\n", ""},
      {"true", "true\n", ""},
      {"null", "null\n", ""},
      {R"([1,{"a":2}])", "[\n  1,\n  {\n    \"a\": 2\n  }\n]\n", ""},
      {R"(["x"])", "[\n  \"x\"\n]\n", ""},
      {R"([{"id":1},2,"x",{"id":3}])", "id\n--\n1 \n3 \n", ""},
      {R"([{},{"a":1}])", "\n\n\n\n", ""},

      {R"([{"ID":1,"Title":"t","name":"n","body":"b","x":null}])",
       "ID  Title  name  x  body\n--  -----  ----  -  ----\n1   t      n        b   \n", ""},
  };
  for (const auto& c : cases) {
    Capture got = Render(c.body, "table");
    EXPECT_EQ(got.out, c.out) << c.body;
    EXPECT_EQ(got.err, c.err) << c.body;
  }
}

TEST(PrintTable, ElementsWithVeryManyMembers) {
  // The second element's "zz" sorts after 70,000 other keys: its place in the
  // member list is beyond what the table notes per cell, and it still shows.
  std::string many = R"({"id":2,"zz":"b")";
  for (int k = 0; k < 70000; ++k) many += ",\"k" + std::to_string(100000 + k) + "\":0";
  many += "}";
  Capture c = Render(R"([{"id":1,"zz":"a"},)" + many + R"(,{"id":3}])", "table");
  EXPECT_EQ(c.out, "id  zz\n--  --\n1   a \n2   b \n3     \n");
}

// A large array is tabulated in two (the second half's widths and every
// other piece of lines by a second thread): the lines are those of one
// thread, with widths that only the second half sets, members missing or
// beyond the noted places, elements that are not objects, control
// characters and long nested cells, in pieces of a few rows.
TEST(PrintTable, TabulatingInTwoGivesWhatOneThreadGives) {
  std::string many = R"({"id":2,"zz":"b")";
  for (int k = 0; k < 70000; ++k) many += ",\"k" + std::to_string(100000 + k) + "\":0";
  many += "}";
  const std::string rows[] = {
      R"({"id":1,"name":"a","tags":["x"],"n":1.5})",
      R"({"id":22,"name":"caf\u00e9 \u0007bell","tags":[],"n":-0})",
      R"({"name":"no id","n":1e300,"extra":true})",
      R"(7)",
      R"({"id":333,"name":"a name well past the forty bytes a column shows","tags":[1,2,{"k":"<&>"}]})",
      R"({"id":4,"n":null,"tags":{"a":[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}})",
      many,
  };
  for (size_t n : {size_t{2}, size_t{7}, size_t{40}}) {
    for (size_t wide_from : {size_t{0}, n / 2, n - 1}) {
      std::string body = "[";
      for (size_t i = 0; i < n; ++i) {
        if (i) body += ",";
        // The first element picks the columns; the long name only from
        // wide_from on.
        body += i == 0 ? rows[0] : i >= wide_from ? rows[i % 7] : rows[i % 3];
      }
      body += "]";
      auto doc = json::ParseDocument(body);
      ASSERT_TRUE(doc) << body.substr(0, 300);
      Capture one;
      printArrayTable(*doc, 0, one, 0);
      ASSERT_NE(one.out.find("\n"), std::string::npos);
      for (size_t piece : {size_t{1}, size_t{2}, size_t{3}}) {
        Capture two;
        printArrayTable(*doc, 0, two, piece);
        EXPECT_EQ(two.out, one.out) << "rows " << n << " piece " << piece;
        EXPECT_EQ(two.err, one.err);
      }
    }
  }
}

TEST(PrintTable, NestedCellWidthsAreTheirCompactTexts) {
  // The width of a column of nested values is that of their compact text
  // (capped at 40), whether or not the text needs writing to tell.
  const std::string x36(36, 'x');
  struct Case {
    std::string value;
    size_t width;
  } cases[] = {
      {R"(["twitter", "instagram"])", 23},
      {"[null, true, false]", 17},
      {"[]", 2},
      {"{}", 2},
      {R"({"k": "v", "k": "w"})", 9},  // the member kept
      {R"(["<b>"])", 17},              // escaped: ["\u003cb\u003e"]
      {R"(["caf\u00e9"])", 9},         // decoded: ["café"]
      {"[[], {}]", 7},                 // nested further
      {"[1, 2.5]", 7},                 // numbers
      {"[\"" + x36 + "\"]", 40},
      {"[\"" + x36.substr(1) + "\"]", 39},
      {"[\"" + x36 + "x\"]", 40},        // 41 bytes, cut
      {R"({"k": ")" + x36 + "\"}", 40},  // 42 bytes, cut
  };
  for (const auto& c : cases) {
    Capture got = Render(R"([{"a":)" + c.value + "}]", "table");
    const size_t eol = got.out.find('\n');
    ASSERT_NE(eol, std::string::npos) << c.value;
    EXPECT_EQ(got.out.substr(eol + 1, c.width + 1), std::string(c.width, '-') + "\n") << c.value;
  }
}

TEST(PrintTable, LongNestedCellsAreCut) {
  // A cell holding a long array or object shows its first 37 bytes and
  // "...", however long the whole text is.
  std::string ones, pairs;
  for (int i = 0; i < 20000; ++i) {
    ones += i ? ",1" : "1";
    pairs += (i ? ",\"k" : "\"k") + std::to_string(100000 + i) + "\":[true,null]";
  }
  Capture c =
      Render(R"([{"a":[)" + ones + R"(],"b":{)" + pairs + R"(}},{"a":[],"b":{}}])", "table");
  EXPECT_EQ(c.out, std::string("a") + std::string(39, ' ') + "  b" + std::string(39, ' ') + "\n" +
                       std::string(40, '-') + "  " + std::string(40, '-') + "\n" +
                       "[1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,...  " +
                       R"({"k100000":[true,null],"k100001":[tru...)" + "\n" + "[]" +
                       std::string(38, ' ') + "  {}" + std::string(38, ' ') + "\n");
}

TEST(PrintTable, WidthsCountBytesAndFillingCountsCodePoints) {
  // "José Müller" is 13 bytes and 11 characters.
  EXPECT_EQ(Render(R"([{"name":"Jos\u00e9 M\u00fcller"},{"name":"Al"}])", "table").out,
            "name         \n-------------\nJos\xc3\xa9 M\xc3\xbcller  \nAl           \n");
  // A cut inside a two-byte character keeps its first byte, which counts as
  // one position.
  std::string cell = std::string(36, 'a') + "\xc3\xa9" + "zzzz";
  EXPECT_EQ(Render("[{\"k\":\"" + cell + "\"}]", "table").out,
            "k" + std::string(39, ' ') + "\n" + std::string(40, '-') + "\n" + std::string(36, 'a') +
                "\xc3...\n");
  // A key longer than 40 bytes is cut too.
  std::string key(45, 'k');
  EXPECT_EQ(
      Render("[{\"" + key + "\":1}]", "table").out,
      std::string(37, 'k') + "...\n" + std::string(40, '-') + "\n1" + std::string(39, ' ') + "\n");
  // Object listings fill keys by code points too, and never cut values.
  std::string long_value(100, 'v');
  EXPECT_EQ(Render("{\"\xc3\xa9t\xc3\xa9\":1,\"abcdef\":\"" + long_value + "\"}", "table").out,
            "abcdef  " + long_value + "\n\xc3\xa9t\xc3\xa9     1\n");
}

// Text from the service must not drive the terminal: control characters in
// cells and headers (and in an object listing's keys and values) are shown
// as the JSON writer's escapes, and widths and cuts count them as shown.
TEST(PrintTable, ControlCharactersAreShownAsEscapes) {
  const std::string x36(36, 'x'), a40(40, 'a'), a37(37, 'a');
  struct Case {
    std::string body;
    std::string out;
  } cases[] = {
      // Retitles the window and clears the screen when written as it is.
      {R"([{"id":1,"caption":"\u001b]0;pwned\u0007\u001b[2J"}])",
       "id  caption" + std::string(22, ' ') + "\n--  " + std::string(29, '-') +
           "\n1   \\u001b]0;pwned\\u0007\\u001b[2J\n"},
      // Line feed, tab and carriage return would break the layout.
      {R"([{"a":"x\ny","b":"\t","c":"\r"}])", "a     b   c \n----  --  --\nx\\ny  \\t  \\r\n"},
      // DEL and the C1 controls (U+009B starts a sequence as ESC [ does).
      {R"([{"k":"a\u007fb\u009bc"}])",
       "k" + std::string(14, ' ') + "\n" + std::string(15, '-') + "\na\\u007fb\\u009bc\n"},
      // The same as raw bytes in the body, which JSON allows unescaped.
      {"[{\"k\":\"a\x7f"
       "b\xc2\x9b"
       "c\"}]",
       "k" + std::string(14, ' ') + "\n" + std::string(15, '-') + "\na\\u007fb\\u009bc\n"},
      // Headers.
      {R"([{"\u001b[31mred":1}])",
       "\\u001b[31mred\n-------------\n1" + std::string(12, ' ') + "\n"},
      // The cut counts the escapes: 40 bytes as received, 45 as shown.
      {"[{\"c\":\"" + x36 + "\\u001b[2J\"}]",
       "c" + std::string(39, ' ') + "\n" + std::string(40, '-') + "\n" + x36 + "\\...\n"},
      // A C1 control just past the cut is cut off, not escaped.
      {"[{\"c\":\"" + a40 + "\\u009b\"}]",
       "c" + std::string(39, ' ') + "\n" + std::string(40, '-') + "\n" + a37 + "...\n"},
      // Arrays and objects in cells: the writer leaves DEL and C1 as they are.
      {R"([{"m":{"a":"\u007f\u0085\u0001"}}])", "m" + std::string(25, ' ') + "\n" +
                                                    std::string(26, '-') +
                                                    "\n{\"a\":\"\\u007f\\u0085\\u0001\"}\n"},
      // Other non-ASCII characters stay, U+00A0 (C2 A0) among them.
      {R"([{"k":"\u00a0\u00e9"}])", "k   \n----\n\xc2\xa0\xc3\xa9  \n"},
      // Object listings: keys filled to their shown length, values uncut.
      {R"({"\u001b]0;x\u0007":"\n\u009b2J","id":"ok"})",
       "id" + std::string(14, ' ') + "  ok\n\\u001b]0;x\\u0007  \\n\\u009b2J\n"},
  };
  for (const auto& c : cases) {
    Capture got = Render(c.body, "table");
    EXPECT_EQ(got.out, c.out) << c.body;
    EXPECT_EQ(got.err, "") << c.body;
    // The raw and json forms are not changed.
    EXPECT_EQ(Render(c.body, "raw").out, c.body);
  }
}

// The escapes are the JSON writer's for U+0000 to U+001F, and its \u00XX form
// for DEL and U+0080 to U+009F, which the writer leaves as they are.
TEST(EscapeControls, TheWritersEscapes) {
  for (uint32_t cp = 0; cp <= 0xA0; ++cp) {
    if (cp >= 0x20 && cp < 0x7F) continue;
    std::string ch;
    AppendUtf8(ch, cp);
    std::string want;
    if (cp < 0x20) {
      want = json::Encode(json::Value::String(ch));
      want = want.substr(1, want.size() - 2);
    } else if (cp < 0xA0) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      want = buf;
    } else {
      want = ch;  // U+00A0 is no control character
    }
    EXPECT_EQ(EscapeControls("<" + ch + ">"), "<" + want + ">") << cp;
    EXPECT_EQ(EscapedControlsSize("<" + ch + ">"), want.size() + 2) << cp;
    EXPECT_EQ(HasControlCharacter(std::string(20, 'a') + ch), cp < 0xA0) << cp;
    EXPECT_EQ(HasControlCharacter(ch + std::string(20, 'a')), cp < 0xA0) << cp;
  }
  // Bytes outside well-formed UTF-8 and quotation marks are left alone.
  EXPECT_EQ(EscapeControls("\x9b\xc2\"\\"), "\x9b\xc2\"\\");
  for (const std::string& text :
       {std::string("\xc2"), std::string("\xc2") + "A" + std::string(20, 'b'),
        std::string(20, 'b') + "\xc2" + "A", std::string(30, 'b') + "\xc2"}) {
    EXPECT_FALSE(HasControlCharacter(text)) << text;
  }
}

// What a terminal gets of outside text: the controls as above, and the
// bidirectional formatting characters U+202A to U+202E and U+2066 to U+2069
// (not their neighbours, nor U+200B) as "\u" escapes; line feeds and tabs
// stay only with keep_lines. The size, the test and the bidi search agree.
TEST(TerminalText, EscapesControlsAndBidiOverridesOnly) {
  const struct {
    uint32_t cp;
    const char* lines;  // with keep_lines; "" for the character itself
    const char* one_line;
  } cases[] = {
      {'\n', "", "\\n"},
      {'\t', "", "\\t"},
      {'\r', "\\r", "\\r"},
      {0x1b, "\\u001b", "\\u001b"},
      {0x7f, "\\u007f", "\\u007f"},
      {0x9b, "\\u009b", "\\u009b"},
      {0xa0, "", ""},
      {0x200b, "", ""},
      {0x2029, "", ""},
      {0x202a, "\\u202a", "\\u202a"},
      {0x202e, "\\u202e", "\\u202e"},
      {0x202f, "", ""},
      {0x2065, "", ""},
      {0x2066, "\\u2066", "\\u2066"},
      {0x2069, "\\u2069", "\\u2069"},
      {0x206a, "", ""},
      {0x20ac, "", ""},
  };
  for (const auto& c : cases) {
    std::string ch;
    AppendUtf8(ch, c.cp);
    for (bool keep : {true, false}) {
      const std::string want = *(keep ? c.lines : c.one_line) ? (keep ? c.lines : c.one_line) : ch;
      for (const std::string& pad : {std::string("<"), std::string(20, 'a')}) {
        const std::string text = pad + ch + ">";
        EXPECT_EQ(TerminalText(text, keep), pad + want + ">") << c.cp;
        EXPECT_EQ(TerminalTextSize(text, keep), pad.size() + want.size() + 1) << c.cp;
        EXPECT_EQ(NeedsTerminalEscapes(text, keep), want != ch) << c.cp;
      }
    }
    EXPECT_EQ(HasBidiControl("ab" + ch), c.cp >= 0x2000 && std::string(c.one_line) != "") << c.cp;
  }
  // A sequence cut short at the end, and stray bytes, are left alone.
  for (const std::string& text :
       {std::string("a\xe2\x80"), std::string("a\xe2"), std::string("\x9b\xae\xe2\x80\x80")}) {
    EXPECT_EQ(TerminalText(text, false), text);
    EXPECT_FALSE(HasBidiControl(text));
  }
}

// On a terminal a table escapes the bidirectional characters of its cells
// and keys before it measures them, so that the columns stay aligned; a
// pipe's table keeps them.
TEST(PrintTable, OnATerminalBidiCharactersAreEscapedBeforeMeasuring) {
  struct TerminalSink final : Sink {
    std::string out;
    void Out(std::string_view text) override { out += text; }
    void Err(std::string_view) override {}
    bool Terminal() const override { return true; }
  };
  const std::string rlo = "\xe2\x80\xae";
  TerminalSink t;
  printTable(R"([{"k":"a)" + rlo + R"(b","z":1},{"k":"wide cell","z":2}])", t);
  EXPECT_EQ(t.out, "k          z\n---------  -\na\\u202eb   1\nwide cell  2\n");
  t.out.clear();
  printTable(R"({"k)" + rlo + R"(":"v\u2066","long key":[")" + rlo + R"("]})", t);
  EXPECT_EQ(t.out, "k\\u202e   v\\u2066\nlong key  [\"\\u202e\"]\n");
  // A cell cut at 40 bytes: the escape counts in full.
  t.out.clear();
  printTable(R"([{"k":")" + std::string(30, 'a') + rlo + std::string(20, 'b') + R"("}])", t);
  EXPECT_EQ(t.out, "k" + std::string(39, ' ') + "\n" + std::string(40, '-') + "\n" +
                       std::string(30, 'a') + "\\u202e" + "b...\n");
}

TEST(PrintTable, RawControlsAreFoundAnywhereInABody) {
  // HasRawControl looks for the controls a JSON text can hold unescaped, at
  // every place of texts long enough for each of its steps.
  const struct {
    std::string needle;
    bool found;
  } cases[] = {
      {"\x7f", true},      {"\xc2\x80", true}, {"\xc2\x9f", true}, {"\xc2\xa0", false},
      {"\xc3\x80", false}, {"\x1f", false},    {"\xc2", false},
  };
  for (const auto& c : cases) {
    for (size_t size : {size_t{0}, size_t{7}, size_t{63}, size_t{64}, size_t{130}}) {
      for (size_t at = 0; at <= size; ++at) {
        std::string text = std::string(at, 'a') + c.needle + std::string(size - at, 'b');
        EXPECT_EQ(HasRawControl(text), c.found) << "size " << size << " at " << at;
      }
    }
  }
  // A body of megabytes is looked at in two halves: a control in either
  // half, or one whose two bytes lie on either side of the middle, is
  // escaped in its cell.
  for (const std::string where : {"first", "middle", "second"}) {
    const std::string row = R"({"id":"post_0000000001","note":")" + std::string(30, 'w') + "\"},";
    std::string body = "[";
    while (body.size() < (size_t{3} << 20)) body += row;
    body += R"({"id":"last","note":"end"}])";
    // Longer by two bytes at the end moves the middle by one, until the
    // byte before it and the byte at it are both inside a note.
    while (body.compare(body.size() / 2 - 1, 2, "ww") != 0) body.insert(body.size() - 3, "zz");
    const std::string control = where == "middle" ? "\xc2\x85" : "\x7f";
    const size_t at = where == "first"    ? body.find("ww")
                      : where == "middle" ? body.size() / 2 - 1
                                          : body.rfind("ww");
    body.replace(at, control.size(), control);
    const std::string out = Render(body, "table").out;
    EXPECT_EQ(out.find(control), std::string::npos) << where;
    EXPECT_NE(out.find(where == "middle" ? "\\u0085" : "\\u007f"), std::string::npos) << where;
  }
}

TEST(PrintTable, TenThousandLevelsInACell) {
  // Counting the object or array around it, each body nests 10000 levels.
  std::string deep = Nested(9999);
  EXPECT_TRUE(Render("{\"d\":" + deep + "}", "table").out == "d  " + deep + "\n");
  deep = Nested(9998);
  EXPECT_EQ(Render("[{\"d\":" + deep + "}]", "table").out, "d" + std::string(39, ' ') + "\n" +
                                                               std::string(40, '-') + "\n" +
                                                               std::string(37, '[') + "...\n");
  EXPECT_EQ(Render(Nested(10000), "table").out.substr(0, 6), "[\n  [\n");
  // One level more and the body is not JSON.
  EXPECT_TRUE(Render("[{\"d\":" + Nested(9999) + "}]", "table").out ==
              "[{\"d\":" + Nested(9999) + "}]");
}

TEST(FormatCell, NumberForms) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"3", "3"},
      {"-7", "-7"},
      {"0.75", "0.75"},
      {"1234567.5", "1.2345675e+06"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"123456.25", "123456.25"},
      {"1e19", "1e+19"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", "9.223372036854776e+18"},
      {"9007199254740993", "9007199254740992"},
      {"-0", "0"},
      {"1e300", "1e+300"},
      {"-1.5e-300", "-1.5e-300"},
  };
  for (const auto& c : cases) {
    auto doc = json::ParseDocument(c.in);
    ASSERT_TRUE(doc) << c.in;
    std::string scratch;
    EXPECT_EQ(formatCell(*doc, 0, scratch), c.want) << c.in;
  }
  std::string scratch;
  auto doc = json::ParseDocument(R"({"o":{"z":[1.0,"<"],"a":false}})");
  EXPECT_EQ(formatCell(*doc, 0, scratch), R"({"o":{"a":false,"z":[1,"\u003c"]}})");
  EXPECT_EQ(formatCell(*doc, kMissing, scratch), "");
}

TEST(SortKeys, WeightsThenBytes) {
  std::vector<std::string_view> keys = {"b", "Title", "name", "ID",      "description",
                                        "a", "Body",  "_id",  "CONTENT", "ids"};
  sortKeys(keys);
  std::vector<std::string_view> want = {"ID", "Title", "name", "_id",     "a",
                                        "b",  "ids",   "Body", "CONTENT", "description"};
  EXPECT_EQ(keys, want);
  EXPECT_EQ(keyWeight("\xc4\xb0"
                      "d"),
            -2);  // capital I with dot above lower-cases to i
  EXPECT_EQ(keyWeight("i d"), 0);
}

// A cell longer than 40 bytes is cut to 37 and "...": by bytes, so that a
// cut inside an escape keeps the escape's first bytes, and its width counted
// in code points.
TEST(PrintTable, LongCellsAreCut) {
  std::string e;
  for (int k = 0; k < 25; ++k) e += "\xc3\xa9";
  const std::string body =
      R"([{"a":")" + std::string(35, 'a') + R"(\u001b[2J","b":"x)" + e + R"("}])";
  const std::string want = "a" + std::string(39, ' ') + "  b" + std::string(39, ' ') + "\n" +
                           std::string(40, '-') + "  " + std::string(40, '-') + "\n" +
                           std::string(35, 'a') + "\\u...  x" + e.substr(0, 36) + "..." +
                           std::string(18, ' ') + "\n";
  EXPECT_EQ(Render(body, "table").out, want);
}

// Cell widths count ASCII eight bytes at a time: characters and stray bytes
// on either side of an eight-byte boundary must still count as they are.
TEST(PrintTable, CodePointCountAcrossWordBoundaries) {
  struct Case {
    std::string text;
    size_t points;
  } cases[] = {
      {"", 0},
      {"abcdefgh", 8},
      {"abcdefg\xc3\xa9", 8},      // two-byte character across the boundary
      {"abcdefgh\xc3\xa9ij", 11},  // right after a whole word
      {"abcdefg\xff"
       "abcdefgh",
       16},                              // stray byte last in the first word
      {"abcdefghabcdefgh\xe2\x82", 18},  // cut-off character at the end
      {"\xf0\x9f\x98\x80"
       "abcdefghijkl",
       13},  // four-byte character then ASCII
      {"abc\xe2\x82\xac"
       "defgh\x80\x80ijklmnop",
       19},  // euro sign, two stray bytes
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CountCodePoints(c.text), c.points) << c.text;
  }
  // Padded to the byte width of the longest cell (10), by code points.
  auto r = Render("[{\"k\":\"abcdefg\\u00e9\"},{\"k\":\"abcdefghij\"}]", "table");
  EXPECT_EQ(r.out, "k         \n----------\nabcdefg\xc3\xa9  \nabcdefghij\n");
}

}  // namespace
}  // namespace qf::output
