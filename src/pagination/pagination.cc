#include "pagination/pagination.h"

#include <string>
#include <utility>

#include "json/document.h"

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

// What the walk needs to know of a page once its items have been taken.
struct PageInfo {
  size_t items = 0;
  std::string cursor;  // cursor style: the next cursor, or ""
};

// The walk of every style; `fetch` requests one page and takes its items.
template <class FetchFn>
Status Walk(client::Query* query, const PagingConfig& cfg, FetchFn&& fetch,
            const ProgressFn& progress) {
  int64_t pages = 0;
  int64_t items = 0;
  auto take = [&](const PageInfo& page) {
    ++pages;
    items += static_cast<int64_t>(page.items);
    if (progress) progress(pages, items);
    return cfg.MaxPages > 0 && pages >= cfg.MaxPages;
  };

  if (cfg.Style == "offset") {
    int64_t offset = 0;
    for (;;) {
      query->Set(cfg.OffsetParam, std::to_string(offset));
      Result<PageInfo> page = fetch();
      if (!page) return std::move(page).error();
      if (page->items == 0) break;
      // Advance by what the page held, not by the size asked for: a service
      // that caps its pages below that would otherwise have records skipped.
      offset += static_cast<int64_t>(page->items);
      if (take(*page)) break;
    }
  } else if (cfg.Style == "page") {
    int64_t number = cfg.StartPage == 0 ? 1 : cfg.StartPage;
    for (;;) {
      query->Set(cfg.PageParam, std::to_string(number));
      Result<PageInfo> page = fetch();
      if (!page) return std::move(page).error();
      if (page->items == 0) break;
      if (take(*page)) break;
      ++number;
    }
  } else if (cfg.Style == "cursor") {
    std::string cursor;
    for (;;) {
      if (!cursor.empty()) query->Set(cfg.CursorParam, cursor);
      Result<PageInfo> page = fetch();
      if (!page) return std::move(page).error();
      if (take(*page)) break;
      cursor = std::move(page->cursor);
      if (cursor.empty()) break;
    }
  }
  return Ok();
}

// A placeholder value of the node's kind, for the type-mismatch message.
json::Value KindOf(json::NodeType type) {
  switch (type) {
    case json::NodeType::kFalse:
    case json::NodeType::kTrue:
      return json::Value::Bool(false);
    case json::NodeType::kNumber:
      return json::Value::Number(0);
    case json::NodeType::kString:
      return json::Value::String("");
    case json::NodeType::kArray:
      return json::Value::Array();
    case json::NodeType::kObject:
      return json::Value::Object();
    case json::NodeType::kNull:
      break;
  }
  return json::Value();
}

// The value node of member `name` of object node `obj`, or 0.
uint32_t FindMember(const json::Document& doc, uint32_t obj, std::string_view name) {
  for (uint32_t k = 0; k < doc.nodes[obj].count; ++k) {
    uint32_t key = doc.member_key(obj, k);
    if (doc.str(key) == name) return key + 1;
  }
  return 0;
}

}  // namespace

Result<Items> FetchAll(client::Client& client, std::string_view method,
                       std::string_view path_template, const client::PathParams& params,
                       client::Query* query, const PagingConfig& cfg, const ProgressFn& progress) {
  client::Query own;
  if (query == nullptr) query = &own;
  std::vector<json::Value> items;
  Status walked = Walk(
      query, cfg,
      [&]() -> Result<PageInfo> {
        Result<Page> page = fetchPage(client, method, path_template, params, query, cfg.DataField);
        if (!page) return std::move(page).error();
        PageInfo info{page->items.size(), cfg.Style == "cursor"
                                              ? getNestedString(page->response, cfg.CursorField)
                                              : std::string()};
        if (items.empty()) {
          items = std::move(page->items);
        } else {
          items.reserve(items.size() + page->items.size());
          for (auto& v : page->items) items.push_back(std::move(v));
        }
        return info;
      },
      progress);
  if (!walked) return std::move(walked).error();
  if (items.empty()) return Items(std::nullopt);
  return Items(std::move(items));
}

Result<int64_t> WalkPages(client::Client& client, std::string_view method,
                          std::string_view path_template, const client::PathParams& params,
                          client::Query* query, const PagingConfig& cfg,
                          const PageItemsFn& on_items, const ProgressFn& progress) {
  client::Query own;
  if (query == nullptr) query = &own;
  int64_t total = 0;
  std::vector<uint32_t> nodes;
  Status walked = Walk(
      query, cfg,
      [&]() -> Result<PageInfo> {
        Result<std::string> body = client::Request(client, method, path_template, params, query);
        if (!body) return std::move(body).error();
        const bool in_member = !cfg.DataField.empty();
        const char* context = in_member ? "parsing response" : "parsing response as array";
        Result<json::Document> parsed = json::ParseDocument(*body);
        if (!parsed) return Error::Wrap(context, std::move(parsed).error());
        const json::Document& doc = *parsed;
        const json::NodeType top = doc.nodes[0].type;
        if (top == json::NodeType::kNull) return PageInfo{};
        uint32_t array = 0;
        PageInfo info;
        if (in_member) {
          if (top != json::NodeType::kObject) {
            return Error::Wrap(context, json::TypeMismatch(KindOf(top), "response object"));
          }
          array = FindMember(doc, 0, cfg.DataField);
          if (array != 0 && doc.nodes[array].type != json::NodeType::kArray) array = 0;
          if (cfg.Style == "cursor") {
            uint32_t c = FindMember(doc, 0, cfg.CursorField);
            if (c != 0 && doc.nodes[c].type == json::NodeType::kString) info.cursor = doc.str(c);
          }
          if (array == 0) return info;
        } else if (top != json::NodeType::kArray) {
          return Error::Wrap(context, json::TypeMismatch(KindOf(top), "array of items"));
        }
        nodes.clear();
        for (uint32_t i = array + 1, k = 0; k < doc.nodes[array].count; ++k, i = doc.next(i)) {
          nodes.push_back(i);
        }
        info.items = nodes.size();
        total += static_cast<int64_t>(nodes.size());
        if (!nodes.empty()) on_items(doc, nodes);
        return info;
      },
      progress);
  if (!walked) return std::move(walked).error();
  return total;
}

}  // namespace qf::pagination
