// The completion scripts in the real shells: each script, as the program
// writes it, is loaded into a non-interactive bash, zsh or fish with the
// built program on PATH as "quillforge", and the shell's completion
// machinery is asked about partial command lines.
//  - bash: COMP_WORDS, COMP_CWORD, COMP_LINE and COMP_POINT are set and the
//    function registered with `complete -F` is called; COMPREPLY is printed.
//  - zsh: compinit is loaded, the function registered for quillforge is
//    called with `words` and CURRENT set; _describe and _files are replaced
//    by functions that print what they receive.
//  - fish: `complete -C` prints what fish would offer.
//  - bash at a terminal: an interactive bash on a pseudo-terminal is typed
//    a command line and Tab, and a key bound with `bind -x` records the line
//    as it stands after the completion. Here bash itself splits the words
//    (at COMP_WORDBREAKS too) and inserts the reply.
// A stand-in program that logs its arguments and prints a set answer checks
// the words each script sends and how it treats the directive bits.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/temp_dir.h"

namespace qf::test {
namespace {

constexpr const char* kBashDriver = R"(
source "$1" || exit 3
shift
compspec=$(complete -p quillforge) || exit 4
fn=${compspec##*-F }
fn=${fn%% *}
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
COMP_LINE="${COMP_WORDS[*]}"
COMP_POINT=${#COMP_LINE}
COMPREPLY=()
"$fn" quillforge "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
for c in "${COMPREPLY[@]}"; do printf '%s\n' "$c"; done
)";

constexpr const char* kZshDriver = R"(
autoload -Uz compinit && compinit -u -C -d "$QF_ZCOMPDUMP" || exit 3
source "$1" || exit 3
shift
fn=$_comps[quillforge]
[[ -n $fn ]] || exit 4
_describe() {
  local -a lead
  while [[ $1 == -* ]]; do
    if [[ $1 == -t ]]; then shift 2; else lead+=($1); shift; fi
  done
  (( $#lead )) && print -r -- "describe options: $lead"
  print -rl -- "${(@P)2}"
  shift 2
  (( $# )) && print -r -- "compadd options: $*"
  return 0
}
_files() { print -r -- "<files>" }
words=("$@")
CURRENT=$#
$fn
)";

constexpr const char* kFishDriver = R"(
source $argv[1]; or exit 3
complete -C $argv[2]
)";

// The startup file of the interactive bash: the script, and Ctrl-X Ctrl-L
// appending the line being edited to $QF_LINE_LOG.
constexpr const char* kBashTerminalRc = R"(
PS1='$ '
bind 'set bell-style none'
source "$QF_SCRIPT" || exit 3
__qf_log_line() { printf '%s\n' "$READLINE_LINE" >> "$QF_LINE_LOG"; }
bind -x '"\C-x\C-l": __qf_log_line'
)";

// Runs `argv` on a pseudo-terminal of its own (raw mode, so that keys typed
// ahead reach the program unchanged), types `keys`, and waits for it to end
// within `timeout_seconds`. Returns the exit status, -1 when it was killed.
int RunAtTerminal(const std::vector<std::string>& argv,
                  const std::map<std::string, std::string>& env, const std::string& cwd,
                  const std::string& keys, int timeout_seconds) {
  std::vector<std::string> env_s;
  for (const auto& [k, v] : env) env_s.push_back(k + "=" + v);
  std::vector<char*> argv_p, envp;
  for (const std::string& a : argv) argv_p.push_back(const_cast<char*>(a.c_str()));
  argv_p.push_back(nullptr);
  for (std::string& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  termios raw{};
  cfmakeraw(&raw);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 200;
  int master = -1;
  pid_t pid = forkpty(&master, nullptr, &raw, &size);
  if (pid < 0) return -2;
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    execvpe(argv_p[0], argv_p.data(), envp.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  size_t written = 0;
  char buf[4096];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{master, static_cast<short>(POLLIN | (written < keys.size() ? POLLOUT : 0)), 0};
    if (poll(&p, 1, 200) <= 0) continue;
    if (p.revents & POLLOUT) {
      ssize_t n = write(master, keys.data() + written, keys.size() - written);
      if (n > 0) written += static_cast<size_t>(n);
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      // What the terminal shows is not needed; reading it keeps bash from
      // blocking on a full terminal. EIO: bash has closed the terminal.
      ssize_t n = read(master, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
  }
  close(master);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// The words of a command line as the shell splits it at spaces; a trailing
// space leaves an empty word under the cursor.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> out{""};
  for (char c : line) {
    if (c == ' ') {
      out.emplace_back();
    } else {
      out.back() += c;
    }
  }
  return out;
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

class ShellCompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestingWindowsProgram() || std::getenv("QUILLFORGE_TEST_LAUNCHER") != nullptr) {
      GTEST_SKIP() << "the shells run the Linux program";
    }
    bin_ = home_.File("bin");
    fake_bin_ = home_.File("fake");
    work_ = home_.File("work");
    ASSERT_EQ(mkdir(bin_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(fake_bin_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(work_.c_str(), 0755), 0);
    ASSERT_EQ(symlink(ProgramCommand().back().c_str(), (bin_ + "/quillforge").c_str()), 0);
    WriteFileOrDie(fake_bin_ + "/quillforge",
                   "#!/bin/sh\nprintf '%s|' \"$@\" > \"$QF_FAKE_LOG\"\n"
                   "printf '%b' \"$QF_FAKE_ANSWER\"\n");
    ASSERT_EQ(chmod((fake_bin_ + "/quillforge").c_str(), 0755), 0);
    WriteFileOrDie(work_ + "/notes.txt", "");
  }

  // The script as `quillforge completion <shell>` writes it, saved to a file.
  std::string Script(const std::string& shell, bool descriptions = true) {
    std::vector<std::string> args = {"completion", shell};
    if (!descriptions) args.push_back("--no-descriptions");
    ProcResult r = RunProgram(args, {{"HOME", home_.path()}});
    EXPECT_EQ(r.status, 0);
    std::string path = home_.File(shell + (descriptions ? ".desc" : ".nodesc"));
    WriteFileOrDie(path, r.out);
    return path;
  }

  // Asks `shell` for the completions of `line`, with the real program on
  // PATH, or with the stand-in answering `fake_answer` when that is set.
  ProcResult Ask(const std::string& shell, const std::string& script, const std::string& line,
                 const char* fake_answer = nullptr) {
    return Ask(shell, script, Words(line), fake_answer);
  }
  // The same with the words given as the shell holds them (quotes included).
  ProcResult Ask(const std::string& shell, const std::string& script,
                 const std::vector<std::string>& words, const char* fake_answer) {
    std::string line;
    for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
    RunOptions o;
    const char* path = std::getenv("PATH");
    o.env["PATH"] = (fake_answer ? fake_bin_ : bin_) + ":" + (path ? path : "/usr/bin:/bin");
    o.env["HOME"] = home_.path();
    o.env["XDG_CONFIG_HOME"] = home_.File("config");
    o.env["XDG_DATA_HOME"] = home_.File("data");
    o.env["QF_FAKE_LOG"] = home_.File("fake.log");
    // compinit's scan of every completion function is written to this file
    // by the first zsh of a test and read back by the others: the scan
    // alone takes seconds.
    o.env["QF_ZCOMPDUMP"] = home_.File("zcompdump");
    if (fake_answer) o.env["QF_FAKE_ANSWER"] = fake_answer;
    o.cwd = work_;
    o.timeout_seconds = 30;
    std::vector<std::string> argv;
    if (shell == "bash") {
      argv = {"bash", "--norc", "--noprofile", "-c", kBashDriver, "driver", script};
    } else if (shell == "zsh") {
      argv = {"zsh", "-f", "-c", kZshDriver, "driver", script};
    } else {
      argv = {"fish", "--no-config", "-c", kFishDriver, script, line};
    }
    if (shell != "fish") {
      for (const std::string& w : words) argv.push_back(w);
    }
    return RunCommand(argv, o);
  }

  // The candidate lines of the program's own answer for `line`.
  std::vector<std::string> ProgramAnswer(const std::string& line) {
    std::vector<std::string> words = Words(line);
    words[0] = "__complete";
    std::vector<std::string> lines = SplitLines(RunProgram(words, {{"HOME", home_.path()}}).out);
    EXPECT_FALSE(lines.empty());
    if (!lines.empty()) lines.pop_back();  // the directive
    return lines;
  }

  std::string FakeLog() { return ReadFileOrDie(home_.File("fake.log")); }

  // Types `typed` and Tab into an interactive bash that loaded `script`,
  // with the real program on PATH or the stand-in answering `fake_answer`.
  // Returns the command line as it stands after the completion.
  std::string TabInBash(const std::string& script, const std::string& typed,
                        const char* fake_answer) {
    const std::string rc = home_.File("bashrc"), log = home_.File("line.log");
    WriteFileOrDie(rc, kBashTerminalRc);
    WriteFileOrDie(log, "");
    std::map<std::string, std::string> env;
    const char* path = std::getenv("PATH");
    env["PATH"] = (fake_answer ? fake_bin_ : bin_) + ":" + (path ? path : "/usr/bin:/bin");
    env["HOME"] = home_.path();
    env["TERM"] = "dumb";
    env["INPUTRC"] = "/dev/null";
    env["XDG_CONFIG_HOME"] = home_.File("config");
    env["QF_SCRIPT"] = script;
    env["QF_LINE_LOG"] = log;
    env["QF_FAKE_LOG"] = home_.File("fake.log");
    if (fake_answer) env["QF_FAKE_ANSWER"] = fake_answer;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}) {
      if (const char* v = std::getenv(name)) env[name] = v;
    }
    // Tab, Ctrl-X Ctrl-L to record the line, Ctrl-U to clear it, then exit.
    const std::string keys = typed + "\t\x18\x0c\x15" + std::string("exit\n");
    int status = RunAtTerminal({"bash", "--noprofile", "--rcfile", rc, "-i"}, env, work_, keys, 30);
    EXPECT_EQ(status, 0) << typed;
    std::string line = ReadFileOrDie(log);
    if (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
  }

  TempDir home_;
  std::string bin_, fake_bin_, work_;
};

struct LineCase {
  std::string line;
  std::vector<std::string> names;
};

const LineCase kLines[] = {
    {"quillforge po", {"post-results", "posts"}},
    {"quillforge posts ", {"create", "delete", "get", "list", "update"}},
    {"quillforge completion ", {"bash", "fish", "powershell", "zsh"}},
    {"quillforge posts list --pl", {"--platform"}},
    {"quillforge posts list --all --st", {"--status"}},
    {"quillforge --output json po", {"post-results", "posts"}},
    {"quillforge posts create --caption x --ca", {}},
    {"quillforge posts create --media m --me", {"--media", "--media-file", "--media-url"}},
    {"quillforge posts list -- --p", {}},
    {"quillforge posts list --platform x -- ", {}},
    {"quillforge posts list --platform ", {}},
    {"quillforge posts get x ", {}},
};

TEST_F(ShellCompletionTest, BashOffersTheWords) {
  const std::string script = Script("bash");
  for (const LineCase& c : kLines) {
    ProcResult r = Ask("bash", script, c.line);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, JoinLines(c.names)) << c.line;
  }
}

TEST_F(ShellCompletionTest, ZshOffersWordsWithDescriptions) {
  const std::string script = Script("zsh");
  for (const LineCase& c : kLines) {
    std::vector<std::string> want;
    for (const std::string& l : ProgramAnswer(c.line)) {
      std::string z = l;
      z.replace(z.find('\t'), 1, ":");
      want.push_back(z);
    }
    std::vector<std::string> names;
    for (const std::string& l : want) names.push_back(l.substr(0, l.find(':')));
    EXPECT_EQ(names, c.names) << c.line;

    ProcResult r = Ask("zsh", script, c.line);
    EXPECT_EQ(r.err, "") << c.line;
    EXPECT_EQ(r.status, c.names.empty() ? 1 : 0) << c.line;
    EXPECT_EQ(r.out, JoinLines(want)) << c.line;
  }
}

TEST_F(ShellCompletionTest, FishOffersWordsWithDescriptions) {
  const std::string script = Script("fish");
  for (const LineCase& c : kLines) {
    std::vector<std::string> want = ProgramAnswer(c.line);
    std::vector<std::string> names;
    for (const std::string& l : want) names.push_back(l.substr(0, l.find('\t')));
    EXPECT_EQ(names, c.names) << c.line;

    ProcResult r = Ask("fish", script, c.line);
    EXPECT_EQ(r.status, 0) << c.line << "\n" << r.err;
    EXPECT_EQ(r.out, JoinLines(want)) << c.line;
  }
}

TEST_F(ShellCompletionTest, ScriptsWithoutDescriptions) {
  for (const char* shell : {"zsh", "fish", "bash"}) {
    ProcResult r = Ask(shell, Script(shell, false), "quillforge posts list --st");
    EXPECT_EQ(r.out, "--status\n") << shell;
  }
}

// The words each script hands to the program: the ones after the program's
// name up to the cursor, the word under it last even when empty (bash at a
// terminal, which splits words at "=" and ":" too, is below).
TEST_F(ShellCompletionTest, WordsSentToTheProgram) {
  struct Case {
    const char* shell;
    std::vector<std::string> words;
    std::string log;
  } cases[] = {
      {"bash", {"quillforge", "posts", ""}, "__complete|posts||"},
      {"zsh", {"quillforge", "posts", ""}, "__complete|posts||"},
      {"zsh", {"quillforge", "'a b'", "\"c\\\"\"", "p"}, "__complete|a b|c\"|p|"},
      {"fish", {"quillforge", "posts", ""}, "__complete|posts||"},
      {"fish", {"quillforge", "'a b'", "po"}, "__complete|a b|po|"},
  };
  for (const Case& c : cases) {
    ProcResult r = Ask(c.shell, Script(c.shell), c.words, "x\\n:4\\n");
    EXPECT_EQ(r.status, 0) << c.shell << " " << ::testing::PrintToString(c.words) << "\n" << r.err;
    EXPECT_EQ(FakeLog(), c.log) << c.shell << " " << ::testing::PrintToString(c.words);
  }
}

// Error: nothing, even with candidates. Default with no candidates: the
// file names of the current folder. No space: zsh is told so.
TEST_F(ShellCompletionTest, Directives) {
  struct Case {
    const char* shell;
    const char* answer;
    std::string want;
  } cases[] = {
      {"bash", "posts\\n:1\\n", ""},
      {"bash", ":0\\n", "notes.txt\n"},
      {"bash", ":4\\n", ""},
      {"bash", "nothing here\\n", ""},
      {"zsh", "posts\\tabout\\n:1\\n", ""},
      {"zsh", ":0\\n", "<files>\n"},
      {"zsh", ":4\\n", ""},
      {"zsh", "posts\\tabout\\n:2\\n", "posts:about\ncompadd options: -S \n"},
      {"zsh", "b\\na\\n:8\\n", "describe options: -V\nb\na\n"},
      {"fish", "posts\\tabout\\n:1\\n", ""},
      {"fish", ":0\\n", "notes.txt\n"},
      {"fish", ":4\\n", ""},
  };
  for (const Case& c : cases) {
    ProcResult r = Ask(c.shell, Script(c.shell), "quillforge no", c.answer);
    EXPECT_EQ(r.out, c.want) << c.shell << " " << c.answer;
  }
}

// The file of media upload and of --media-file are the shell's file names;
// --mime-type offers the types the program knows.
TEST_F(ShellCompletionTest, FileNamesAndMimeTypes) {
  WriteFileOrDie(work_ + "/photo.jpg", "");
  struct Case {
    std::string line;
    std::string bash, zsh, fish;  // what each offers
  } cases[] = {
      {"quillforge media upload ph", "photo.jpg\n", "<files>\n", "photo.jpg\n"},
      {"quillforge posts create --media-file ph", "photo.jpg\n", "<files>\n", "photo.jpg\n"},
      {"quillforge media upload photo.jpg --mime-type video/q", "video/quicktime\n",
       "video/quicktime\n", "video/quicktime\n"},
      // One file only; an identifier is no file.
      {"quillforge media upload photo.jpg ", "", "", ""},
      {"quillforge media get ph", "", "", ""},
  };
  for (const char* shell : {"bash", "zsh", "fish"}) {
    const std::string script = Script(shell);
    for (const Case& c : cases) {
      ProcResult r = Ask(shell, script, c.line);
      const std::string& want = std::string(shell) == "bash"  ? c.bash
                                : std::string(shell) == "zsh" ? c.zsh
                                                              : c.fish;
      EXPECT_EQ(r.out, want) << shell << ": " << c.line << "\n" << r.err;
    }
  }
  EXPECT_EQ(TabInBash(Script("bash"), "quillforge media upload --mime-type=image/j", nullptr),
            "quillforge media upload --mime-type=image/jpeg ");
  EXPECT_EQ(TabInBash(Script("bash"), "quillforge media upload pho", nullptr),
            "quillforge media upload photo.jpg ");
}

// Bash at a terminal splits words at the characters of COMP_WORDBREAKS as
// well ("--base-url=http://h:1" comes in pieces): the program still gets the
// words as typed, and the reply is inserted in place of the piece after the
// last ":" or "=" only. Words that blanks separate stay apart.
TEST_F(ShellCompletionTest, BashAtATerminalWithColonsAndEquals) {
  struct Case {
    std::string typed;
    const char* fake_answer;  // nullptr: the real program
    std::string line;         // after Tab
    std::string log;          // the stand-in's arguments
  } cases[] = {
      {"quillforge --base-url https://api.example.com po", nullptr,
       "quillforge --base-url https://api.example.com post", ""},
      {"quillforge --base-url=http://127.0.0.1:8080 posts l", nullptr,
       "quillforge --base-url=http://127.0.0.1:8080 posts list ", ""},
      {"quillforge --output=json posts li", nullptr, "quillforge --output=json posts list ", ""},
      {"quillforge posts list --st", nullptr, "quillforge posts list --status ", ""},
      {"quillforge x a:b:c", "a:b:cd\\n:4\\n", "quillforge x a:b:cd ", "__complete|x|a:b:c|"},
      {"quillforge posts list --platform=tw", "--platform=twitter\\n:4\\n",
       "quillforge posts list --platform=twitter ", "__complete|posts|list|--platform=tw|"},
      {"quillforge posts list --platform=", "--platform=x\\n:4\\n",
       "quillforge posts list --platform=x ", "__complete|posts|list|--platform=|"},
      {"quillforge posts a : b", "bc\\n:4\\n", "quillforge posts a : bc ",
       "__complete|posts|a|:|b|"},
  };
  const std::string script = Script("bash");
  for (const Case& c : cases) {
    EXPECT_EQ(TabInBash(script, c.typed, c.fake_answer), c.line) << c.typed;
    if (c.fake_answer) {
      EXPECT_EQ(FakeLog(), c.log) << c.typed;
    }
  }
}

}  // namespace
}  // namespace qf::test
