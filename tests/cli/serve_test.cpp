// `velmora serve` end to end: the program plays on a virtual sound card (a private JACK
// dummy server whose ALSA route keeps a WAV copy of everything played) and its studio
// answers on 127.0.0.1 with the access token it printed. What the page sends must be
// heard in the recording, and the program must stop cleanly on Ctrl-C and SIGTERM.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/default_instrument.hpp"
#include "support/child_process.hpp"
#include "support/http_client.hpp"
#include "support/spectrum.hpp"
#include "support/virtual_card.hpp"
#include "support/wav.hpp"

namespace velmora {
namespace {

using namespace std::chrono_literals;
using test_support::ChildProcess;
using test_support::ChildResult;
using test_support::HttpClient;
using test_support::HttpReply;
using test_support::VirtualCard;

// Building the instrument's voices on a loaded machine can take a while.
constexpr auto kStartWait = 180s;
constexpr auto kStopWait = 30s;
constexpr auto kSoundWait = 120s;

// The address `velmora serve` printed: "studio: http://127.0.0.1:PORT/?token=TOKEN".
struct Address {
  std::uint16_t port = 0;
  std::string token;
};

std::optional<Address> printed_address(const std::string& out) {
  const std::string prefix = "studio: http://127.0.0.1:";
  const auto at = out.find(prefix);
  if (at == std::string::npos) return std::nullopt;
  std::istringstream rest(out.substr(at + prefix.size()));
  std::string line;
  std::getline(rest, line);
  const auto slash = line.find("/?token=");
  if (slash == std::string::npos) return std::nullopt;
  Address address;
  address.port = static_cast<std::uint16_t>(std::stoul(line.substr(0, slash)));
  address.token = line.substr(slash + 8);
  return address;
}

// A running `velmora serve` on its own virtual card.
class Served {
 public:
  static std::unique_ptr<Served> start(std::vector<std::string> args) {
    auto card = VirtualCard::start();
    if (!card) {
      ADD_FAILURE() << card.error();
      return nullptr;
    }
    std::vector<std::string> argv{VELMORA_BINARY, "serve"};
    argv.insert(argv.end(), args.begin(), args.end());
    auto child = ChildProcess::spawn(argv, (*card)->environment());
    if (!child) {
      ADD_FAILURE() << "could not start " << VELMORA_BINARY;
      return nullptr;
    }
    if (!child->wait_for_output("\n", kStartWait) || !printed_address(child->out())) {
      ADD_FAILURE() << "no address printed\nout: " << child->out() << "\nerr: " << child->err();
      return nullptr;
    }
    const Address address = *printed_address(child->out());
    return std::unique_ptr<Served>(new Served(std::move(*card), std::move(child), address));
  }

  const Address& address() const { return address_; }
  double recorded_seconds() const {
    const auto wav = card_->read_recording();
    return wav ? wav->seconds() : 0.0;
  }
  const VirtualCard& card() const { return *card_; }

  // One request with the page's Host and Origin and the token as a bearer header.
  HttpReply exchange(std::string_view method, std::string_view path, std::string_view body = {}) {
    const std::string host = "127.0.0.1:" + std::to_string(address_.port);
    client_.send(test_support::http_request(
        method, path, {"Host: " + host, "Origin: http://" + host, "Authorization: Bearer " + address_.token}, body));
    auto reply = client_.read_reply();
    EXPECT_TRUE(reply.has_value()) << method << " " << path;
    return reply.value_or(HttpReply{});
  }

  // Waits until the card has recorded `seconds` more sound than it had: the steps of a
  // test are counted in sound played, not in wall time, since a slow build (the
  // sanitizers) plays less sound than time passes.
  bool wait_for_sound(double seconds) {
    const double from = recorded_seconds();
    const auto deadline = std::chrono::steady_clock::now() + kSoundWait;
    while (recorded_seconds() < from + seconds) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the card recorded " << recorded_seconds() - from << " s of the " << seconds
                      << " s waited for";
        return false;
      }
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // Signals the program and waits for it to end.
  ChildResult stop(int signal) {
    child_->signal(signal);
    return child_->wait(kStopWait);
  }

 private:
  Served(std::unique_ptr<VirtualCard> card, std::unique_ptr<ChildProcess> child, Address address)
      : card_(std::move(card)), child_(std::move(child)), address_(std::move(address)), client_(address_.port) {}

  std::unique_ptr<VirtualCard> card_;
  std::unique_ptr<ChildProcess> child_;
  Address address_;
  HttpClient client_;
};

void expect_clean_stop(const ChildResult& result) {
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("callback timing (microseconds): p50="), std::string::npos) << result.err;
  // The token is printed once, in the address, and nowhere else.
  EXPECT_EQ(result.out.find("studio: "), result.out.rfind("studio: ")) << result.out;
}

// The first frame of the left channel above `level`, or the frame count.
std::size_t onset(const std::vector<float>& left, float level) {
  for (std::size_t i = 0; i < left.size(); ++i) {
    if (std::abs(left[i]) > level) return i;
  }
  return left.size();
}

TEST(Serve, PlaysWhatThePageSendsAndAMasterGainOfZeroSilencesWhatFollows) {
  auto served = Served::start({"--port", "0"});
  ASSERT_TRUE(served);
  ASSERT_EQ(served->address().token.size(), 64u);

  // Without --instrument there is nowhere to save to.
  const HttpReply save = served->exchange("POST", "/api/save", "");
  EXPECT_EQ(save.status, 400);
  EXPECT_EQ(save.body, "no path to save to: this studio was started without a file");

  const HttpReply played = served->exchange("POST", "/api/live", R"({"type":"note_on","midi":69,"velocity":0.8})");
  EXPECT_EQ(played.status, 200);
  EXPECT_EQ(played.body, R"({"applied":1})");
  ASSERT_TRUE(served->wait_for_sound(1.5));
  const HttpReply muted =
      served->exchange("POST", "/api/live", R"({"type":"set_instrument","parameter":"master_gain","value":0})");
  EXPECT_EQ(muted.status, 200);
  ASSERT_TRUE(served->wait_for_sound(0.5));
  // A note struck after the edit, and the first one still held: neither is heard.
  served->exchange("POST", "/api/live", R"({"type":"note_on","midi":76,"velocity":1})");
  ASSERT_TRUE(served->wait_for_sound(1.5));
  expect_clean_stop(served->stop(SIGTERM));

  const auto wav = served->card().read_recording();
  ASSERT_TRUE(wav.has_value()) << wav.error();
  const std::vector<float> left = wav->channel(0);
  const std::size_t rate = wav->sample_rate;
  const std::size_t start = onset(left, 1e-3f);
  ASSERT_LT(start + rate, left.size()) << "the note was not heard";

  // A4 sounds for the second after it is struck.
  const std::span<const float> note(left.data() + start, rate / 2);
  const auto spectrum = test_support::Spectrum::of(note, static_cast<double>(rate));
  const auto strongest = spectrum.strongest(300.0, 3000.0);
  EXPECT_LT(std::abs(test_support::cents_between(strongest.hz, 440.0)), 20.0) << strongest.hz;
  EXPECT_GT(test_support::peak(note), 0.01);

  // The last second, well after the edit, holds the ringing A4 and the new E5 at gain 0:
  // nothing.
  ASSERT_GT(left.size(), start + 2 * rate);
  const std::span<const float> tail(left.data() + left.size() - rate, rate);
  EXPECT_LT(test_support::peak(tail), 1e-5) << "the last second is not silent";
}

TEST(Serve, SavesToTheInstrumentFileItPlaysAndStopsOnCtrlC) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("velmora-serve-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "mine.piano.json";
  std::ofstream(file) << studio::default_instrument_text();

  auto served = Served::start({"--instrument", file.string(), "--port", "0"});
  ASSERT_TRUE(served);
  const HttpReply edited =
      served->exchange("POST", "/api/live",
                       R"({"type":"set_string","midi":60,"string_index":1,"parameter":"detune_cents","value":3.5})");
  EXPECT_EQ(edited.status, 200);
  const HttpReply saved = served->exchange("POST", "/api/save", "");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_NE(saved.body.find(R"("type":"saved")"), std::string::npos) << saved.body;
  expect_clean_stop(served->stop(SIGINT));

  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str(), studio::default_instrument_text());
  EXPECT_NE(text.str().find("3.5"), std::string::npos);
  std::filesystem::remove_all(folder);
}

TEST(Serve, AnInstrumentThatCannotBeLoadedIsReportedAndNothingIsServed) {
  struct Case {
    std::string instrument;
    std::string starts_with;
  };
  // Standard input is /dev/null here: an empty text.
  const std::vector<Case> cases{
      {"/nonexistent/velmora/none.piano.json", "velmora: could not load /nonexistent/velmora/none.piano.json: "},
      {"-", "velmora: could not load standard input: standard input is not a valid .piano.json file"},
  };
  for (const Case& c : cases) {
    const auto result = ChildProcess::spawn({VELMORA_BINARY, "serve", "--instrument", c.instrument})->wait(kStopWait);
    EXPECT_EQ(result.exit_code, 1) << c.instrument;
    EXPECT_TRUE(result.err.starts_with(c.starts_with)) << result.err;
    EXPECT_EQ(result.out, "") << c.instrument;
  }
}

}  // namespace
}  // namespace velmora
