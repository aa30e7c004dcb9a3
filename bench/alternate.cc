// Times short commands run one after the other in turn, round after round,
// so that each run of one command has a run of every other beside it: the
// start-up benchmark's way to compare programs whose difference is smaller
// than this VM's drift over the seconds hyperfine spends on one command.
// Each command is started with posix_spawn, its output thrown away, and
// waited for (a command that fails stops the run); prints each command's median, minimum and
// maximum wall time and its median's ratio to the first command's.
//
// usage: alternate ROUNDS 'program arg ...' ...   ('' stands for an empty
// argument; arguments are split at spaces)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
  if (argc < 3 || std::atoi(argv[1]) <= 0) {
    std::fprintf(stderr, "usage: alternate ROUNDS 'program arg ...' ...\n");
    return 2;
  }
  const int rounds = std::atoi(argv[1]);
  std::vector<std::vector<std::string>> commands;
  for (int i = 2; i < argc; ++i) {
    std::vector<std::string> words;
    std::string text = argv[i];
    for (size_t at = 0; at <= text.size();) {
      size_t end = text.find(' ', at);
      if (end == std::string::npos) end = text.size();
      std::string word = text.substr(at, end - at);
      if (!word.empty()) words.push_back(word == "''" ? "" : word);
      at = end + 1;
    }
    commands.push_back(words);
  }
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::vector<double>> ms(commands.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t c = 0; c < commands.size(); ++c) {
      std::vector<char*> args;
      for (std::string& w : commands[c]) args.push_back(w.data());
      args.push_back(nullptr);
      const auto start = std::chrono::steady_clock::now();
      pid_t pid;
      if (posix_spawn(&pid, args[0], &quiet, nullptr, args.data(), environ) != 0) {
        std::fprintf(stderr, "cannot start %s\n", args[0]);
        return 1;
      }
      int status = 0;
      if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[2 + c]);
        return 1;
      }
      ms[c].push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  double first = 0;
  for (size_t c = 0; c < commands.size(); ++c) {
    std::sort(ms[c].begin(), ms[c].end());
    const double median = ms[c][ms[c].size() / 2];
    if (c == 0) first = median;
    std::printf("%-48s median %.3f ms  min %.3f ms  max %.3f ms  ratio %.3f\n", argv[2 + c], median,
                ms[c][0], ms[c].back(), median / first);
  }
  return 0;
}
