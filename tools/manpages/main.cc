// quillforge-manpages: writes the manual pages of the program, one per
// command, from the command tree and its help texts.
//
//   quillforge-manpages DIR
//
// Run by the build (never installed). DIR receives quillforge.1 for the root
// command and quillforge-<path>.1 for every command shown in help lists
// (quillforge-posts-create.1, ...): NAME, SYNOPSIS, DESCRIPTION, OPTIONS,
// GLOBAL OPTIONS, EXAMPLES when the help has them, SEE ALSO naming the
// parent's and the children's pages; the root's page also has ENVIRONMENT,
// FILES and EXIT STATUS.
//
// The pages are made on the build machine but read on the user's: a help
// text that names the configuration file (configure's, built at start-up)
// names the rule that finds it instead of the build machine's path.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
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

// The summary on the NAME line, which whatis and apropos read without
// groff: a dash (an en or em dash included) is a plain "\-".
std::string NameLineText(std::string_view summary) {
  std::string plain;
  for (size_t i = 0; i < summary.size(); ++i) {
    std::string_view rest = summary.substr(i);
    if (rest.starts_with("\u2014") || rest.starts_with("\u2013")) {
      plain += '-';
      i += 2;
    } else {
      plain += summary[i];
    }
  }
  return Escape(plain);
}

// The configuration folder the tool runs with (main sets it), so that the
// path a help text shows can be found and replaced by the rule.
constexpr std::string_view kPlaceholderConfigHome = "/QUILLFORGE-MANPAGES-CONFIG-HOME";
constexpr std::string_view kConfigRule =
    "config.json in the configuration folder, which is\n"
    "    %APPDATA%\\quillforge                      where APPDATA is set (any system)\n"
    "    %USERPROFILE%\\AppData\\Roaming\\quillforge  on Windows otherwise\n"
    "    $XDG_CONFIG_HOME/quillforge               on Linux, else ~/.config/quillforge\n"
    "(see FILES in quillforge(1))";

std::string WithConfigRule(std::string_view text) {
  const std::string placeholder = std::string(kPlaceholderConfigHome) + "/quillforge/config.json";
  std::string out;
  for (size_t at = text.find(placeholder); at != std::string_view::npos;
       at = text.find(placeholder)) {
    out += text.substr(0, at);
    out += kConfigRule;
    text.remove_prefix(at + placeholder.size());
  }
  out += text;
  return out;
}

// The root page's closing sections, in roff.
constexpr const char* kRootSections = R"(.SH EXIT STATUS
.TP
.B 0
The command did what it was asked (help screens included).
.TP
.B 1
It failed; the error is on standard error, after \fBError:\fR.
.SH ENVIRONMENT
.TP
.B QUILLFORGE_API_KEY
The API key, when \fB\-\-api\-key\fR is not given; it comes before the key in the configuration file.
.TP
.B NO_UPDATE_CHECK
\fBtrue\fR turns the update check and its notice off (so does \fBCI=true\fR).
.TP
.B QUILLFORGE_DEBUG
\fBapi\fR, \fB1\fR or \fBtrue\fR traces every HTTP exchange of the run on standard error, the API key masked.
.TP
.B QUILLFORGE_COMPLETION_DESCRIPTIONS
A false value (\fB0\fR, \fBf\fR, \fBF\fR, \fBfalse\fR, \fBFalse\fR, \fBFALSE\fR) makes the completion scripts offer bare words, without descriptions.
.TP
.BR HTTPS_PROXY ", " HTTP_PROXY ", " NO_PROXY
The proxy for https URLs, the proxy for http URLs (the lower-case forms count too) and the hosts that go direct (\fBexample.com\fR also covers its subdomains, \fB*\fR every host). The system's own proxy settings are not read.
.TP
.BR SSL_CERT_FILE ", " SSL_CERT_DIR
On Linux, a PEM file or a hashed folder of CA certificates that replaces the system's store for the run. Certificates are always checked.
.TP
.B XDG_CONFIG_HOME
On Linux, the configuration folder is \fI$XDG_CONFIG_HOME\fB/quillforge\fR, else \fI~\fB/.config/quillforge\fR.
.TP
.B APPDATA
Where it is set, on any system, the configuration folder is \fI%APPDATA%\fB\equillforge\fR; on Windows without it, \fI%USERPROFILE%\fB\eAppData\eRoaming\equillforge\fR.
.PP
Only absolute paths in \fBXDG_CONFIG_HOME\fR, \fBAPPDATA\fR, \fBHOME\fR and \fBUSERPROFILE\fR count; with none of them there is no configuration folder, and the key must come from \fB\-\-api\-key\fR or \fBQUILLFORGE_API_KEY\fR.
.SH FILES
.TP
.I config.json
In the configuration folder (see \fBAPPDATA\fR and \fBXDG_CONFIG_HOME\fR above): the API key and the base URL that \fBquillforge configure\fR stores, readable by its owner only.
.TP
.I update\-check.json
Beside \fIconfig.json\fR: when the update check last asked and the version it was told of; the check asks at most once every four hours.
)";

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
  out += ".SH NAME\n" + Escape(name) + " \\- " + NameLineText(cmd.summary) + "\n";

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
  std::string long_help = WithConfigRule(cmd.LongHelp());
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
  if (cmd.parent == nullptr) out += kRootSections;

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
  const std::string page = Page(cmd);
  if (page.find(kPlaceholderConfigHome) != std::string::npos) {
    std::fprintf(stderr,
                 "quillforge-manpages: %s names a configuration path; name the rule instead\n",
                 path.c_str());
    return false;
  }
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << page;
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
  // A configuration folder of no machine's (WithConfigRule replaces it).
  unsetenv("APPDATA");
  setenv("XDG_CONFIG_HOME", std::string(qf::manpages::kPlaceholderConfigHome).c_str(), 1);
  // The tree as a run sees it: the commands, then the built-in ones.
  std::unique_ptr<qf::cli::Command> root = qf::cmd::NewRootCommand();
  root->AddCommand(qf::cli::NewHelpCommand());
  qf::cli::InstallCompletionCommands(*root, {});
  return qf::manpages::WritePages(*root, argv[1]) ? 0 : 1;
}
