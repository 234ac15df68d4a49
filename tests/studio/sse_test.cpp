// The event stream: framing, fan-out to every open page in order, keep-alive comments,
// what saving, loading and playing publish, and how subscribers leave.
#include "studio/sse.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "live/pages.hpp"
#include "studio/server_support.hpp"

namespace velmora::studio {
namespace {

using namespace std::chrono_literals;
using testing::HttpClient;
using testing::TestStudio;

// Builds the expected frame of a one-line message by hand, so the stream tests do not rely on
// data_frame.
std::string frame(std::string_view message) { return "data: " + std::string(message) + "\n\n"; }

// Each line of a message gets its own "data: " prefix, including the empty line after a trailing
// newline, and a blank line ends the frame; an empty message still gives one empty data line.
TEST(EventFrames, EveryLineOfAMessageIsADataLine) {
  EXPECT_EQ(data_frame(R"({"type":"reload"})"), "data: {\"type\":\"reload\"}\n\n");
  EXPECT_EQ(data_frame("a\nb"), "data: a\ndata: b\n\n");
  EXPECT_EQ(data_frame("a\n"), "data: a\ndata: \n\n");
  EXPECT_EQ(data_frame(""), "data: \n\n");
  EXPECT_EQ(kEventStreamHead.size(), 101u);
}

// Subscriber ids count up from 0, and every subscriber receives every message in the order sent.
TEST(EventBroadcaster, DeliversInOrderAndDropsSubscribersWhoseReaderIsGone) {
  Broadcaster broadcaster;
  auto first = broadcaster.subscribe();
  auto second = broadcaster.subscribe();
  EXPECT_EQ(first.id, 0u);
  EXPECT_EQ(second.id, 1u);
  broadcaster.broadcast("a");
  broadcaster.broadcast("b");
  for (auto* subscription : {&first, &second}) {
    EXPECT_EQ(subscription->events.try_receive().value(), "a");
    EXPECT_EQ(subscription->events.try_receive().value(), "b");
  }
  { auto gone = std::move(second.events); }
  EXPECT_EQ(broadcaster.subscriber_count(), 2u);
  broadcaster.broadcast("c");  // finds the second one's channel gone
  EXPECT_EQ(broadcaster.subscriber_count(), 1u);
  broadcaster.unsubscribe(first.id);
  EXPECT_EQ(broadcaster.subscriber_count(), 0u);
  // Unsubscribing closes the first channel, but "c", already queued, is still delivered before
  // Closed is reported.
  EXPECT_EQ(first.events.try_receive().value(), "c");
  EXPECT_EQ(first.events.try_receive().error(), live::ReceiveError::Closed);
}

// After poisoning, a new subscription comes back already closed and a broadcast reaches nobody:
// the earlier subscriber sees Empty, not "lost", even after unsubscribing.
TEST(EventBroadcaster, APoisonedListSubscribesNobodyAndBroadcastsNothing) {
  Broadcaster broadcaster;
  auto before = broadcaster.subscribe();
  broadcaster.subscribers().poison();
  auto after = broadcaster.subscribe();
  EXPECT_EQ(after.events.try_receive().error(), live::ReceiveError::Closed);
  broadcaster.broadcast("lost");
  broadcaster.unsubscribe(before.id);
  EXPECT_EQ(before.events.try_receive().error(), live::ReceiveError::Empty);
}

// Two pages: what either causes reaches both, in the order it happened, once.
TEST(EventStream, EveryPageSeesEveryEventInOrder) {
  // The process id in the folder name keeps the saved file apart from other runs of the test.
  const auto folder = std::filesystem::temp_directory_path() / ("velmora-sse-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto saved_path = folder / "saved.piano.json";
  TestStudio studio;
  HttpClient one = studio.open_stream();
  HttpClient two = studio.open_stream();
  // Waiting until both streams are subscribed ensures that no event below is published before a
  // page listens.
  ASSERT_TRUE(studio.wait_for_subscribers(2));

  const std::string edit = R"({"type":"set_string","midi":60,"string_index":1,"parameter":"detune_cents","value":500})";
  const std::string idle_edit = R"({"value":1,"parameter":"gain","index":40,"type":"set_mode"})";
  // Posted on a connection of its own, as the page does, while the streams stay open.
  EXPECT_EQ(studio.exchange("POST", "/api/live", edit).status, 200);
  // Members in another order and an integer value: it applies nothing, yet is still published,
  // rewritten in the fixed member order with 1.0 as the value.
  EXPECT_EQ(studio.exchange("POST", "/api/live", idle_edit).body, R"({"applied":0})");
  EXPECT_EQ(studio.exchange("POST", "/api/save", R"({"path":")" + saved_path.string() + R"("})").status, 200);
  EXPECT_EQ(studio.exchange("POST", "/api/load", R"({"path":")" + saved_path.string() + R"("})").status, 200);
  // Played notes and pedals are announced on the server directly rather than posted.
  studio.server().announce_played(live::PlayedEdit{live::PlayedEdit::NoteOn{.midi = 64, .velocity = 0.25}});
  studio.server().announce_played(live::PlayedEdit{live::PlayedEdit::SustainPedal{.down = true}});
  // Unreadable edits and failed saves publish nothing.
  EXPECT_EQ(studio.exchange("POST", "/api/live", R"({"type":"nothing"})").status, 400);
  EXPECT_EQ(studio.exchange("POST", "/api/save", R"({"path":"/nonexistent/x.json"})").status, 400);
  // "last" marks the end, so reading up to it proves that the two refused requests published
  // nothing in between.
  studio.state().publish_raw("last");

  // In order: the parsed edit, the mode edit, a saved event with its path, reload for the load,
  // the note, the pedal, then "last".
  const std::string expected =
      frame(write_edit(*parse_edit(edit))) + frame(R"({"type":"set_mode","index":40,"parameter":"gain","value":1.0})") +
      frame(R"({"path":")" + saved_path.string() + R"(","type":"saved"})") + frame(R"({"type":"reload"})") +
      frame(R"({"type":"note_on","midi":64,"velocity":0.25})") + frame(R"({"type":"sustain_pedal","down":true})") +
      frame("last");
  for (HttpClient* page : {&one, &two}) {
    EXPECT_EQ(page->read_through(frame("last")), expected);
    // Nothing follows "last", so no event was delivered twice.
    EXPECT_TRUE(page->stays_quiet(50ms));
  }
  std::filesystem::remove_all(folder);
}

// With a 100 ms interval and nothing published, two keep-alive comments arrive in turn, and a
// message published afterwards still comes through on the same stream.
TEST(EventStream, AQuietStreamGetsKeepAliveCommentsAndStaysOpen) {
  StudioConfig config = testing::quiet_config();
  config.keepalive_interval = 100ms;
  TestStudio studio(config);
  HttpClient page = studio.open_stream();
  EXPECT_EQ(page.read_through(kKeepaliveFrame), std::string(kKeepaliveFrame));
  EXPECT_EQ(page.read_through(kKeepaliveFrame), std::string(kKeepaliveFrame));
  studio.state().publish_raw("still here");
  EXPECT_TRUE(page.read_through(frame("still here")).has_value());
}

// The 50 ms keep-alive bounds how long the leaving page's thread takes to meet the closed
// connection at a write and unsubscribe.
TEST(EventStream, APageThatLeavesIsRemovedByItsOwnThread) {
  StudioConfig config = testing::quiet_config();
  config.keepalive_interval = 50ms;
  TestStudio studio(config);
  HttpClient staying = studio.open_stream();
  {
    HttpClient leaving = studio.open_stream();
    ASSERT_TRUE(studio.wait_for_subscribers(2));
  }
  // The leaving page's thread finds out at a write (a keep-alive at the latest).
  EXPECT_TRUE(studio.wait_for_subscribers(1));
  studio.state().publish_raw("x");
  EXPECT_TRUE(staying.read_through(frame("x")).has_value());
}

TEST(EventStream, AForeignStreamIsRefusedBeforeAnyEvent) {
  TestStudio studio;
  // Three refused cases: a wrong Host, a foreign Origin, and no cookie.
  const std::vector<std::string> requests = {
      test_support::http_request("GET", "/api/live", {"Host: example.com", studio.cookie_header()}),
      test_support::http_request("GET", "/api/live",
                                 {"Host: " + studio.host(), "Origin: http://evil.example", studio.cookie_header()}),
      test_support::http_request("GET", "/api/live", {"Host: " + studio.host()}),
  };
  // Each gets 403 with the fixed body and the connection then closes without any event frame, so
  // no subscriber is ever added.
  for (const std::string& request : requests) {
    HttpClient client = studio.connect();
    ASSERT_TRUE(client.send(request));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    EXPECT_EQ(reply->body, "this studio only answers its own page");
    EXPECT_EQ(client.read_until_closed(), "");
  }
  EXPECT_EQ(studio.state().broadcaster.subscriber_count(), 0u);
}

TEST(EventStream, PlayedNotesAndPedalsAreShownAsTheirEdits) {
  using P = live::PlayedEdit;
  // Velocity 100/127 is written with full double precision, and each played edit takes its own
  // type name.
  const std::vector<std::pair<P, std::string>> cases = {
      {P{P::NoteOn{.midi = 60, .velocity = 100.0 / 127.0}},
       R"({"type":"note_on","midi":60,"velocity":0.7874015748031497})"},
      {P{P::NoteOff{.midi = 108}}, R"({"type":"note_off","midi":108})"},
      {P{P::SustainPedal{.down = false}}, R"({"type":"sustain_pedal","down":false})"},
      {P{P::SostenutoPedal{.down = true}}, R"({"type":"sostenuto_pedal","down":true})"},
      {P{P::SoftPedal{.down = true}}, R"({"type":"soft_pedal","down":true})"},
  };
  for (const auto& [played, text] : cases) EXPECT_EQ(write_edit(edit_of(played)), text);
}

}  // namespace
}  // namespace velmora::studio
