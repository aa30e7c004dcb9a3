#include "cli/help.h"

#include <algorithm>

#include "base/quote.h"
#include "platform/console.h"

namespace qf::cli {

namespace {

void TrimRight(std::string& s) {
  size_t n = s.size();
  while (n > 0) {
    char c = s[n - 1];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f') break;
    --n;
  }
  s.resize(n);
}

// " (default ...)" when the default is not the empty or zero value.
std::string DefaultNote(const Option& o) {
  if (o.kind == OptionKind::kString && !o.default_text.empty()) {
    return " (default " + Quote(o.default_text) + ")";
  }
  return "";
}

// The command's path up to its parent, then its usage text, then " [flags]"
// unless the command leaves it out.
std::string UseLine(const Command& cmd) {
  std::string line = cmd.parent ? cmd.parent->Path() + " " : std::string();
  line += cmd.use;
  if (!cmd.disable_flags_in_use_line && line.find("[flags]") == std::string::npos) {
    line += " [flags]";
  }
  return line;
}

}  // namespace

const char* TypeWord(OptionKind kind) {
  switch (kind) {
    case OptionKind::kString:
      return "string";
    case OptionKind::kStringArray:
      return "stringArray";
    case OptionKind::kInts:
      return "ints";
    case OptionKind::kInt64:
      return "int";
    case OptionKind::kBool:
      return "";
  }
  return "";
}

std::string OptionTable(std::vector<const Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::vector<std::string> columns;
  columns.reserve(options.size());
  size_t width = 0;
  for (const Option* o : options) {
    std::string col =
        o->shorthand != 0 ? std::string("  -") + o->shorthand + ", --" : std::string("      --");
    col += o->name;
    const char* type = TypeWord(o->kind);
    if (*type != '\0') {
      col += ' ';
      col += type;
    }
    width = std::max(width, col.size());
    columns.push_back(std::move(col));
  }
  std::string out;
  for (size_t i = 0; i < options.size(); ++i) {
    out += columns[i];
    out.append(width - columns[i].size() + 3, ' ');
    // A usage text of several lines keeps its later lines under the first.
    for (char c : options[i]->usage) {
      out += c;
      if (c == '\n') out.append(width + 3, ' ');
    }
    out += DefaultNote(*options[i]);
    out += '\n';
  }
  TrimRight(out);
  return out;
}

std::string UsageText(const Command& cmd, bool with_help_option) {
  const bool subcommands = cmd.HasAvailableChildren();
  std::string out = "Usage:";
  if (cmd.Runnable()) out += "\n  " + UseLine(cmd);
  if (subcommands) out += "\n  " + cmd.Path() + " [command]";

  if (subcommands) {
    std::vector<const Command*> list;
    size_t pad = 11;
    for (Command* c : cmd.Children()) {
      pad = std::max(pad, c->Name().size());
      if (c->IsAvailable() || c->Name() == "help") list.push_back(c);
    }
    std::sort(list.begin(), list.end(),
              [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
    out += "\n\nAvailable Commands:";
    for (const Command* c : list) {
      out += "\n  ";
      out += c->Name();
      out.append(pad - c->Name().size(), ' ');
      out += ' ';
      out += c->summary;
    }
  }

  std::vector<const Option*> own = OwnOptions(cmd);
  std::string help_usage;
  Option help = HelpOption(cmd, help_usage);
  if (with_help_option) {
    bool has_help =
        std::any_of(own.begin(), own.end(), [](const Option* o) { return o->name == "help"; });
    if (!has_help) own.push_back(&help);
  }
  if (!own.empty()) out += "\n\nFlags:\n" + OptionTable(std::move(own));
  std::vector<const Option*> inherited = InheritedOptions(cmd);
  if (!inherited.empty()) out += "\n\nGlobal Flags:\n" + OptionTable(std::move(inherited));

  if (subcommands) {
    out += "\n\nUse \"" + cmd.Path() + " [command] --help\" for more information about a command.";
  }
  out += '\n';
  return out;
}

std::string HelpScreen(const Command& cmd) {
  std::string out = cmd.LongHelp();
  if (out.empty()) out = cmd.summary;
  TrimRight(out);
  if (!out.empty()) out += "\n\n";
  if (cmd.Runnable() || cmd.HasChildren()) out += UsageText(cmd, true);
  return out;
}

void PrintHelp(const Command& cmd) {
  platform::WriteOut(HelpScreen(cmd));
}

}  // namespace qf::cli
