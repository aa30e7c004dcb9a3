// Option values as run functions read them, parsed in-process over the real
// command tree; and the conversions and quoting behind the messages.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/quote.h"
#include "cli/completion.h"
#include "cli/parse.h"
#include "cli/run.h"
#include "cli/values.h"
#include "cmd/common.h"
#include "cmd/root.h"

namespace qf::cli {
namespace {

// The parsed values read by option name; a name the command does not have
// fails the test.
class Values {
 public:
  explicit Values(const Context& ctx) : ctx_(ctx) {}
  const Context::Value* Find(std::string_view name) const { return ctx_.Find(name); }
  const std::string& GetString(std::string_view name) const { return Read(name).text; }
  bool GetBool(std::string_view name) const { return Read(name).flag; }
  const std::vector<std::string>& GetStringList(std::string_view name) const {
    return Read(name).texts;
  }
  const std::vector<int64_t>& GetIntList(std::string_view name) const { return Read(name).ints; }
  int64_t GetInt64(std::string_view name) const { return Read(name).number; }
  bool Changed(std::string_view name) const { return Read(name).changed; }
  const std::vector<std::string>& args() const { return ctx_.args(); }

 private:
  const Context::Value& Read(std::string_view name) const {
    const Context::Value* v = ctx_.Find(name);
    if (v == nullptr) {
      ADD_FAILURE() << "no option --" << name;
      static const Context::Value kNone;
      return kNone;
    }
    return *v;
  }
  const Context& ctx_;
};

// Locates the command and parses its options, as a run does before the
// command's checks.
class Parsed {
 public:
  explicit Parsed(std::vector<std::string> args) : root_(cmd::NewRootCommand()) {
    Located loc = Locate(*root_, args);
    path_ = loc.command->Path();
    ctx_ = std::make_unique<Context>(*loc.command);
    status_ = ParseOptions(*ctx_, loc.rest);
  }
  Values ctx() const { return Values(*ctx_); }
  const Context& context() const { return *ctx_; }
  const std::string& path() const { return path_; }
  const Status& status() const { return status_; }

 private:
  std::unique_ptr<Command> root_;
  std::unique_ptr<Context> ctx_;
  std::string path_;
  Status status_;
};

TEST(CliParse, DashDashTakenAsValueDoesNotEndOptions) {
  Parsed p({"posts", "create", "--caption", "--", "--social-account", "1"});
  ASSERT_TRUE(p.status());
  EXPECT_EQ(p.path(), "quillforge posts create");
  EXPECT_EQ(p.ctx().GetString("caption"), "--");
  EXPECT_EQ(p.ctx().GetIntList("social-account"), (std::vector<int64_t>{1}));
  EXPECT_TRUE(p.ctx().args().empty());
}

TEST(CliParse, ValueTakingOptionTakesAnyNextWord) {
  Parsed p({"posts", "create", "--caption", "--json", "x"});
  ASSERT_TRUE(p.status());
  EXPECT_EQ(p.ctx().GetString("caption"), "--json");
  EXPECT_FALSE(p.ctx().GetBool("json"));
  EXPECT_EQ(p.ctx().args(), (std::vector<std::string>{"x"}));
}

TEST(CliParse, ListsCollectEveryOccurrence) {
  Parsed p({"posts", "create", "--social-account", "1,2", "--media", "a,b", "--social-account", "3",
            "--media=", "--social-account=-4,+5"});
  ASSERT_TRUE(p.status());
  EXPECT_EQ(p.ctx().GetIntList("social-account"), (std::vector<int64_t>{1, 2, 3, -4, 5}));
  EXPECT_EQ(p.ctx().GetStringList("media"), (std::vector<std::string>{"a,b", ""}));
  EXPECT_FALSE(p.ctx().Changed("media-url"));
  EXPECT_TRUE(p.ctx().GetStringList("media-url").empty());
}

TEST(CliParse, FailedListPieceAddsNothing) {
  Parsed p({"posts", "create", "--social-account", "1", "--social-account", "2,x"});
  EXPECT_FALSE(p.status());
  EXPECT_EQ(p.ctx().GetIntList("social-account"), (std::vector<int64_t>{1}));
}

TEST(CliParse, LastTextWinsAndEmptyCountsAsGiven) {
  Parsed p({"posts", "update", "id1", "--caption", "a", "--caption=b=c", "--scheduled-at="});
  ASSERT_TRUE(p.status());
  EXPECT_EQ(p.ctx().GetString("caption"), "b=c");
  EXPECT_EQ(p.ctx().GetString("scheduled-at"), "");
  EXPECT_TRUE(p.ctx().Changed("scheduled-at"));
  EXPECT_FALSE(p.ctx().Changed("processing-enabled"));
  EXPECT_EQ(p.ctx().args(), (std::vector<std::string>{"id1"}));
}

TEST(CliParse, BooleanForms) {
  {
    Parsed p({"posts", "list", "--all", "false"});
    ASSERT_TRUE(p.status());
    EXPECT_TRUE(p.ctx().GetBool("all"));
    EXPECT_EQ(p.ctx().args(), (std::vector<std::string>{"false"}));
  }
  {
    Parsed p({"posts", "list", "--all=false"});
    ASSERT_TRUE(p.status());
    EXPECT_FALSE(p.ctx().GetBool("all"));
    EXPECT_TRUE(p.ctx().Changed("all"));
  }
  for (const char* v : {"1", "t", "T", "TRUE", "true", "True"}) {
    Parsed p({"posts", "list", std::string("--all=") + v});
    ASSERT_TRUE(p.status()) << v;
    EXPECT_TRUE(p.ctx().GetBool("all")) << v;
  }
  for (const char* v : {"0", "f", "F", "FALSE", "false", "False"}) {
    Parsed p({"posts", "list", "--all", std::string("--all=") + v});
    ASSERT_TRUE(p.status()) << v;
    EXPECT_FALSE(p.ctx().GetBool("all")) << v;
  }
  for (const char* v : {"yes", "tRUE", "2", " true", ""}) {
    Parsed p({"posts", "list", std::string("--all=") + v});
    EXPECT_FALSE(p.status()) << v;
  }
}

TEST(CliParse, GlobalOptionsAnywhereAndShadowedOnConfigure) {
  Parsed p({"--output", "json", "posts", "--api-key", "k", "list", "--platform", "a,b", "--raw"});
  ASSERT_TRUE(p.status());
  EXPECT_EQ(p.path(), "quillforge posts list");
  EXPECT_EQ(p.ctx().GetString("output"), "json");
  EXPECT_EQ(p.ctx().GetString("api-key"), "k");
  EXPECT_EQ(p.ctx().GetStringList("platform"), (std::vector<std::string>{"a,b"}));
  EXPECT_TRUE(p.ctx().GetBool("raw"));

  Parsed c({"--json", "configure", "--api-key", "secret"});
  ASSERT_TRUE(c.status());
  EXPECT_EQ(c.path(), "quillforge configure");
  const Context::Value* v = c.ctx().Find("api-key");
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->option->usage, "Store API key in config");
  EXPECT_EQ(c.ctx().GetString("api-key"), "secret");
  EXPECT_TRUE(c.ctx().GetBool("json"));
}

TEST(CliParse, SizeBytesForms) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"0x10", 16},
      {"0X1f", 31},
      {"010", 8},
      {"0o17", 15},
      {"0b101", 5},
      {"1_000", 1000},
      {"0x_1", 1},
      {"-0x10", -16},
      {"+7", 7},
      {"0", 0},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
  };
  for (const auto& c : cases) {
    Parsed p({"media", "create-upload-url", "--size-bytes", c.text});
    ASSERT_TRUE(p.status()) << c.text;
    EXPECT_EQ(p.ctx().GetInt64("size-bytes"), c.want) << c.text;
  }
}

TEST(CliValues, IntegerErrors) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"abc", "ParseInt: parsing \"abc\": invalid syntax"},
      {"", "ParseInt: parsing \"\": invalid syntax"},
      {"-", "ParseInt: parsing \"-\": invalid syntax"},
      {"0x", "ParseInt: parsing \"0x\": invalid syntax"},
      {"08", "ParseInt: parsing \"08\": invalid syntax"},
      {"0b2", "ParseInt: parsing \"0b2\": invalid syntax"},
      {"_1", "ParseInt: parsing \"_1\": invalid syntax"},
      {"1_", "ParseInt: parsing \"1_\": invalid syntax"},
      {"1__0", "ParseInt: parsing \"1__0\": invalid syntax"},
      {" 1", "ParseInt: parsing \" 1\": invalid syntax"},
      {"9223372036854775808", "ParseInt: parsing \"9223372036854775808\": value out of range"},
      {"-9223372036854775809", "ParseInt: parsing \"-9223372036854775809\": value out of range"},
      {"0x1_0000_0000_0000_0000",
       "ParseInt: parsing \"0x1_0000_0000_0000_0000\": value out of range"},
  };
  for (const auto& c : cases) {
    auto r = ParseInt64(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message(), c.message);
  }
  EXPECT_FALSE(ParseDecimal("1_000"));
  EXPECT_FALSE(ParseDecimal("010x"));
  EXPECT_EQ(*ParseDecimal("010"), 10);
  EXPECT_EQ(ParseDecimal("99999999999999999999").error().message(),
            "Atoi: parsing \"99999999999999999999\": value out of range");
}

TEST(CliQuote, QuotesLikeTheMessagesShowThem) {
  EXPECT_EQ(Quote("pos"), "\"pos\"");
  EXPECT_EQ(Quote("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(Quote("\a\b\f\n\r\t\v\x01\x7f"), "\"\\a\\b\\f\\n\\r\\t\\v\\x01\\x7f\"");
  EXPECT_EQ(Quote("caf\xC3\xA9 \xE2\x80\x94"), "\"caf\xC3\xA9 \xE2\x80\x94\"");  // printable kept
  EXPECT_EQ(Quote("\xFF"
                  "a\xC3"),
            "\"\\xffa\\xc3\"");                    // invalid UTF-8
  EXPECT_EQ(Quote("\xC0\xAF"), "\"\\xc0\\xaf\"");  // overlong
  EXPECT_EQ(Quote("\xC2\x85\xE2\x80\x8B"), "\"\\u0085\\u200b\"");
  EXPECT_EQ(QuoteByte('x'), "'x'");
  EXPECT_EQ(QuoteByte('\''), "'\\''");
  EXPECT_EQ(QuoteByte('"'), "'\"'");
  EXPECT_EQ(QuoteByte(0), "'\\x00'");
  EXPECT_EQ(QuoteWordList({"bogus"}), "[`bogus`]");
  EXPECT_EQ(QuoteWordList({"a b", "c`d", "\n", "\xEF\xBB\xBF"}),
            "[`a b` \"c`d\" \"\\n\" \"\\ufeff\"]");
  EXPECT_EQ(QuoteWordList({}), "[]");
}

// Options are read through their descriptors: a persistent one of an
// ancestor as well as the command's own, and one the command does not have is
// a defect that stops the run naming it, never a silent empty value.
TEST(CliOptionsDeathTest, ReadingAnOptionTheCommandLacksAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const StringOption kOwn("own", "the command's own");
  static const IntsOption kInherited("inherited", "the parent's persistent option");
  static const BoolOption kLacking("lacking", "declared nowhere");
  Command parent("parent", "A parent");
  parent.AddPersistentOption(kInherited);
  Command& child = parent.AddCommand(std::make_unique<Command>("child", "A command"));
  child.AddOption(kOwn);
  Context ctx(child);
  ASSERT_TRUE(ParseOptions(ctx, {"--own", "x", "--inherited", "1,2"}));
  EXPECT_EQ(ctx.Get(kOwn), "x");
  EXPECT_EQ(ctx.Get(kInherited), (std::vector<int64_t>{1, 2}));
  EXPECT_TRUE(ctx.Changed(kInherited));
  EXPECT_DEATH(ctx.Get(kLacking),
               "internal error: parent child reads --lacking, an option it does not have");
}

// A subcommand registered by its maker is made once, when a lookup names it
// or a listing needs it, takes its place in registration order among the
// others, and counts as shown without being made. A maker whose command has
// another name, or is not shown, is a defect that stops the run.
TEST(CliLazyChildDeathTest, MadeWhenFirstNeededInRegistrationOrder) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static int made = 0;
  CommandMaker make = [] {
    ++made;
    auto cmd = std::make_unique<Command>("lazy", "Made when needed");
    cmd->action = [](Context&) { return Ok(); };
    return cmd;
  };
  Command root("root", "The root");
  root.AddCommand(std::make_unique<Command>("first", "Made at once"));
  root.AddCommand("lazy", make);
  root.AddCommand(std::make_unique<Command>("last", "Made at once"));
  ASSERT_NE(root.FindChild("last"), nullptr);
  EXPECT_EQ(root.FindChild("none"), nullptr);
  EXPECT_TRUE(root.HasAvailableChildren());
  EXPECT_EQ(made, 0);

  Command* lazy = root.FindChild("lazy");
  ASSERT_NE(lazy, nullptr);
  EXPECT_EQ(lazy->Path(), "root lazy");
  EXPECT_EQ(root.FindChild("lazy"), lazy);
  std::vector<std::string> names;
  for (const Command* c : root.Children()) names.emplace_back(c->Name());
  EXPECT_EQ(names, (std::vector<std::string>{"first", "lazy", "last"}));
  EXPECT_EQ(made, 1);

  root.AddCommand("misnamed", make);
  EXPECT_DEATH(root.FindChild("misnamed"),
               "internal error: the subcommand registered as misnamed is named lazy");
  root.AddCommand("unshown", [] {
    auto cmd = std::make_unique<Command>("unshown", "Hidden");
    cmd->action = [](Context&) { return Ok(); };
    cmd->hidden = true;
    return cmd;
  });
  EXPECT_DEATH(root.FindChild("unshown"),
               "internal error: the subcommand registered as unshown is not shown in help lists");
  root.AddCommand("empty", [] { return std::make_unique<Command>("empty", "Does nothing"); });
  EXPECT_DEATH(root.FindChild("empty"),
               "internal error: the subcommand registered as empty is not shown in help lists");
}

TEST(CliSuggest, EditDistanceAndOrder) {
  EXPECT_EQ(EditDistance("pots", "posts"), 1u);
  EXPECT_EQ(EditDistance("", "abc"), 3u);
  EXPECT_EQ(EditDistance("kitten", "sitting"), 3u);
  auto root = cmd::NewRootCommand();
  root->AddCommand(NewHelpCommand());
  EXPECT_EQ(Suggestions(*root, "pos"), (std::vector<std::string>{"post-results", "posts"}));
  EXPECT_EQ(Suggestions(*root, "Media"), (std::vector<std::string>{"media"}));
  EXPECT_EQ(Suggestions(*root, "he"), (std::vector<std::string>{}));  // help is never offered
  EXPECT_EQ(Suggestions(*root, "versoin"), (std::vector<std::string>{"version"}));
}

TEST(CliOutputMode, RawOverJsonOverOutput) {
  using output::Mode;
  struct Case {
    std::vector<std::string> args;
    Mode want;
  } cases[] = {
      {{"posts", "list"}, Mode::kTable},
      {{"posts", "list", "--raw", "--json"}, Mode::kRaw},
      {{"posts", "list", "--json", "--output", "raw"}, Mode::kJSON},
      {{"posts", "list", "--output", "raw"}, Mode::kRaw},
      {{"posts", "list", "--output", "yaml"}, Mode::kTable},
      {{"posts", "list", "--output", "JSON"}, Mode::kTable},
      {{"posts", "list", "--output="}, Mode::kTable},
      {{"posts", "list", "--raw=false", "--json"}, Mode::kJSON},
  };
  for (const auto& c : cases) {
    Parsed p(c.args);
    ASSERT_TRUE(p.status());
    EXPECT_EQ(cmd::ResolveOutputMode(p.context()), c.want) << ::testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace qf::cli

namespace qf::cli {
namespace {

// The pre-run hook runs after the argument check and before the required
// options are checked; help screens and failed checks skip it.
TEST(CliExecute, PreRunHookOrder) {
  struct Case {
    std::vector<std::string> args;
    int status;
    bool hook_ran;
  } cases[] = {
      {{"posts", "get"}, 1, false},             // argument count fails first
      {{"posts", "get", "--bogus"}, 1, false},  // option error
      {{"posts", "get", "x", "--help"}, 0, false},
      {{"posts"}, 0, false},  // group shows its help
      {{}, 0, false},
      {{"posts", "create"}, 1, true},  // required options checked after the hook
      {{"version"}, 0, true},
      {{"help", "posts"}, 0, true},
  };
  for (const auto& c : cases) {
    auto root = cmd::NewRootCommand();
    std::vector<std::string> ran;
    root->pre_run = [&ran](Context& ctx) { ran.push_back(ctx.command().Path()); };
    EXPECT_EQ(Execute(*root, c.args), c.status) << ::testing::PrintToString(c.args);
    EXPECT_EQ(!ran.empty(), c.hook_ran) << ::testing::PrintToString(c.args);
  }
}

TEST(CliExecute, BuiltinInstallersRunAfterHelpAndSeeTheLine) {
  auto root = cmd::NewRootCommand();
  std::vector<std::string> seen;
  ExecuteOptions options;
  options.builtins.push_back([&seen](Command& r, const std::vector<std::string>& args) {
    EXPECT_NE(r.FindChild("help"), nullptr);
    seen = args;
    auto extra = std::make_unique<Command>("extra", "An added command");
    extra->action = [](Context&) -> Status { return Error("extra ran"); };
    r.AddCommand(std::move(extra));
  });
  EXPECT_EQ(Execute(*root, {"extra", "--json"}, options), 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"extra", "--json"}));
}

}  // namespace
}  // namespace qf::cli

namespace qf::cli {
namespace {

// The paths of a command and of every command under it, without the root's
// name.
void CollectPaths(const Command& cmd, std::vector<std::string>& out) {
  std::string path = cmd.Path();
  size_t space = path.find(' ');
  out.push_back(space == std::string::npos ? "" : path.substr(space + 1));
  for (const Command* c : cmd.Children()) CollectPaths(*c, out);
}

// Subcommands are registered by name and made when first needed; making
// each one checks that it carries the name it was registered under (the
// program aborts otherwise), and the whole tree is still there.
TEST(CliTree, EveryCommandIsMadeUnderItsRegisteredName) {
  auto root = cmd::NewRootCommand();
  std::vector<std::string> paths;
  CollectPaths(*root, paths);
  const std::vector<std::string> want = {
      "",
      "analytics",
      "analytics list",
      "analytics get",
      "analytics sync",
      "media",
      "media list",
      "media get",
      "media delete",
      "media create-upload-url",
      "media upload",
      "post-results",
      "post-results list",
      "post-results get",
      "posts",
      "posts list",
      "posts create",
      "posts get",
      "posts update",
      "posts delete",
      "configure",
      "version",
      "update",
      "social-accounts",
      "social-accounts list",
      "social-accounts get",
  };
  EXPECT_EQ(paths, want);

  InstallCompletionCommands(*root, {});
  paths.clear();
  CollectPaths(*root->FindChild("completion"), paths);
  EXPECT_EQ(paths, (std::vector<std::string>{"completion", "completion bash", "completion zsh",
                                             "completion fish", "completion powershell"}));
}

}  // namespace
}  // namespace qf::cli
