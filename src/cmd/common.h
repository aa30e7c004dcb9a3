// What the command files share: the global options and what is read from
// them (the output form, the client), the text helpers of the help screens,
// the argument rule of one-identifier commands, and the constructor of each
// group. Private to cmd/.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "cli/command.h"
#include "client/client.h"
#include "output/output.h"

namespace qf::json {
class Value;
}  // namespace qf::json

namespace qf::cmd {

// The service's web site, named in help texts.
inline constexpr const char kWebSite[] = "https://quillforge.io";

// The text with every "{app}" replaced by the program's name.
std::string WithAppName(std::string_view text);

// The long help of a command whose text names the program: made from the
// constant `Text` when it is shown (`cmd->make_long_help = AppNamed<kHelp>`,
// or as the third argument of the command's constructor).
template <const char* Text>
std::string AppNamed(const cli::Command&) {
  return WithAppName(Text);
}

// Argument rule of the commands that take one identifier.
Status ExactlyOneArg(const cli::Command& cmd, const std::vector<std::string>& args);

// Declares the global options on the root: --api-key, --base-url, --output,
// --json and --raw. They are read only here, by the two functions below.
void AddGlobalOptions(cli::Command& root);

// The output form of the command being run: raw when --raw is true, else
// JSON when --json is true, else the form --output names ("table" by
// default; a name it does not know means the table, see output::ModeNamed).
output::Mode ResolveOutputMode(const cli::Context& ctx);

// Resolves the API key (its error ends the command before anything else is
// done) and the base URL from --api-key / --base-url, the environment and
// the config file, and builds the command run's client.
Result<client::Client> SetUpClient(const cli::Context& ctx);

// Prints a response body in the output form the options choose.
void PrintBody(const cli::Context& ctx, std::string_view body);
// The same for the last answer of a command that sends nothing after it: a
// large one, in a form that parses it, is printed with the client's
// connections closed and the HTTP library let go (platform::ReleaseHttp),
// whose memory its parse can use; a body read while it came (`arriving`,
// what the client's BodyWatch was during the request) is printed from that
// reading.
void PrintLastBody(const cli::Context& ctx, client::Client& client, std::string_view body,
                   output::ArrivingBody& arriving);

// Has the client's next answers read as JSON while they arrive, in the
// forms that parse them, until this goes: for the last answer of a command
// (PrintLastBody).
class ReadWhileArriving {
 public:
  ReadWhileArriving(const cli::Context& ctx, client::Client& client) : client_(client) {
    if (ResolveOutputMode(ctx) != output::Mode::kRaw) client_.BodyWatch = &body;
  }
  ~ReadWhileArriving() { client_.BodyWatch = nullptr; }
  ReadWhileArriving(const ReadWhileArriving&) = delete;
  ReadWhileArriving& operator=(const ReadWhileArriving&) = delete;

  output::ArrivingBody body;

 private:
  client::Client& client_;
};

// Sends `body` as JSON and prints the answer.
Status SendJSON(const cli::Context& ctx, client::Client& client, std::string_view method,
                std::string_view path, const client::PathParams& params, const json::Value& body);

// Writes a confirmation line ("Post deleted.") on standard error.
void Confirm(std::string_view message);

// The groups, registered by the root command.
std::unique_ptr<cli::Command> NewAnalyticsCommand();
std::unique_ptr<cli::Command> NewMediaCommand();
std::unique_ptr<cli::Command> NewPostResultsCommand();
std::unique_ptr<cli::Command> NewPostsCommand();
std::unique_ptr<cli::Command> NewSocialAccountsCommand();
std::unique_ptr<cli::Command> NewConfigureCommand();
std::unique_ptr<cli::Command> NewVersionCommand();
std::unique_ptr<cli::Command> NewUpdateCommand();

}  // namespace qf::cmd
