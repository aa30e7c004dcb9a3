#include "config/config.h"

#include "base/limits.h"
#include "base/mask.h"
#include "base/url.h"
#include "build_settings.h"
#include "config/paths.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/http_trace.h"

namespace qf::config {

namespace {

constexpr int kDirMode = 0755;
constexpr int kFileMode = 0600;
// A config file holds a key and a URL: anything larger is no config file,
// and is refused before it is read.
constexpr uint64_t kMaxFileBytes = 1 * kMiB;
// Saves take turns through an advisory lock on this file beside the config
// file; a save waits this long for another to finish.
constexpr char kLockSuffix[] = ".lock";
constexpr int64_t kLockWaitMs = 5'000;

std::string TrimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A string member of the record; null or absent leaves the field as it is.
Status ReadStringField(const json::Value& obj, std::string_view name, std::string* field) {
  const json::Value* v = json::FindField(obj, name);
  if (v == nullptr || v->is_null()) return Ok();
  if (!v->is_string()) return json::TypeMismatch(*v, "string field " + std::string(name));
  *field = v->as_string();
  return Ok();
}

}  // namespace

std::string EncodeConfig(const Config& c) {
  json::Value obj = json::Value::Object();
  if (!c.APIKey.empty()) obj.Set("api_key", json::Value::String(c.APIKey));
  if (!c.BaseURL.empty()) obj.Set("base_url", json::Value::String(c.BaseURL));
  return json::EncodeIndented(obj, "", "  ");
}

Result<Config> DecodeConfig(std::string_view text) {
  Result<json::Value> parsed = json::Parse(text);
  if (!parsed) return std::move(parsed).error();
  const json::Value& v = *parsed;
  Config c;
  if (v.is_null()) return c;
  if (!v.is_object()) return json::TypeMismatch(v, "config record");
  if (Status s = ReadStringField(v, "api_key", &c.APIKey); !s) return std::move(s).error();
  if (Status s = ReadStringField(v, "base_url", &c.BaseURL); !s) return std::move(s).error();
  return c;
}

Result<Config> Load() {
  // No configuration folder: no file to read.
  Result<std::string> path = Path();
  if (!path) return Config{};
  Result<std::string> data = platform::ReadFile(*path, kMaxFileBytes);
  if (!data) {
    if (data.error().kind() == ErrorKind::kNotFound) return Config{};
    if (data.error().kind() == ErrorKind::kTooLarge) {
      return Error::Wrap("reading config", Error("file larger than " + SizeText(kMaxFileBytes),
                                                 ErrorKind::kTooLarge));
    }
    return Error::Wrap("reading config", std::move(data).error());
  }
  Result<Config> c = DecodeConfig(*data);
  if (!c) return Error::Wrap("parsing config", std::move(c).error());
  return c;
}

namespace {

// Creates the folder and takes the save lock in it. Reading never takes it.
Result<std::string> LockForSave(platform::FileLock& lock) {
  Result<std::string> dir = Dir();
  if (!dir) return std::move(dir).error();
  if (Status s = platform::MakeDirs(*dir, kDirMode); !s) {
    return Error::Wrap("creating config directory", std::move(s).error());
  }
  Result<std::string> path = Path();
  if (!path) return path;
  if (Status s = lock.Lock(*path + kLockSuffix, kLockWaitMs); !s) {
    return Error::Wrap("locking config", std::move(s).error());
  }
  return path;
}

}  // namespace

Status Config::Save() const {
  platform::FileLock lock;
  Result<std::string> path = LockForSave(lock);
  if (!path) return std::move(path).error();
  return platform::WriteFileAtomic(*path, EncodeConfig(*this), kFileMode);
}

Status Update(const std::function<void(Config&)>& change) {
  platform::FileLock lock;
  Result<std::string> path = LockForSave(lock);
  if (!path) return std::move(path).error();
  Result<Config> c = Load();
  if (!c) return std::move(c).error();
  change(*c);
  return platform::WriteFileAtomic(*path, EncodeConfig(*c), kFileMode);
}

Status Clear() {
  Result<std::string> path = Path();
  if (!path) return std::move(path).error();
  // A save under way finishes first: its rename would otherwise bring the
  // key back after it was cleared. A missing folder holds nothing to clear
  // and is not made for the lock.
  platform::FileLock lock;
  if (Result<std::string> dir = Dir(); dir && platform::IsDirectory(*dir)) {
    if (Status s = lock.Lock(*path + kLockSuffix, kLockWaitMs); !s) {
      return Error::Wrap("locking config", std::move(s).error());
    }
  }
  // The key's file first: nothing found beside it may keep it in place.
  Status s = platform::RemoveFile(*path);
  if (!s && s.error().kind() != ErrorKind::kNotFound) {
    return Error::Wrap("removing config", std::move(s).error());
  }
  // Temporary files of saves that were cut short may hold a key too.
  if (Status s = platform::RemoveAtomicWriteLeftovers(*path); !s) {
    return Error::Wrap("removing config", std::move(s).error());
  }
  return Ok();
}

namespace {

// The debug trace's note of where a setting came from (platform/http_trace.h).
void TraceSource(std::string_view what, std::string_view value, std::string_view source) {
  platform::TraceNote(std::string(what) + " " + std::string(value) + " (from " +
                      std::string(source) + ")");
}

std::string FileSource() {
  Result<std::string> path = Path();
  return path ? "the config file " + *path : std::string("the config file");
}

// The key as it came, after its source is noted and it is kept from the
// trace's lines.
std::string TraceKey(std::string key, std::string_view source) {
  if (platform::HttpTraceOn()) {
    platform::TraceSecret(key);
    TraceSource("API key", MaskSecret(key), source);
  }
  return key;
}

}  // namespace

Result<std::string> ResolveAPIKey(const std::string& flag_value) {
  if (!flag_value.empty()) return TraceKey(flag_value, "--api-key");
  std::string env = platform::GetEnv(build::kAPIKeyEnvVar);
  if (!env.empty()) return TraceKey(std::move(env), build::kAPIKeyEnvVar);
  Result<Config> c = Load();
  if (!c) return std::move(c).error();
  if (!c->APIKey.empty()) return TraceKey(c->APIKey, FileSource());
  return Error(std::string("API key not set. Provide --api-key, set ") + build::kAPIKeyEnvVar +
               ", or run `" + build::kAppName + " configure --api-key <key>`");
}

std::string ResolveBaseURL(const std::string& flag_value) {
  enum { kOption, kFile, kDefault } from = kOption;
  std::string base_url;
  if (!flag_value.empty()) {
    base_url = TrimTrailingSlashes(flag_value);
  } else if (Result<Config> c = Load(); c && !c->BaseURL.empty()) {
    base_url = TrimTrailingSlashes(c->BaseURL);
    from = kFile;
  } else {
    base_url = TrimTrailingSlashes(build::kDefaultBaseURL);
    from = kDefault;
  }
  if (platform::HttpTraceOn()) {
    TraceSource("base URL", url::Redacted(base_url),
                from == kOption ? std::string("--base-url")
                : from == kFile ? FileSource()
                                : std::string("the built-in default"));
  }
  return base_url;
}

std::string MaskKey(const std::string& key) {
  return MaskSecret(key);
}

}  // namespace qf::config
