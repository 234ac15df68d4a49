#pragma once
// A virtual sound card for tests that play through ALSA or talk to JACK.
//
// `VirtualCard::start` launches `jackd -n NAME --no-realtime -d dummy -r 48000 -p 128`
// under a name no other test run uses, waits until clients can connect, and stops the
// server again when the card goes away. The project's ALSA configuration
// (tests/support/alsa/virtual-card.conf) routes the default PCM through a WAV recorder
// into that server, whose dummy driver consumes periods at the real rate:
//
//   auto card = test_support::VirtualCard::start();
//   if (!card) GTEST_SKIP() << card.error();   // jackd missing; any other failure fails
//   (*card)->apply_environment();              // this process now plays on the card
//   ... play ...
//   const auto wav = (*card)->read_recording();  // everything played (a WAV file)
//
// `environment` gives the same variables for a child process (JACK_DEFAULT_SERVER,
// ALSA_CONFIG_PATH, VELMORA_ALSA_FILE and VELMORA_ALSA_DEVICE) as "NAME=value" entries. `kill` makes the server
// vanish the way a crashed sound server does and `restart` brings it back under the same
// name. Each card has its own scratch folder (the WAV file and the server's log), removed
// with the card. Shell and page tests use tests/support/virtual-card, which does the same.
//
// JACK keeps a registry of at most eight servers per machine; a ninth refuses to start
// ("Too many servers already active"). Tests running in parallel therefore take one of
// `kServerSlots` slots first: a lock file under /tmp held (flock) for the card's life and
// released by the kernel if the test dies. A server that still finds the registry full
// (servers of other programs) is started again after a pause.
#include <fcntl.h>
#include <sys/file.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wav.hpp"

extern char** environ;

namespace velmora::test_support {

// What the card's default PCM offers a program (see the configuration file).
enum class CardDevice {
  Any,      // every format, rate and channel count, converted
  Float32,  // 32-bit float, 48000 Hz, stereo only
  Int16,    // linear integer formats only: a program preferring float gets 16-bit
};

inline const char* card_device_name(CardDevice device) {
  switch (device) {
    case CardDevice::Float32:
      return "f32";
    case CardDevice::Int16:
      return "s16";
    case CardDevice::Any:
      break;
  }
  return "any";
}

// The full path of a program on PATH, or nothing.
inline std::optional<std::filesystem::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

class VirtualCard {
 public:
  // The project's ALSA configuration of the card.
  static std::filesystem::path config_path() {
    return std::filesystem::path(VELMORA_SOURCE_DIR) / "tests" / "support" / "alsa" / "virtual-card.conf";
  }

  // A running server under a fresh name. The error says why not; it begins "jackd is
  // not installed" when the server program is missing (tests may skip then).
  static std::expected<std::unique_ptr<VirtualCard>, std::string> start() {
    if (!find_program("jackd") || !find_program("jack_wait")) {
      return std::unexpected(std::string("jackd is not installed (Debian package jackd2)"));
    }
    static std::atomic<int> counter{0};
    const std::string name = "velmora-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    std::string folder_template = (std::filesystem::temp_directory_path() / "velmora-card-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
      return std::unexpected(std::string("could not create a scratch folder for the card"));
    }
    std::unique_ptr<VirtualCard> card(new VirtualCard(name, folder_template));
    if (auto slot = card->take_slot(); !slot) return std::unexpected(slot.error());
    if (auto started = card->launch(); !started) return std::unexpected(started.error());
    return card;
  }

  VirtualCard(const VirtualCard&) = delete;
  VirtualCard& operator=(const VirtualCard&) = delete;
  ~VirtualCard() {
    stop();
    // JACK's registry of servers frees the entry of a server that was killed only when a
    // server of the same name registers again; under a name no one will use again it
    // would stay taken for good, and after eight of them no server starts on this
    // machine. So a card whose server was killed starts it once more and stops it.
    if (left_registry_entry_ && launch_once()) stop();
    if (slot_fd_ >= 0) ::close(slot_fd_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  // Servers of this project's tests that may run at once (JACK allows eight in all).
  static constexpr int kServerSlots = 6;

  const std::string& server_name() const { return name_; }
  // Where the card records what is played (written by the ALSA `file` plugin).
  std::filesystem::path wav_path() const { return folder_ / "played.wav"; }
  const std::filesystem::path& folder() const { return folder_; }
  bool running() const { return pid_ > 0; }

  // What has been played on the card so far (32-bit data is float: the server's own
  // format).
  std::expected<Wav, std::string> read_recording() const { return read_wav(wav_path(), WavLabel::Int32IsFloat); }

  // The variables a program needs to play on this card, as "NAME=value" entries (the
  // form support/run_program.hpp and support/child_process.hpp take).
  std::vector<std::string> environment(CardDevice device = CardDevice::Any) const {
    return {"JACK_DEFAULT_SERVER=" + name_, "ALSA_CONFIG_PATH=" + config_path().string(),
            "VELMORA_ALSA_FILE=" + wav_path().string(), std::string("VELMORA_ALSA_DEVICE=") + card_device_name(device)};
  }

  // Sets those variables in this process (ALSA rereads its configuration when the
  // path changes).
  void apply_environment(CardDevice device = CardDevice::Any) const {
    for (const std::string& entry : environment(device)) {
      const auto eq = entry.find('=');
      ::setenv(entry.substr(0, eq).c_str(), entry.substr(eq + 1).c_str(), 1);
    }
  }

  // Stops the server cleanly (SIGTERM, then SIGKILL after 5 s) and waits for it.
  void stop() { end(SIGTERM); }

  // Makes the server vanish at once, as a crash would.
  void kill() { end(SIGKILL); }

  // Starts the server again under the same name.
  std::expected<void, std::string> restart() {
    stop();
    return launch();
  }

  // The server's output so far (for failure messages).
  std::string log() const {
    std::ifstream in(folder_ / "jackd.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  VirtualCard(std::string name, std::filesystem::path folder) : name_(std::move(name)), folder_(std::move(folder)) {}

  // True when a client can connect to the server.
  bool answers() const {
    const std::string command = "jack_wait -s '" + name_ + "' -c 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::string out;
    char buffer[128];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
    ::pclose(pipe);
    return out.rfind("running", 0) == 0;
  }

  // Waits (up to ten minutes) for one of the server slots and keeps it.
  std::expected<void, std::string> take_slot() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (int slot = 0; slot < kServerSlots; ++slot) {
        const std::string path = "/tmp/velmora-jack-slot-" + std::to_string(slot) + ".lock";
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
          slot_fd_ = fd;
          return {};
        }
        ::close(fd);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return std::unexpected(std::string("no JACK server slot became free within ten minutes"));
  }

  // Starts the server, again after a pause while JACK's registry is full of other servers.
  std::expected<void, std::string> launch() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    for (;;) {
      auto started = launch_once();
      if (started || std::chrono::steady_clock::now() >= deadline ||
          started.error().find("Too many servers") == std::string::npos) {
        return started;
      }
      std::error_code ignored;
      std::filesystem::remove(folder_ / "jackd.log", ignored);
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  }

  std::expected<void, std::string> launch_once() {
    const std::string log_path = (folder_ / "jackd.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> args = {"jackd", "-n", name_, "--no-realtime", "-d", "dummy", "-r", "48000", "-p", "128"};
    // A test that crashes never runs the card's destructor: through setpriv (util-linux)
    // the server gets SIGTERM when the thread that started it ends, instead of running on.
    if (find_program("setpriv")) args.insert(args.begin(), {"setpriv", "--pdeathsig", "TERM"});
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return std::unexpected("could not start jackd: " + std::to_string(spawned));
    pid_ = pid;
    // A loaded machine can take a while; a server that exits early has failed.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return std::unexpected("jackd " + name_ + " exited while starting:\n" + log());
      }
      if (answers()) {
        left_registry_entry_ = false;
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    stop();
    return std::unexpected("jackd " + name_ + " did not answer within 30 s:\n" + log());
  }

  void end(int signal) {
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) left_registry_entry_ = true;
    pid_ = -1;
    // A killed server, and clients that were connected when it went, leave their socket
    // and semaphores behind; without them the name can be used again.
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm", ignored)) {
      const std::string file = entry.path().filename().string();
      if (file.starts_with("jack_" + name_ + "_") ||
          (file.starts_with("jack_sem.") && file.find("_" + name_ + "_") != std::string::npos)) {
        std::filesystem::remove(entry.path(), ignored);
      }
    }
  }

  std::string name_;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  // The server was killed, so JACK's registry still holds its entry.
  bool left_registry_entry_ = false;
  int slot_fd_ = -1;
};

}  // namespace velmora::test_support
