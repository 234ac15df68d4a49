// The window's navigation rules: what stays in the window, what goes to the desktop's
// browser (through a stand-in "xdg-open" that records its argument), new windows, and a
// system without the opener.
#include "app/links.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_support.hpp"

namespace velmora::app::links {
namespace {

namespace fs = std::filesystem;
using testing::ScopedVariable;
using testing::ScratchFolder;
using testing::stderr_of;

// A PATH holding only an "xdg-open" that appends its argument to a file.
class RecordingOpener {
 public:
  RecordingOpener() : path_(std::string("PATH"), folder_.path.string()) {
    const fs::path script = folder_.path / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record().string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
  }
  fs::path record() const { return folder_.path / "opened.txt"; }
  // The addresses opened so far, once `count` have arrived (or after five seconds).
  std::vector<std::string> opened(std::size_t count) const {
    std::vector<std::string> lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    do {
      lines.clear();
      std::ifstream in(record());
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      if (lines.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return lines;
  }

 private:
  ScratchFolder folder_;
  ScopedVariable path_;
};

struct Navigation {
  const char* address;
  bool outside;
};

// Scheme http/https with a host other than 127.0.0.1 and localhost is outside; every
// other scheme stays.
constexpr Navigation kNavigations[] = {
    {"https://example.org/", true},
    {"http://example.org/page?x=1#top", true},
    {"https://fonts.googleapis.com/css2?family=Inter", true},
    {"HTTPS://Example.ORG/", true},
    {"http://127.0.0.1:7879/?token=abc", false},
    {"http://127.0.0.1:41234/index.html", false},
    {"http://127.0.0.1/", false},
    {"http://localhost:7879/api/piano", false},
    {"https://localhost/", false},
    {"http://LOCALHOST:8080/x", false},
    {"http://[::1]:7879/", true},
    {"http://127.0.0.2:7879/", true},
    {"http://127.0.0.1.example.org/", true},
    {"http://127.0.0.1@example.org/", true},
    {"http://user:pw@127.0.0.1:7879/", false},
    {"http://example.org\\@127.0.0.1/", true},
    {"http://example.org?127.0.0.1", true},
    {"http:", true},
    {"mailto:someone@example.org", false},
    {"data:text/html,<p>hi</p>", false},
    {"about:blank", false},
    {"velmora://app/index.html", false},
    {"velmora://app/index.html#error=could%20not%20load", false},
    {"file:///etc/passwd", false},
    {"", false},
};

TEST(Links, OnlyWebAddressesAwayFromTheLoopbackStudioLeaveTheWindowForTheBrowser) {
  const RecordingOpener opener;
  std::vector<std::string> expected_opened;
  for (const Navigation& n : kNavigations) {
    EXPECT_EQ(is_outside_link(n.address), n.outside) << n.address;
    EXPECT_EQ(allow_navigation(n.address), !n.outside) << n.address;
    if (n.outside) expected_opened.push_back(n.address);
  }
  // The openers run side by side and may finish in any order.
  auto opened = opener.opened(expected_opened.size());
  std::ranges::sort(opened);
  std::ranges::sort(expected_opened);
  EXPECT_EQ(opened, expected_opened);
}

TEST(Links, ANewWindowIsNeverOpenedAndOnlyOutsideAddressesGoToTheBrowser) {
  const RecordingOpener opener;
  std::string messages;
  for (const char* address : {"https://example.org/maker", "http://127.0.0.1:7879/?token=abc", "about:blank"}) {
    messages += stderr_of([&] { EXPECT_FALSE(allow_new_window(address)) << address; });
  }
  EXPECT_EQ(messages,
            "velmora-app: not an outside web link, not opened: http://127.0.0.1:7879/?token=abc\n"
            "velmora-app: not an outside web link, not opened: about:blank\n");
  EXPECT_EQ(opener.opened(1), std::vector<std::string>{"https://example.org/maker"});
}

TEST(Links, WithoutTheOpenerTheMessageNamesItAndTheSystemsError) {
  const ScratchFolder empty;
  const ScopedVariable path("PATH", empty.path.string());
  const std::string message = stderr_of([] { EXPECT_FALSE(allow_navigation("https://example.org/")); });
  EXPECT_EQ(message, "velmora-app: could not open https://example.org/ with xdg-open: No such file or directory\n");
}

}  // namespace
}  // namespace velmora::app::links
