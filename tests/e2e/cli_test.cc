// The command line as a user meets it: help screens, syntax errors, the
// consume-next-word rule while commands are located, and exit statuses.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

std::string Fixture(const std::string& name) {
  return ReadFileOrDie(std::string(QUILLFORGE_SOURCE_DIR) + "/tests/e2e/fixtures/" + name);
}

// A clean environment whose config folder lies in a temporary folder, so no
// command can touch the user's own files.
class CliTest : public ::testing::Test {
 protected:
  ProcResult Run(std::vector<std::string> args) {
    return RunProgram(std::move(args), {{"HOME", home_.path()}, {"APPDATA", home_.path()}});
  }
  TempDir home_;
};

TEST_F(CliTest, RootHelpFromEveryEntry) {
  const std::string want = Fixture("root_help.txt");
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"--help"}, {"-h"}, {"help"}, {"-h", "posts"}, {"--json"}, {"--help=false"}}) {
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, want) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
  }
}

TEST_F(CliTest, GroupHelpFromEveryEntry) {
  const std::string want = Fixture("posts_help.txt");
  for (const auto& args : std::vector<std::vector<std::string>>{{"posts"},
                                                                {"posts", "--help"},
                                                                {"posts", "publish"},
                                                                {"help", "posts"},
                                                                {"help", "posts", "bogus"},
                                                                {"--output", "json", "posts"},
                                                                {"posts", "-h", "get"}}) {
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(args);
    EXPECT_EQ(r.out, want) << ::testing::PrintToString(args);
    EXPECT_EQ(r.err, "") << ::testing::PrintToString(args);
  }
}

TEST_F(CliTest, CommandHelpScreens) {
  struct Case {
    std::vector<std::string> args;
    std::string fixture;
  } cases[] = {
      {{"posts", "get", "--help"}, "posts_get_help.txt"},
      {{"help", "posts", "get"}, "posts_get_help.txt"},
      // Help wins over the argument count, and is shown before any check.
      {{"posts", "get", "a", "b", "-h"}, "posts_get_help.txt"},
      {{"media", "create-upload-url", "-h"}, "media_create_upload_url_help.txt"},
  };
  for (const auto& c : cases) {
    ProcResult r = Run(c.args);
    EXPECT_EQ(r.status, 0) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, Fixture(c.fixture)) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(CliTest, OptionTypeWordsAndAlignment) {
  ProcResult r = Run({"posts", "create", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("\n\n" + Fixture("posts_create_flags.txt")), std::string::npos) << r.out;
}

TEST_F(CliTest, ConfigureHelpShowsItsOwnKeyOptionsAndThePath) {
  std::string want = Fixture("configure_help.txt");
  const std::string mark = "@CONFIG_PATH@";
  want.replace(want.find(mark), mark.size(), ProgramPath(home_.File("quillforge/config.json")));
  ProcResult r = Run({"configure", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, want);

  // Without APPDATA the folder lies under the home folder: in the roaming
  // profile on Windows, in ~/.config (or XDG_CONFIG_HOME) elsewhere.
  TempDir home;
  const std::string under_home = TestingWindowsProgram() ? "AppData/Roaming/quillforge/config.json"
                                                         : ".config/quillforge/config.json";
  r = RunProgram({"help", "configure"}, {{"HOME", home.path()}});
  EXPECT_NE(r.out.find("Configuration is stored at: " + ProgramPath(home.File(under_home)) + "\n"),
            std::string::npos)
      << r.out;
  if (!TestingWindowsProgram()) {
    r = RunProgram({"configure", "--help"},
                   {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.File("xdg")}});
    EXPECT_NE(
        r.out.find("Configuration is stored at: " + home.File("xdg/quillforge/config.json") + "\n"),
        std::string::npos)
        << r.out;
  }
  // No folder known at all.
  r = RunProgram({"configure", "--help"}, {});
  EXPECT_NE(r.out.find(std::string("Configuration is stored at: (no configuration folder: set ") +
                       (TestingWindowsProgram() ? "APPDATA" : "HOME") + ")\n"),
            std::string::npos)
      << r.out;
}

TEST_F(CliTest, UnknownHelpTopicGoesToStderrWithRootUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string topic;
  } cases[] = {
      {{"help", "bogus"}, "[`bogus`]"},
      {{"help", "bogus", "posts"}, "[`bogus` `posts`]"},
      {{"help", "a`b", "x\ty"}, "[\"a`b\" `x\ty`]"},
  };
  for (const auto& c : cases) {
    ProcResult r = Run(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Unknown help topic " + c.topic + "\n" + Fixture("root_usage.txt"));
  }
}

TEST_F(CliTest, UnknownCommandsAndSuggestions) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"pos"},
       "Error: unknown command \"pos\" for \"quillforge\"\n\nDid you mean this?\n\tpost-results\n"
       "\tposts\n\nRun 'quillforge --help' for usage.\n"},
      {{"pots", "list"},
       "Error: unknown command \"pots\" for \"quillforge\"\n\nDid you mean this?\n\tposts\n\n"
       "Run 'quillforge --help' for usage.\n"},
      // Names match exactly; suggestions compare in lower case.
      {{"POSTS"},
       "Error: unknown command \"POSTS\" for \"quillforge\"\n\nDid you mean this?\n\tposts\n\n"
       "Run 'quillforge --help' for usage.\n"},
      // The help command is never suggested; no suggestion, no extra lines.
      {{"hel"},
       "Error: unknown command \"hel\" for \"quillforge\"\nRun 'quillforge --help' for usage.\n"},
      {{"xyzzy", "--help"},
       "Error: unknown command \"xyzzy\" for \"quillforge\"\nRun 'quillforge --help' for usage.\n"},
      // The typed word is quoted with escapes.
      {{"a\"b\x01"},
       "Error: unknown command \"a\\\"b\\x01\" for \"quillforge\"\nRun 'quillforge --help' for "
       "usage.\n"},
      // --output takes "posts" as its value, so "get" stands at the root.
      {{"--output", "posts", "get"},
       "Error: unknown command \"get\" for \"quillforge\"\nRun 'quillforge --help' for usage.\n"},
  };
  for (const auto& c : cases) {
    ProcResult r = Run(c.args);
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// Each case fails at a known step, so the message shows how the words were
// read: which were command names, option values, or positional arguments.
TEST_F(CliTest, SyntaxAndValidationErrors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--bogus"}, "unknown flag: --bogus"},
      {{"posts", "list", "--bogus=1"}, "unknown flag: --bogus"},
      {{"posts", "list", "--Limit", "1"}, "unknown flag: --Limit"},
      {{"posts", "list", "--lim", "1"}, "unknown flag: --lim"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"posts", "get", "-hx"}, "unknown shorthand flag: 'x' in -x"},
      {{"posts", "get", "-abc"}, "unknown shorthand flag: 'a' in -abc"},
      {{"posts", "create", "--caption"}, "flag needs an argument: --caption"},
      {{"---x"}, "bad flag syntax: ---x"},
      {{"posts", "list", "--="}, "bad flag syntax: --="},
      {{"posts", "list", "--=x"}, "bad flag syntax: --=x"},
      // Argument counts of the identifier commands.
      {{"posts", "get"}, "accepts 1 arg(s), received 0"},
      {{"posts", "get", "a", "b"}, "accepts 1 arg(s), received 2"},
      {{"analytics", "get"}, "accepts 1 arg(s), received 0"},
      {{"media", "get"}, "accepts 1 arg(s), received 0"},
      {{"media", "delete", "a", "b", "c"}, "accepts 1 arg(s), received 3"},
      {{"post-results", "get"}, "accepts 1 arg(s), received 0"},
      {{"posts", "update"}, "accepts 1 arg(s), received 0"},
      {{"posts", "delete"}, "accepts 1 arg(s), received 0"},
      {{"social-accounts", "get"}, "accepts 1 arg(s), received 0"},
      // An option error stops the run before the argument count is checked.
      {{"posts", "get", "--json=maybe"},
       "invalid argument \"maybe\" for \"--json\" flag: ParseBool: parsing \"maybe\": invalid "
       "syntax"},
      {{"posts", "get", "-h=x"},
       "invalid argument \"x\" for \"-h, --help\" flag: ParseBool: parsing \"x\": invalid syntax"},
      // Required options, sorted by name.
      {{"posts", "create"}, "required flag(s) \"caption\", \"social-account\" not set"},
      {{"posts", "create", "--caption", "x"}, "required flag(s) \"social-account\" not set"},
      {{"media", "create-upload-url"},
       "required flag(s) \"mime-type\", \"name\", \"size-bytes\" not set"},
      // An empty value counts as given.
      {{"posts", "create", "--caption=", "--social-account=1", "--bogus"}, "unknown flag: --bogus"},
      {{"media", "create-upload-url", "--name=", "--mime-type="},
       "required flag(s) \"size-bytes\" not set"},
      // 64-bit integers: prefixes and underscores are accepted...
      {{"media", "create-upload-url", "--size-bytes", "0x10"},
       "required flag(s) \"mime-type\", \"name\" not set"},
      {{"media", "create-upload-url", "--size-bytes=010"},
       "required flag(s) \"mime-type\", \"name\" not set"},
      {{"media", "create-upload-url", "--size-bytes", "1_000"},
       "required flag(s) \"mime-type\", \"name\" not set"},
      {{"media", "create-upload-url", "--size-bytes", "-0b101"},
       "required flag(s) \"mime-type\", \"name\" not set"},
      // ...other text is not.
      {{"media", "create-upload-url", "--size-bytes", "abc"},
       "invalid argument \"abc\" for \"--size-bytes\" flag: ParseInt: parsing \"abc\": invalid "
       "syntax"},
      {{"media", "create-upload-url", "--size-bytes", "1__0"},
       "invalid argument \"1__0\" for \"--size-bytes\" flag: ParseInt: parsing \"1__0\": invalid "
       "syntax"},
      {{"media", "create-upload-url", "--size-bytes", "9223372036854775808"},
       "invalid argument \"9223372036854775808\" for \"--size-bytes\" flag: ParseInt: parsing "
       "\"9223372036854775808\": value out of range"},
      {{"media", "create-upload-url", "--size-bytes="},
       "invalid argument \"\" for \"--size-bytes\" flag: ParseInt: parsing \"\": invalid syntax"},
      // Integer lists: decimal pieces only, no spaces, nothing empty.
      {{"posts", "create", "--social-account", "1, 2"},
       "invalid argument \"1, 2\" for \"--social-account\" flag: Atoi: parsing \" 2\": invalid "
       "syntax"},
      {{"posts", "create", "--social-account", "1,x"},
       "invalid argument \"1,x\" for \"--social-account\" flag: Atoi: parsing \"x\": invalid "
       "syntax"},
      {{"posts", "create", "--social-account", ""},
       "invalid argument \"\" for \"--social-account\" flag: Atoi: parsing \"\": invalid syntax"},
      {{"posts", "create", "--social-account", "1,,2"},
       "invalid argument \"1,,2\" for \"--social-account\" flag: Atoi: parsing \"\": invalid "
       "syntax"},
      {{"posts", "create", "--social-account", "0x1"},
       "invalid argument \"0x1\" for \"--social-account\" flag: Atoi: parsing \"0x1\": invalid "
       "syntax"},
      {{"posts", "create", "--social-account", "1,+2,-3"}, "required flag(s) \"caption\" not set"},
      // Global options before and between command names.
      {{"--output", "json", "posts", "get"}, "accepts 1 arg(s), received 0"},
      {{"--json", "posts", "get"}, "accepts 1 arg(s), received 0"},
      {{"posts", "--api-key", "k", "get", "x", "y"}, "accepts 1 arg(s), received 2"},
      {{"--api-key=k", "posts", "get"}, "accepts 1 arg(s), received 0"},
      {{"posts", "get", "--output", "json"}, "accepts 1 arg(s), received 0"},
      // An unknown option word consumes the next word while commands are
      // located, so "posts" is no command name here.
      {{"--bogus", "posts", "get"}, "unknown command \"get\" for \"quillforge\""},
      // Options of another command are unknown, also local ones of a child.
      {{"posts", "get", "--all", "x"}, "unknown flag: --all"},
      {{"posts", "--all", "list"}, "unknown flag: --all"},
      // "--" ends option processing...
      {{"posts", "get", "--", "--bogus", "-x"}, "accepts 1 arg(s), received 2"},
      {{"posts", "get", "x", "--", "--json"}, "accepts 1 arg(s), received 2"},
      {{"posts", "get", "--"}, "accepts 1 arg(s), received 0"},
      // ...unless an option takes it as its value.
      {{"posts", "create", "--caption", "--"}, "required flag(s) \"social-account\" not set"},
      {{"posts", "create", "--caption", "--", "--social-account"},
       "flag needs an argument: --social-account"},
      // A boolean never takes the following word; --x=value sets it.
      {{"posts", "get", "x", "--json", "false"}, "accepts 1 arg(s), received 2"},
      {{"posts", "get", "--json=False"}, "accepts 1 arg(s), received 0"},
      {{"posts", "get", "--json="},
       "invalid argument \"\" for \"--json\" flag: ParseBool: parsing \"\": invalid syntax"},
      // A lone dash is a positional argument.
      {{"posts", "get", "-", "-"}, "accepts 1 arg(s), received 2"},
      // configure's own --api-key takes a value like the global one.
      {{"configure", "--api-key"}, "flag needs an argument: --api-key"},
  };
  for (const auto& c : cases) {
    ProcResult r = Run(c.args);
    std::string want = "Error: " + c.message + "\n";
    if (c.message.rfind("unknown command", 0) == 0) want += "Run 'quillforge --help' for usage.\n";
    EXPECT_EQ(r.status, 1) << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.out, "") << ::testing::PrintToString(c.args);
    EXPECT_EQ(r.err, want) << ::testing::PrintToString(c.args);
  }
}

TEST_F(CliTest, VersionIgnoresOutputOptionsAndExtraWords) {
  for (const auto& args : std::vector<std::vector<std::string>>{{"version"},
                                                                {"version", "--json"},
                                                                {"--raw", "version"},
                                                                {"version", "extra", "words"}}) {
    ProcResult r = Run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "1.0.0\n");
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
}  // namespace qf::test
