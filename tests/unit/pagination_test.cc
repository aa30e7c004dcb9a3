#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "json/json.h"
#include "pagination/pagination.h"
#include "support/test_server.h"

namespace qf::pagination {
namespace {

using test::RecordedRequest;
using test::Reply;
using test::TestServer;

// Query parameters of a recorded request (values are plain in these tests).
std::map<std::string, std::vector<std::string>> ParseQuery(const std::string& q) {
  std::map<std::string, std::vector<std::string>> out;
  size_t i = 0;
  while (i < q.size()) {
    size_t amp = q.find('&', i);
    if (amp == std::string::npos) amp = q.size();
    std::string pair = q.substr(i, amp - i);
    size_t eq = pair.find('=');
    out[pair.substr(0, eq)].push_back(eq == std::string::npos ? "" : pair.substr(eq + 1));
    i = amp + 1;
  }
  return out;
}

std::string Page(int first, int count) {
  std::string s = "{\"data\":[";
  for (int k = 0; k < count; ++k) {
    if (k) s += ',';
    s += "{\"id\":" + std::to_string(first + k) + "}";
  }
  return s + "],\"count\":" + std::to_string(count) + "}";
}

// A list endpoint over `total` records that answers at most `cap` items per
// page, whatever limit was asked for.
Reply CappedList(const RecordedRequest& r, int total, int cap) {
  auto q = ParseQuery(r.query);
  int offset = q.count("offset") ? std::stoi(q["offset"][0]) : 0;
  int limit = q.count("limit") ? std::stoi(q["limit"][0]) : 10;
  int n = std::max(0, std::min({limit, cap, total - offset}));
  return Reply::Json(200, Page(offset, n));
}

class PagingTest : public ::testing::Test {
 protected:
  client::Client NewClient() {
    client::Client c = client::New(server.url(), "key");
    c.write_err = [this](std::string_view s) { err += s; };
    c.sleep = [](int64_t) {};
    return c;
  }
  std::vector<std::string> Offsets() {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(ParseQuery(r.query)["offset"].at(0));
    return out;
  }
  TestServer server;
  std::string err;
};

TEST_F(PagingTest, OffsetWalkAdvancesByItemsReceived) {
  server.Enqueue(Reply::Json(200, Page(0, 100)));
  server.Enqueue(Reply::Json(200, Page(100, 100)));
  server.Enqueue(Reply::Json(200, Page(200, 50)));
  server.Enqueue(Reply::Json(200, Page(250, 0)));
  client::Client c = NewClient();
  client::Query q;
  q.Set("offset", "40");
  q.Set("limit", "100");
  q.Add("platform", "a");
  q.Add("platform", "b");
  Result<Items> items = FetchAll(c, "GET", "/v1/posts", {}, &q, ListPaging());
  ASSERT_TRUE(items) << items.error().message();
  ASSERT_TRUE(items->has_value());
  ASSERT_EQ((*items)->size(), 250u);
  EXPECT_EQ((**items)[249].Find("id")->as_number(), 249);
  EXPECT_EQ(Offsets(), (std::vector<std::string>{"0", "100", "200", "250"}));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.path, "/v1/posts");
    auto pq = ParseQuery(r.query);
    EXPECT_EQ(pq["platform"], (std::vector<std::string>{"a", "b"})) << r.query;
    EXPECT_EQ(pq["limit"], (std::vector<std::string>{"100"})) << r.query;
  }
  EXPECT_EQ(server.connections(), 1u);
}

TEST_F(PagingTest, NoRecordLostWhateverThePageCap) {
  for (int cap : {10, 37, 100}) {
    server.SetHandler([cap](const RecordedRequest& r) { return CappedList(r, 253, cap); });
    server.ClearRecords();
    client::Client c = NewClient();
    client::Query q;
    q.Set("limit", "100");
    Result<Items> items = FetchAll(c, "GET", "/v1/posts", {}, &q, ListPaging());
    ASSERT_TRUE(items && items->has_value()) << cap;
    ASSERT_EQ((*items)->size(), 253u) << cap;
    for (int k = 0; k < 253; ++k) ASSERT_EQ((**items)[k].Find("id")->as_number(), k) << cap;
    EXPECT_EQ(server.request_count(), static_cast<size_t>((253 + cap - 1) / cap + 1)) << cap;
  }
}

TEST_F(PagingTest, EndsAndFailures) {
  struct Case {
    const char* name;
    std::vector<Reply> replies;
    size_t want_items;  // when ok
    const char* error;  // nullptr when ok
  } cases[] = {
      {"empty first page is no list", {Reply::Json(200, Page(0, 0))}, 0, nullptr},
      {"null body is an empty page", {Reply::Json(200, "null")}, 0, nullptr},
      {"missing data ends the walk",
       {Reply::Json(200, Page(0, 3)), Reply::Json(200, R"({"items":[1]})")},
       3,
       nullptr},
      {"data holding an object ends the walk",
       {Reply::Json(200, Page(0, 2)), Reply::Json(200, R"({"data":{"a":1}})")},
       2,
       nullptr},
      {"array body where an object is wanted",
       {Reply::Json(200, "[1,2]")},
       0,
       "parsing response: cannot read array into response object"},
      {"body that is no JSON",
       {Reply::Json(200, "<html>")},
       0,
       "parsing response: invalid character '<' looking for beginning of value"},
      {"failing second page drops everything",
       {Reply::Json(200, Page(0, 100)), Reply::Json(500, "boom")},
       0,
       "request failed with status 500"},
  };
  for (auto& c : cases) {
    server.ClearRecords();
    for (auto& r : c.replies) server.Enqueue(r);
    client::Client cl = NewClient();
    Result<Items> items = FetchAll(cl, "GET", "/v1/x", {}, nullptr, ListPaging());
    if (c.error) {
      ASSERT_FALSE(items) << c.name;
      EXPECT_EQ(items.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(items) << c.name << ": " << items.error().message();
      EXPECT_EQ(items->has_value() ? (*items)->size() : 0u, c.want_items) << c.name;
      EXPECT_EQ(items->has_value(), c.want_items > 0) << c.name;
    }
    EXPECT_EQ(server.request_count(), c.replies.size()) << c.name;
  }
}

TEST_F(PagingTest, MaxPagesStopsTheWalk) {
  server.SetHandler([](const RecordedRequest& r) { return CappedList(r, 1000, 100); });
  client::Client c = NewClient();
  PagingConfig cfg = ListPaging();
  cfg.MaxPages = 2;
  client::Query q;
  q.Set("limit", "100");
  Result<Items> items = FetchAll(c, "GET", "/v1/x", {}, &q, cfg);
  ASSERT_TRUE(items && items->has_value());
  EXPECT_EQ((*items)->size(), 200u);
  EXPECT_EQ(server.request_count(), 2u);
}

TEST_F(PagingTest, PageStyleCountsFromStartPage) {
  for (auto [start, want_first] : {std::pair<int64_t, std::string>{0, "1"}, {5, "5"}}) {
    server.ClearRecords();
    server.Enqueue(Reply::Json(200, "[1,2]"));
    server.Enqueue(Reply::Json(200, "[3]"));
    server.Enqueue(Reply::Json(200, "[]"));
    client::Client c = NewClient();
    PagingConfig cfg;
    cfg.Style = "page";
    cfg.PageParam = "page";
    cfg.StartPage = start;
    Result<Items> items = FetchAll(c, "GET", "/v1/x", {}, nullptr, cfg);
    ASSERT_TRUE(items && items->has_value());
    EXPECT_EQ((*items)->size(), 3u);
    auto reqs = server.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].query, "page=" + want_first);
    EXPECT_EQ(reqs[1].query, "page=" + std::to_string(std::stoi(want_first) + 1));
  }
}

TEST_F(PagingTest, CursorStyleFollowsTopLevelCursor) {
  server.Enqueue(Reply::Json(200, R"({"data":[1],"next":"c2"})"));
  server.Enqueue(Reply::Json(200, R"({"data":[],"next":"c3"})"));  // empty page goes on
  server.Enqueue(Reply::Json(200, R"({"data":[2],"meta":{"next":"nested"}})"));
  client::Client c = NewClient();
  PagingConfig cfg;
  cfg.Style = "cursor";
  cfg.CursorField = "next";
  cfg.CursorParam = "cursor";
  cfg.DataField = "data";
  Result<Items> items = FetchAll(c, "GET", "/v1/x", {}, nullptr, cfg);
  ASSERT_TRUE(items && items->has_value());
  EXPECT_EQ((*items)->size(), 2u);
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].query, "");
  EXPECT_EQ(reqs[1].query, "cursor=c2");
  EXPECT_EQ(reqs[2].query, "cursor=c3");
}

TEST_F(PagingTest, UnknownStyleSendsNothing) {
  for (const char* style : {"Offset", ""}) {
    client::Client c = NewClient();
    PagingConfig cfg = ListPaging();
    cfg.Style = style;
    Result<Items> items = FetchAll(c, "GET", "/v1/x", {}, nullptr, cfg);
    ASSERT_TRUE(items);
    EXPECT_FALSE(items->has_value());
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(GetNestedString, TopLevelStringsOnly) {
  auto obj = json::Parse(R"({"a":"x","n":5,"o":{"b":"y"},"a.b":"z"})");
  ASSERT_TRUE(obj);
  std::optional<json::Value> resp = *obj;
  EXPECT_EQ(getNestedString(resp, "a"), "x");
  EXPECT_EQ(getNestedString(resp, "n"), "");
  EXPECT_EQ(getNestedString(resp, "b"), "");
  EXPECT_EQ(getNestedString(resp, "a.b"), "z");
  EXPECT_EQ(getNestedString(std::nullopt, "a"), "");
}

}  // namespace
}  // namespace qf::pagination
