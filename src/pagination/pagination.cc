#include "pagination/pagination.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "json/document.h"
#include "json/json.h"

namespace qf::pagination {

PagingConfig ListPaging() {
  PagingConfig c;
  c.OffsetParam = "offset";
  c.PageSize = 100;
  c.DataField = "data";
  c.MaxPages = 0;
  c.ByteLimit = SizeLimitsInForce().walk_items;
  return c;
}

namespace {

// What the walk needs to know of a page once its items have been taken.
struct PageInfo {
  size_t items = 0;
  bool same = false;   // the items equal, in order, those of the page before
  uint64_t bytes = 0;  // what the walk keeps of the items
};

// A service that ignores the paging parameter answers the same page for
// ever. Ten identical pages in a row is taken as that: records that repeat a
// whole page ten times over do not occur in a real list, and the walk costs
// only ten requests before it stops.
constexpr int64_t kSamePageLimit = 10;

Error Stopped(const std::string& why) {
  return Error("paging stopped: " + why);
}

// Counts identical pages in a row; an error once there are too many.
Status CheckRepeat(const PageInfo& page, int64_t& in_a_row, const std::string& where) {
  in_a_row = page.same ? in_a_row + 1 : 1;
  if (in_a_row < kSamePageLimit) return Ok();
  return Stopped("the service returned the same page " + std::to_string(in_a_row) +
                 " times in a row (" + where + ")");
}

// Adds the page's bytes to what the walk holds; an error once that passes
// the limit. `pages` counts the pages before this one.
Status CheckBytes(const PagingConfig& cfg, const PageInfo& page, uint64_t& collected,
                  int64_t pages) {
  collected += page.bytes;
  if (cfg.ByteLimit == 0 || collected <= cfg.ByteLimit) return Ok();
  return Stopped("items larger than " + SizeText(cfg.ByteLimit) + " in total after " +
                 std::to_string(pages + 1) + (pages == 0 ? " page" : " pages"));
}

Status CheckPageLimit(const PagingConfig& cfg, int64_t pages) {
  if (cfg.PageLimit <= 0 || pages < cfg.PageLimit) return Ok();
  return Stopped("no last page after " + std::to_string(pages) + " pages");
}

// The walk by offset; `fetch` requests one page and takes its items.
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

  int64_t in_a_row = 0;
  uint64_t collected = 0;
  int64_t offset = 0;
  for (;;) {
    if (Status s = CheckPageLimit(cfg, pages); !s) return s;
    query->Set(cfg.OffsetParam, std::to_string(offset));
    Result<PageInfo> page = fetch();
    if (!page) return std::move(page).error();
    if (page->items == 0) break;
    if (Status s = CheckRepeat(*page, in_a_row, "offset " + std::to_string(offset)); !s) return s;
    if (Status s = CheckBytes(cfg, *page, collected, pages); !s) return s;
    // Advance by what the page held, not by the size asked for: a service
    // that caps its pages below that would otherwise have records skipped.
    offset += static_cast<int64_t>(page->items);
    if (take(*page)) break;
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

// Whether the subtrees at a in x and at b in y are the same JSON text up to
// white space and string escapes (members compared in text order).
bool SameSubtree(const json::Document& x, uint32_t a, const json::Document& y, uint32_t b) {
  const uint32_t a_end = x.next(a);
  if (a_end - a != y.next(b) - b) return false;
  for (; a < a_end; ++a, ++b) {
    const json::Node& m = x.nodes[a];
    const json::Node& n = y.nodes[b];
    if (m.type != n.type || m.count != n.count) return false;
    switch (m.type) {
      case json::NodeType::kNumber:
        if (m.number != n.number) return false;
        break;
      case json::NodeType::kString:
        if (x.str(a) != y.str(b)) return false;
        break;
      case json::NodeType::kArray:
      case json::NodeType::kObject:
        if (m.p.a - a != n.p.a - b) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

}  // namespace

Result<int64_t> WalkPages(client::Client& client, std::string_view method,
                          std::string_view path_template, const client::PathParams& params,
                          client::Query* query, const PagingConfig& cfg,
                          const PageItemsFn& on_items, const ProgressFn& progress) {
  client::Query own;
  if (query == nullptr) query = &own;
  int64_t total = 0;
  // Two parses used in turn for every page, so their buffers are allocated
  // once: the current page, and the one before it, kept to notice a service
  // that answers the same page again.
  std::vector<uint32_t> nodes;
  json::Document doc;
  std::string last_body;
  json::Document last_doc;
  std::vector<uint32_t> last_nodes;
  uint32_t last_array = 0;
  bool have_last = false;
  // The page before's items are handed to on_items while the next page is
  // on its way (the request for it needs only their number), unless what
  // they could add might pass the byte limit: then at once, as the limit is
  // checked before the next request. `held` is what was handed over since
  // the walk last counted.
  bool pending = false;
  uint64_t held = 0;
  uint64_t counted = 0;  // what the walk has counted so far
  auto hand_over = [&] {
    if (!pending) return;
    pending = false;
    held += on_items(last_doc, last_nodes);
  };
  Status walked = Walk(
      query, cfg,
      [&]() -> Result<PageInfo> {
        Result<std::string> body = client::Request(client, method, path_template, params, query, {},
                                                   std::nullopt, hand_over);
        if (!body) return std::move(body).error();
        hand_over();
        const bool in_member = !cfg.DataField.empty();
        const char* context = in_member ? "parsing response" : "parsing response as array";
        Status parsed = json::ParseDocument(*body, doc);
        if (!parsed) return Error::Wrap(context, std::move(parsed).error());
        const json::NodeType top = doc.nodes[0].type;
        PageInfo info;
        info.bytes = std::exchange(held, 0);
        counted += info.bytes;
        if (top == json::NodeType::kNull) return info;
        uint32_t array = 0;
        if (in_member) {
          if (top != json::NodeType::kObject) {
            return Error::Wrap(context, json::TypeMismatch(KindOf(top), "response object"));
          }
          array = json::FindMember(doc, 0, cfg.DataField);
          if (array == json::kNoMember || doc.nodes.type(array) != json::NodeType::kArray) {
            array = 0;
          }
          if (array == 0) return info;
        } else if (top != json::NodeType::kArray) {
          return Error::Wrap(context, json::TypeMismatch(KindOf(top), "array of items"));
        }
        nodes.clear();
        for (uint32_t i = array + 1, k = 0; k < doc.nodes.count(array); ++k, i = doc.next(i)) {
          nodes.push_back(i);
        }
        info.items = nodes.size();
        total += static_cast<int64_t>(nodes.size());
        info.same = !nodes.empty() && have_last && SameSubtree(last_doc, last_array, doc, array);
        last_body.swap(*body);
        std::swap(last_doc, doc);
        last_doc.source = last_body;
        last_nodes.swap(nodes);
        last_array = array;
        have_last = true;
        if (!last_nodes.empty()) {
          pending = true;
          // The most the compact text of the items can take: every byte of
          // the answer written six times over, and the comma before them.
          const uint64_t most = json::kMostCompactGrowth * last_body.size() + 1;
          if (cfg.ByteLimit != 0 && (counted > cfg.ByteLimit || most > cfg.ByteLimit - counted)) {
            hand_over();
            info.bytes += held;
            counted += std::exchange(held, 0);
          }
        }
        return info;
      },
      progress);
  if (!walked) return std::move(walked).error();
  hand_over();
  return total;
}

Result<ListText> CollectList(client::Client& client, std::string_view path, client::Query* query,
                             const PagingConfig& cfg, ListForm form, const ProgressFn& progress) {
  ListText list;
  const bool indented = form == ListForm::kIndented;
  // Each page is encoded into these strings, kept for the whole walk so
  // that their memory is reused, then copied to the end of the list's text.
  std::string compact;
  std::string pretty;
  list.text.Append("[");
  Result<int64_t> count = WalkPages(
      client, "GET", path, {}, query, cfg,
      [&](const json::Document& doc, const std::vector<uint32_t>& items) {
        const bool first = list.items == 0;
        list.items += static_cast<int64_t>(items.size());
        compact.clear();
        json::EncodeNodes(doc, items, !first, compact);
        if (!indented) {
          list.text.Append(compact);
        } else {
          pretty.clear();
          for (size_t k = 0; k < items.size(); ++k) {
            pretty += (first && k == 0) ? "\n  " : ",\n  ";
            json::EncodeNodeIndented(doc, items[k], "  ", "  ", pretty);
          }
          list.text.Append(pretty);
        }
        return static_cast<uint64_t>(compact.size());
      },
      progress);
  if (!count) return std::move(count).error();
  if (list.items == 0) return ListText{};
  list.text.Append(indented ? "\n]\n" : "]");
  return list;
}

}  // namespace qf::pagination
