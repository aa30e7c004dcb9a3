// The parts of the HTTP layer every platform shares: header look-up, request
// checks, proxy choice from the environment, and the redirect rules.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/http.h"
#include "platform/http_trace.h"
#include "platform/memory.h"

namespace qf::platform {

namespace {

// Drops spaces and tabs at both ends only; CR, LF and other bytes stay. The result is a view into
// the caller's text, so it lives no longer than that text does.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters, the alphabet of methods and header names.
bool IsTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // Setting bit 0x20 folds upper case onto lower: 'A' (0x41) becomes 0x61. Neighbours stay out, as
  // '@' becomes 0x60 and '[' becomes 0x7B, and bytes from 0x80 up stay above 'z'.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  // An empty method or header name is not a token, though the loop below would let it through.
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (!IsTokenChar(c)) return false;
  }
  return true;
}

// Packs three bytes into 24 bits and writes them as four 6-bit letters, then pads a rest of one or
// two bytes with '='. "a" gives "YQ==" and "ab" gives "YWI=".
std::string Base64(std::string_view in) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  // Written as i + 2 < size, not i < size - 2, because the unsigned subtraction would wrap for
  // inputs shorter than two bytes.
  for (; i + 2 < in.size(); i += 3) {
    uint32_t v = (static_cast<unsigned char>(in[i]) << 16) |
                 (static_cast<unsigned char>(in[i + 1]) << 8) |
                 static_cast<unsigned char>(in[i + 2]);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += kChars[v & 63];
  }
  if (i + 1 == in.size()) {
    uint32_t v = static_cast<unsigned char>(in[i]) << 16;
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += "==";
  } else if (i + 2 == in.size()) {
    uint32_t v =
        (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8);
    out += kChars[(v >> 18) & 63];
    out += kChars[(v >> 12) & 63];
    out += kChars[(v >> 6) & 63];
    out += '=';
  }
  return out;
}

// Walks a comma-separated list and tells whether an entry covers the host. An entry covers its own
// name and the names below it; a port in the entry is cut off, so it covers the host on every
// port. `host` must already be in lower case, as only the entries are lowered here.
bool NoProxyMatches(std::string_view list, const std::string& host) {
  while (!list.empty()) {
    size_t comma = list.find(',');
    std::string_view entry = Trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string e = ascii::Lower(entry);
    if (!e.empty() && e.front() == '[') {  // [::1]:8080
      size_t close = e.find(']');
      // For "[::1]:8080" the bracket closes at 4, so three characters from 1 on are kept: "::1".
      // Without a closing bracket the rest of the entry is taken.
      e = e.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else if (e.find(':') == e.rfind(':') && e.find(':') != std::string::npos) {
      e = e.substr(0, e.find(':'));  // host:port; a bare IPv6 address has several colons
    }
    while (!e.empty() && e.front() == '.') e.erase(0, 1);
    // An entry made only of dots or only of a port has nothing left to compare; an empty suffix
    // must not reach the tests below.
    if (e.empty()) continue;
    if (host == e) return true;
    // The character before the suffix must be a dot, so that "example.com" covers
    // "api.example.com" (dot at 15 - 11 - 1 = 3) but not "notexample.com".
    if (host.size() > e.size() && host.compare(host.size() - e.size(), e.size(), e) == 0 &&
        host[host.size() - e.size() - 1] == '.') {
      return true;
    }
  }
  return false;
}

// The value of `upper`, else of `lower`; *name says which one gave it.
std::string FirstSet(const char* upper, const char* lower, const char** name = nullptr) {
  // A variable set to an empty text counts as not set, so an empty upper-case one does not hide
  // the lower-case one. With both empty, *name ends up as `lower`.
  std::string v = GetEnv(upper);
  if (name) *name = upper;
  if (v.empty()) {
    v = GetEnv(lower);
    if (name) *name = lower;
  }
  return v;
}

// The proxy for a URL, with the variables behind the choice.
struct ProxyChoice {
  bool parsed = false;                 // false: not an http(s) URL, nothing chosen
  std::string proxy;                   // empty: direct
  const char* proxy_var = "";          // the variable that named the proxy (or was looked at)
  const char* no_proxy_var = nullptr;  // set when NO_PROXY sent the host direct
  std::string host;
  bool secure = false;
};

// Both the proxy used and the proxy named in the trace come from here, so the two follow the same
// rules. The environment is read anew on each call.
ProxyChoice ChooseProxy(std::string_view text) {
  ProxyChoice choice;
  Result<url::HttpUrl> parsed = url::ParseHttpUrl(text);
  if (!parsed) return choice;
  choice.parsed = true;
  choice.secure = parsed->secure();
  // NoProxyMatches compares bytes exactly against lowered entries, so the host has to be lowered
  // first.
  choice.host = ascii::Lower(parsed->host);
  choice.proxy = choice.secure ? FirstSet("HTTPS_PROXY", "https_proxy", &choice.proxy_var)
                               : FirstSet("HTTP_PROXY", "http_proxy", &choice.proxy_var);
  // NO_PROXY is looked at only when there is a proxy to set aside; no_proxy_var therefore stays
  // null when no proxy was named at all.
  if (choice.proxy.empty()) return choice;
  const char* no_proxy_var = nullptr;
  if (NoProxyMatches(FirstSet("NO_PROXY", "no_proxy", &no_proxy_var), choice.host)) {
    choice.proxy.clear();
    choice.no_proxy_var = no_proxy_var;
  }
  return choice;
}

}  // namespace

// The first header of that name wins, whatever its case. A missing header and an empty one both
// give an empty text; HasHeader tells them apart.
std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii::EqualFold(h.name, name)) return h.value;
  }
  return std::string();
}

bool HttpResponse::HasHeader(std::string_view name) const {
  for (const auto& h : headers) {
    if (ascii::EqualFold(h.name, name)) return true;
  }
  return false;
}

// Adds one line of a response head, without its line end, and returns the new header, or null when
// none was added. The pointer goes into the vector, so the next header added may leave it
// dangling.
const HttpHeader* AddHeaderLine(std::vector<HttpHeader>& headers, std::string_view line) {
  if (line.empty()) return nullptr;
  // A line that starts with white space continues the value of the header before it, joined by one
  // space. With no header yet, it is read as an ordinary line.
  if ((line.front() == ' ' || line.front() == '\t') && !headers.empty()) {
    headers.back().value += ' ';
    headers.back().value += Trim(line);
    return nullptr;
  }
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return nullptr;
  headers.push_back(
      {std::string(line.substr(0, colon)), std::string(Trim(line.substr(colon + 1)))});
  return &headers.back();
}

std::vector<HttpHeader> ParseResponseHead(std::string_view text) {
  std::vector<HttpHeader> headers;
  bool status_line = true;
  while (!text.empty()) {
    const size_t eol = text.find("\r\n");
    const std::string_view line = text.substr(0, eol);
    // The last line may lack its CRLF; then all that is left is consumed, which also ends the
    // loop.
    text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 2);
    if (status_line) {
      status_line = false;
      continue;
    }
    // The blank line that ends the head needs no test here, since AddHeaderLine ignores an empty
    // line.
    AddHeaderLine(headers, line);
  }
  return headers;
}

// Tells whether a head stops in the middle of its Location line, where the address may be
// incomplete. "HTTP/1.1 302 Found\r\nLocation: /ne" gives true; the same text with its line end
// gives false, as does a cut in another header.
bool HeadCutInLocation(std::string_view text) {
  if (text.empty() || text.back() == '\n') return false;
  const size_t eol = text.rfind('\n');
  if (eol == std::string_view::npos) return false;  // the status line alone
  const std::string_view last = text.substr(eol + 1);
  return last.size() >= 9 && ascii::EqualFold(last.substr(0, 9), "Location:");
}

// Turns widened header text back into bytes. Units below 0x100 are the byte itself, units in the
// table go back to 0x80 plus their index (0x2019 at index 18 gives 0x92), and the rest is written
// as UTF-8.
std::string HeaderBytesFromWide(std::u16string_view text) {
  // Windows-1252 for the bytes 0x80 to 0x9F; 0 where it leaves the byte as is.
  static constexpr char16_t kCp1252[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t w = text[i];
    if (w < 0x100) {
      out += static_cast<char>(w);
      continue;
    }
    int byte = -1;
    for (int k = 0; k < 32 && byte < 0; ++k) {
      // Zero marks a byte with no character of its own in the table, so it must not count as a
      // match.
      if (kCp1252[k] != 0 && kCp1252[k] == w) byte = 0x80 + k;
    }
    if (byte >= 0) {
      out += static_cast<char>(byte);
      continue;
    }
    uint32_t cp = w;
    if (w >= 0xD800 && w <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The second
      // unit is skipped, as it is already used.
      cp = 0x10000 + ((static_cast<uint32_t>(w) - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (w >= 0xD800 && w <= 0xDFFF) {
      // A surrogate without its partner has no UTF-8 form, so the replacement character stands in
      // for it.
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

namespace {

// A body whose length was not told (or that outgrows what it told) is given
// room for a whole block once it passes a megabyte, so that it then grows
// to a block without being copied again; the room's pages are only taken
// as they are written.
constexpr size_t kWholeBlockFrom = size_t{1} << 20;
// Room of this size or more is asked for in large pages.
constexpr size_t kLargePagesFrom = size_t{4} << 20;

// Gives `text` room for `bytes` exactly (a fresh text's capacity is what it
// is asked for; reserve on a text that has room already may double it),
// keeping what it holds.
void ReserveExactly(std::string& text, size_t bytes) {
  std::string room;
  room.reserve(bytes);
  // The advice is given before the copy below writes to the pages. The swap then moves the text to
  // a new address, so earlier pointers into it no longer hold.
  if (room.capacity() >= kLargePagesFrom) AdviseLargePages(room.data(), room.capacity());
  room.append(text);
  text.swap(room);
}

}  // namespace

// A body dropped before Take ends its watch as not whole, while the memory the watcher was given
// still exists.
BodyBuffer::~BodyBuffer() {
  EndWatch(false);
}

void BodyBuffer::EndWatch(bool whole) {
  if (watched_ == 0) return;
  // Cleared before End is called, so each Begin gets a single End; a later call finds 0 and
  // returns.
  watched_ = 0;
  watcher_->End(whole);
}

// Makes room for a stated length, at most one block, and only before the first byte arrives. The
// length is a hint for the room: Append takes more or fewer bytes.
void BodyBuffer::Reserve(uint64_t bytes) {
  const size_t want = static_cast<size_t>(std::min<uint64_t>(bytes, kBlock));
  // Capping at a block keeps a huge stated length from asking for that much memory at once.
  if (size_ == 0 && want > head_.capacity()) ReserveExactly(head_, want);
  // The body is watched in the room made for it, as long as it fits there.
  if (watcher_ != nullptr && size_ == 0 && watched_ == 0 && bytes != 0 && bytes == want &&
      head_.capacity() >= want) {
    // The watcher holds head_'s address, so head_ must not move while watched_ is set. The stated
    // size fits the capacity, and Append ends the watch before going past it. Zero means no watch,
    // hence the test for nonzero bytes.
    watched_ = bytes;
    watcher_->Begin(head_.data(), want);
  }
}

void BodyBuffer::Append(std::string_view piece) {
  // Must come before size_ grows: until then size_ is at most watched_ and the subtraction cannot
  // wrap. It also ends the watch before head_ can be moved.
  if (watched_ != 0 && piece.size() > watched_ - size_) EndWatch(false);  // longer than stated
  size_ += piece.size();
  if (watched_ != 0) {
    head_.append(piece);
    watcher_->Grew(static_cast<size_t>(size_));
    return;
  }
  // The first kBlock bytes go to head_, the rest to blocks_. Once a block exists, head_ is full
  // and is not touched again until Take.
  if (blocks_.empty()) {
    const size_t room = kBlock - head_.size();
    if (piece.size() <= room) {
      if (piece.size() > head_.capacity() - head_.size() &&
          head_.size() + piece.size() > kWholeBlockFrom) {
        ReserveExactly(head_, kBlock);
      }
      head_.append(piece);
      return;
    }
    // The piece spills over, so head_ is filled to exactly one block and the remainder goes on
    // below.
    if (head_.capacity() < kBlock) ReserveExactly(head_, kBlock);
    head_.append(piece.substr(0, room));
    piece.remove_prefix(room);
  }
  while (!piece.empty()) {
    // last_used_ counts the bytes in the last block alone; a new block starts only when that one
    // is full. Take relies on this when it copies the earlier blocks whole.
    if (blocks_.empty() || last_used_ == kBlock) {
      // Left uninitialised: the system hands out its pages as they are written.
      blocks_.push_back(std::unique_ptr<char[]>(new char[kBlock]));
      last_used_ = 0;
    }
    const size_t n = std::min(piece.size(), kBlock - last_used_);
    std::memcpy(blocks_.back().get() + last_used_, piece.data(), n);
    last_used_ += n;
    piece.remove_prefix(n);
  }
}

// Hands over the body and leaves the buffer empty for another one. A body that fits in head_ is
// swapped out without a copy.
std::string BodyBuffer::Take() {
  // The watch ends before head_ is given away, and counts as whole only if exactly the stated
  // number of bytes came.
  EndWatch(size_ == watched_);
  std::string out;
  if (blocks_.empty()) {
    out.swap(head_);
  } else {
    // The joined text's pages are taken as it is written, and each part is
    // given back once copied: the peak is the body and one block.
    out.reserve(static_cast<size_t>(size_));
    out.append(head_);
    // Swapping with a temporary frees the memory, which clear() would be free to keep.
    std::string().swap(head_);
    for (size_t i = 0; i < blocks_.size(); ++i) {
      out.append(blocks_[i].get(), i + 1 == blocks_.size() ? last_used_ : kBlock);
      blocks_[i].reset();
    }
    blocks_.clear();
  }
  last_used_ = 0;
  size_ = 0;
  return out;
}

std::string BodyTooLargeText(uint64_t max_body_bytes) {
  return "response larger than " + SizeText(max_body_bytes);
}

std::string StallText(int64_t stall_timeout_ms) {
  std::string out = "nothing sent or received for ";
  // Whole seconds are shown as such: 30000 gives "30 s", while 1500 gives "1500 ms".
  if (stall_timeout_ms % 1000 == 0) return out + std::to_string(stall_timeout_ms / 1000) + " s";
  return out + std::to_string(stall_timeout_ms) + " ms";
}

// Zero means the size cannot be stated as a number, either because it is zero or because it is
// over the limit; WinHttpContentLength then puts it in a header.
uint32_t WinHttpStatedLength(uint64_t size) {
  return size == 0 || size > kWinHttpMaxStatedLength ? 0 : static_cast<uint32_t>(size);
}

std::optional<std::string> WinHttpContentLength(std::string_view method, const std::string* body,
                                                bool streamed, uint64_t streamed_size) {
  if (streamed) {
    // A size that can be stated as a number needs no header; an empty or too large stream gets
    // one, so its length is told in one place.
    if (WinHttpStatedLength(streamed_size) != 0) return std::nullopt;
    return std::to_string(streamed_size);
  }
  const bool wants_length = method == "POST" || method == "PUT" || method == "PATCH";
  // Without a body only POST, PUT and PATCH say "0"; a body that is present but empty says so for
  // any method.
  if (body == nullptr ? wants_length : body->empty()) return std::string("0");
  return std::nullopt;
}

std::string TimeOutText(int64_t stall_timeout_ms, bool deadline_reached,
                        std::string_view deadline_text) {
  // The stall text is used only when a stall limit is set and the overall deadline has not passed;
  // the deadline takes precedence.
  if (stall_timeout_ms > 0 && !deadline_reached) return StallText(stall_timeout_ms);
  return std::string(deadline_text);
}

// The shorter of the time left and the stall limit, where a stall limit of 0 or less means none.
// The result is at least 1: 500 left with a 30000 stall gives 500, and -5 left gives 1.
int64_t WaitLimitMs(int64_t left_ms, int64_t stall_ms) {
  const int64_t left = left_ms > 0 ? left_ms : 1;
  return stall_ms > 0 && stall_ms < left ? stall_ms : left;
}

Status StartBodyPump(const HttpHops& hops, std::optional<BodyPump>& pump, HttpStage* stage) {
  // Each send needs the body from its start, so the old pump is dropped first. A request without a
  // source, or one whose body a redirect dropped, leaves the pump empty.
  pump.reset();
  const HttpBodySource* source = hops.body_source();
  if (source == nullptr) return {};
  pump.emplace(*source);
  if (Status st = pump->Rewind(); !st) {
    if (stage) *stage = HttpStage::kSource;
    return st;
  }
  return {};
}

Status BodyPump::Rewind() {
  handed_ = 0;
  failure_.reset();
  Status st = source_->rewind();
  // Kept so that a Read after a failed rewind returns this error instead of reading from an
  // unknown position.
  if (!st) failure_ = st.error();
  return st;
}

// Gives up to n bytes, and 0 only once the whole stated size is handed over. Ask for at least one
// byte. A failure is kept and returned by every later Read until Rewind.
Result<size_t> BodyPump::Read(char* data, size_t n) {
  if (failure_) return *failure_;
  const uint64_t left = source_->size - handed_;
  if (left == 0) return size_t{0};
  n = static_cast<size_t>(std::min<uint64_t>({n, kBodyPiece, left}));
  Result<size_t> got = source_->read(data, n);
  // `left` is not zero here, so an empty read means the source ran out before its stated size.
  if (got && *got == 0) {
    got = Error("the request body ended after " + std::to_string(handed_) + " of its " +
                std::to_string(source_->size) + " bytes");
  } else if (got && *got > n) {
    got = Error("the request body's source gave more than it was asked for");
  }
  if (!got) {
    failure_ = got.error();
    return got;
  }
  handed_ += *got;
  return got;
}

// Sends the body piece by piece through `write`, which may take less than it is offered. The
// results keep a failing source apart from a failing connection; the source's error stays in
// failure_.
BodyPump::Written BodyPump::Write(
    const std::function<bool(const char* data, size_t size, size_t* taken)>& write,
    const std::function<void(uint64_t sent)>& on_sent) {
  std::unique_ptr<char[]> buffer(new char[kBodyPiece]);
  uint64_t sent = 0;
  for (;;) {
    Result<size_t> got = Read(buffer.get(), kBodyPiece);
    if (!got) return Written::kSourceFailed;
    if (*got == 0) return Written::kWhole;
    for (size_t at = 0; at < *got;) {
      size_t taken = 0;
      if (!write(buffer.get() + at, *got - at, &taken)) return Written::kWriteFailed;
      // Going on after a write that took nothing could repeat the same call without end.
      if (taken == 0) return Written::kNothingTaken;
      taken = std::min(taken, *got - at);
      // If 4 of 10 bytes are taken, the next write is offered the other 6, and on_sent hears the
      // running totals 4 and then 10.
      at += taken;
      sent += taken;
      if (on_sent) on_sent(sent);
    }
  }
}

std::string HttpSendErrorText(std::string_view method, std::string_view target,
                              std::string_view description) {
  std::string out(method);
  out += " \"";
  out += url::Redacted(target);
  out += "\": ";
  out += description;
  return out;
}

// Checks the request before anything is sent and stops at the first fault. `stage` may be null; it
// is written only on failure.
Status ValidateHttpRequest(const HttpRequest& request, HttpStage* stage) {
  auto fail = [stage](HttpStage s, std::string text) {
    if (stage) *stage = s;
    return Error(std::move(text));
  };
  if (!IsToken(request.method)) {
    return fail(HttpStage::kCreate, "invalid method \"" + request.method + "\"");
  }
  for (unsigned char c : request.url) {
    // The bytes are unsigned, so those from 0x80 up, as in UTF-8 text, pass this test.
    if (c <= 0x20 || c == 0x7F) {
      return fail(HttpStage::kCreate, "invalid URL \"" + ShownOnErr(request.url) +
                                          "\": contains a space or a control character");
    }
  }
  if (request.body_source != nullptr &&
      (request.body || !request.body_source->read || !request.body_source->rewind)) {
    return fail(HttpStage::kCreate, request.body ? "a request has one body: text or source"
                                                 : "a body source needs read and rewind");
  }
  for (const auto& h : request.headers) {
    // A token holds no colon, space or line end, so the name cannot spill into the value or the
    // next line.
    if (!IsToken(h.name)) return fail(HttpStage::kCreate, "invalid header name \"" + h.name + "\"");
    // A line end inside the value would end the header early and turn the rest into further header
    // lines.
    for (unsigned char c : h.value) {
      if (c == '\r' || c == '\n' || c == 0) {
        // The value may be a credential: never show it.
        return fail(HttpStage::kCreate, "invalid value for header \"" + h.name + "\"");
      }
    }
  }
  return Ok();
}

// Empty both for a direct connection and for a text that is not an http(s) URL.
std::string ProxyFromEnvironment(std::string_view text) {
  return ChooseProxy(text).proxy;
}

std::string ProxyTraceText(std::string_view text) {
  const ProxyChoice choice = ChooseProxy(text);
  if (!choice.parsed) return std::string();
  std::string out = choice.proxy.empty() ? "no proxy for " : "proxy for ";
  out += url::Redacted(text);
  out += ": ";
  if (!choice.proxy.empty()) {
    out += url::Redacted(choice.proxy);
    out += " (";
    out += choice.proxy_var;
    out += ")";
  } else if (choice.no_proxy_var != nullptr) {
    out += choice.no_proxy_var;
    out += " covers ";
    out += choice.host;
  } else {
    out += choice.secure ? "HTTPS_PROXY and https_proxy are not set"
                         : "HTTP_PROXY and http_proxy are not set";
  }
  return out;
}

// Other 3xx answers, such as 304, and redirects without a Location are left as final responses.
bool IsFollowedRedirect(int status, bool has_location) {
  return has_location &&
         (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
}

Result<HttpHops> HttpHops::Start(const HttpRequest& request, int max_redirects, HttpStage* stage) {
  Result<url::HttpUrl> parsed = url::ParseHttpUrl(request.url);
  if (!parsed) {
    const std::string& why = parsed.error().message();
    // What the scheme and host checks find is a send failure, as on a
    // redirect; anything else means the URL could not be read at all.
    if (why.starts_with("unsupported protocol scheme") || why == "no host in request URL") {
      if (stage) *stage = HttpStage::kSend;
      return Error(HttpSendErrorText(request.method, request.url, why));
    }
    if (stage) *stage = HttpStage::kCreate;
    return Error("invalid URL \"" + url::Redacted(request.url) + "\": " + why);
  }
  HttpHops hops;
  // Only the address is kept, so the request must outlive the hops and every pointer body() and
  // body_source() return.
  hops.request_ = &request;
  // Copied before the move below empties `parsed`. first_ stays as it is, as the origin that later
  // hops are compared with.
  hops.first_ = *parsed;
  hops.url_ = std::move(*parsed);
  hops.method_ = request.method;
  hops.max_redirects_ = max_redirects;
  return hops;
}

const std::string* HttpHops::body() const {
  return request_->body && !body_dropped_ ? &*request_->body : nullptr;
}

const HttpBodySource* HttpHops::body_source() const {
  return body_dropped_ ? nullptr : request_->body_source;
}

// Built anew from the caller's headers for each hop. The origin is compared with the first
// request's, not the previous hop's, so credentials left out on another origin return if a later
// hop leads back.
std::vector<HttpHeader> HttpHops::Headers() const {
  const bool same_origin = url::SameOrigin(url_, first_);
  std::vector<HttpHeader> out;
  bool caller_auth = false;
  for (const auto& h : request_->headers) {
    const bool auth = ascii::EqualFold(h.name, "Authorization");
    caller_auth = caller_auth || auth;
    if (!same_origin && (auth || ascii::EqualFold(h.name, "Cookie"))) continue;
    if (body_dropped_ &&
        (ascii::EqualFold(h.name, "Content-Type") || ascii::EqualFold(h.name, "Content-Length"))) {
      continue;
    }
    out.push_back(h);
  }
  // The user information in the first URL becomes Basic credentials, unless the caller gave an
  // Authorization header. It is decoded first, so "user:p%40ss" is encoded as "user:p@ss".
  if (same_origin && !caller_auth && !first_.userinfo.empty()) {
    out.push_back({"Authorization", "Basic " + Base64(url::PercentDecode(first_.userinfo))});
  }
  return out;
}

// Moves on to the next hop. The checks come before any change, so a refused redirect leaves the
// URL, method and count as they were.
Status HttpHops::Follow(int status, std::string_view location) {
  // With a limit of 10, ten redirects are followed and the eleventh is an error.
  if (redirects_ >= max_redirects_) {
    return Error("stopped after " + std::to_string(max_redirects_) + " redirects");
  }
  Result<url::HttpUrl> next = url::ResolveLocation(url_, location);
  if (!next) return std::move(next).error();
  if (url_.secure() && !next->secure()) {
    return Error("redirect from \"" + url_.ToString() + "\" to \"" + next->ToString() +
                 "\" refused: https is never redirected to http");
  }
  ++redirects_;
  // Only 303 changes the method; the other statuses repeat it with its body. Once dropped, the
  // body stays dropped for later hops.
  if (status == 303 && method_ != "HEAD") {
    method_ = "GET";
    body_dropped_ = true;
  }
  url_ = std::move(*next);
  // Comes after the state is updated, as HopTraceText reads the new URL and count.
  if (HttpTraceOn()) {
    TraceNote(HopTraceText(status));
    // Each hop is sent through the proxy its own URL calls for.
    if (std::string proxy = ProxyTraceText(url_.ToString()); !proxy.empty()) TraceNote(proxy);
  }
  return Ok();
}

std::string HttpHops::HopTraceText(int status) const {
  std::string out = "following redirect " + std::to_string(redirects_) + " of at most " +
                    std::to_string(max_redirects_) + " (" + std::to_string(status) + ") to " +
                    url::Redacted(url_.ToString());
  // body_dropped_ stays set on later hops, so the status is tested too; a 307 after a 303 does not
  // report the change again.
  if (body_dropped_ && status == 303) out += " as GET without body";
  // Uses the same sources and origin test as Headers(), so the two must be changed together for
  // the trace to stay true.
  bool has_auth = !first_.userinfo.empty();
  for (const auto& h : request_->headers)
    has_auth = has_auth || ascii::EqualFold(h.name, "Authorization");
  if (!has_auth) {
    out += ": no Authorization to carry";
  } else if (url::SameOrigin(url_, first_)) {
    out += ": Authorization kept (same origin as the first request)";
  } else {
    out += ": Authorization dropped (another origin)";
  }
  return out;
}

}  // namespace qf::platform
