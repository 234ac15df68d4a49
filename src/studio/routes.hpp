#pragma once
// The studio's interface: the route table and the five interface routes, plus the
// page's built-in files.
//
//   GET  /api/piano   the snapshot of the live instrument
//   POST /api/live    one edit: applied, its commands sent, published; {"applied":N}
//   POST /api/save    the live instrument written to a file; the saved event
//   POST /api/load    a file read and made the live instrument; {"applied":N}
//   POST /api/render  one note rendered offline; the sample rate and the samples
//   GET  anything else, a built-in file; POST anything else, 404; other methods, 405.
//
// ("GET /api/live" never gets here: it becomes an event stream.) Every failure is a
// text reply and the connection stays open. The live-state lock is held only to read
// or change the state (and to write a saved file, so that no edit interleaves); files
// are read and notes rendered without it; commands are sent and events published
// after it is released, commands first.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "studio/http.hpp"
#include "studio/json_reader.hpp"

namespace velmora::studio {

class StudioState;

inline constexpr std::string_view kUnavailableText = "the studio's live state is unavailable";
inline constexpr std::string_view kNoSavePathText = "no path to save to: this studio was started without a file";
inline constexpr std::string_view kLoadNeedsPathText = "load needs a path";
inline constexpr std::string_view kReloadEvent = R"({"type":"reload"})";

// The body of "/api/save" and "/api/load": empty (or white space), or a JSON object
// with an optional "path" (text or null); unknown members are ignored.
struct PathRequest {
  std::optional<std::string> path;
  bool operator==(const PathRequest&) const = default;
};
std::expected<PathRequest, json::Error> parse_path_request(std::string_view body);

// {"path":...,"type":"saved"}: the reply to a save and the event it publishes.
std::string saved_event(const std::filesystem::path& path);
// {"applied":N}
std::string applied_reply(std::size_t count);

namespace routes {

Response respond(StudioState& state, const Request& request);

}  // namespace routes
}  // namespace velmora::studio
