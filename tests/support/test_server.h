// Local HTTP(S) servers for the tests: a recording server that stands in for
// the service or the update endpoint, and a small forward proxy.
//
//   qf::test::TestServer server;                       // http://127.0.0.1:<port>
//   server.On("/v1/posts", Reply::Json(200, R"({"data":[]})"));
//   server.Once("/v1/posts", Reply::Json(429, "slow down"));  // first request only
//   ... run the program with --base-url server.url() ...
//   auto reqs = server.requests();                     // everything received
//   EXPECT_EQ(reqs[0].query, "limit=10");
//   EXPECT_EQ(server.connections(), 1u);               // TCP connections accepted
//   server.KeepBodyBytes(64);                          // a PUT's body: count it, keep 64 bytes
//
// How a reply is chosen for a request, first match wins:
//   1. the handler given to SetHandler;
//   2. the queue of Once(key, ...) replies for the request's key;
//   3. the queue of Enqueue(...) replies (any path);
//   4. the standing reply of On(key, ...);
//   5. 404 with the body {"error":"not found"}.
// A key is "METHOD /raw/path" or just "/raw/path" (the former is tried
// first). Paths are matched as they arrived, still percent-escaped
// ("/v1/posts/a%2Fb%20c") and without the query.
//
// Servers listen on 127.0.0.1 on a free port, serve from background threads
// and stop in the destructor. They keep idle connections open for a few
// seconds; destroy HTTP clients that talk to a server before the server so
// that it stops at once. Replies with a text or JSON content type may be
// compressed when the client offers it, as real servers do.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qf::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct RecordedRequest {
  std::string method;
  std::string target;  // as on the request line: "/v1/posts?x=1", or an absolute URI at a proxy
  std::string path;    // the target's path, still escaped; for an absolute URI, its path part
  std::string query;   // the raw query without "?"; empty when there is none
  HeaderList headers;  // in arrival order; headers with an empty value are not kept
  std::string body;    // a PUT's: at most KeepBodyBytes of it
  // The body's length as received, also what was not kept (and for a PUT
  // cut short, what came before the connection went).
  uint64_t body_bytes = 0;
  std::string peer;  // "address:port" of the client's end of the connection

  // Header look-up, names matched without regard to case.
  bool HasHeader(std::string_view name) const;
  std::string Header(std::string_view name) const;  // first value, or ""
  size_t HeaderCount(std::string_view name) const;
};

// A signal from the test to a server thread, given once: a reply that holds
// its body back (Reply::body_gate) waits for it, so that a test can look at
// what the program does between the headers and the body for as long as it
// takes, rather than for a fixed time.
class Gate {
 public:
  void Open();
  // True once Open() was called; false when `limit` passed first.
  bool WaitFor(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct Reply {
  int status = 200;
  HeaderList headers;  // added to the response as given
  std::string body;
  std::string content_type = "application/json";
  int delay_ms = 0;       // wait before sending anything
  int body_delay_ms = 0;  // send the headers, then wait this long before the body
  // Send the headers, then the body once this gate is opened (or, should the
  // test never open it, after a minute).
  std::shared_ptr<Gate> body_gate;
  // Send only this many bytes of the body, then drop the connection. The
  // Content-Length header still announces the whole body.
  std::optional<size_t> cut_after;
  // Send no Content-Length and no chunked framing: the body ends where the
  // server closes the connection (after cut_after bytes when that is set),
  // so a cut looks like a complete answer.
  bool no_length = false;

  static Reply Json(int status, std::string body);
  static Reply Text(int status, std::string body);                 // text/plain
  static Reply Bytes(int status, std::string body);                // application/octet-stream
  static Reply Redirect(int status, const std::string& location);  // Location header, empty body
  Reply& Header(std::string name, std::string value);              // adds a header; chainable
};

// What SetHandler receives and returns.
using Handler = std::function<Reply(const RecordedRequest&)>;

class TestServer {
 public:
  enum class Scheme { kHttp, kHttps };

  // kHttps serves a certificate for 127.0.0.1 and localhost signed by the
  // test CA in CaFile(); clients trust it only when told to.
  explicit TestServer(Scheme scheme = Scheme::kHttp);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>", no trailing "/".
  std::string url() const;
  int port() const;

  void On(const std::string& key, Reply reply);    // standing reply; replaces an earlier one
  void Once(const std::string& key, Reply reply);  // queued, used once, in order
  void Enqueue(Reply reply);                       // queued for any path
  void SetHandler(Handler handler);                // overrides everything else

  // A PUT's body is read piece by piece as it arrives, as a file upload's
  // would be. Only its first `bytes` are kept in RecordedRequest::body (all
  // of it unless told), so a test can send gigabytes; body_bytes counts all.
  void KeepBodyBytes(uint64_t bytes);
  // Stops reading a PUT's body for `ms` once `after_bytes` of it have come
  // (the socket buffers fill and the sender stalls), then reads on. A
  // server being destroyed stops the pause at once.
  void PauseReading(uint64_t after_bytes, int ms);

  std::vector<RecordedRequest> requests() const;  // in arrival order
  size_t request_count() const;
  RecordedRequest last_request() const;  // an empty record when none arrived
  // TCP connections accepted so far (TLS handshakes that failed included).
  size_t connections() const;
  void ClearRecords();  // forgets requests; the connection count stays

  // PEM file of the CA that signed the HTTPS certificate: the value for
  // SSL_CERT_FILE. Created on first use, removed when the test process ends.
  static std::string CaFile();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// An HTTP forward proxy for plain http:// URLs (no CONNECT): it takes
// requests in absolute form ("GET http://any.host/path HTTP/1.1"), records
// them, and forwards each one to `upstream` (for example a TestServer's
// url()) whatever host the URI names, keeping the method, path, query,
// headers (Host included) and body; the upstream's answer is relayed back.
class ForwardProxy {
 public:
  explicit ForwardProxy(std::string upstream);
  ~ForwardProxy();
  ForwardProxy(const ForwardProxy&) = delete;
  ForwardProxy& operator=(const ForwardProxy&) = delete;

  std::string url() const;  // "http://127.0.0.1:<port>"
  std::vector<RecordedRequest> requests() const;

 private:
  std::unique_ptr<TestServer> server_;
};

}  // namespace qf::test
