/*
 * Routes studio HTTP requests to handlers over the shared `StudioState`. GET /api/piano returns a
 * snapshot, other GETs go to static assets, and POSTs edit, save, load or render. Each handler
 * parses its body first and takes the live-state lock only for the part that reads or replaces the
 * state; engine commands and events are sent after the lock is released. When the lock gives no
 * access the handler answers 503, and parse failures or bad values answer 400 with a readable
 * message.
 */
#include "studio/routes.hpp"

#include <array>
#include <charconv>
#include <utility>
#include <vector>

#include "studio/assets.hpp"
#include "studio/edit.hpp"
#include "studio/error.hpp"
#include "studio/instrument.hpp"
#include "studio/json_writer.hpp"
#include "studio/live.hpp"
#include "studio/render.hpp"
#include "studio/server.hpp"
#include "studio/snapshot.hpp"

namespace velmora::studio {

namespace {

bool is_blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

// A number as people write it: "0.5", "2", "-1e-07".
std::string number_text(double value) {
  std::array<char, 32> text{};
  // `to_chars` without a format gives the shortest text that reads back to the same double; on
  // failure the text is "?".
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc{} ? std::string(text.data(), end) : std::string("?");
}

Response unavailable() { return Response::text(503, std::string(kUnavailableText)); }

Response not_found(std::string_view path) { return Response::text(404, "no route for " + std::string(path)); }

Response serve_snapshot(StudioState& state) {
  std::string body;
  {
    auto live = state.live.lock();
    if (!live) return unavailable();
    try {
      // Serialisation runs under the lock so the snapshot reflects a single state; an exception
      // becomes a 500 instead of escaping the handler.
      body = write_snapshot((*live)->snapshot());
    } catch (const std::exception& error) {
      return Response::text(500, "could not serialise the piano: " + std::string(error.what()));
    }
  }
  return Response::json(200, std::move(body));
}

Response apply_edit(StudioState& state, const Request& request) {
  auto edit = parse_edit(request.body);
  if (!edit) return Response::text(400, "unreadable edit: " + edit.error().message());
  std::vector<live::StudioCommand> commands;
  {
    auto live = state.live.lock();
    if (!live) return unavailable();
    // The edit is applied and turned into commands under the lock; sending them to the engine and
    // publishing the edit happen after release.
    commands = (*live)->apply(*edit);
  }
  state.send(commands);
  state.publish(*edit);
  return Response::json(200, applied_reply(commands.size()));
}

Response save(StudioState& state, const Request& request) {
  auto path_request = parse_path_request(request.body);
  if (!path_request) return Response::text(400, "unreadable request: " + path_request.error().message());
  std::string event;
  {
    auto live = state.live.lock();
    if (!live) return unavailable();
    std::optional<std::filesystem::path> target;
    if (path_request->path) {
      target = std::filesystem::path(*path_request->path);
    } else {
      // Without a path in the request the state's current path is used; if neither exists the save
      // answers 400.
      target = (*live)->path();
    }
    if (!target) return Response::text(400, std::string(kNoSavePathText));
    // Written under the lock, so that no edit falls between the state and the file.
    if (auto saved = studio::save(*target, (*live)->to_piano_file()); !saved) {
      return Response::text(400, saved.error().message());
    }
    (*live)->set_path(*target);
    event = saved_event(*target);
  }
  state.publish_raw(event);
  return Response::json(200, std::move(event));
}

Response load(StudioState& state, const Request& request) {
  auto path_request = parse_path_request(request.body);
  if (!path_request) return Response::text(400, "unreadable request: " + path_request.error().message());
  if (!path_request->path) return Response::text(400, std::string(kLoadNeedsPathText));
  const std::filesystem::path path(*path_request->path);
  auto file = studio::load(path);
  if (!file) return Response::text(400, file.error().message());
  // Reading the file and building the new state happen before locking, so the live state is held
  // only for the swap.
  LiveState fresh = LiveState::from_file(*file, path, state.tuning, state.sample_rate);
  const std::vector<live::StudioCommand> commands = fresh.commands();
  {
    auto live = state.live.lock();
    if (!live) return unavailable();
    **live = std::move(fresh);
  }
  state.send(commands);
  state.publish_raw(kReloadEvent);
  // The file is moved here, after its last use, so the render engine for its decay table can be
  // built ahead of the first render.
  state.prepare_renders(std::move(*file));
  return Response::json(200, applied_reply(commands.size()));
}

Response render_note(StudioState& state, const Request& request) {
  auto render_request = render::parse(request.body);
  if (!render_request) return Response::text(400, "unreadable render request: " + render_request.error().message());
  if (render_request->midi < 21 || render_request->midi > 108) {
    return Response::text(400, "midi must be 21 to 108, got " + std::to_string(render_request->midi));
  }
  const double velocity = render_request->velocity;
  // Written as a negated range test so that NaN, which fails both comparisons, is rejected too;
  // 1.5 gives "got 1.5".
  if (!(velocity >= 0.0 && velocity <= 1.0)) {
    return Response::text(400, "velocity must be 0 to 1, got " + number_text(velocity));
  }
  std::optional<PianoFile> file;
  {
    auto live = state.live.lock();
    if (!live) return unavailable();
    // Only a copy of the file is taken under the lock; the render itself runs after release.
    file = (*live)->to_piano_file();
  }
  const std::vector<float> samples = state.renderer.render(*file, *render_request);
  return Response::binary(200, render::encode(state.sample_rate, samples));
}

Response serve_asset(const Request& request) {
  const Asset* asset = find_asset(request.path);
  if (asset == nullptr) return not_found(request.path);
  return Response::asset(*asset);
}

}  // namespace

std::expected<PathRequest, json::Error> parse_path_request(std::string_view body) {
  // A blank body, such as an empty POST, means no path was given.
  if (is_blank(body)) return PathRequest{};
  auto value = json::parse(body);
  if (!value) return std::unexpected(value.error());
  if (auto ok = json::expect_object(*value, "a path request object"); !ok) return std::unexpected(ok.error());
  PathRequest request;
  auto walked = json::each_member(*value, [&](const json::Member& member) -> std::expected<void, json::Error> {
    // Members other than "path" are ignored.
    if (member.key == "path") return json::assign(request.path, json::read_optional_string(member.value));
    return {};
  });
  if (!walked) return std::unexpected(walked.error());
  return request;
}

std::string saved_event(const std::filesystem::path& path) {
  json::Writer out(json::Layout::Compact);
  out.begin_object();
  out.key("path").string(display_path(path));
  out.key("type").string("saved");
  out.end_object();
  return out.take();
}

// Example: three commands give {"applied":3}.
std::string applied_reply(std::size_t count) { return R"({"applied":)" + std::to_string(count) + "}"; }

namespace routes {

Response respond(StudioState& state, const Request& request) {
  const std::string_view method = request.method;
  const std::string_view path = request.path;
  if (method == "GET") {
    if (path == "/api/piano") return serve_snapshot(state);
    return serve_asset(request);
  }
  if (method == "POST") {
    if (path == "/api/live") return apply_edit(state, request);
    if (path == "/api/save") return save(state, request);
    if (path == "/api/load") return load(state, request);
    if (path == "/api/render") return render_note(state, request);
    return not_found(path);
  }
  // Any method other than GET or POST gets 405.
  return Response::text(405, std::string(method) + " is not allowed on " + std::string(path));
}

}  // namespace routes
}  // namespace velmora::studio
