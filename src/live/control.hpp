#pragma once
// The live control loop's tick, run every 50 ms on the engine's control thread.
//
// One tick, in this order: keeps the sound output alive (rebuilding it after a device
// failure or change); checks the MIDI controller's connection when due; feeds up to 256
// waiting MIDI events into the engine, telling the studio's pages what was played; and
// passes up to 256 waiting studio commands to the engine. Whatever is left waits for the
// next tick. Nothing in a tick stops the loop.
#include <chrono>
#include <cstddef>
#include <memory>

#include "audio/audio_session.hpp"
#include "live/channel.hpp"
#include "live/midi_link.hpp"
#include "live/pages.hpp"
#include "live/studio_command.hpp"

namespace velmora::live {

class LiveControl {
 public:
  using Clock = std::chrono::steady_clock;

  LiveControl(MidiLink link, Receiver<StudioCommand> commands, std::shared_ptr<Pages> pages = nullptr)
      : pages_(std::move(pages)), commands_(std::move(commands)), link_(std::move(link)) {}

  // The same control, telling `pages` what is played.
  LiveControl showing_on(std::shared_ptr<Pages> pages) && {
    pages_ = std::move(pages);
    return std::move(*this);
  }

  void tick(audio::AudioSession& session, Clock::time_point now);

  MidiLink& link() { return link_; }
  const MidiLink& link() const { return link_; }

 private:
  // Released in this order when the control goes: the MIDI link (closing the controller's
  // port), the studio command receiver, the pages.
  std::shared_ptr<Pages> pages_;
  Receiver<StudioCommand> commands_;
  MidiLink link_;
};

}  // namespace velmora::live
