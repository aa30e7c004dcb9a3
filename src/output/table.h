// The table form (output::Mode::kTable): a column table for an array whose
// first element is an object, a "key  value" listing for an object, and the
// json form of anything else.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "output/output.h"

namespace qf::output {

// The table form of a body.
void printTable(std::string_view body, Sink& sink);
// The same of a body already read.
void printTable(const json::Document& doc, Sink& sink);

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
