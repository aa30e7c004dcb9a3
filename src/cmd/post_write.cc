#include "cmd/post_write.h"

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/client.h"
#include "cmd/api.h"
#include "json/json.h"

namespace qf::cmd {

namespace {

constexpr const char kJSONContentType[] = "application/json";

json::Value IntList(const std::vector<int64_t>& values) {
  json::Value list = json::Value::Array();
  for (int64_t v : values) list.Append(json::Value::Integer(v));
  return list;
}

json::Value TextList(const std::vector<std::string>& values) {
  json::Value list = json::Value::Array();
  for (const std::string& v : values) list.Append(json::Value::String(v));
  return list;
}

// The first integer literal of valid JSON text that a double does not hold
// exactly (a 19-digit account or board ID, say), or "". Such a number would
// be sent changed in its last digits; literals inside strings are skipped.
std::string InexactInteger(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      continue;
    }
    if (c != '-' && (c < '0' || c > '9')) continue;
    size_t end = i;
    bool integer = true;
    while (end < text.size() &&
           std::string_view("0123456789-+.eE").find(text[end]) != std::string_view::npos) {
      if (std::string_view("+.eE").find(text[end]) != std::string_view::npos) integer = false;
      ++end;
    }
    std::string_view literal = text.substr(i, end - i);
    i = end - 1;
    size_t digits = literal.size() - (literal[0] == '-' ? 1 : 0);
    if (!integer || digits <= 15) continue;  // 15 digits always fit a double
    double d = 0;
    std::from_chars(literal.data(), literal.data() + literal.size(), d);
    char buf[512];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed, 0);
    if (res.ec != std::errc() || std::string_view(buf, res.ptr - buf) != literal) {
      return std::string(literal);
    }
  }
  return "";
}

// The value of an option that carries JSON text: exactly one JSON value,
// nothing after it. It is sent re-encoded, not as typed, so an integer the
// encoding would change is refused rather than sent altered.
Result<json::Value> ParseJSONOption(const cli::Context& ctx, std::string_view name) {
  const std::string context = "invalid --" + std::string(name) + " JSON";
  const std::string& text = ctx.GetString(name);
  Result<json::Value> v = json::Parse(text);
  if (!v) return Error::Wrap(context, std::move(v).error());
  if (std::string n = InexactInteger(text); !n.empty()) {
    return Error::Wrap(
        context, Error("number " + n + " is too long to be sent exactly; give it as a string"));
  }
  return v;
}

// Only the exact lower-case "true" switches processing on; any other text,
// the empty one included, switches it off.
json::Value ProcessingEnabled(const cli::Context& ctx) {
  return json::Value::Bool(ctx.GetString("processing-enabled") == "true");
}

// Sends the body and prints the answer.
Status Send(const cli::Context& ctx, client::Client& client, std::string_view method,
            std::string_view path, const client::PathParams& params, const json::Value& body) {
  Result<std::string> answer = client::Request(client, method, path, params, /*query=*/nullptr,
                                               kJSONContentType, json::Encode(body));
  if (!answer) return std::move(answer).error();
  PrintBody(ctx, *answer);
  return Ok();
}

}  // namespace

Status runPostsCreate(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  json::Value body = json::Value::Object();
  body.Set("caption", json::Value::String(ctx.GetString("caption")));
  body.Set("social_accounts", IntList(ctx.GetIntList("social-account")));
  if (const std::string& at = ctx.GetString("scheduled-at"); !at.empty()) {
    body.Set("scheduled_at", json::Value::String(at));
  }
  if (ctx.Changed("media")) body.Set("media", TextList(ctx.GetStringList("media")));
  if (ctx.Changed("media-url")) body.Set("media_urls", TextList(ctx.GetStringList("media-url")));
  for (auto [option, key] : {std::pair{"platform-configurations", "platform_configurations"},
                             std::pair{"account-configurations", "account_configurations"}}) {
    if (ctx.GetString(option).empty()) continue;
    Result<json::Value> v = ParseJSONOption(ctx, option);
    if (!v) return std::move(v).error();
    body.Set(key, std::move(*v));
  }
  if (ctx.GetBool("is-draft")) body.Set("is_draft", json::Value::Bool(true));
  if (!ctx.GetString("processing-enabled").empty()) {
    body.Set("processing_enabled", ProcessingEnabled(ctx));
  }

  return Send(ctx, *client, "POST", "/v1/posts", {}, body);
}

Status runPostsUpdate(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  json::Value body = json::Value::Object();
  if (ctx.Changed("caption")) body.Set("caption", json::Value::String(ctx.GetString("caption")));
  if (ctx.Changed("social-account")) {
    body.Set("social_accounts", IntList(ctx.GetIntList("social-account")));
  }
  if (ctx.Changed("scheduled-at")) {
    // Empty or "null" takes the schedule away: the post is processed at once.
    const std::string& at = ctx.GetString("scheduled-at");
    body.Set("scheduled_at",
             at.empty() || at == "null" ? json::Value::Null() : json::Value::String(at));
  }
  if (ctx.Changed("media")) body.Set("media", TextList(ctx.GetStringList("media")));
  if (ctx.Changed("media-url")) body.Set("media_urls", TextList(ctx.GetStringList("media-url")));
  for (auto [option, key] : {std::pair{"platform-configurations", "platform_configurations"},
                             std::pair{"account-configurations", "account_configurations"}}) {
    if (!ctx.Changed(option)) continue;
    Result<json::Value> v = ParseJSONOption(ctx, option);
    if (!v) return std::move(v).error();
    body.Set(key, std::move(*v));
  }
  if (ctx.Changed("is-draft")) body.Set("is_draft", json::Value::Bool(ctx.GetBool("is-draft")));
  if (ctx.Changed("processing-enabled")) body.Set("processing_enabled", ProcessingEnabled(ctx));

  return Send(ctx, *client, "PATCH", "/v1/posts/:id", {{"id", ctx.args()[0]}}, body);
}

Status runMediaCreateUploadURL(cli::Context& ctx) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();

  json::Value body = json::Value::Object();
  body.Set("name", json::Value::String(ctx.GetString("name")));
  body.Set("mime_type", json::Value::String(ctx.GetString("mime-type")));
  body.Set("size_bytes", json::Value::Integer(ctx.GetInt64("size-bytes")));

  return Send(ctx, *client, "POST", "/v1/media/create-upload-url", {}, body);
}

}  // namespace qf::cmd
