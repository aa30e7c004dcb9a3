// The update notice and its check cache.
#include <memory>
#include <utility>

#include "base/controls.h"
#include "base/limits.h"
#include "build_settings.h"
#include "config/paths.h"
#include "json/json.h"
#include "platform/console.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http.h"
#include "updater/package_manager.h"
#include "updater/seam.h"
#include "updater/timestamp.h"
#include "updater/updater.h"

namespace qf::updater {

namespace {

constexpr int64_t kFreshSeconds = 4 * 60 * 60;
constexpr int64_t kVersionTimeoutMs = 2'000;
constexpr char kVersionPath[] = "/latest-version";
constexpr char kCacheFileName[] = "update-check.json";
constexpr int kCacheDirMode = 0755;
constexpr int kCacheFileMode = 0644;
// The cache holds a time and a version: a larger file is no cache of ours,
// and is ignored, as a broken one is, without being read.
constexpr uint64_t kMaxCacheBytes = 64 * kKiB;
// A version is a short name to show and to fetch by: at most 64 bytes of
// printable ASCII (0x20 to 0x7E). Anything else (a line feed, an escape
// sequence, a bidirectional override, sixty thousand characters) is no
// version but text meant for the terminal or the log. The endpoint's answer
// is then a failed check (nothing cached, nothing shown, the update command
// refuses it), and a cache file holding one is unreadable, so the endpoint
// is asked again.
constexpr size_t kMaxVersionBytes = 64;

Status CheckVersion(std::string_view version) {
  if (version.size() > kMaxVersionBytes) return Error("version is longer than 64 bytes");
  if (!IsPrintableAscii(version)) {
    return Error("version holds characters other than printable ASCII");
  }
  return Ok();
}

// The check and the notice, which may throw (out of memory); CheckForUpdateNotice
// lets nothing out.
void LookForNewerVersion(const std::string& app_name) {
  if (shouldSkipCheck()) return;

  if (Result<updateCache> cache = loadCache(); cache) {
    if (SecondsBetween(cache->LastCheck, platform::Now()) < kFreshSeconds) {
      if (!cache->LatestVersion.empty() && cache->LatestVersion != build::kVersion) {
        printNotice(app_name, cache->LatestVersion);
      }
      return;
    }
  }

  Result<std::string> latest = fetchLatestVersion();
  if (!latest) return;
  saveCache({platform::Now(), *latest});
  if (latest->empty() || *latest == build::kVersion) return;
  // A development build knows its version is not a release: no notice for
  // what the endpoint says, only for what an earlier build cached.
  if (std::string_view(build::kVersion) == "dev") return;
  printNotice(app_name, *latest);
}

}  // namespace

void CheckForUpdateNotice(const std::string& app_name) {
  // The check is advisory: whatever goes wrong, the command runs as usual.
  try {
    LookForNewerVersion(app_name);
  } catch (...) {
  }
}

bool IsDevelopmentEndpoint(const std::string& url) {
  return url.size() >= 2 && url[0] == '_' && url[1] == '_';
}

bool shouldSkipCheck() {
  if (platform::GetEnv("CI") == "true") return true;
  if (platform::GetEnv("NO_UPDATE_CHECK") == "true") return true;
  return IsDevelopmentEndpoint(UpdateBaseURL());
}

Result<std::string> cacheFilePath() {
  Result<std::string> dir = config::Dir();
  if (!dir) return dir;
  return platform::JoinPath({*dir, kCacheFileName});
}

std::string EncodeCache(const updateCache& cache) {
  json::Value obj = json::Value::Object();
  obj.Set("last_check", json::Value::String(FormatRFC3339(cache.LastCheck)));
  obj.Set("latest_version", json::Value::String(cache.LatestVersion));
  return json::Encode(obj);
}

Result<updateCache> DecodeCache(std::string_view text) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed) return std::move(parsed).error();
  const json::Value& v = *parsed;
  updateCache cache{ZeroInstant(), ""};
  if (v.is_null()) return cache;
  if (!v.is_object()) return json::TypeMismatch(v, "update cache record");

  if (const json::Value* t = json::FindField(v, "last_check"); t != nullptr && !t->is_null()) {
    if (!t->is_string()) return json::TypeMismatch(*t, "time field last_check");
    Result<platform::WallTime> when = ParseRFC3339(t->as_string());
    if (!when) return std::move(when).error();
    cache.LastCheck = *when;
  }
  if (const json::Value* s = json::FindField(v, "latest_version"); s != nullptr && !s->is_null()) {
    if (!s->is_string()) return json::TypeMismatch(*s, "string field latest_version");
    if (Status ok = CheckVersion(s->as_string()); !ok) return std::move(ok).error();
    cache.LatestVersion = s->as_string();
  }
  return cache;
}

Result<updateCache> loadCache() {
  Result<std::string> path = cacheFilePath();
  if (!path) return std::move(path).error();
  Result<std::string> data = platform::ReadFile(*path, kMaxCacheBytes);
  if (!data) return std::move(data).error();
  return DecodeCache(*data);
}

void saveCache(const updateCache& cache) {
  Result<std::string> path = cacheFilePath();
  if (!path) return;
  const std::string bytes = EncodeCache(cache);
  (void)platform::MakeDirs(platform::DirName(*path), kCacheDirMode);
  (void)platform::WriteFile(*path, bytes, kCacheFileMode);
}

Result<std::string> fetchLatestVersion() {
  // A client of its own with the short time-out and a small answer, and no
  // headers: the API key never goes to the distribution endpoint.
  std::unique_ptr<platform::HttpClient> client = platform::NewHttpClient(
      {.timeout_ms = kVersionTimeoutMs, .max_body_bytes = SizeLimitsInForce().version_answer});
  platform::HttpRequest request;
  request.url = UpdateBaseURL() + kVersionPath;
  Result<platform::HttpResponse> response = client->Send(request);
  if (!response) return std::move(response).error();
  if (response->status != 200) return Error("status " + std::to_string(response->status));

  Result<json::Value> parsed = json::Parse(response->body);
  if (!parsed) return std::move(parsed).error();
  const json::Value& v = *parsed;
  if (v.is_null()) return std::string();
  if (!v.is_object()) return json::TypeMismatch(v, "version record");
  const json::Value* version = json::FindField(v, "version");
  if (version == nullptr || version->is_null()) return std::string();
  if (!version->is_string()) return json::TypeMismatch(*version, "string field version");
  if (Status ok = CheckVersion(version->as_string()); !ok) return std::move(ok).error();
  return version->as_string();
}

void printNotice(const std::string& app_name, const std::string& latest) {
  // Only a version CheckVersion accepts gets here.
  platform::WriteErr(std::string("\nA new version is available: ") + build::kVersion +
                     " \xE2\x86\x92 " + latest + "\n");
  // A program a package manager installed is updated by it.
  std::string command = app_name + " update";
  if (auto install = InstalledByPackageManager()) command = install->command;
  platform::WriteErr("Run `" + command + "` to update.\n\n");
}

}  // namespace qf::updater
