#pragma once
// A program running in the background while a test talks to it: started with extra
// environment entries ("NAME=value"), its standard output and error collected into files
// of a scratch folder that the test can read at any moment, signalled, and waited for
// with a time limit. (Programs that simply run to their end: support/run_program.hpp.)
//
//   auto child = ChildProcess::spawn({binary, "play"}, card.environment());
//   child->wait_for_output("connected", std::chrono::seconds(20));
//   child->signal(SIGINT);
//   const auto result = child->wait(std::chrono::seconds(10));
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace velmora::test_support {

struct ChildResult {
  int exit_code = -1;      // the exit status, or -1 when ended by a signal
  int signal = 0;          // the signal that ended it, or 0
  bool timed_out = false;  // killed because it ran too long
  std::string out;
  std::string err;
};

class ChildProcess {
 public:
  // Starts `argv` (argv[0] searched on PATH) with this process's environment plus the
  // "NAME=value" entries of `extra` (which win), standard input from /dev/null.
  static std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& argv,
                                             const std::vector<std::string>& extra = {}) {
    std::string folder = (std::filesystem::temp_directory_path() / "velmora-child-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) return nullptr;
    std::unique_ptr<ChildProcess> child(new ChildProcess(folder));

    std::map<std::string, std::string> variables;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const auto eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const std::string& entry : extra) {
      const auto eq = entry.find('=');
      if (eq != std::string::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    std::vector<std::string> env_strings;
    for (const auto& [key, value] : variables) env_strings.push_back(key + "=" + value);
    std::vector<char*> envp;
    for (std::string& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argvp;
    for (std::string& s : args) argvp.push_back(s.data());
    argvp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, child->out_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, child->err_path().c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argvp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return nullptr;
    child->pid_ = pid;
    return child;
  }

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  pid_t pid() const { return pid_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  std::string out() const { return read(out_path()); }
  std::string err() const { return read(err_path()); }

  // Waits until the standard output (or error, with `from_err`) holds `text`; false
  // when the time runs out or the program ends first.
  bool wait_for_output(const std::string& text, std::chrono::milliseconds timeout, bool from_err = false) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if ((from_err ? err() : out()).find(text) != std::string::npos) return true;
      if (finished()) return (from_err ? err() : out()).find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // True once the program has ended (its status is kept for `wait`).
  bool finished() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      record(status);
      return true;
    }
    return false;
  }

  // Waits for the program to end; kills it after `timeout`.
  ChildResult wait(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    bool timed_out = false;
    while (!finished()) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        timed_out = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ChildResult result = result_;
    result.timed_out = timed_out;
    result.out = out();
    result.err = err();
    return result;
  }

 private:
  explicit ChildProcess(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path out_path() const { return folder_ / "stdout"; }
  std::filesystem::path err_path() const { return folder_ / "stderr"; }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  void record(int status) {
    if (WIFEXITED(status)) result_.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result_.signal = WTERMSIG(status);
    pid_ = -1;
  }

  std::filesystem::path folder_;
  pid_t pid_ = -1;
  ChildResult result_;
};

}  // namespace velmora::test_support
