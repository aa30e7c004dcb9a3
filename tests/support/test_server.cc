#include "support/test_server.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace qf::test {

namespace {

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// httplib adds these to the request's headers itself.
bool IsPseudoHeader(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// A thread pool that counts the connections the server hands it: httplib
// enqueues one task per accepted socket.
class CountingPool : public httplib::ThreadPool {
 public:
  CountingPool(size_t threads, std::atomic<size_t>* counter)
      : httplib::ThreadPool(threads), counter_(counter) {}
  void enqueue(std::function<void()> fn) override {
    counter_->fetch_add(1);
    httplib::ThreadPool::enqueue(std::move(fn));
  }

 private:
  std::atomic<size_t>* counter_;
};

struct CertFiles {
  std::unique_ptr<TempDir> dir;
  std::string ca, cert, key;
};

void RunOrDie(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) {
    throw std::runtime_error("test certificate generation failed: " + command);
  }
}

// Made once per test process; the folder goes when the process ends.
const CertFiles& Certificates() {
  static const CertFiles files = [] {
    CertFiles made;
    CertFiles* f = &made;
    f->dir = std::make_unique<TempDir>();
    const std::string d = f->dir->path();
    f->ca = d + "/ca.pem";
    f->cert = d + "/server.pem";
    f->key = d + "/server.key";
    WriteFileOrDie(d + "/ext.cnf",
                   "subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                   "basicConstraints=CA:FALSE\n"
                   "keyUsage=critical,digitalSignature,keyEncipherment\n"
                   "extendedKeyUsage=serverAuth\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    RunOrDie("openssl req -x509" + ec + " -keyout '" + d + "/ca.key' -out '" + f->ca +
             "' -days 3 -subj /CN=quillforge-test-ca"
             " -addext basicConstraints=critical,CA:TRUE"
             " -addext keyUsage=critical,keyCertSign,cRLSign");
    RunOrDie("openssl req" + ec + " -keyout '" + f->key + "' -out '" + d +
             "/server.csr' -subj /CN=localhost");
    RunOrDie("openssl x509 -req -in '" + d + "/server.csr' -CA '" + f->ca + "' -CAkey '" + d +
             "/ca.key' -CAcreateserial -out '" + f->cert + "' -days 3 -extfile '" + d +
             "/ext.cnf'");
    return made;
  }();
  return files;
}

RecordedRequest Record(const httplib::Request& req) {
  RecordedRequest r;
  r.method = req.method;
  r.target = req.target;
  std::string_view t = req.target;
  if (size_t scheme = t.find("://"); scheme != std::string_view::npos && t.front() != '/') {
    size_t slash = t.find('/', scheme + 3);
    t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
  }
  size_t q = t.find('?');
  r.path = std::string(t.substr(0, q));
  if (q != std::string_view::npos) r.query = std::string(t.substr(q + 1));
  for (const auto& [name, value] : req.headers) {
    if (!IsPseudoHeader(name)) r.headers.emplace_back(name, value);
  }
  r.body = req.body;
  r.body_bytes = req.body.size();
  r.peer = req.remote_addr + ":" + std::to_string(req.remote_port);
  return r;
}

}  // namespace

// ---------------------------------------------------------------------------

bool RecordedRequest::HasHeader(std::string_view name) const {
  return HeaderCount(name) > 0;
}

std::string RecordedRequest::Header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (EqualFold(n, name)) return v;
  }
  return std::string();
}

size_t RecordedRequest::HeaderCount(std::string_view name) const {
  size_t count = 0;
  for (const auto& h : headers) count += EqualFold(h.first, name) ? 1 : 0;
  return count;
}

Reply Reply::Json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  return r;
}

Reply Reply::Text(int status, std::string body) {
  Reply r = Json(status, std::move(body));
  r.content_type = "text/plain";
  return r;
}

Reply Reply::Bytes(int status, std::string body) {
  Reply r = Json(status, std::move(body));
  r.content_type = "application/octet-stream";
  return r;
}

Reply Reply::Redirect(int status, const std::string& location) {
  Reply r;
  r.status = status;
  r.content_type = "text/plain";
  r.headers.emplace_back("Location", location);
  return r;
}

Reply& Reply::Header(std::string name, std::string value) {
  headers.emplace_back(std::move(name), std::move(value));
  return *this;
}

// ---------------------------------------------------------------------------

struct TestServer::Impl {
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  std::string scheme;
  int port = 0;
  std::atomic<size_t> connections{0};

  mutable std::mutex mu;
  std::vector<RecordedRequest> requests;
  std::map<std::string, std::deque<Reply>> once;
  std::deque<Reply> queue;
  std::map<std::string, Reply> standing;
  Handler handler;

  Reply Choose(const RecordedRequest& r) {
    std::unique_lock<std::mutex> lock(mu);
    requests.push_back(r);
    if (handler) {
      Handler h = handler;
      lock.unlock();
      return h(r);
    }
    const std::string keys[] = {r.method + " " + r.path, r.path};
    for (const auto& k : keys) {
      auto it = once.find(k);
      if (it != once.end() && !it->second.empty()) {
        Reply reply = std::move(it->second.front());
        it->second.pop_front();
        return reply;
      }
    }
    if (!queue.empty()) {
      Reply reply = std::move(queue.front());
      queue.pop_front();
      return reply;
    }
    for (const auto& k : keys) {
      auto it = standing.find(k);
      if (it != standing.end()) return it->second;
    }
    return Reply::Json(404, R"({"error":"not found"})");
  }

  uint64_t keep_body = UINT64_MAX;
  uint64_t pause_after = 0;
  int pause_ms = 0;
  std::atomic<bool> stopping{false};

  // A PUT: its body read as it comes, counted, kept up to keep_body.
  void ServeStreamed(const httplib::Request& req, httplib::Response& res,
                     const httplib::ContentReader& reader) {
    RecordedRequest r = Record(req);
    uint64_t keep = 0, after = 0;
    int ms = 0;
    {
      std::lock_guard<std::mutex> lock(mu);
      keep = keep_body;
      after = pause_after;
      ms = pause_ms;
    }
    bool paused = false;
    reader([&](const char* data, size_t len) {
      if (!paused && ms > 0 && r.body_bytes + len > after) {
        paused = true;
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!stopping && std::chrono::steady_clock::now() < end) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
      r.body_bytes += len;
      if (r.body.size() < keep) {
        r.body.append(data, static_cast<size_t>(std::min<uint64_t>(len, keep - r.body.size())));
      }
      return true;
    });
    ServeRecorded(std::move(r), res);
  }

  void Serve(const httplib::Request& req, httplib::Response& res) {
    ServeRecorded(Record(req), res);
  }

  void ServeRecorded(RecordedRequest recorded, httplib::Response& res) {
    Reply reply = Choose(recorded);
    if (reply.delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(reply.delay_ms));
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.headers.emplace(name, value);
    if (reply.no_length) {
      auto body = std::make_shared<std::string>(std::move(reply.body));
      const size_t limit = std::min(reply.cut_after.value_or(body->size()), body->size());
      res.set_content_provider(reply.content_type.c_str(),
                               [body, limit](size_t offset, httplib::DataSink& sink) {
                                 if (offset < limit) {
                                   sink.write(body->data() + offset, limit - offset);
                                 } else {
                                   sink.done();
                                 }
                                 return true;
                               });
      return;
    }
    if (reply.body_delay_ms == 0 && !reply.body_gate && !reply.cut_after) {
      if (!reply.body.empty() || reply.status != 204) {
        res.set_content(reply.body, reply.content_type.c_str());
      }
      return;
    }
    auto body = std::make_shared<std::string>(std::move(reply.body));
    const int body_delay = reply.body_delay_ms;
    const size_t limit = reply.cut_after.value_or(body->size());
    res.set_content_provider(body->size(), reply.content_type.c_str(),
                             [body, body_delay, gate = reply.body_gate, limit](
                                 size_t offset, size_t length, httplib::DataSink& sink) {
                               if (offset == 0 && body_delay > 0) {
                                 std::this_thread::sleep_for(std::chrono::milliseconds(body_delay));
                               }
                               if (offset == 0 && gate) gate->WaitFor(std::chrono::minutes(1));
                               if (offset >= limit) return false;  // drop the connection
                               size_t n = std::min(length, limit - offset);
                               sink.write(body->data() + offset, n);
                               return true;
                             });
  }
};

void Gate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool Gate::WaitFor(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return opened_.wait_for(lock, limit, [this] { return open_; });
}

TestServer::TestServer(Scheme scheme) : impl_(std::make_unique<Impl>()) {
  Impl* impl = impl_.get();
  if (scheme == Scheme::kHttps) {
    const CertFiles& certs = Certificates();
    impl->server = std::make_unique<httplib::SSLServer>(certs.cert.c_str(), certs.key.c_str());
    impl->scheme = "https";
  } else {
    impl->server = std::make_unique<httplib::Server>();
    impl->scheme = "http";
  }
  httplib::Server& s = *impl->server;
  s.new_task_queue = [impl] { return new CountingPool(8, &impl->connections); };
  s.set_keep_alive_max_count(1'000'000);
  s.set_keep_alive_timeout(3);
  // Each write goes out at once: with Nagle's algorithm the body, written
  // after the headers, would wait for the client's delayed acknowledgement
  // (some 40 ms per answer on a kept-alive connection).
  s.set_tcp_nodelay(true);
  // Every method and path comes to Serve (a pre-routing handler would run
  // before the request body has been read).
  auto serve = [impl](const httplib::Request& req, httplib::Response& res) {
    impl->Serve(req, res);
  };
  const std::string any = ".*";
  s.Get(any, serve).Post(any, serve).Patch(any, serve).Delete(any, serve);
  s.Put(any,
        [impl](const httplib::Request& req, httplib::Response& res,
               const httplib::ContentReader& reader) { impl->ServeStreamed(req, res, reader); });
  s.Options(any, serve);
  impl->port = s.bind_to_any_port("127.0.0.1");
  if (impl->port <= 0) throw std::runtime_error("test server: cannot bind to 127.0.0.1");
  impl->thread = std::thread([impl] { impl->server->listen_after_bind(); });
  // Wait until the accept loop runs, so a stop right away cannot race it.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

TestServer::~TestServer() {
  impl_->stopping = true;
  impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string TestServer::url() const {
  return impl_->scheme + "://127.0.0.1:" + std::to_string(impl_->port);
}

int TestServer::port() const {
  return impl_->port;
}

void TestServer::On(const std::string& key, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->standing[key] = std::move(reply);
}

void TestServer::Once(const std::string& key, Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->once[key].push_back(std::move(reply));
}

void TestServer::Enqueue(Reply reply) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->queue.push_back(std::move(reply));
}

void TestServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->handler = std::move(handler);
}

void TestServer::KeepBodyBytes(uint64_t bytes) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->keep_body = bytes;
}

void TestServer::PauseReading(uint64_t after_bytes, int ms) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->pause_after = after_bytes;
  impl_->pause_ms = ms;
}

std::vector<RecordedRequest> TestServer::requests() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests;
}

size_t TestServer::request_count() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.size();
}

RecordedRequest TestServer::last_request() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->requests.empty() ? RecordedRequest() : impl_->requests.back();
}

size_t TestServer::connections() const {
  return impl_->connections.load();
}

void TestServer::ClearRecords() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->requests.clear();
}

std::string TestServer::CaFile() {
  return Certificates().ca;
}

// ---------------------------------------------------------------------------

ForwardProxy::ForwardProxy(std::string upstream) : server_(std::make_unique<TestServer>()) {
  server_->SetHandler([upstream](const RecordedRequest& r) {
    httplib::Client client(upstream);
    client.set_decompress(true);
    httplib::Request out;
    out.method = r.method;
    out.path = r.query.empty() ? r.path : r.path + "?" + r.query;
    for (const auto& [name, value] : r.headers) {
      if (EqualFold(name, "Proxy-Connection") || EqualFold(name, "Connection") ||
          EqualFold(name, "Content-Length") || EqualFold(name, "Accept-Encoding")) {
        continue;
      }
      out.headers.emplace(name, value);
    }
    out.body = r.body;
    httplib::Result res = client.send(out);
    if (!res) return Reply::Text(502, "proxy: upstream failed: " + httplib::to_string(res.error()));
    Reply reply;
    reply.status = res->status;
    reply.body = res->body;
    reply.content_type = res->get_header_value("Content-Type");
    for (const auto& [name, value] : res->headers) {
      if (EqualFold(name, "Content-Length") || EqualFold(name, "Transfer-Encoding") ||
          EqualFold(name, "Connection") || EqualFold(name, "Content-Encoding") ||
          EqualFold(name, "Content-Type") || EqualFold(name, "Keep-Alive")) {
        continue;
      }
      reply.headers.emplace_back(name, value);
    }
    return reply;
  });
}

ForwardProxy::~ForwardProxy() = default;

std::string ForwardProxy::url() const {
  return server_->url();
}

std::vector<RecordedRequest> ForwardProxy::requests() const {
  return server_->requests();
}

}  // namespace qf::test
