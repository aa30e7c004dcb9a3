#include "cmd/resource.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/client.h"
#include "cmd/common.h"
#include "json/document.h"
#include "json/json.h"
#include "output/output.h"
#include "pagination/pagination.h"
#include "platform/console.h"

namespace qf::cmd {

namespace {

// Size of the pieces an --all walk's text is built in.
constexpr size_t kPieceSize = size_t{1} << 20;

const cli::StringOption kOffset("offset", "Number of items to skip. Default: 0");
const cli::StringOption kLimit("limit", "Number of items to return. Default: 10");
const cli::BoolOption kAll("all", "Fetch all pages of results");

std::string QueryKey(std::string_view option) {
  std::string key(option);
  for (char& c : key) {
    if (c == '-') c = '_';
  }
  return key;
}

// One line on standard error that tells how far an --all walk has come,
// rewritten in place. Shown only on a terminal; erased before anything else
// reaches the screen.
class ProgressLine {
 public:
  explicit ProgressLine(bool enabled) : enabled_(enabled) {}
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(int64_t pages, int64_t items) {
    if (!enabled_) return;
    std::string text = "Fetching pages...";
    if (pages > 0) {
      text += ' ';
      text += std::to_string(pages);
      text += pages == 1 ? " page, " : " pages, ";
      text += std::to_string(items);
      text += items == 1 ? " item" : " items";
    }
    std::string line = "\r" + text;
    if (text.size() < width_) line.append(width_ - text.size(), ' ');
    width_ = std::max(width_, text.size());
    platform::WriteErr(line);
  }

  void Erase() {
    if (width_ == 0) return;
    std::string line = "\r";
    line.append(width_, ' ');
    line += '\r';
    width_ = 0;
    platform::WriteErr(line);
  }

 private:
  bool enabled_;
  size_t width_ = 0;  // columns the line covers; 0 when nothing is shown
};

Status RunList(cli::Context& ctx, const std::string& path, const std::vector<ListFilter>& filters) {
  Result<client::Client> client = SetUpClient(ctx);
  if (!client) return std::move(client).error();
  bool all = ctx.Get(kAll);

  client::Query query;
  query.Set("offset", ctx.Get(kOffset));
  query.Set("limit", ctx.Get(kLimit));
  for (const ListFilter& filter : filters) filter.AddTo(ctx, query);

  if (!all) {
    Result<std::string> body = client::Request(*client, "GET", path, {}, &query);
    if (!body) return std::move(body).error();
    PrintBody(ctx, *body);
    return Ok();
  }

  pagination::PagingConfig paging = pagination::ListPaging();
  // Without --limit the service would answer with its small default page;
  // ask for full pages so that a walk takes few requests.
  if (ctx.Get(kLimit).empty()) query.Set("limit", std::to_string(paging.PageSize));

  ProgressLine progress(platform::StderrIsTerminal());
  std::function<void(std::string_view)> write_err = client->write_err;
  client->write_err = [&progress, write_err](std::string_view text) {
    progress.Erase();
    if (write_err) {
      write_err(text);
    } else {
      platform::WriteErr(text);
    }
  };
  progress.Show(0, 0);
  // The items are re-encoded page by page, straight from each page's parse,
  // into one compact array. It is held in pieces of about a megabyte, each
  // reserved ahead for the pages it takes, so that the text is never moved
  // to grow; the pieces are written out one after the other. The walk counts
  // the bytes each page adds against its limit (ListPaging).
  std::vector<std::string> pieces;
  pieces.emplace_back("[");
  bool first = true;
  Result<int64_t> count = pagination::WalkPages(
      *client, "GET", path, {}, &query, paging,
      [&pieces, &first](const json::Document& doc, const std::vector<uint32_t>& items) {
        const size_t need = doc.source.size() + 64;  // about what the page's items take
        if (pieces.back().capacity() - pieces.back().size() < need) {
          std::string piece;
          piece.reserve(std::max(kPieceSize, need));
          pieces.push_back(std::move(piece));
        }
        const size_t before = pieces.back().size();
        json::EncodeNodes(doc, items, !first, pieces.back());
        first = false;
        return static_cast<uint64_t>(pieces.back().size() - before);
      },
      [&progress](int64_t pages, int64_t n) { progress.Show(pages, n); });
  progress.Erase();
  if (!count) return std::move(count).error();
  if (*count == 0) {
    PrintBody(ctx, "null");
    return Ok();
  }
  pieces.emplace_back("]");
  const output::Mode mode = ResolveOutputMode(ctx);
  if (mode == output::Mode::kRaw) {
    for (const std::string& piece : pieces) output::Print(piece, mode);
    return Ok();
  }
  size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size();
  std::string text;
  text.reserve(size);
  for (std::string& piece : pieces) {
    text += piece;
    std::string().swap(piece);  // released as soon as copied
  }
  PrintBody(ctx, text);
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

const cli::Option& ListFilter::option() const {
  return single_ != nullptr ? static_cast<const cli::Option&>(*single_) : *repeatable_;
}

void ListFilter::AddTo(const cli::Context& ctx, client::Query& query) const {
  std::string key = QueryKey(option().name);
  if (single_ != nullptr) {
    query.Set(key, ctx.Get(*single_));
    return;
  }
  for (const std::string& value : ctx.Get(*repeatable_)) query.Add(key, value);
}

std::unique_ptr<cli::Command> NewListCommand(std::string summary, std::string long_help,
                                             std::string path, std::vector<ListFilter> filters) {
  auto list = std::make_unique<cli::Command>("list", std::move(summary), std::move(long_help));
  list->AddOption(kOffset);
  list->AddOption(kLimit);
  list->AddOption(kAll);
  for (const ListFilter& filter : filters) list->AddOption(filter.option());
  list->action = [path = std::move(path), filters = std::move(filters)](cli::Context& ctx) {
    return RunList(ctx, path, filters);
  };
  return list;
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
