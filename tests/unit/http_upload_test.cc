// A request body streamed from a source (a file upload) through the platform
// HTTP layer: what goes on the wire, redirects that send it again, a source
// that fails or ends early, and the stall time-out. The file underneath:
// InputFile.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/http.h"
#include "support/raw_server.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::platform {
namespace {

using test::Reply;
using test::ScopedEnv;
using test::TestServer;

std::string Pattern(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  return s;
}

// A source over a text, counting its rewinds and the largest piece asked for.
struct TextSource {
  explicit TextSource(std::string text) : bytes(std::move(text)) {
    source.size = bytes.size();
    source.rewind = [this] {
      ++rewinds;
      at = 0;
      return Ok();
    };
    source.read = [this](char* data, size_t n) -> Result<size_t> {
      largest_ask = std::max(largest_ask, n);
      n = std::min(n, bytes.size() - at);
      bytes.copy(data, n, at);
      at += n;
      return n;
    };
  }
  std::string bytes;
  size_t at = 0;
  int rewinds = 0;
  size_t largest_ask = 0;
  HttpBodySource source;
};

class HttpUploadTest : public ::testing::Test {
 protected:
  ScopedEnv p1_{"HTTP_PROXY", nullptr}, p2_{"http_proxy", nullptr};
  TestServer server;
};

TEST_F(HttpUploadTest, StreamsTheWholeBodyWithItsLengthAndNothingElse) {
  TextSource body(Pattern((5 << 20) + 17));
  server.On("PUT /up", Reply::Json(200, R"({"ok":true})"));
  auto client = NewHttpClient({.timeout_ms = 0, .stall_timeout_ms = 10'000});
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url() + "/up";
  req.headers = {{"Content-Type", "video/mp4"}};
  req.body_source = &body.source;
  std::vector<uint64_t> sent;
  req.on_body_sent = [&](uint64_t n) { sent.push_back(n); };
  auto r = client->Send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, R"({"ok":true})");

  auto got = server.last_request();
  EXPECT_EQ(got.method, "PUT");
  EXPECT_TRUE(got.body == body.bytes) << "the body differs";
  std::vector<std::string> names;
  for (const auto& [name, value] : got.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Accept-Encoding", "Content-Length",
                                             "Content-Type", "Host", "User-Agent"}));
  EXPECT_EQ(got.Header("Content-Length"), std::to_string(body.bytes.size()));
  EXPECT_EQ(got.Header("Content-Type"), "video/mp4");
  EXPECT_EQ(body.rewinds, 1);
  EXPECT_LE(body.largest_ask, kBodyPiece);  // memory does not grow with the body
  ASSERT_FALSE(sent.empty());
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
  EXPECT_EQ(sent.back(), body.bytes.size());
  EXPECT_GT(sent.size(), 1u);

  // Another method, and an empty body, keep the same framing.
  TextSource empty("");
  req.method = "POST";
  req.body_source = &empty.source;
  ASSERT_TRUE(client->Send(req));
  EXPECT_EQ(server.last_request().method, "POST");
  EXPECT_EQ(server.last_request().Header("Content-Length"), "0");
  EXPECT_EQ(server.last_request().body_bytes, 0u);
}

TEST_F(HttpUploadTest, RedirectsSendTheWholeBodyAgainBut303DropsIt) {
  const std::string bytes = Pattern(700'000);
  auto put_first = [this](TextSource& body) {
    HttpRequest req;
    req.method = "PUT";
    req.url = server.url() + "/first";
    req.headers = {{"Content-Type", "image/png"}};
    req.body_source = &body.source;
    return req;
  };
  for (int status : {301, 302, 307, 308}) {
    server.ClearRecords();
    server.Once("PUT /first", Reply::Redirect(status, "/second"));
    server.On("PUT /second", Reply::Json(201, "{}"));
    TextSource body(bytes);
    auto client = NewHttpClient({.timeout_ms = 0});
    auto r = client->Send(put_first(body));
    ASSERT_TRUE(r) << status << ": " << r.error().message();
    EXPECT_EQ(r->status, 201) << status;
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u) << status;
    EXPECT_EQ(reqs[1].method, "PUT") << status;
    EXPECT_TRUE(reqs[1].body == bytes) << status << ": the second hop's body differs";
    EXPECT_EQ(reqs[1].Header("Content-Type"), "image/png") << status;
    EXPECT_EQ(body.rewinds, 2) << status;
  }

  server.ClearRecords();
  server.Once("PUT /first", Reply::Redirect(303, "/done"));
  server.On("GET /done", Reply::Json(200, "{}"));
  TextSource body(bytes);
  auto client = NewHttpClient({.timeout_ms = 0});
  ASSERT_TRUE(client->Send(put_first(body)));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].method, "GET");
  EXPECT_EQ(reqs[1].body_bytes, 0u);
  EXPECT_FALSE(reqs[1].HasHeader("Content-Type"));
  EXPECT_EQ(body.rewinds, 1);
}

TEST_F(HttpUploadTest, SourceFailuresStopTheExchangeAtTheSourceStage) {
  server.On("PUT /up", Reply::Json(200, "{}"));
  auto client = NewHttpClient({.timeout_ms = 0});
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url() + "/up";

  // Fewer bytes than its size.
  TextSource shorter(Pattern(300'000));
  shorter.source.size = 400'000;
  req.body_source = &shorter.source;
  HttpStage stage = HttpStage::kCreate;
  auto r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(stage, HttpStage::kSource);
  EXPECT_EQ(r.error().message(), "the request body ended after 300000 of its 400000 bytes");

  // Its own errors, unchanged: from a read midway and from the rewind.
  TextSource failing(Pattern(600'000));
  failing.source.read = [&failing](char* data, size_t n) -> Result<size_t> {
    if (failing.at > 0) return Error("read /x/clip.mp4: input/output error");
    n = std::min<size_t>(n, 1000);
    failing.at += n;
    std::fill(data, data + n, 'a');
    return n;
  };
  req.body_source = &failing.source;
  r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(stage, HttpStage::kSource);
  EXPECT_EQ(r.error().message(), "read /x/clip.mp4: input/output error");

  failing.source.rewind = [] { return Status(Error("seek /x/clip.mp4: bad file descriptor")); };
  stage = HttpStage::kCreate;
  r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(stage, HttpStage::kSource);
  EXPECT_EQ(r.error().message(), "seek /x/clip.mp4: bad file descriptor");

  // Both bodies at once cannot be sent.
  TextSource fine("abc");
  req.body_source = &fine.source;
  req.body = "abc";
  r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(stage, HttpStage::kCreate);
}

// Nothing moving for the stall time-out ends the exchange, whether the
// server stops reading the body or stops answering; a slow exchange that
// keeps moving is not cut, however long it takes.
TEST_F(HttpUploadTest, StallTimeOutNotOverallTimeOut) {
  server.On("PUT /up", Reply::Json(200, "{}"));
  HttpRequest req;
  req.method = "PUT";
  req.url = server.url() + "/up";

  // The server reads a little, then nothing for 2.5 s: the socket buffers
  // fill and no byte goes out.
  TextSource big(Pattern(64 << 20));
  req.body_source = &big.source;
  server.PauseReading(1 << 20, 2'500);
  auto client = NewHttpClient({.timeout_ms = 0, .stall_timeout_ms = 400});
  const auto start = std::chrono::steady_clock::now();
  HttpStage stage = HttpStage::kCreate;
  auto r = client->Send(req, &stage);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimeout);
  EXPECT_EQ(stage, HttpStage::kSend);
  EXPECT_EQ(r.error().message(), "PUT \"" + req.url + "\": nothing sent or received for 400 ms");
  EXPECT_LT(took, std::chrono::milliseconds(3'000));
  server.PauseReading(0, 0);

  // The whole body is out, the answer does not come.
  Reply late = Reply::Json(200, "{}");
  late.delay_ms = 2'500;
  server.Once("PUT /up", late);
  TextSource small(Pattern(1000));
  req.body_source = &small.source;
  r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::kTimeout);

  // An answer that comes in pieces over more than the stall time-out, each
  // within it, arrives whole.
  Reply slow = Reply::Bytes(200, Pattern(4000));
  slow.delay_ms = 600;
  slow.body_delay_ms = 600;
  server.On("PUT /slow", slow);
  TextSource fine(Pattern(1000));
  req.url = server.url() + "/slow";
  req.body_source = &fine.source;
  auto stalling = NewHttpClient({.timeout_ms = 0, .stall_timeout_ms = 1'000});
  for (int i = 0; i < 2; ++i) {
    r = stalling->Send(req, &stage);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body.size(), 4000u);
  }
}

// A server that refuses the upload as soon as it has seen the head (a
// signature that does not match) and reads no further: its answer is the
// outcome, not the wait for a body nobody takes.
TEST_F(HttpUploadTest, AnswerBeforeTheBodyIsTakenEndsTheExchange) {
  test::RawServer early(
      {.bytes = "HTTP/1.1 403 Forbidden\r\nContent-Length: 6\r\n\r\ndenied", .hold_open = true});
  TextSource big(Pattern(64 << 20));
  auto client = NewHttpClient({.timeout_ms = 0, .stall_timeout_ms = 10'000});
  HttpRequest req;
  req.method = "PUT";
  req.url = early.url() + "/up";
  req.body_source = &big.source;
  const auto start = std::chrono::steady_clock::now();
  auto r = client->Send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->body, "denied");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// What a backend that writes the body itself (WinHTTP) does through the
// pump: every byte in order however little each write takes, the count of
// what was taken after each write, and why it stopped.
TEST(BodyPumpWrite, WholeInPartsOrStoppedByTheWriteOrTheSource) {
  const std::string bytes = Pattern(600'000);
  TextSource body(bytes);
  BodyPump pump(body.source);
  std::string out;
  std::vector<uint64_t> sent;
  auto take_at_most = [&](size_t most) {
    return [&out, most](const char* data, size_t size, size_t* taken) {
      *taken = std::min(size, most);
      out.append(data, *taken);
      return true;
    };
  };
  auto note = [&](uint64_t n) { sent.push_back(n); };
  EXPECT_EQ(pump.Write(take_at_most(100'000), note), BodyPump::Written::kWhole);
  EXPECT_TRUE(out == bytes);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), bytes.size());
  EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));

  ASSERT_TRUE(pump.Rewind());
  EXPECT_EQ(pump.Write(take_at_most(0), nullptr), BodyPump::Written::kNothingTaken);
  ASSERT_TRUE(pump.Rewind());
  EXPECT_EQ(pump.Write([](const char*, size_t, size_t*) { return false; }, nullptr),
            BodyPump::Written::kWriteFailed);

  TextSource short_body(bytes.substr(0, 1000));
  short_body.source.size = bytes.size();  // says more than it gives
  BodyPump cut(short_body.source);
  out.clear();
  EXPECT_EQ(cut.Write(take_at_most(SIZE_MAX), nullptr), BodyPump::Written::kSourceFailed);
  ASSERT_TRUE(cut.failure());
  EXPECT_EQ(cut.failure()->message(), "the request body ended after 1000 of its 600000 bytes");
  EXPECT_EQ(out.size(), 1000u);
}

TEST(InputFile, ReadsRewindsAndRefusesWhatIsNoFile) {
  test::TempDir dir;
  const std::string path = dir.File("clip.mp4");
  test::WriteFileOrDie(path, "0123456789");
  InputFile file;
  ASSERT_TRUE(file.Open(path));
  auto size = file.Size();
  ASSERT_TRUE(size);
  EXPECT_EQ(*size, 10u);
  char buf[4];
  auto n = file.Read(buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "0123");
  ASSERT_TRUE(file.Rewind());
  std::string all;
  while (true) {
    n = file.Read(buf, sizeof buf);
    ASSERT_TRUE(n);
    if (*n == 0) break;
    all.append(buf, *n);
  }
  EXPECT_EQ(all, "0123456789");

  InputFile other;
  Status st = other.Open(dir.File("missing.mp4"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(),
            "open " + dir.File("missing.mp4") + ": no such file or directory");
  EXPECT_EQ(st.error().kind(), ErrorKind::kNotFound);

  st = other.Open(dir.path());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read " + dir.path() + ": is a directory");

  // A FIFO without a writer is refused at once, not waited on.
  const std::string fifo = dir.File("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  st = other.Open(fifo);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "read " + fifo + ": not a regular file");

  if (::geteuid() != 0) {
    const std::string locked = dir.File("locked.png");
    test::WriteFileOrDie(locked, "x");
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    st = other.Open(locked);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().kind(), ErrorKind::kPermission);
    EXPECT_EQ(st.error().message(), "open " + locked + ": permission denied");
  }
}

}  // namespace
}  // namespace qf::platform
