// What every command that calls the service shares: building the client
// from the options and printing the answer.
#pragma once

#include <string_view>

#include "base/result.h"
#include "cli/command.h"
#include "client/client.h"

namespace qf::cmd {

// Resolves the API key (its error ends the command before anything else is
// done) and the base URL from --api-key / --base-url, the environment and
// the config file, and builds the command run's client.
Result<client::Client> SetUpClient(const cli::Context& ctx);

// Prints a response body in the output mode the options choose.
void PrintBody(const cli::Context& ctx, std::string_view body);

// Writes a confirmation line ("Post deleted.") on standard error.
void Confirm(std::string_view message);

}  // namespace qf::cmd
