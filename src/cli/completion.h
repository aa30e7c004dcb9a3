// Shell completion: the `completion` command with one script per shell, and
// the hidden request command the scripts call for candidates.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"

namespace qf::cli {

// Bits of the directive number that ends every completion answer (":<n>").
// The scripts read it to decide what the shell does besides offering the
// candidates.
enum CompletionDirective : int {
  kDirectiveDefault = 0,     // candidates, then the shell's file names when there are none
  kDirectiveError = 1,       // the line cannot be completed: offer nothing
  kDirectiveNoSpace = 2,     // no space after the inserted candidate
  kDirectiveNoFileComp = 4,  // never fall back to file names
  kDirectiveKeepOrder = 8,   // show the candidates in the order given
};

// "NoFileComp", "NoSpace, NoFileComp", "Default" for 0.
std::string DirectiveNames(int directive);

struct CompletionCandidate {
  std::string value;
  std::string description;  // one line; may be empty
};

struct CompletionAnswer {
  std::vector<CompletionCandidate> candidates;
  int directive = kDirectiveDefault;
};

// The candidates for the last word of `words`, a partial command line after
// the program's name; the last word (possibly empty) is the one under
// completion.
CompletionAnswer Complete(Command& root, const std::vector<std::string>& words);

// The completion script of `shell` ("bash", "zsh", "fish" or "powershell")
// for the program `name`; with `descriptions` false the script asks for
// candidates without descriptions.
std::string CompletionScript(const std::string& shell, const std::string& name, bool descriptions);

// The request command the scripts call: `name` is "__complete" or
// "__completeNoDesc" (candidates without descriptions).
std::unique_ptr<Command> NewCompleteCommand(StaticText name);

// `completion` and its four shell subcommands; their texts name the root of
// the tree they are added to.
std::unique_ptr<Command> NewCompletionCommand();

// Built-in installer: adds the request command when the first word of the
// command line names it, then `completion`.
void InstallCompletionCommands(Command& root, const std::vector<std::string>& args);

}  // namespace qf::cli
