/*
 * Keeps a small social posting service in memory and answers its calls with JSON replies. Posts
 * move from scheduled or processing to posted without a timer: calls that depend on post state
 * take mu_ and run Settle(now), which hands each due post to Publish. Publish writes one result
 * per account, and SyncAnalytics later turns TikTok results into analytics records. Changes to a
 * post go through ApplyPostFields, which commits only once the whole body has passed its checks.
 * Uploads take two calls: CreateUploadURL registers the media as pending, and Upload must clear
 * that entry before a post can use the media. IDs and post URLs are derived from one running
 * counter, not from a random source.
 */
#include "store.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>

namespace qf::sandbox {

using json::Value;

namespace detail {

namespace {
// Each step can be undone (an add, xor-shifts, odd multipliers), so two different inputs cannot
// give the same output. Unsigned arithmetic wraps, which the mixing relies on.
uint64_t Mix(uint64_t x) {  // splitmix64 finaliser
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Reads characters off the mixed number, lowest digit first, in base alphabet.size(), so the
// alphabet must not be empty. The same n gives the same text.
std::string Digits(uint64_t n, size_t count, std::string_view alphabet) {
  std::string out;
  uint64_t x = Mix(n);
  for (size_t i = 0; i < count; ++i) {
    // One 64-bit number runs out of digits: 62^11 is already larger than 2^64. Mixing again at
    // index 9, 19 and so on keeps later characters from sticking at the start of the alphabet.
    if (i % 10 == 9) x = Mix(x);
    out += alphabet[x % alphabet.size()];
    x /= alphabet.size();
  }
  return out;
}
}  // namespace

// The XOR gives the ID a different starting point from PublishedURL, which Publish calls with the
// same n.
std::string MakeId(std::string_view prefix, uint64_t n) {
  return std::string(prefix) + Digits(n ^ 0x51ab0c5ULL, 12, "0123456789abcdef");
}

// Elements of an initializer list are const, so Set gets each member as a const reference. A
// std::move at the call site helps only in filling the list.
Value Obj(std::initializer_list<Value::Member> members) {
  Value v = Value::Object();
  for (const auto& [k, m] : members) v.Set(k, m);
  return v;
}

Value Str(std::string_view s) {
  return Value::String(std::string(s));
}

std::string PublishedURL(std::string_view platform, std::string_view username, uint64_t n) {
  std::string u(username);
  // The fixed 7 makes a 19-digit number that cannot start with zero.
  std::string num = "7" + Digits(n, 18, "0123456789");
  std::string code =
      Digits(n, 11, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789");
  if (platform == "twitter") return "https://x.com/" + u + "/status/" + num;
  if (platform == "instagram") return "https://www.instagram.com/p/" + code + "/";
  if (platform == "facebook") return "https://www.facebook.com/" + u + "/posts/" + num;
  if (platform == "linkedin") return "https://www.linkedin.com/feed/update/urn:li:share:" + num;
  // SyncAnalytics takes the text after the last slash as the video ID, so this form has to end in
  // the number.
  if (platform == "tiktok") return "https://www.tiktok.com/@" + u + "/video/" + num;
  if (platform == "youtube") return "https://www.youtube.com/shorts/" + code;
  if (platform == "threads") return "https://www.threads.net/@" + u + "/post/" + code;
  if (platform == "bluesky") return "https://bsky.app/profile/" + u + "/post/" + code;
  if (platform == "pinterest") return "https://www.pinterest.com/pin/" + num + "/";
  // Reached only for a platform outside kPlatforms, since each name there has its own branch
  // above.
  return "https://social.sandbox.example/" + u + "/" + num;
}

}  // namespace detail

using detail::Obj;
using detail::Str;

namespace {

// Names the platform filters in List accept, in the order its error message shows them. A name
// added here also needs a branch in PublishedURL and a larger array size.
constexpr std::array<std::string_view, 9> kPlatforms = {"bluesky",  "facebook",  "instagram",
                                                        "linkedin", "pinterest", "threads",
                                                        "tiktok",   "twitter",   "youtube"};
// ApplyPostFields sets scheduled, processing or draft; posted comes from Publish.
constexpr std::array<std::string_view, 4> kStatuses = {"posted", "scheduled", "processing",
                                                       "draft"};
constexpr int64_t kProcessingSeconds = 3;  // how long "processing" lasts before "posted"

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so a leap day falls at its end; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted by 399 first to round down:
  // year -1 lands in era -1, not 0.
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 is the number of days before that month: April
  // gives 155 / 5 = 31, May 308 / 5 = 61.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and doe is 135080, so 584388
  // + 135080 - 719468 = 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  // Takes out the leap days passed so far so that dividing by 365 gives a year from 0 to 399. On
  // the era's last day, 146096 - 100 + 4 - 1 = 145999, which still gives 399.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the month formula in DaysFromCivil: day 30 gives 152 / 153 = 0, March 31, and day
  // 31 gives 157 / 153 = 1, April 1.
  int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  // January and February get back the year that counting from March took away.
  y = yoe + era * 400 + (m <= 2);
}

template <size_t N>
bool OneOf(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

std::string Joined(auto const& list) {
  std::string out;
  for (std::string_view s : list) out += (out.empty() ? "" : ", ") + std::string(s);
  return out;
}

// A member's value as text for comparing with a query value or a path
// identifier: strings as they are, integers in decimal, anything else "".
std::string FieldText(const Value& record, std::string_view key) {
  const Value* v = record.Find(key);
  // A missing key reads the same as null, which is how media without a post come out with an empty
  // post_id.
  if (!v) return "";
  if (v->is_string()) return v->as_string();
  if (v->is_number()) return std::to_string(v->as_integer());
  return "";
}

// The non-empty values given for a query key, in order.
std::vector<std::string> Values(const Params& q, const std::string& key) {
  std::vector<std::string> out;
  auto [b, e] = q.equal_range(key);
  for (auto it = b; it != e; ++it) {
    // An empty value, as in "?status=", counts as not given, so it neither filters nor fails
    // validation.
    if (!it->second.empty()) out.push_back(it->second);
  }
  return out;
}

// offset and limit: whole numbers; limit from 1, larger than 100 is cut to 100.
std::optional<int64_t> ParseCount(std::string_view s) {
  // Nine digits at most keep the result below 1,000,000,000, so neither this loop nor offset +
  // limit in List can overflow.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

// "image/jpeg" gives "image". Without a slash, find returns npos and the whole text comes back.
std::string MediaType(const Value& media) {
  std::string mime = FieldText(media, "mime_type");
  return mime.substr(0, mime.find('/'));
}

// Returns the first match, or null. The pointer leads into the vector, so an insert or erase there
// can invalidate it. An empty id would match a record whose key is missing or null.
Value* FindRecord(std::vector<Value>& list, std::string_view key, std::string_view id) {
  for (Value& v : list) {
    if (FieldText(v, key) == id) return &v;
  }
  return nullptr;
}

// A successful result is guaranteed to be an object, so callers can use Find and members() on it
// directly. On failure they put the error's message in a 400 reply.
Result<Value> ParseBody(std::string_view body) {
  if (body.empty()) return Error("the request needs a JSON object body");
  Result<Value> v = json::Parse(body);
  if (!v) return Error::Wrap("the request body is not valid JSON", std::move(v).error());
  if (!v->is_object()) {
    return Error("the request body must be a JSON object, not " + std::string(json::KindName(*v)));
  }
  return v;
}

Reply BadRequest(std::string message) {
  return ErrorReply(400, "invalid_request", std::move(message));
}

// Takes doubles without a fraction too, so 3.0 passes and 3.5 does not. The range test must come
// before the cast, because casting a double that does not fit int64_t is undefined; NaN fails it
// as well. The bounds lie just inside 2^53, up to which a double holds every whole number exactly.
bool IsWholeNumber(const Value& v) {
  if (v.is_integer()) return true;
  if (!v.is_number()) return false;
  double d = v.as_number();
  return d >= -9e15 && d <= 9e15 && static_cast<double>(static_cast<int64_t>(d)) == d;
}

}  // namespace

// Builds the error shape {"error": {"code": ..., "message": ...}}; BadRequest goes through here as
// well.
Reply ErrorReply(int status, std::string_view code, std::string message) {
  Reply r;
  r.status = status;
  r.body =
      Obj({{"error", Obj({{"code", Str(code)}, {"message", Value::String(std::move(message))}})}});
  return r;
}

std::string FormatTime(int64_t t) {
  // Rounds down for times before 1970 so that secs stays within 0 to 86399: t = -1 gives day -1
  // and second 86399, which prints as 1969-12-31T23:59:59Z.
  int64_t days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
  int64_t secs = t - days * 86400;
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ",
                static_cast<long long>(y), static_cast<long long>(m), static_cast<long long>(d),
                static_cast<long long>(secs / 3600), static_cast<long long>(secs / 60 % 60),
                static_cast<long long>(secs % 60));
  return buf;
}

// Reads a date and time with a required zone and returns Unix seconds in UTC, or nullopt if
// anything is malformed or left over. The two helpers share pos and move it only when they
// succeed.
std::optional<int64_t> ParseTime(std::string_view s) {
  size_t pos = 0;
  auto num = [&](size_t width, int64_t& out) {
    if (pos + width > s.size()) return false;
    out = 0;
    for (size_t i = 0; i < width; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      out = out * 10 + (c - '0');
    }
    pos += width;
    return true;
  };
  // Accepts one character out of chars, not the whole string, so "Tt" means either case of the
  // letter.
  auto lit = [&](std::string_view chars) {
    if (pos >= s.size() || chars.find(s[pos]) == std::string_view::npos) return false;
    ++pos;
    return true;
  };
  int64_t y, mo, d, h, mi, se;
  // The || chain stops at the first piece that fails, so the six numbers are all set once it has
  // been passed.
  if (!num(4, y) || !lit("-") || !num(2, mo) || !lit("-") || !num(2, d) || !lit("Tt") ||
      !num(2, h) || !lit(":") || !num(2, mi) || !lit(":") || !num(2, se)) {
    return std::nullopt;
  }
  // Second 60 is let through for leap seconds and carries over in the final sum: 23:59:60Z equals
  // 00:00:00Z of the next day. The month has to be checked before the date arithmetic below uses
  // it.
  if (mo < 1 || mo > 12 || d < 1 || h > 23 || mi > 59 || se > 60) return std::nullopt;
  // The length of the month is the distance between two firsts, which covers leap years: for
  // February 2024 it is 29. December has to look at January of the next year.
  int64_t next_month = mo == 12 ? DaysFromCivil(y + 1, 1, 1) : DaysFromCivil(y, mo + 1, 1);
  if (d > next_month - DaysFromCivil(y, mo, 1)) return std::nullopt;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
    // A fraction needs at least one digit and is then dropped, so 12:00:00.9Z equals 12:00:00Z.
    if (pos == start) return std::nullopt;
  }
  int64_t offset = 0;
  // Z leaves the offset at 0, so this branch has nothing to do. A time without any zone ends in
  // the last branch and is refused.
  if (lit("Zz")) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int sign = s[pos++] == '-' ? -1 : 1;
    int64_t oh, om;
    if (!num(2, oh) || !lit(":") || !num(2, om) || oh > 23 || om > 59) return std::nullopt;
    offset = sign * (oh * 3600 + om * 60);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  // The offset says how far local time is ahead of UTC, so it is subtracted: 12:00:00+02:00 has
  // offset 7200 and becomes 10:00:00Z.
  return DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se - offset;
}

// Seeds from midnight UTC of the current day, so starts on the same day pass Seed the same time.
// The second modulo keeps the remainder positive before 1970: now = -1 gives 86399 and thus
// -86400, the midnight before.
Store::Store(int64_t now, std::string self_url) : self_url_(std::move(self_url)) {
  Seed(now - ((now % 86400) + 86400) % 86400);
}

// List and Get need a name that passes here, because they dereference Collection(r), which is null
// for other names. The two functions must therefore list the same names.
bool Store::IsResource(std::string_view r) {
  return r == "posts" || r == "media" || r == "post-results" || r == "social-accounts" ||
         r == "analytics";
}

// The vector returned is the live one, so mu_ must be held for as long as it is used.
std::vector<Value>* Store::Collection(std::string_view r) {
  if (r == "posts") return &posts_;
  if (r == "media") return &media_;
  if (r == "post-results") return &results_;
  if (r == "social-accounts") return &accounts_;
  if (r == "analytics") return &analytics_;
  return nullptr;
}

// Returns null for an unknown ID. Each account record must have an id, since the result of Find is
// used untested.
const Value* Store::Account(int64_t id) const {
  for (const Value& a : accounts_) {
    if (a.Find("id")->as_integer() == id) return &a;
  }
  return nullptr;
}

// Changes id_counter_, so the caller must hold mu_. Publish draws from the same counter.
std::string Store::NextId(std::string_view prefix) {
  return detail::MakeId(prefix, 1'000'000 + ++id_counter_);
}

Reply Store::List(std::string_view resource, const Params& q, int64_t now) {
  std::lock_guard lock(mu_);
  // Has to run before filtering, so that a status filter sees posts that have just become due as
  // posted.
  Settle(now);

  int64_t offset = 0, limit = 10;
  // The last value given wins. offset=0 is fine but limit=0 is refused, while limit=500 passes
  // here and is cut to 100 below.
  for (auto [key, target] : {std::pair{"offset", &offset}, std::pair{"limit", &limit}}) {
    std::vector<std::string> given = Values(q, key);
    if (given.empty()) continue;
    std::optional<int64_t> n = ParseCount(given.back());
    if (!n || (target == &limit && *n == 0)) {
      return BadRequest("invalid " + std::string(key) + " \"" + given.back() + "\": expected " +
                        (target == &limit ? "a whole number from 1 to 100" : "a whole number"));
    }
    *target = *n;
  }
  limit = std::min<int64_t>(limit, 100);

  // Each filter: the values given (OR), an optional list of allowed values,
  // and how to test one record against one value.
  struct Filter {
    std::vector<std::string> values;
    std::function<bool(const Value&, const std::string&)> match;
  };
  std::vector<Filter> filters;
  // The key is captured by copy because the returned lambda is kept in filters after this call has
  // ended.
  auto field_is = [](std::string key) {
    return [key](const Value& r, const std::string& v) { return FieldText(r, key) == v; };
  };
  // A single-valued filter given twice takes the last value.
  auto add = [&](const std::string& key, auto match, std::string_view what, auto const* allowed,
                 bool single = false) -> std::optional<Reply> {
    // Returns a reply only for a value outside the allowed list; a null list lets any text
    // through, and an unknown ID then simply matches nothing.
    Filter f{Values(q, key), match};
    if (single && f.values.size() > 1) f.values = {f.values.back()};
    if (allowed) {
      for (const std::string& v : f.values) {
        if (!OneOf(*allowed, v)) {
          return BadRequest("invalid " + std::string(what) + " \"" + v + "\": expected one of " +
                            Joined(*allowed));
        }
      }
    }
    // A key without values must not become a filter: any_of over an empty list is false, so it
    // would drop every record.
    if (!f.values.empty()) filters.push_back(std::move(f));
    return std::nullopt;
  };
  // A typed null, because add deduces the array type from this argument and a bare nullptr would
  // not compile. The size 4 has no meaning here.
  const std::array<std::string_view, 4>* no_list = nullptr;
  std::optional<Reply> bad;
  if (resource == "posts") {
    // A post has no platform of its own; it matches if at least one of its accounts is on the
    // platform. Account IDs that no longer resolve are passed over.
    auto on_platform = [this](const Value& post, const std::string& platform) {
      for (const Value& id : post.Find("social_accounts")->items()) {
        const Value* a = Account(id.as_integer());
        if (a && a->Find("platform")->as_string() == platform) return true;
      }
      return false;
    };
    bad = add("platform", on_platform, "platform", &kPlatforms);
    if (!bad) bad = add("status", field_is("status"), "status", &kStatuses);
  } else if (resource == "media") {
    static constexpr std::array<std::string_view, 2> kTypes = {"image", "video"};
    bad = add("post_id", field_is("post_id"), "post_id", no_list);
    if (!bad) {
      auto of_type = [](const Value& m, const std::string& t) { return MediaType(m) == t; };
      bad = add("type", of_type, "type", &kTypes);
    }
  } else if (resource == "post-results") {
    bad = add("post_id", field_is("post_id"), "post_id", no_list);
    if (!bad) bad = add("platform", field_is("platform"), "platform", &kPlatforms);
  } else if (resource == "social-accounts") {
    bad = add("platform", field_is("platform"), "platform", &kPlatforms);
    if (!bad) bad = add("username", field_is("username"), "username", no_list);
  } else if (resource == "analytics") {
    static constexpr std::array<std::string_view, 4> kTimeframes = {"7d", "30d", "90d", "all"};
    bad = add("platform", field_is("platform"), "platform", &kPlatforms, true);
    if (!bad) bad = add("post_result_id", field_is("post_result_id"), "post_result_id", no_list);
    if (!bad) {
      // "7d" keeps records created less than 604800 seconds before now. A record whose time cannot
      // be parsed shows up only under "all".
      auto within = [now](const Value& a, const std::string& tf) {
        if (tf == "all") return true;
        std::optional<int64_t> t = ParseTime(FieldText(a, "platform_created_at"));
        // The values were checked against kTimeframes, so what is left for the last case is "90d".
        int64_t days = tf == "7d" ? 7 : tf == "30d" ? 30 : 90;
        return t && *t > now - days * 86400;
      };
      bad = add("timeframe", within, "timeframe", &kTimeframes, true);
    }
  }
  if (bad) return *bad;

  Value page = Value::Array();
  int64_t total = 0;
  for (const Value& record : *Collection(resource)) {
    // A record must pass every filter, and passes one by matching any of its values. With no
    // filters all_of is true and everything is kept.
    bool keep = std::all_of(filters.begin(), filters.end(), [&](const Filter& f) {
      return std::any_of(f.values.begin(), f.values.end(),
                         [&](const std::string& v) { return f.match(record, v); });
    });
    if (!keep) continue;
    // total goes on counting matches outside the page. With offset=10 and limit=5, matches 11 to
    // 15 are added while total runs from 10 to 14.
    if (total >= offset && total < offset + limit) page.Append(record);
    ++total;
  }
  Reply r;
  // Read before the reply is built, because page is moved from in the first member.
  int64_t count = static_cast<int64_t>(page.items().size());
  r.body = Obj({{"data", std::move(page)},
                {"count", Value::Integer(count)},
                {"total", Value::Integer(total)},
                {"offset", Value::Integer(offset)},
                {"limit", Value::Integer(limit)}});
  return r;
}

Reply Store::Get(std::string_view resource, std::string_view id, int64_t now) {
  std::lock_guard lock(mu_);
  Settle(now);
  // Media records carry their ID under media_id; the other collections use id.
  std::string key = resource == "media" ? "media_id" : "id";
  const Value* record = FindRecord(*Collection(resource), key, id);
  if (!record) {
    std::string what = resource == "media"             ? "media"
                       : resource == "post-results"    ? "post result"
                       : resource == "social-accounts" ? "social account"
                       : resource == "analytics"       ? "analytics record"
                                                       : "post";
    return ErrorReply(404, "not_found", what + " \"" + std::string(id) + "\" not found");
  }
  Reply r;
  r.body = *record;
  return r;
}

// Brings posts up to date with now; mu_ must be held. Publish edits the post in place and adds or
// removes nothing in posts_, so this loop's references stay valid.
void Store::Settle(int64_t now) {
  for (Value& post : posts_) {
    std::string status = FieldText(post, "status");
    std::string id = FieldText(post, "id");
    if (status == "processing") {
      // The due time of a processing post lives in publish_at_, not in the record. Without an
      // entry there, the post stays in processing.
      auto it = publish_at_.find(id);
      if (it != publish_at_.end() && it->second <= now) Publish(post, now);
    } else if (status == "scheduled") {
      // A scheduled post goes straight to posted once its time has come, without passing through
      // processing.
      std::optional<int64_t> at = ParseTime(FieldText(post, "scheduled_at"));
      if (at && *at <= now) Publish(post, now);
    }
  }
}

// Marks the post as posted and adds a successful result for each of its accounts that still
// resolves. Times are those of the call that noticed the post was due: one scheduled for 10:00 and
// first looked at 10:05 gets 10:05. Needs mu_.
void Store::Publish(Value& post, int64_t now) {
  std::string id = FieldText(post, "id");
  // Scheduled posts have no entry here, and erasing a missing key does nothing.
  publish_at_.erase(id);
  post.Set("status", Str("posted"));
  post.Set("updated_at", Str(FormatTime(now)));
  std::vector<Value> fresh;
  for (const Value& account_id : post.Find("social_accounts")->items()) {
    const Value* a = Account(account_id.as_integer());
    if (!a) continue;
    // One number feeds both the result's ID and its URL, so the two belong together.
    uint64_t n = 1'000'000 + ++id_counter_;
    std::string username = FieldText(*a, "username");
    fresh.push_back(
        Obj({{"id", Str(detail::MakeId("pr_", n))},
             {"post_id", Str(id)},
             {"social_account_id", *a->Find("id")},
             {"platform", *a->Find("platform")},
             {"success", Value::Bool(true)},
             {"error", Value()},
             {"platform_data",
              Obj({{"url", Str(detail::PublishedURL(FieldText(*a, "platform"), username, n))},
                   {"username", Str(username)}})},
             {"created_at", Str(FormatTime(now))}}));
  }
  // The results go in front as one block, which puts the latest post first and keeps its accounts
  // in their order.
  results_.insert(results_.begin(), std::make_move_iterator(fresh.begin()),
                  std::make_move_iterator(fresh.end()));
  // Published media are removed from storage.
  for (Value& m : media_) {
    // The record itself stays, so List and Get still return it, while ApplyPostFields refuses to
    // attach it again.
    if (FieldText(m, "post_id") == id) m.Set("deleted", Value::Bool(true));
  }
}

// Applies a request body to a post and decides its next status; returns a reply on failure and
// nullopt once committed. Keys it does not know are ignored. Needs mu_, since it reads accounts
// and media.
std::optional<Reply> Store::ApplyPostFields(Value& post, const Value& body, bool create,
                                            int64_t now) {
  // All edits go to a copy, so an error halfway through leaves the stored post untouched.
  Value next = post;
  std::vector<std::string> attach;  // media ids to mark as this post's
  for (const auto& [key, v] : body.members()) {
    if (key == "caption") {
      if (!v.is_string()) return BadRequest("caption must be a string");
      // Only creation refuses an empty caption; an update may clear it.
      if (create && v.as_string().empty()) return BadRequest("caption must not be empty");
      next.Set("caption", v);
    } else if (key == "social_accounts") {
      if (!v.is_array() || v.items().empty()) {
        return BadRequest("social_accounts must be a non-empty array of social account IDs");
      }
      // The list is rebuilt so that an ID sent as 3.0 is stored as the integer 3.
      Value ids = Value::Array();
      for (const Value& id : v.items()) {
        if (!IsWholeNumber(id)) {
          return BadRequest("social_accounts must hold numeric social account IDs");
        }
        if (!Account(id.as_integer())) {
          return BadRequest("social account " + std::to_string(id.as_integer()) +
                            " is not connected; see GET /v1/social-accounts");
        }
        ids.Append(Value::Integer(id.as_integer()));
      }
      next.Set("social_accounts", std::move(ids));
    } else if (key == "scheduled_at") {
      if (v.is_string()) {
        // Only the format is checked. A time already past is accepted, and the next Settle
        // publishes the post.
        if (!ParseTime(v.as_string())) {
          return BadRequest("scheduled_at \"" + v.as_string() +
                            "\" is not an ISO 8601 date-time such as 2024-12-31T23:59:59Z");
        }
      } else if (!v.is_null()) {
        return BadRequest("scheduled_at must be a date-time string or null");
      }
      next.Set("scheduled_at", v);
    } else if (key == "platform_configurations" || key == "account_configurations") {
      if (!v.is_object() && !v.is_null()) return BadRequest(key + " must be a JSON object");
      next.Set(key, v);
    } else if (key == "is_draft" || key == "processing_enabled") {
      if (!v.is_bool()) return BadRequest(key + " must be true or false");
      next.Set(key, v);
    }
  }

  // Media IDs win over media URLs when both are given.
  if (const Value* ids = body.Find("media")) {
    // The list given here replaces the post's whole media list instead of adding to it.
    if (!ids->is_array()) return BadRequest("media must be an array of media IDs");
    Value list = Value::Array();
    for (const Value& id : ids->items()) {
      if (!id.is_string()) return BadRequest("media must be an array of media IDs");
      Value* m = FindRecord(media_, "media_id", id.as_string());
      if (!m || m->Find("deleted")->as_bool()) {
        return BadRequest("media \"" + id.as_string() + "\" not found or already deleted");
      }
      std::string owner = FieldText(*m, "post_id");
      // Media without a post or already with this one are accepted, so an update can send the same
      // IDs again.
      if (!owner.empty() && owner != FieldText(post, "id")) {
        return BadRequest("media \"" + id.as_string() + "\" belongs to post " + owner);
      }
      // An entry in pending_uploads_ means that Upload has not yet received the file.
      if (pending_uploads_.count(id.as_string())) {
        return BadRequest("media \"" + id.as_string() + "\" has not been uploaded yet");
      }
      attach.push_back(id.as_string());
      list.Append(Obj({{"media_id", id}, {"url", *m->Find("url")}, {"type", Str(MediaType(*m))}}));
    }
    next.Set("media", std::move(list));
  } else if (const Value* urls = body.Find("media_urls")) {
    if (!urls->is_array()) return BadRequest("media_urls must be an array of URLs");
    Value list = Value::Array();
    for (const Value& u : urls->items()) {
      if (!u.is_string() ||
          !(u.as_string().starts_with("https://") || u.as_string().starts_with("http://"))) {
        return BadRequest("media_urls must hold http or https URLs");
      }
      std::string_view s = u.as_string();
      // The type comes from the end of the URL alone, and case counts: "clip.mp4" is a video, but
      // "clip.mp4?x=1" is taken as an image.
      bool video = s.ends_with(".mp4") || s.ends_with(".mov") || s.ends_with(".webm");
      list.Append(Obj({{"url", u}, {"type", Str(video ? "video" : "image")}}));
    }
    next.Set("media", std::move(list));
  }

  // What happens next: drafts wait; a date schedules; anything else (no
  // date, null, or an update of a scheduled post that leaves scheduled_at
  // out) publishes at once.
  const Value* when = body.Find("scheduled_at");
  std::string id = FieldText(next, "id");
  // Drops any earlier due time; only the processing branch sets a new one.
  publish_at_.erase(id);
  // Read from the merged post, not the body, so a draft stays a draft until a request sends
  // is_draft as false, even if it is given a date.
  if (next.Find("is_draft")->as_bool()) {
    next.Set("status", Str("draft"));
  } else if (when && when->is_string()) {
    next.Set("status", Str("scheduled"));
  } else {
    next.Set("status", Str("processing"));
    // Clears a date left over from an earlier schedule, so that a post publishing now does not
    // still show one.
    next.Set("scheduled_at", Value());
    // With now = 1000 the post is due at 1003, and the first call to Settle from then on publishes
    // it.
    publish_at_[id] = now + kProcessingSeconds;
  }
  next.Set("updated_at", Str(FormatTime(now)));

  // Ownership is written only after every check has passed. The lookup cannot fail, because the
  // same IDs were found above and media_ has not changed since.
  for (const std::string& media_id : attach) {
    FindRecord(media_, "media_id", media_id)->Set("post_id", Str(id));
  }
  post = std::move(next);
  return std::nullopt;
}

// Parsing and the checks for required keys run before the lock is taken. ApplyPostFields then
// judges the values themselves.
Reply Store::CreatePost(std::string_view body, int64_t now) {
  Result<Value> req = ParseBody(body);
  if (!req) return BadRequest(req.error().message());
  if (!req->Find("caption")) return BadRequest("caption is required");
  if (!req->Find("social_accounts")) return BadRequest("social_accounts is required");

  std::lock_guard lock(mu_);
  Settle(now);
  // Each field gets a starting value because later code uses the result of Find untested, for
  // example on is_draft and social_accounts.
  Value post = Obj({{"id", Str(NextId("post_"))},
                    {"caption", Str("")},
                    {"status", Str("processing")},
                    {"scheduled_at", Value()},
                    {"social_accounts", Value::Array()},
                    {"media", Value::Array()},
                    {"platform_configurations", Value()},
                    {"account_configurations", Value()},
                    {"is_draft", Value::Bool(false)},
                    {"processing_enabled", Value::Bool(true)},
                    {"created_at", Str(FormatTime(now))},
                    {"updated_at", Str(FormatTime(now))}});
  // On failure nothing has been stored, though the number behind the new ID is used up.
  if (std::optional<Reply> bad = ApplyPostFields(post, *req, true, now)) return *bad;
  // Stores a copy, since post itself is moved into the reply below.
  posts_.insert(posts_.begin(), post);
  Reply r;
  r.status = 201;
  r.body = std::move(post);
  return r;
}

Reply Store::UpdatePost(std::string_view id, std::string_view body, int64_t now) {
  Result<Value> req = ParseBody(body);
  std::lock_guard lock(mu_);
  Settle(now);
  Value* post = FindRecord(posts_, "id", id);
  if (!post) return ErrorReply(404, "not_found", "post \"" + std::string(id) + "\" not found");
  // The parse result is looked at only after the search, so an unknown post gives 404 even when
  // the body is bad too.
  if (!req) return BadRequest(req.error().message());
  std::string status = FieldText(*post, "status");
  // Settle has just run, so a scheduled post whose time has come is already posted and gets this
  // conflict. Drafts and posts still waiting for their date can change.
  if (status == "posted" || status == "processing") {
    return ErrorReply(
        409, "conflict",
        "post \"" + std::string(id) + "\" is " + status + " and can no longer change");
  }
  if (std::optional<Reply> bad = ApplyPostFields(*post, *req, false, now)) return *bad;
  Reply r;
  r.body = *post;
  return r;
}

// Removes the post, its due time and its media. Results and analytics stay, which is why
// SyncAnalytics allows for a result without a post.
Reply Store::DeletePost(std::string_view id, int64_t now) {
  std::lock_guard lock(mu_);
  Settle(now);
  auto it = std::find_if(posts_.begin(), posts_.end(),
                         [&](const Value& p) { return FieldText(p, "id") == id; });
  if (it == posts_.end()) {
    return ErrorReply(404, "not_found", "post \"" + std::string(id) + "\" not found");
  }
  posts_.erase(it);
  publish_at_.erase(std::string(id));
  std::erase_if(media_, [&](const Value& m) { return FieldText(m, "post_id") == id; });
  Reply r;
  r.body = Obj({{"id", Str(id)}, {"deleted", Value::Bool(true)}});
  return r;
}

Reply Store::CreateUploadURL(std::string_view body, int64_t now) {
  Result<Value> req = ParseBody(body);
  if (!req) return BadRequest(req.error().message());
  const Value* name = req->Find("name");
  const Value* mime = req->Find("mime_type");
  const Value* size = req->Find("size_bytes");
  if (!name || !name->is_string() || name->as_string().empty()) {
    return BadRequest("name is required: the file name, such as photo.jpg");
  }
  if (!mime || !mime->is_string()) {
    return BadRequest("mime_type is required, such as image/jpeg or video/mp4");
  }
  std::string_view m = mime->as_string();
  size_t slash = m.find('/');
  // Needs something after the slash and image or video before it: "image/" and "audio/mpeg" are
  // both refused.
  if (slash == std::string_view::npos || slash + 1 == m.size() ||
      (m.substr(0, slash) != "image" && m.substr(0, slash) != "video")) {
    return BadRequest("mime_type \"" + std::string(m) + "\" is not an image or video type");
  }
  if (!size || !IsWholeNumber(*size)) return BadRequest("size_bytes is required: a whole number");
  // 5368709120 bytes. The shift is done in int64_t because the value does not fit in 32 bits.
  constexpr int64_t kMaxSize = int64_t{5} << 30;
  if (size->as_integer() <= 0 || size->as_integer() > kMaxSize) {
    return BadRequest("size_bytes must be from 1 to " + std::to_string(kMaxSize));
  }

  std::lock_guard lock(mu_);
  std::string id = NextId("med_");
  media_.insert(media_.begin(), Obj({{"media_id", Str(id)},
                                     {"post_id", Value()},
                                     {"name", *name},
                                     {"mime_type", *mime},
                                     {"size_bytes", Value::Integer(size->as_integer())},
                                     {"url", Str(self_url_ + "/files/" + id)},
                                     {"deleted", Value::Bool(false)},
                                     {"created_at", Str(FormatTime(now))}}));
  // Keeps the announced size and type for Upload to compare with. Until the entry is erased, no
  // post can attach this media.
  pending_uploads_[id] = {size->as_integer(), std::string(m)};
  Reply r;
  r.body = Obj({{"media_id", Str(id)},
                {"upload_url", Str(self_url_ + "/upload/" + id)},
                {"expires_at", Str(FormatTime(now + 3600))}});
  return r;
}

// Every refusal returns before the pending entry is erased, so the client can correct the request
// and use the same URL again.
Reply Store::Upload(const UploadRequest& put, int64_t now) {
  if (put.has_authorization) {
    return BadRequest(
        "this upload URL got an Authorization header: your API key was sent where it must not "
        "go. An upload URL is its own permission; send the file with only Content-Type and "
        "Content-Length");
  }
  std::lock_guard lock(mu_);
  auto it = pending_uploads_.find(std::string(put.media_id));
  if (it == pending_uploads_.end()) {
    return ErrorReply(404, "not_found",
                      "no upload is waiting for media \"" + std::string(put.media_id) + "\"");
  }
  // A reference into the map entry, so it must not be used once the entry is erased below.
  const PendingUpload& want = it->second;
  if (!put.has_length) {
    return ErrorReply(411, "length_required",
                      "send the file with a Content-Length header of " + std::to_string(want.size));
  }
  if (put.content_type != want.mime_type) {
    return BadRequest("Content-Type \"" + std::string(put.content_type) +
                      "\" does not match the mime_type \"" + want.mime_type +
                      "\" the upload URL was made for");
  }
  if (static_cast<int64_t>(put.size) != want.size) {
    return BadRequest("received " + std::to_string(put.size) +
                      " bytes; the upload URL was made for " + std::to_string(want.size));
  }
  // Success uses up the URL: a second upload for the same media finds no entry and gets 404.
  pending_uploads_.erase(it);
  if (Value* m = FindRecord(media_, "media_id", put.media_id)) {
    m->Set("uploaded_at", Str(FormatTime(now)));
  }
  return Reply{};
}

// Erases the record outright, where Publish only flags it. Posts that list the media keep their
// own copy of its URL and type.
Reply Store::DeleteMedia(std::string_view id) {
  std::lock_guard lock(mu_);
  auto it = std::find_if(media_.begin(), media_.end(),
                         [&](const Value& m) { return FieldText(m, "media_id") == id; });
  if (it == media_.end()) {
    return ErrorReply(404, "not_found", "media \"" + std::string(id) + "\" not found");
  }
  media_.erase(it);
  // Without this, a late upload would still be accepted for media that no longer exist.
  pending_uploads_.erase(std::string(id));
  Reply r;
  r.body = Obj({{"media_id", Str(id)}, {"deleted", Value::Bool(true)}});
  return r;
}

Reply Store::SyncAnalytics(const std::string& api_key, int64_t now) {
  std::lock_guard lock(mu_);
  Settle(now);
  auto last = last_sync_.find(api_key);
  // The limit is kept per API key, and a call exactly kSyncInterval seconds after the last one
  // passes. The wait reported is therefore at least 1.
  if (last != last_sync_.end() && now - last->second < kSyncInterval) {
    int64_t wait = kSyncInterval - (now - last->second);
    Reply r = ErrorReply(429, "rate_limited",
                         "analytics were synced " + std::to_string(now - last->second) +
                             " seconds ago; try again in " + std::to_string(wait) + " seconds");
    r.headers.emplace_back("Retry-After", std::to_string(wait));
    return r;
  }
  // Set only for a sync that goes ahead, so refused calls do not lengthen the wait.
  last_sync_[api_key] = now;

  // Published TikTok videos without metrics get their first record; every
  // record gains a few views, likes, comments and shares.
  int64_t created = 0;
  // Walks from the back while inserting at the front, so the new records end up in the same order
  // as their results.
  for (auto it = results_.rbegin(); it != results_.rend(); ++it) {
    const Value& pr = *it;
    if (FieldText(pr, "platform") != "tiktok" || !pr.Find("success")->as_bool()) continue;
    std::string pr_id = FieldText(pr, "id");
    // Keeps one analytics record per result, so a later sync adds no duplicates.
    if (FindRecord(analytics_, "post_result_id", pr_id)) continue;
    std::string url = FieldText(*pr.Find("platform_data"), "url");
    // ".../video/7123" gives "7123".
    std::string video_id = url.substr(url.rfind('/') + 1);
    // Null if the post has been deleted since; the description is then empty.
    const Value* post = FindRecord(posts_, "id", FieldText(pr, "post_id"));
    analytics_.insert(
        analytics_.begin(),
        Obj({{"id", Str(NextId("an_"))},
             {"post_result_id", Str(pr_id)},
             {"platform", Str("tiktok")},
             {"platform_post_id", Str(video_id)},
             {"view_count", Value::Integer(0)},
             {"like_count", Value::Integer(0)},
             {"comment_count", Value::Integer(0)},
             {"share_count", Value::Integer(0)},
             {"cover_image_url", Str("https://cdn.sandbox.example/covers/" + video_id + ".jpg")},
             {"share_url", Str(url)},
             {"video_description", post ? *post->Find("caption") : Str("")},
             {"duration", Value::Integer(15)},
             {"platform_created_at", *pr.Find("created_at")},
             {"last_synced_at", Str(FormatTime(now))},
             {"match_confidence", Value::Number(1.0)}}));
    ++created;
  }
  int64_t updated = 0;
  for (Value& a : analytics_) {
    // Growth is a share of the current value plus a fixed amount, so counters at zero rise too.
    // For views, 0 becomes 25 and 1000 becomes 1000 + 20 + 25 = 1045.
    auto bump = [&](const char* key, int64_t divisor, int64_t plus) {
      int64_t v = a.Find(key)->as_integer();
      a.Set(key, Value::Integer(v + v / divisor + plus));
    };
    bump("view_count", 50, 25);
    bump("like_count", 80, 3);
    bump("comment_count", 200, 1);
    bump("share_count", 150, 1);
    a.Set("last_synced_at", Str(FormatTime(now)));
    // Records created above pass through this loop as well, so they leave their first sync with 25
    // views and count in both totals.
    ++updated;
  }
  int64_t accounts = 0;
  // The comparison adds 1 or 0, which counts the TikTok accounts.
  for (const Value& acct : accounts_) accounts += FieldText(acct, "platform") == "tiktok";
  Reply r;
  r.body = Obj({{"status", Str("completed")},
                {"synced_accounts", Value::Integer(accounts)},
                {"records_created", Value::Integer(created)},
                {"records_updated", Value::Integer(updated)},
                {"synced_at", Str(FormatTime(now))}});
  return r;
}

}  // namespace qf::sandbox
