// quillforge-manpages: writes the manual pages of the program, one per
// command, from the command tree and its help texts.
//
//   quillforge-manpages DIR
//
// Run by the build (never installed). DIR receives quillforge.1 for the root
// command and quillforge-<path>.1 for every command shown in help lists
// (quillforge-posts-create.1, ...): NAME, SYNOPSIS, DESCRIPTION, OPTIONS,
// GLOBAL OPTIONS, EXAMPLES when the help has them, SEE ALSO naming the
// parent's and the children's pages.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "build_settings.h"
#include "cli/command.h"
#include "cli/completion.h"
#include "cli/help.h"
#include "cli/run.h"
#include "cmd/root.h"

namespace qf::manpages {
namespace {

using cli::Command;
using cli::Option;
using cli::OptionKind;

// Text for roff: backslashes escaped, non-ASCII characters as named glyphs,
// and a line that would start with a control character made safe.
std::string Escape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      out += "\\-";
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // A UTF-8 sequence: its code point as \[uXXXX].
      int len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      unsigned cp = c & (0xFF >> (len + 1));
      for (int k = 1; k < len && i + 1 < text.size(); ++k) {
        cp = (cp << 6) | (static_cast<unsigned char>(text[++i]) & 0x3F);
      }
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\[u%04X]", cp);
      out += buf;
    }
  }
  return out;
}

// One line of running text: escaped, with a leading "." or "'" guarded.
std::string TextLine(std::string_view line) {
  std::string out = Escape(line);
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string PageName(const Command& cmd) {
  std::string name = cmd.Path();
  std::replace(name.begin(), name.end(), ' ', '-');
  return name;
}

bool Listed(const Command& cmd) {
  return !cmd.hidden && (cmd.IsAvailable() || cmd.Name() == "help");
}

std::vector<const Command*> ListedChildren(const Command& cmd) {
  std::vector<const Command*> out;
  for (Command* c : cmd.Children()) {
    if (Listed(*c)) out.push_back(c);
  }
  std::sort(out.begin(), out.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return out;
}

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  while (!out.empty() && out.back().find_first_not_of(" \t") == std::string::npos) out.pop_back();
  return out;
}

// Paragraphs of running text; lines that start with white space (commands
// to type, lists) are kept as they are, indented.
std::string Paragraphs(const std::vector<std::string>& lines) {
  std::string out;
  bool verbatim = false;
  bool pending_break = false;
  for (const std::string& raw : lines) {
    std::string line = raw;
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (line.empty()) {
      if (verbatim) {
        out += ".fi\n.RE\n";
        verbatim = false;
      }
      pending_break = !out.empty();
      continue;
    }
    bool indented = line[0] == ' ' || line[0] == '\t';
    if (pending_break) {
      out += ".PP\n";
      pending_break = false;
    }
    if (indented && !verbatim) {
      out += ".RS 4\n.nf\n";
      verbatim = true;
    } else if (!indented && verbatim) {
      out += ".fi\n.RE\n";
      verbatim = false;
    }
    if (indented) line.erase(0, line.find_first_not_of(" \t"));
    out += TextLine(line) + "\n";
  }
  if (verbatim) out += ".fi\n.RE\n";
  return out;
}

std::string OptionList(std::vector<const Option*> options) {
  std::sort(options.begin(), options.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::string out;
  for (const Option* o : options) {
    out += ".TP\n";
    if (o->shorthand != 0) out += "\\fB\\-" + std::string(1, o->shorthand) + "\\fR, ";
    out += "\\fB\\-\\-" + Escape(o->name) + "\\fR";
    if (const char* type = cli::TypeWord(o->kind); *type != '\0') {
      out += " \\fI" + std::string(type) + "\\fR";
    }
    out += "\n";
    std::string usage(o->usage);
    if (o->kind == OptionKind::kString && !o->default_text.empty()) {
      usage += " (default \"" + std::string(o->default_text) + "\")";
    }
    for (const std::string& line : Lines(usage)) out += TextLine(line) + "\n";
  }
  return out;
}

std::string Page(const Command& cmd) {
  const std::string name = PageName(cmd);
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  std::string out = ".\\\" Generated by quillforge-manpages from the command tree; do not edit.\n";
  out += ".TH \"" + Escape(upper) + "\" 1 \"\" \"" + build::kAppName + " " + build::kVersion +
         "\" \"User Commands\"\n";
  out += ".SH NAME\n" + Escape(name) + " \\- " + Escape(cmd.summary) + "\n";

  out += ".SH SYNOPSIS\n.nf\n";
  const std::vector<const Command*> children = ListedChildren(cmd);
  if (cmd.Runnable()) {
    std::string use = cmd.parent ? cmd.parent->Path() + " " : std::string();
    use += cmd.use;
    if (!cmd.disable_flags_in_use_line && use.find("[flags]") == std::string::npos) {
      use += " [flags]";
    }
    out += TextLine(use) + "\n";
  }
  if (!children.empty()) out += TextLine(cmd.Path() + " [command]") + "\n";
  out += ".fi\n";

  // The long help up to its "Examples:" line; the examples get their own
  // section.
  std::string long_help = cmd.LongHelp();
  std::vector<std::string> description = Lines(long_help.empty() ? cmd.summary : long_help);
  std::vector<std::string> examples;
  for (size_t i = 0; i < description.size(); ++i) {
    if (description[i] == "Examples:") {
      examples.assign(description.begin() + static_cast<long>(i) + 1, description.end());
      description.resize(i);
      break;
    }
  }
  out += ".SH DESCRIPTION\n" + Paragraphs(Lines([&] {
           std::string joined;
           for (const std::string& l : description) joined += l + "\n";
           return joined;
         }()));

  if (!children.empty()) {
    out += ".SH COMMANDS\n";
    for (const Command* c : children) {
      out += ".TP\n\\fB" + Escape(c->Name()) + "\\fR\n" + TextLine(c->summary) + "\n";
    }
  }

  std::vector<const Option*> own = cli::OwnOptions(cmd);
  std::string help_usage;
  const Option help = cli::HelpOption(cmd, help_usage);
  own.push_back(&help);
  out += ".SH OPTIONS\n" + OptionList(own);
  if (std::vector<const Option*> inherited = cli::InheritedOptions(cmd); !inherited.empty()) {
    out += ".SH GLOBAL OPTIONS\n" + OptionList(inherited);
  }
  if (!examples.empty()) out += ".SH EXAMPLES\n" + Paragraphs(examples);

  std::vector<std::string> see_also;
  if (cmd.parent != nullptr) see_also.push_back(PageName(*cmd.parent));
  for (const Command* c : children) see_also.push_back(PageName(*c));
  if (!see_also.empty()) {
    out += ".SH SEE ALSO\n";
    for (size_t i = 0; i < see_also.size(); ++i) {
      out += ".BR " + Escape(see_also[i]) + " (1)" + (i + 1 < see_also.size() ? "," : "") + "\n";
    }
  }
  return out;
}

bool WritePages(const Command& cmd, const std::string& dir) {
  const std::string path = dir + "/" + PageName(cmd) + ".1";
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << Page(cmd);
  f.close();
  if (!f) {
    std::fprintf(stderr, "quillforge-manpages: cannot write %s\n", path.c_str());
    return false;
  }
  for (const Command* c : ListedChildren(cmd)) {
    if (!WritePages(*c, dir)) return false;
  }
  return true;
}

}  // namespace
}  // namespace qf::manpages

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quillforge-manpages DIR\n");
    return 2;
  }
  // The tree as a run sees it: the commands, then the built-in ones.
  std::unique_ptr<qf::cli::Command> root = qf::cmd::NewRootCommand();
  root->AddCommand(qf::cli::NewHelpCommand());
  qf::cli::InstallCompletionCommands(*root, {});
  return qf::manpages::WritePages(*root, argv[1]) ? 0 : 1;
}
