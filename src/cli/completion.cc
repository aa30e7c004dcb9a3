#include "cli/completion.h"
#include "base/ascii.h"

#include <algorithm>
#include <iterator>

#include "base/quote.h"
#include "cli/parse.h"
#include "cli/values.h"
#include "platform/console.h"
#include "platform/env.h"

namespace qf::cli {

namespace {

constexpr std::string_view kRequest = "__complete";
constexpr std::string_view kRequestNoDesc = "__completeNoDesc";

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// A description fit for one candidate line: its first line, tabs as spaces.
std::string OneLine(std::string_view text) {
  std::string out(text.substr(0, text.find('\n')));
  std::replace(out.begin(), out.end(), '\t', ' ');
  return out;
}

constexpr BoolOption kNoDescriptions("no-descriptions", "disable completion descriptions");

bool Repeatable(const Option& o) {
  return o.kind == OptionKind::kStringArray || o.kind == OptionKind::kInts;
}

// Every option the command accepts: its own, the inherited ones, and the
// help option unless an own option of that name replaces it.
class OptionSet {
 public:
  explicit OptionSet(const Command& cmd) : help_(HelpOption(cmd, help_usage_)) {
    list_ = OwnOptions(cmd);
    std::vector<const Option*> inherited = InheritedOptions(cmd);
    list_.insert(list_.end(), inherited.begin(), inherited.end());
    if (Find("help") == nullptr) list_.push_back(&help_);
  }
  OptionSet(const OptionSet&) = delete;
  OptionSet& operator=(const OptionSet&) = delete;

  const Option* Find(std::string_view name) const {
    for (const Option* o : list_) {
      if (o->name == name) return o;
    }
    return nullptr;
  }
  const Option* FindShorthand(char letter) const {
    for (const Option* o : list_) {
      if (o->shorthand != 0 && o->shorthand == letter) return o;
    }
    return nullptr;
  }
  const std::vector<const Option*>& list() const { return list_; }

 private:
  std::string help_usage_;  // the help option's description
  Option help_;
  std::vector<const Option*> list_;
};

// What the words before the one under completion say, read the way the
// option parser reads them.
struct LineState {
  std::vector<std::string> given;       // names of the options on the line
  std::vector<std::string> positional;  // the other words, in order
  bool after_dashdash = false;          // a "--" ended option processing
  // The last word is an option awaiting its value: this one.
  const Option* wants_value = nullptr;
};

LineState ReadLine(const OptionSet& options, const std::vector<std::string>& words) {
  LineState st;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& s = words[i];
    if (st.after_dashdash || s.size() < 2 || s[0] != '-') {
      st.positional.push_back(s);
      continue;
    }
    if (s == "--") {
      st.after_dashdash = true;
      continue;
    }
    if (s[1] == '-') {
      std::string_view name = std::string_view(s).substr(2);
      size_t eq = name.find('=');
      const Option* o = options.Find(name.substr(0, eq));
      if (o == nullptr) continue;  // an error for the parser; nothing to learn here
      st.given.emplace_back(o->name);
      if (eq == std::string_view::npos && o->kind != OptionKind::kBool) {
        if (i + 1 < words.size()) {
          ++i;
        } else {
          st.wants_value = o;
        }
      }
      continue;
    }
    // A run of one-letter options; one that takes a value takes the rest of
    // the word, or the next word.
    for (size_t k = 1; k < s.size(); ++k) {
      const Option* o = options.FindShorthand(s[k]);
      if (o == nullptr) break;
      st.given.emplace_back(o->name);
      if (o->kind == OptionKind::kBool) continue;
      if (k + 1 == s.size()) {
        if (i + 1 < words.size()) {
          ++i;
        } else {
          st.wants_value = o;
        }
      }
      break;
    }
  }
  return st;
}

bool Given(const LineState& st, std::string_view name) {
  return std::find(st.given.begin(), st.given.end(), name) != st.given.end();
}

// Options whose long form starts with `typed`, except those already given
// that take a single value; the one-letter form only when typed in full.
std::vector<CompletionCandidate> OptionCandidates(const OptionSet& options, const LineState& st,
                                                  std::string_view typed) {
  std::vector<const Option*> sorted = options.list();
  std::sort(sorted.begin(), sorted.end(),
            [](const Option* a, const Option* b) { return a->name < b->name; });
  std::vector<CompletionCandidate> out;
  for (const Option* o : sorted) {
    if (Given(st, o->name) && !Repeatable(*o)) continue;
    std::string long_form = "--" + std::string(o->name);
    if (StartsWith(long_form, typed)) {
      out.push_back({std::move(long_form), OneLine(o->usage)});
    } else if (o->shorthand != 0 && typed.size() == 2 && typed[0] == '-' &&
               typed[1] == o->shorthand) {
      out.push_back({std::string(typed), OneLine(o->usage)});
    }
  }
  return out;
}

// The answer for the value of `option`, typed so far as `typed`; `lead`
// ("--name=" for a value joined to its option, else "") goes in front of
// each candidate, as the word under completion holds it.
CompletionAnswer ValueAnswer(const Option& option, std::string_view lead, std::string_view typed) {
  CompletionAnswer answer;
  answer.directive = kDirectiveNoFileComp;
  if (option.value_is_file) {
    answer.directive = kDirectiveDefault;  // no candidates: the shell's file names
    return answer;
  }
  for (std::string_view choice : option.value_choices) {
    if (StartsWith(choice, typed))
      answer.candidates.push_back({std::string(lead) + std::string(choice), ""});
  }
  return answer;
}

// Visible subcommands of `cmd` whose name starts with `typed`, by name.
std::vector<CompletionCandidate> CommandCandidates(const Command& cmd, std::string_view typed) {
  std::vector<const Command*> sorted;
  for (Command* c : cmd.Children()) {
    if (!c->hidden && StartsWith(c->Name(), typed)) sorted.push_back(c);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  std::vector<CompletionCandidate> out;
  out.reserve(sorted.size());
  for (const Command* c : sorted) out.push_back({std::string(c->Name()), OneLine(c->summary)});
  return out;
}

bool IsHelpCommand(const Command& cmd) {
  return cmd.parent != nullptr && cmd.parent->parent == nullptr && cmd.Name() == "help";
}

// Descriptions are on unless the environment turns them off with a false
// boolean; any other value leaves them on.
bool DescriptionsWanted(const Command& root) {
  std::string var = ascii::Upper(root.Name()) + "_COMPLETION_DESCRIPTIONS";
  std::optional<std::string> value = platform::LookupEnv(var.c_str());
  if (!value) return true;
  Result<bool> b = ParseBool(*value);
  return !b || *b;
}

Status AtLeastOneArg(const Command&, const std::vector<std::string>& args) {
  if (!args.empty()) return Ok();
  return Error("requires at least 1 arg(s), only received 0");
}

Status NoArgs(const Command& cmd, const std::vector<std::string>& args) {
  if (args.empty()) return Ok();
  return Error("unknown command " + Quote(args[0]) + " for " + Quote(cmd.Path()));
}

std::string ShellHelp(std::string_view shell, std::string_view name) {
  std::string n(name);
  std::string s(shell);
  std::string head =
      "Generate the autocompletion script for " + n + " for the " + s + " shell.\n\n";
  std::string tail = "\nA new shell must be started for this setup to take effect.\n";
  if (shell == "bash") {
    return head +
           "To load completion in the current shell:\n\n"
           "  source <(" +
           n +
           " completion bash)\n\n"
           "To load completion in every new shell, once:\n\n"
           "  Linux (with the bash-completion package):\n"
           "    " +
           n + " completion bash | sudo tee /etc/bash_completion.d/" + n +
           " >/dev/null\n"
           "  Linux (without it): add this line to ~/.bashrc:\n"
           "    source <(" +
           n +
           " completion bash)\n\n"
           "  macOS (with bash-completion@2 from Homebrew):\n"
           "    " +
           n + " completion bash > \"$(brew --prefix)/etc/bash_completion.d/" + n +
           "\"\n"
           "  macOS (without it): add this line to ~/.bash_profile:\n"
           "    source <(" +
           n + " completion bash)\n" + tail;
  }
  if (shell == "zsh") {
    return head +
           "Completion must be enabled in zsh. If it is not yet, add this line to\n"
           "~/.zshrc once:\n\n"
           "  autoload -U compinit; compinit\n\n"
           "To load completion in the current shell:\n\n"
           "  source <(" +
           n +
           " completion zsh)\n\n"
           "To load completion in every new shell, once:\n\n"
           "  Linux:\n"
           "    " +
           n + " completion zsh | sudo tee /usr/local/share/zsh/site-functions/_" + n +
           " >/dev/null\n"
           "  macOS:\n"
           "    " +
           n + " completion zsh > \"$(brew --prefix)/share/zsh/site-functions/_" + n + "\"\n" +
           tail;
  }
  if (shell == "fish") {
    return head +
           "To load completion in the current shell:\n\n"
           "  " +
           n +
           " completion fish | source\n\n"
           "To load completion in every new shell, once:\n\n"
           "  " +
           n + " completion fish > ~/.config/fish/completions/" + n + ".fish\n" + tail;
  }
  return head +
         "To load completion in the current shell:\n\n"
         "  " +
         n +
         " completion powershell | Out-String | Invoke-Expression\n\n"
         "To load completion in every new shell, add the output of the command above\n"
         "to your PowerShell profile, once:\n\n"
         "  " +
         n + " completion powershell >> $PROFILE\n" + tail;
}

}  // namespace

std::string DirectiveNames(int directive) {
  if (directive == kDirectiveDefault) return "Default";
  static constexpr std::pair<int, std::string_view> kNames[] = {
      {kDirectiveError, "Error"},
      {kDirectiveNoSpace, "NoSpace"},
      {kDirectiveNoFileComp, "NoFileComp"},
      {kDirectiveKeepOrder, "KeepOrder"},
  };
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if ((directive & bit) == 0) continue;
    if (!out.empty()) out += ", ";
    out += name;
  }
  return out;
}

CompletionAnswer Complete(Command& root, const std::vector<std::string>& words) {
  CompletionAnswer answer;
  // Only the commands and options that say so take a file name.
  answer.directive = kDirectiveNoFileComp;
  if (words.empty()) return answer;
  const std::string& typed = words.back();
  std::vector<std::string> before(words.begin(), words.end() - 1);

  Located loc = Locate(root, before);
  const Command& cmd = *loc.command;
  // A word at the root that names no command: the line is already an error.
  if (cmd.parent == nullptr && cmd.HasChildren() && !CommandWords(cmd, loc.rest).empty()) {
    answer.directive = kDirectiveError;
    return answer;
  }

  OptionSet options(cmd);
  LineState st = ReadLine(options, loc.rest);
  // The word under completion is an option's value: what the option says
  // it may be, else nothing we could know.
  if (st.wants_value != nullptr) return ValueAnswer(*st.wants_value, "", typed);
  if (!st.after_dashdash && StartsWith(typed, "--") && typed.find('=') != std::string::npos) {
    const size_t eq = typed.find('=');
    const Option* o = options.Find(std::string_view(typed).substr(2, eq - 2));
    if (o == nullptr || o->kind == OptionKind::kBool) return answer;
    return ValueAnswer(*o, std::string_view(typed).substr(0, eq + 1),
                       std::string_view(typed).substr(eq + 1));
  }
  if (!st.after_dashdash && StartsWith(typed, "-")) {
    if (typed.find('=') == std::string::npos)
      answer.candidates = OptionCandidates(options, st, typed);
    return answer;
  }
  if (st.after_dashdash) {
    if (st.positional.size() < cmd.file_args) answer.directive = kDirectiveDefault;
    return answer;
  }

  if (cmd.HasChildren() && st.positional.empty()) {
    answer.candidates = CommandCandidates(cmd, typed);
  } else if (IsHelpCommand(cmd)) {
    // help [command]: the path of a command, word by word.
    const Command* topic = &root;
    for (const std::string& w : st.positional) {
      topic = topic->FindChild(w);
      if (topic == nullptr) return answer;
    }
    answer.candidates = CommandCandidates(*topic, typed);
  } else if (st.positional.size() < cmd.file_args) {
    answer.directive = kDirectiveDefault;  // the shell's file names
  }
  // Otherwise the word is an argument (an identifier) or an extra word: no
  // candidates.
  return answer;
}

std::unique_ptr<Command> NewCompleteCommand(StaticText name) {
  auto cmd = std::make_unique<Command>(
      name, "Print completion candidates for a partial command line",
      "The completion scripts call this command with the words of a partial command\n"
      "line, the last one (possibly empty) being the word under the cursor.");
  cmd->hidden = true;
  cmd->disable_option_parsing = true;
  cmd->arg_rule = AtLeastOneArg;
  // Every completion script throws this command's standard error away, so
  // an update notice could never be seen here; the check would only make
  // each Tab press wait for the distribution endpoint.
  cmd->skip_pre_run = true;
  cmd->action = [](Context& ctx) -> Status {
    Command* root = &ctx.command();
    while (root->parent != nullptr) root = root->parent;
    const bool descriptions = ctx.command().Name() != kRequestNoDesc && DescriptionsWanted(*root);
    CompletionAnswer answer = Complete(*root, ctx.args());
    std::string out;
    for (const CompletionCandidate& c : answer.candidates) {
      out += c.value;
      if (descriptions && !c.description.empty()) {
        out += '\t';
        out += c.description;
      }
      out += '\n';
    }
    out += ':' + std::to_string(answer.directive) + '\n';
    platform::WriteOut(out);
    platform::WriteErr("Completion ended with directive: " + DirectiveNames(answer.directive) +
                       "\n");
    return Ok();
  };
  return cmd;
}

namespace {

struct Shell {
  StaticText name;
  StaticText summary;
};
constexpr Shell kShells[] = {
    {"bash", "Generate the autocompletion script for bash"},
    {"zsh", "Generate the autocompletion script for zsh"},
    {"fish", "Generate the autocompletion script for fish"},
    {"powershell", "Generate the autocompletion script for powershell"},
};

// The `completion` subcommand for kShells[I].
template <size_t I>
std::unique_ptr<Command> NewShellCommand() {
  const Shell& shell = kShells[I];
  auto sub = std::make_unique<Command>(shell.name, shell.summary, [](const Command& cmd) {
    return ShellHelp(cmd.Name(), cmd.Root().Name());
  });
  sub->AddOption(kNoDescriptions);
  sub->arg_rule = NoArgs;
  sub->disable_flags_in_use_line = std::string_view(shell.name) == "bash";
  sub->action = [](Context& ctx) -> Status {
    // The script is usually saved as a file and sourced later: a short
    // one (a full disk) must not pass for success.
    const Command& cmd = ctx.command();
    platform::WriteOut(CompletionScript(std::string(cmd.Name()), std::string(cmd.Root().Name()),
                                        !ctx.Get(kNoDescriptions)));
    Status written = platform::FlushOutChecked();
    if (!written) return Error::Wrap("writing completion script", std::move(written).error());
    return Ok();
  };
  return sub;
}

}  // namespace

std::unique_ptr<Command> NewCompletionCommand() {
  auto completion = std::make_unique<Command>(
      "completion", "Generate the autocompletion script for the specified shell",
      [](const Command& cmd) {
        return "Generate the autocompletion script for " + std::string(cmd.Root().Name()) +
               " for the specified shell.\nSee each sub-command's help for details on how to use "
               "the generated script.\n";
      });
  // Each shell's command is made when the command line or a help screen
  // first needs it.
  completion->AddCommand(kShells[0].name, NewShellCommand<0>);
  completion->AddCommand(kShells[1].name, NewShellCommand<1>);
  completion->AddCommand(kShells[2].name, NewShellCommand<2>);
  completion->AddCommand(kShells[3].name, NewShellCommand<3>);
  static_assert(std::size(kShells) == 4);
  return completion;
}

void InstallCompletionCommands(Command& root, const std::vector<std::string>& args) {
  if (!args.empty() && (args[0] == kRequest || args[0] == kRequestNoDesc)) {
    root.AddCommand(NewCompleteCommand(args[0] == kRequest ? kRequest : kRequestNoDesc));
  }
  root.AddCommand("completion", NewCompletionCommand);
}

}  // namespace qf::cli
