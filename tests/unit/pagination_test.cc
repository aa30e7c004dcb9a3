/*
 * Walks paged lists against a test server and checks what is collected, which requests went out
 * and how the walk ends. Each test queues replies or installs a handler, makes a client for the
 * server's URL and runs a walk, in most tests through a helper that parses the collected text back
 * into values. The server's recorded requests are then compared with the expected ones. Records
 * are cleared before each walk, so counts and offsets belong to that walk alone. Handlers that
 * count their calls refer to locals of one case, so each case installs its own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  // Each key holds a list of values in the order sent, so a repeated key stays visible:
  // platform=a&platform=b gives platform the list a, b. Nothing is percent-decoded.
  std::map<std::string, std::vector<std::string>> out;
  size_t i = 0;
  while (i < q.size()) {
    size_t amp = q.find('&', i);
    if (amp == std::string::npos) amp = q.size();
    std::string pair = q.substr(i, amp - i);
    size_t eq = pair.find('=');
    // Without an '=' the whole piece becomes the key, because substr with npos takes all of it,
    // and the value is empty.
    out[pair.substr(0, eq)].push_back(eq == std::string::npos ? "" : pair.substr(eq + 1));
    i = amp + 1;
  }
  return out;
}

// Ids count up from first. When first is the page's offset, a record's id equals its position in
// the list, so a skipped or repeated record shows. A count of 0 gives an empty data array.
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
  // Past the end, total - offset is negative and max turns it into an empty page. With 253 records
  // and a cap of 100, offset 200 gives 53 items and offset 253 gives none.
  int n = std::max(0, std::min({limit, cap, total - offset}));
  return Reply::Json(200, Page(offset, n));
}

// Gives each test its own server and a string for what the client writes as errors. The clients
// reach that string through the fixture's address, so they must not outlive it; the tests keep
// them as locals.
class PagingTest : public ::testing::Test {
 protected:
  client::Client NewClient() {
    client::Client c = client::New(server.url(), "key");
    c.write_err = [this](std::string_view s) { err += s; };
    // A wait the client asks for returns at once, so no test spends real time on it.
    c.sleep = [](int64_t) {};
    return c;
  }
  std::vector<std::string> Offsets() {
    std::vector<std::string> out;
    // at(0) throws when a request has no offset, so each recorded request, the first included,
    // must carry one.
    for (const auto& r : server.requests()) out.push_back(ParseQuery(r.query)["offset"].at(0));
    return out;
  }
  TestServer server;
  std::string err;
};

// The items CollectList collected (its compact text read back into Values);
// nullopt when it collected none.
using Items = std::optional<std::vector<json::Value>>;

// Runs CollectList in compact form and holds its two results against each other: the text must
// parse as an array with as many values as the item count says. A count of zero becomes nullopt
// before the text is looked at.
Result<Items> Walk(client::Client& c, std::string_view path, client::Query* q,
                   const PagingConfig& cfg) {
  Result<ListText> list = CollectList(c, path, q, cfg, ListForm::kCompact);
  if (!list) return std::move(list).error();
  if (list->items == 0) return Items(std::nullopt);
  Result<json::Value> v = json::Parse(std::string(list->text.Flatten()));
  if (!v || !v->is_array()) return Error("CollectList's text is no array");
  if (v->items().size() != static_cast<size_t>(list->items)) {
    return Error("CollectList counted " + std::to_string(list->items) + " items");
  }
  return Items(std::move(v->items()));
}

// The next offset is the sum of the items received: pages of 100, 100 and 50 lead to 100, 200 and
// 250. The page of 50 is shorter than the limit but does not end the walk; only the empty one
// does.
TEST_F(PagingTest, OffsetWalkAdvancesByItemsReceived) {
  server.ClearRecords();
  server.Enqueue(Reply::Json(200, Page(0, 100)));
  server.Enqueue(Reply::Json(200, Page(100, 100)));
  server.Enqueue(Reply::Json(200, Page(200, 50)));
  server.Enqueue(Reply::Json(200, Page(250, 0)));
  // Taken before the walk, so that the difference at the end counts only connections opened by it.
  const size_t connections = server.connections();
  {
    client::Client c = NewClient();
    client::Query q;
    // The walk overrides the caller's offset: the first request is expected to carry 0, not 40.
    q.Set("offset", "40");
    q.Set("limit", "100");
    q.Add("platform", "a");
    q.Add("platform", "b");
    Result<Items> items = Walk(c, "/v1/posts", &q, ListPaging());
    ASSERT_TRUE(items) << items.error().message();
    ASSERT_TRUE(items->has_value());
    ASSERT_EQ((*items)->size(), 250u);
    EXPECT_EQ((**items)[249].Find("id")->as_number(), 249);
  }
  EXPECT_EQ(Offsets(), (std::vector<std::string>{"0", "100", "200", "250"}));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.path, "/v1/posts");
    auto pq = ParseQuery(r.query);
    EXPECT_EQ(pq["platform"], (std::vector<std::string>{"a", "b"})) << r.query;
    EXPECT_EQ(pq["limit"], (std::vector<std::string>{"100"})) << r.query;
  }
  // All four requests must share one connection.
  EXPECT_EQ(server.connections() - connections, 1u);
}

// A service may cap its pages below the limit of 100 asked for. Stepping by that limit would lose
// records: with a cap of 37, a second request at offset 100 would skip records 37 to 99.
TEST_F(PagingTest, NoRecordLostWhateverThePageCap) {
  for (int cap : {10, 37, 100}) {
    server.SetHandler([cap](const RecordedRequest& r) { return CappedList(r, 253, cap); });
    server.ClearRecords();
    client::Client c = NewClient();
    client::Query q;
    q.Set("limit", "100");
    Result<Items> items = Walk(c, "/v1/posts", &q, ListPaging());
    ASSERT_TRUE(items && items->has_value()) << cap;
    ASSERT_EQ((*items)->size(), 253u) << cap;
    for (int k = 0; k < 253; ++k) ASSERT_EQ((**items)[k].Find("id")->as_number(), k) << cap;
    // Pages needed, rounded up, plus the empty one that ends the walk: a cap of 10 gives 26 + 1
    // requests, 37 gives 7 + 1 and 100 gives 3 + 1.
    EXPECT_EQ(server.request_count(), static_cast<size_t>((253 + cap - 1) / cap + 1)) << cap;
  }
}

// A page whose data is empty, missing or an object ends the walk normally and keeps the earlier
// items, and so does a null body. A body that is an array or no JSON, or a failing status, is an
// error, and then even 100 items already received are not returned.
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
    Result<Items> items = Walk(cl, "/v1/x", nullptr, ListPaging());
    if (c.error) {
      ASSERT_FALSE(items) << c.name;
      EXPECT_EQ(items.error().message(), c.error) << c.name;
    } else {
      ASSERT_TRUE(items) << c.name << ": " << items.error().message();
      EXPECT_EQ(items->has_value() ? (*items)->size() : 0u, c.want_items) << c.name;
      EXPECT_EQ(items->has_value(), c.want_items > 0) << c.name;
    }
    // Equality checks both sides: nothing is requested after the reply that ends the walk, and the
    // 500 is not tried again.
    EXPECT_EQ(server.request_count(), c.replies.size()) << c.name;
  }
}

// MaxPages ends the walk as a success with the items so far, here 2 pages of 100 out of 1000
// records. PageLimit, in the last test, turns the same situation into an error.
TEST_F(PagingTest, MaxPagesStopsTheWalk) {
  server.SetHandler([](const RecordedRequest& r) { return CappedList(r, 1000, 100); });
  server.ClearRecords();
  client::Client c = NewClient();
  PagingConfig cfg = ListPaging();
  cfg.MaxPages = 2;
  client::Query q;
  q.Set("limit", "100");
  Result<Items> items = Walk(c, "/v1/x", &q, cfg);
  ASSERT_TRUE(items && items->has_value());
  EXPECT_EQ((*items)->size(), 200u);
  EXPECT_EQ(server.request_count(), 2u);
}

// The text CollectList builds, in both forms, over pages that each add
// items: commas and line breaks between pages as within one, members in
// byte order, the writer's escapes, empty containers kept on one line. The
// walk's byte limit counts the compact text of the items (39 bytes here,
// more than their text in the pages) in either form.
TEST_F(PagingTest, CollectListWritesOneArrayInEitherForm) {
  const std::string pages[] = {
      R"({"data":[{"b":[],"a":"<"},{}],"n":1})",
      R"({"data":[[1,{"k":null}]]})",
      R"({"data":[]})",
  };
  // The three items take 21, 2 and 14 bytes, the escaped '<' being six bytes instead of one. The
  // 39 bytes counted are two more than that sum and two fewer than this whole text.
  const std::string compact = R"([{"a":"\u003c","b":[]},{},[1,{"k":null}]])";
  const std::string indented =
      "[\n  {\n    \"a\": \"\\u003c\",\n    \"b\": []\n  },\n  {},\n  [\n    1,\n"
      "    {\n      \"k\": null\n    }\n  ]\n]\n";
  struct Case {
    ListForm form;
    // 0 sets no limit. A total equal to the limit still passes, so 39 succeeds and 38 fails on the
    // second page.
    uint64_t byte_limit;
    std::string want;  // the text, or the error
  } cases[] = {
      {ListForm::kCompact, 0, compact},
      {ListForm::kIndented, 0, indented},
      {ListForm::kCompact, 39, compact},
      {ListForm::kIndented, 39, indented},
      {ListForm::kCompact, 38, "paging stopped: items larger than 38 bytes in total after 2 pages"},
      {ListForm::kIndented, 38,
       "paging stopped: items larger than 38 bytes in total after 2 pages"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.form == ListForm::kCompact ? "compact, limit " : "indented, limit ") +
                 std::to_string(c.byte_limit));
    server.ClearRecords();
    size_t next = 0;
    // The empty third page ends the walk, which keeps next within the array.
    server.SetHandler([&](const RecordedRequest&) { return Reply::Json(200, pages[next++]); });
    client::Client cl = NewClient();
    PagingConfig cfg = ListPaging();
    cfg.ByteLimit = c.byte_limit;
    Result<ListText> list = CollectList(cl, "/v1/x", nullptr, cfg, c.form);
    // Expected array text starts with '[', so this prefix is enough to tell an expected error from
    // expected text.
    if (c.want.starts_with("paging stopped")) {
      ASSERT_FALSE(list);
      EXPECT_EQ(list.error().message(), c.want);
      EXPECT_EQ(server.request_count(), 2u);
      continue;
    }
    ASSERT_TRUE(list) << list.error().message();
    // The nested array counts as one item, whatever it holds.
    EXPECT_EQ(list->items, 3);
    EXPECT_EQ(std::string(list->text.Flatten()), c.want);
  }
}

// A service that never ends the list: the walk stops with an error after a
// known number of requests; a list that only looks alike is walked to its end.
TEST_F(PagingTest, EndlessWalksStop) {
  PagingConfig capped = ListPaging();
  capped.PageLimit = 5;
  PagingConfig small = ListPaging();
  small.ByteLimit = 100;
  // Far from this limit a page's items are handed over while the next page
  // is on its way; near it, at once: the walk still stops at the same page.
  PagingConfig medium = ListPaging();
  // Ten pages of 29 bytes and 23 of 30 make 980, so the 34th page is the first to pass 1000.
  medium.ByteLimit = 1000;
  // Pages are alike when their items match, whatever else the body says. The tenth alike in a row
  // is the error, and the message gives the offset of that request: nine pages of 2 items before
  // it make 18, nine of 1 item make 9.
  struct Case {
    std::string name;
    PagingConfig cfg;
    std::function<std::string(int n)> reply;  // the n-th answer, from 0
    std::string error;                        // "" for success
    size_t requests;
  } cases[] = {
      {"offset ignored", ListPaging(), [](int) { return std::string(R"({"data":[{"id":1},2]})"); },
       "paging stopped: the service returned the same page 10 times in a row (offset 18)", 10},
      {"same items, body differs", ListPaging(),
       [](int n) { return R"({ "data" : [ {"id":1} ], "n":)" + std::to_string(n) + "}"; },
       "paging stopped: the service returned the same page 10 times in a row (offset 9)", 10},
      {"nine alike, then the end", ListPaging(),
       [](int n) { return std::string(n < 9 ? R"({"data":[{"id":1}]})" : R"({"data":[]})"); }, "",
       10},
      {"differs in the last item", ListPaging(),
       [](int n) {
         // The value of a alternates between 0 and 1, so neighbouring pages differ only inside
         // their last item. A comparison that stopped at the first item would end this walk after
         // ten pages.
         return n < 20 ? R"({"data":[1,{"a":)" + std::to_string(n % 2) + "}]}"
                       : std::string(R"({"data":[]})");
       },
       "", 21},
      {"page limit", capped, [](int n) { return Page(n, 1); },
       "paging stopped: no last page after 5 pages", 5},
      // Pages of 29 bytes that never repeat: the fourth passes 100 bytes.
      {"byte limit", small, [](int n) { return Page(n, 1); },
       "paging stopped: items larger than 100 bytes in total after 4 pages", 4},
      // Ten pages of 29 bytes, then pages of 30: 1,010 bytes after 34.
      {"byte limit, pages handed over late before it", medium, [](int n) { return Page(n, 1); },
       "paging stopped: items larger than 1000 bytes in total after 34 pages", 34},
      {"three pages, under the byte limit", small,
       [](int n) { return n < 3 ? Page(n, 1) : std::string(R"({"data":[]})"); }, "", 4},
  };
  for (const Case& c : cases) {
    server.ClearRecords();
    int next = 0;
    server.SetHandler([&](const RecordedRequest&) { return Reply::Json(200, c.reply(next++)); });
    client::Client cl = NewClient();
    client::Query q;
    // Each page counted by the size of its answer.
    Result<int64_t> n = WalkPages(cl, "GET", "/v1/x", {}, &q, c.cfg,
                                  [](const json::Document& doc, const std::vector<uint32_t>&) {
                                    // ByteLimit adds up what this callback returns, so here whole
                                    // bodies count, not just the items. In the last case three
                                    // pages of 29 bytes and the final body of 11 make at most 98,
                                    // still under 100.
                                    return static_cast<uint64_t>(doc.source.size());
                                  });
    // Checked for failed walks too: a page requested ahead of the stop would show as one request
    // too many.
    EXPECT_EQ(server.request_count(), c.requests) << c.name;
    if (c.error.empty()) {
      EXPECT_TRUE(n) << c.name << ": " << n.error().message();
    } else {
      ASSERT_FALSE(n) << c.name;
      EXPECT_EQ(n.error().message(), c.error) << c.name;
    }
  }
}

}  // namespace
}  // namespace qf::pagination
