// Commands as static descriptions in a tree, their options, and the values a
// run function reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qf::cli {

// The kinds of option values; the comment gives the type word of the help
// screens.
enum class OptionKind {
  kString,       // "string": one value, a later occurrence replaces it
  kStringArray,  // "stringArray": each occurrence adds its value
  kInts,         // "ints": each occurrence adds comma-separated decimal integers
  kInt64,        // "int": a 64-bit integer with optional base prefix
  kBool,         // no type word: bare name for true, or --name=<bool>
};

struct Option {
  std::string name;  // long name without the dashes
  OptionKind kind = OptionKind::kString;
  std::string usage;         // one-line description for the help screens
  std::string default_text;  // default of a text option ("" when empty)
  char shorthand = 0;        // one-letter form; only the help option has one
  bool required = false;

  static Option String(std::string name, std::string usage, std::string default_text = "");
  static Option StringArray(std::string name, std::string usage);
  static Option Ints(std::string name, std::string usage);
  static Option Int64(std::string name, std::string usage);
  static Option Bool(std::string name, std::string usage);
  Option&& Required() && {
    required = true;
    return std::move(*this);
  }
};

class Context;
struct Command;

// The command's action; an error it returns is printed by the framework.
using Action = std::function<Status(Context& ctx)>;
// Checks the positional arguments before the command runs.
using ArgRule = std::function<Status(const Command& cmd, const std::vector<std::string>& args)>;
// Runs before the action of every command that has one (set on the root).
using PreRunHook = std::function<void(Context& ctx)>;

struct Command {
  Command(std::string use_text, std::string summary_text, std::string long_text = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;        // "get <id>": the name, then argument words
  std::string summary;    // one line
  std::string long_help;  // several paragraphs; may be empty
  Action action;          // empty: the command shows its help
  ArgRule arg_rule;       // empty: extra words are accepted (see Run)
  PreRunHook pre_run;     // the root's hook
  bool hidden = false;    // left out of help lists and suggestions
  // The root's pre-run hook does not run before this command's action.
  bool skip_pre_run = false;
  // All words after the command's name are positional; nothing is parsed.
  bool disable_option_parsing = false;
  // The usage line of the help screen shows the usage text alone, without
  // " [flags]".
  bool disable_flags_in_use_line = false;
  std::vector<Option> options;             // local to this command
  std::vector<Option> persistent_options;  // this command's and its descendants'

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;  // in registration order

  Command& AddCommand(std::unique_ptr<Command> child);
  void AddOption(Option option) { options.push_back(std::move(option)); }
  void AddPersistentOption(Option option) { persistent_options.push_back(std::move(option)); }

  // The first word of the usage text.
  std::string_view Name() const;
  // The root's name, then the names down to this command, space-separated.
  std::string Path() const;
  const Command& Root() const;
  Command* FindChild(std::string_view name) const;
  bool Runnable() const { return static_cast<bool>(action); }
  // Shown in help lists and offered as a suggestion: not hidden, not the
  // help command, and runnable or with a subcommand of that kind.
  bool IsAvailable() const;
  bool HasAvailableChildren() const;
};

// Options as one command sees them: its own (local and persistent), then the
// persistent ones of its ancestors that no nearer option of the same name
// hides, nearest first.
std::vector<const Option*> OwnOptions(const Command& cmd);
std::vector<const Option*> InheritedOptions(const Command& cmd);

// The help option every command has: -h / --help, "help for <name>".
Option HelpOption(const Command& cmd);

// The parsed options and positional arguments of the command being run.
class Context {
 public:
  struct Value {
    const Option* option = nullptr;
    bool changed = false;  // given on the command line at least once
    std::string text;
    std::vector<std::string> texts;
    std::vector<int64_t> ints;
    int64_t number = 0;
    bool flag = false;
  };

  // Prepares default values for every option `cmd` accepts, the help option
  // included.
  explicit Context(Command& cmd);
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  Command& command() const { return *command_; }
  const std::vector<std::string>& args() const { return args_; }
  std::vector<std::string>& mutable_args() { return args_; }

  // Value accessors. An option the command does not have, or one of another
  // kind, reads as the empty or zero value.
  const std::string& GetString(std::string_view name) const;
  bool GetBool(std::string_view name) const;
  const std::vector<std::string>& GetStringList(std::string_view name) const;
  const std::vector<int64_t>& GetIntList(std::string_view name) const;
  int64_t GetInt64(std::string_view name) const;
  // True when the option was given on the command line at least once.
  bool Changed(std::string_view name) const;

  // The value record of an option, or nullptr.
  Value* Find(std::string_view name);
  const Value* Find(std::string_view name) const;
  // Finds the option with this one-letter form, or nullptr.
  Value* FindShorthand(char letter);
  std::vector<Value>& values() { return values_; }
  const std::vector<Value>& values() const { return values_; }

 private:
  Command* command_;
  Option help_option_;
  std::vector<Value> values_;
  std::vector<std::string> args_;
};

}  // namespace qf::cli
