// A TCP server that answers with raw bytes, for the faults an HTTP server
// library will not produce: broken framing, a body that stalls, trickles or
// never ends.
//
//   qf::test::RawServer server({.bytes = "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort"});
//   ... send to server.url() ...
//   EXPECT_EQ(server.requests(), 1);
//
// Every connection gets the same answer: once the request's head has come
// (the bytes up to the first empty line), `bytes` is written as given, then
// `repeat` again and again up to `repeat_bytes`, then `later` after
// `later_ms`; then the connection is closed, or held open without a further
// byte until the server is destroyed. It listens on 127.0.0.1 on a free port
// and serves one connection at a time from a background thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace qf::test {

class RawServer {
 public:
  struct Answer {
    std::string bytes = "";
    std::string repeat = "";
    uint64_t repeat_bytes = 0;
    std::string later = "";
    int later_ms = 0;
    bool hold_open = false;
  };

  explicit RawServer(Answer answer);
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  // "http://127.0.0.1:<port>", no trailing "/".
  std::string url() const;
  int requests() const { return requests_; }
  // Bytes of `repeat` written so far.
  uint64_t repeat_sent() const { return repeat_sent_; }
  // The last request as received: its head and whatever came with it.
  std::string last_request() const;

 private:
  bool Wait(int fd, short events);
  bool SendAll(int fd, const std::string& data);
  void Serve();

  Answer answer_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::atomic<uint64_t> repeat_sent_{0};
  mutable std::mutex mu_;
  std::string last_request_;
  std::thread thread_;
};

}  // namespace qf::test
