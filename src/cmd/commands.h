// Constructors of the command groups, and what they share. Private to cmd/.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "cli/command.h"
#include "cmd/resource.h"

namespace qf::cmd {

// The service's web site, named in help texts.
inline constexpr const char kWebSite[] = "https://quillforge.io";

// The text with every "{app}" replaced by the program's name.
std::string WithAppName(std::string_view text);

// Action of the commands whose work is not written yet.
Status NotImplemented(cli::Context& ctx);

// --offset, --limit and --all of every list command.
void AddListOptions(cli::Command& cmd);

std::unique_ptr<cli::Command> NewAnalyticsCommand();
std::unique_ptr<cli::Command> NewMediaCommand();
std::unique_ptr<cli::Command> NewPostResultsCommand();
std::unique_ptr<cli::Command> NewPostsCommand();
std::unique_ptr<cli::Command> NewSocialAccountsCommand();
std::unique_ptr<cli::Command> NewConfigureCommand();
std::unique_ptr<cli::Command> NewVersionCommand();
std::unique_ptr<cli::Command> NewUpdateCommand();

}  // namespace qf::cmd
