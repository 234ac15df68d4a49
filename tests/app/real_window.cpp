// The application in a real window: run under a virtual X display (ctest starts this
// test through `xvfb-run -a`) with a private data folder and the virtual sound card.
//
// The window's address is read from WebKit's own remote inspector (the web view lists
// its pages with their addresses at WEBKIT_INSPECTOR_HTTP_SERVER), so the test sees what
// the window shows: the studio page with the launch's token, or the start-up page with
// the reason of a failed start. Screenshots of the whole display are kept in the test's
// working directory (app_real_window_*.png) for people to look at.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <thread>

#include "app_support.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/virtual_card.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test_support::ChildProcess;
using testing::ScratchFolder;

std::uint16_t free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The addresses of the pages the web view lists, or nothing while it does not answer.
std::vector<std::string> window_addresses(std::uint16_t inspector) {
  test_support::HttpClient client(inspector);
  if (!client.connected()) return {};
  client.send(test_support::http_request("GET", "/", {"Host: 127.0.0.1:" + std::to_string(inspector), "Connection: close"}));
  const auto text = client.read_until_closed(5s).value_or("");
  std::vector<std::string> out;
  const std::string_view open = "<div class=\"targeturl\">";
  for (auto at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
    const auto start = at + open.size();
    out.push_back(text.substr(start, text.find('<', start) - start));
  }
  return out;
}

// The studio's port when `address` is its page with a token of 64 hexadecimal digits.
std::optional<std::uint16_t> studio_port(const std::string& address) {
  const std::string_view prefix = "http://127.0.0.1:";
  if (!address.starts_with(prefix)) return std::nullopt;
  const auto slash = address.find("/?token=", prefix.size());
  if (slash == std::string::npos || slash == prefix.size() || slash > prefix.size() + 5) return std::nullopt;
  const std::string port = address.substr(prefix.size(), slash - prefix.size());
  const std::string token = address.substr(slash + 8);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  const auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
  if (!std::ranges::all_of(port, digit) || token.size() != 64 || !std::ranges::all_of(token, hex)) return std::nullopt;
  return static_cast<std::uint16_t>(std::stoi(port));
}

// True when a connection from another socket to 127.0.0.1:port is established.
bool connected_to(std::uint16_t port) {
  std::ifstream tcp("/proc/net/tcp");
  std::string line;
  std::getline(tcp, line);
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, "0100007F:%04X", port);
  while (std::getline(tcp, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state;
    fields >> slot >> local >> remote >> state;
    if (remote == wanted && state == "01") return true;
  }
  return false;
}

// Kilobytes of resident memory of a process.
long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The whole display as a PNG; the number of distinct colours in it (0 when it failed).
long screenshot(const fs::path& path) {
  const std::string take = "import -window root '" + path.string() + "' 2>/dev/null";
  if (std::system(take.c_str()) != 0) return 0;
  const std::string count = "convert '" + path.string() + "' -format '%k' info: 2>/dev/null";
  FILE* pipe = ::popen(count.c_str(), "r");
  if (pipe == nullptr) return 0;
  char text[64] = {};
  const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
  ::pclose(pipe);
  return read ? std::atol(text) : 0;
}

// A screenshot once the display shows more than a plain colour (within a minute).
long screenshot_when_drawn(const fs::path& path) {
  const auto deadline = Clock::now() + 60s;
  long colours = 0;
  while ((colours = screenshot(path)) <= 16 && Clock::now() < deadline) std::this_thread::sleep_for(500ms);
  return colours;
}

class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display: ctest runs this test under xvfb-run -a";
    // The sanitizers' leak check counts what GTK and WebKit keep for the life of the
    // process; the program is covered by the unit tests there.
    if (std::getenv("VELMORA_SANITIZED") != nullptr) GTEST_SKIP() << "not in the sanitizer build";
    if (!test_support::find_program("import")) GTEST_SKIP() << "ImageMagick's import is not installed";
    auto card = test_support::VirtualCard::start();
    if (!card) {
      ASSERT_TRUE(card.error().starts_with("jackd is not installed")) << card.error();
      GTEST_SKIP() << card.error();
    }
    card_ = std::move(*card);
    inspector_ = free_port();
  }

  std::unique_ptr<ChildProcess> launch(std::vector<std::string> extra = {}) {
    std::vector<std::string> environment = card_->environment();
    // A data folder of its own (the font and web caches stay where they are: building
    // them again takes long).
    environment.push_back("XDG_DATA_HOME=" + (home_.path / "data").string());
    environment.push_back("WEBKIT_INSPECTOR_HTTP_SERVER=127.0.0.1:" + std::to_string(inspector_));
    // xdg-open is never reached in these runs; a browser must not start if it were.
    environment.push_back("BROWSER=true");
    environment.insert(environment.end(), extra.begin(), extra.end());
    started_ = Clock::now();
    return ChildProcess::spawn({VELMORA_APP_BINARY}, environment);
  }

  // The first address of the window that matches, within a minute.
  template <class Wanted>
  std::optional<std::string> wait_for_address(Wanted&& wanted, ChildProcess& app) {
    const auto deadline = Clock::now() + 60s;
    std::vector<std::string> seen;
    while (Clock::now() < deadline && !app.finished()) {
      seen = window_addresses(inspector_);
      for (const auto& address : seen) {
        if (wanted(address)) return address;
      }
      std::this_thread::sleep_for(20ms);
    }
    for (const auto& address : seen) ADD_FAILURE() << "the window shows " << address;
    return std::nullopt;
  }

  double seconds_since_start() const { return std::chrono::duration<double>(Clock::now() - started_).count(); }

  ScratchFolder home_;
  std::unique_ptr<test_support::VirtualCard> card_;
  std::uint16_t inspector_ = 0;
  Clock::time_point started_;
};

TEST_F(RealWindow, ReachesTheStudioWithItsTokenAndEndsOnSigtermWithTheTimingSummary) {
  auto app = launch();
  ASSERT_NE(app, nullptr);
  const auto address = wait_for_address([](const std::string& a) { return studio_port(a).has_value(); }, *app);
  ASSERT_TRUE(address.has_value()) << app->err();
  const double at_address = seconds_since_start();
  const std::uint16_t port = *studio_port(*address);
  const auto deadline = Clock::now() + 30s;
  while (!connected_to(port) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(connected_to(port)) << "the web view never connected to the studio";
  const double at_page = seconds_since_start();

  // The first run wrote the built-in instrument into the data folder.
  EXPECT_TRUE(fs::exists(home_.path / "data" / "org.velmora.Velmora" / "meu-piano.piano.json"));

  // The page draws itself (its scripts take a while on a busy machine).
  const long colours = screenshot_when_drawn("app_real_window_studio.png");
  EXPECT_GT(colours, 16) << "the screenshot is blank";
  std::this_thread::sleep_for(3s);
  screenshot("app_real_window_studio.png");  // the page further along, for people
  const long rss = resident_kb(app->pid());
  std::printf("start-up: studio address in the window after %.3f s, page requested after %.3f s; "
              "resident memory of velmora-app with the page up: %ld kB\n",
              at_address, at_page, rss);
  RecordProperty("startup_ms", static_cast<int>(at_page * 1000));
  RecordProperty("rss_kb", static_cast<int>(rss));

  app->signal(SIGTERM);
  const auto result = app->wait(30s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << app->err();
  EXPECT_NE(app->err().find("velmora-app: callback timing (microseconds): p50="), std::string::npos) << app->err();
}

TEST_F(RealWindow, WithoutADefaultSoundDeviceTheStartUpPageShowsWhyUntilTheWindowIsClosed) {
  const fs::path config = home_.path / "no-default-device.conf";
  std::ofstream(config) << "# no devices at all\n";
  auto app = launch({"ALSA_CONFIG_PATH=" + config.string()});
  ASSERT_NE(app, nullptr);
  const auto address = wait_for_address(
      [](const std::string& a) {
        return a.starts_with("velmora://app/index.html#error=could%20not%20open%20the%20sound%20output");
      },
      *app);
  ASSERT_TRUE(address.has_value()) << app->err();

  const long colours = screenshot_when_drawn("app_real_window_failed.png");
  std::this_thread::sleep_for(1s);
  EXPECT_FALSE(app->finished()) << "the application ended by itself";
  EXPECT_GT(colours, 16) << "the screenshot is blank";

  app->signal(SIGINT);
  const auto result = app->wait(30s);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << app->err();
}

}  // namespace
}  // namespace velmora::app
