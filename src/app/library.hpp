#pragma once
// The user's instrument: "meu-piano.piano.json" in the application's data folder (the
// user's data directory, $XDG_DATA_HOME or ~/.local/share, joined with the application's
// identifier). The built-in instrument is written there on first run; a file that exists
// is never touched, so what the user saved survives restarts.
#include <expected>
#include <filesystem>
#include <string_view>

#include "live/error_chain.hpp"

namespace velmora::app::library {

inline constexpr std::string_view kAppIdentifier = "org.velmora.Velmora";
inline constexpr std::string_view kInstrumentFileName = "meu-piano.piano.json";

// The user's data directory: $XDG_DATA_HOME when it is an absolute path, else
// $HOME/.local/share, else the password database's home with .local/share; "this
// system names no data folder for the app" when none is known.
std::expected<std::filesystem::path, live::ErrorChain> user_data_directory();

// user_data_directory() joined with the application's identifier.
std::expected<std::filesystem::path, live::ErrorChain> data_folder();

// Creates the folder (and its parents) and, when absent, the instrument file with the
// built-in instrument; returns the file's path. "could not create {folder}", "could not
// create {file}" or "could not write {file}", each with the system's error.
std::expected<std::filesystem::path, live::ErrorChain> piano_file_in(const std::filesystem::path& folder);

}  // namespace velmora::app::library
