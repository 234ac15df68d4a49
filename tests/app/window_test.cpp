// What the window does with the control thread's announcement, told through a stand-in
// for the window shell: the studio page, the start-up page with the reason in its
// fragment, and the messages when the window is gone or has no address. Also the packed
// start-up page: every file it refers to is packed.
#include "app/window.hpp"

#include <gtest/gtest.h>

#include <map>

#include "app/packed.hpp"
#include "app_support.hpp"

namespace velmora::app::window {
namespace {

using testing::stderr_of;

// Stands in for the window shell: only a window labelled "main" exists, and only while `open` is
// set; `address` reports `current`, and `navigate` records each URL in `visited` unless the window
// is missing or `refuses` is set, so a failed navigation leaves `visited` untouched.
class FakeWindows final : public Windows {
 public:
  bool exists(std::string_view label) override { return open && label == "main"; }
  std::optional<std::string> address(std::string_view label) override {
    if (!exists(label)) return std::nullopt;
    return current;
  }
  bool navigate(std::string_view label, const std::string& url) override {
    if (!exists(label) || refuses) return false;
    visited.push_back(url);
    return true;
  }
  bool open = true;
  bool refuses = false;
  // The window starts on the packed start-up page, the page whose fragment `show` replaces when
  // the start fails.
  std::optional<std::string> current = std::string(packed::kStartAddress);
  std::vector<std::string> visited;
};

TEST(WindowShow, ReadyGoesToTheStudioAndFailedBackToTheStartUpPageWithTheReason) {
  FakeWindows windows;
  EXPECT_EQ(stderr_of([&] { show(windows, Startup::ready("http://127.0.0.1:40001/?token=ab")); }), "");
  // Traced through the expected address: each space becomes %20, '%' becomes %25, '#' becomes %23
  // and 'é' becomes its UTF-8 bytes %C3%A9, while '/' and ':' are kept as they are.
  EXPECT_EQ(stderr_of([&] { show(windows, Startup::failed("could not load /x y: 100% wrong #1 é")); }), "");
  EXPECT_EQ(windows.visited,
            (std::vector<std::string>{"http://127.0.0.1:40001/?token=ab",
                                      "velmora://app/index.html#error=could%20not%20load%20/x%20y:%20100%25%20wrong%20%231%20%C3%A9"}));
}

TEST(WindowShow, AnEarlierFragmentIsReplaced) {
  // The old `#error=` fragment is dropped rather than appended to, and an empty reason still
  // leaves `#error=` with nothing after it.
  EXPECT_EQ(with_error_fragment("velmora://app/index.html#error=old", "new"), "velmora://app/index.html#error=new");
  EXPECT_EQ(with_error_fragment("velmora://app/index.html", ""), "velmora://app/index.html#error=");
}

TEST(WindowShow, ProblemsArePrintedWithTheAnnouncement) {
  struct Case {
    const char* name;
    bool open;
    bool refuses;
    std::optional<std::string> current;
    Startup startup;
    std::string message;
  };
  const Case cases[] = {
      {"window gone", false, false, "velmora://app/index.html", Startup::ready("http://127.0.0.1:1/"),
       "velmora-app: the window is gone: Ready { url: \"http://127.0.0.1:1/\" }\n"},
      {"no address", true, false, std::nullopt, Startup::failed("boom"),
       "velmora-app: the window has no address (Failed { reason: \"boom\" })\n"},
      {"not a URL", true, false, "velmora://app/index.html", Startup::ready("127.0.0.1:7879"),
       "velmora-app: the studio's address is not a URL: relative URL without a base (Ready { url: \"127.0.0.1:7879\" })\n"},
      {"refused", true, true, "velmora://app/index.html", Startup::ready("http://127.0.0.1:1/"),
       "velmora-app: could not navigate: the window is gone (Ready { url: \"http://127.0.0.1:1/\" })\n"},
  };
  // Each case starts from a fresh fake so that a URL recorded by an earlier case cannot be
  // mistaken for a navigation in this one; every case prints exactly one line and navigates
  // nowhere.
  for (const Case& c : cases) {
    FakeWindows windows;
    windows.open = c.open;
    windows.refuses = c.refuses;
    windows.current = c.current;
    EXPECT_EQ(stderr_of([&] { show(windows, c.startup); }), c.message) << c.name;
    EXPECT_TRUE(windows.visited.empty()) << c.name;
  }
}

TEST(PackedPages, EveryFileTheStartUpPageRefersToIsPacked) {
  const auto index = packed::find("/index.html");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->media_type, "text/html; charset=utf-8");
  const std::string html(reinterpret_cast<const char*>(index->bytes.data()), index->bytes.size());
  int references = 0;
  // The leading space keeps attributes such as data-src=" from matching; each target runs to the
  // next double quote and is looked up with a '/' in front.
  for (const std::string attribute : {" src=\"", " href=\""}) {
    for (auto at = html.find(attribute); at != std::string::npos; at = html.find(attribute, at + 1)) {
      const auto start = at + attribute.size();
      const std::string target = html.substr(start, html.find('"', start) - start);
      ++references;
      EXPECT_TRUE(packed::find("/" + target).has_value()) << target;
    }
  }
  // The page must yield at least three references, so the loop cannot pass just because the scan
  // found nothing.
  EXPECT_GE(references, 3);
  for (const char* icon : {"/icons/128x128.png", "/icons/128x128@2x.png"}) {
    const auto file = packed::find(icon);
    ASSERT_TRUE(file.has_value()) << icon;
    EXPECT_EQ(file->media_type, "image/png");
    // Bytes 1 to 3 of every PNG file spell "PNG", right after the signature's first byte.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(file->bytes.data()) + 1, 3), "PNG");
  }
  // An unknown path gives no file at all rather than an empty one.
  EXPECT_FALSE(packed::find("/missing.html").has_value());
}

}  // namespace
}  // namespace velmora::app::window
