// The launch's access token: the interface and the event stream answer only requests
// that carry it (as the page's cookie or a bearer header); the page hands out the
// cookie when fetched with the token; the page's files stay public.
#include "studio/access.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "studio/assets.hpp"
#include "studio/server_support.hpp"

namespace velmora::studio {
namespace {

using test_support::http_request;
using testing::HttpClient;
using testing::TestStudio;

// One interface request to replay; the GET requests send an empty body.
struct ApiRequest {
  std::string method;
  std::string path;
  std::string body;
};

// Built once and shared by every call: a save to a /tmp path the refusal check later looks for, a
// load of a system file, the event stream (GET /api/live) and an unknown route, which is expected
// to get 403 rather than 404.
const std::vector<ApiRequest>& api_requests() {
  static const std::vector<ApiRequest> requests = {
      {"GET", "/api/piano", ""},
      {"POST", "/api/live", R"({"type":"note_on","midi":60,"velocity":0.5})"},
      {"POST", "/api/save", R"({"path":"/tmp/velmora-should-never-exist.piano.json"})"},
      {"POST", "/api/load", R"({"path":"/etc/passwd"})"},
      {"POST", "/api/render", R"({"midi":60,"velocity":0.5,"seconds":0.1})"},
      {"GET", "/api/live", ""},
      {"GET", "/api/anything", ""},
  };
  return requests;
}

// Each interface request with these extra header lines is refused and closed.
void expect_every_api_request_refused(TestStudio& studio, const std::vector<std::string>& credentials) {
  // Each request opens its own connection, because a refused reply is expected to be followed by
  // the server closing it.
  for (const ApiRequest& request : api_requests()) {
    // Host and Origin name the studio itself, so only the credential lines decide the outcome.
    std::vector<std::string> headers{"Host: " + studio.host(), "Origin: http://" + studio.host()};
    headers.insert(headers.end(), credentials.begin(), credentials.end());
    HttpClient client = studio.connect();
    ASSERT_TRUE(client.send(http_request(request.method, request.path, headers, request.body)));
    const auto reply = client.read_reply();
    ASSERT_TRUE(reply) << request.path;
    EXPECT_EQ(reply->status, 403) << request.method << " " << request.path;
    EXPECT_EQ(reply->body, "this studio only answers its own page");
    // An empty result means the server closed the connection with nothing after the 403 reply.
    EXPECT_EQ(client.read_until_closed(), "");
  }
  // Checked after the loop, so the note_on and every other request must have reached neither the
  // command queue nor the file system.
  EXPECT_TRUE(studio.drain_commands().empty());
  EXPECT_FALSE(std::filesystem::exists("/tmp/velmora-should-never-exist.piano.json"));
}

TEST(StudioAccess, WithoutTheTokenNoInterfaceRouteOrStreamAnswers) {
  TestStudio studio;
  std::string wrong = studio.token();
  // Swaps the first character between 'a' and 'b', so the result always differs from the real
  // token and keeps its length.
  wrong[0] = wrong[0] == 'a' ? 'b' : 'a';
  // No credential, a wrong cookie, an empty cookie, the token with one extra character, the right
  // value under another cookie name, a wrong bearer, the Basic scheme and no scheme at all.
  const std::vector<std::vector<std::string>> credentials = {
      {},
      {"Cookie: velmora_studio=" + wrong},
      {"Cookie: velmora_studio="},
      {"Cookie: velmora_studio=" + studio.token() + "0"},
      {"Cookie: other=" + studio.token()},
      {"Authorization: Bearer " + wrong},
      {"Authorization: Basic " + studio.token()},
      {"Authorization: " + studio.token()},
  };
  for (const auto& headers : credentials) expect_every_api_request_refused(studio, headers);
}

TEST(StudioAccess, TheCookieOrABearerHeaderOpensTheInterface) {
  TestStudio studio;
  // The cookie may sit among other cookies; the lowercase "bearer" followed by two spaces is still
  // expected to be accepted.
  const std::vector<std::string> credentials = {
      "Cookie: velmora_studio=" + studio.token(),
      "Cookie: theme=dark; velmora_studio=" + studio.token() + "; lang=pt",
      "Authorization: Bearer " + studio.token(),
      "Authorization: bearer  " + studio.token(),
  };
  for (const std::string& credential : credentials) {
    // No Origin header is sent here, and the request is still expected to be answered.
    const auto reply = studio.exchange_raw(http_request("GET", "/api/piano", {"Host: " + studio.host(), credential}));
    EXPECT_EQ(reply.status, 200) << credential;
  }
}

TEST(StudioAccess, ThePageFetchedWithTheTokenHandsOutTheCookie) {
  TestStudio studio;
  const std::string url = studio.server().url();
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(studio.port()) + "/?token=" + studio.token());
  // A 64-character token made only of lowercase hex digits.
  EXPECT_EQ(studio.token().size(), 64u);
  EXPECT_EQ(studio.token().find_first_not_of("0123456789abcdef"), std::string::npos) << studio.token();

  // The window loads the address it was given; the reply carries the cookie.
  const std::string target = url.substr(studio.server().origin().size());
  const auto page = studio.exchange_raw(http_request("GET", target, {"Host: " + studio.host()}));
  // When the page is not among the assets the reply is 404 and the cookie checks below are
  // skipped.
  ASSERT_EQ(page.status, find_asset("/") != nullptr ? 200 : 404);
  if (page.status == 200) {
    EXPECT_EQ(page.header("Set-Cookie"), "velmora_studio=" + studio.token() + "; HttpOnly; SameSite=Strict; Path=/");
    EXPECT_TRUE(page.head.ends_with("Cache-Control: no-store\r\nConnection: keep-alive\r\n\r\n"));
    // With that cookie the page's requests are answered.
    const std::string cookie = page.header("Set-Cookie")->substr(0, page.header("Set-Cookie")->find(';'));
    EXPECT_EQ(
        studio.exchange_raw(http_request("GET", "/api/piano", {"Host: " + studio.host(), "Cookie: " + cookie})).status,
        200);
  }

  // Without the token, or with another one, the page is served without a cookie.
  std::string wrong = studio.token();
  // Changes one character in the middle, swapping '0' and '1', so the wrong token keeps its
  // length.
  wrong[5] = wrong[5] == '0' ? '1' : '0';
  // The last path carries the real token on a file other than the page, and it is still expected
  // to set no cookie.
  for (const std::string& other : {std::string("/"), std::string("/?token=") + wrong, std::string("/?token="),
                                   std::string("/vendor/LICENSE-three.txt?token=") + studio.token()}) {
    const auto reply = studio.exchange_raw(http_request("GET", other, {"Host: " + studio.host()}));
    EXPECT_FALSE(reply.header("Set-Cookie").has_value()) << other;
  }
}

TEST(StudioAccess, ThePagesFilesNeedNoToken) {
  TestStudio studio;
  // Every asset is expected to be served with only a Host header.
  for (const Asset& asset : assets()) {
    const auto reply = studio.exchange_raw(http_request("GET", asset.path, {"Host: " + studio.host()}));
    EXPECT_EQ(reply.status, 200) << asset.path;
  }
}

TEST(StudioAccess, EveryLaunchDrawsItsOwnToken) {
  TestStudio first;
  TestStudio second;
  EXPECT_EQ(first.token().size(), 64u);
  EXPECT_NE(first.token(), second.token());
  // One launch's token opens nothing on the other.
  const auto reply = second.exchange_raw(
      http_request("GET", "/api/piano", {"Host: " + second.host(), "Cookie: velmora_studio=" + first.token()}));
  // The first launch's token, sent as a cookie to the second launch, gets 403.
  EXPECT_EQ(reply.status, 403);
}

TEST(StudioAccess, TokensAreReadOnlyFromTheirOwnPlaces) {
  const AccessToken token = AccessToken::from_text("abc123");
  // The token must be the value of a parameter named exactly "token"; it may sit among other
  // &-separated pairs.
  EXPECT_TRUE(token.given_in_query("token=abc123"));
  EXPECT_TRUE(token.given_in_query("lang=pt&token=abc123&x"));
  EXPECT_FALSE(token.given_in_query("xtoken=abc123"));
  // A longer value does not match, so a prefix match is not enough.
  EXPECT_FALSE(token.given_in_query("token=abc1234"));
  EXPECT_FALSE(token.given_in_query(""));
  // An empty token matches nothing, not even an empty value.
  EXPECT_FALSE(AccessToken::from_text("").matches(""));
  EXPECT_TRUE(needs_token("/api/piano"));
  // "/apiary.js" shares the "/api" prefix but is expected to need no token.
  EXPECT_FALSE(needs_token("/apiary.js"));
  EXPECT_FALSE(needs_token("/index.html"));
}

}  // namespace
}  // namespace velmora::studio
