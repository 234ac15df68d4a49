// The running studio: opening it in order, its failures with their context, the port it
// takes, and the control loop carrying a page's edit into the engine until it is told to
// stop.
#include "studio/live_session.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "studio/default_instrument.hpp"
#include "studio/error.hpp"
#include "support/http_client.hpp"
#include "support/virtual_card.hpp"

namespace velmora::studio {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::http_request;
using test_support::HttpClient;
using test_support::VirtualCard;

struct ScratchFolder {
  fs::path path;
  ScratchFolder() {
    std::string name = (fs::temp_directory_path() / "velmora-session-XXXXXX").string();
    // mkdtemp creates a uniquely named directory by overwriting the XXXXXX in place, which is why
    // it is given the writable buffer of a std::string.
    path = ::mkdtemp(name.data());
  }
  ~ScratchFolder() { fs::remove_all(path); }
  fs::path write(const std::string& name, std::string_view text) const {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(path / name) << text;
    return path / name;
  }
};

// A listening socket on 127.0.0.1 at a port the system chose, held while it lives.
struct HeldPort {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  std::uint16_t port = 0;
  HeldPort() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is left 0 so the system picks one; getsockname reads the chosen port back.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      // If any of bind, listen or getsockname fails, port stays 0, which the tests reject with
      // ASSERT_NE.
      port = ntohs(address.sin_port);
    }
  }
  ~HeldPort() { ::close(fd); }
};

std::uint16_t port_of(const std::string& url) {
  const auto colon = url.rfind(':');
  return static_cast<std::uint16_t>(std::stoi(url.substr(colon + 1)));
}

TEST(LiveSession, FailsToLoadWithTheFileAndItsCauseBeforeTouchingTheSound) {
  const ScratchFolder folder;
  struct Case {
    const char* name;
    const char* text;  // null: no file
    const char* cause;
  };
  // For both a malformed file and a missing one, the error must have exactly two links: the outer
  // one names the path, and links[1] holds the cause. text() joins the links with ": ".
  for (const Case& c : {Case{"broken.piano.json", "{ not json", "is not a valid .piano.json file"},
                        Case{"missing.piano.json", nullptr, "could not access"}}) {
    // A null text means no file is written, so the path names nothing on disk.
    const fs::path path = c.text ? folder.write(c.name, c.text) : folder.path / c.name;
    const auto session = open_live_session(path);
    ASSERT_FALSE(session.has_value()) << c.name;
    EXPECT_EQ(session.error().outermost(), "could not load " + path.string());
    ASSERT_EQ(session.error().links.size(), 2u);
    EXPECT_NE(session.error().links[1].find(c.cause), std::string::npos) << session.error().text();
    EXPECT_TRUE(session.error().text().starts_with("could not load " + path.string() + ": ")) << session.error().text();
  }
}

TEST(LiveSession, WithoutADefaultDeviceTheSoundOutputIsNamedAsTheFailure) {
  const ScratchFolder folder;
  // Redefines ALSA's default PCM with a plugin type that does not exist, so opening the default
  // device must fail.
  const fs::path config = folder.write("no-default.conf", "pcm.!default { type null_missing_plugin_x }\n");
  const fs::path instrument = folder.write("piano.piano.json", default_instrument_text());
  const char* old = std::getenv("ALSA_CONFIG_PATH");
  const std::string saved = old ? old : "";
  ::setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
  const auto session = open_live_session(instrument);
  // The previous value is restored before any assertion, so a failing ASSERT cannot leave the
  // variable changed for later tests.
  if (old) ::setenv("ALSA_CONFIG_PATH", saved.c_str(), 1); else ::unsetenv("ALSA_CONFIG_PATH");
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().outermost(), "could not open the sound output") << session.error().text();
}

class OnTheCard : public ::testing::Test {
 protected:
  void SetUp() override {
    // A card that cannot start because jackd is absent skips the test; any other start failure
    // fails it.
    auto started = VirtualCard::start();
    if (!started) {
      ASSERT_TRUE(started.error().starts_with("jackd is not installed")) << started.error();
      GTEST_SKIP() << started.error();
    }
    card_ = std::move(*started);
    // apply_environment is called before any session opens, so the session's sound output uses
    // this card.
    card_->apply_environment();
    instrument_ = folder_.write("meu-piano.piano.json", default_instrument_text());
  }
  ScratchFolder folder_;
  std::unique_ptr<VirtualCard> card_;
  fs::path instrument_;
};

TEST_F(OnTheCard, TakesThePreferredPortOnlyWhenItIsFree) {
  std::uint16_t free_port;
  {
    const HeldPort probe;
    // The probe's socket closes at the end of the block, so free_port was just released, while
    // taken stays held through the loop.
    free_port = probe.port;
  }
  const HeldPort taken;
  ASSERT_NE(taken.port, 0);
  // The free port must be used as given; the held one must be replaced by another port, and the
  // session must still open.
  for (const std::uint16_t preferred : {free_port, taken.port}) {
    auto session = open_live_session(instrument_, {.preferred_port = preferred});
    ASSERT_TRUE(session.has_value()) << session.error().text();
    const std::string url = session->url();
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_NE(url.find("/?token="), std::string::npos) << url;
    if (preferred == taken.port) {
      EXPECT_NE(port_of(url.substr(0, url.find("/?"))), taken.port) << url;
    } else {
      EXPECT_EQ(port_of(url.substr(0, url.find("/?"))), free_port) << url;
    }
  }
}

TEST_F(OnTheCard, TheLoopCarriesAPageEditIntoTheEngineAndEndsWhenStopped) {
  auto session = open_live_session(instrument_, {.preferred_port = 0});
  ASSERT_TRUE(session.has_value()) << session.error().text();
  // The token and port are read from the running server, because port 0 leaves the choice to the
  // session.
  const std::string token = session->server->state()->token.text();
  const std::uint16_t port = session->server->port();
  // The count taken here is the baseline, so the later check sees only commands sent after the
  // session opened.
  const auto sent_at_start = session->audio.commands_sent();

  std::atomic<bool> stop{false};
  // The loop runs on its own thread until stop is set, and it is joined before the session is
  // inspected.
  std::thread loop([&] { run_control_loop(*session, stop); });
  HttpClient client(port);
  ASSERT_TRUE(client.connected());
  // The request sends a Host header naming the server's own address and port, and the session
  // cookie carrying the token.
  ASSERT_TRUE(client.send(http_request(
      "POST", "/api/live", {"Host: 127.0.0.1:" + std::to_string(port), "Cookie: velmora_studio=" + token},
      R"({"type":"set_string","midi":60,"string_index":1,"parameter":"detune_cents","value":3})")));
  const auto reply = client.read_reply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, R"({"applied":1})");
  // The pause gives the loop time to pass the edit on before stop is set.
  std::this_thread::sleep_for(300ms);  // several control periods
  stop = true;
  loop.join();
  // A higher count than the baseline shows the page's edit reached the audio side.
  EXPECT_GT(session->audio.commands_sent(), sent_at_start);
  EXPECT_TRUE(session->timing_summary().starts_with("callback timing (microseconds): p50="));
}

}  // namespace
}  // namespace velmora::studio
