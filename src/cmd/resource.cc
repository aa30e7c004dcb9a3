/*
 * Supplies the actions and the list command that resource groups are built from. NewListCommand
 * registers the paging options and filters and binds them to RunList, which either requests one
 * page or, with --all, collects the pages into one list. ItemAction and CallAction bind a method
 * and path to RunCall, with and without an ID. The actions run after these functions have
 * returned, so they carry their paths, texts and filters with them.
 */
#include "cmd/resource.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "cmd/common.h"
#include "output/output.h"
#include "output/progress.h"
#include "pagination/pagination.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

// Text and not a number: RunList puts it into the query as typed.
constexpr cli::StringOption kOffset("offset", "Number of items to skip. Default: 0");
constexpr cli::StringOption kLimit("limit", "Number of items to return. Default: 10");
constexpr cli::BoolOption kAll("all", "Fetch all pages of results");

// Turns an option name into its query key: "post-id" becomes "post_id".
std::string QueryKey(std::string_view option) {
  std::string key(option);
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  return key;
}

// The text an --all walk collects for the output form: the json form's own,
// or the compact list the table is made from (and the raw form writes).
pagination::ListForm ListFormOf(output::Mode mode) {
  // No default case, so compilers that check enum switches can point out an output mode added
  // later.
  switch (mode) {
    case output::Mode::kJSON:
      return pagination::ListForm::kIndented;
    case output::Mode::kRaw:
    case output::Mode::kTable:
      break;
  }
  return pagination::ListForm::kCompact;
}

Status RunList(cli::Context& ctx, std::string_view path, const std::vector<ListFilter>& filters) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();
  bool all = ctx.Get(kAll);

  client::Query query;
  query.Set("offset", ctx.Get(kOffset));
  query.Set("limit", ctx.Get(kLimit));
  for (const ListFilter& filter : filters) filter.AddTo(ctx, query);

  if (!all) {
    // Set up on the client before the request is made, and kept until PrintLastBody has used its
    // body.
    ReadWhileArriving arriving(ctx, *client);
    Result<std::string> body = client::Request(*client, "GET", path, {}, &query);
    if (!body) return std::move(body).error();
    PrintLastBody(ctx, *client, *body, arriving.body);
    return Ok();
  }

  pagination::PagingConfig paging = pagination::ListPaging();
  // Without --limit the service would answer with its small default page;
  // ask for full pages so that a walk takes few requests.
  if (ctx.Get(kLimit).empty()) query.Set("limit", std::to_string(paging.PageSize));

  const output::Mode mode = ResolveOutputMode(ctx);
  output::ProgressLine progress(platform::StderrIsTerminal());
  client->write_err = progress.ErasingFirst(std::move(client->write_err));
  // Shows the line before the first request, when no page or item has been counted yet.
  progress.Show(0, 0);
  Result<pagination::ListText> list = pagination::CollectList(
      *client, path, &query, paging, ListFormOf(mode),
      [&progress](int64_t pages, int64_t items) { progress.Show(pages, items); });
  // Comes before the error return and the printing, so neither shares the terminal with a leftover
  // progress line.
  progress.Erase();
  if (!list) return std::move(list).error();
  // A walk that found nothing prints null through PrintBody, not an empty list.
  if (list->items == 0) {
    PrintBody(ctx, "null");
    return Ok();
  }
  output::PrintList(list->text, mode);
  return Ok();
}

Status RunCall(cli::Context& ctx, std::string_view method, std::string_view path_template,
               bool with_id, std::string_view confirmation) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();
  client::PathParams params;
  // The ID is filled in if there is one; commands that need it set an argument rule.
  if (with_id && !ctx.args().empty()) params["id"] = ctx.args().front();
  ReadWhileArriving arriving(ctx, *client);
  Result<std::string> body = client::Request(*client, method, path_template, params);
  if (!body) return std::move(body).error();
  PrintLastBody(ctx, *client, *body, arriving.body);
  if (!confirmation.empty()) Confirm(confirmation);
  return Ok();
}

}  // namespace

const cli::Option& ListFilter::option() const {
  // One of the two pointers must be set. The cast gives both branches the base type, as the two
  // option types do not convert to each other.
  return single_ != nullptr ? static_cast<const cli::Option&>(*single_) : *repeatable_;
}

void ListFilter::AddTo(const cli::Context& ctx, client::Query& query) const {
  std::string key = QueryKey(option().name);
  if (single_ != nullptr) {
    query.Set(key, ctx.Get(*single_));
    return;
  }
  // Add and not Set, so that repeated values stand side by side under one key.
  for (const std::string& value : ctx.Get(*repeatable_)) query.Add(key, value);
}

std::unique_ptr<cli::Command> NewListCommand(cli::StaticText summary, cli::LongHelpMaker long_help,
                                             cli::StaticText path,
                                             std::vector<ListFilter> filters) {
  auto list = std::make_unique<cli::Command>("list", summary, long_help);
  list->AddOption(kOffset);
  list->AddOption(kLimit);
  list->AddOption(kAll);
  // Must run before the filters are moved into the action below.
  for (const ListFilter& filter : filters) list->AddOption(filter.option());
  // Holds a view of the path, not a copy, so the text must outlive the command; string literals
  // do.
  list->action = [path = std::string_view(path), filters = std::move(filters)](cli::Context& ctx) {
    return RunList(ctx, path, filters);
  };
  return list;
}

cli::Action ItemAction(cli::StaticText method, cli::StaticText path_template,
                       cli::StaticText confirmation) {
  return [method, path_template, confirmation](cli::Context& ctx) {
    return RunCall(ctx, method, path_template, true, confirmation);
  };
}

// Arguments are not read for this form, so the path should have no :id in it.
cli::Action CallAction(cli::StaticText method, cli::StaticText path, cli::StaticText confirmation) {
  return [method, path, confirmation](cli::Context& ctx) {
    return RunCall(ctx, method, path, false, confirmation);
  };
}

}  // namespace qf::cmd
