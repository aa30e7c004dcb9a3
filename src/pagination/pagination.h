// The page walker behind --all: requests page after page of a list endpoint
// and collects the items of every page into one list (CollectList, what the
// list commands run).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/limits.h"
#include "base/result.h"
#include "client/client.h"
#include "json/block_text.h"
#include "json/document.h"

namespace qf::pagination {

inline constexpr int64_t kDefaultPageLimit = 1000000;

// A walk goes by offset: each request asks for the items from the number
// already received on, and an empty page ends it. It also stops with an
// error ("paging stopped: ...") when the service returns the same non-empty
// page ten times in a row, after PageLimit pages without an end, or once
// the items collected pass ByteLimit bytes.
struct PagingConfig {
  std::string OffsetParam;  // query parameter carrying the offset
  int64_t PageSize = 0;     // the page size the walk asks for
  std::string DataField;    // member holding the page's array; empty: the body is the array
  int64_t MaxPages = 0;     // stop after this many pages; 0 or less: no limit
  // A walk that still has no end after this many pages fails ("paging
  // stopped: no last page after N pages"); 0 or less: no bound. The default
  // lies far beyond any real list (a hundred million records at 100 a page).
  int64_t PageLimit = kDefaultPageLimit;
  // A walk whose items add up to more than this many bytes fails ("paging
  // stopped: items larger than 1 GiB in total after N pages"); 0: no bound.
  // WalkPages counts what its PageItemsFn says it kept.
  uint64_t ByteLimit = kSizeLimits.walk_items;
};

// The settings every list command uses; ByteLimit is SizeLimitsInForce().walk_items.
PagingConfig ListPaging();

// Called after every page with the number of pages and items so far.
using ProgressFn = std::function<void(int64_t pages, int64_t items)>;

// Receives the items of one non-empty page, in order, as nodes of the page's
// flat parse; both live only for the call. Returns the number of bytes it
// kept of them, which the walk counts against PagingConfig::ByteLimit.
using PageItemsFn =
    std::function<uint64_t(const json::Document& doc, const std::vector<uint32_t>& items)>;

// Walks the pages of `path_template`, handing each page's items to
// `on_items` as they arrive. The walker writes its offset parameter into
// `query` (a new one is used when it is null); every other name goes out
// unchanged with every page. The offset advances by the number of items each
// page actually held, so a service that answers with pages smaller than
// asked for loses no record. Returns the number of items seen. After an
// error the caller drops what it received.
Result<int64_t> WalkPages(client::Client& client, std::string_view method,
                          std::string_view path_template, const client::PathParams& params,
                          client::Query* query, const PagingConfig& cfg,
                          const PageItemsFn& on_items, const ProgressFn& progress = nullptr);

// The form CollectList writes the list in: the compact text of the items'
// array, or its indented form (two spaces, what `--json` prints, with the
// closing line feed).
enum class ListForm { kCompact, kIndented };

struct ListText {
  int64_t items = 0;  // 0: the list is empty and `text` holds nothing
  json::BlockText text;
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
