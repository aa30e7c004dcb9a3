// The demo records: a small bakery posting to every platform, with twelve
// connected accounts, 57 posts (scheduled, processing and published ones
// spread over three months), their media, one post result per published
// account and TikTok analytics. Everything is derived from record numbers,
// so every run seeds the same records.
#include <algorithm>
#include <array>
#include <string>

#include "store.h"

namespace qf::sandbox {
namespace {

using detail::MakeId;
using detail::Obj;
using detail::Str;
using json::Value;

constexpr int64_t kHour = 3600;
constexpr int64_t kDay = 24 * kHour;

// One row of the account table; Seed derives the creation date from the id.
struct AccountSeed {
  int64_t id;
  const char* platform;
  const char* username;
  const char* display_name;
};

// Seed picks rows by position modulo a literal 12, so a change in the number of rows must be
// carried over there. Ids must keep rising down the table, because the creation dates follow them
// and Seed reverses the list to get newest first.
constexpr std::array<AccountSeed, 12> kAccounts = {{
    {101, "twitter", "mapleandmoss", "Maple & Moss Bakery"},
    {102, "instagram", "mapleandmoss.bakery", "Maple & Moss Bakery"},
    {103, "facebook", "MapleAndMossBakery", "Maple & Moss Bakery"},
    {104, "linkedin", "maple-and-moss", "Maple & Moss Bakery Ltd"},
    {105, "tiktok", "mapleandmoss", "Maple & Moss"},
    {106, "youtube", "MapleAndMossKitchen", "Maple & Moss Kitchen"},
    {107, "threads", "mapleandmoss.bakery", "Maple & Moss Bakery"},
    {108, "bluesky", "mapleandmoss.bsky.social", "Maple & Moss"},
    {109, "pinterest", "mapleandmossbakes", "Maple & Moss Bakes"},
    {110, "twitter", "ovenlight_jo", "Jo at the Oven"},
    {111, "tiktok", "ovenlight.jo", "Jo at the Oven"},
    {112, "instagram", "ovenlight.jo", "Jo at the Oven"},
}};

// Picked as (i * 7) % 20. As 7 and 20 share no factor, any 20 consecutive posts get 20 different
// captions: posts 0, 1, 2 and 3 take entries 0, 7, 14 and 1. The 20 is written out at each use and
// must follow the size of this table.
constexpr std::array<const char*, 20> kCaptions = {
    "Fresh sourdough out of the oven at 7am. Come early, it goes fast.",
    "Behind the scenes: laminating croissant dough, 27 layers of butter.",
    "Our autumn menu is here: pumpkin loaf, maple pecan buns and chai scones.",
    "Thank you for 10k followers! Free coffee with any pastry this Saturday.",
    "How we shape a baguette, in 30 seconds.",
    "New hours from Monday: open 7:00-18:00, closed Tuesdays.",
    "Meet Jo, our head baker, up at 4am every day for twelve years.",
    "Gluten-free brownies are back by popular demand.",
    "Weekend workshop: bake your first loaf with us. Six seats left.",
    "Rainy day, warm cinnamon rolls. That's the post.",
    "We're hiring a weekend barista. Details at the counter or DM us.",
    "The secret to a crisp crust? Steam, and patience.",
    "Sold out by noon again. Pre-order for pick-up on our website.",
    "Sunday brunch menu: shakshuka focaccia and lemon ricotta pancakes.",
    "A look inside our 1930s stone oven.",
    "Three ingredients, 48 hours: our country loaf.",
    "Holiday pre-orders open today for stollen and panettone.",
    "Coffee + almond croissant = Monday survival kit.",
    "Local flour from Millbrook Farm since day one. Support your growers.",
    "Tasting day: tell us which new bun should stay on the menu.",
};

constexpr std::array<const char*, 6> kImageNames = {
    "sourdough-crumb.jpg", "croissant-layers.jpg", "shop-front.png",
    "brunch-table.jpg",    "flour-sacks.jpg",      "cinnamon-rolls.png",
};

constexpr std::array<const char*, 4> kUploadNames = {"menu-board.jpg", "stollen-closeup.jpg",
                                                     "latte-art.mp4", "team-photo.png"};

// The status of a post follows from its number alone. With 8 scheduled and 3 processing, posts 11
// to 56 are the 46 published ones.
constexpr int kPosts = 57;
constexpr int kScheduled = 8;   // posts 0..7
constexpr int kProcessing = 3;  // posts 8..10; the rest are published

// Goes by the ending of the name; anything other than .png and .mp4 counts as JPEG.
std::string MimeOf(std::string_view name) {
  if (name.ends_with(".png")) return "image/png";
  if (name.ends_with(".mp4")) return "video/mp4";
  return "image/jpeg";
}

// Depends on nothing but its arguments, so the media record and the entry inside its post carry
// the same URL.
std::string MediaURL(std::string_view media_id, std::string_view name) {
  return "https://cdn.sandbox.example/media/" + std::string(media_id) + "/" + std::string(name);
}

// post_id is a Value and not a string so that it can be null, for an upload that no post uses yet.
Value MediaRecord(const std::string& id, const Value& post_id, const std::string& name,
                  int64_t size, int64_t created, bool deleted) {
  return Obj({{"media_id", Str(id)},
              {"post_id", post_id},
              {"name", Str(name)},
              {"mime_type", Str(MimeOf(name))},
              {"size_bytes", Value::Integer(size)},
              {"url", Str(MediaURL(id, name))},
              {"deleted", Value::Bool(deleted)},
              {"created_at", Str(FormatTime(created))}});
}

// Builds settings only for the platforms handled below, and returns null rather than an empty
// object if the post has none of them. The accounts of one post lie four or eight rows apart in
// the table while the two TikTok rows lie six apart, so no platform is set twice.
Value PlatformConfigurations(const std::vector<const AccountSeed*>& accounts, int i) {
  Value conf = Value::Object();
  for (const AccountSeed* a : accounts) {
    std::string_view p = a->platform;
    if (p == "tiktok") {
      conf.Set("tiktok", Obj({{"privacy_level", Str("PUBLIC_TO_EVERYONE")},
                              {"allow_comment", Value::Bool(true)},
                              {"allow_duet", Value::Bool(i % 2 == 0)}}));
    } else if (p == "youtube") {
      conf.Set("youtube", Obj({{"title", Str(kCaptions[(i * 7) % 20])},
                               {"privacy_status", Str("public")},
                               {"type", Str("short")}}));
    } else if (p == "pinterest") {
      // i % 3 + 1 spreads the posts over boards 1 to 3.
      conf.Set("pinterest", Obj({{"board_id", Str("board_bakes_" + std::to_string(i % 3 + 1))}}));
    }
  }
  if (conf.members().empty()) return Value();
  return conf;
}

// Newest first by a date-time member (the fixed-width UTC form sorts as text).
void SortNewestFirst(std::vector<Value>& list, std::string_view key) {
  // Every record must have the key as a string, since the result of Find is used unchecked. The
  // sort is stable, so records of the same second keep the order in which they were added.
  std::stable_sort(list.begin(), list.end(), [key](const Value& a, const Value& b) {
    return a.Find(key)->as_string() > b.Find(key)->as_string();
  });
}

}  // namespace

// Fills the store's lists with records whose times are all offsets from day, in seconds. Posts
// come with their media, results and analytics in one pass, because the later records refer to ids
// made earlier in it; the final sorts must come after everything has been added.
void Store::Seed(int64_t day) {
  for (const AccountSeed& a : kAccounts) {
    // The higher the id, the younger the account: 101 was created 299 days before day, 112 only
    // 288.
    accounts_.push_back(Obj({{"id", Value::Integer(a.id)},
                             {"platform", Str(a.platform)},
                             {"username", Str(a.username)},
                             {"display_name", Str(a.display_name)},
                             {"created_at", Str(FormatTime(day - (400 - a.id) * kDay))}}));
  }
  std::reverse(accounts_.begin(), accounts_.end());  // newest first

  // Running numbers for the ids, raised before use, so they start at 1; post ids use i and start
  // at 0. media_n runs on into the loose uploads at the end, which keeps their ids apart from
  // those of post media.
  uint64_t media_n = 0, result_n = 0, analytics_n = 0;
  for (int i = 0; i < kPosts; ++i) {
    // Steps of 5 through 12 rows visit every account once in 12 posts. The extra picks lie 4 and 8
    // rows further, so an account never appears twice in a post. Post 0 takes rows 0, 4 and 8;
    // post 3 takes 3 and 7; post 7 takes 11 and 7.
    std::vector<const AccountSeed*> accounts = {&kAccounts[(i * 5) % 12]};
    if (i % 3 == 0) accounts.push_back(&kAccounts[(i * 5 + 4) % 12]);
    if (i % 7 == 0) accounts.push_back(&kAccounts[(i * 5 + 8) % 12]);
    bool wants_video = false;
    Value account_ids = Value::Array();
    for (const AccountSeed* a : accounts) {
      account_ids.Append(Value::Integer(a->id));
      std::string_view p = a->platform;
      // One TikTok or YouTube account is enough to give the whole post a video instead of an
      // image.
      wants_video = wants_video || p == "tiktok" || p == "youtube";
    }

    std::string status;
    int64_t created = 0, published = 0;
    Value scheduled_at;
    if (i < kScheduled) {
      status = "scheduled";
      // Lower numbers are created later and go out later. Post 0 was created 3 hours before day
      // and is due 8 days and 9 hours after it; post 7 was created 24 hours before and is due
      // after 1 day and 11 hours.
      created = day - (i + 1) * 3 * kHour;
      scheduled_at = Str(FormatTime(day + (kScheduled - i) * kDay + (9 + i % 5) * kHour));
    } else if (i < kScheduled + kProcessing) {
      status = "processing";
      // Created 10, 20 and 30 minutes before day, so these are the newest posts of all.
      created = day - (i - kScheduled + 1) * 600;
    } else {
      int k = i - kScheduled - kProcessing;
      status = "posted";
      // One post every second day, going back. For k = 0 this is 16 hours before day; for k = 45
      // it is 91 days back plus 13 hours. The hour added is at most 17, less than the day
      // subtracted, so the time always lies before day.
      published = day - (1 + 2 * k) * kDay + (8 + k % 10) * kHour;
      created = published;
      if (k % 3 == 0) {  // this one was scheduled two days ahead
        created = published - 2 * kDay;
        scheduled_at = Str(FormatTime(published));
      }
    }

    std::string id = MakeId("post_", static_cast<uint64_t>(i));
    Value media = Value::Array();
    // A video post always has media; of the others only every third number does, and the rest are
    // text only.
    if (wants_video || i % 3 == 0) {
      std::string media_id = MakeId("med_", ++media_n);
      std::string name = wants_video ? "clip-" + std::to_string(100 + i) + ".mp4"
                                     : std::string(kImageNames[i % kImageNames.size()]);
      // The size grows with the post number so that records differ: the clip of post 8 has
      // 4,000,000 + 8 * 104,729 = 4,837,832 bytes.
      int64_t size = wants_video ? 4'000'000 + i * 104'729 : 180'000 + i * 7'919;
      // Media of published posts are removed from storage once published.
      media_.push_back(MediaRecord(media_id, Str(id), name, size, created - 600, published != 0));
      media.Append(Obj({{"media_id", Str(media_id)},
                        {"url", Str(MediaURL(media_id, name))},
                        {"type", Str(wants_video ? "video" : "image")}}));
    }

    Value post = Obj({{"id", Str(id)},
                      {"caption", Str(kCaptions[(i * 7) % 20])},
                      {"status", Str(status)},
                      {"scheduled_at", scheduled_at},
                      {"social_accounts", account_ids},
                      {"media", media},
                      {"platform_configurations", PlatformConfigurations(accounts, i)},
                      {"account_configurations", Value()},
                      {"is_draft", Value::Bool(false)},
                      {"processing_enabled", Value::Bool(true)},
                      {"created_at", Str(FormatTime(created))},
                      {"updated_at", Str(FormatTime(published ? published : created))}});
    posts_.push_back(std::move(post));

    // published is still 0 for scheduled and processing posts, which therefore get neither results
    // nor analytics.
    if (!published) continue;
    for (size_t a = 0; a < accounts.size(); ++a) {
      const AccountSeed& acct = *accounts[a];
      std::string rid = MakeId("pr_", ++result_n);
      // Failure is fixed by post number and account position, so a post can fail on one account
      // and succeed on another. For post 21 the first account gives 21 % 11 = 10 and succeeds, the
      // second gives 26 % 11 = 4 and fails.
      bool ok = (i + static_cast<int>(a) * 5) % 11 != 4;
      Value error;
      if (!ok) {
        error =
            Str(wants_video ? "media processing failed: video is longer than the platform allows"
                            : "authorization expired: reconnect the account and try again");
      }
      // Made for failed results as well, but stored only when ok; a failed one gets a null url and
      // an error text instead.
      std::string url = detail::PublishedURL(acct.platform, acct.username, result_n);
      results_.push_back(Obj({{"id", Str(rid)},
                              {"post_id", Str(id)},
                              {"social_account_id", Value::Integer(acct.id)},
                              {"platform", Str(acct.platform)},
                              {"success", Value::Bool(ok)},
                              {"error", error},
                              {"platform_data", Obj({{"url", ok ? Str(url) : Value()},
                                                     {"username", Str(acct.username)}})},
                              {"created_at", Str(FormatTime(published + 40))}}));
      // Only a successful TikTok result gets an analytics record, so analytics_n counts more
      // slowly than result_n.
      if (!ok || std::string_view(acct.platform) != "tiktok") continue;
      ++analytics_n;
      int64_t n = static_cast<int64_t>(analytics_n);
      // 1,200 to 49,199 views, with 150,000 more when the post number divides by 4. The other
      // counts are fractions of this plus a small term in n. The first record, from post 12, has
      // 1,200 + 7,919 + 150,000 = 159,119 views and 159,119 / 12 + 3 = 13,262 likes.
      int64_t views = 1'200 + (n * 7'919) % 48'000 + (i % 4 == 0 ? 150'000 : 0);
      // The text after the last slash of the post's URL, reused for the cover image, so that id,
      // share link and cover agree.
      std::string video_id = url.substr(url.rfind('/') + 1);
      // The duration stays between 12 and 59. Every fifth record gets the low match confidence of
      // 0.82, the others 0.97 to 0.99.
      analytics_.push_back(
          Obj({{"id", Str(MakeId("an_", analytics_n))},
               {"post_result_id", Str(rid)},
               {"platform", Str("tiktok")},
               {"platform_post_id", Str(video_id)},
               {"view_count", Value::Integer(views)},
               {"like_count", Value::Integer(views / 12 + n * 3)},
               {"comment_count", Value::Integer(views / 310 + n)},
               {"share_count", Value::Integer(views / 95 + n % 7)},
               {"cover_image_url", Str("https://cdn.sandbox.example/covers/" + video_id + ".jpg")},
               {"share_url", Str(url)},
               {"video_description", Str(kCaptions[(i * 7) % 20])},
               {"duration", Value::Integer(12 + (n * 13) % 48)},
               {"platform_created_at", Str(FormatTime(published + 40))},
               {"last_synced_at", Str(FormatTime(day - 2 * kHour))},
               {"match_confidence", Value::Number(n % 5 == 0 ? 0.82 : 0.97 + (n % 3) * 0.01)}}));
    }
  }

  // Fresh uploads waiting for a post: kept for 24 hours.
  for (size_t u = 0; u < kUploadNames.size(); ++u) {
    std::string media_id = MakeId("med_", ++media_n);
    std::string name = kUploadNames[u];
    // Images start at 311,296 bytes and grow by 4,096 per position. The creation times run from 30
    // minutes to 2 hours before day, so the uploads are well within their 24 hours at that moment.
    int64_t size = MimeOf(name).starts_with("video/") ? 9'437'184 : 311'296 + u * 4'096;
    media_.push_back(MediaRecord(media_id, Value(), name, size,
                                 day - static_cast<int64_t>(u + 1) * 1800, false));
  }

  // Needed because the posts are not made in order of time: the processing ones are newer than the
  // scheduled ones made before them.
  SortNewestFirst(posts_, "created_at");
  SortNewestFirst(media_, "created_at");
  // The results of one post share a time, so they stay in the order of its accounts.
  SortNewestFirst(results_, "created_at");
  // Analytics records have no created_at member, hence the other key.
  SortNewestFirst(analytics_, "platform_created_at");
}

}  // namespace qf::sandbox
