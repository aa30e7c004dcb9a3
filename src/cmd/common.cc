/*
 * Holds the steps that commands have in common, from reading the global options to printing an
 * answer. A command usually calls SetUpClient, sends a request and hands the body to PrintBody;
 * SendJSON joins the last two steps. ResolveOutputMode is the single place here that weighs the
 * output options, so the print functions agree on the form.
 */
#include "cmd/common.h"

#include <string>
#include <utility>

#include "build_settings.h"
#include "config/config.h"
#include "json/json.h"
#include "platform/console.h"
#include "platform/http.h"

namespace qf::cmd {

namespace {

constexpr const char kJSONContentType[] = "application/json";

constexpr cli::StringOption kAPIKey("api-key", "API key (overrides env and config)");
constexpr cli::StringOption kBaseURL("base-url", "Override the API base URL");
// The forms completion offers for --output.
constexpr std::string_view kOutputForms[] = {"table", "json"};
constexpr cli::StringOption kOutput =
    cli::StringOption("output", "Output format: table or json", "table")
        .CompletingWith(kOutputForms);
constexpr cli::BoolOption kJSON("json", "Output as JSON (shorthand for --output json)");
constexpr cli::BoolOption kRaw("raw", "Print raw API response without formatting");

}  // namespace

std::string WithAppName(std::string_view text) {
  static constexpr std::string_view kMark = "{app}";
  std::string out;
  out.reserve(text.size() + 64);
  size_t pos = 0;
  while (true) {
    // The search resumes behind the mark in the source text, so an inserted name is not searched
    // again. For "{app} x {app}" the hits are 0 and 8, and pos goes from 0 to 5 to 13.
    size_t hit = text.find(kMark, pos);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(pos, hit - pos));
    out.append(build::kAppName);
    pos = hit + kMark.size();
  }
  // Copies what follows the last mark: the whole text if there was none, nothing if the text ends
  // with one.
  out.append(text.substr(pos));
  return out;
}

// Counts the arguments without looking at them, so an empty one ("") passes.
Status ExactlyOneArg(const cli::Command&, const std::vector<std::string>& args) {
  if (args.size() == 1) return Ok();
  return Error("accepts 1 arg(s), received " + std::to_string(args.size()));
}

// The configure command declares --api-key and --base-url under the same names with another
// meaning, so renaming one here affects how the two read together.
void AddGlobalOptions(cli::Command& root) {
  root.AddPersistentOption(kAPIKey);
  root.AddPersistentOption(kBaseURL);
  root.AddPersistentOption(kOutput);
  root.AddPersistentOption(kJSON);
  root.AddPersistentOption(kRaw);
}

output::Mode ResolveOutputMode(const cli::Context& ctx) {
  if (ctx.Get(kRaw)) return output::Mode::kRaw;
  if (ctx.Get(kJSON)) return output::Mode::kJSON;
  return output::ModeNamed(ctx.Get(kOutput));
}

Result<client::Client> SetUpClient(const cli::Context& ctx) {
  Result<std::string> key = config::ResolveAPIKey(ctx.Get(kAPIKey));
  if (!key) return std::move(key).error();
  std::string base_url = config::ResolveBaseURL(ctx.Get(kBaseURL));
  return client::New(base_url, std::move(*key));
}

void PrintBody(const cli::Context& ctx, std::string_view body) {
  output::Print(body, ResolveOutputMode(ctx));
}

void PrintLastBody(const cli::Context& ctx, client::Client& client, std::string_view body,
                   output::ArrivingBody& arriving) {
  // Below a megabyte the parse is small and letting go costs more than it
  // gives back (about a millisecond); the raw form parses nothing.
  if (body.size() >= (size_t{1} << 20) && ResolveOutputMode(ctx) != output::Mode::kRaw) {
    // After this the client can send nothing more. The body is a view, so its bytes must belong to
    // the caller and not to what is released here. A body of exactly 1,048,576 bytes already takes
    // this path.
    client.HTTPClient.reset();
    client.UploadHTTPClient.reset();
    platform::ReleaseHttp();
  }
  output::Print(body, ResolveOutputMode(ctx), arriving);
}

Status SendJSON(const cli::Context& ctx, client::Client& client, std::string_view method,
                std::string_view path, const client::PathParams& params, const json::Value& body) {
  Result<std::string> answer = client::Request(client, method, path, params, /*query=*/nullptr,
                                               kJSONContentType, json::Encode(body));
  // A failed request returns before anything is printed.
  if (!answer) return std::move(answer).error();
  PrintBody(ctx, *answer);
  return Ok();
}

void Confirm(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::WriteErr(line);
}

}  // namespace qf::cmd
