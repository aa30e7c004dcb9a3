// HTTP and HTTPS exchanges, one at a time.
//
// Behaviour every implementation keeps (libcurl on Linux, WinHTTP on Windows):
//
// - TLS certificates are always verified; there is no way to turn that off.
//   On Linux SSL_CERT_FILE / SSL_CERT_DIR name the trusted CA file / folder
//   when set (they replace the system's default store).
// - Only http:// and https:// URLs are fetched, also on redirects.
// - Redirects are followed by portable code (HttpHops below), the same on
//   every platform; the platform's own redirect handling is switched off. A
//   301, 302, 303, 307 or 308 answer with a Location header is followed, at
//   most HttpClientOptions::max_redirects times; one more is a send failure
//   ("stopped after 10 redirects"). Every other answer, 3xx included, is the
//   final one.
//   - The Location's bytes are taken as UTF-8; bytes that cannot stand in a
//     URL are escaped ("%C3%A9"), and the reference is resolved against the
//     URL that answered (RFC 3986 section 5: "?q=1", "../x", "#s", "//host/x"
//     and the rest). The resolved path is sent as built: its dot segments are
//     gone with the resolution; the fragment is never sent.
//   - 301, 302, 307 and 308 send the same method, body and headers again; 303
//     turns every method but HEAD into GET, without body and Content-Type.
//   - The "Authorization" and "Cookie" headers a caller gives, and the
//     credentials written in the first URL, are sent only to the first URL's
//     origin (scheme, host and port): a redirect to another host, port or
//     scheme goes on without them, and a later redirect back gets them again.
//   - A redirect from https to http is never followed: a send failure naming
//     both URLs. So is a redirect to another scheme (ftp:, file:, ...), to a
//     URL without a host, with a "%" in its host, or with an invalid port,
//     and a Location that is empty, longer than 64 KiB or holds a NUL byte.
// - Proxies come from the environment: for an https URL HTTPS_PROXY, else
//   https_proxy; for an http URL HTTP_PROXY, else http_proxy (the upper-case
//   name wins when both are set and non-empty). NO_PROXY, else no_proxy, is a
//   comma-separated list of host names or IP addresses that go direct; a
//   name also covers its subdomains ("example.com" and ".example.com" both
//   match api.example.com); "*" means every host; ports are ignored. Loopback addresses get no
//   exemption of their own. Every hop is sent through the proxy its own URL
//   calls for: a redirect to a host that NO_PROXY names goes direct, and one
//   from such a host to another goes through the proxy.
// - Compressed answers (gzip, deflate, ...) are accepted and decoded. The
//   body of a redirect being followed is never decoded: a compressed one is
//   not read at all (its connection is closed), a plain one is read raw and
//   dropped, 64 KiB of it at most (past that the connection is closed), and
//   within the exchange's time-out.
// - HttpClientOptions::max_body_bytes bounds the final response's body as
//   decoded, whether it is kept in HttpResponse::body or handed to
//   body_sink: the byte past the limit is never taken, and Send fails.
// - Every request says who sends it: "User-Agent: quillforge/1.0.0 (linux;
//   x86_64)" on Linux, "(windows; x64)" on Windows (UserAgent(); the name and
//   version are the build settings). It is put in front of the caller's
//   headers unless the caller gives a User-Agent of its own.
// - Nothing else is added to the caller's headers beyond what HTTP itself
//   needs: Host, Content-Length for a body, "Accept: */*" and
//   Accept-Encoding (and "Authorization: Basic" for credentials written in
//   the URL). No "Expect: 100-continue" and no default Content-Type are
//   sent.
// - The path is sent exactly as built: "%2F" stays "%2F", "/../" is not
//   collapsed. Bytes that cannot stand in a URL (control characters, space,
//   DEL, non-ASCII) are escaped as "%XX" with upper-case hex; the fragment is
//   not sent.
// - One HttpClient keeps its connections open between Send calls and reuses
//   them, so a run of requests to one server uses one TCP connection.
// - HttpClientOptions::timeout_ms bounds each whole exchange: connecting,
//   every redirect, waiting for the headers and reading the whole body. It
//   is checked while a body is being decoded too, not only between network
//   reads, so a small compressed answer that unpacks slowly cannot outlast it.
// - HttpClientOptions::stall_timeout_ms bounds the time in which nothing
//   moves: the exchange fails with ErrorKind::kTimeout once no byte has been
//   sent or received for that long (connecting included). With timeout_ms 0
//   it lets an upload of any size finish on a slow line while a dead one is
//   still given up.
// - A request body may come from an HttpBodySource (a file being uploaded)
//   instead of HttpRequest::body: it is read piece by piece as it goes out,
//   at most kBodyPiece bytes at a time, so memory never grows with its size.
//   Content-Length is its size; no "Expect: 100-continue" and no chunked
//   framing are used. The source is rewound before every hop that sends the
//   body (301, 302, 307 and 308 send it whole again, from its first byte;
//   303 drops it as above) and whenever the backend must start the body
//   again on a fresh connection. HttpRequest::on_body_sent tells, as the
//   connection accepts the bytes, how many of them have gone out on this
//   hop. The debug trace shows the body's size, never its bytes.
//
// Errors. Send fails at one of three stages (HttpStage):
// - kCreate: the request could not be built: an empty or invalid method, a URL
//   that cannot be parsed, a header name or value holding CR, LF or NUL.
//   Text: a description of what is wrong, e.g.
//     invalid URL "http://x:99999": invalid port "99999"
// - kSend: nothing usable came back: connecting, proxy, TLS, a time-out before
//   the final response's headers arrived, too many redirects, a redirect
//   refused, an unsupported scheme. Text: the method as given, a space, the
//   URL in double quotes, a colon, a space, the description:
//     GET "https://api.example.com/v1/posts": Failed to connect to ...
//     GET "https://a.example/x": redirect from "https://a.example/x" to
//       "http://b.example/x" refused: https is never redirected to http
//     GET "http://a.example/x": redirect to "ftp://a.example/x": unsupported
//       protocol scheme "ftp"
// - kReadBody: the final response's headers arrived but its body could not be
//   read whole: the connection dropped, the body was shorter than its
//   Content-Length, the time-out ran out while the body was arriving, the
//   decoded body grew past max_body_bytes (text: BodyTooLargeText), or the
//   caller's body_sink / on_response returned an error (that error is
//   returned unchanged). Text: the description alone.
// - kSource: the request's HttpBodySource failed: its rewind or read
//   returned an error (returned unchanged), or it gave fewer bytes than its
//   size ("the request body ended after N of its M bytes"). Never worth
//   sending again as it is.
// Time-outs at either stage carry ErrorKind::kTimeout; a stall (no byte
// moved for stall_timeout_ms) too, with the text StallText gives. A password written in
// a URL is shown as "xxxxx" in every message.
//
// Nothing here is loaded or initialised before the first Send: on Linux
// libcurl is opened with dlopen then, so commands that send nothing never
// pay for it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/result.h"
#include "base/url.h"

namespace qf::platform {

struct HttpHeader {
  std::string name;
  std::string value;
};

// What the response, as received so far, looks like: the final response's
// status and headers (those of redirects are not kept).
struct HttpResponse {
  int status = 0;
  std::vector<HttpHeader> headers;  // in arrival order, names as received
  std::string body;                 // empty when HttpRequest::body_sink was set

  // The first value of the header `name`, matched without regard to case; the
  // empty text when there is none.
  std::string Header(std::string_view name) const;
  // Whether the header is present at all (possibly with an empty value).
  bool HasHeader(std::string_view name) const;
};

// A request body read piece by piece as it goes out: a file upload.
struct HttpBodySource {
  // The body's length, sent as Content-Length; exactly this many bytes are
  // asked for, in all, between two rewinds.
  uint64_t size = 0;
  // Back to the first byte. Called before every hop or fresh start that
  // sends the body, the first one included. An error stops the exchange
  // (stage kSource).
  std::function<Status()> rewind;
  // Up to `n` (at most kBodyPiece) next bytes into `data`; returning 0
  // before `size` bytes have come is an error of the exchange (stage
  // kSource), as is an error returned here (returned unchanged). A source
  // that can tell that its bytes changed under it (a file that grew or
  // shrank while it was sent) returns an error.
  std::function<Result<size_t>(char* data, size_t n)> read;
};

// The largest piece a backend reads from an HttpBodySource at once.
inline constexpr size_t kBodyPiece = 256 * 1024;

// Told of the final answer's body while it arrives, when its length is
// stated and it is kept whole (HttpRequest::body_watcher): where it will
// stand, as it grows, and when it stops growing. All on the sending thread.
class BodyWatcher {
 public:
  // The body will stand at `data`, `length` bytes, once whole; none of it
  // is in yet, and its memory stays where it is until End.
  virtual void Begin(const char* data, size_t length) = 0;
  // Its first `size` bytes are in.
  virtual void Grew(size_t size) = 0;
  // It stops growing: `whole` when all `length` bytes came. Its memory may
  // move or go once this returns. End(false) also drops what a watcher
  // kept of a body before (a new exchange begins).
  virtual void End(bool whole) = 0;

 protected:
  ~BodyWatcher() = default;
};

struct HttpRequest {
  std::string method = "GET";  // sent as given ("GET", "POST", "PATCH", ...)
  std::string url;             // absolute http:// or https:// URL
  // Sent in this order, exactly as given. An empty value sends the header
  // with an empty value.
  std::vector<HttpHeader> headers;
  // The request body. nullopt: no body. An empty text is an empty body
  // (Content-Length: 0).
  std::optional<std::string> body;
  // Optional, instead of `body` (setting both fails at kCreate): a body
  // streamed from its source, which must outlive Send.
  const HttpBodySource* body_source = nullptr;
  // Optional, with body_source: called with the bytes of the body the
  // connection has accepted so far on this hop (it starts again at 0 when
  // the body is sent again), on the sending thread, whenever that grows.
  std::function<void(uint64_t sent)> on_body_sent;
  // Whether the debug trace (http_trace.h) shows the body itself, not only
  // its size: set for the API's requests.
  bool trace_body = false;

  // Optional. Called once, when the final response's status and headers are
  // known and before any byte of its body; `head.body` is empty. An error
  // stops the exchange and Send returns it (stage kReadBody).
  std::function<Status(const HttpResponse& head)> on_response;
  // Optional. When set, the body of the final response is handed over piece
  // by piece as it arrives instead of being kept in HttpResponse::body. An
  // error stops the exchange and Send returns it (stage kReadBody). A body
  // cut short (fewer bytes than Content-Length) fails Send at kReadBody after
  // the pieces received so far have been handed over.
  std::function<Status(std::string_view chunk)> body_sink;
  // Optional. Work to do while the answer is awaited: called on the sending
  // thread once the request has gone out (on Linux possibly while the
  // connection is still being made), at most once per hop, and not at all
  // when the exchange ends before it could be. Its time counts toward the
  // time-out.
  std::function<void()> while_waiting;
  // Optional, without body_sink: told of the final answer's body as it
  // arrives; must outlive Send.
  BodyWatcher* body_watcher = nullptr;
};

enum class HttpStage {
  kCreate,    // the request was refused before anything was sent
  kSend,      // no final response headers
  kReadBody,  // headers received, body not read whole
  kSource,    // the request's HttpBodySource failed
};

struct HttpClientOptions {
  // Overall limit for one exchange (all redirects and the whole body
  // included); 0 means no limit.
  int64_t timeout_ms = 30'000;
  int max_redirects = 10;
  // Largest body of the final response, counted after decoding; 0 means no
  // limit. The default is the limit on one answer of the service.
  uint64_t max_body_bytes = kSizeLimits.api_response;
  // Longest time in which no byte is sent or received, connecting
  // included, before the exchange fails with ErrorKind::kTimeout; 0 means
  // no limit.
  int64_t stall_timeout_ms = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;

  // Performs one exchange. Any status code is a success here: status
  // handling is the caller's. On failure, *failed_stage (when given) says
  // at which stage it failed.
  virtual Result<HttpResponse> Send(const HttpRequest& request,
                                    HttpStage* failed_stage = nullptr) = 0;
};

// A fresh client with its own connection pool. Cannot fail; a platform
// without HTTP support gives a client whose Send fails with
// ErrorKind::kUnsupported.
std::unique_ptr<HttpClient> NewHttpClient(const HttpClientOptions& options = {});

// Lets the HTTP library go while no client is alive: on Linux libcurl is
// closed, and with it the libraries it loaded (some 4 MB that a large answer's
// parse can use); the next Send loads it again. Nothing on Windows.
void ReleaseHttp();

// The User-Agent text of every request: the program's name, "/", its
// version, and the platform in parentheses.
std::string UserAgent();

// --- Shared by the implementations -------------------------------------

// The platform part of UserAgent(), "linux; x86_64" or "windows; x64"
// (platform_tag_posix.cc, platform_tag_win32.cc).
extern const std::string_view kPlatformTag;

// The backend's own client (http_curl.cc, http_winhttp.cc); NewHttpClient
// (http_agent.cc) wraps it to add the User-Agent.
std::unique_ptr<HttpClient> NewBackendHttpClient(const HttpClientOptions& options);

// The proxy URL for `url` from the environment, as described above, or the
// empty text for a direct connection (no proxy set, or NO_PROXY matches).
std::string ProxyFromEnvironment(std::string_view url);

// The debug trace's account of that choice for `url` (http_trace.h):
//   proxy for <url>: <proxy> (HTTPS_PROXY)
//   no proxy for <url>: NO_PROXY covers api.example.com
//   no proxy for <url>: HTTP_PROXY and http_proxy are not set
// with passwords in either URL hidden; empty for a URL that is not http(s).
std::string ProxyTraceText(std::string_view url);

// Checks a request before anything is sent: kCreate errors for what cannot
// be built, kSend errors (with the method and URL) for a scheme other than
// http/https or a URL without a host. Sets *stage on failure.
Status ValidateHttpRequest(const HttpRequest& request, HttpStage* stage);

// The text of a kSend error: `GET "url": description`, with a password in
// the URL's user information replaced by "xxxxx".
std::string HttpSendErrorText(std::string_view method, std::string_view url,
                              std::string_view description);

// The description of a stall time-out: "nothing sent or received for 30 s"
// ("for 250 ms" under a second).
std::string StallText(int64_t stall_timeout_ms);

// The portable side of sending an HttpBodySource: each backend reads the
// body through it, so that the counting, the pieces and the errors are the
// same everywhere.
class BodyPump {
 public:
  explicit BodyPump(const HttpBodySource& source) : source_(&source) {}

  uint64_t size() const { return source_->size; }
  // Bytes handed out since the last Rewind.
  uint64_t handed() const { return handed_; }
  // Rewinds the source and starts counting again.
  Status Rewind();
  // Up to `n` next bytes (at most kBodyPiece, and never past the size);
  // 0 once the whole body has been handed out. An error: the source's,
  // unchanged, or "the request body ended after N of its M bytes" for a
  // source that gave 0 too early. Every error is kept in failure() too.
  Result<size_t> Read(char* data, size_t n);
  // The error that stopped the body, when one did.
  const std::optional<Error>& failure() const { return failure_; }

  // How writing the whole body (Write) ended.
  enum class Written {
    kWhole,
    kSourceFailed,  // failure() tells why
    kWriteFailed,   // `write` said so (the backend keeps its code)
    kNothingTaken,  // `write` took no byte of a piece: the connection is gone
  };
  // Writes the rest of the body, piece after piece, each piece whole through
  // `write` (which returns false on failure, else sets the bytes it took),
  // telling `on_sent` (when set) the bytes the connection has taken so far.
  Written Write(const std::function<bool(const char* data, size_t size, size_t* taken)>& write,
                const std::function<void(uint64_t sent)>& on_sent);

 private:
  const HttpBodySource* source_;
  uint64_t handed_ = 0;
  std::optional<Error> failure_;
};

// The longest body whose length WinHTTP states itself (its DWORD total
// length, less the value that means "none given").
inline constexpr uint64_t kWinHttpMaxStatedLength = 0xFFFFFFFEu;

// The total length WinHTTP is given for a streamed body of `size` bytes, or
// 0 when the client states "Content-Length" itself instead: for an empty
// body (WinHTTP sends no length for one) and for one past
// kWinHttpMaxStatedLength.
uint32_t WinHttpStatedLength(uint64_t size);

// The Content-Length header a WinHTTP request adds itself, or nothing:
// WinHTTP states the length of a non-empty body of at most
// kWinHttpMaxStatedLength bytes, and no length at all for an empty one. A
// streamed body of `streamed_size` bytes (when `streamed`) gets its length
// when WinHTTP does not state it; a request with no body, "0" when its
// method is POST, PUT or PATCH; an empty body, "0".
std::optional<std::string> WinHttpContentLength(std::string_view method, const std::string* body,
                                                bool streamed, uint64_t streamed_size);

// The description of a time-out: the stall's (StallText) when a stall
// time-out is set and the exchange's own deadline has not come (nor the
// timer that closes a request at it), else `deadline_text`.
std::string TimeOutText(int64_t stall_timeout_ms, bool deadline_reached,
                        std::string_view deadline_text);

// The longest one wait for the network may take: what is left of the
// exchange's time-out (`left_ms`, at least 1 ms), and no longer than the
// stall time-out when there is one (`stall_ms` > 0).
int64_t WaitLimitMs(int64_t left_ms, int64_t stall_ms);

// Whether an answer is a redirect that an exchange follows: 301, 302, 303,
// 307 or 308 with a Location header.
bool IsFollowedRedirect(int status, bool has_location);

// The hops of one exchange: the request, then each redirect it follows, with
// the rules above. Both implementations send hop after hop through it.
class HttpHops {
 public:
  // Starts with the request's own URL; a kCreate error (with *stage set) for
  // a URL that cannot be parsed, kSend for a scheme other than http/https or
  // no host. Call after ValidateHttpRequest; `request` must outlive this.
  static Result<HttpHops> Start(const HttpRequest& request, int max_redirects, HttpStage* stage);

  // What to send for the current hop.
  const std::string& method() const { return method_; }
  const url::HttpUrl& url() const { return url_; }
  const std::string* body() const;  // nullptr: no body
  // The request's body source when this hop sends it; nullptr otherwise.
  const HttpBodySource* body_source() const;
  // The caller's headers in order, less those this hop must not carry, and
  // the Basic credentials of the first URL's user information at its origin.
  std::vector<HttpHeader> Headers() const;

  // Moves on to the target of a followed redirect (IsFollowedRedirect). The
  // error holds the description of a kSend failure: too many redirects, or
  // a target refused.
  // With the debug trace on (http_trace.h), it notes the hop.
  Status Follow(int status, std::string_view location);

 private:
  std::string HopTraceText(int status) const;

  const HttpRequest* request_ = nullptr;
  url::HttpUrl first_, url_;
  std::string method_;
  bool body_dropped_ = false;
  int redirects_ = 0;
  int max_redirects_ = 0;
};

// The pump of the current hop's streamed body, rewound to its first byte
// (`pump` stays empty when the hop sends none). A failed rewind is the
// source's error, at stage kSource.
Status StartBodyPump(const HttpHops& hops, std::optional<BodyPump>& pump, HttpStage* stage);

// The text of the kReadBody error for a body past `max_body_bytes`:
// "response larger than 512 MiB".
std::string BodyTooLargeText(uint64_t max_body_bytes);

// The body of a final response as it arrives, held so that its memory never
// passes its size by more than one block (64 MiB), whatever its length or
// encoding claims: the pieces fill one text up to a block's size, then
// blocks of their own, which Take joins into one text, giving each block
// back as soon as it is copied. A text grown the usual way doubles, and for
// a moment holds its old and its new copy: near a limit of 512 MiB that was
// a gigabyte. The first text's room is made once, from the length the
// answer tells (Reserve) or, for a body of unknown length, a whole block
// once it passes a megabyte, and asked for in large pages: a body of up to
// a block is never copied to grow, and its pages are taken as it is written.
class BodyBuffer {
 public:
  static constexpr size_t kBlock = size_t{64} << 20;

  BodyBuffer() = default;
  ~BodyBuffer();
  BodyBuffer(const BodyBuffer&) = delete;
  BodyBuffer& operator=(const BodyBuffer&) = delete;

  // Who is told of the body as it arrives, once its room is made for its
  // stated length (Reserve); nobody when null.
  // A body it was told of before (an earlier answer's) is dropped.
  void Watch(BodyWatcher* watcher) {
    watcher_ = watcher;
    if (watcher_ != nullptr) watcher_->End(false);
  }
  // Makes room ahead for a body said to be `bytes` long (at most a block).
  void Reserve(uint64_t bytes);
  void Append(std::string_view piece);
  uint64_t size() const { return size_; }
  // The whole body; the buffer is empty afterwards.
  std::string Take();

 private:
  // The watcher's body ends (whole or not) before the buffer moves or goes.
  void EndWatch(bool whole);

  BodyWatcher* watcher_ = nullptr;
  uint64_t watched_ = 0;                         // the stated length of the body watched, or 0
  std::string head_;                             // the first block's worth
  std::vector<std::unique_ptr<char[]>> blocks_;  // each kBlock bytes
  size_t last_used_ = 0;                         // bytes in blocks_.back()
  uint64_t size_ = 0;
};

// Adds one line of a response head to `headers`: "Name: value" (the value
// without its surrounding spaces and tabs), or an obsolete folded line
// (starting with a space or tab) joined with one space to the header before
// it. A line without a colon is skipped. Returns the header the line added,
// or nullptr when it added none.
const HttpHeader* AddHeaderLine(std::vector<HttpHeader>& headers, std::string_view line);

// The headers of a raw response head ("HTTP/1.1 200 OK\r\nName: value\r\n..."):
// its status line skipped, every other line through AddHeaderLine.
std::vector<HttpHeader> ParseResponseHead(std::string_view text);

// Whether a raw response head ends inside its Location line: it does not end
// with a line break, and its last line is the Location header. WinHTTP under
// Wine hands over the head only up to a NUL byte, so a Location holding one
// arrives cut short, with whatever followed it gone; the client then refuses
// it as holding a NUL byte (url::kLocationNulText), as everywhere else.
bool HeadCutInLocation(std::string_view text);

// The bytes of a header block as they came over the wire, from the UTF-16
// text WinHTTP gives: it widens every byte to one character, through Latin-1
// or the Windows-1252 code page, so "é" sent as UTF-8 (C3 A9) arrives as
// "Ã©". Narrowing each character back gives the bytes again, which are then
// read as UTF-8 like on every platform. A character that no byte gives (a
// system that converted otherwise) is kept as UTF-8; a lone surrogate becomes
// U+FFFD.
std::string HeaderBytesFromWide(std::u16string_view text);

}  // namespace qf::platform
