// The completion request command and the `completion` command, run as a
// user's shell runs them: exact answers for partial command lines, with and
// without descriptions; the script commands' output, help and errors.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

// Checks shell completion from outside: the program is started for a partial command line, and its
// exit status, standard output and standard error are compared with the text wanted. A table of
// command lines, with the candidates and directive number expected for them, drives the first two
// tests; Answer() and DirectiveLine() turn a row into the text for the two streams. Both tests
// walk the same table, so a new row is checked with and without descriptions. The other tests
// cover the environment switch, the limits of the request command, and the scripts, write errors,
// argument errors and help of `completion`. The tests share no files, so they can run in any
// order.
class CompletionTest : public ::testing::Test {
 protected:
  // Both folder variables are set after the caller's env is taken, so a test cannot override them
  // through env; whichever of the two the program consults, it lands in the temporary folder and
  // not in the user's own configuration.
  ProcResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) {
    env["HOME"] = home_.path();
    env["APPDATA"] = home_.path();
    return RunProgram(std::move(args), std::move(env));
  }
  // GoogleTest builds a new fixture object for each test, so runs within one test share this
  // folder and different tests do not.
  TempDir home_;
};

// One line of an answer. An empty description means that the line is expected without a tab, even
// when descriptions are on, as for the values of --output.
struct Candidate {
  std::string name;
  std::string description;
};

// Builds the whole expected standard output, so order counts as well as content: candidates must
// be listed as the program prints them, "table" before "json" for instance. With descriptions on,
// {"get", "Get a specific post"} and directive 4 give "get\tGet a specific post\n:4\n"; with them
// off, "get\n:4\n".
std::string Answer(const std::vector<Candidate>& candidates, bool descriptions, int directive) {
  std::string out;
  for (const Candidate& c : candidates) {
    out += c.name;
    if (descriptions && !c.description.empty()) out += "\t" + c.description;
    out += "\n";
  }
  // The directive line ends the answer even when there are no candidates: an empty list with
  // directive 0 is just ":0\n".
  return out + ":" + std::to_string(directive) + "\n";
}

// Candidates that several rows expect are kept here once. The texts are compared byte for byte, so
// rewording a command's or option's description in the program means changing it here too. These
// first two share the prefix "po", which makes that word a handy two-candidate request.
const Candidate kPostResults{"post-results", "View publishing outcomes for posts"};
const Candidate kPosts{"posts", "Create, manage, and schedule social media posts"};
const Candidate kPlatform{"--platform",
                          "Filter by platform: bluesky, facebook, instagram, linkedin, pinterest, "
                          "threads, tiktok, twitter, youtube (repeatable, OR logic)"};
const Candidate kStatus{"--status",
                        "Filter by status: posted, scheduled, processing (repeatable, OR logic)"};
// The global options: they are expected both at the root and after `posts list`, with the same
// texts in both places.
const Candidate kApiKey{"--api-key", "API key (overrides env and config)"};
const Candidate kBaseUrl{"--base-url", "Override the API base URL"};
const Candidate kJson{"--json", "Output as JSON (shorthand for --output json)"};
const Candidate kOutput{"--output", "Output format: table or json"};
const Candidate kRaw{"--raw", "Print raw API response without formatting"};

// One request. The last of the words is the one being completed, and an empty last word means that
// the cursor stands after a space with nothing typed yet; the words before it are context.
struct Case {
  std::vector<std::string> words;
  std::vector<Candidate> candidates;
  // Rows that leave the third value out get 4, the directive for "offer no file names". Only rows
  // that expect an error (1) or leave the word to the shell's file completion (0) spell it out.
  int directive = 4;
};

// The table is a function-local static: it is built on the first call, from a running test, when
// the candidate constants above it are already initialized, and later calls return the same
// vector.
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      // Every visible root command, help and completion included.
      {{""},
       {{"analytics", "View performance metrics and engagement data for published posts"},
        {"completion", "Generate the autocompletion script for the specified shell"},
        {"configure", "Manage CLI configuration"},
        {"help", "Help about any command"},
        {"media", "Manage media assets for posts"},
        kPostResults,
        kPosts,
        {"social-accounts", "View connected social media accounts"},
        {"update", "Update to the latest version"},
        {"version", "Print the CLI version"}}},
      {{"po"}, {kPostResults, kPosts}},
      // The hidden request command is never offered.
      {{"__"}, {}},
      {{"posts", ""},
       {{"create", "Create a new post"},
        {"delete", "Delete a post"},
        {"get", "Get a specific post"},
        {"list", "List posts"},
        {"update", "Update an existing post"}}},
      {{"completion", ""},
       {{"bash", "Generate the autocompletion script for bash"},
        {"fish", "Generate the autocompletion script for fish"},
        {"powershell", "Generate the autocompletion script for powershell"},
        {"zsh", "Generate the autocompletion script for zsh"}}},
      // Option values before the command names are skipped over.
      {{"--output", "json", "po"}, {kPostResults, kPosts}},
      {{"--json", "po"}, {kPostResults, kPosts}},
      // A word at the root that names no command.
      {{"bogus", ""}, {}, 1},
      // help [command]: command paths.
      {{"help", "posts", "g"}, {{"get", "Get a specific post"}}},
      // Options, own and inherited, with their usage texts.
      {{"posts", "list", "--pl"}, {kPlatform}},
      {{"--"}, {kApiKey, kBaseUrl, {"--help", "help for quillforge"}, kJson, kOutput, kRaw}},
      {{"posts", "list", "--"},
       {{"--all", "Fetch all pages of results"},
        kApiKey,
        kBaseUrl,
        {"--help", "help for list"},
        kJson,
        {"--limit", "Number of items to return. Default: 10"},
        {"--offset", "Number of items to skip. Default: 0"},
        kOutput,
        kPlatform,
        kRaw,
        kStatus}},
      // Options after options; one taken already is not offered again...
      {{"posts", "list", "--all", "--a"}, {kApiKey}},
      {{"posts", "list", "--all", "--st"}, {kStatus}},
      {{"posts", "create", "--caption=hi", "--ca"}, {}},
      {{"posts", "list", "--limit", "5", "--li"}, {}},
      {{"posts", "list", "-h", "--h"}, {}},
      {{"posts", "list", "--output", "json", "--o"},
       {{"--offset", "Number of items to skip. Default: 0"}}},
      // ...unless it can be given more than once.
      {{"posts", "list", "--status", "x", "--st"}, {kStatus}},
      {{"posts", "create", "--media", "m1", "--media-url=u", "--me"},
       {{"--media", "Media IDs to attach (repeatable)"},
        {"--media-file",
         "Image or video file to upload and attach, after any --media (repeatable)"},
        {"--media-url",
         "Public media URLs to attach (repeatable, ignored if --media is provided)"}}},
      {{"posts", "create", "--social-account=1", "--so"},
       {{"--social-account", "Social account IDs to post to (repeatable) (required)"}}},
      // The one-letter form only when typed whole.
      {{"-h"}, {{"-h", "help for quillforge"}}},
      // An option with a fixed set of values offers them, also after "=".
      {{"--output", ""}, {{"table", ""}, {"json", ""}}},
      {{"posts", "list", "--output", "j"}, {{"json", ""}}},
      {{"posts", "list", "--output=t"}, {{"--output=table", ""}}},
      {{"--output=", "po"}, {kPostResults, kPosts}},
      {{"--output", "x"}, {}},
      // Any other option's value: nothing to offer, no file names.
      {{"posts", "list", "--platform", ""}, {}},
      {{"posts", "list", "--platform", "--"}, {}},
      {{"posts", "list", "--platform=tw"}, {}},
      // After "--" every word is an argument.
      {{"posts", "list", "--", "--p"}, {}},
      {{"posts", "list", "--", ""}, {}},
      {{"--", "po"}, {}},
      // Identifiers are not guessed; an id command with its id wants nothing.
      {{"posts", "get", ""}, {}},
      {{"posts", "get", "x", ""}, {}},
      {{"posts", "get", "x", "--j"}, {kJson}},
      {{"version", ""}, {}},
      // File names, left to the shell: the file of media upload (only one)
      // and the values of --media-file.
      {{"media", "upload", ""}, {}, 0},
      {{"media", "upload", "--json", "ph"}, {}, 0},
      {{"media", "upload", "--", "-x"}, {}, 0},
      {{"media", "upload", "photo.jpg", ""}, {}},
      {{"posts", "create", "--media-file", ""}, {}, 0},
      {{"posts", "create", "--media-file", "a.jpg", "--media-file", "b"}, {}, 0},
      {{"posts", "create", "--media-file=a"}, {}, 0},
      // The MIME types of the table, for --mime-type.
      {{"media", "upload", "a.bin", "--mime-type", "video/"},
       {{"video/mp4", ""},
        {"video/quicktime", ""},
        {"video/x-m4v", ""},
        {"video/webm", ""},
        {"video/x-msvideo", ""}}},
      {{"media", "upload", "--mime-type=image/j"}, {{"--mime-type=image/jpeg", ""}}},
      {{"media", "upload", "--name", ""}, {}},
      {{"media", "upload", "--m"},
       {{"--mime-type",
         "MIME type of the file (default: from its extension, e.g., 'image/jpeg' for .jpg)"}}},
  };
  return cases;
}

// Standard error repeats the directive by name. Any number other than 0 and 1 comes out as
// NoFileComp, so a row with a new directive value needs a branch here as well.
std::string DirectiveLine(int directive) {
  return std::string("Completion ended with directive: ") +
         (directive == 1   ? "Error"
          : directive == 0 ? "Default"
                           : "NoFileComp") +
         "\n";
}

// The status is 0 for the whole table, including the "bogus" row: an unknown command is reported
// through directive 1 and not through the exit status. Failures do not stop the loop, and the
// printed words tell which row went wrong.
TEST_F(CompletionTest, AnswersWithDescriptions) {
  for (const Case& c : Cases()) {
    std::vector<std::string> args = {"__complete"};
    // The words follow the request command as separate arguments, so an empty last word reaches
    // the program as an empty argument.
    args.insert(args.end(), c.words.begin(), c.words.end());
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.out, Answer(c.candidates, true, c.directive)) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, DirectiveLine(c.directive)) << ::testing::PrintToString(c.words);
  }
}

// Same rows under the other request name. Only the tab and the text after it may disappear;
// candidates, their order, the directive and the line on standard error stay the same.
TEST_F(CompletionTest, AnswersWithoutDescriptions) {
  for (const Case& c : Cases()) {
    std::vector<std::string> args = {"__completeNoDesc"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.out, Answer(c.candidates, false, c.directive)) << ::testing::PrintToString(c.words);
    EXPECT_EQ(r.err, DirectiveLine(c.directive)) << ::testing::PrintToString(c.words);
  }
}

// Both candidates have a description, so the two expected answers differ and a switch that is
// ignored would show up in one of the loops.
TEST_F(CompletionTest, EnvironmentTurnsDescriptionsOff) {
  const std::vector<Candidate> want = {kPostResults, kPosts};
  for (const char* off : {"0", "f", "F", "FALSE", "false", "False"}) {
    ProcResult r = Run({"__complete", "po"}, {{"QUILLFORGE_COMPLETION_DESCRIPTIONS", off}});
    EXPECT_EQ(r.out, Answer(want, false, 4)) << off;
  }
  // True values, and values that are no boolean at all, leave them on.
  for (const char* on : {"1", "true", "yes", "", "no"}) {
    ProcResult r = Run({"__complete", "po"}, {{"QUILLFORGE_COMPLETION_DESCRIPTIONS", on}});
    EXPECT_EQ(r.out, Answer(want, true, 4)) << on;
  }
}

// The request command is recognized by position: as the first word it takes everything after it as
// words to complete, and anywhere else its name is treated as unknown.
TEST_F(CompletionTest, RequestCommandNeedsAWordAndExistsOnlyWhenAskedFor) {
  for (const char* name : {"__complete", "__completeNoDesc"}) {
    // Without a word there is no answer at all: standard output stays empty, without even a
    // directive line, and the status is 1. An empty word is different: {"__complete", ""} is the
    // first row of the table.
    ProcResult r = Run({name});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error: requires at least 1 arg(s), only received 0\n");
  }
  // Options are words to complete, not options of the request.
  ProcResult help = Run({"__complete", "--help"});
  EXPECT_EQ(help.status, 0);
  // The answer is a single candidate, not the help screen, which shows that --help was completed
  // and not obeyed.
  EXPECT_EQ(help.out, "--help\thelp for quillforge\n:4\n");

  // Only as the first word.
  ProcResult later = Run({"--json", "__complete", "po"});
  EXPECT_EQ(later.status, 1);
  // The message goes straight from the error to the "Run" line; a suggestion between them would
  // fail the comparison.
  EXPECT_EQ(later.err,
            "Error: unknown command \"__complete\" for \"quillforge\"\n"
            "Run 'quillforge --help' for usage.\n");
  ProcResult topic = Run({"help", "__complete"});
  EXPECT_EQ(topic.status, 0);
  // rfind() with position 0 can match only at the start, so this is a "starts with" test; what
  // follows the first line is left open.
  EXPECT_EQ(topic.err.rfind("Unknown help topic [`__complete`]\n", 0), 0u) << topic.err;
}

TEST_F(CompletionTest, ScriptsGoToStandardOutput) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    ProcResult r = Run({"completion", shell});
    EXPECT_EQ(r.status, 0) << shell;
    EXPECT_EQ(r.err, "") << shell;
    // "__complete" is also the beginning of "__completeNoDesc", so finding it proves little by
    // itself; the next check rules out the longer name, and the two together pin the request that
    // the script makes.
    EXPECT_NE(r.out.find("__complete"), std::string::npos) << shell;
    EXPECT_EQ(r.out.find("__completeNoDesc"), std::string::npos) << shell;
    // Shell code added to a script must not contain two opening braces in a row, or this check
    // fails.
    EXPECT_EQ(r.out.find("{{"), std::string::npos) << shell;

    ProcResult plain = Run({"completion", shell, "--no-descriptions"});
    EXPECT_EQ(plain.status, 0) << shell;
    EXPECT_NE(plain.out.find("__completeNoDesc"), std::string::npos) << shell;
    // The short name cannot simply be searched for, since it is part of the long one. It is looked
    // for with the character that would end it: a space, or the closing quote used in the
    // PowerShell script's '__complete'.
    EXPECT_EQ(plain.out.find("__complete "), std::string::npos) << shell;
    EXPECT_EQ(plain.out.find("__complete'"), std::string::npos) << shell;
  }
  ProcResult ps = Run({"completion", "powershell"});
  EXPECT_NE(ps.out.find("Register-ArgumentCompleter -Native -CommandName 'quillforge'"),
            std::string::npos);
  // In PowerShell, & runs the quoted name as a command and @words passes the array's elements as
  // separate arguments, matching how the table tests hand over their words.
  EXPECT_NE(ps.out.find("& 'quillforge' '__complete' @words"), std::string::npos);
  EXPECT_NE(ps.out.find("CompletionResult]::new("), std::string::npos);
}

// The script is a file the user installs: a write that fails (a full disk)
// is an error, not a cut-off script passed off as success. Plain output such
// as the version keeps ignoring write errors.
TEST_F(CompletionTest, FailedWriteOfTheScriptIsAnError) {
  // Starts the program through a shell, with standard output on /dev/full, where writes fail for
  // lack of space. Standard error is not redirected, so the message can still be read.
  auto to_full_disk = [this](std::vector<std::string> args) {
    RunOptions o;
    // The "sh" after the script fills $0, so the words added next begin at $1 and are all in "$@".
    // exec puts the program in the shell's place, so the status is the program's own.
    o.command = {"sh", "-c", "exec \"$@\" >/dev/full", "sh"};
    for (const std::string& word : ProgramCommand()) o.command.push_back(word);
    o.args = std::move(args);
    // Run() is bypassed here, so its two folder variables have to be set by hand.
    o.env = {{"HOME", home_.path()}, {"APPDATA", home_.path()}};
    return RunProgram(o);
  };
  // The system's words for a full disk: Windows', or Wine's for the same code.
  const std::vector<std::string> causes =
      TestingWindowsProgram()
          ? std::vector<std::string>{"There is not enough space on the disk", "Disk full"}
          : std::vector<std::string>{"no space left on device"};
  for (const char* shell : {"bash", "powershell"}) {
    ProcResult r = to_full_disk({"completion", shell});
    EXPECT_EQ(r.status, 1) << shell;
    bool known = false;
    for (const std::string& cause : causes) {
      // Either wording of the cause will do, but the rest must match exactly: nothing else may be
      // printed before or after the message.
      known |= r.err == "Error: writing completion script: " + cause + "\n";
    }
    EXPECT_TRUE(known) << shell << ": " << r.err;
  }
  // The same setup with a command that ignores write errors: status 0 here shows that the failures
  // above come from the script commands and not from the shell or the redirection.
  ProcResult version = to_full_disk({"version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.err, "");
}

TEST_F(CompletionTest, ScriptCommandsTakeNoArguments) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    // No suggestions, no "Run ... --help" line.
    ProcResult r = Run({"completion", shell, "bsh"});
    EXPECT_EQ(r.status, 1) << shell;
    EXPECT_EQ(r.out, "") << shell;
    EXPECT_EQ(r.err, "Error: unknown command \"bsh\" for \"quillforge completion " +
                         std::string(shell) + "\"\n");
  }
  // The option is taken as an option and not counted as an argument; of the two extra words only
  // the first, "x", is named.
  ProcResult late = Run({"completion", "zsh", "--no-descriptions", "x", "y"});
  EXPECT_EQ(late.err, "Error: unknown command \"x\" for \"quillforge completion zsh\"\n");
}

TEST_F(CompletionTest, CompletionHelpScreens) {
  // Kept to be compared below with the output for a shell name that does not exist.
  const std::string group = Run({"completion"}).out;
  EXPECT_EQ(group.rfind("Generate the autocompletion script for quillforge for the specified "
                        "shell.\nSee each sub-command's help for details on how to use the "
                        "generated script.\n\nUsage:\n  quillforge completion [command]\n",
                        0),
            0u)
      << group;
  // Descriptions start in one column, two blanks after the longest name: "powershell" has 10
  // letters and 2 blanks, so "bash" has 4 letters and 8 blanks.
  EXPECT_NE(group.find("\n  bash        Generate the autocompletion script for bash\n"
                       "  fish        Generate the autocompletion script for fish\n"
                       "  powershell  Generate the autocompletion script for powershell\n"
                       "  zsh         Generate the autocompletion script for zsh\n"),
            std::string::npos)
      << group;
  // Under `completion`, an unknown name prints the group's help on standard output, unlike at the
  // root, where it is an error on standard error.
  EXPECT_EQ(Run({"completion", "tcsh"}).out, group);

  // The usage text ends with its own newline because it is joined to the flags section below. Only
  // bash has no "[flags]" in its usage, yet the same flags section is expected for it.
  struct Want {
    const char* shell;
    const char* usage;
    std::vector<std::string> phrases;
  } wants[] = {
      {"bash",
       "Usage:\n  quillforge completion bash\n",
       {"source <(quillforge completion bash)", "Linux", "macOS", "~/.bashrc"}},
      {"zsh",
       "Usage:\n  quillforge completion zsh [flags]\n",
       {"source <(quillforge completion zsh)", "Linux", "macOS", "compinit"}},
      {"fish",
       "Usage:\n  quillforge completion fish [flags]\n",
       {"quillforge completion fish | source", "~/.config/fish/completions/quillforge.fish"}},
      {"powershell",
       "Usage:\n  quillforge completion powershell [flags]\n",
       {"Invoke-Expression", "PowerShell profile", "$PROFILE"}},
  };
  for (const Want& w : wants) {
    ProcResult r = Run({"completion", w.shell, "--help"});
    EXPECT_EQ(r.status, 0);
    // One unbroken piece from the usage line to the "Global Flags" heading: a further option of
    // the command, or a change in column width, fails here for all four shells.
    EXPECT_NE(r.out.find("\n\n" + std::string(w.usage) +
                         "\nFlags:\n"
                         "  -h, --help              help for " +
                         w.shell +
                         "\n"
                         "      --no-descriptions   disable completion descriptions\n\n"
                         "Global Flags:\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.rfind("Generate the autocompletion script for quillforge for the " +
                              std::string(w.shell) + " shell.\n",
                          0),
              0u);
    EXPECT_NE(r.out.find("A new shell must be started for this setup to take effect."),
              std::string::npos)
        << w.shell;
    // The phrases may stand anywhere in the help, in any order; they hold the setup advice
    // particular to the shell.
    for (const std::string& p : w.phrases) EXPECT_NE(r.out.find(p), std::string::npos) << p;
  }
}

// The whole message is compared, so "completion" must be the only suggestion for "comp"; a second
// one would add a line to the list.
TEST_F(CompletionTest, CompletionIsSuggestedButHelpIsNot) {
  ProcResult r = Run({"comp"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "Error: unknown command \"comp\" for \"quillforge\"\n\nDid you mean this?\n"
            "\tcompletion\n\nRun 'quillforge --help' for usage.\n");
}

}  // namespace
}  // namespace qf::test
