/*
 * Turns the text and DER forms of a public key, a signature and a checksum list into fixed-size
 * byte strings, and writes the key and signature back to DER. The DER readers share one cursor
 * style: each call takes an element off the front of a view, and the caller then checks what is
 * left, so trailing bytes are noticed. Parse failures travel as nullopt inside the file and become
 * a worded Error in the public functions. No state is kept between calls.
 */
#include "updater/release_signature.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qf::updater {

namespace {

// Bytes in each of r, s, X and Y. A SHA-256 digest has the same size, so DigestForAsset derives
// its count of hex digits from this too.
constexpr size_t kCoordinate = 32;

// A DER element read from the front of `in`: tag, content, and the rest.
struct Element {
  uint8_t tag = 0;
  // A view into the caller's buffer, not a copy, so it must not outlive that buffer.
  std::string_view content;
};

// Reads one element with a short-form length (every element of a P-256
// signature or key is under 128 bytes, so a long form is never the DER one)
// or, where `allow_long` says so, a minimal one-byte long form.
std::optional<Element> ReadElement(std::string_view& in, bool allow_long = false) {
  if (in.size() < 2) return std::nullopt;
  Element e;
  e.tag = static_cast<uint8_t>(in[0]);
  size_t len = static_cast<uint8_t>(in[1]);
  size_t header = 2;
  // From 0x80 up, the byte says how many length bytes follow. 0x81 0x90 means 144 bytes of
  // content; 0x81 0x7f is refused because 127 fits the short form.
  if (len >= 0x80) {
    if (!allow_long || len != 0x81 || in.size() < 3) return std::nullopt;
    len = static_cast<uint8_t>(in[2]);
    if (len < 0x80) return std::nullopt;  // not minimal
    header = 3;
  }
  // The size checks above guarantee at least `header` bytes, so the subtraction cannot wrap. `in`
  // moves on only after this test, and a failed read leaves it unchanged.
  if (in.size() - header < len) return std::nullopt;
  e.content = in.substr(header, len);
  in.remove_prefix(header + len);
  return e;
}

// A positive DER INTEGER of at most 32 bytes, left-padded to 32.
std::optional<std::string> ReadCoordinate(std::string_view& in) {
  std::optional<Element> e = ReadElement(in);
  if (!e || e->tag != 0x02 || e->content.empty()) return std::nullopt;
  std::string_view v = e->content;
  if (static_cast<uint8_t>(v[0]) & 0x80) return std::nullopt;  // negative
  if (v[0] == 0) {
    // A leading zero only where the next byte would read as negative.
    if (v.size() == 1 || !(static_cast<uint8_t>(v[1]) & 0x80)) return std::nullopt;
    v.remove_prefix(1);
  }
  // Measured after the sign byte is gone: 33 content bytes starting 00 80 are a valid 32-byte
  // value, while 33 bytes starting 01 are too long.
  if (v.size() > kCoordinate) return std::nullopt;
  return std::string(kCoordinate - v.size(), '\0') + std::string(v);
}

// Reverses ReadCoordinate: the left padding is stripped, then one zero is put back if the top bit
// is set or nothing remains. A 32-byte input gives at most 33 bytes, so the length fits in one
// byte.
void AppendInteger(std::string& out, std::string_view be) {
  while (!be.empty() && be[0] == 0) be.remove_prefix(1);
  std::string v(be);
  if (v.empty() || (static_cast<uint8_t>(v[0]) & 0x80)) v.insert(v.begin(), '\0');
  out += '\x02';
  out += static_cast<char>(v.size());
  out += v;
}

// SEQUENCE { SEQUENCE { OID id-ecPublicKey, OID prime256v1 }, BIT STRING
// (no unused bits, 0x04, X, Y) }: everything before X.
constexpr std::array<uint8_t, 27> kSpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x02, 0x01, 0x06,
    0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};

std::string_view SpkiPrefix() {
  return {reinterpret_cast<const char*>(kSpkiPrefix.data()), kSpkiPrefix.size()};
}

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Strict base64 with padding; line breaks and spaces between characters
// are skipped.
std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string chars;
  for (char c : text) {
    if (c == '\n' || c == '\r' || c == ' ' || c == '\t') continue;
    chars += c;
  }
  if (chars.empty() || chars.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (size_t i = 0; i < chars.size(); i += 4) {
    const bool last = i + 4 == chars.size();
    int v[4];
    int pad = 0;
    for (int j = 0; j < 4; ++j) {
      char c = chars[i + j];
      // Padding counts only in the last two places of the final group. Elsewhere '=' reaches
      // Base64Value, which returns -1 for it, and the text is refused.
      if (c == '=' && last && j >= 2) {
        v[j] = 0;
        ++pad;
        continue;
      }
      if (pad > 0) return std::nullopt;  // data after padding
      v[j] = Base64Value(c);
      if (v[j] < 0) return std::nullopt;
    }
    // Four 6-bit values make 24 bits. "QQ==" gives 0x410000, hence the single byte 0x41; "QR=="
    // gives 0x411000, whose dropped bits are not zero, so it is refused below.
    uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(n >> 16);
    if (pad < 2) out += static_cast<char>((n >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(n & 0xff);
    // Bits that padding drops must be zero (one text per key).
    if ((pad == 1 && (n & 0xff) != 0) || (pad == 2 && (n & 0xffff) != 0)) return std::nullopt;
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

Result<std::string> EcdsaSignatureFromDer(std::string_view der) {
  const Error bad("the signature is not a DER ECDSA P-256 signature");
  std::string_view in = der;
  std::optional<Element> seq = ReadElement(in);
  if (!seq || seq->tag != 0x30 || !in.empty()) return bad;
  std::string_view body = seq->content;
  std::optional<std::string> r = ReadCoordinate(body);
  if (!r) return bad;
  std::optional<std::string> s = ReadCoordinate(body);
  if (!s || !body.empty()) return bad;
  // ReadCoordinate pads to full width, so a zero integer arrives here as 32 zero bytes and one
  // comparison catches it.
  const std::string zero(kCoordinate, '\0');
  if (*r == zero || *s == zero) return bad;
  return *r + *s;
}

std::string EcdsaSignatureToDer(std::string_view raw) {
  std::string body;
  AppendInteger(body, raw.substr(0, kCoordinate));
  AppendInteger(body, raw.substr(kCoordinate, kCoordinate));
  // Two integers of at most 2 + 33 bytes each make a body of at most 70, so a short-form length is
  // enough.
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

Result<std::string> P256KeyFromText(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN PUBLIC KEY-----";
  constexpr std::string_view kEnd = "-----END PUBLIC KEY-----";
  std::string der;
  if (size_t b = text.find(kBegin); b != std::string_view::npos) {
    std::string_view rest = text.substr(b + kBegin.size());
    size_t e = rest.find(kEnd);
    if (e == std::string_view::npos) return Error("the release key's PEM text has no end line");
    // With no second begin line, find returns npos, which is larger than any `e`, and the test
    // passes. A begin line after the end line is ignored too.
    if (rest.find(kBegin) < e) return Error("the release key's PEM text has two begin lines");
    std::optional<std::string> decoded = DecodeBase64(rest.substr(0, e));
    if (!decoded) return Error("the release key's PEM text is not base64");
    der = std::move(*decoded);
  } else {
    der = std::string(text);
  }
  // The length must be 27 + 64 = 91 bytes. Matching the whole prefix fixes the algorithm, curve
  // and point format at once, so no element needs parsing.
  if (der.size() != kSpkiPrefix.size() + 2 * kCoordinate || !der.starts_with(SpkiPrefix())) {
    return Error("the release key is not an uncompressed ECDSA P-256 public key");
  }
  return der.substr(kSpkiPrefix.size());
}

std::string P256KeyToDer(std::string_view point) {
  return std::string(SpkiPrefix()) + std::string(point);
}

Result<std::string> DigestForAsset(std::string_view sums, std::string_view asset) {
  std::optional<std::string> found;
  size_t line_number = 0;
  while (!sums.empty()) {
    size_t nl = sums.find('\n');
    std::string_view line = sums.substr(0, nl);
    sums.remove_prefix(nl == std::string_view::npos ? sums.size() : nl + 1);
    ++line_number;
    const size_t kHexLen = 2 * kCoordinate;
    // The size test comes first because it guards the indexing after it. It also demands a name of
    // at least one character, so a blank line is an error.
    bool ok = line.size() > kHexLen + 2 && line[kHexLen] == ' ' &&
              (line[kHexLen + 1] == ' ' || line[kHexLen + 1] == '*');
    std::string digest;
    for (size_t i = 0; ok && i < kHexLen; i += 2) {
      int hi = HexValue(line[i]);
      int lo = HexValue(line[i + 1]);
      if (hi < 0 || lo < 0) {
        ok = false;
      } else {
        digest += static_cast<char>(hi << 4 | lo);
      }
    }
    if (!ok) {
      return Error(std::string(kSumsName) + " line " + std::to_string(line_number) +
                   " is not a SHA-256 and a file name");
    }
    // The name is compared whole: a carriage return before the line feed would count as part of
    // it. After a match the loop goes on, so that a later duplicate or malformed line still fails
    // the list.
    if (line.substr(kHexLen + 2) != asset) continue;
    if (found) return Error(std::string(kSumsName) + " names " + std::string(asset) + " twice");
    found = std::move(digest);
  }
  if (!found) return Error(std::string(kSumsName) + " has no line for " + std::string(asset));
  return *found;
}

std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    // The cast keeps a byte of 0x80 or more from becoming a negative index where char is signed.
    out += kDigits[static_cast<uint8_t>(c) >> 4];
    out += kDigits[static_cast<uint8_t>(c) & 0xf];
  }
  return out;
}

}  // namespace qf::updater
