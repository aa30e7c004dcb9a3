/*
 * Turns a command's context into a ready client and the service's answer into output. A failed key
 * lookup is returned as the error, before the base URL is resolved or a client built.
 */
#include "cmd/api.h"

#include <string>
#include <utility>

#include "cmd/root.h"
#include "config/config.h"
#include "output/output.h"
#include "platform/console.h"

namespace qf::cmd {

Result<client::Client> SetUpClient(const cli::Context& ctx) {
  Result<std::string> key = config::ResolveAPIKey(ctx.GetString("api-key"));
  if (!key) return std::move(key).error();
  std::string base_url = config::ResolveBaseURL(ctx.GetString("base-url"));
  return client::New(base_url, std::move(*key));
}

void PrintBody(const cli::Context& ctx, std::string_view body) {
  output::Print(body, ResolveOutputMode(ctx));
}

// Adds the line feed itself, so callers pass the bare sentence.
void Confirm(std::string_view message) {
  std::string line(message);
  line += '\n';
  platform::WriteErr(line);
}

}  // namespace qf::cmd
