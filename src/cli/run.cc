/*
 * Takes one command line from its words to an exit status. Execute completes the tree, locates the
 * command and parses the remaining words into a Context, which the later steps work from. A step
 * that returns an error ends the run with status 1. The help command applies the same lookup and
 * unknown-word check to its own arguments.
 */
#include "cli/run.h"
#include "base/ascii.h"

#include <algorithm>

#include "base/quote.h"
#include "cli/help.h"
#include "cli/parse.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/process.h"

namespace qf::cli {

namespace {

void PrintError(const std::string& message) {
  platform::WriteErr("Error: " + message + "\n");
}

// The error of a word at the root that names no command, or none. Commands
// with an argument rule or without subcommands, and every command below the
// root, leave stray words to later steps.
Status CheckUnknownCommand(const Command& cmd, const std::vector<std::string>& rest) {
  if (cmd.arg_rule || !cmd.HasChildren() || cmd.parent != nullptr) return Ok();
  std::vector<std::string> words = CommandWords(cmd, rest);
  if (words.empty()) return Ok();
  std::string message = "unknown command " + Quote(words[0]) + " for " + Quote(cmd.Path());
  std::vector<std::string> suggestions = Suggestions(cmd, words[0]);
  if (!suggestions.empty()) {
    message += "\n\nDid you mean this?\n";
    for (const std::string& s : suggestions) message += "\t" + s + "\n";
  }
  return Error(std::move(message));
}

Status MissingRequired(const Context& ctx) {
  std::vector<std::string> missing;
  for (const Context::Value& v : ctx.values()) {
    // Tests whether the option was changed, not what value it holds, so a value that is merely
    // present does not meet the requirement.
    if (v.option->required && !v.changed) missing.emplace_back(v.option->name);
  }
  if (missing.empty()) return Ok();
  std::sort(missing.begin(), missing.end());
  std::string joined;
  for (size_t i = 0; i < missing.size(); ++i) {
    // Closes one quoted name and opens the next; the outermost quotes come from the final message,
    // so a and b give "a", "b".
    if (i > 0) joined += "\", \"";
    joined += missing[i];
  }
  return Error("required flag(s) \"" + joined + "\" not set");
}

}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the distance table is enough: after round i, row[j] is the distance from the first
  // i bytes of a to the first j bytes of b.
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // diag keeps the previous round's row[j - 1], which the inner loop has already overwritten
    // when the substitution needs it.
    size_t diag = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t up = row[j];
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diag + cost});
      diag = up;
    }
  }
  return row[b.size()];
}

std::vector<std::string> Suggestions(const Command& root, std::string_view typed) {
  std::vector<std::string> out;
  std::string t = ascii::Lower(typed);
  for (Command* c : root.Children()) {
    if (!c->IsAvailable()) continue;
    std::string name = ascii::Lower(c->Name());
    // Two swapped letters cost two edits, so "hlep" still finds "help"; the prefix test lets "st"
    // find "status", four edits away. An empty word is a prefix of every name.
    if (EditDistance(t, name) <= 2 || name.compare(0, t.size(), t) == 0) {
      out.emplace_back(c->Name());
    }
  }
  return out;
}

std::unique_ptr<Command> NewHelpCommand() {
  auto help =
      std::make_unique<Command>("help [command]", "Help about any command", [](const Command& cmd) {
        return "Help provides help for any command in the application.\nSimply type " +
               std::string(cmd.Root().Name()) + " help [path to command] for full details.";
      });
  help->action = [](Context& ctx) -> Status {
    Command* r = &ctx.command().Root();
    Located loc = Locate(*r, ctx.args());
    // Only the fact of an error matters here; its message is dropped for the one below. Returning
    // Ok afterwards makes Execute return 0 even for an unknown topic.
    if (!CheckUnknownCommand(*loc.command, loc.rest)) {
      platform::WriteErr("Unknown help topic " + QuoteWordList(ctx.args()) + "\n");
      platform::WriteErr(UsageText(*r, /*with_help_option=*/false));
      return Ok();
    }
    PrintHelp(*loc.command);
    return Ok();
  };
  return help;
}

int Execute(Command& root, const std::vector<std::string>& args, const ExecuteOptions& options) {
  if (auto parent = platform::ParentProcessName(); parent && platform::IsExplorerName(*parent)) {
    platform::WriteErr(
        "This is a command line tool.\n\nYou need to open cmd.exe and run it from there.\n");
    platform::SleepSeconds(5);
    return 1;
  }

  // Commands must join the tree before Locate walks it, or the line could not name them.
  root.AddCommand("help", NewHelpCommand);
  for (const BuiltinInstaller& install : options.builtins) install(root, args);

  Located loc = Locate(root, args);
  if (Status st = CheckUnknownCommand(*loc.command, loc.rest); !st) {
    PrintError(st.error().message());
    platform::WriteErr("Run '" + root.Path() + " --help' for usage.\n");
    return 1;
  }

  Command& cmd = *loc.command;
  Context ctx(cmd);
  if (cmd.disable_option_parsing) {
    ctx.mutable_args() = std::move(loc.rest);
  } else if (Status st = ParseOptions(ctx, loc.rest); !st) {
    PrintError(st.error().message());
    return 1;
  }

  // Help comes before the argument rule and the required options, so it can be asked for without
  // satisfying either. Leaving here also keeps a command without an action from reaching the
  // cmd.action call.
  if (ctx.HelpRequested() || !cmd.Runnable()) {
    PrintHelp(cmd);
    return 0;
  }

  if (cmd.arg_rule) {
    if (Status st = cmd.arg_rule(cmd, ctx.args()); !st) {
      PrintError(st.error().message());
      return 1;
    }
  }

  // Runs before the required-option check, so the hook has already run when that check ends the
  // command.
  if (root.pre_run && !cmd.skip_pre_run) root.pre_run(ctx);

  if (Status st = MissingRequired(ctx); !st) {
    PrintError(st.error().message());
    return 1;
  }

  if (Status st = cmd.action(ctx); !st) {
    PrintError(st.error().message());
    return 1;
  }
  return 0;
}

}  // namespace qf::cli
