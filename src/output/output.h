// Printing a response body in one of the three output forms: "raw" (the
// bytes as received), "json" (re-encoded, indented) and anything else, the
// table form (a column table for an array of objects, a key listing for an
// object). Nothing here fails: a body that is not JSON is written unchanged,
// and write errors are ignored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/block_text.h"
#include "json/document.h"
#include "platform/http.h"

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

// An answer's body read as JSON while it arrives (json::ArrivingText), for
// printing it in the json or table form: the HTTP layer tells it of the
// body (client::Client::BodyWatch).
class ArrivingBody final : public platform::BodyWatcher {
 public:
  void Begin(const char* data, size_t length) override { text_.Begin(data, length); }
  void Grew(size_t size) override { text_.Grew(size); }
  void End(bool whole) override { text_.End(whole); }
  // The document of `body`, when it is the body read and valid.
  std::optional<json::Document> Take(std::string_view body) { return text_.Take(body); }

 private:
  json::ArrivingText text_;
};

// Print to standard output, with the document `arriving` read of the body
// when there is one; the same text as Print.
void Print(std::string_view body, Mode mode, ArrivingBody& arriving);

// Prints a list collected page by page (pagination::CollectList). In the raw
// and json forms `text` must already be that form's text and is written as
// it is; in the table form it is the compact list, printed as a table. The
// text is used up.
void PrintList(json::BlockText& text, Mode mode);

// The "json" form: the body indented with two spaces and a line feed, or the
// body unchanged when it is not JSON.
void printJSON(std::string_view body, Sink& sink);

// The value at node `node` of doc in its indented JSON text and a line feed
// (the json form, and the table form of what is no table).
void WriteIndented(const json::Document& doc, uint32_t node, Sink& sink);

}  // namespace qf::output
