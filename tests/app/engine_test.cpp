// The engine's control thread: its announcement (and standard error) for a bad instrument,
// its announcement for a taken port, its name, the timing summary when it is stopped, and the debug rendering of the
// announcement.
#include "app/engine.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <optional>

#include "app_support.hpp"
#include "studio/default_instrument.hpp"
#include "support/virtual_card.hpp"

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using testing::ScratchFolder;
using testing::stderr_of;

TEST(Startup, DebugRenderingNamesTheVariantAndQuotesItsText) {
  EXPECT_EQ(Startup::ready("http://127.0.0.1:7879/?token=ab").debug(),
            R"(Ready { url: "http://127.0.0.1:7879/?token=ab" })");
  EXPECT_EQ(Startup::failed("could not load \"x\": C:\\y\nz").debug(),
            R"(Failed { reason: "could not load \"x\": C:\\y\nz" })");
}

// What one control thread announced and the name of the thread that announced it.
struct Announced {
  Startup startup;
  std::string thread_name;
};

std::pair<EngineThread, std::future<Announced>> spawn(const fs::path& path) {
  auto promise = std::make_shared<std::promise<Announced>>();
  auto future = promise->get_future();
  auto thread = EngineThread::spawn(path, [promise](Startup startup) {
    char name[16] = {};
    ::pthread_getname_np(::pthread_self(), name, sizeof name);
    promise->set_value(Announced{std::move(startup), name});
  });
  EXPECT_TRUE(thread.has_value());
  return {std::move(*thread), std::move(future)};
}

TEST(EngineThread, AnInvalidInstrumentIsAnnouncedAndPrintedAsAFailureToLoadAndTheThreadEnds) {
  const ScratchFolder folder;
  const fs::path path = folder.path / "meu-piano.piano.json";
  std::ofstream(path) << "{\"format\": ";
  std::optional<std::pair<EngineThread, std::future<Announced>>> started;
  std::future_status waited = std::future_status::timeout;
  const std::string printed = stderr_of([&] {
    started.emplace(spawn(path));
    waited = started->second.wait_for(std::chrono::seconds(30));
  });
  ASSERT_EQ(waited, std::future_status::ready);
  auto& [thread, announced] = *started;
  const Announced result = announced.get();
  EXPECT_EQ(result.thread_name, "velmora-app-con");  // the first 15 bytes of its name
  const auto* failed = std::get_if<Startup::Failed>(&result.startup.state);
  ASSERT_NE(failed, nullptr) << result.startup.debug();
  EXPECT_TRUE(failed->reason.starts_with("could not load " + path.string() + ": ")) << failed->reason;
  // A user who started the application from a terminal reads the same reason there.
  EXPECT_EQ(printed, "velmora-app: " + failed->reason + "\n");
  // Nothing ran, so nothing is summed up.
  EXPECT_EQ(stderr_of([&] { std::move(thread).stop(); }), "");
}

TEST(EngineThread, WithPort7879TakenTheStudioTakesAnotherAndStopsWithItsTimingSummary) {
  auto card = test_support::VirtualCard::start();
  if (!card) {
    ASSERT_TRUE(card.error().starts_with("jackd is not installed")) << card.error();
    GTEST_SKIP() << card.error();
  }
  (*card)->apply_environment();
  // Hold 7879 (or find it held by someone else, which serves as well). The holder may
  // reuse the address as the studio's own listener does: a connection to 7879 that an
  // earlier test closed can linger in TIME_WAIT, which stops a plain bind but not the
  // studio's, and the studio would then take 7879 after all.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(7879);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool held = ::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(holder, 1) == 0;
  EXPECT_TRUE(held || !studio::port_is_free(7879));

  const ScratchFolder folder;
  const fs::path path = folder.path / "meu-piano.piano.json";
  std::ofstream(path) << studio::default_instrument_text();
  auto [thread, announced] = spawn(path);
  ASSERT_EQ(announced.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const Announced result = announced.get();
  const auto* ready = std::get_if<Startup::Ready>(&result.startup.state);
  ASSERT_NE(ready, nullptr) << result.startup.debug();
  EXPECT_TRUE(ready->url.starts_with("http://127.0.0.1:")) << ready->url;
  EXPECT_FALSE(ready->url.starts_with("http://127.0.0.1:7879/")) << ready->url;
  EXPECT_NE(ready->url.find("/?token="), std::string::npos) << ready->url;

  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::string summary = stderr_of([&] { std::move(thread).stop(); });
  EXPECT_TRUE(summary.starts_with("velmora-app: callback timing (microseconds): p50=")) << summary;
  EXPECT_NE(summary.find(" voice-blocks missed by a late core on "), std::string::npos) << summary;
  ::close(holder);
}

}  // namespace
}  // namespace velmora::app
