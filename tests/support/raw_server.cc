#include "support/raw_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <vector>

namespace qf::test {

RawServer::RawServer(Answer answer) : answer_(std::move(answer)) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    throw std::runtime_error("raw server: cannot listen on 127.0.0.1");
  }
  port_ = ntohs(addr.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

RawServer::~RawServer() {
  stop_ = true;
  thread_.join();
  ::close(fd_);
}

std::string RawServer::url() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

std::string RawServer::last_request() const {
  std::lock_guard<std::mutex> lock(mu_);
  return last_request_;
}

// Waits until `fd` is ready for `events` or the server stops; false when
// stopping.
bool RawServer::Wait(int fd, short events) {
  pollfd p{fd, events, 0};
  while (!stop_) {
    if (::poll(&p, 1, 50) > 0) return true;
  }
  return false;
}

bool RawServer::SendAll(int fd, const std::string& data) {
  for (size_t off = 0; off < data.size();) {
    if (!Wait(fd, POLLOUT)) return false;
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

void RawServer::Serve() {
  std::vector<int> held;
  while (Wait(fd_, POLLIN)) {
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    std::string request;
    char buf[4096];
    while (request.find("\r\n\r\n") == std::string::npos && Wait(c, POLLIN)) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      last_request_ = request;
    }
    ++requests_;
    bool open = SendAll(c, answer_.bytes);
    if (open && !answer_.repeat.empty()) {
      while (repeat_sent_ < answer_.repeat_bytes && (open = SendAll(c, answer_.repeat))) {
        repeat_sent_ += answer_.repeat.size();
      }
    }
    if (open && !answer_.later.empty()) {
      const auto until =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_.later_ms);
      while (!stop_ && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      SendAll(c, answer_.later);
    }
    if (answer_.hold_open) {
      held.push_back(c);
    } else {
      ::shutdown(c, SHUT_RDWR);
      ::close(c);
    }
  }
  for (int c : held) ::close(c);
}

}  // namespace qf::test
