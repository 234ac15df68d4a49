// The studio's interface routes on a real server: the route table, the snapshot,
// edits, saving and loading, single-note renders, the built-in files, and a poisoned
// live state.
#include "studio/routes.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "studio/assets.hpp"
#include "studio/instrument.hpp"
#include "studio/offline.hpp"
#include "studio/server_support.hpp"
#include "studio/snapshot.hpp"
#include "support/special_files.hpp"

namespace velmora::studio {
namespace {

namespace fs = std::filesystem;
using live::StudioCommand;
using testing::TestStudio;

// A fresh folder for the test's files, removed afterwards.
class Folder {
 public:
  // The folder name joins the process id and the test name, so concurrent test processes and tests
  // don't share a folder. Removing it first clears anything left by an earlier run that stopped
  // early.
  Folder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = fs::temp_directory_path() / ("velmora-routes-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~Folder() { fs::remove_all(path_); }
  fs::path operator/(std::string_view name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Builds the {"path": ...} body that the save and load routes read. The path text is inserted as
// it is.
std::string path_body(const fs::path& path) { return R"({"path":")" + path.string() + R"("})"; }

std::string read_text(const fs::path& path) {
  // Reads the whole file byte for byte; a file that cannot be opened reads as empty.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// An unknown path gets 404, and a known route with the wrong method gets 405. Methods are matched
// case-sensitively, so "get" is refused. "/" is a route, so PUT there is 405, while POST to an
// asset path is answered as having no route. Every refusal is plain text.
TEST(StudioRoutes, TheTableSendsOtherPathsAndMethodsAwayWithTheirTexts) {
  TestStudio studio;
  struct Case {
    std::string method;
    std::string path;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"POST", "/api/piano", 404, "no route for /api/piano"},
      {"POST", "/index.html", 404, "no route for /index.html"},
      {"GET", "/js/not-a-module.js", 404, "no route for /js/not-a-module.js"},
      {"GET", "/api/unknown", 404, "no route for /api/unknown"},
      {"DELETE", "/api/live", 405, "DELETE is not allowed on /api/live"},
      {"get", "/api/piano", 405, "get is not allowed on /api/piano"},
      {"PUT", "/", 405, "PUT is not allowed on /"},
  };
  for (const Case& c : cases) {
    const auto reply = studio.exchange(c.method, c.path);
    EXPECT_EQ(reply.status, c.status) << c.method << " " << c.path;
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(StudioRoutes, TheSnapshotIsTheLiveStatesAsCompactJson) {
  TestStudio studio;
  const auto reply = studio.exchange("GET", "/api/piano");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  // The snapshot must equal one written from a newly built built-in state, so a fresh studio
  // starts in exactly that state.
  EXPECT_EQ(reply.body, write_snapshot(testing::built_in_live_state().snapshot()));
}

TEST(StudioRoutes, AnEditIsAppliedItsCommandsSentAndTheirCountAnswered) {
  TestStudio studio;
  const auto reply =
      studio.exchange("POST", "/api/live",
                      R"({"type":"set_string","midi":60,"string_index":1,"parameter":"detune_cents","value":500})");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(reply.body, R"({"applied":1})");
  // The edit asked for 500 cents, but the command carries 100: the value is clamped before it is
  // sent.
  const std::vector<StudioCommand> detuned{
      StudioCommand::SetStringDetune{.midi = 60, .string_index = 1, .cents = 100.0f}};
  EXPECT_EQ(studio.drain_commands(), detuned);
  // The next snapshot shows the clamped value.
  EXPECT_EQ(studio.exchange("GET", "/api/piano").body, [&] {
    // The expected snapshot is made by applying the same edit to a fresh built-in state, so the
    // clamp is the state's own.
    LiveState expected = testing::built_in_live_state();
    expected.set_string(60, 1, StringParameter::DetuneCents, 500.0);
    return write_snapshot(expected.snapshot());
  }());

  // One request's commands arrive as one batch, in order.
  EXPECT_EQ(
      studio
          .exchange(
              "POST", "/api/live",
              R"({"type":"set_strings","strings":[{"midi":60,"string_index":0},{"midi":62,"string_index":2}],"parameter":"strike_position","value":0.2})")
          .body,
      R"({"applied":2})");
  // Both strings of the one request arrive in a single drain, in the order they were listed.
  const auto batch = studio.drain_commands();
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].get_if<StudioCommand::SetStringStrikePosition>()->midi, 60);
  EXPECT_EQ(batch[1].get_if<StudioCommand::SetStringStrikePosition>()->midi, 62);

  // An edit that changes nothing still answers.
  EXPECT_EQ(studio.exchange("POST", "/api/live", R"({"type":"set_mode","index":40,"parameter":"gain","value":1})").body,
            R"({"applied":0})");
  // Mode 40 matches nothing, so the edit answers with a count of 0 and sends no commands.
  EXPECT_TRUE(studio.drain_commands().empty());
}

TEST(StudioRoutes, AnUnreadableEditChangesNothing) {
  TestStudio studio;
  const std::string before = studio.exchange("GET", "/api/piano").body;
  // Each body fails parse_edit: midi written as 60.0, an unknown type, a missing type, trailing
  // text after the object, an empty body and a repeated member. The reply is a fixed prefix plus
  // the parser's own message.
  for (std::string body : {R"({"type":"note_on","midi":60.0,"velocity":1})", R"({"type":"jump"})", R"({"midi":60})",
                           R"({"type":"all_notes_off"} x)", "", R"({"type":"note_off","midi":1,"midi":2})"}) {
    const auto reply = studio.exchange("POST", "/api/live", body);
    EXPECT_EQ(reply.status, 400) << body;
    auto expected = parse_edit(body);
    ASSERT_FALSE(expected.has_value());
    EXPECT_EQ(reply.body, "unreadable edit: " + expected.error().message());
  }
  EXPECT_TRUE(studio.drain_commands().empty());
  // Comparing the whole snapshot with the one taken before shows that no part of the state
  // changed.
  EXPECT_EQ(studio.exchange("GET", "/api/piano").body, before);
}

TEST(StudioRoutes, SavingNeedsAPathFromTheRequestOrTheState) {
  Folder folder;
  TestStudio studio;
  // Empty, blank, {} and a null path all mean no path. With no file given at start, each gets the
  // same text.
  for (std::string body : {"", "  \n", "{}", R"({"path":null})"}) {
    const auto reply = studio.exchange("POST", "/api/save", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, "no path to save to: this studio was started without a file");
  }
  // Malformed bodies are told apart from a missing path: they get the path parser's message, not
  // the no-path text.
  for (std::string body : {"[]", R"({"path":3})", "{", R"({"path":"a","path":"b"})"}) {
    const auto reply = studio.exchange("POST", "/api/save", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, "unreadable request: " + parse_path_request(body).error().message());
  }

  // A save to a new path answers and records that path; a later save without one
  // writes there again, with what changed in between.
  const fs::path target = folder / "new.piano.json";
  const auto saved = studio.exchange("POST", "/api/save", path_body(target));
  EXPECT_EQ(saved.status, 200);
  EXPECT_EQ(saved.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(saved.body, R"({"path":")" + target.string() + R"(","type":"saved"})");
  const auto first = load(target);
  ASSERT_TRUE(first.has_value());
  // The saved file must load back as the built-in state's own piano file.
  EXPECT_EQ(*first, testing::built_in_live_state().to_piano_file());

  studio.exchange("POST", "/api/live", R"({"type":"set_instrument","parameter":"master_gain","value":0.5})");
  // An empty body now reuses the recorded path. The file picks up the edit made in between, and
  // the reply is identical to the first save's reply.
  EXPECT_EQ(studio.exchange("POST", "/api/save", "").body, saved.body);
  EXPECT_EQ(load(target)->instrument.master_gain, 0.5f);
  const auto snapshot = studio.exchange("GET", "/api/piano").body;
  // The recorded path also appears in the snapshot.
  EXPECT_NE(snapshot.find(R"("path":")" + target.string() + "\""), std::string::npos);
}

TEST(StudioRoutes, AFailedSaveAnswersTheFileErrorAndKeepsThePath) {
  Folder folder;
  const fs::path original = folder / "original.piano.json";
  // The studio is started with a path whose file does not exist yet; the save at the end creates
  // it.
  TestStudio studio(testing::quiet_config(), original);
  const fs::path nowhere = folder / "missing-folder" / "x.piano.json";
  const auto reply = studio.exchange("POST", "/api/save", path_body(nowhere));
  EXPECT_EQ(reply.status, 400);
  // The failure text joins the path with the system's error description.
  EXPECT_EQ(reply.body, "could not access " + nowhere.string() + ": No such file or directory");
  // The failed target was not recorded: a save with no path still goes to the path given at start.
  EXPECT_EQ(studio.exchange("POST", "/api/save", "{}").body,
            R"({"path":")" + original.string() + R"(","type":"saved"})");
}

TEST(StudioRoutes, LoadingReplacesTheLiveStateAndSendsItsWholeCommandList) {
  Folder folder;
  TestStudio studio;
  // Unlike save, load never falls back to the state's path, and a missing path gets its own text.
  for (std::string body : {"", "{}", R"({"path":null})"}) {
    const auto reply = studio.exchange("POST", "/api/load", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, "load needs a path");
  }
  const fs::path missing = folder / "missing.piano.json";
  EXPECT_EQ(studio.exchange("POST", "/api/load", path_body(missing)).body,
            "could not access " + missing.string() + ": No such file or directory");
  const fs::path broken = folder / "broken.piano.json";
  std::ofstream(broken) << "{\"name\": 3}";
  const auto broken_reply = studio.exchange("POST", "/api/load", path_body(broken));
  EXPECT_EQ(broken_reply.status, 400);
  // The route answers with load's own message, which names the file and why it is not valid.
  EXPECT_EQ(broken_reply.body, load(broken).error().message());
  EXPECT_TRUE(broken_reply.body.starts_with(broken.string() + " is not a valid .piano.json file: "));
  // None of the failed loads sent any commands.
  EXPECT_TRUE(studio.drain_commands().empty());

  // A different instrument: named, louder, one string detuned.
  PianoFile file = default_instrument();
  file.name = "other";
  file.instrument.master_gain = 0.75f;
  const fs::path other = folder / "other.piano.json";
  ASSERT_TRUE(save(other, file).has_value());
  // The expected state is built at 48000, the rate the quiet config leaves the studio at, so its
  // commands and snapshot compare exactly.
  const LiveState expected = LiveState::from_file(file, other, params::Tuning{}, 48000.0f);
  const auto reply = studio.exchange("POST", "/api/load", path_body(other));
  EXPECT_EQ(reply.status, 200);
  // The count is that of the loaded state's full command list, every one of which is sent.
  EXPECT_EQ(reply.body, R"({"applied":)" + std::to_string(expected.commands().size()) + "}");
  EXPECT_EQ(studio.drain_commands(), expected.commands());
  EXPECT_EQ(studio.exchange("GET", "/api/piano").body, write_snapshot(expected.snapshot()));
}

// Loading reads files with the command line's bounds: a device, a FIFO nobody writes
// to or an oversized file is refused at once, and the studio goes on answering.
TEST(StudioRoutes, LoadingRefusesWhatIsNotABoundedRegularFile) {
  Folder folder;
  TestStudio studio;
  const fs::path fifo = folder / "pipe.piano.json";
  ASSERT_TRUE(test_support::make_special(test_support::SpecialKind::Fifo, fifo));
  // A sparse file one byte past the limit is enough to be refused without writing its contents.
  const fs::path huge = folder / "huge.piano.json";
  std::ofstream(huge).close();
  fs::resize_file(huge, kMaxInstrumentBytes + 1);
  // Two devices, a FIFO, the oversized file and the folder itself, named with a trailing
  // separator. Each gets load's own message, so the route applies the same checks.
  for (const fs::path& path : {fs::path("/dev/zero"), fs::path("/dev/urandom"), fifo, huge, folder / ""}) {
    const auto reply = studio.exchange("POST", "/api/load", path_body(path));
    EXPECT_EQ(reply.status, 400) << path;
    EXPECT_EQ(reply.body, load(path).error().message()) << path;
  }
  // The studio still answers afterwards, so reading the FIFO did not block the server.
  EXPECT_EQ(studio.exchange("GET", "/api/piano").status, 200);
  EXPECT_TRUE(studio.drain_commands().empty());
}

TEST(StudioRoutes, RenderRequestsAreCheckedWithTheirTexts) {
  TestStudio studio;
  struct Case {
    std::string body;
    std::string expected;
  };
  // These bodies parse but fail the range checks, and each text names the offending value.
  const std::vector<Case> cases = {
      {R"({"midi":20,"velocity":0.5})", "midi must be 21 to 108, got 20"},
      {R"({"midi":109,"velocity":0.5})", "midi must be 21 to 108, got 109"},
      {R"({"midi":60,"velocity":1.5})", "velocity must be 0 to 1, got 1.5"},
      {R"({"midi":60,"velocity":-0.25})", "velocity must be 0 to 1, got -0.25"},
  };
  for (const Case& c : cases) {
    const auto reply = studio.exchange("POST", "/api/render", c.body);
    EXPECT_EQ(reply.status, 400) << c.body;
    EXPECT_EQ(reply.body, c.expected);
  }
  // Each of these fails in render::parse itself, 300 included because it is out of the integer's
  // range, so the text is the parser's message behind a fixed prefix.
  for (std::string body : {R"({"midi":300,"velocity":0.5})", R"({"velocity":0.5})", R"({"midi":60})", "",
                           R"({"midi":60,"velocity":"loud"})"}) {
    const auto reply = studio.exchange("POST", "/api/render", body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_EQ(reply.body, "unreadable render request: " + render::parse(body).error().message());
  }
}

// Reads the rate from the first 4 bytes and the samples from the rest. Like the encode test, this
// assumes the host byte order matches the little-endian body.
std::vector<float> samples_of(const std::string& body, float& rate) {
  EXPECT_EQ(body.size() % 4, 0u);
  std::memcpy(&rate, body.data(), 4);
  std::vector<float> samples((body.size() - 4) / 4);
  std::memcpy(samples.data(), body.data() + 4, body.size() - 4);
  return samples;
}

// Renders at a low rate keep this test short; the durations are those of the route.
TEST(StudioRoutes, ARenderIsTheNoteOnAnOfflineCopyOfTheLiveInstrument) {
  constexpr float kRate = 8000.0f;
  StudioConfig config = testing::quiet_config();
  config.sample_rate = kRate;
  TestStudio studio(config);
  // The live state is edited first, so the render must follow the live instrument and not the
  // file. Draining here leaves the final empty check to the renders alone.
  studio.exchange("POST", "/api/live", R"({"type":"set_instrument","parameter":"room_mix","value":0.1})");
  studio.drain_commands();

  struct Case {
    std::string seconds;  // member text, empty for none
    double expected_seconds;
  };
  const std::vector<Case> cases = {{"", 3.0},
                                   {R"(,"seconds":null)", 3.0},
                                   {R"(,"seconds":100)", 8.0},
                                   {R"(,"seconds":0)", 0.1},
                                   {R"(,"seconds":0.5)", 0.5}};
  for (const Case& c : cases) {
    const auto reply = studio.exchange("POST", "/api/render", R"({"midi":60,"velocity":0.7)" + c.seconds + "}");
    ASSERT_EQ(reply.status, 200) << c.seconds << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/octet-stream");
    float rate = 0.0f;
    const std::vector<float> samples = samples_of(reply.body, rate);
    EXPECT_EQ(rate, kRate);
    // The length is seconds times rate: 3 s gives 24000 samples, 100 is clamped to 8 and gives
    // 64000, 0 becomes 0.1 and gives 800, and 0.5 gives 4000.
    EXPECT_EQ(samples.size(), static_cast<std::size_t>(c.expected_seconds * kRate)) << c.seconds;
  }

  // Sample for sample what a freshly built offline engine of the live instrument plays.
  const auto reply = studio.exchange("POST", "/api/render", R"({"midi":48,"velocity":1,"seconds":0.5})");
  float rate = 0.0f;
  const std::vector<float> rendered = samples_of(reply.body, rate);
  // The reference is rebuilt independently: the built-in state at the same rate, the same edit
  // through parse_edit and apply, then converted to a piano file.
  PianoFile live_file = [&] {
    LiveState expected = testing::built_in_live_state(std::nullopt, kRate);
    expected.apply(*parse_edit(R"({"type":"set_instrument","parameter":"room_mix","value":0.1})"));
    return expected.to_piano_file();
  }();
  audio::OfflineEngine fresh = offline_engine(live_file, params::Tuning{}, kRate);
  fresh.note_on(48, 1.0f);
  EXPECT_EQ(rendered, fresh.render(0.5f));
  // Renders leave the live instrument alone.
  EXPECT_TRUE(studio.drain_commands().empty());
}

// Started and after a load, the studio readies the instrument's renders by itself.
TEST(StudioRoutes, RendersArePreparedInTheBackgroundForTheLiveInstrument) {
  Folder folder;
  StudioConfig config = testing::quiet_config();
  config.sample_rate = 8000.0f;
  // Background preparation is switched on here, unlike the other tests' studios.
  config.prepare_renders = true;
  TestStudio studio(config);
  // Polls every 20 ms for up to 300 s and gives false on timeout, so a slow build fails the check
  // instead of hanging the test.
  auto prepared_for = [&](const PianoFile& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (!studio.state().renderer.is_prepared_for(file)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  };
  EXPECT_TRUE(prepared_for(default_instrument()));

  PianoFile undecayed = default_instrument();
  undecayed.decay.clear();
  const fs::path other = folder / "undecayed.piano.json";
  ASSERT_TRUE(save(other, undecayed).has_value());
  // Saving the file does not prepare the renderer; only loading it into the live state does, as
  // the next lines show.
  EXPECT_FALSE(studio.state().renderer.is_prepared_for(undecayed));
  EXPECT_EQ(studio.exchange("POST", "/api/load", path_body(other)).status, 200);
  EXPECT_TRUE(prepared_for(undecayed));
}

TEST(StudioRoutes, APoisonedLiveStateAnswers503WhileFilesAreStillServed) {
  Folder folder;
  const fs::path good = folder / "good.piano.json";
  ASSERT_TRUE(save(good, default_instrument()).has_value());
  TestStudio studio;
  studio.state().live.poison();
  const std::vector<std::pair<std::string, std::string>> requests = {
      {"GET", "/api/piano"}, {"POST", "/api/live"},   {"POST", "/api/save"},
      {"POST", "/api/load"}, {"POST", "/api/render"},
  };
  // bodies lines up with requests by index. Each route gets a body it would otherwise accept, so
  // the 503 comes from the poisoned state and not from parsing.
  const std::vector<std::string> bodies = {"", R"({"type":"all_notes_off"})", path_body(folder / "saved.piano.json"),
                                           path_body(good), R"({"midi":60,"velocity":0.5})"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const auto reply = studio.exchange(requests[i].first, requests[i].second, bodies[i]);
    EXPECT_EQ(reply.status, 503) << requests[i].second;
    EXPECT_EQ(reply.body, "the studio's live state is unavailable");
  }
  // Assets are served from memory without the live state, so they still answer 200.
  EXPECT_EQ(studio.exchange("GET", "/vendor/LICENSE-three.txt").status, 200);
  EXPECT_TRUE(studio.drain_commands().empty());
  // The refused save never touched the disk.
  EXPECT_FALSE(fs::exists(folder / "saved.piano.json"));
}

TEST(StudioRoutes, APoisonedCommandSenderDropsCommandsButTheEditIsAnswered) {
  TestStudio studio;
  studio.state().commands.poison();
  // The edit is still applied and counted, but nothing reaches the receiving end.
  EXPECT_EQ(studio.exchange("POST", "/api/live", R"({"type":"note_on","midi":60,"velocity":0.5})").body,
            R"({"applied":1})");
  EXPECT_TRUE(studio.drain_commands().empty());
}

TEST(StudioAssets, EveryFileIsServedFromMemoryWithItsType) {
  TestStudio studio;
  const fs::path three = fs::path(VELMORA_SOURCE_DIR) / "node_modules/three";
  // Each vendor URL is paired with the file it must match byte for byte.
  const std::vector<std::pair<std::string, fs::path>> vendor = {
      {"/vendor/three.module.min.js", three / "build/three.module.min.js"},
      {"/vendor/OrbitControls.js", three / "examples/jsm/controls/OrbitControls.js"},
      {"/vendor/LICENSE-three.txt", three / "LICENSE"},
  };
  std::vector<std::pair<std::string, fs::path>> files = vendor;
  const fs::path web = fs::path(VELMORA_SOURCE_DIR) / "src/studio/web";
  // Every regular file under the web folder is served at "/" plus its path relative to that
  // folder. If the folder is absent, only the vendor files are expected.
  if (fs::exists(web)) {
    for (const auto& entry : fs::recursive_directory_iterator(web)) {
      if (entry.is_regular_file()) files.emplace_back("/" + fs::relative(entry.path(), web).string(), entry.path());
    }
  }
  // The asset table must hold exactly these files, no more and no fewer.
  EXPECT_EQ(assets().size(), files.size());
  for (const auto& [url, source] : files) {
    const auto reply = studio.exchange("GET", url);
    EXPECT_EQ(reply.status, 200) << url;
    EXPECT_EQ(reply.header("Content-Type"), content_type_of(url)) << url;
    // The bodies are compared inside EXPECT_TRUE, so a mismatch prints the two names instead of
    // the file contents.
    EXPECT_TRUE(reply.body == read_text(source)) << url << " differs from " << source;
  }
  EXPECT_EQ(studio.exchange("GET", "/vendor/three.module.min.js").header("Content-Type"),
            "text/javascript; charset=utf-8");
  EXPECT_EQ(studio.exchange("GET", "/vendor/LICENSE-three.txt").header("Content-Type"), "text/plain; charset=utf-8");
  // "/" is the page.
  EXPECT_EQ(find_asset("/"), find_asset("/index.html"));
  // The page checks run only when the table has an index page.
  if (find_asset("/index.html") != nullptr) {
    const auto page = studio.exchange("GET", "/");
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, find_asset("/index.html")->body);
  }
}

TEST(StudioAssets, MediaTypesFollowTheFileName) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/style.css", "text/css; charset=utf-8"},
      {"/js/scene/scene.js", "text/javascript; charset=utf-8"},
      {"/vendor/LICENSE-three.txt", "text/plain; charset=utf-8"},
      {"/icons/key.svg", "image/svg+xml"},
      {"/data.bin", "application/octet-stream"},
      {"/js", "application/octet-stream"},
  };
  // The type follows the extension. A name with no extension, such as "/js", gets the generic
  // binary type.
  for (const auto& [path, type] : cases) EXPECT_EQ(content_type_of(path), type) << path;
}

}  // namespace
}  // namespace velmora::studio
