/*
 * Runs parts of the program on arbitrary bytes and reports the first property that does not hold.
 * Each exported check returns an empty string when the input is handled properly, and otherwise a
 * text saying what went wrong, so rejected input passes as long as the rejection has the expected
 * form. The checks compare independent ways to one result, read encoded text back, and match error
 * messages against patterns tied to the input. The helpers in the first unnamed namespace work out
 * what is expected without calling the code under test, except for the UTF-8 decoder. CheckCli
 * redirects the file descriptors of the whole process while it runs, so it cannot share the
 * process with another thread that prints.
 */
#include "checks.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "base/controls.h"
#include "base/url.h"
#include "base/utf8.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/run.h"
#include "cmd/root.h"
#include "config/config.h"
#include "json/document.h"
#include "json/json.h"
#include "output/output.h"
#include "output/table.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "updater/executable_check.h"
#include "updater/release_signature.h"
#include "updater/timestamp.h"
#include "updater/updater.h"

namespace qf::fuzz {

namespace {

// substr cuts the count to what is there, so a text shorter than the prefix compares unequal
// instead of throwing.
bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
// The size test has to come first: without it the subtraction would wrap for a short text and
// substr would throw.
bool EndsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Capital digits are refused, so a message that writes an escape with them is not recognised.
bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}
// Takes a character IsHex accepted. Digits sort before letters in ASCII, so one comparison tells
// them apart: 'c' gives 2 + 10 = 12.
int HexValue(char c) {
  return c <= '9' ? c - '0' : c - 'a' + 10;
}

// Where a byte may stand when the reader rejects it.
constexpr std::string_view kContexts[] = {
    "looking for beginning of value",
    "looking for beginning of object key string",
    "after object key",
    "after object key:value pair",
    "after array element",
    "after top-level value",
    "in string literal",
    "in string escape code",
    "in \\u hexadecimal character escape",
    "in numeric literal",
    "after decimal point in numeric literal",
    "in exponent of numeric literal",
    "in literal true (expecting 'r')",
    "in literal true (expecting 'u')",
    "in literal true (expecting 'e')",
    "in literal false (expecting 'a')",
    "in literal false (expecting 'l')",
    "in literal false (expecting 's')",
    "in literal false (expecting 'e')",
    "in literal null (expecting 'u')",
    "in literal null (expecting 'l')",
};

// The byte a quoted character of a message stands for: one printable
// character, a character U+00A1..U+00FF in UTF-8 (bytes 0x80..0xFF), or a
// backslash escape.
std::optional<unsigned char> QuotedByte(std::string_view inner) {
  if (inner.empty()) return std::nullopt;
  if (inner[0] == '\\') {
    if (inner.size() == 2) {
      switch (inner[1]) {
        // A backslash before a double quote is not in this list and is refused: within single
        // quotes it needs no escape.
        case '\'':
          return '\'';
        case '\\':
          return '\\';
        case 'a':
          return '\a';
        case 'b':
          return '\b';
        case 'f':
          return '\f';
        case 'n':
          return '\n';
        case 'r':
          return '\r';
        case 't':
          return '\t';
        case 'v':
          return '\v';
        default:
          return std::nullopt;
      }
    }
    // Hexadecimal escapes of this form stand for control bytes alone: \x1f gives 1 * 16 + 15 = 31
    // and passes, while \x41 is refused because a printable letter has to appear as itself.
    if (inner.size() == 4 && inner[1] == 'x' && IsHex(inner[2]) && IsHex(inner[3])) {
      int b = HexValue(inner[2]) * 16 + HexValue(inner[3]);
      if (b < 0x20 || b == 0x7f) return static_cast<unsigned char>(b);
      return std::nullopt;
    }
    if (inner.size() == 6 && StartsWith(inner, "\\u00") && IsHex(inner[4]) && IsHex(inner[5])) {
      int b = HexValue(inner[4]) * 16 + HexValue(inner[5]);
      if (b >= 0x80) return static_cast<unsigned char>(b);
      return std::nullopt;
    }
    return std::nullopt;
  }
  const auto* p = reinterpret_cast<const unsigned char*>(inner.data());
  uint32_t cp = 0;
  size_t len = DecodeUtf8(p, p + inner.size(), &cp);
  // The decoder reads one character, so a length short of the whole text means that more than one
  // character stood between the quotes.
  if (len != inner.size()) return std::nullopt;
  if (cp < 0x80) {
    // A backslash or single quote standing bare would make the quoting ambiguous, so those two
    // count only in their escaped forms.
    if (cp < 0x20 || cp == 0x7f || cp == '\\' || cp == '\'') return std::nullopt;
    return static_cast<unsigned char>(cp);
  }
  // The code point is itself the byte value: byte 0xE9 is shown as the character U+00E9. The
  // no-break space 0xA0 and the soft hyphen 0xAD are invisible in print, so they are accepted only
  // as escapes.
  if (cp > 0xa0 && cp <= 0xff && cp != 0xad) return static_cast<unsigned char>(cp);
  return std::nullopt;
}

// A JSON number literal, whole.
bool IsNumberLiteral(std::string_view s) {
  size_t i = 0;
  // Moves the shared position past a run of digits and tells whether there was at least one, which
  // the integer, fraction and exponent parts each need.
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  // A leading zero stands alone as the integer part. For 01 the position stops at 1, none of the
  // later parts match, and the final comparison with the size 2 fails.
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

// Deepest nesting of a valid JSON text.
size_t MaxDepth(std::string_view json) {
  // A scalar has depth 0, and [{"a":[1]}] has depth 3. The text must be valid JSON: an unmatched
  // closing bracket would wrap the unsigned depth.
  size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : json) {
    if (in_string) {
      // The character after a backslash is skipped whatever it is, so an escaped quote does not
      // end the string and the second of two backslashes does not start another escape.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

// The indented form grows with size times depth (200 MB for 10000 levels of
// "[["): beyond this the indented texts are not built a second time by the
// checks, so each run stays well inside the fuzzer's time limit. The unit
// tests cover the indented form of 10000 levels.
bool IndentedIsCheap(std::string_view compact) {
  // The limit is 16,777,216. A text of 20,000 bytes nested 10,000 deep gives 20,001 * 10,001,
  // about 200 million, and is left out; 4,000 bytes nested 2,000 deep give about 8 million and are
  // checked.
  return (compact.size() + 1) * (MaxDepth(compact) + 1) <= (size_t{16} << 20);
}

// Keeps the two streams apart in memory so that a check can require one of them to be empty. The
// flag is the answer given to the printing code when it asks whether it writes to a terminal.
class CaptureSink final : public output::Sink {
 public:
  explicit CaptureSink(bool terminal = false) : terminal_(terminal) {}
  void Out(std::string_view text) override { out.append(text); }
  void Err(std::string_view text) override { err.append(text); }
  bool Terminal() const override { return terminal_; }
  std::string out, err;

 private:
  bool terminal_;
};

// Standard output and standard error of the process sent to two temporary
// files for the length of one call, then read back. The files are made once
// and emptied for every call, which keeps fuzzing fast.
class CaptureStdio {
 public:
  CaptureStdio() {
    // Text buffered before the capture belongs to the real standard output and has to leave before
    // the descriptor is replaced.
    platform::FlushOut();
    // The two files are shared by every object of this class, so captures must not overlap.
    static FILE* files[2] = {std::tmpfile(), std::tmpfile()};
    for (int i = 0; i < 2; ++i) {
      files_[i] = files[i];
      // Without a temporary file the stream keeps its usual destination, its saved descriptor
      // stays -1, and Finish returns an empty text for it.
      if (!files_[i]) continue;
      // A duplicated descriptor shares its file offset. If the offset stayed where the last call
      // left it, the next write would land there and leave a gap of zero bytes at the start of the
      // emptied file.
      std::rewind(files_[i]);
      if (ftruncate(fileno(files_[i]), 0) != 0) continue;
      // Index 0 is descriptor 1 and index 1 is descriptor 2. The duplicate holds the original
      // destination open while dup2 puts the file in its place.
      saved_[i] = dup(i + 1);
      dup2(fileno(files_[i]), i + 1);
    }
  }
  // Covers a capture left without Finish. After Finish it does nothing, because Restore has
  // already marked both descriptors as given back.
  ~CaptureStdio() { Restore(); }
  // Ends the capture and returns what went to fd 1 and fd 2.
  void Finish(std::string* out, std::string* err) {
    // The flush must come before Restore: text still buffered would otherwise go to the real
    // standard output and be absent from the result.
    platform::FlushOut();
    Restore();
    *out = Read(files_[0]);
    *err = Read(files_[1]);
  }

 private:
  void Restore() {
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] >= 0) {
        dup2(saved_[i], i + 1);
        close(saved_[i]);
        // Marks the stream as restored, so that a second call neither closes a descriptor number
        // that may since have been reused nor redirects again.
        saved_[i] = -1;
      }
    }
  }
  static std::string Read(FILE* f) {
    std::string s;
    if (!f) return s;
    // The captured writes moved the shared offset to the end, so reading has to go back to the
    // start first.
    std::rewind(f);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) s.append(buf, n);
    return s;
  }
  FILE* files_[2] = {nullptr, nullptr};
  // The value -1 means that the stream is not redirected at the moment.
  int saved_[2] = {-1, -1};
};

bool IsArg(const std::vector<std::string>& args, std::string_view word) {
  return std::find(args.begin(), args.end(), word) != args.end();
}

// True when msg is one of the syntax and validation errors the framework
// reports in one line for this command line.
bool IsCliMessage(std::string_view msg, const std::vector<std::string>& args) {
  // Tests for a prefix and, when it is there, hands back what follows. The branches below use this
  // to tie the message to an argument that was really given.
  auto after = [&](std::string_view prefix, std::string_view* rest) {
    if (!StartsWith(msg, prefix)) return false;
    *rest = msg.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  if (after("unknown flag: --", &rest)) {
    // For the flag name foo the argument may be --foo or --foo=value. The equals sign keeps
    // --foobar from counting as a match.
    std::string word = "--" + std::string(rest);
    for (const std::string& a : args) {
      if (a == word || StartsWith(a, word + "=")) return true;
    }
    return false;
  }
  if (after("unknown shorthand flag: '", &rest) || after("flag needs an argument: '", &rest)) {
    // For the message ending in 'x' in -xyz the separator is 6 characters long and what follows it
    // is xyz. Comparing only the end of the argument lets -vxyz match too, where other shorthand
    // letters stand before the one at fault.
    size_t in = rest.find("' in -");
    if (in == std::string_view::npos) return false;
    std::string_view tail = rest.substr(in + 6);
    for (const std::string& a : args) {
      if (StartsWith(a, "-") && EndsWith(a, tail)) return true;
    }
    return false;
  }
  // The long flag is quoted as it was typed. The shorthand form begins with the same words, so it
  // has to be tried before this line.
  if (after("flag needs an argument: ", &rest)) return IsArg(args, rest);
  if (after("bad flag syntax: ", &rest)) return IsArg(args, rest);
  if (after("invalid argument \"", &rest)) {
    // Only the shape is tested here: a flag must be named and the reason must be one of the two
    // number-parsing endings. The quoted value is not looked up among the arguments.
    return rest.find("\" flag: ") != std::string_view::npos &&
           (EndsWith(msg, ": invalid syntax") || EndsWith(msg, ": value out of range"));
  }
  // The shell subcommands of `completion` take no arguments.
  if (after("unknown command \"", &rest)) {
    for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
      if (EndsWith(rest, "\" for \"quillforge completion " + std::string(shell) + "\""))
        return true;
    }
    return false;
  }
  // The completion request needs the word under completion.
  if (msg == "requires at least 1 arg(s), only received 0") return true;
  if (after("accepts 1 arg(s), received ", &rest)) return !rest.empty() && rest != "1";
  if (after("required flag(s) \"", &rest)) return EndsWith(rest, "\" not set");
  return false;
}

// The unknown-command error as printed: the message, the suggestions when
// there are any, and the line pointing to the root's help.
bool IsUnknownCommandError(std::string_view err) {
  constexpr std::string_view kRun = "Run 'quillforge --help' for usage.\n";
  if (!StartsWith(err, "Error: unknown command \"") || !EndsWith(err, kRun)) return false;
  // The last line is cut off first, so what remains is the message line and, if there are any, the
  // suggestions.
  std::string_view body = err.substr(0, err.size() - kRun.size());
  constexpr std::string_view kFor = "\" for \"quillforge\"\n";
  size_t f = body.find(kFor);
  if (f == std::string_view::npos) return false;
  std::string_view block = body.substr(f + kFor.size());
  if (block.empty()) return true;
  constexpr std::string_view kDid = "\nDid you mean this?\n";
  if (!StartsWith(block, kDid) || !EndsWith(block, "\n\n")) return false;
  // Drops the heading and one of the two closing line feeds. The other stays as the end of the
  // last suggestion, so the search in the loop finds a line feed each time.
  block = block.substr(kDid.size(), block.size() - kDid.size() - 1);
  while (!block.empty()) {
    size_t eol = block.find('\n');
    // A suggestion is a tab and a name. A line feed at position 1 means that there is no name
    // after the tab.
    if (block[0] != '\t' || eol == 1) return false;
    block.remove_prefix(eol + 1);
  }
  return true;
}

}  // namespace

bool IsReaderMessage(std::string_view msg, std::string_view input) {
  if (msg == "unexpected end of JSON input") return true;
  if (msg == "invalid character '[' exceeded max depth" ||
      msg == "invalid character '{' exceeded max depth") {
    // The comparison with the two whole texts has already fixed the length, so this index is in
    // range and gives the bracket that was quoted.
    const char open = msg[std::string_view("invalid character '").size()];
    // Brackets inside strings are counted too, so this is a necessary condition and not an exact
    // depth: nesting deeper than 10,000 cannot happen with fewer opening brackets.
    size_t opens =
        std::count(input.begin(), input.end(), '[') + std::count(input.begin(), input.end(), '{');
    return opens > 10000 && input.find(open) != std::string_view::npos;
  }
  constexpr std::string_view kNumber = "cannot read number ", kDouble = " into a double";
  if (StartsWith(msg, kNumber) && EndsWith(msg, kDouble)) {
    std::string_view n = msg.substr(kNumber.size(), msg.size() - kNumber.size() - kDouble.size());
    // The quoted number has to be a complete literal and has to occur in the input exactly as
    // quoted, which rules out a message that rewrites or cuts it.
    return IsNumberLiteral(n) && input.find(n) != std::string_view::npos;
  }
  constexpr std::string_view kInvalid = "invalid character '";
  if (!StartsWith(msg, kInvalid)) return false;
  for (std::string_view context : kContexts) {
    if (!EndsWith(msg, context)) continue;
    // For "invalid character 'x' after array element" the prefix and the context come off, then
    // the closing quote and space, leaving x. QuotedByte turns that into a byte, which must occur
    // somewhere in the input.
    std::string_view quoted = msg.substr(kInvalid.size());
    quoted.remove_suffix(context.size());
    if (!EndsWith(quoted, "' ")) continue;
    quoted.remove_suffix(2);
    std::optional<unsigned char> b = QuotedByte(quoted);
    if (b && input.find(static_cast<char>(*b)) != std::string_view::npos) return true;
  }
  return false;
}

// The result of ParseDocument is the reference for the portable reader, the reader in two parts
// and the reader of arriving text. The later steps then compare the encoders, working from a value
// already known to be accepted by both main readers.
std::string CheckJsonReader(std::string_view data) {
  Result<json::Value> v = json::Parse(data);
  Result<json::Document> doc = json::ParseDocument(data);
  if (v.has_value() != doc.has_value()) return "Parse and ParseDocument disagree on acceptance";
  {
    // The portable scans read the text to the same document or message.
    json::Document portable;
    Status st = json::ParseDocumentInOne(data, portable, json::Scan::kPortable);
    if (static_cast<bool>(st) != doc.has_value()) return "portable reader disagrees on acceptance";
    // The comparison just before has shown that both readers failed or both succeeded, so the
    // reference holds an error here and may be asked for its message.
    if (!st && st.error().message() != doc.error().message()) {
      return "portable reader says \"" + st.error().message() + "\"";
    }
    if (st && (portable.nodes != doc->nodes || portable.arena != doc->arena ||
               portable.members != doc->members || portable.wide_members != doc->wide_members)) {
      return "portable reader builds a different document";
    }
  }
  {
    // Read in two, the second part from the first value after a comma past
    // the middle (or from the middle): the same document or message.
    size_t split = data.find(',', data.size() / 2);
    // For [1, 2, 3] the size is 9 and the search starts at 4. It finds the comma at 5, steps over
    // it and the space, and splits at 7, where the 3 begins. Without a comma the split may fall
    // inside a token, which the reader has to cope with as well.
    if (split == std::string_view::npos) {
      split = data.size() / 2;
    } else {
      ++split;
      while (split < data.size() && (data[split] == ' ' || data[split] == '\n')) ++split;
    }
    json::Document two;
    // Tells whether the second part was used. It changes only the wording of a failure, as the
    // document must be the same either way.
    bool taken = false;
    Status st = json::ParseDocumentInTwo(data, two, split, json::Scan::kSse2, &taken);
    if (static_cast<bool>(st) != doc.has_value()) return "reading in two disagrees on acceptance";
    if (!st && st.error().message() != doc.error().message()) {
      return "reading in two says \"" + st.error().message() + "\"";
    }
    if (st &&
        (two.nodes != doc->nodes || two.arena != doc->arena || two.members != doc->members ||
         two.narrow_members != doc->narrow_members || two.wide_members != doc->wide_members)) {
      return taken ? "reading in two builds a different document"
                   : "reading in two, the part not taken, builds a different document";
    }
  }
  if (data.size() % 4 == 0) {
    // Read while it arrives, in pieces of a few bytes and waiting for a few
    // bytes past a value's start: when the reading gets through (it gives
    // up on a token cut where the bytes in end), the same document. (A
    // thread an input: for a quarter of them.)
    std::string in;
    // The reader is given the address of this buffer once, before any bytes are in it. The full
    // capacity has to be reserved first, because a later append that moved the text would leave
    // the reader with a dead address.
    in.reserve(data.size());
    json::ArrivingText arriving;
    // The size is a multiple of 4 here, so the last argument is 1, 5, 9 or 13.
    arriving.Begin(in.data(), data.size(), 0, 1 + data.size() % 16);
    // The step stays between 1 and 13 and is never zero, so the loop ends. Starting from 1 it goes
    // 6, 5, 13 and back to 1, which puts the cuts at uneven places. The last piece is shortened by
    // substr.
    for (size_t step = 1 + data.size() % 7; in.size() < data.size(); step = step * 5 % 13 + 1) {
      in.append(data.substr(in.size(), step));
      // The new size is announced after the bytes are in place, so the reader is not told of bytes
      // that are still missing.
      arriving.Grew(in.size());
    }
    arriving.End(true);
    std::optional<json::Document> got = arriving.Take(in);
    // The opposite case is allowed: an empty result for valid text means that this reader gave up,
    // and the caller can still read the whole text.
    if (got && !doc) return "reading while it arrives accepts what ParseDocument rejects";
    if (got &&
        (got->nodes != doc->nodes || got->arena != doc->arena || got->members != doc->members ||
         got->narrow_members != doc->narrow_members || got->wide_members != doc->wide_members)) {
      return "reading while it arrives builds a different document";
    }
  }
  if (!v) {
    const std::string& msg = v.error().message();
    if (msg != doc.error().message()) {
      return "Parse says \"" + msg + "\", ParseDocument \"" + doc.error().message() + "\"";
    }
    if (!IsReaderMessage(msg, data)) return "unexpected reader message: " + msg;
    return "";
  }

  std::string compact = json::Encode(*v);
  if (!IsUtf8(compact)) return "compact encoding is not valid UTF-8: " + compact;
  // The encoded text must be accepted, give an equal value and encode to the same bytes again. The
  // last step shows differences that the comparison of values may not see.
  Result<json::Value> again = json::Parse(compact);
  if (!again) return "compact encoding rejected (" + again.error().message() + "): " + compact;
  if (*again != *v) return "compact encoding reads back different: " + compact;
  if (std::string second = json::Encode(*again); second != compact) {
    return "second encoding differs: " + compact + " then " + second;
  }

  std::string flat;
  // Node 0 is the root of the document. This encoder works on the flat form, and its text must
  // equal the one made from the value tree.
  json::EncodeNode(*doc, 0, flat);
  if (flat != compact) return "document encoding " + flat + " differs from " + compact;
  // The walk counts on this bound to hand a page's items over late.
  if (flat.size() > json::kMostCompactGrowth * data.size()) {
    return "compact encoding more than " + std::to_string(json::kMostCompactGrowth) +
           " times the text: " + flat;
  }
  if (!IndentedIsCheap(compact)) return "";

  std::string indented = json::EncodeIndented(*v, "", "  ");
  Result<json::Value> from_indented = json::Parse(indented);
  if (!from_indented) return "indented encoding rejected: " + indented;
  if (*from_indented != *v) return "indented encoding reads back different: " + indented;
  // The indented text is reached in three ways: from the value, from the compact text here, and
  // from the document below. Each must give the same bytes.
  if (json::Indent(compact, "", "  ") != indented) return "Indent(compact) differs from indented";

  // The flat form (what the output code renders) writes the same text.
  std::string flat_indented;
  json::EncodeNodeIndented(*doc, 0, "", "  ", flat_indented);
  if (flat_indented != indented) return "document indented encoding differs";
  return "";
}

std::string CheckOutput(std::string_view data) {
  if (data.empty()) return "";
  static constexpr std::string_view kModes[] = {"raw", "json", "table", "JSON"};
  // The first byte chooses the mode and the rest is the body: the letter a is 97, and 97 % 4 = 1
  // selects json. The cast keeps bytes from 0x80 up from giving a negative index.
  std::string_view mode = kModes[static_cast<unsigned char>(data[0]) % 4];
  std::string_view body = data.substr(1);
  CaptureSink sink;
  output::Print(body, output::ModeNamed(mode), sink);

  std::string what = "mode " + std::string(mode) + ": ";
  Result<json::Value> v = json::Parse(body);
  // Text that is not JSON has to come out untouched in any mode, just as raw does with valid JSON.
  if (mode == "raw" || !v) {
    if (sink.out != body) return what + "standard output is not the body byte for byte";
    if (!sink.err.empty()) return what + "wrote on standard error: " + sink.err;
    return "";
  }
  // Raw has already returned, so two table modes are left. The name JSON in capitals is one of
  // them, since only the lower-case name selects JSON output.
  bool table = mode != "json";
  // The notice goes to standard error so that a program reading standard output sees nothing.
  // Leaving here also guarantees a first element where the code below looks at it.
  if (table && v->is_array() && v->items().empty()) {
    if (!sink.out.empty() || sink.err != "No results.\n") return what + "empty list not reported";
    return "";
  }
  if (!sink.err.empty()) return what + "wrote on standard error: " + sink.err;
  // The table form shows scalars and lists of non-objects as indented JSON.
  bool as_json = !table || (!v->is_array() && !v->is_object()) ||
                 (v->is_array() && !v->items()[0].is_object());
  if (as_json) {
    std::string compact = json::Encode(*v);
    // The exact text is too costly to build again for this input, so only its final line feed is
    // tested.
    if (!IndentedIsCheap(compact)) {
      if (sink.out.empty() || sink.out.back() != '\n') return what + "no line feed at the end";
      return "";
    }
    if (sink.out != json::EncodeIndented(*v, "", "  ") + "\n") {
      return what + "output is not the indented JSON: " + sink.out;
    }
    return "";
  }
  if (v->is_object() && v->members().empty()) {
    if (!sink.out.empty()) return what + "empty object printed lines: " + sink.out;
    return "";
  }
  if (sink.out.empty() || sink.out.back() != '\n') {
    return what + "table does not end with a line feed: " + sink.out;
  }
  // One line per member, or a header, a separator and one line per object
  // element; no other control character than the line feeds that end them,
  // whatever the cells and keys hold.
  size_t lines = 0;
  if (v->is_object()) {
    lines = v->members().size();
  } else {
    // For [{"a":1},2,{"b":3}] this gives 2 + 2 = 4 lines: the header, the separator and the two
    // objects. The number 2 gets no line.
    lines = 2;
    for (const json::Value& item : v->items()) lines += item.is_object() ? 1 : 0;
  }
  size_t start = 0;
  // Each expected line is followed to its own line feed. If the position afterwards is the end of
  // the output, there are neither extra lines nor text after the last one, so a line feed let
  // through from a cell is noticed as well.
  for (size_t i = 0; i < lines; ++i) {
    size_t end = sink.out.find('\n', start);
    if (end == std::string::npos) return what + "table has too few lines: " + sink.out;
    if (HasControlCharacter(std::string_view(sink.out).substr(start, end - start))) {
      return what + "control character in a table line: " + sink.out;
    }
    start = end + 1;
  }
  if (start != sink.out.size()) return what + "table has too many lines: " + sink.out;
  // On a terminal the table escapes the bidirectional formatting characters
  // too, and nothing else differs: the same table when no string or key
  // holds one (the writer leaves them in the compact text as they are), and
  // no line a terminal would escape any further.
  CaptureSink terminal(true);
  output::Print(body, output::ModeNamed(mode), terminal);
  // Without such characters the escaping has nothing to do, so the plain table already checked
  // serves as the expected result.
  if (!HasBidiControl(json::Encode(*v))) {
    if (terminal.out != sink.out) return what + "a terminal's table differs: " + terminal.out;
    return "";
  }
  // The line feeds between rows are legitimate, so they are exempt here. The count that follows
  // makes sure that escaping has not added or removed any.
  if (NeedsTerminalEscapes(terminal.out, /*keep_lines=*/true)) {
    return what + "a terminal's table holds a control: " + terminal.out;
  }
  if (std::count(terminal.out.begin(), terminal.out.end(), '\n') != static_cast<ptrdiff_t>(lines)) {
    return what + "a terminal's table has other lines: " + terminal.out;
  }
  return "";
}

// Follows a configuration through decoding, encoding and decoding again. The two fields must
// survive and the second encoding must equal the first, so saving an unchanged configuration does
// not alter its text.
std::string CheckConfig(std::string_view data) {
  Result<config::Config> c = config::DecodeConfig(data);
  if (!c) {
    if (c.error().message().empty()) return "rejected without a message";
    return "";
  }
  std::string text = config::EncodeConfig(*c);
  if (!text.empty() && text.back() == '\n') return "encoded config ends with a line feed";
  // With both fields empty there must be no keys in the text at all, not keys with empty values.
  if (c->APIKey.empty() && c->BaseURL.empty() && text != "{}")
    return "empty record not {}: " + text;
  Result<config::Config> back = config::DecodeConfig(text);
  if (!back) return "encoded config rejected (" + back.error().message() + "): " + text;
  if (back->APIKey != c->APIKey || back->BaseURL != c->BaseURL) {
    return "config changed through encode and decode: " + text;
  }
  if (config::EncodeConfig(*back) != text) return "second config encoding differs";
  return "";
}

std::string CheckCli(std::string_view data) {
  std::vector<std::string> args;
  if (!data.empty()) {
    for (size_t start = 0;;) {
      size_t nul = data.find('\0', start);
      // A zero byte separates arguments: completion, a zero byte and bash give two. Empty input
      // gives no argument, while a zero byte at the end adds an empty one. For the last argument
      // the count is larger than the text and substr shortens it.
      args.emplace_back(data.substr(start, nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }

  // The program's tree (cmd::Main's) with stubs for every action but the
  // help command's, which only prints.
  int actions = 0, hooks = 0;
  bool hook_skipped = false;  // the command that ran is one the hook skips
  // Walks the tree with its own stack and replaces the actions by a counter. A command without an
  // action stays without one, so the framework treats it as it would in the program. The captured
  // variables are locals of this check and outlive the run.
  auto stub_actions = [&actions, &hook_skipped](cli::Command& top) {
    std::vector<cli::Command*> todo = {&top};
    while (!todo.empty()) {
      cli::Command* c = todo.back();
      todo.pop_back();
      if (c->action && c->Name() != "help") {
        c->action = [&actions, &hook_skipped](cli::Context& ctx) {
          ++actions;
          hook_skipped = ctx.command().skip_pre_run;
          return Ok();
        };
      }
      for (cli::Command* child : c->Children()) todo.push_back(child);
    }
  };
  std::unique_ptr<cli::Command> root = cmd::NewRootCommand();
  stub_actions(*root);
  // The hook is replaced by a counter, so the run does not do the work of the real one.
  root->pre_run = [&hooks](cli::Context&) { ++hooks; };
  cli::ExecuteOptions options;
  // The completion commands are not in the tree when it is first stubbed. They are stubbed as soon
  // as this callback has installed them, since their own actions would otherwise run and print.
  options.builtins.push_back([&](cli::Command& r, const std::vector<std::string>& words) {
    cli::InstallCompletionCommands(r, words);
    stub_actions(r);
  });

  // Starts once the tree is ready and ends before the first return, so the captured text comes
  // from this run and a failure report goes to the real output.
  CaptureStdio capture;
  int status = cli::Execute(*root, args, options);
  std::string out, err;
  capture.Finish(&out, &err);

  if (status == 1) {
    if (!out.empty()) return "error run wrote on standard output: " + out;
    if (actions != 0) return "an action ran, yet the status is 1";
    // This error takes several lines, so it is recognised before the test for a single line.
    if (IsUnknownCommandError(err)) return "";
    if (!StartsWith(err, "Error: ") || !EndsWith(err, "\n")) return "not an error line: " + err;
    std::string_view msg(err);
    // Removes the 7 characters of "Error: " and the final line feed, 8 in all. The test above
    // guarantees that both are there, so the length cannot wrap.
    msg = msg.substr(7, msg.size() - 8);
    if (!IsCliMessage(msg, args)) return "unexpected error: " + err;
    return "";
  }
  if (status != 0) return "exit status " + std::to_string(status);
  if (actions > 1) return "more than one action ran";
  if (actions == 1) {
    if (hook_skipped) {
      if (hooks != 0) return "the pre-run hook ran before a command that skips it";
    } else if (hooks != 1) {
      return "the pre-run hook did not run once before the action";
    }
    // The stubs print nothing, so any text here was written by the framework around a successful
    // action.
    if (!out.empty() || !err.empty()) return "a stub run printed: " + out + err;
    return "";
  }
  // A help screen; after the hook, the help command's own answer (it is the
  // one action the stubs leave), which may be the unknown-topic message.
  if (hooks > 1) return "the pre-run hook ran more than once";
  if (hooks == 1 && out.empty() && StartsWith(err, "Unknown help topic ") &&
      err.find("Usage:\n") != std::string::npos) {
    return "";
  }
  // What is left is a help screen, and it belongs on standard output alone.
  if (!err.empty()) return "help run wrote on standard error: " + err;
  if (out.find("Usage:\n") == std::string::npos) return "help screen without usage: " + out;
  return "";
}

// Takes the cache through decoding and encoding like the configuration. In between, the time
// differences are computed and their results dropped: the calls are there to meet the extreme
// times that a decoded cache can hold.
std::string CheckCache(std::string_view data) {
  Result<updater::updateCache> c = updater::DecodeCache(data);
  if (!c) {
    if (c.error().message().empty()) return "rejected without a message";
    return "";
  }
  // The check's freshness test, both ways round (a cache may lie in the
  // future).
  platform::WallTime now = platform::Now();
  (void)updater::SecondsBetween(c->LastCheck, now);
  (void)updater::SecondsBetween(now, c->LastCheck);

  std::string text = updater::EncodeCache(*c);
  Result<updater::updateCache> back = updater::DecodeCache(text);
  if (!back) return "encoded cache rejected (" + back.error().message() + "): " + text;
  const platform::WallTime &a = c->LastCheck, &b = back->LastCheck;
  // The offset from UTC is compared as well, so the same moment written for another time zone
  // counts as a change.
  if (a.unix_seconds != b.unix_seconds || a.nanos != b.nanos ||
      a.utc_offset_seconds != b.utc_offset_seconds || back->LatestVersion != c->LatestVersion) {
    return "cache changed through encode and decode: " + text;
  }
  if (updater::EncodeCache(*back) != text) return "second cache encoding differs: " + text;
  return "";
}

namespace {

// What is wrong with an http URL the URL unit produced, or "".
std::string CheckHttpUrl(const url::HttpUrl& u, const char* what) {
  const std::string w = what;
  // The parts are tested one by one first, so a failure names the part at fault. Only then is the
  // text of the whole URL read back.
  if (u.scheme != "http" && u.scheme != "https") return w + ": scheme " + u.scheme;
  if (u.host.empty()) return w + ": no host";
  if (u.host.find('%') != std::string::npos) return w + ": escape in host " + u.host;
  if (u.port < 1 || u.port > 65535) return w + ": port " + std::to_string(u.port);
  // The target is what a request line carries, so even a URL written without a path must have at
  // least the slash. A space, control byte or fragment mark would break that line.
  if (u.target.empty() || u.target[0] != '/') return w + ": target " + u.target;
  for (unsigned char c : u.target) {
    if (c <= 0x20 || c >= 0x7F || c == '#') return w + ": unescaped byte in target " + u.target;
  }
  if (!url::SameOrigin(u, u)) return w + ": not its own origin";
  // Its text reads back as the same URL.
  Result<url::HttpUrl> again = url::ParseHttpUrl(u.ToString());
  if (!again) return w + ": " + u.ToString() + " does not parse: " + again.error().message();
  if (again->ToString() != u.ToString() || again->target != u.target ||
      !url::SameOrigin(*again, u)) {
    return w + ": " + u.ToString() + " reads back as " + again->ToString();
  }
  return "";
}

bool HasDotSegment(std::string_view path) {
  size_t start = 0;
  // The comparison includes the size so that the piece after a final slash is looked at too, even
  // when it is empty. For a/.. the pieces are "a" and "..", and the second gives true; a name of
  // three dots is an ordinary segment.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view seg = path.substr(start, end - start);
    if (seg == "." || seg == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

std::string CheckUrl(std::string_view data) {
  // The first line feed divides the base from the reference. Without one, the whole input is the
  // base and the reference is empty.
  size_t nl = data.find('\n');
  std::string_view base_text = data.substr(0, nl);
  std::string_view ref_text = nl == std::string_view::npos ? "" : data.substr(nl + 1);

  // Generic resolution: the target is absolute whenever the base is, and
  // holds no dot segments unless it kept the base's own path.
  const url::Reference base_ref = url::Split(base_text);
  const url::Reference ref = url::Split(ref_text);
  // Splitting must lose nothing, not even the difference between an empty part and an absent one,
  // for the text to come back unchanged.
  if (url::Recompose(base_ref) != base_text) return "Split and Recompose differ for the base";
  const url::Reference t = url::Resolve(base_ref, ref);
  if (!base_ref.scheme.empty() && t.scheme.empty()) return "resolved reference has no scheme";
  if (t.fragment != ref.fragment) return "fragment not the reference's";
  // A reference with just a query or a fragment keeps the base's path as it stands, so a base path
  // of /a/../b may still hold its dots. Any other reference has to come out without them.
  if (!(ref.scheme.empty() && !ref.authority && ref.path.empty()) && HasDotSegment(t.path)) {
    return "dot segment left in " + t.path;
  }

  // The HTTP layer's view: an absolute http URL or an error, for the base
  // and for the Location resolved against it.
  Result<url::HttpUrl> base = url::ParseHttpUrl(base_text);
  if (!base) return "";
  if (std::string broken = CheckHttpUrl(*base, "base"); !broken.empty()) return broken;
  // Messages hide the secret of the user information, and only that.
  if (!base->userinfo.empty()) {
    // For the user information bob:pw the expected form is bob:xxxxx. Without a colon the whole
    // text may be a secret, so all of it is replaced. The comparison of the two printed URLs
    // counts on ToString leaving the user information out.
    const size_t colon = base->userinfo.find(':');
    const std::string want =
        colon == std::string::npos ? "xxxxx" : base->userinfo.substr(0, colon + 1) + "xxxxx";
    Result<url::HttpUrl> shown = url::ParseHttpUrl(url::Redacted(base_text));
    if (!shown || shown->userinfo != want || shown->ToString() != base->ToString()) {
      return "Redacted shows " + url::Redacted(base_text);
    }
  }
  // A message quoting the URL shows its query as "xxxxx", and all before it
  // (for a URL without a double quote of its own, which would end the quote).
  if (const std::string text = base->ToString(); text.find('"') == std::string::npos) {
    const std::string message = "PUT \"" + text + "\": failed";
    const std::string hidden = url::QueriesHidden(message);
    const size_t query = text.find('?');
    // For a URL ending in /a?k=1 the message must show /a?xxxxx, with everything before the
    // question mark unchanged. Without a query the message must not change at all.
    if (query == std::string::npos
            ? hidden != message
            : !hidden.starts_with("PUT \"" + text.substr(0, query + 1) + "xxxxx")) {
      return "QueriesHidden shows " + hidden;
    }
  }
  Result<url::HttpUrl> target = url::ResolveLocation(*base, ref_text);
  // The Location's own refusals, each exactly when its reason holds.
  std::string_view trimmed = ref_text;
  while (!trimmed.empty() && (trimmed.front() == ' ' || trimmed.front() == '\t')) {
    trimmed.remove_prefix(1);
  }
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\t')) {
    trimmed.remove_suffix(1);
  }
  // The order matters when several reasons hold: a text that is too long and also has a zero byte
  // is refused for its length. The length is measured after trimming.
  const char* refusal = trimmed.empty()                           ? "redirect without a Location"
                        : trimmed.size() > url::kMaxLocationBytes ? url::kLocationTooLongText
                        : trimmed.find('\0') != std::string_view::npos ? url::kLocationNulText
                                                                       : nullptr;
  if (refusal != nullptr) {
    if (target || target.error().message() != refusal)
      return std::string("not refused: ") + refusal;
    return "";
  }
  // Any other failure has to say that it concerns a redirect and begin to quote where it leads.
  if (!target) {
    if (!target.error().message().starts_with("redirect to \"")) {
      return "unexpected error: " + target.error().message();
    }
    return "";
  }
  if (std::string broken = CheckHttpUrl(*target, "target"); !broken.empty()) return broken;
  if (url::SameOrigin(*base, *target) != url::SameOrigin(*target, *base)) {
    return "same origin is not symmetric";
  }
  return "";
}

std::string CheckExecutable(std::string_view data) {
  using Check = bool (*)(uint64_t, const updater::ReadAtFn&);
  struct Named {
    const char* name;
    Check check;
  };
  const Named checks[] = {{"ELF", updater::IsCompleteElfX64}, {"PE", updater::IsCompletePeX64}};
  int passed = 0;
  for (const Named& c : checks) {
    // The file as the checks read it, with every range asked for checked
    // against its size.
    std::string stray;
    // Makes a reader for one text. It keeps a view and not a copy, so the text has to stay alive
    // for as long as the reader is used.
    auto reader = [&stray](std::string_view file) {
      return [&stray, file](uint64_t offset, size_t n, std::string& out) {
        // Testing the offset first keeps the subtraction from wrapping, and adding the two numbers
        // could overflow. In a file of 100 bytes, 20 bytes at offset 90 are refused because only
        // 10 are left.
        if (offset > file.size() || n > file.size() - offset) {
          stray = std::to_string(n) + " bytes at " + std::to_string(offset);
          return false;
        }
        out.assign(file.substr(static_cast<size_t>(offset), n));
        return true;
      };
    };
    bool ok = c.check(data.size(), reader(data));
    // Tested before the verdict, because a check that reads past the end is wrong even when it
    // then rejects the file.
    if (!stray.empty()) return std::string(c.name) + " check read outside the file: " + stray;
    if (!ok) continue;
    ++passed;
    // A complete file must stay complete with 64 zero bytes after it: the check is for missing
    // content and has to tolerate data at the end.
    std::string longer(data);
    longer.append(64, '\0');
    if (!c.check(longer.size(), reader(longer))) {
      return std::string(c.name) + " check fails the file once bytes are added at its end";
    }
    if (!stray.empty()) return std::string(c.name) + " check read outside the file: " + stray;
  }
  if (passed > 1) return "the file passes both the ELF and the PE check";
  return "";
}

// The same bytes go to three parsers in turn: signature, public key and list of checksums. Each
// must either give a result that holds up or refuse with one of its known messages.
std::string CheckReleaseSignature(std::string_view data) {
  using namespace updater;
  if (Result<std::string> raw = EcdsaSignatureFromDer(data)) {
    if (raw->size() != 64) return "signature: not 64 bytes";
    const std::string zero(32, '\0');
    if (raw->substr(0, 32) == zero || raw->substr(32) == zero) return "signature: a zero r or s";
    // The raw form is r and s with 32 bytes each. DER allows one encoding of a given pair, so
    // encoding it again must give back exactly the input, or a second spelling of the same
    // signature was accepted.
    if (EcdsaSignatureToDer(*raw) != data) return "signature: encodes to other bytes";
  } else if (raw.error().message() != "the signature is not a DER ECDSA P-256 signature") {
    return "signature: unexpected message " + raw.error().message();
  }

  if (Result<std::string> point = P256KeyFromText(data)) {
    if (point->size() != 64) return "key: not 64 bytes";
    const std::string der = P256KeyToDer(*point);
    Result<std::string> again = P256KeyFromText(der);
    if (!again || *again != *point) return "key: its DER form reads back otherwise";
    // PEM text wraps the key in base64 and so differs from its DER bytes. Input without the begin
    // line was read as DER directly and has to match them byte for byte.
    if (data.find("-----BEGIN PUBLIC KEY-----") == std::string_view::npos && der != data) {
      return "key: DER accepted that is not the key's one form";
    }
  } else {
    const std::string& m = point.error().message();
    if (m != "the release key is not an uncompressed ECDSA P-256 public key" &&
        m != "the release key's PEM text has no end line" &&
        m != "the release key's PEM text has two begin lines" &&
        m != "the release key's PEM text is not base64") {
      return "key: unexpected message " + m;
    }
  }

  constexpr std::string_view kAsset = "cli-linux-x64";
  Result<std::string> digest = DigestForAsset(data, kAsset);
  if (digest) {
    if (digest->size() != 32) return "sums: not 32 bytes";
    // The digits may be capitals in the list, while the digest is searched for in lower case. The
    // asset's name has no capitals, so lowering the whole text does not disturb it.
    std::string lower(data);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::string hex = Hex(*digest);
    // Two spaces, or a space and a star, may stand between digest and name: sha256sum writes the
    // first in text mode and the second in binary mode.
    if (lower.find(hex + "  " + std::string(kAsset)) == std::string::npos &&
        lower.find(hex + " *" + std::string(kAsset)) == std::string::npos) {
      return "sums: the digest is not on the asset's line";
    }
    std::string more(data);
    // Without this line feed the added entry would run into an unfinished last line and change it,
    // and the comparison would no longer be about a separate file.
    if (!more.empty() && more.back() != '\n') more += '\n';
    more += std::string(64, 'a') + "  other\n";
    Result<std::string> again = DigestForAsset(more, kAsset);
    if (!again || *again != *digest) return "sums: a line for another file changed the answer";
  } else {
    const std::string& m = digest.error().message();
    const bool known =
        m == "SHA256SUMS has no line for cli-linux-x64" ||
        m == "SHA256SUMS names cli-linux-x64 twice" ||
        (m.starts_with("SHA256SUMS line ") && m.ends_with(" is not a SHA-256 and a file name"));
    // An unknown message means that the list was refused for a reason this check does not expect,
    // so a new message in the parser needs an entry above.
    if (!known) return "sums: unexpected message " + m;
  }
  return "";
}

}  // namespace qf::fuzz
