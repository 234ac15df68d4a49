// The studio's HTTP layer on a real server and real sockets: who is answered, the
// limits of a request and their texts, framing, pipelining and the connection limit.
#include "studio/http.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "studio/assets.hpp"
#include "studio/server_support.hpp"

namespace velmora::studio {
namespace {

using namespace std::chrono_literals;
using test_support::http_request;
using testing::HttpClient;
using testing::TestStudio;

// A file that is always in the asset table.
constexpr std::string_view kAssetPath = "/vendor/LICENSE-three.txt";

// Builds, byte for byte, the head the server is expected to send with a plain-text reply: the
// status line, then exactly four headers in this order. For example, text_head(404, "Not Found",
// 27) gives a status line "HTTP/1.1 404 Not Found" and "Content-Length: 27", which fits the
// 27-byte body "no route for /js/nothing.js".
std::string text_head(int status, std::string_view reason, std::size_t length) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(length) +
         "\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n";
}

// Sends the bytes and expects one text reply with this status and body, after which
// the server closes the connection.
void expect_refused(TestStudio& studio, std::string_view bytes, int status, std::string_view body) {
  // Each call opens a fresh connection, because a refusal is expected to end the connection it
  // arrives on.
  HttpClient client = studio.connect();
  ASSERT_TRUE(client.send(bytes));
  auto reply = client.read_reply();
  // Only the first 120 bytes of the request go into failure messages, since some requests here are
  // many kilobytes long.
  ASSERT_TRUE(reply) << bytes.substr(0, 120);
  EXPECT_EQ(reply->status, status) << bytes.substr(0, 120);
  EXPECT_EQ(reply->body, body);
  // An empty result means no further byte arrived before the server closed the socket, so the
  // refusal was the last thing sent.
  EXPECT_EQ(client.read_until_closed(), "") << "the connection stays open after " << status;
}

// The Host header is compared as an exact string against the two local names with the bound port:
// no case folding, no default port and no trailing text.
TEST(StudioHttp, HostMustNameThisServerExactlyWithItsPort) {
  TestStudio studio;
  const std::string port = std::to_string(studio.port());
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port}) {
    const auto reply = studio.exchange_raw(http_request("GET", kAssetPath, {"Host: " + host}));
    EXPECT_EQ(reply.status, 200) << host;
  }
  // The wrap to 1 keeps the other port a valid number different from the bound one even when the
  // server sits on 65535.
  const std::string other_port = std::to_string(studio.port() == 65535 ? 1 : studio.port() + 1);
  // Each of these differs from an accepted value in one way only: letter case, a missing port,
  // another port, another name or extra text after the port.
  for (const std::string& host :
       std::vector<std::string>{"LOCALHOST:" + port, "Localhost:" + port, "127.0.0.1", "localhost",
                                "127.0.0.1:" + other_port, "example.com:" + port, "127.0.0.1:" + port + " x"}) {
    expect_refused(studio, http_request("GET", kAssetPath, {"Host: " + host}), 403,
                   "this studio only answers its own page");
  }
  // A request with no Host header at all gets the same refusal as a wrong one.
  expect_refused(studio, http_request("GET", kAssetPath, {}), 403, "this studio only answers its own page");
}

TEST(StudioHttp, OriginWhenSentMustBeThePageOfTheSameHost) {
  TestStudio studio;
  const std::string port = std::to_string(studio.port());
  for (const std::string& host : std::vector<std::string>{"127.0.0.1:" + port, "localhost:" + port}) {
    const auto reply =
        studio.exchange_raw(http_request("GET", kAssetPath, {"Host: " + host, "Origin: http://" + host}));
    EXPECT_EQ(reply.status, 200) << host;
  }
  for (const std::string& origin :
       std::vector<std::string>{"null", "http://evil.example", "http://localhost:" + port, "https://127.0.0.1:" + port,
                                "http://127.0.0.1:" + port + "/"}) {
    expect_refused(studio, http_request("GET", kAssetPath, {"Host: 127.0.0.1:" + port, "Origin: " + origin}), 403,
                   "this studio only answers its own page");
  }
}

// Both the 404 and the 405 replies must equal text_head exactly. An asset reply has its own type
// and length, so only its fixed tail and its header count are checked.
TEST(StudioHttp, EveryResponseHasExactlyTheFourHeaders) {
  TestStudio studio;
  const auto missing = studio.exchange("GET", "/js/nothing.js");
  EXPECT_EQ(missing.head, text_head(404, "Not Found", missing.body.size()));
  EXPECT_EQ(missing.body, "no route for /js/nothing.js");
  const auto not_allowed = studio.exchange("PUT", "/api/piano");
  EXPECT_EQ(not_allowed.head, text_head(405, "Method Not Allowed", not_allowed.body.size()));
  const auto asset = studio.exchange("GET", kAssetPath);
  EXPECT_TRUE(asset.head.ends_with("\r\nCache-Control: no-store\r\nConnection: keep-alive\r\n\r\n"));
  EXPECT_EQ(asset.headers.size(), 4u);
}

// A path with a query string must be served exactly as the same path without one.
TEST(StudioHttp, TheQueryStringIsIgnored) {
  TestStudio studio;
  const auto plain = studio.exchange("GET", kAssetPath);
  const auto queried = studio.exchange("GET", std::string(kAssetPath) + "?v=2&x");
  EXPECT_EQ(queried.status, 200);
  EXPECT_EQ(queried.body, plain.body);
  // The index page is compared only when the asset table holds it, so the test also passes in a
  // build without it.
  if (find_asset("/index.html") != nullptr) {
    EXPECT_EQ(studio.exchange("GET", "/index.html?lang=pt").body, find_asset("/index.html")->body);
  }
}

// The 404 reply proves that a body of exactly kMaxBodyBytes is accepted and read. The second
// request on the same socket proves that the whole body was consumed, because leftover bytes would
// be parsed as the next request's head.
TEST(StudioHttp, ABodyAtTheLimitIsReadAndTheConnectionStaysOpen) {
  TestStudio studio;
  HttpClient client = studio.connect();
  const std::string body(kMaxBodyBytes, 'x');
  ASSERT_TRUE(client.send(studio.page_request("POST", "/nowhere", body)));
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  EXPECT_EQ(reply->body, "no route for /nowhere");
  ASSERT_TRUE(client.send(studio.page_request("GET", kAssetPath)));
  auto next = client.read_reply();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->status, 200);
}

// Each case sends only a head. The refusal must come from the Content-Length value alone, before
// any body is waited for.
TEST(StudioHttp, BodyLengthFaultsAreRefusedWithTheirTexts) {
  TestStudio studio;
  const std::string host = "Host: " + studio.host();
  struct Case {
    std::string length_header;
    std::string expected;
  };
  // The 11-digit value is still parsed and then refused for its size. The 23-digit value is larger
  // than any unsigned 64-bit number can hold, and it is reported as unreadable instead.
  const std::vector<Case> cases = {
      {"Content-Length: 1048577", "body of 1048577 bytes is over the limit"},
      {"content-LENGTH: 99999999999", "body of 99999999999 bytes is over the limit"},
      {"Content-Length: abc", "unreadable Content-Length: abc"},
      {"Content-Length: -1", "unreadable Content-Length: -1"},
      {"Content-Length: 1 2", "unreadable Content-Length: 1 2"},
      {"Content-Length:", "unreadable Content-Length: "},
      {"Content-Length: 99999999999999999999999", "unreadable Content-Length: 99999999999999999999999"},
  };
  for (const Case& c : cases) {
    expect_refused(studio, "POST /api/live HTTP/1.1\r\n" + host + "\r\n" + c.length_header + "\r\n\r\n", 400,
                   c.expected);
  }
  // The name in any case, a leading plus sign and spaces around the value are read.
  const std::string edit = R"({"type":"all_notes_off"})";
  // The first header tests a capitalised name, two spaces, a plus sign and a trailing space. The
  // second tests a lowercase name with no space at all. Both must yield the edit's true length.
  for (const std::string& header : std::vector<std::string>{"CONTENT-length:  +" + std::to_string(edit.size()) + " ",
                                                            "content-length:" + std::to_string(edit.size())}) {
    // The request carries the studio cookie and a real edit, so it gets all the way to the live
    // route. The reply {"applied":1} shows the body was read at the length given.
    const auto reply = studio.exchange_raw("POST /api/live HTTP/1.1\r\n" + host + "\r\n" + studio.cookie_header() +
                                           "\r\n" + header + "\r\n\r\n" + edit);
    EXPECT_EQ(reply.status, 200) << header;
    EXPECT_EQ(reply.body, R"({"applied":1})");
  }
}

// Content-Length promises 10 bytes but only 3 are sent. finish_sending shuts the write side, so
// the server sees end of stream in the middle of the body instead of waiting for more.
TEST(StudioHttp, ABodyCutShortIsRefused) {
  TestStudio studio;
  HttpClient client = studio.connect();
  ASSERT_TRUE(client.send("POST /api/live HTTP/1.1\r\nHost: " + studio.host() + "\r\nContent-Length: 10\r\n\r\nabc"));
  client.finish_sending();
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "connection ended mid-body");
  EXPECT_EQ(client.read_until_closed(), "");
}

// kMaxHeadBytes counts every byte of the head, including each CRLF and the blank line that ends
// the head.
TEST(StudioHttp, TheHeadIsLimitedTo8192BytesLineEndsIncluded) {
  TestStudio studio;
  const std::string start = "GET " + std::string(kAssetPath) + " HTTP/1.1\r\nHost: " + studio.host() + "\r\n";
  // A filler header that brings the head, with its blank line, to `total` bytes.
  auto head_of = [&](std::size_t total) {
    // The fixed part "X: \r\n\r\n" is 7 bytes. So the filler is the requested total, minus the
    // request line and Host line, minus 7, which makes the whole head exactly `total` bytes.
    const std::size_t filler = total - start.size() - std::string_view("X: \r\n\r\n").size();
    return start + "X: " + std::string(filler, 'a') + "\r\n\r\n";
  };
  // This guards the arithmetic in head_of, so the two checks after it really sit on each side of
  // the limit.
  ASSERT_EQ(head_of(kMaxHeadBytes).size(), kMaxHeadBytes);
  EXPECT_EQ(studio.exchange_raw(head_of(kMaxHeadBytes)).status, 200);
  expect_refused(studio, head_of(kMaxHeadBytes + 1), 400, "request head is longer than the accepted limit");
  // This head never reaches a blank line. It must be refused once it runs past the limit, not held
  // while the server waits for an end that never comes.
  expect_refused(studio, start + "X: " + std::string(3 * kMaxHeadBytes, 'a'), 400,
                 "request head is longer than the accepted limit");
}

// Where a refusal text quotes the request line, it quotes it as received.
TEST(StudioHttp, MalformedHeadsAreRefusedWithTheirTexts) {
  TestStudio studio;
  const std::string host = "Host: " + studio.host() + "\r\n";
  expect_refused(studio, "GET\r\n" + host + "\r\n", 400, "request line has no path: GET");
  // The leading space leaves the method empty, which is why the quoted line in the text starts
  // with a space.
  expect_refused(studio, " / HTTP/1.1\r\n" + host + "\r\n", 400, "request line has no method:  / HTTP/1.1");
  expect_refused(studio, "GET /\xff HTTP/1.1\r\n" + host + "\r\n", 400, "request head is not valid UTF-8");
  // The head is valid, so this case checks the body's encoding on its own, separately from the
  // head's.
  expect_refused(studio, "POST /api/live HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\n\xc3\x28", 400,
                 "request body is not valid UTF-8");

  // The head stops without its blank line and then the write side is shut, so the server meets end
  // of stream while it is still reading the head.
  HttpClient unfinished = studio.connect();
  ASSERT_TRUE(unfinished.send("GET / HTTP/1.1\r\n" + host));
  unfinished.finish_sending();
  auto reply = unfinished.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, "request head ended without a blank line");
}

// A bare CRLF, a bare LF or no bytes at all must end the connection without any status line.
TEST(StudioHttp, AConnectionThatSendsOnlyABlankLineIsClosedWithoutAReply) {
  TestStudio studio;
  for (std::string_view bytes : {"\r\n", "\n", ""}) {
    HttpClient client = studio.connect();
    ASSERT_TRUE(client.send(bytes));
    // The empty case must shut the write side. Otherwise the server would only hit its read
    // timeout, and that sends a 400 reply (see the next test).
    if (bytes.empty()) client.finish_sending();
    EXPECT_EQ(client.read_until_closed(), "") << bytes.size();
  }
}

// With no bytes sent, the read times out after 300 ms. The reply body is the system's text for
// EAGAIN, which is the error the timed-out read reports.
TEST(StudioHttp, AnIdleConnectionGetsTheSystemsTimeOutTextAndIsClosed) {
  StudioConfig config = testing::quiet_config();
  config.read_timeout = 300ms;
  TestStudio studio(config);
  HttpClient client = studio.connect();
  auto reply = client.read_reply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 400);
  EXPECT_EQ(reply->body, std::error_code(EAGAIN, std::system_category()).message());
  EXPECT_EQ(client.read_until_closed(), "");
}

TEST(StudioHttp, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  TestStudio studio;
  HttpClient client = studio.connect();
  // All four requests go out in a single send, so the server must find each request's end within
  // one buffer, using each one's own framing.
  ASSERT_TRUE(client.send(studio.page_request("POST", "/first", "1") + studio.page_request("PUT", "/api/live") +
                          studio.page_request("GET", kAssetPath) + studio.page_request("POST", "/third")));
  const std::vector<std::pair<int, std::string>> expected = {
      {404, "no route for /first"},
      {405, "PUT is not allowed on /api/live"},
      {200, std::string(find_asset(kAssetPath)->body)},
      {404, "no route for /third"},
  };
  for (const auto& [status, body] : expected) {
    auto reply = client.read_reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, status);
    EXPECT_EQ(reply->body, body);
  }
  // Exactly four replies come back. Nothing more arrives in the following 100 ms.
  EXPECT_TRUE(client.stays_quiet(100ms));
}

// Open connections, event streams among them, count against the limit of 32 until
// they close.
TEST(StudioHttp, The33rdConnectionIsRefusedUntilOneCloses) {
  // Every fourth slot is an event stream, so 8 of the 32 connections are streams. All 32 must
  // count against kMaxOpenConnections alike.
  TestStudio studio;
  std::vector<HttpClient> open;
  // The loop stops exactly at the limit, so every slot is taken before the extra connection is
  // opened.
  for (std::size_t i = 0; i < kMaxOpenConnections; ++i) {
    if (i % 4 == 0) {
      open.push_back(studio.open_stream());
    } else {
      open.push_back(studio.connect());
    }
  }
  // Refused at once, before it sends anything.
  HttpClient refused = studio.connect();
  // The 503 reply arrives without the client sending anything, so the server refuses at accept
  // time.
  auto refusal = refused.read_reply();
  ASSERT_TRUE(refusal);
  EXPECT_EQ(refusal->status, 503);
  EXPECT_EQ(refusal->body, "too many open connections");
  EXPECT_EQ(refused.read_until_closed(), "");

  // The others are still served.
  ASSERT_TRUE(open[1].send(studio.page_request("GET", kAssetPath)));
  auto served = open[1].read_reply();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);

  // Closing one connection must free its slot. Until the server notices the close, new connections
  // keep getting 503.
  open[1].close();
  // The server notices the close on its own time: try until a connection is taken.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // The test polls every 10 ms for up to 60 s. A status still other than 200 at the deadline fails
  // the check below.
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    status = studio.exchange("GET", kAssetPath).status;
    if (status == 200) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 200);
}

TEST(StudioHttp, ConnectionThreadsCarryTheStudiosName) {
  TestStudio studio;
  HttpClient client = studio.connect();
  ASSERT_TRUE(client.send(studio.page_request("GET", kAssetPath)));
  ASSERT_TRUE(client.read_reply());
  // The system keeps 15 bytes of a name: "velmora-studio-" for both kinds of thread.
  std::size_t named = 0;
  // On Linux, /proc/self/task holds one entry per thread of this process, and each entry's comm
  // file holds that thread's name.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    // The comparison is exact, because comm holds the name already cut to 15 bytes.
    if (name == "velmora-studio-") ++named;
  }
  EXPECT_GE(named, 2u);  // the accept thread and this connection's
}

}  // namespace
}  // namespace velmora::studio
