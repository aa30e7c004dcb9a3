#include "cli/help.h"

#include <algorithm>

#include "base/quote.h"
#include "platform/console.h"

namespace qf::cli {

namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Removes trailing white space from `s`, keeping its first `keep` bytes.
void TrimRight(std::string& s, size_t keep = 0) {
  size_t n = s.size();
  while (n > keep && IsSpace(s[n - 1])) --n;
  s.resize(n);
}

// " (default ...)" when the default is not the empty or zero value.
void AppendDefaultNote(const Option& o, std::string& out) {
  if (o.kind == OptionKind::kString && !o.default_text.empty()) {
    out += " (default ";
    out += Quote(o.default_text);
    out += ')';
  }
}

// The command's path up to its parent, then its usage text, then " [flags]"
// unless the command leaves it out.
void AppendUseLine(const Command& cmd, std::string& out) {
  const size_t start = out.size();
  if (cmd.parent) {
    out += cmd.parent->Path();
    out += ' ';
  }
  out += cmd.use;
  if (!cmd.disable_flags_in_use_line &&
      std::string_view(out).substr(start).find("[flags]") == std::string_view::npos) {
    out += " [flags]";
  }
}

// The option table: one line per option, sorted by name, descriptions
// aligned three spaces after the longest option column, trailing white space
// removed.
void AppendOptionTable(std::vector<const Option*> options, std::string& out) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  // The option column: "  -h, --name type" or "      --name type".
  auto column_width = [](const Option* o) {
    const char* type = TypeWord(o->kind);
    return 8 + o->name.size() + (*type != '\0' ? 1 + std::char_traits<char>::length(type) : 0);
  };
  size_t width = 0;
  for (const Option* o : options) width = std::max(width, column_width(o));
  const size_t start = out.size();
  for (const Option* o : options) {
    if (o->shorthand != 0) {
      out += "  -";
      out += o->shorthand;
      out += ", --";
    } else {
      out += "      --";
    }
    out += o->name;
    const char* type = TypeWord(o->kind);
    if (*type != '\0') {
      out += ' ';
      out += type;
    }
    out.append(width - column_width(o) + 3, ' ');
    // A usage text of several lines keeps its later lines under the first.
    for (char c : o->usage) {
      out += c;
      if (c == '\n') out.append(width + 3, ' ');
    }
    AppendDefaultNote(*o, out);
    out += '\n';
  }
  TrimRight(out, start);
}

void AppendUsage(const Command& cmd, bool with_help_option, std::string& out) {
  const bool subcommands = cmd.HasAvailableChildren();
  out += "Usage:";
  if (cmd.Runnable()) {
    out += "\n  ";
    AppendUseLine(cmd, out);
  }
  if (subcommands) {
    out += "\n  ";
    out += cmd.Path();
    out += " [command]";
  }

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
  if (!own.empty()) {
    out += "\n\nFlags:\n";
    AppendOptionTable(std::move(own), out);
  }
  std::vector<const Option*> inherited = InheritedOptions(cmd);
  if (!inherited.empty()) {
    out += "\n\nGlobal Flags:\n";
    AppendOptionTable(std::move(inherited), out);
  }

  if (subcommands) {
    out += "\n\nUse \"";
    out += cmd.Path();
    out += " [command] --help\" for more information about a command.";
  }
  out += '\n';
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

std::string UsageText(const Command& cmd, bool with_help_option) {
  std::string out;
  AppendUsage(cmd, with_help_option, out);
  return out;
}

std::string HelpScreen(const Command& cmd) {
  // One string for the whole screen, which few screens outgrow.
  std::string out;
  out.reserve(4096);
  cmd.AppendLongHelp(out);
  if (out.empty()) out += cmd.summary;
  TrimRight(out);
  if (!out.empty()) out += "\n\n";
  if (cmd.Runnable() || cmd.HasChildren()) AppendUsage(cmd, true, out);
  return out;
}

void PrintHelp(const Command& cmd) {
  platform::WriteOut(HelpScreen(cmd));
}

}  // namespace qf::cli
