// The lines of the HTTP debug trace (http_trace.h).
#include "platform/http_trace.h"

#include <string>
#include <string_view>
#include <vector>

#include "base/ascii.h"
#include "base/controls.h"
#include "base/limits.h"
#include "base/mask.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/http.h"

namespace qf::platform {

namespace {

// The secrets of this run (the API key, credentials seen in headers).
std::vector<std::string>& Secrets() {
  static std::vector<std::string> secrets;
  return secrets;
}

bool IsCredentialHeader(std::string_view name) {
  return ascii::EqualFold(name, "Authorization") || ascii::EqualFold(name, "Proxy-Authorization");
}

void AddSecret(std::vector<std::string>* secrets, std::string_view secret) {
  if (secret.empty()) return;
  for (const std::string& s : *secrets) {
    if (s == secret) return;
  }
  secrets->emplace_back(secret);
}

// A secret this long is masked wherever it turns up in a line: no ordinary
// text holds it by chance, and a server that glues it to other text does
// not get it shown. A shorter one (a key of one letter) is masked only where
// it stands as a value of its own (MaskWhereItStands).
constexpr size_t kMaskAnywhereBytes = 8;

// The bytes a word of a URL, a header or a JSON text runs on with.
bool IsWordByte(unsigned char c) {
  return ascii::IsAlpha(static_cast<char>(c)) || ascii::IsDigit(static_cast<char>(c)) || c == '-' ||
         c == '_' || c == '.' || c == '~' || c >= 0x80;
}

// Every occurrence of `secret` in text[begin, end) that no word byte
// touches on either side, masked; `end` moves with the text.
void MaskWhole(std::string& text, size_t begin, size_t& end, std::string_view secret) {
  const std::string masked = MaskSecret(secret);
  for (size_t pos = text.find(secret, begin);
       pos != std::string::npos && pos + secret.size() <= end; pos = text.find(secret, pos + 1)) {
    const size_t after = pos + secret.size();
    if ((pos > 0 && IsWordByte(text[pos - 1])) ||
        (after < text.size() && IsWordByte(text[after]))) {
      continue;
    }
    text.replace(pos, secret.size(), masked);
    end = end + masked.size() - secret.size();
    pos += masked.size() - 1;
  }
}

// Where a short secret stands as a value in a trace line: in a URL (a word
// holding "://" or starting with "/" or "?", the value of a Location
// header), or quoted whole ('key', "key").
void MaskWhereItStands(std::string& text, std::string_view secret) {
  std::string quoted;
  for (char q : {'\'', '"'}) {
    quoted = q;
    quoted += secret;
    quoted += q;
    const std::string masked = q + MaskSecret(secret) + q;
    for (size_t pos = text.find(quoted); pos != std::string::npos;
         pos = text.find(quoted, pos + masked.size())) {
      text.replace(pos, quoted.size(), masked);
    }
  }
  const bool location = text.size() > 9 && ascii::EqualFold(text.substr(0, 9), "Location:");
  size_t word = location ? 9 : 0;
  while (word < text.size()) {
    size_t end = location ? text.size() : text.find(' ', word);
    if (end == std::string::npos) end = text.size();
    std::string_view w(text.data() + word, end - word);
    while (!w.empty() && (w.front() == '"' || w.front() == '\'' || w.front() == '(')) {
      w.remove_prefix(1);
    }
    if (location || w.find("://") != std::string_view::npos || w.starts_with('/') ||
        w.starts_with('?')) {
      MaskWhole(text, word, end, secret);
    }
    word = end + 1;
  }
}

void MaskSecrets(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < kMaskAnywhereBytes) {
      MaskWhereItStands(text, secret);
      continue;
    }
    const std::string masked = MaskSecret(secret);
    for (size_t pos = text.find(secret); pos != std::string::npos;
         pos = text.find(secret, pos + masked.size())) {
      text.replace(pos, secret.size(), masked);
    }
  }
}

// A request body: every secret masked wherever it stands whole (a JSON
// string, a form value), a long one anywhere.
void MaskBodySecrets(std::string& text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    if (secret.size() < kMaskAnywhereBytes) {
      size_t end = text.size();
      MaskWhole(text, 0, end, secret);
    }
  }
  MaskSecrets(text, secrets);
}

// "Name: Bearer <credential>" with the credential masked (and kept as a
// secret); other lines unchanged.
std::string MaskCredentialLine(std::string_view line, std::vector<std::string>* secrets) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || !IsCredentialHeader(line.substr(0, colon))) {
    return std::string(line);
  }
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  // "Bearer <key>", "Basic <base64>": the scheme stays readable.
  const size_t space = value.find(' ');
  std::string_view scheme = space == std::string_view::npos ? "" : value.substr(0, space + 1);
  std::string_view credential = value.substr(scheme.size());
  while (!credential.empty() && credential.front() == ' ') credential.remove_prefix(1);
  AddSecret(secrets, credential);
  std::string out(line.substr(0, colon + 1));
  out += ' ';
  out += scheme;
  out += MaskSecret(credential);
  return out;
}

void Write(const std::string& lines) {
  if (!lines.empty()) WriteErr(lines);
}

std::string SizeWords(uint64_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace

bool HttpTraceOn() {
  static const bool on = [] {
    const std::string v = GetEnv("QUILLFORGE_DEBUG");
    return v == "api" || v == "1" || v == "true";
  }();
  return on;
}

std::string FormatTraceLines(char mark, std::string_view block, std::vector<std::string>* secrets) {
  std::string out;
  while (!block.empty()) {
    const size_t eol = block.find('\n');
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    std::string text = MaskCredentialLine(line, secrets);
    // Masked before and after the escaping: a secret holding a byte that
    // the escaping rewrites is caught before, one the escapes spell after.
    MaskSecrets(text, *secrets);
    std::string shown = EscapeControls(text);
    MaskSecrets(shown, *secrets);
    out += mark;
    out += ' ';
    out += shown;
    out += '\n';
  }
  return out;
}

void TraceNote(std::string_view text) {
  Write(FormatTraceLines('*', text, &Secrets()));
}

void TraceSecret(std::string_view secret) {
  AddSecret(&Secrets(), secret);
}

void TraceRequestHead(std::string_view head, const std::string* body, bool show_body) {
  std::string lines = FormatTraceLines('>', head, &Secrets());
  if (body != nullptr) {
    lines += "> body: " + SizeWords(body->size()) + "\n";
    if (show_body && !body->empty()) {
      // One line whatever the body holds: its line feeds become "\n".
      std::string text(std::string_view(*body).substr(0, kTraceBodyShown));
      MaskBodySecrets(text, Secrets());
      std::string shown = EscapeControls(text);
      MaskSecrets(shown, Secrets());
      lines += "> " + shown + "\n";
      if (body->size() > kTraceBodyShown) {
        lines += "* body shown up to " + SizeText(kTraceBodyShown) + "\n";
      }
    }
  }
  Write(lines);
}

void TraceRequestHeadStreamed(std::string_view head, uint64_t body_size) {
  Write(FormatTraceLines('>', head, &Secrets()) + "> body: " + SizeWords(body_size) + "\n");
}

void TraceResponseHead(std::string_view lines) {
  Write(FormatTraceLines('<', lines, &Secrets()));
}

void TraceResponseEnd(uint64_t body_bytes, int64_t elapsed_ms) {
  Write("< body: " + SizeWords(body_bytes) + " in " + std::to_string(elapsed_ms) + " ms\n");
}

void TraceFailure(const Error& error, int64_t elapsed_ms, uint64_t max_body_bytes) {
  std::string what;
  if (error.kind() == ErrorKind::kTimeout) {
    what = "timed out after ";
  } else if (max_body_bytes > 0 && error.message() == BodyTooLargeText(max_body_bytes)) {
    what = "body limit of " + SizeText(max_body_bytes) + " reached after ";
  } else {
    what = "failed after ";
  }
  TraceNote(what + std::to_string(elapsed_ms) + " ms: " + error.message());
}

void TraceConnection(bool established, std::string_view address) {
  TraceNote((established ? "connected to " : "connecting to ") + std::string(address));
}

void TraceTlsFailure(uint32_t flags) {
  // WinHTTP's WINHTTP_CALLBACK_STATUS_FLAG_* bits.
  static constexpr struct {
    uint32_t bit;
    const char* text;
  } kReasons[] = {
      {0x00000001, "revocation could not be checked"},
      {0x00000002, "invalid certificate"},
      {0x00000004, "certificate revoked"},
      {0x00000008, "certificate from an untrusted authority"},
      {0x00000010, "certificate for another name"},
      {0x00000020, "certificate expired or not yet valid"},
      {0x80000000, "secure channel error"},
  };
  std::string note = "TLS handshake failed:";
  bool any = false;
  for (const auto& r : kReasons) {
    if ((flags & r.bit) == 0) continue;
    note += any ? ", " : " ";
    note += r.text;
    any = true;
  }
  if (!any) note += " flags " + std::to_string(flags);
  TraceNote(note);
}

}  // namespace qf::platform
