// Commands as static descriptions in a tree, their options, and the values a
// run function reads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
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

// Text that lives as long as the program: a string literal or a constant.
// A std::string does not convert to it (a temporary one would be gone when
// the text is read); a text made at run time needs storage of its own.
class StaticText {
 public:
  constexpr StaticText(const char* text) : view_(text) {}
  constexpr StaticText(std::string_view text) : view_(text) {}
  constexpr operator std::string_view() const { return view_; }

 private:
  std::string_view view_;
};

// An option's description. Options are declared once, as the typed
// descriptors below at namespace scope; a command holds them by address and
// a run function reads a value through its descriptor (Context::Get), so an
// option's name is written in one place only. The texts are constants:
// declared constexpr, a descriptor costs nothing when the program starts (a
// `const` one may still be filled in by code at start-up).
struct Option {
  std::string_view name;  // long name without the dashes
  OptionKind kind = OptionKind::kString;
  std::string_view usage;         // one-line description for the help screens
  std::string_view default_text;  // default of a text option ("" when empty)
  char shorthand = 0;             // one-letter form; only the help option has one
  bool required = false;
  // What completion offers for the option's value: these texts, or the
  // shell's file names when `value_is_file`; nothing when neither is set.
  std::span<const std::string_view> value_choices;
  bool value_is_file = false;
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

  constexpr TypedOption(StaticText option_name, StaticText usage_text,
                        Presence presence = Presence::kOptional)
      : Option{option_name, K, usage_text, {}, 0, presence == Presence::kRequired, {}, false} {}
  // A text option whose default is not empty.
  constexpr TypedOption(StaticText option_name, StaticText usage_text,
                        StaticText default_value) requires(K == OptionKind::kString)
      : Option{option_name, K, usage_text, default_value, 0, false, {}, false} {}

  // The same option with its value completed from `choices` (constants),
  // or with file names:
  //   constexpr cli::StringOption kType =
  //       cli::StringOption("type", "...").CompletingWith(kTypes);
  constexpr TypedOption CompletingWith(std::span<const std::string_view> choices) const
      requires(K != OptionKind::kBool) {
    TypedOption o = *this;
    o.value_choices = choices;
    return o;
  }
  constexpr TypedOption CompletingFiles() const requires(K != OptionKind::kBool) {
    TypedOption o = *this;
    o.value_is_file = true;
    return o;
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
// Actions and hooks are given as lambdas, a named function wrapped in one: a
// std::function made from a plain function pointer records the pointer's
// type, which brings the C++ runtime's descriptions of every pointer type
// into the program, relocated data the loader writes at every start.
using Action = std::function<Status(Context& ctx)>;
// Checks the positional arguments before the command runs.
using ArgRule = Status (*)(const Command& cmd, const std::vector<std::string>& args);
// Runs before the action of every command that has one (set on the root).
using PreRunHook = std::function<void(Context& ctx)>;
// Makes a command's long help text when a help screen or a manual page shows
// it: for a text that is not a constant (it names the program, say).
using LongHelpMaker = std::string (*)(const Command& cmd);
// Makes a subcommand when the command line or a help screen first needs it.
using CommandMaker = std::unique_ptr<Command> (*)();

struct Command {
  // The texts are constants: a command costs little to build when the
  // program starts.
  Command(StaticText use_text, StaticText summary_text, StaticText long_text = "")
      : use(use_text), summary(summary_text), long_help(long_text) {}
  Command(StaticText use_text, StaticText summary_text, LongHelpMaker make_long_text)
      : use(use_text), summary(summary_text), make_long_help(make_long_text) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string_view use;                    // "get <id>": the name, then argument words
  std::string_view summary;                // one line
  std::string_view long_help;              // several paragraphs; may be empty
  LongHelpMaker make_long_help = nullptr;  // when set, the long help instead
  Action action;                           // empty: the command shows its help
  ArgRule arg_rule = nullptr;              // none: extra words are accepted (see Run)
  PreRunHook pre_run;                      // the root's hook
  bool hidden = false;                     // left out of help lists and suggestions
  // The root's pre-run hook does not run before this command's action.
  bool skip_pre_run = false;
  // All words after the command's name are positional; nothing is parsed.
  bool disable_option_parsing = false;
  // The usage line of the help screen shows the usage text alone, without
  // " [flags]".
  bool disable_flags_in_use_line = false;
  // How many of its first positional arguments are file names, for which
  // completion offers the shell's.
  size_t file_args = 0;
  // Held by address: the descriptors live as long as the program.
  std::vector<const Option*> options;             // local to this command
  std::vector<const Option*> persistent_options;  // this command's and its descendants'

  Command* parent = nullptr;

  Command& AddCommand(std::unique_ptr<Command> child);
  // Registers a subcommand that is made only when it is first needed: when
  // FindChild is asked for `name` (which must be the name of the command
  // `make` returns), or when Children lists them all. A short command line
  // then builds little of the tree. The command must be one that help lists
  // show (not hidden; runnable, or with such a subcommand), so that a list
  // can count it without making it; making it checks both promises and
  // aborts the program when one is broken.
  void AddCommand(StaticText name, CommandMaker make);
  // The subcommands in registration order, each made now if it is not yet.
  std::vector<Command*> Children() const;
  bool HasChildren() const { return !children_.empty(); }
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
  Command& Root();
  // The long help text (made now when it is not a constant), or "".
  std::string LongHelp() const;
  // Appends the long help text to `out`, without a copy of a constant one.
  void AppendLongHelp(std::string& out) const;
  Command* FindChild(std::string_view name) const;
  bool Runnable() const { return static_cast<bool>(action); }
  // Shown in help lists and offered as a suggestion: not hidden, not the
  // help command, and runnable or with a subcommand of that kind.
  bool IsAvailable() const;
  bool HasAvailableChildren() const;

 private:
  struct Child {
    std::string_view name;
    CommandMaker make = nullptr;           // set while the command is not made
    mutable std::unique_ptr<Command> cmd;  // the command, once made
  };
  Command& Made(const Child& child) const;

  std::vector<Child> children_;  // in registration order
};

// Options as one command sees them: its own (local and persistent), then the
// persistent ones of its ancestors that no nearer option of the same name
// hides, nearest first.
std::vector<const Option*> OwnOptions(const Command& cmd);
std::vector<const Option*> InheritedOptions(const Command& cmd);

// The help option every command has: -h / --help, "help for <name>". Its
// description is kept in `usage`, which must outlive the option.
Option HelpOption(const Command& cmd, std::string& usage);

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
  std::string help_usage_;
  Option help_option_;
  std::vector<Value> values_;
  std::vector<std::string> args_;
};

}  // namespace qf::cli
