// Run functions of the resource commands: list (one page, or every page with
// --all), get, delete and sync. Each sets up the client, makes its call and
// prints the answer; an error travels back to the framework untouched.
#pragma once

#include <string>
#include <vector>

#include "cli/command.h"

namespace qf::cmd {

// A list command on `path`. The query carries --offset and --limit, then the
// single-valued filters (set), then every value of the repeatable filters
// (added, in command-line order). Filters are named by their option; the
// query key is the option name with "_" in place of "-". With --all every
// page is fetched and the items are printed as one array; without --limit
// the pages are then asked for at the walker's page size.
cli::Action ListAction(std::string path, std::vector<std::string> single_filters,
                       std::vector<std::string> repeatable_filters);

// A call on one record: the positional argument fills ":id" of
// `path_template`. A non-empty `confirmation` is written on standard error
// after the answer has been printed.
cli::Action ItemAction(std::string method, std::string path_template,
                       std::string confirmation = {});

// A call without parameters (analytics sync), with an optional confirmation.
cli::Action CallAction(std::string method, std::string path, std::string confirmation = {});

}  // namespace qf::cmd
