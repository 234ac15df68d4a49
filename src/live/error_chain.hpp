#pragma once
// A failure told as a chain of context texts, outermost first: "could not load
// /home/ana/meu-piano.piano.json: could not access /home/ana/meu-piano.piano.json: No
// such file or directory". Each caller that adds context puts its text in front.
#include <string>
#include <utility>
#include <vector>

namespace velmora::live {

struct ErrorChain {
  // Outermost context first; the innermost cause last.
  std::vector<std::string> links;

  explicit ErrorChain(std::string cause) { links.push_back(std::move(cause)); }

  // The same chain under one more context.
  ErrorChain context(std::string outer) && {
    links.insert(links.begin(), std::move(outer));
    return std::move(*this);
  }
  ErrorChain context(std::string outer) const& { return ErrorChain(*this).context(std::move(outer)); }

  // Every link, joined by ": ".
  std::string text() const {
    std::string out;
    for (const auto& link : links) {
      if (!out.empty()) out += ": ";
      out += link;
    }
    return out;
  }
  const std::string& outermost() const { return links.front(); }

  bool operator==(const ErrorChain&) const = default;
};

}  // namespace velmora::live
