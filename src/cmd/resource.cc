#include "cmd/resource.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "cmd/api.h"
#include "cmd/root.h"
#include "output/output.h"
#include "output/progress.h"
#include "pagination/pagination.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

std::string QueryKey(std::string_view option) {
  std::string key(option);
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  return key;
}

Status RunList(cli::Context& ctx, const std::string& path,
               const std::vector<std::string>& single_filters,
               const std::vector<std::string>& repeatable_filters) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();
  bool all = ctx.GetBool("all");

  client::Query query;
  query.Set("offset", ctx.GetString("offset"));
  query.Set("limit", ctx.GetString("limit"));
  for (const std::string& option : single_filters) {
    query.Set(QueryKey(option), ctx.GetString(option));
  }
  for (const std::string& option : repeatable_filters) {
    std::string key = QueryKey(option);
    for (const std::string& value : ctx.GetStringList(option)) query.Add(key, value);
  }

  if (!all) {
    Result<std::string> body = client::Request(*client, "GET", path, {}, &query);
    if (!body) return std::move(body).error();
    PrintBody(ctx, *body);
    return Ok();
  }

  pagination::PagingConfig paging = pagination::ListPaging();
  // Without --limit the service would answer with its small default page;
  // ask for full pages so that a walk takes few requests.
  if (ctx.GetString("limit").empty()) query.Set("limit", std::to_string(paging.PageSize));

  const std::string mode = ResolveOutputMode(ctx);
  output::ProgressLine progress(platform::StderrIsTerminal());
  client->write_err = progress.ErasingFirst(std::move(client->write_err));
  progress.Show(0, 0);
  Result<pagination::ListText> list = pagination::CollectList(
      *client, path, &query, paging,
      mode == "json" ? pagination::ListForm::kIndented : pagination::ListForm::kCompact,
      [&progress](int64_t pages, int64_t items) { progress.Show(pages, items); });
  progress.Erase();
  if (!list) return std::move(list).error();
  if (list->items == 0) {
    PrintBody(ctx, "null");
    return Ok();
  }
  output::PrintList(list->text, mode);
  return Ok();
}

Status RunCall(cli::Context& ctx, const std::string& method, const std::string& path_template,
               bool with_id, const std::string& confirmation) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();
  client::PathParams params;
  if (with_id && !ctx.args().empty()) params["id"] = ctx.args().front();
  Result<std::string> body = client::Request(*client, method, path_template, params);
  if (!body) return std::move(body).error();
  PrintBody(ctx, *body);
  if (!confirmation.empty()) Confirm(confirmation);
  return Ok();
}

}  // namespace

cli::Action ListAction(std::string path, std::vector<std::string> single_filters,
                       std::vector<std::string> repeatable_filters) {
  return [path = std::move(path), single = std::move(single_filters),
          repeatable = std::move(repeatable_filters)](cli::Context& ctx) {
    return RunList(ctx, path, single, repeatable);
  };
}

cli::Action ItemAction(std::string method, std::string path_template, std::string confirmation) {
  return [method = std::move(method), path = std::move(path_template),
          confirmation = std::move(confirmation)](cli::Context& ctx) {
    return RunCall(ctx, method, path, true, confirmation);
  };
}

cli::Action CallAction(std::string method, std::string path, std::string confirmation) {
  return [method = std::move(method), path = std::move(path),
          confirmation = std::move(confirmation)](cli::Context& ctx) {
    return RunCall(ctx, method, path, false, confirmation);
  };
}

}  // namespace qf::cmd
