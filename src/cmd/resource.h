// The resource commands: list (one page, or every page with --all), and the
// calls on one record or without parameters (get, delete, sync). Each run
// sets up the client, makes its call and prints the answer; an error travels
// back to the framework untouched.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace qf::client {
class Query;
}  // namespace qf::client

namespace qf::cmd {

// A filter of a list command, declared by its option: a single-valued
// option is sent as one query parameter (even when empty), every value of a
// repeatable one is sent, in command-line order. The parameter is the
// option's name with "_" in place of "-".
class ListFilter {
 public:
  // Implicit, so that a list command names its filters by their options.
  ListFilter(const cli::StringOption& option) : single_(&option) {}
  ListFilter(const cli::StringArrayOption& option) : repeatable_(&option) {}

  const cli::Option& option() const;
  void AddTo(const cli::Context& ctx, client::Query& query) const;

 private:
  const cli::StringOption* single_ = nullptr;
  const cli::StringArrayOption* repeatable_ = nullptr;
};

// The `list` command of a group, on `path`: --offset, --limit and --all,
// then the filters as options. The query carries --offset, --limit and the
// filters. With --all every page is fetched and the items are printed as
// one array; without --limit the pages are then asked for at the walker's
// page size.
std::unique_ptr<cli::Command> NewListCommand(cli::StaticText summary, cli::LongHelpMaker long_help,
                                             cli::StaticText path, std::vector<ListFilter> filters);

// A call on one record: the positional argument fills ":id" of
// `path_template`. A non-empty `confirmation` is written on standard error
// after the answer has been printed.
cli::Action ItemAction(cli::StaticText method, cli::StaticText path_template,
                       cli::StaticText confirmation = "");

// A call without parameters (analytics sync), with an optional confirmation.
cli::Action CallAction(cli::StaticText method, cli::StaticText path,
                       cli::StaticText confirmation = "");

}  // namespace qf::cmd
