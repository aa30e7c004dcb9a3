#include "pagination/pagination.h"

#include <utility>

namespace qf::pagination {

PagingConfig ListPaging() {
  PagingConfig c;
  c.Style = "offset";
  c.OffsetParam = "offset";
  c.PageSize = 100;
  c.DataField = "data";
  c.MaxPages = 0;
  return c;
}

Result<Page> fetchPage(client::Client& client, std::string_view method,
                       std::string_view path_template, const client::PathParams& params,
                       const client::Query* query, const std::string& data_field) {
  Result<std::string> body = client::Request(client, method, path_template, params, query);
  if (!body) return std::move(body).error();
  Result<json::Value> parsed = json::Parse(*body);
  Page page;
  if (!data_field.empty()) {
    if (!parsed) return Error::Wrap("parsing response", std::move(parsed).error());
    json::Value& v = *parsed;
    if (v.is_null()) return page;
    if (!v.is_object()) {
      return Error::Wrap("parsing response", json::TypeMismatch(v, "response object"));
    }
    if (json::Value* data = v.Find(data_field); data != nullptr && data->is_array()) {
      page.items = std::move(data->items());
    }
    page.response = std::move(v);
    return page;
  }
  if (!parsed) return Error::Wrap("parsing response as array", std::move(parsed).error());
  json::Value& v = *parsed;
  if (v.is_null()) return page;
  if (!v.is_array()) {
    return Error::Wrap("parsing response as array", json::TypeMismatch(v, "array of items"));
  }
  page.items = std::move(v.items());
  return page;
}

std::string getNestedString(const std::optional<json::Value>& response, std::string_view name) {
  if (!response) return {};
  const json::Value* v = response->Find(name);
  if (v == nullptr || !v->is_string()) return {};
  return v->as_string();
}

namespace {

struct Walk {
  std::vector<json::Value> items;
  int64_t pages = 0;

  void Add(std::vector<json::Value>&& page_items) {
    if (items.empty()) {
      items = std::move(page_items);
    } else {
      items.reserve(items.size() + page_items.size());
      for (auto& v : page_items) items.push_back(std::move(v));
    }
    ++pages;
  }
  bool Done(const PagingConfig& cfg) const { return cfg.MaxPages > 0 && pages >= cfg.MaxPages; }
  Items Result() {
    if (items.empty()) return std::nullopt;
    return std::move(items);
  }
};

}  // namespace

Result<Items> FetchAll(client::Client& client, std::string_view method,
                       std::string_view path_template, const client::PathParams& params,
                       client::Query* query, const PagingConfig& cfg, const ProgressFn& progress) {
  client::Query own;
  if (query == nullptr) query = &own;
  Walk walk;
  auto report = [&] {
    if (progress) progress(walk.pages, static_cast<int64_t>(walk.items.size()));
  };

  if (cfg.Style == "offset") {
    int64_t offset = 0;
    for (;;) {
      query->Set(cfg.OffsetParam, std::to_string(offset));
      Result<Page> page = fetchPage(client, method, path_template, params, query, cfg.DataField);
      if (!page) return std::move(page).error();
      if (page->items.empty()) break;
      // Advance by what the page held, not by the size asked for: a service
      // that caps its pages below that would otherwise have records skipped.
      offset += static_cast<int64_t>(page->items.size());
      walk.Add(std::move(page->items));
      report();
      if (walk.Done(cfg)) break;
    }
    return walk.Result();
  }

  if (cfg.Style == "page") {
    int64_t number = cfg.StartPage == 0 ? 1 : cfg.StartPage;
    for (;;) {
      query->Set(cfg.PageParam, std::to_string(number));
      Result<Page> page = fetchPage(client, method, path_template, params, query, cfg.DataField);
      if (!page) return std::move(page).error();
      if (page->items.empty()) break;
      walk.Add(std::move(page->items));
      report();
      if (walk.Done(cfg)) break;
      ++number;
    }
    return walk.Result();
  }

  if (cfg.Style == "cursor") {
    std::string cursor;
    for (;;) {
      if (!cursor.empty()) query->Set(cfg.CursorParam, cursor);
      Result<Page> page = fetchPage(client, method, path_template, params, query, cfg.DataField);
      if (!page) return std::move(page).error();
      walk.Add(std::move(page->items));
      report();
      if (walk.Done(cfg)) break;
      cursor = getNestedString(page->response, cfg.CursorField);
      if (cursor.empty()) break;
    }
    return walk.Result();
  }

  return Items(std::nullopt);
}

}  // namespace qf::pagination
