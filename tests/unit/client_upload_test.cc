// client::Upload of a real file to an upload URL on the local recording
// server: the headers it carries (and the key it never carries), redirects
// and retries that send the whole file again, and a file that changes while
// it is sent.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/client.h"
#include "platform/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_server.h"

namespace qf::client {
namespace {

using test::Reply;
using test::ScopedEnv;
using test::TestServer;

class UploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_.resize((3 << 20) + 5);
    for (size_t i = 0; i < bytes_.size(); ++i)
      bytes_[i] = static_cast<char>((i * 7 + i / 977) & 0xFF);
    path_ = dir_.File("clip.mp4");
    test::WriteFileOrDie(path_, bytes_);
    ASSERT_TRUE(file_.Open(path_));
  }

  // The API's client with a key, printing into `err` and recording pauses.
  Client MakeClient() {
    Client c = New(api.url(), "k-secret-123");
    c.write_err = [this](std::string_view s) { err += s; };
    c.sleep = [this](int64_t s) { pauses.push_back(s); };
    return c;
  }

  Result<std::string> UploadFile(Client& c, const std::string& url,
                                 std::function<void(uint64_t)> on_sent = nullptr) {
    platform::HttpBodySource body = FileBodySource(file_, bytes_.size());
    return Upload(c, url, "video/mp4", body, std::move(on_sent));
  }

  ScopedEnv p1_{"HTTP_PROXY", nullptr}, p2_{"http_proxy", nullptr};
  test::TempDir dir_;
  std::string bytes_, path_;
  platform::InputFile file_;
  TestServer api, storage;  // the service, and the upload URLs' other origin
  std::string err;
  std::vector<int64_t> pauses;
};

TEST_F(UploadTest, SendsTheFileWithItsTypeAndLengthAndNeverTheKey) {
  storage.On("PUT /bucket/m1", Reply::Json(200, R"({"stored":true})"));
  api.Once("PUT /v1/uploads/m2", Reply::Redirect(307, storage.url() + "/bucket/m1"));
  Client c = MakeClient();
  std::vector<uint64_t> sent;
  auto r = UploadFile(c, storage.url() + "/bucket/m1?sig=abc&expires=1",
                      [&](uint64_t n) { sent.push_back(n); });
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, R"({"stored":true})");
  EXPECT_EQ(err, "");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back(), bytes_.size());

  // Even at the API's own origin, and after a redirect to another one.
  ASSERT_TRUE(UploadFile(c, api.url() + "/v1/uploads/m2"));
  auto reqs = storage.requests();
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(api.request_count(), 1u);
  reqs.push_back(api.last_request());
  for (const auto& got : reqs) {
    EXPECT_EQ(got.method, "PUT");
    std::vector<std::string> names;
    for (const auto& [name, value] : got.headers) names.push_back(name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Accept-Encoding", "Content-Length",
                                               "Content-Type", "Host", "User-Agent"}))
        << got.target;
    EXPECT_EQ(got.Header("Content-Type"), "video/mp4");
    EXPECT_EQ(got.Header("Content-Length"), std::to_string(bytes_.size()));
    EXPECT_TRUE(got.body == bytes_) << got.target << ": the body differs";
  }
  EXPECT_EQ(reqs[0].query, "sig=abc&expires=1");
}

TEST_F(UploadTest, RedirectsAndRetriesSendTheWholeFileAgain) {
  storage.On("PUT /up", Reply::Redirect(308, "/moved"));
  storage.Once("PUT /moved", Reply::Json(503, "busy"));
  storage.Once("PUT /moved", Reply::Json(429, "").Header("Retry-After", "3"));
  Reply stalled = Reply::Json(200, "{}");
  stalled.delay_ms = 1'500;
  storage.Once("PUT /moved", stalled);
  storage.On("PUT /moved", Reply::Json(201, "done"));
  Client c = MakeClient();
  c.UploadHTTPClient = platform::NewHttpClient({.timeout_ms = 0, .stall_timeout_ms = 300});
  auto r = UploadFile(c, storage.url() + "/up");
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, "done");
  EXPECT_EQ(pauses, (std::vector<int64_t>{1, 3, 4}));
  EXPECT_EQ(err,
            "Upload failed: HTTP 503. Retrying in 1s...\n"
            "Rate limited. Retrying in 3s...\n"
            "Upload failed: PUT \"" +
                storage.url() + "/up\": nothing sent or received for 300 ms. Retrying in 4s...\n");
  auto reqs = storage.requests();
  ASSERT_EQ(reqs.size(), 8u);  // four attempts, each redirected once
  for (const auto& got : reqs)
    EXPECT_TRUE(got.body == bytes_) << got.target << ": the body differs";
}

TEST_F(UploadTest, GivesUpAfterFourAttemptsAndNeverRetriesOtherAnswers) {
  storage.On("PUT /busy", Reply::Json(502, R"({"error":"bad gateway"})"));
  storage.On("PUT /denied", Reply::Json(403, "SignatureDoesNotMatch"));
  Client c = MakeClient();
  auto r = UploadFile(c, storage.url() + "/busy");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request failed with status 502");
  EXPECT_EQ(err,
            "Upload failed: HTTP 502. Retrying in 1s...\n"
            "Upload failed: HTTP 502. Retrying in 2s...\n"
            "Upload failed: HTTP 502. Retrying in 4s...\n"
            "Error: HTTP 502\n{\"error\":\"bad gateway\"}\n");
  EXPECT_EQ(storage.request_count(), 4u);

  err.clear();
  pauses.clear();
  r = UploadFile(c, storage.url() + "/denied");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "request failed with status 403");
  EXPECT_EQ(err, "Error: HTTP 403\nSignatureDoesNotMatch\n");
  EXPECT_TRUE(pauses.empty());
  EXPECT_EQ(storage.request_count(), 5u);

  // Nobody listening: every attempt fails to connect. The signature in the
  // URL's query is its credential: neither the notices nor the error show it.
  std::string dead;
  {
    TestServer gone;
    dead = gone.url() + "/up";
  }
  err.clear();
  r = UploadFile(c, dead + "?X-Signature=s3cr3tsig&expires=1");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("request failed: PUT \"" + dead + "?xxxxx\": ", 0), 0u)
      << r.error().message();
  EXPECT_EQ(pauses, (std::vector<int64_t>{1, 2, 4}));
  EXPECT_EQ(err.find("s3cr3tsig"), std::string::npos) << err;
  EXPECT_NE(err.find("Upload failed: PUT \"" + dead + "?xxxxx\": "), std::string::npos) << err;

  // A URL that is none is refused before anything is sent.
  pauses.clear();
  r = UploadFile(c, "ftp://127.0.0.1/up");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message().rfind("creating request: invalid upload URL", 0), 0u)
      << r.error().message();
  EXPECT_TRUE(pauses.empty());
}

// A file that grows or shrinks while it goes out stops the upload with an
// error naming it, at once: sending it again would not help.
TEST_F(UploadTest, FileThatChangesSizeWhileSentIsAnError) {
  storage.On("PUT /up", Reply::Json(200, "{}"));
  const std::string want = "read " + path_ + ": the file changed size while it was sent (" +
                           std::to_string(bytes_.size()) + " bytes when it was opened)";
  for (bool grow : {true, false}) {
    storage.ClearRecords();
    Client c = MakeClient();
    bool changed = false;
    auto r = UploadFile(c, storage.url() + "/up", [&](uint64_t) {
      if (std::exchange(changed, true)) return;
      ASSERT_EQ(::truncate(path_.c_str(), grow ? bytes_.size() + 10 : bytes_.size() / 2), 0);
    });
    ASSERT_FALSE(r) << (grow ? "grown" : "shrunk");
    EXPECT_EQ(r.error().message(), want);
    EXPECT_TRUE(pauses.empty());
    EXPECT_EQ(err, "");
    // The server never saw a whole body.
    for (const auto& got : storage.requests()) EXPECT_LT(got.body_bytes, bytes_.size());
    test::WriteFileOrDie(path_, bytes_);
  }
}

}  // namespace
}  // namespace qf::client
