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

// An option's description. Options are declared once, as the typed
// descriptors below at namespace scope; a command holds them by address and
// a run function reads a value through its descriptor (Context::Get), so an
// option's name is written in one place only.
struct Option {
  std::string name;  // long name without the dashes
  OptionKind kind = OptionKind::kString;
  std::string usage;         // one-line description for the help screens
  std::string default_text;  // default of a text option ("" when empty)
  char shorthand = 0;        // one-letter form; only the help option has one
  bool required = false;
};

// The value a run function reads for each kind of option.
template <OptionKind K>
struct OptionValue;
template <>
struct OptionValue<OptionKind::kString> {
  using Type = std::string;
};
template <>
struct OptionValue<OptionKind::kStringArray> {
  using Type = std::vector<std::string>;
};
template <>
struct OptionValue<OptionKind::kInts> {
  using Type = std::vector<int64_t>;
};
template <>
struct OptionValue<OptionKind::kInt64> {
  using Type = int64_t;
};
template <>
struct OptionValue<OptionKind::kBool> {
  using Type = bool;
};

// Whether a command refuses to run without the option.
enum class Presence { kOptional, kRequired };

// An option together with the type of its value.
template <OptionKind K>
struct TypedOption : Option {
  using Type = typename OptionValue<K>::Type;

  TypedOption(std::string option_name, std::string usage_text,
              Presence presence = Presence::kOptional) {
    name = std::move(option_name);
    kind = K;
    usage = std::move(usage_text);
    required = presence == Presence::kRequired;
  }
  // A text option whose default is not empty.
  TypedOption(std::string option_name, std::string usage_text,
              std::string default_value) requires(K == OptionKind::kString)
      : TypedOption(std::move(option_name), std::move(usage_text)) {
    default_text = std::move(default_value);
  }
};

using StringOption = TypedOption<OptionKind::kString>;
using StringArrayOption = TypedOption<OptionKind::kStringArray>;
using IntsOption = TypedOption<OptionKind::kInts>;
using Int64Option = TypedOption<OptionKind::kInt64>;
using BoolOption = TypedOption<OptionKind::kBool>;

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
  // Held by address: the descriptors live as long as the program.
  std::vector<const Option*> options;             // local to this command
  std::vector<const Option*> persistent_options;  // this command's and its descendants'

  Command* parent = nullptr;
  std::vector<std::unique_ptr<Command>> children;  // in registration order

  Command& AddCommand(std::unique_ptr<Command> child);
  void AddOption(const Option& option) { options.push_back(&option); }
  void AddPersistentOption(const Option& option) { persistent_options.push_back(&option); }
  // A descriptor must outlive the command: no temporaries.
  void AddOption(const Option&&) = delete;
  void AddPersistentOption(const Option&&) = delete;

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

  // The value of an option the command has, through its descriptor. Reading
  // an option the command does not have is a defect of the program: it is
  // reported and the run aborts, in every build.
  template <OptionKind K>
  const typename OptionValue<K>::Type& Get(const TypedOption<K>& option) const {
    const Value& v = Of(option);
    if constexpr (K == OptionKind::kString) {
      return v.text;
    } else if constexpr (K == OptionKind::kStringArray) {
      return v.texts;
    } else if constexpr (K == OptionKind::kInts) {
      return v.ints;
    } else if constexpr (K == OptionKind::kInt64) {
      return v.number;
    } else {
      return v.flag;
    }
  }
  // True when the option was given on the command line at least once.
  bool Changed(const Option& option) const { return Of(option).changed; }
  // True when -h / --help was given.
  bool HelpRequested() const;

  // The value record of an option by its name, or nullptr: for the parser,
  // which meets options as words.
  Value* Find(std::string_view name);
  const Value* Find(std::string_view name) const;
  // Finds the option with this one-letter form, or nullptr.
  Value* FindShorthand(char letter);
  std::vector<Value>& values() { return values_; }
  const std::vector<Value>& values() const { return values_; }

 private:
  const Value& Of(const Option& option) const;

  Command* command_;
  Option help_option_;
  std::vector<Value> values_;
  std::vector<std::string> args_;
};

}  // namespace qf::cli
