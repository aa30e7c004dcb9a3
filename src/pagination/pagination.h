// The page walker behind --all: requests page after page of a list endpoint
// and collects the items of every page into one list (CollectList, what the
// list commands run).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/result.h"
#include "client/client.h"
#include "json/document.h"
#include "json/json.h"
#include "platform/memory.h"

namespace qf::pagination {

inline constexpr int64_t kDefaultPageLimit = 1000000;

// Besides the end conditions of each style, every walk stops with an error
// ("paging stopped: ...") when the service returns the same non-empty page
// ten times in a row, when a cursor walk is given back the cursor it sent,
// after PageLimit pages without an end, or once the items collected pass
// ByteLimit bytes.
struct PagingConfig {
  // The list commands walk by offset; the cursor and page styles are kept
  // with their tests, though no command uses them.
  std::string Style;        // "cursor", "offset" or "page"; anything else walks nothing
  std::string CursorField;  // cursor: top-level member holding the next cursor
  std::string CursorParam;  // cursor: query parameter carrying the cursor
  std::string PageParam;    // page: query parameter carrying the page number
  int64_t StartPage = 0;    // page: first page number; 0 means 1
  std::string OffsetParam;  // offset: query parameter carrying the offset
  int64_t PageSize = 0;     // offset: the page size the walk asks for
  std::string DataField;    // member holding the page's array; empty: the body is the array
  int64_t MaxPages = 0;     // stop after this many pages; 0 or less: no limit
  // A walk that still has no end after this many pages fails ("paging
  // stopped: no last page after N pages"); 0 or less: no bound. The default
  // lies far beyond any real list (a hundred million records at 100 a page).
  int64_t PageLimit = kDefaultPageLimit;
  // A walk whose items add up to more than this many bytes fails ("paging
  // stopped: items larger than 1 GiB in total after N pages"); 0: no bound.
  // FetchAll counts the size of each answer that held items, WalkPages what
  // its PageItemsFn says it kept.
  uint64_t ByteLimit = kSizeLimits.walk_items;
};

// The settings every list command uses; ByteLimit is Limits().walk_items.
PagingConfig ListPaging();

// The collected items; nullopt when no item was collected.
using Items = std::optional<std::vector<json::Value>>;

// Called after every page with the number of pages and items so far.
using ProgressFn = std::function<void(int64_t pages, int64_t items)>;

// No command calls FetchAll (they run CollectList, far cheaper on long
// walks); it stays with its tests as the plain reference CollectList is
// compared with. Walks the pages of `path_template`. The walker writes its paging parameter
// into `query` (a new one is used when it is null); every other name goes out
// unchanged with every page. On any failure the items collected so far are
// dropped and the error is returned.
//
// The offset style advances the offset by the number of items each page
// actually held, so a service that answers with pages smaller than asked
// for loses no record.
Result<Items> FetchAll(client::Client& client, std::string_view method,
                       std::string_view path_template, const client::PathParams& params,
                       client::Query* query, const PagingConfig& cfg,
                       const ProgressFn& progress = nullptr);

// Receives the items of one non-empty page, in order, as nodes of the page's
// flat parse; both live only for the call. Returns the number of bytes it
// kept of them, which the walk counts against PagingConfig::ByteLimit.
using PageItemsFn =
    std::function<uint64_t(const json::Document& doc, const std::vector<uint32_t>& items)>;

// The walk of FetchAll with the same requests, end conditions and errors, but
// each page's items are handed to `on_items` as they arrive instead of being
// collected as Values, which costs far less time and memory on long walks.
// Returns the number of items seen. After an error the caller drops what it
// received.
Result<int64_t> WalkPages(client::Client& client, std::string_view method,
                          std::string_view path_template, const client::PathParams& params,
                          client::Query* query, const PagingConfig& cfg,
                          const PageItemsFn& on_items, const ProgressFn& progress = nullptr);

struct Page {
  std::vector<json::Value> items;
  std::optional<json::Value> response;  // the decoded object, when DataField is set
  uint64_t bytes = 0;                   // the size of the answer
};

// Fetches and decodes one page (FetchAll's step; no command calls it).
Result<Page> fetchPage(client::Client& client, std::string_view method,
                       std::string_view path_template, const client::PathParams& params,
                       const client::Query* query, const std::string& data_field);

// The top-level member `name` of `response` when it is a string; else ""
// (FetchAll's cursor; no command calls it).
std::string getNestedString(const std::optional<json::Value>& response, std::string_view name);

// The form CollectList writes the list in: the compact text of the items'
// array, or its indented form (two spaces, what `--json` prints, with the
// closing line feed).
enum class ListForm { kCompact, kIndented };

struct ListText {
  int64_t items = 0;  // 0: the list is empty and `text` holds nothing
  platform::BlockText text;
};

// The --all walk of a list command: every page's items re-encoded straight
// from the page's flat parse, in the writer's form, into one array text.
// The bytes counted against PagingConfig::ByteLimit are those of the compact
// text in either form. On any failure what was collected is dropped and the
// error is returned.
Result<ListText> CollectList(client::Client& client, std::string_view path, client::Query* query,
                             const PagingConfig& cfg, ListForm form,
                             const ProgressFn& progress = nullptr);

}  // namespace qf::pagination
