// The pure pieces of the API client: escaping, query building, duration
// text, the pause after a 429.
#include "client/client.h"

#include <gtest/gtest.h>

#include "base/limits.h"

namespace qf::client {
namespace {

// A space becomes %20 and a plus stays as it is, unlike in EscapeQuery below. Escaping goes byte
// by byte, so the UTF-8 bytes C3 A9 become %C3%A9. The row with a zero byte is built with an
// explicit length, since a plain literal would end at that byte.
TEST(EscapePathSegment, KeepsUnreservedAndEscapesTheRest) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"a/b c", "a%2Fb%20c"},
      {"post_123-abc", "post_123-abc"},
      {"a:b@c$d&e+f=g~h.i", "a:b@c$d&e+f=g~h.i"},
      {"?;,%#", "%3F%3B%2C%25%23"},
      {"\xC3\xA9", "%C3%A9"},
      {std::string("\0\x7f", 2), "%00%7F"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapePathSegment(c.in), c.want) << c.in;
}

// A space turns into a plus here, so a plus in the value has to become %2B or it would read back
// as a space.
TEST(EscapeQuery, FormEncoding) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"2024-01-01T00:00:00Z", "2024-01-01T00%3A00%3A00Z"},
      {"a b", "a+b"},
      {"a+b&c=d/e,f", "a%2Bb%26c%3Dd%2Fe%2Cf"},
      {"-._~", "-._~"},
      {"\xE2\x86\x92", "%E2%86%92"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeQuery(c.in), c.want) << c.in;
}

TEST(EncodeQuery, SortsNamesKeepsValueOrderDropsEmpties) {
  Query q;
  q.Set("offset", "");
  q.Set("limit", "10");
  q.Add("platform", "tiktok");
  q.Add("platform", "youtube");
  EXPECT_EQ(EncodeQuery(q), "limit=10&platform=tiktok&platform=youtube");

  q.Set("platform", "x");  // set replaces every earlier value
  q.Add("Z", "upper sorts first");
  // A name whose value is empty is left out altogether, so "a b" does not show up in the result. Z
  // comes before limit because the order is by byte value: 0x5A against 0x6C.
  q.Add("a b", "");
  EXPECT_EQ(EncodeQuery(q), "Z=upper+sorts+first&limit=10&platform=x");

  Query empties;
  empties.Set("offset", "");
  empties.Add("limit", "");
  EXPECT_EQ(EncodeQuery(empties), "");
}

TEST(SubstitutePath, ReplacesEveryOccurrenceInBothForms) {
  // The slash in the value is escaped, so a parameter cannot add a segment to the path.
  EXPECT_EQ(SubstitutePath("/v1/posts/:id", {{"id", "a/b c"}}), "/v1/posts/a%2Fb%20c");
  EXPECT_EQ(SubstitutePath("/x/:id/y/{id}/:id", {{"id", "7"}}), "/x/7/y/7/7");
  EXPECT_EQ(SubstitutePath("/v1/posts", {}), "/v1/posts");
}

TEST(DurationText, LargestUnitFirstWithInnerZeros) {
  struct Case {
    int64_t seconds;
    const char* want;
  } cases[] = {
      {1, "1s"},     {2, "2s"},        {30, "30s"},        {90, "1m30s"},
      {120, "2m0s"}, {3600, "1h0m0s"}, {86400, "24h0m0s"}, {0, "0s"},
      {-5, "-5s"},   {3661, "1h1m1s"}, {-90, "-1m30s"},    {INT64_MIN, "-2562047788015215h30m8s"},
  };
  // INT64_MIN has no positive counterpart in int64_t, so negating it before splitting would
  // overflow. Its magnitude, 9223372036854775808, is 2562047788015215 hours plus 1808 seconds,
  // which is 30m8s.
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.seconds), c.want) << c.seconds;
}

TEST(RetryDelay, UsesWholeSecondsOrFallsBackToPowersOfTwo) {
  struct Case {
    std::optional<std::string> header;
    int attempt;
    int64_t want;
  } cases[] = {
      {std::nullopt, 0, 1},
      {std::nullopt, 1, 2},
      {std::nullopt, 2, 4},
      {"0", 2, 0},
      {"120", 0, 120},
      {"+5", 0, 5},
      {"-5", 0, -5},
      {"007", 0, 7},
      {"", 1, 2},
      {"1.5", 1, 2},
      {" 5", 2, 4},
      {"5 ", 2, 4},
      {"+", 0, 1},
      {"Wed, 21 Oct 2015 07:28:00 GMT", 1, 2},
      // Absurd values are held to a day (86400 seconds) instead of
      // overflowing.
      {"9223372036854775807", 0, 86400},
      {"99999999999999999999999999", 0, 86400},
      {"-99999999999999999999999999", 0, -86400},
  };
  for (const auto& c : cases) {
    platform::HttpResponse r;
    r.status = 429;
    // No header and an empty header are separate cases, yet both fall back to 2 to the power of
    // the attempt: 2 seconds for attempt 1. A signed whole number is taken as it stands, even 0 or
    // -5.
    if (c.header) r.headers.push_back({"retry-after", *c.header});
    EXPECT_EQ(retryDelay(r, c.attempt), c.want) << c.header.value_or("(none)");
  }
}

// The released program's waits, which the test-only build can shorten: an
// exchange with the service is given up after 30 seconds, and no pause
// before a retry lasts longer than a day.
TEST(TimeLimitsInForce, AreThirtySecondsAndADay) {
  EXPECT_EQ(TimeLimitsInForce().request_ms, 30000);
  EXPECT_EQ(TimeLimitsInForce().pause_seconds, 86400);
}

TEST(New, TrimsTrailingSlashesAndKeepsTheKey) {
  Client c = New("https://h.example/api//", " key ");
  EXPECT_EQ(c.BaseURL, "https://h.example/api");
  EXPECT_EQ(c.APIKey, " key ");
  EXPECT_NE(c.HTTPClient, nullptr);
}

}  // namespace
}  // namespace qf::client
