// The output forms: which one a name chooses, and printing a body or a
// collected list in each (the table form is table.cc).
#include "output/output.h"

#include <string>

#include "json/json.h"
#include "output/table.h"
#include "platform/console.h"

namespace qf::output {

namespace {

class Console final : public Sink {
 public:
  void Out(std::string_view text) override { platform::WriteOut(text); }
  void Err(std::string_view text) override { platform::WriteErr(text); }
  bool Terminal() const override { return platform::StdoutIsTerminal(); }
};

class SinkChunks final : public json::ChunkSink {
 public:
  explicit SinkChunks(Sink& sink) : sink_(sink) {}
  void Take(std::string_view text) override { sink_.Out(text); }

 private:
  Sink& sink_;
};

}  // namespace

void WriteIndented(const json::Document& doc, uint32_t node, Sink& sink) {
  std::string out;
  out.reserve((1u << 16) + 4096);
  SinkChunks chunks(sink);
  json::EncodeNodeIndented(doc, node, "", "  ", out, &chunks);
  out += '\n';
  sink.Out(out);
}

Sink& ConsoleSink() {
  static Console console;
  return console;
}

Mode ModeNamed(std::string_view name) {
  if (name == "raw") return Mode::kRaw;
  if (name == "json") return Mode::kJSON;
  return Mode::kTable;
}

void Print(std::string_view body, Mode mode) {
  Print(body, mode, ConsoleSink());
}

void Print(std::string_view body, Mode mode, Sink& sink) {
  switch (mode) {
    case Mode::kRaw:
      sink.Out(body);
      return;
    case Mode::kJSON:
      printJSON(body, sink);
      return;
    case Mode::kTable:
      printTable(body, sink);
      return;
  }
}

void Print(std::string_view body, Mode mode, ArrivingBody& arriving) {
  std::optional<json::Document> doc = arriving.Take(body);
  if (!doc || mode == Mode::kRaw) {
    Print(body, mode);
    return;
  }
  if (mode == Mode::kJSON) {
    WriteIndented(*doc, 0, ConsoleSink());
  } else {
    printTable(*doc, ConsoleSink());
  }
}

void PrintList(json::BlockText& text, Mode mode) {
  Sink& sink = ConsoleSink();
  switch (mode) {
    case Mode::kRaw:
    case Mode::kJSON:
      for (std::string_view piece : text.Pieces()) sink.Out(piece);
      return;
    case Mode::kTable:
      printTable(text.Flatten(), sink);
      return;
  }
}

void printJSON(std::string_view body, Sink& sink) {
  auto doc = json::ParseDocument(body);
  if (!doc) {
    sink.Out(body);
    return;
  }
  WriteIndented(*doc, 0, sink);
}

}  // namespace qf::output
