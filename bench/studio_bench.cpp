#include <benchmark/benchmark.h>
#include <poll.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "studio/default_instrument.hpp"
#include "studio/live.hpp"
#include "studio/server.hpp"
#include "support/http_client.hpp"

// The studio server as the page uses it, over real sockets on 127.0.0.1: the time to
// the first byte of a rendered 2.5 s note (the page's analysis strip waits on it), and
// edits sent one after another over one keep-alive connection.
namespace {

using velmora::studio::LiveState;
using velmora::studio::Served;
using velmora::studio::StudioConfig;
using velmora::test_support::HttpClient;
using velmora::test_support::http_request;

Served start_studio(bool prepare_renders) {
  StudioConfig config;
  config.prepare_renders = prepare_renders;
  auto served = velmora::studio::serve(
      LiveState::from_file(velmora::studio::default_instrument(), std::nullopt, config.tuning, config.sample_rate),
      config);
  if (!served) throw std::runtime_error(served.error().message());
  return std::move(*served);
}

std::string page_request(const Served& served, std::string_view method, std::string_view path, std::string_view body) {
  const std::string host = "127.0.0.1:" + std::to_string(served.server.port());
  return http_request(method, path, {"Host: " + host, "Origin: http://" + host,
                                     "Cookie: velmora_studio=" + served.server.state()->token.text()},
                      body);
}

// Sends the request and returns the seconds until the reply's first byte; reads the
// whole reply.
double first_byte_seconds(HttpClient& client, const std::string& request) {
  const auto start = std::chrono::steady_clock::now();
  client.send(request);
  pollfd ready{client.fd(), POLLIN, 0};
  ::poll(&ready, 1, 120'000);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto reply = client.read_reply();
  if (!reply || reply->status != 200) throw std::runtime_error("render failed");
  return seconds;
}

constexpr std::string_view kRender = R"({"midi":60,"velocity":0.8,"seconds":2.5})";

// range(0) = 1: the instrument was readied in the background when the studio started
// (every render after the first, and the first one once the page had a moment);
// range(0) = 0: a studio that has not built its render instrument yet (the worst case:
// the very first render right at start, or right after loading a file with other
// decay blocks).
void BM_StudioRenderFirstByte(benchmark::State& state) {
  const bool prepared = state.range(0) == 1;
  if (prepared) {
    Served served = start_studio(true);
    while (!served.server.state()->renderer.is_prepared_for(velmora::studio::default_instrument())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    HttpClient client(served.server.port());
    const std::string request = page_request(served, "POST", "/api/render", kRender);
    for (auto _ : state) state.SetIterationTime(first_byte_seconds(client, request));
  } else {
    for (auto _ : state) {
      state.PauseTiming();
      Served served = start_studio(false);
      HttpClient client(served.server.port());
      const std::string request = page_request(served, "POST", "/api/render", kRender);
      state.ResumeTiming();
      state.SetIterationTime(first_byte_seconds(client, request));
    }
  }
  state.SetLabel(prepared ? "2.5 s note, instrument ready" : "2.5 s note, instrument built for the request");
}
BENCHMARK(BM_StudioRenderFirstByte)->Arg(1)->Arg(0)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

// 1000 set_string edits in turn over one keep-alive connection, each answered before
// the next is sent (as the page sends them).
void BM_StudioSequentialEdits(benchmark::State& state) {
  Served served = start_studio(false);
  HttpClient client(served.server.port());
  constexpr int kEdits = 1000;
  for (auto _ : state) {
    for (int i = 0; i < kEdits; ++i) {
      const std::string body = R"({"type":"set_string","midi":60,"string_index":1,"parameter":"detune_cents","value":)" +
                               std::to_string(i % 200 - 100) + "}";
      client.send(page_request(served, "POST", "/api/live", body));
      auto reply = client.read_reply();
      if (!reply || reply->status != 200) throw std::runtime_error("edit failed");
    }
    state.PauseTiming();
    while (served.commands.try_receive()) {
    }
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kEdits);
  state.SetLabel("1000 edits per iteration; items/s = edits per second");
}
BENCHMARK(BM_StudioSequentialEdits)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
