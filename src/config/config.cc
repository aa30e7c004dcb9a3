#include "config/config.h"

#include "build_settings.h"
#include "config/paths.h"
#include "json/json.h"
#include "platform/env.h"
#include "platform/fs.h"

namespace qf::config {

namespace {

constexpr int kDirMode = 0755;
constexpr int kFileMode = 0600;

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
  Result<std::string> data = platform::ReadFile(*path);
  if (!data) {
    if (data.error().kind() == ErrorKind::kNotFound) return Config{};
    return Error::Wrap("reading config", std::move(data).error());
  }
  Result<Config> c = DecodeConfig(*data);
  if (!c) return Error::Wrap("parsing config", std::move(c).error());
  return c;
}

Status Config::Save() const {
  Result<std::string> dir = Dir();
  if (!dir) return std::move(dir).error();
  if (Status s = platform::MakeDirs(*dir, kDirMode); !s) {
    return Error::Wrap("creating config directory", std::move(s).error());
  }
  return platform::WriteFileAtomic(*Path(), EncodeConfig(*this), kFileMode);
}

Status Clear() {
  Result<std::string> path = Path();
  if (!path) return std::move(path).error();
  // Temporary files of saves that were cut short may hold a key too.
  if (Status s = platform::RemoveAtomicWriteLeftovers(*path); !s) {
    return Error::Wrap("removing config", std::move(s).error());
  }
  Status s = platform::RemoveFile(*path);
  if (!s && s.error().kind() != ErrorKind::kNotFound) {
    return Error::Wrap("removing config", std::move(s).error());
  }
  return Ok();
}

Result<std::string> ResolveAPIKey(const std::string& flag_value) {
  if (!flag_value.empty()) return flag_value;
  std::string env = platform::GetEnv(build::kAPIKeyEnvVar);
  if (!env.empty()) return env;
  Result<Config> c = Load();
  if (!c) return std::move(c).error();
  if (!c->APIKey.empty()) return c->APIKey;
  return Error(std::string("API key not set. Provide --api-key, set ") + build::kAPIKeyEnvVar +
               ", or run `" + build::kAppName + " configure --api-key <key>`");
}

std::string ResolveBaseURL(const std::string& flag_value) {
  if (!flag_value.empty()) return TrimTrailingSlashes(flag_value);
  Result<Config> c = Load();
  if (c && !c->BaseURL.empty()) return TrimTrailingSlashes(c->BaseURL);
  return TrimTrailingSlashes(build::kDefaultBaseURL);
}

std::string MaskKey(const std::string& key) {
  if (key.size() <= 4) return "****";
  return std::string(key.size() - 4, '*') + key.substr(key.size() - 4);
}

}  // namespace qf::config
