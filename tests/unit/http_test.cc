// The platform HTTP layer on its own: streaming, what it adds to a request,
// how failures are staged, proxy choice.
#include "platform/http.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#if defined(__linux__)
#include <dlfcn.h>
#endif

#include <chrono>
#include <thread>

#include "support/scoped_env.h"
#include "support/test_server.h"

namespace qf::platform {
namespace {

using test::Reply;
using test::ScopedEnv;
using test::TestServer;

TEST(HttpResponse, HeaderIsCaseInsensitiveFirstValue) {
  HttpResponse r;
  r.headers = {{"retry-after", "5"}, {"Retry-After", "9"}, {"X-Empty", ""}};
  EXPECT_EQ(r.Header("RETRY-AFTER"), "5");
  EXPECT_TRUE(r.HasHeader("x-empty"));
  EXPECT_EQ(r.Header("x-empty"), "");
  EXPECT_FALSE(r.HasHeader("Location"));
}

// One wait for the network takes what is left of the exchange, never
// nothing, and no more than the stall time-out.
TEST(WaitLimitMs, LeftTimeCappedByTheStall) {
  struct Case {
    int64_t left, stall, want;
  } cases[] = {
      {30'000, 0, 30'000}, {30'000, 500, 500}, {200, 500, 200}, {0, 500, 1}, {-5, 0, 1}, {0, 0, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(WaitLimitMs(c.left, c.stall), c.want) << c.left << " " << c.stall;
  }
}

// WinHTTP states a streamed body's length itself from 1 byte to 4 GiB - 2;
// for an empty body and a longer one the client sends Content-Length.
TEST(WinHttpStatedLength, ZeroWhereTheClientStatesTheLength) {
  EXPECT_EQ(WinHttpStatedLength(0), 0u);
  EXPECT_EQ(WinHttpStatedLength(1), 1u);
  EXPECT_EQ(WinHttpStatedLength(kWinHttpMaxStatedLength), 0xFFFFFFFEu);
  EXPECT_EQ(WinHttpStatedLength(kWinHttpMaxStatedLength + 1), 0u);
  EXPECT_EQ(WinHttpStatedLength(uint64_t{5} << 30), 0u);
}

TEST(WinHttpContentLength, OnlyWhereWinHttpStatesNone) {
  const std::string empty, some = "{}";
  EXPECT_EQ(WinHttpContentLength("POST", nullptr, false, 0), "0");
  EXPECT_EQ(WinHttpContentLength("PATCH", nullptr, false, 0), "0");
  EXPECT_EQ(WinHttpContentLength("GET", nullptr, false, 0), std::nullopt);
  EXPECT_EQ(WinHttpContentLength("DELETE", &empty, false, 0), "0");
  EXPECT_EQ(WinHttpContentLength("POST", &some, false, 0), std::nullopt);
  EXPECT_EQ(WinHttpContentLength("PUT", nullptr, true, 0), "0");
  EXPECT_EQ(WinHttpContentLength("PUT", nullptr, true, 1234), std::nullopt);
  EXPECT_EQ(WinHttpContentLength("PUT", nullptr, true, uint64_t{5} << 30), "5368709120");
}

TEST(TimeOutText, TheStallBeforeTheDeadline) {
  EXPECT_EQ(TimeOutText(30000, false, "timed out"), "nothing sent or received for 30 s");
  EXPECT_EQ(TimeOutText(30000, true, "timed out"), "timed out");
  EXPECT_EQ(TimeOutText(0, false, "timed out"), "timed out");
}

TEST(ProxyFromEnvironment, PicksBySchemeAndHonoursNoProxy) {
  ScopedEnv a("HTTP_PROXY", "http://upper:1"), b("http_proxy", "http://lower:2"),
      c("HTTPS_PROXY", nullptr), d("https_proxy", "http://secure:3"), e("NO_PROXY", nullptr),
      f("no_proxy", "internal.example, .corp.example,10.0.0.1,[::1]:8080,host:99");
  struct Case {
    const char* url;
    const char* want;
  } cases[] = {
      {"http://api.example.com/v1", "http://upper:1"},
      {"HTTPS://api.example.com/v1", "http://secure:3"},
      {"https://internal.example/x", ""},
      {"https://a.b.internal.example/x", ""},
      {"https://notinternal.example/x", "http://secure:3"},
      {"https://corp.example/x", ""},
      {"http://10.0.0.1:8080/x", ""},
      {"http://10.0.0.10/x", "http://upper:1"},
      {"http://[::1]:9/x", ""},
      {"http://host:1/x", ""},
      {"http://user:pw@internal.example/x", ""},
      {"ftp://x/", ""},
  };
  for (const auto& k : cases) EXPECT_EQ(ProxyFromEnvironment(k.url), k.want) << k.url;
}

class HttpTest : public ::testing::Test {
 protected:
  ScopedEnv p1_{"HTTP_PROXY", nullptr}, p2_{"http_proxy", nullptr};
  TestServer server;
};

TEST_F(HttpTest, StreamsTheBodyAfterTheFinalHeaders) {
  std::string big(3 << 20, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
  server.On("/start", Reply::Redirect(302, "/file"));
  server.On("/file", Reply::Bytes(200, big).Header("X-Thing", "1"));
  auto client = NewHttpClient({.timeout_ms = 20'000, .max_redirects = 10});

  std::vector<int> statuses;
  std::string got;
  size_t pieces = 0;
  HttpRequest req;
  req.url = server.url() + "/start";
  req.on_response = [&](const HttpResponse& head) {
    statuses.push_back(head.status);
    EXPECT_EQ(head.Header("content-length"), std::to_string(big.size()));
    EXPECT_EQ(head.Header("x-thing"), "1");
    EXPECT_TRUE(got.empty());
    return Ok();
  };
  req.body_sink = [&](std::string_view chunk) {
    got.append(chunk);
    ++pieces;
    return Ok();
  };
  auto r = client->Send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->status, 200);
  EXPECT_TRUE(r->body.empty());
  EXPECT_EQ(statuses, std::vector<int>{200});  // not called for the redirect
  EXPECT_TRUE(got == big);
  EXPECT_GT(pieces, 1u);
}

TEST_F(HttpTest, SinkAndHeadErrorsStopTheExchangeAtTheBodyStage) {
  server.On("/file", Reply::Bytes(200, std::string(100000, 'x')));
  Reply cut = Reply::Bytes(200, std::string(100000, 'y'));
  cut.cut_after = 5000;
  server.On("/cut", cut);
  auto client = NewHttpClient();

  HttpRequest req;
  req.url = server.url() + "/file";
  req.body_sink = [](std::string_view) { return Status(Error("disk full")); };
  HttpStage stage = HttpStage::kCreate;
  auto r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "disk full");
  EXPECT_EQ(stage, HttpStage::kReadBody);

  req.body_sink = nullptr;
  req.on_response = [](const HttpResponse& h) {
    return h.status == 200 ? Status(Error("no thanks")) : Ok();
  };
  stage = HttpStage::kCreate;
  r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no thanks");
  EXPECT_EQ(stage, HttpStage::kReadBody);

  // A body shorter than its Content-Length is a read failure, after the
  // bytes that did arrive were handed over.
  size_t received = 0;
  req.url = server.url() + "/cut";
  req.on_response = nullptr;
  req.body_sink = [&](std::string_view chunk) {
    received += chunk.size();
    return Ok();
  };
  stage = HttpStage::kCreate;
  r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(stage, HttpStage::kReadBody);
  EXPECT_EQ(received, 5000u);

  // The client is still usable afterwards.
  req.url = server.url() + "/file";
  req.body_sink = nullptr;
  r = client->Send(req);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body.size(), 100000u);
}

// max_body_bytes counts the body as decoded, kept or handed to a sink: a
// body of exactly the limit is taken, one byte more is refused, and a small
// compressed answer is refused by what it unpacks to.
TEST_F(HttpTest, BodyLimitCountsDecodedBytes) {
  server.On("/plain", Reply::Bytes(200, std::string(100000, 'x')));
  // A text type: the server compresses it (gzip or brotli) to a few KB.
  server.On("/packed", Reply::Json(200, "[\"" + std::string(1 << 20, 'z') + "\"]"));
  struct Case {
    const char* what;
    const char* path;
    uint64_t limit;
    bool sink;
    std::string error;  // "" for success
  } cases[] = {
      {"exactly the limit", "/plain", 100000, false, ""},
      {"one byte over", "/plain", 99999, false, "response larger than 99999 bytes"},
      {"one byte over, to a sink", "/plain", 99999, true, "response larger than 99999 bytes"},
      {"no limit", "/plain", 0, false, ""},
      {"compressed", "/packed", 64 * 1024, false, "response larger than 64 KiB"},
      {"compressed, to a sink", "/packed", 64 * 1024, true, "response larger than 64 KiB"},
  };
  for (const Case& c : cases) {
    auto client = NewHttpClient({.max_body_bytes = c.limit});
    HttpRequest req;
    req.url = server.url() + c.path;
    std::string encoding;
    req.on_response = [&](const HttpResponse& head) {
      encoding = head.Header("Content-Encoding");
      return Ok();
    };
    uint64_t sunk = 0;
    if (c.sink) {
      req.body_sink = [&](std::string_view chunk) {
        sunk += chunk.size();
        return Ok();
      };
    }
    HttpStage stage = HttpStage::kCreate;
    auto r = client->Send(req, &stage);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.what << ": " << r.error().message();
      EXPECT_EQ(r->body.size(), 100000u) << c.what;
      continue;
    }
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().message(), c.error) << c.what;
    EXPECT_EQ(stage, HttpStage::kReadBody) << c.what;
    EXPECT_LE(sunk, c.limit) << c.what;
    if (std::string_view(c.path) == "/packed") {
      EXPECT_NE(encoding, "") << c.what << ": the answer was not compressed";
    }
  }
}

// A body past the first 64 MiB is kept in blocks and joined at the end
// (BodyBuffer): it arrives whole and in order, with a length or without,
// its pieces falling across the blocks' edges wherever the network puts
// them.
TEST_F(HttpTest, BodyLongerThanABlockArrivesWhole) {
  std::string body(2 * BodyBuffer::kBlock + 12345, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  Reply with_length = Reply::Bytes(200, body);
  Reply without_length = Reply::Bytes(200, body);
  without_length.no_length = true;
  server.On("/with-length", with_length);
  server.On("/without-length", without_length);
  for (const char* path : {"/with-length", "/without-length"}) {
    auto client = NewHttpClient({.max_body_bytes = 0});
    HttpRequest req;
    req.url = server.url() + path;
    auto r = client->Send(req);
    ASSERT_TRUE(r) << path << ": " << r.error().message();
    EXPECT_EQ(r->body.size(), body.size()) << path;
    EXPECT_TRUE(r->body == body) << path << ": the body differs";
  }
}

// BodyBuffer's room: made once from the told length, or given a whole
// block once a body of unknown length passes a megabyte. However right or
// wrong the length it was told, and however the pieces fall around the
// megabyte, every byte comes back in order.
TEST(BodyBufferTest, KeepsEveryByteWhateverItWasTold) {
  constexpr size_t kMiB = size_t{1} << 20;
  std::string body(3 * kMiB + 7, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
  struct Case {
    const char* what;
    int64_t told;                // -1: no length
    std::vector<size_t> pieces;  // sizes, the last one repeated to the end
  } cases[] = {
      {"no length, small pieces", -1, {100'000}},
      {"no length, one piece across the megabyte", -1, {900 * 1024, 2 * kMiB}},
      {"no length, the whole body at once", -1, {body.size()}},
      {"told exactly", static_cast<int64_t>(body.size()), {65'536}},
      {"told too little", 1024, {300'000}},
      {"told too much", static_cast<int64_t>(8 * kMiB), {1, 4 * kMiB}},
  };
  for (const Case& c : cases) {
    BodyBuffer buffer;
    if (c.told >= 0) buffer.Reserve(static_cast<uint64_t>(c.told));
    size_t at = 0;
    for (size_t k = 0; at < body.size(); ++k) {
      const size_t n = std::min(c.pieces[std::min(k, c.pieces.size() - 1)], body.size() - at);
      buffer.Append(std::string_view(body).substr(at, n));
      at += n;
    }
    EXPECT_EQ(buffer.size(), body.size()) << c.what;
    const std::string got = buffer.Take();
    EXPECT_TRUE(got == body) << c.what << ": the body differs";
    EXPECT_EQ(buffer.size(), 0u) << c.what;
  }
}

TEST_F(HttpTest, AddsOnlyTheUserAgentOfItsOwn) {
  server.On("/upload", Reply::Json(200, "{}"));
  auto client = NewHttpClient();
  HttpRequest req;
  req.method = "POST";
  req.url = server.url() + "/upload";
  req.headers = {{"X-One", "1"}};
  req.body = std::string(2 << 20, 'z');  // large enough for libcurl to want Expect
  auto r = client->Send(req);
  ASSERT_TRUE(r) << r.error().message();
  auto got = server.last_request();
  EXPECT_EQ(got.body.size(), req.body->size());
  std::vector<std::string> names;
  for (const auto& [name, value] : got.headers) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Accept-Encoding", "Content-Length", "Host",
                                             "User-Agent", "X-One"}));
  EXPECT_EQ(got.Header("User-Agent"), "quillforge/1.0.0 (linux; x86_64)");

  // A caller's own User-Agent is sent instead, once.
  req.headers = {{"user-agent", "probe/2"}};
  req.body.reset();
  ASSERT_TRUE(client->Send(req));
  EXPECT_EQ(server.last_request().HeaderCount("User-Agent"), 1u);
  EXPECT_EQ(server.last_request().Header("User-Agent"), "probe/2");
}

TEST_F(HttpTest, PathIsSentAsBuilt) {
  auto client = NewHttpClient();
  HttpRequest req;
  req.url = server.url() + "/a/../b/%2E%2E/c%2Fd/./e";
  ASSERT_TRUE(client->Send(req));
  EXPECT_EQ(server.last_request().path, "/a/../b/%2E%2E/c%2Fd/./e");
}

// ReleaseHttp lets libcurl go only while no client is alive, and a client
// made after it sends as the first did: the library is loaded again.
TEST_F(HttpTest, ReleaseLetsTheLibraryGoOnlyWhenNoClientIsLeft) {
  server.On("/a", Reply::Bytes(200, "one"));
#if defined(__linux__)
  auto curl_loaded = [] {
    void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_NOLOAD);
    if (lib != nullptr) dlclose(lib);
    return lib != nullptr;
  };
#else
  auto curl_loaded = [] { return true; };
#endif
  HttpRequest req;
  req.url = server.url() + "/a";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto client = NewHttpClient();
    auto r = client->Send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "one");
    ReleaseHttp();  // a client is alive: kept
    EXPECT_TRUE(curl_loaded());
    r = client->Send(req);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body, "one");
    client.reset();
    ReleaseHttp();
#if defined(__linux__)
    EXPECT_FALSE(curl_loaded());
#endif
    ReleaseHttp();  // nothing left to let go
  }
}

// The work given to while_waiting runs once the request is at the server,
// and only once; on a reused connection, which is how a walk's pages after
// the first are fetched.
TEST_F(HttpTest, WhileWaitingRunsOnceTheRequestIsOut) {
  server.On("/page", Reply::Json(200, R"({"data":[]})"));
  // The answer's body is held back until the work has seen the request at
  // the server, so the exchange cannot be over before the work is called
  // (when it is, the work is not called and the caller does it).
  Reply late = Reply::Json(200, R"({"data":[]})");
  late.body_gate = std::make_shared<test::Gate>();
  server.On("/late", late);
  auto client = NewHttpClient();
  HttpRequest first;
  first.url = server.url() + "/page";
  ASSERT_TRUE(client->Send(first));

  HttpRequest req;
  req.url = server.url() + "/late";
  int calls = 0;
  bool seen_by_server = false;
  req.while_waiting = [&] {
    ++calls;
    // The request cannot arrive while this runs unless it was sent before.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!seen_by_server && std::chrono::steady_clock::now() < give_up) {
      seen_by_server = server.request_count() == 2;
      if (!seen_by_server) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    late.body_gate->Open();
  };
  auto r = client->Send(req);
  late.body_gate->Open();  // when the work was not called
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->body, R"({"data":[]})");
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(seen_by_server);
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(HttpTest, CreateStageRefusals) {
  auto client = NewHttpClient();
  struct Case {
    std::string method, url;
    HttpHeader header;
    std::string want;
  } cases[] = {
      {"", server.url(), {"X", "1"}, "invalid method \"\""},
      {"GET",
       server.url() + "/a b",
       {"X", "1"},
       "invalid URL \"" + server.url() + "/a b\": contains a space or a control character"},
      {"GET", server.url(), {"Bad Name", "1"}, "invalid header name \"Bad Name\""},
      {"GET",
       server.url(),
       {"Authorization", "Bearer x\r\nX-Evil: 1"},
       "invalid value for header \"Authorization\""},
  };
  for (const auto& c : cases) {
    HttpRequest req;
    req.method = c.method;
    req.url = c.url;
    req.headers = {c.header};
    HttpStage stage = HttpStage::kSend;
    auto r = client->Send(req, &stage);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
    EXPECT_EQ(stage, HttpStage::kCreate);
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST_F(HttpTest, RedirectToAnotherSchemeIsRefusedAndPasswordsAreHidden) {
  server.On("/ftp", Reply::Redirect(302, "ftp://127.0.0.1/x"));
  auto client = NewHttpClient();
  HttpRequest req;
  req.url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) + "/ftp";
  HttpStage stage = HttpStage::kCreate;
  auto r = client->Send(req, &stage);
  ASSERT_FALSE(r);
  EXPECT_EQ(stage, HttpStage::kSend);
  EXPECT_EQ(r.error().message(),
            "GET \"http://user:xxxxx@127.0.0.1:" + std::to_string(server.port()) +
                "/ftp\": redirect to \"ftp://127.0.0.1/x\": unsupported "
                "protocol scheme \"ftp\"");
  EXPECT_EQ(r.error().message().find("secret"), std::string::npos);
}

// What WinHTTP gives back for a header block turns into the bytes that came
// over the wire: Latin-1 and Windows-1252 widenings narrowed back, anything
// else kept as UTF-8.
TEST(HeaderBytesFromWide, NarrowsWhatWinHttpWidened) {
  struct Case {
    std::u16string wide;
    std::string bytes;
  } cases[] = {
      {u"Location: /x", "Location: /x"},
      {u"caf\u00C3\u00A9", "caf\xC3\xA9"},      // é as UTF-8, widened through Latin-1
      {u"\u00E2\u201A\u00AC", "\xE2\x82\xAC"},  // € as UTF-8, 0x82 widened through Windows-1252
      {u"\u0178\u017E", "\x9F\x9E"},            // the last Windows-1252 entries
      {u"\u4E2D", "\xE4\xB8\xAD"},              // no byte gives it: kept as UTF-8
      {u"\U0001F600", "\xF0\x9F\x98\x80"},      // a surrogate pair
      {u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b"},  // a lone surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(HeaderBytesFromWide(c.wide), c.bytes);
}

// What the Windows client makes of the raw head WinHTTP gives back; the
// libcurl client feeds the same lines one at a time.
TEST(ParseResponseHead, HeadersOfARawHead) {
  using H = std::vector<HttpHeader>;
  struct Case {
    const char* head;
    H want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nX-A:  padded\t \r\n\r\n",
       {{"Content-Type", "application/json"}, {"X-A", "padded"}}},
      // The status line is never a header, whatever it holds.
      {"HTTP/1.1 302 Found: elsewhere\r\nLocation: /next\r\n", {{"Location", "/next"}}},
      // A folded line continues the header before it, with one space.
      {"HTTP/1.1 200 OK\r\nX-Long: one\r\n \t two \r\nX-B: b\r\n",
       {{"X-Long", "one two"}, {"X-B", "b"}}},
      // Lines without a colon, blank lines and a fold with nothing to
      // continue are skipped; a value may hold colons and be empty.
      {"HTTP/1.1 200 OK\r\n folded-first\r\nno colon\r\n\r\nX-Url: http://h:1/\r\nX-E:\r\n",
       {{"X-Url", "http://h:1/"}, {"X-E", ""}}},
      {"HTTP/1.1 204 No Content", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    H got = ParseResponseHead(c.head);
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name);
      EXPECT_EQ(got[i].value, c.want[i].value);
    }
  }
}

// A head handed over only up to a NUL byte in its Location (WinHTTP under
// Wine) is told from a whole one.
TEST(ParseResponseHead, HeadCutInLocation) {
  struct Case {
    const char* head;
    bool cut;
  } cases[] = {
      {"HTTP/1.1 302 Found\r\nLocation: /v1/x", true},
      {"HTTP/1.1 302 Found\r\nX-A: 1\r\nlocation:", true},
      {"HTTP/1.1 302 Found\r\nLocation: /v1/x\r\nContent-Length: 0\r\n\r\n", false},
      {"HTTP/1.1 302 Found\r\nLocation: /v1/x\r\n", false},
      {"HTTP/1.1 302 Found\r\nX-Location: /v1/x", false},
      {"HTTP/1.1 302 Found", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadCutInLocation(c.head), c.cut) << c.head;
}

}  // namespace
}  // namespace qf::platform
