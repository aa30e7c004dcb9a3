// Printing a response body in one of the three output forms: "raw" (the
// bytes as received), "json" (re-encoded, indented) and anything else, the
// table form (a column table for an array of objects, a key listing for an
// object). Nothing here fails: a body that is not JSON is written unchanged,
// and write errors are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "platform/memory.h"

namespace qf::output {

// Where the printing goes: standard output and standard error, or a test's
// buffers.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Out(std::string_view text) = 0;
  virtual void Err(std::string_view text) = 0;
  // Whether Out goes to a terminal. Tables then also show the bidirectional
  // formatting characters of their cells as escapes (the terminal escapes
  // them anyway), so that the columns stay aligned.
  virtual bool Terminal() const { return false; }
};

// The process's standard output and standard error.
Sink& ConsoleSink();

// The output forms.
enum class Mode { kTable, kJSON, kRaw };

// The form a name chooses: "raw", "json", and any other name the table. The
// only place where a name becomes a form.
Mode ModeNamed(std::string_view name);

// Writes body in the form `mode`.
void Print(std::string_view body, Mode mode);
void Print(std::string_view body, Mode mode, Sink& sink);

// Prints a list collected page by page (pagination::CollectList). In the raw
// and json forms `text` must already be that form's text and is written as
// it is; in the table form it is the compact list, printed as a table. The
// text is used up.
void PrintList(platform::BlockText& text, Mode mode);

// The "json" form: the body indented with two spaces and a line feed, or the
// body unchanged when it is not JSON.
void printJSON(std::string_view body, Sink& sink);

// The table form of a body.
void printTable(std::string_view body, Sink& sink);

// A non-empty array (node `node` of doc) as a column table.
void printArrayTable(const json::Document& doc, uint32_t node, Sink& sink);
// The same, tabulated in two with pieces of `piece_rows` rows, whatever the
// array's size (0: in one). printArrayTable above does so for arrays of a
// few hundred thousand nodes or more when the machine has two processors:
// a second thread takes the widths of the second half of the rows, then
// writes every other piece of lines. The lines are the same.
void printArrayTable(const json::Document& doc, uint32_t node, Sink& sink, size_t piece_rows);

// An object as one "key  value" line per member.
void printObjectTable(const json::Document& doc, uint32_t node, Sink& sink);

// Stands for a member an element does not have.
constexpr uint32_t kMissing = json::kNoMember;

// The cell text of node `node` (or kMissing): strings as they are, numbers
// as integers or in the short number form, arrays and objects as compact
// JSON. Strings are returned as a view into doc; other texts are built in
// scratch, which the result then points into.
std::string_view formatCell(const json::Document& doc, uint32_t node, std::string& scratch);
// The same text, or for an array or object possibly only its beginning when
// that is at least `at_least` bytes long (all a cell cut to a width below
// at_least shows of it).
std::string_view FormatCellPrefix(const json::Document& doc, uint32_t node, size_t at_least,
                                  std::string& scratch);

// Key order of tables: "id" first, then "name" and "title", then the rest,
// then "body", "content" and "description" (letter case ignored); equal
// weights in byte order.
int keyWeight(std::string_view key);
void sortKeys(std::vector<std::string_view>& keys);

}  // namespace qf::output
