// Random JSON texts against a model: each text is written from a random
// value in varied ways (escapes or raw bytes, number forms, whitespace, keys
// out of order and repeated, invalid UTF-8), and the compact form the program
// writes for it must equal the form computed here from the value by a plain
// byte-by-byte reference writer. Covers the reader's fast and slow string
// paths, its small and large object sorting and its reuse of a member order
// for records with the same keys, number reading, the writer's
// copy of strings that need no escapes, and a parse reused across texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "json/document.h"
#include "json/json.h"
#include "platform/thread.h"

namespace qf::json {
namespace {

// The model: a value and, for strings, the bytes the reader must decode.
struct Model {
  enum Kind { kNull, kTrue, kFalse, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  std::string str;
  std::vector<Model> items;
  std::vector<std::pair<std::string, Model>> members;  // text order, may repeat
};

std::string RefString(const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  std::string out = "\"";
  while (p < end) {
    unsigned char c = *p;
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      uint32_t cp = 0;
      size_t len = DecodeUtf8(p, end, &cp);
      if (len == 0) {
        out += "\\ufffd";
        ++p;
        continue;
      }
      if (cp == 0x2028 || cp == 0x2029) {
        out += cp == 0x2028 ? "\\u2028" : "\\u2029";
      } else {
        out.append(reinterpret_cast<const char*>(p), len);
      }
      p += len;
      continue;
    }
    ++p;
  }
  return out + "\"";
}

// Shortest round-trip digits, plain between 1e-6 and 1e21, else exponent.
std::string RefNumber(double v) {
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  char* e = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific).ptr;
  std::string sci(buf, e);
  size_t epos = sci.find('e');
  int exp = std::atoi(sci.c_str() + epos + 1);
  std::string mant = sci.substr(0, epos);
  bool neg = mant[0] == '-';
  if (neg) mant.erase(0, 1);
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits += c;
  }
  std::string out = neg ? "-" : "";
  double a = std::fabs(v);
  if (a < 1e-6 || a >= 1e21) {
    out += mant;
    out += exp < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exp));
  } else if (exp >= 0) {
    if (digits.size() <= static_cast<size_t>(exp) + 1) {
      out += digits + std::string(exp + 1 - digits.size(), '0');
    } else {
      out += digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
    }
  } else {
    out += "0." + std::string(-exp - 1, '0') + digits;
  }
  return out;
}

std::string RefEncode(const Model& m) {
  switch (m.kind) {
    case Model::kNull:
      return "null";
    case Model::kTrue:
      return "true";
    case Model::kFalse:
      return "false";
    case Model::kNumber:
      return RefNumber(m.number);
    case Model::kString:
      return RefString(m.str);
    case Model::kArray: {
      std::string out = "[";
      for (size_t k = 0; k < m.items.size(); ++k) {
        if (k > 0) out += ',';
        out += RefEncode(m.items[k]);
      }
      return out + "]";
    }
    case Model::kObject: {
      std::map<std::string, const Model*> last;  // byte order, last one wins
      for (const auto& [key, value] : m.members) last[key] = &value;
      std::string out = "{";
      for (const auto& [key, value] : last) {
        if (out.size() > 1) out += ',';
        out += RefString(key) + ":" + RefEncode(*value);
      }
      return out + "}";
    }
  }
  return {};
}

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // A random value and its text.
  Model Value(int depth, std::string& text) {
    if (depth == 0 && Int(0, 4) == 0) return Records(text);
    int pick = Int(0, depth > 3 ? 5 : 7);
    Model m;
    switch (pick) {
      case 0:
        m.kind = Model::kNull;
        text += "null";
        break;
      case 1:
        m.kind = Int(0, 1) ? Model::kTrue : Model::kFalse;
        text += m.kind == Model::kTrue ? "true" : "false";
        break;
      case 2:
      case 3:
        m.kind = Model::kNumber;
        m.number = Number(text);
        break;
      case 4:
      case 5:
        m.kind = Model::kString;
        m.str = String(text);
        break;
      case 6: {
        m.kind = Model::kArray;
        text += '[';
        int n = Int(0, 5);
        for (int k = 0; k < n; ++k) {
          if (k > 0) text += ',';
          Space(text);
          m.items.push_back(Value(depth + 1, text));
          Space(text);
        }
        text += ']';
        break;
      }
      default: {
        m.kind = Model::kObject;
        text += '{';
        // Mostly small objects (sorted by insertion), sometimes large ones.
        int n = depth == 0 && Int(0, 1) ? Int(20, 40) : Int(0, 8);
        for (int k = 0; k < n; ++k) {
          if (k > 0) text += ',';
          Space(text);
          std::string key = String(text);
          Space(text);
          text += ':';
          Space(text);
          Model value = Value(depth + 1, text);
          m.members.emplace_back(std::move(key), std::move(value));
        }
        text += '}';
      }
    }
    return m;
  }

 private:
  // A list of records whose keys mostly repeat from one record to the next:
  // the same keys in the same order, or two swapped, one replaced by a key of
  // the same length, one repeated, or the last dropped. Keys are written raw
  // or with their first byte escaped.
  Model Records(std::string& text) {
    static const char* const kKeys[] = {"id",
                                        "ab",
                                        "ac",
                                        "abcd",
                                        "abce",
                                        "abcdefgh",
                                        "abcdefgi",
                                        "abcdefghijklmnopq",
                                        "abcdefghijklmnopr",
                                        "b",
                                        "\xc3\xa9t\xc3\xa9"};
    constexpr int kLast = static_cast<int>(std::size(kKeys)) - 1;
    std::vector<std::string> base;
    for (int k = Int(2, 30); k > 0; --k) base.push_back(kKeys[Int(0, kLast)]);
    Model m;
    m.kind = Model::kArray;
    text += '[';
    for (int r = Int(2, 12); r > 0; --r) {
      std::vector<std::string> keys = base;
      size_t i = static_cast<size_t>(Int(0, static_cast<int>(keys.size()) - 1));
      size_t j = static_cast<size_t>(Int(0, static_cast<int>(keys.size()) - 1));
      switch (Int(0, 6)) {
        case 0:
          std::swap(keys[i], keys[j]);
          break;
        case 1:
          keys[i] = kKeys[Int(0, kLast)];
          break;
        case 2:
          keys.push_back(keys[i]);
          break;
        case 3:
          keys.pop_back();
          break;
        default:
          break;
      }
      if (m.items.size() > 0) text += ',';
      text += '{';
      Model rec;
      rec.kind = Model::kObject;
      for (size_t k = 0; k < keys.size(); ++k) {
        if (k > 0) text += ',';
        const std::string& key = keys[k];
        text += '"';
        if (static_cast<unsigned char>(key[0]) < 0x80 && Int(0, 3) == 0) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", static_cast<unsigned>(key[0]));
          text += esc;
          text += key.substr(1);
        } else {
          text += key;
        }
        text += "\":";
        rec.members.emplace_back(key, Value(3, text));
      }
      text += '}';
      m.items.push_back(std::move(rec));
    }
    text += ']';
    return m;
  }

  int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  void Space(std::string& text) {
    static const char kSpace[] = " \t\n\r";
    if (Int(0, 4) == 0) text += kSpace[Int(0, 3)];
  }

  // Writes a number in one of several forms; returns its value as the
  // standard library reads it.
  double Number(std::string& text) {
    std::string t;
    if (Int(0, 2) == 0) t += '-';
    int form = Int(0, 4);
    auto digits = [&](int n) {
      for (int k = 0; k < n; ++k) t += static_cast<char>('0' + Int(k == 0 ? 1 : 0, 9));
    };
    if (form == 0) {
      t += '0';
    } else if (form == 1) {
      digits(Int(1, 20));  // integers short and long, past 2^53
    } else if (form == 2) {
      digits(Int(1, 6));
      t += '.';
      digits(Int(1, 18));
    } else {
      if (Int(0, 1)) {
        t += '0';
      } else {
        digits(Int(1, 17));
      }
      if (Int(0, 1)) {
        t += '.';
        digits(Int(1, 10));
      }
      t += Int(0, 1) ? 'e' : 'E';
      if (Int(0, 1)) t += Int(0, 1) ? '-' : '+';
      t += std::to_string(Int(0, 290));
    }
    text += t;
    return std::strtod(t.c_str(), nullptr);
  }

  // Writes a string (quoted) and returns the bytes the reader must decode.
  // Keys come from a small pool so that objects repeat them.
  std::string String(std::string& text) {
    struct Pooled {
      const char* text;
      std::string want;
    };
    static const Pooled kPool[] = {{"a", "a"},
                                   {"b", "b"},
                                   {"id", "id"},
                                   {"ab", "ab"},
                                   {"a\\u0000", std::string("a\0", 2)},
                                   {"<x>", "<x>"},
                                   {"caf\\u00e9", "caf\xc3\xa9"},
                                   {"caf\xc3\xa9", "caf\xc3\xa9"},
                                   {"", ""}};
    text += '"';
    std::string want;
    if (Int(0, 3) == 0) {
      const Pooled& p = kPool[Int(0, 8)];
      text += p.text;
      want = p.want;
    } else {
      // Long runs of plain text now and then, to cross the word-wise scans.
      int n = Int(0, 3) == 0 ? Int(16, 80) : Int(0, 12);
      for (int k = 0; k < n; ++k) Piece(text, want);
    }
    text += '"';
    return want;
  }

  void Piece(std::string& text, std::string& want) {
    int pick = Int(0, 19);
    switch (pick) {
      case 0: {  // a short escape
        static const char kEsc[] = "\"\\/bfnrt";
        static const char kVal[] = "\"\\/\b\f\n\r\t";
        int k = Int(0, 7);
        text += '\\';
        text += kEsc[k];
        want += kVal[k];
        break;
      }
      case 1: {  // \u escape of any BMP code point but surrogates
        uint32_t cp = static_cast<uint32_t>(Int(0, 0xFFFF));
        if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x2028 + static_cast<uint32_t>(Int(0, 1));
        char buf[8];
        std::snprintf(buf, sizeof buf, Int(0, 1) ? "\\u%04x" : "\\u%04X", cp);
        text += buf;
        AppendUtf8(want, cp);
        break;
      }
      case 2:  // a surrogate pair, or a lone surrogate
        if (Int(0, 1)) {
          text += "\\ud83d\\ude00";
          AppendUtf8(want, 0x1F600);
        } else {
          text += Int(0, 1) ? "\\udc00" : "\\ud800x";
          AppendUtf8(want, 0xFFFD);
          if (text.back() == 'x') want += 'x';
        }
        break;
      case 3: {  // raw UTF-8: two, three and four bytes, U+2028 included
        static const char* kRaw[] = {"\xc3\xa9",     "\xe2\x80\xa8",     "\xe2\x80\xa9",
                                     "\xe2\x82\xac", "\xf0\x9f\x98\x80", "\xef\xbb\xbf"};
        const char* r = kRaw[Int(0, 5)];
        text += r;
        want += r;
        break;
      }
      case 4: {  // invalid UTF-8: stray, overlong, surrogate, truncated
        static const char* kBad[] = {"\xff",         "\x80",     "\xc0\xaf",
                                     "\xed\xa0\x80", "\xe2\x82", "\xf5"};
        // The '!' ends the sequence, so that what follows cannot complete it.
        const char* r = kBad[Int(0, 5)];
        text += r;
        text += '!';
        for (size_t k = 0; r[k] != '\0'; ++k) AppendUtf8(want, 0xFFFD);
        want += '!';
        break;
      }
      case 5: {  // characters the writer escapes but the reader takes raw
        static const char kHtml[] = "<>&\x7f";
        char c = kHtml[Int(0, 3)];
        text += c;
        want += c;
        break;
      }
      default: {
        char c = static_cast<char>(Int(0x20, 0x7e));
        if (c == '"' || c == '\\') c = 'q';
        text += c;
        want += c;
      }
    }
  }

  std::mt19937 rng_;
};

TEST(JsonModel, CompactFormOfRandomTextsMatchesTheReferenceWriter) {
  Generator gen(20261215);
  Document reused;
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    Model m = gen.Value(0, text);
    const std::string want = RefEncode(m);

    auto doc = ParseDocument(text);
    ASSERT_TRUE(doc) << text << "\n" << doc.error().message();
    std::string flat;
    EncodeNode(*doc, 0, flat);
    ASSERT_EQ(flat, want) << text;

    // The tree form, and a parse into a document used for the texts before.
    auto value = Parse(text);
    ASSERT_TRUE(value) << text;
    ASSERT_EQ(Encode(*value), want) << text;
    ASSERT_TRUE(ParseDocument(text, reused)) << text;
    std::string again;
    EncodeNode(reused, 0, again);
    ASSERT_EQ(again, want) << text;

    // Array elements one by one, as the page walk writes them.
    if (m.kind == Model::kArray) {
      std::vector<uint32_t> nodes;
      for (uint32_t i = 1, k = 0; k < doc->nodes[0].count; ++k, i = doc->next(i))
        nodes.push_back(i);
      std::string joined = "[";
      EncodeNodes(*doc, nodes, false, joined);
      joined += ']';
      ASSERT_EQ(joined, want) << text;
    }
  }
}

// The reader's portable scans and its SSE2 scans read the same texts, the
// random ones above, their indented forms (long runs of white space, with
// tabs and carriage returns), and damaged copies (cut short, a byte
// replaced), to the same document or the same failure message.
TEST(JsonModel, PortableAndSse2ReadersAgree) {
  Generator gen(20261216);
  std::mt19937 rng(5);
  auto same = [](const std::string& text) {
    Document a, b;
    Status pa = ParseDocumentInOne(text, a, Scan::kPortable);
    Status pb = ParseDocumentInOne(text, b, Scan::kSse2);
    ASSERT_EQ(static_cast<bool>(pa), static_cast<bool>(pb)) << text;
    if (!pa) {
      ASSERT_EQ(pa.error().message(), pb.error().message()) << text;
      return;
    }
    ASSERT_TRUE(a.nodes == b.nodes) << text;
    ASSERT_EQ(a.arena, b.arena) << text;
    ASSERT_EQ(a.narrow_members, b.narrow_members) << text;
    ASSERT_EQ(a.members, b.members) << text;
    ASSERT_EQ(a.wide_members, b.wide_members) << text;
  };
  const char* const fixed[] = {
      "",
      " \n\t",
      "[1,",
      "\"abc",
      "\"\\u12",
      "1e+",
      "tru",
      "[1,]",
      "{\"a\" 1}",
      "[\"a\"\x01]",
      "\"a\nb\"",
      "\"\\x\"",
      "1.x",
      "falsx",
      "[1e400, x]",
      "[1e400]",
      "\"0123456789abcdef0123456789abcdef\x7f\"",
      "\"0123456789abcde\\u00e9\"",
      "[                                 1,\r\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t2  ]  x",
      "{\"0123456789abcdef0123456789\":\"<0123456789abcdef>\",\"a\":\"\xc3\x28\"}"};
  for (const char* t : fixed) same(t);
  for (int round = 0; round < 2000; ++round) {
    std::string text;
    gen.Value(0, text);
    same(text);
    auto doc = ParseDocument(text);
    ASSERT_TRUE(doc) << text;
    std::string indented;
    EncodeNodeIndented(*doc, 0, round % 2 ? "\r" : "", round % 3 ? "    " : "\t", indented);
    same(indented);
    std::string cut = text.substr(0, rng() % (text.size() + 1));
    same(cut);
    if (!text.empty()) {
      static const char kBytes[] = "\"\\ \t\n{}[],:0e-.\x01\x80\xc3";
      text[rng() % text.size()] = kBytes[rng() % (sizeof kBytes - 1)];
      same(text);
    }
  }
}

// A large text is read in two, the second part on a thread of its own from
// what looks like the start of an array element on. Whether or not that
// part is taken, the document and the failure message must be those of
// reading in one. Random texts are split at the start of every value that
// follows a comma (where a part can be taken) and at arbitrary bytes (where
// it must not be), then texts that put the part's joins to the test.
TEST(JsonModel, ReadingInTwoGivesWhatReadingInOneGives) {
  size_t taken_count = 0;
  auto same = [&](const std::string& text, size_t split, Scan scan) -> bool {
    Document one, two;
    Status p1 = ParseDocumentInOne(text, one, scan);
    bool taken = false;
    Status p2 = ParseDocumentInTwo(text, two, split, scan, &taken);
    EXPECT_EQ(static_cast<bool>(p1), static_cast<bool>(p2)) << text << " split " << split;
    if (!p1 || !p2) {
      if (!p1 && !p2) {
        EXPECT_EQ(p1.error().message(), p2.error().message()) << text;
      }
      return taken;
    }
    EXPECT_TRUE(one.nodes == two.nodes) << text << " split " << split;
    EXPECT_EQ(one.arena, two.arena) << text;
    EXPECT_EQ(one.narrow_members, two.narrow_members) << text;
    EXPECT_EQ(one.members, two.members) << text;
    EXPECT_EQ(one.wide_members, two.wide_members) << text;
    taken_count += taken;
    return taken;
  };

  Generator gen(20261217);
  std::mt19937 rng(11);
  for (int round = 0; round < 1200; ++round) {
    std::string text;
    gen.Value(0, text);
    if (round % 4 == 0) text[rng() % text.size()] = "]},\\"[rng() % 4];
    const Scan scan = round % 2 ? Scan::kSse2 : Scan::kPortable;
    std::vector<size_t> after_commas;
    for (size_t i = 0; i < text.size(); ++i) {
      if (text[i] != ',') continue;
      size_t at = i + 1;
      while (at < text.size() && text[at] == ' ') ++at;
      after_commas.push_back(at);
    }
    const size_t step = after_commas.size() / 8 + 1;
    for (size_t k = rng() % step; k < after_commas.size(); k += step)
      same(text, after_commas[k], scan);
    same(text, rng() % (text.size() + 1), scan);
  }
  EXPECT_GT(taken_count, 300u);

  // Texts whose second part holds what the joins renumber, or that the
  // first reader must read again by itself. The split is at the "{" marked
  // by a "|" (which is taken out).
  const std::string wide = [] {
    std::string w = "{";
    for (int k = 0; k < 33000; ++k) w += (k ? ",\"k" : "\"k") + std::to_string(k) + "\":[]";
    return w + "}";
  }();
  // (The first part's many "{}" keep its nodes within the room estimated
  // for it, which a text of nothing but brackets would overrun.)
  std::string deep = std::string(9990, '[');
  for (int k = 0; k < 100000; ++k) deep += "{},";
  deep += "|{\"a\":" + std::string(20, '[') + std::string(20, ']') + "}" + std::string(9990, ']');
  const std::string long_head = "[{\"s\":\"" + std::string(300000, 'x') + "\"},|";
  std::string dense_tail;
  for (int k = 0; k < 20000; ++k) dense_tail += (k ? ",{\"a\":1}" : "{\"a\":1}");
  struct Case {
    std::string text;
    bool taken;
  };
  const Case cases[] = {
      // Escaped strings, member lists and wide objects on both sides.
      {"[{\"a\\n\":\"x\\u00e9\",\"b\":1},|{\"c\\t\":\"\\\"\",\"b\":[1,{\"z\":2,\"y\":3}]},{}]",
       true},
      {"[" + wide + ",|" + wide + "," + wide + "]", true},
      {"{\"data\":[{\"id\":1},|{\"id\":2},{\"id\":3}],\"total\":3,\"a\":\"\\/\"}", true},
      {"[[1,2],|{\"a\":1},[3,[4]],\"x\",null,true,-0.5e3]", true},
      // The first number out of range is the one reported, in either part.
      {"[{\"n\":1e999},|{\"n\":-1e999}]", true},
      {"[{\"n\":1},|{\"n\":-1e999},{\"n\":1e999}]", true},
      // What looks like an element but is inside a string.
      {"[\"},|{\",{}]", false},
      // Failures in either part.
      {"[{\"a\":1},|{\"b\":x}]", false},
      {"[{\"a\":x},|{\"b\":1}]", false},
      {"[{\"a\":1},|{\"b\":1}", false},
      {"[{\"a\":1},|{\"b\":1}}", false},
      // Too deep only when counted from the top.
      {deep, false},
      // A second part denser than the text's start: it ends early and the
      // first reader reads the rest.
      {long_head + dense_tail + "]", true},
  };
  for (const Case& c : cases) {
    const size_t split = c.text.find('|');
    ASSERT_NE(split, std::string::npos);
    const std::string text = c.text.substr(0, split) + c.text.substr(split + 1);
    for (Scan scan : {Scan::kPortable, Scan::kSse2}) {
      EXPECT_EQ(same(text, split, scan), c.taken) << text.substr(0, 200);
    }
  }

  // A text of a few megabytes is read in two without being asked.
  std::string big = "[";
  for (int k = 0; k < 60000; ++k) {
    big += (k ? ",{\"id\":" : "{\"id\":") + std::to_string(k) +
           ",\"t\":\"a\\u00e9<b>\",\"n\":[1.5,2]}";
  }
  big += "]";
  ASSERT_GT(big.size(), size_t{2} << 20);
  Document one, auto_read;
  ASSERT_TRUE(ParseDocumentInOne(big, one, Scan::kSse2));
  ASSERT_TRUE(ParseDocument(big, auto_read));
  EXPECT_TRUE(one.nodes == auto_read.nodes);
  EXPECT_EQ(one.arena, auto_read.arena);
  EXPECT_EQ(one.narrow_members, auto_read.narrow_members);
  EXPECT_EQ(one.members, auto_read.members);
}

// A large value's indented form is written in two, every other piece of
// its big array's elements by a second thread. Random values, as they are
// and as the big member of an object (first, between others, last), with
// pieces of a few nodes: the text must be what one thread writes.
TEST(JsonModel, WritingInTwoGivesWhatWritingInOneGives) {
  struct Collect : ChunkSink {
    std::string text;
    void Take(std::string_view t) override { text += t; }
  };
  Generator gen(20261218);
  std::mt19937 rng(13);
  size_t written_in_two = 0;
  for (int round = 0; round < 1500; ++round) {
    std::string value;
    gen.Value(0, value);
    std::string text;
    switch (round % 4) {
      case 0:
        text = value;
        break;
      case 1:
        text = "{\"data\":" + value + "}";
        break;
      case 2:
        text = "{\"a\":{\"x\":[1,\"<\"]},\"data\":" + value + ",\"z\":null}";
        break;
      default:
        text = "[" + value + "," + value + "]";
        break;
    }
    auto doc = ParseDocument(text);
    ASSERT_TRUE(doc) << text;
    const char* prefix = round % 3 ? "" : "> ";
    const char* indent = round % 2 ? "  " : "\t";
    std::string one;
    EncodeNodeIndented(*doc, 0, prefix, indent, one);
    Collect two;
    std::string rest;
    if (EncodeNodeIndentedInTwo(*doc, 0, prefix, indent, rest, two, 1 + rng() % 6)) {
      ++written_in_two;
      ASSERT_EQ(two.text + rest, one) << text;
    } else {
      ASSERT_TRUE(two.text.empty() && rest.empty()) << text;
    }
  }
  EXPECT_GT(written_in_two, 300u);
}

// Integers are written as their digits up to 10^15 and through the general
// shortest-digits path above; both must agree with the reference around the
// switch and at the edges of exact integers.
TEST(JsonModel, IntegerNumbersMatchTheReferenceForm) {
  std::vector<double> values = {1,
                                -1,
                                9,
                                10,
                                99,
                                100,
                                1e14,
                                999999999999999,
                                1e15,
                                1e15 + 1,
                                9007199254740991.0,
                                9007199254740992.0,
                                9007199254740993.0,
                                1e20,
                                1e21,
                                123456789012345678.0,
                                -999999999999999.0,
                                0.5,
                                -2.5};
  std::mt19937_64 rng(7);
  for (int k = 0; k < 20000; ++k) {
    int64_t i = static_cast<int64_t>(rng() >> (rng() % 64));
    values.push_back(static_cast<double>(k % 2 ? -i : i));
  }
  for (double v : values) {
    std::string s;
    AppendNumber(s, v);
    ASSERT_EQ(s, RefNumber(v)) << v;
  }
}

// Short decimals are read with one exact multiplication or division and
// written from the digits of m / 10^k; both must agree with the general
// conversions, at the edges of that range (15 and 16 digits, 10^±22 and
// beyond), for the doubles next to each decimal, and for any bit pattern.
TEST(JsonModel, DecimalNumbersReadAndWriteLikeTheGeneralConversions) {
  std::mt19937_64 rng(11);
  std::vector<std::string> texts = {"0.1",
                                    "0.3",
                                    "-0.0",
                                    "0.000",
                                    "1e-22",
                                    "1e-23",
                                    "9e22",
                                    "1e23",
                                    "1.5e+3",
                                    "25E-1",
                                    "0.071602",
                                    "123456789012345",
                                    "1234567890123456",
                                    "0.1234567890123456",
                                    "999999999999999e-22",
                                    "1e-7",
                                    "4.35",
                                    "0.000001",
                                    "0.0000000000000001234",
                                    "12345678901234.5",
                                    "1234567890123.45e-2",
                                    "123456789012345678901.5",
                                    "0e5000",
                                    "0.00e00",
                                    "1.0e-1000",
                                    "1e-0022",
                                    "-12.5E+0002"};
  for (int k = 0; k < 40000; ++k) {
    std::string digits = std::to_string(rng() % 10000000000000000000ull >> (rng() % 60));
    size_t point = rng() % (digits.size() + 1);
    std::string t = (k % 3 == 0 ? "-" : "") + digits.substr(0, point);
    if (t.empty() || t == "-") t += '0';
    if (point < digits.size()) t += "." + digits.substr(point);
    if (k % 4 == 0) t += "e" + std::to_string(static_cast<int>(rng() % 61) - 30);
    texts.push_back(t);
  }
  std::vector<double> values;
  for (const std::string& t : texts) {
    const double want = std::strtod(t.c_str(), nullptr);
    auto doc = ParseDocument(t);
    ASSERT_TRUE(doc) << t;
    double got = doc->nodes[0].number;
    ASSERT_TRUE(got == want && std::signbit(got) == std::signbit(want)) << t;
    values.insert(values.end(), {want, std::nextafter(want, 1e300), std::nextafter(want, -1e300)});
  }
  for (int k = 0; k < 20000; ++k) {
    uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(v);
  }
  for (double v : values) {
    std::string s;
    AppendNumber(s, v);
    ASSERT_EQ(s, RefNumber(v)) << v;
  }
}

// A large text read while it arrives, in pieces of every size, gives the
// document reading in one gives; a text that fails (a syntax error, a token
// longer than what the reading waits for, cut short) gives none, and is
// read again by the caller. Between End and Take the text's memory may go.
TEST(JsonModel, ReadingWhileTheTextArrivesGivesWhatReadingInOneGives) {
  auto records = [](int n, std::string_view tail) {
    std::string t = "[";
    for (int k = 0; k < n; ++k) {
      if (k != 0) t += k % 7 ? "," : " ,\n ";
      t += "{\"id\":\"post_" + std::to_string(k) + "\",\"n\":" + std::to_string(k * 1.5) +
           ",\"caf\\u00e9\":[true,null,{\"x\":-1e-7}],\"s\":\"a\\\"b \xc3\xa9\"}";
    }
    t += "]";
    t += tail;
    return t;
  };
  const std::string list = records(40000, "");
  const std::string object = "{\"data\":" + list + ",\"has_more\":false, \"total\":40000}";
  std::string long_string = list;
  long_string.insert(long_string.find("},{", long_string.size() / 3) + 2,
                     "{\"long\":\"" + std::string(600000, 'x') + "\"},");
  const std::string invalid = records(40000, " x");
  ASSERT_GT(list.size(), size_t{3} << 20);

  std::mt19937 rng(7);
  // The text comes into `in`, which the documents read.
  auto arrive = [&](const std::string& text, bool whole, std::string& in) {
    in.clear();
    in.shrink_to_fit();
    in.reserve(text.size());
    ArrivingText reading;
    reading.Begin(in.data(), text.size());
    const size_t until = whole ? text.size() : text.size() / 2;
    while (in.size() < until) {
      in.append(text, in.size(), std::min(until - in.size(), size_t{1} + rng() % 300000));
      reading.Grew(in.size());
    }
    reading.End(whole);
    return std::pair{reading.Take(in), ParseDocument(in)};
  };
  const bool two = platform::ProcessorCount() >= 2;
  for (const std::string* text : std::vector<const std::string*>{&list, &object, &long_string}) {
    for (int round = 0; round < 3; ++round) {
      std::string in;
      auto [doc, one] = arrive(*text, true, in);
      ASSERT_TRUE(one);
      if (text != &long_string) {
        EXPECT_EQ(doc.has_value(), two);
      }
      if (!doc) continue;
      // The elements it noted on its way (none when it read the text only
      // once whole, by itself) are where it says.
      for (const Document::KnownElement& k : doc->known_elements) {
        ASSERT_EQ(doc->nodes.type(k.array), NodeType::kArray);
        ASSERT_LT(k.index, doc->nodes.count(k.array));
        uint32_t el = k.array + 1;
        for (uint32_t i = 0; i < k.index; ++i) el = doc->next(el);
        EXPECT_EQ(el, k.node);
      }
      // (Compared whole: a difference would print megabytes.)
      EXPECT_TRUE(doc->nodes == one->nodes);
      EXPECT_TRUE(doc->arena == one->arena);
      EXPECT_TRUE(doc->narrow_members == one->narrow_members);
      EXPECT_TRUE(doc->members == one->members);
      EXPECT_TRUE(doc->wide_members == one->wide_members);
      std::string a, b;
      EncodeNodeIndented(*doc, 0, "", "  ", a);
      EncodeNodeIndented(*one, 0, "", "  ", b);
      EXPECT_TRUE(a == b) << "the texts differ from byte "
                          << std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first -
                                 a.begin();
    }
  }
  std::string in;
  EXPECT_FALSE(arrive(invalid, true, in).first);
  EXPECT_FALSE(arrive(list, false, in).first);

  // The memory goes between End and Take: the reading touches none of it,
  // and another text at another place is not taken for it.
  auto held = std::make_unique<std::string>(list);
  ArrivingText reading;
  reading.Begin(held->data(), held->size());
  reading.Grew(held->size());
  reading.End(true);
  const std::string copy = *held;
  held.reset();
  EXPECT_FALSE(reading.Take(copy));
}

}  // namespace
}  // namespace qf::json
