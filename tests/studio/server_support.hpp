#pragma once
// A studio server for the tests: the built-in instrument on 127.0.0.1 at a port the
// system chooses, with the requests a page would make (its Host, its access cookie)
// and the command channel's receiving end at hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "live/studio_command.hpp"
#include "studio/default_instrument.hpp"
#include "studio/live.hpp"
#include "studio/server.hpp"
#include "support/http_client.hpp"

namespace velmora::studio::testing {

using test_support::http_request;
using test_support::HttpClient;
using test_support::HttpReply;

inline LiveState built_in_live_state(std::optional<std::filesystem::path> path = std::nullopt,
                                     core::SampleRate sample_rate = 48000.0f) {
  return LiveState::from_file(default_instrument(), std::move(path), params::Tuning{}, sample_rate);
}

// The configuration of the tests' studios: renders are not prepared in the background
// (each test that renders says so), the rest as shipped.
inline StudioConfig quiet_config() {
  StudioConfig config;
  config.prepare_renders = false;
  return config;
}

class TestStudio {
 public:
  explicit TestStudio(StudioConfig config = quiet_config(), std::optional<std::filesystem::path> path = std::nullopt)
      : served_(start(config, std::move(path))) {}

  std::uint16_t port() const { return served_.server.port(); }
  StudioServer& server() { return served_.server; }
  StudioState& state() { return *served_.server.state(); }
  const std::string& token() const { return served_.server.state()->token.text(); }
  std::string host() const { return "127.0.0.1:" + std::to_string(port()); }
  std::string cookie_header() const { return "Cookie: velmora_studio=" + token(); }

  // A page's request: its Host and its access cookie, then the extra header lines.
  std::string page_request(std::string_view method, std::string_view target, std::string_view body = {},
                           std::vector<std::string> extra = {}) const {
    std::vector<std::string> headers{"Host: " + host(), cookie_header()};
    headers.insert(headers.end(), extra.begin(), extra.end());
    return http_request(method, target, headers, body);
  }

  HttpClient connect() const {
    HttpClient client(port());
    EXPECT_TRUE(client.connected());
    return client;
  }

  // One page request on a new connection, and its reply.
  HttpReply exchange(std::string_view method, std::string_view target, std::string_view body = {}) {
    return exchange_raw(page_request(method, target, body));
  }
  HttpReply exchange_raw(std::string_view bytes) {
    HttpClient client = connect();
    EXPECT_TRUE(client.send(bytes));
    auto reply = client.read_reply();
    EXPECT_TRUE(reply.has_value()) << "no reply to " << bytes.substr(0, 200);
    return reply.value_or(HttpReply{});
  }

  // Every command the routes have sent so far.
  std::vector<live::StudioCommand> drain_commands() {
    std::vector<live::StudioCommand> out;
    while (auto command = served_.commands.try_receive()) out.push_back(*command);
    return out;
  }

  // An open event stream whose head has been read (so it is subscribed).
  HttpClient open_stream() {
    HttpClient client = connect();
    EXPECT_TRUE(client.send(page_request("GET", "/api/live")));
    EXPECT_EQ(client.read_through("\r\n\r\n"), std::string(kEventStreamHead));
    return client;
  }

  // Waits (generously) until the broadcaster lists `count` subscribers.
  bool wait_for_subscribers(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (state().broadcaster.subscriber_count() != count) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

 private:
  static Served start(const StudioConfig& config, std::optional<std::filesystem::path> path) {
    auto served = serve(built_in_live_state(std::move(path), config.sample_rate), config);
    if (!served) throw std::runtime_error(served.error().message());
    return std::move(*served);
  }

  Served served_;
};

}  // namespace velmora::studio::testing
