#pragma once
// What the control loop tells the studio's pages about playing.
//
// A note or pedal played on a MIDI controller is shown on every open page. The control
// loop sits below the studio in the library graph, so it describes what was played as a
// `PlayedEdit` (the playing kinds of the studio's edits, with the same fields) and hands
// it to whatever `Pages` it was given; the studio server is one, turning each into its
// own edit and publishing it on the event stream.
#include <cstdint>
#include <variant>

namespace velmora::live {

struct PlayedEdit {
  struct NoteOn {
    std::uint8_t midi = 0;
    double velocity = 0.0;
    bool operator==(const NoteOn&) const = default;
  };
  struct NoteOff {
    std::uint8_t midi = 0;
    bool operator==(const NoteOff&) const = default;
  };
  struct SustainPedal {
    bool down = false;
    bool operator==(const SustainPedal&) const = default;
  };
  struct SostenutoPedal {
    bool down = false;
    bool operator==(const SostenutoPedal&) const = default;
  };
  struct SoftPedal {
    bool down = false;
    bool operator==(const SoftPedal&) const = default;
  };

  std::variant<NoteOn, NoteOff, SustainPedal, SostenutoPedal, SoftPedal> kind;
  bool operator==(const PlayedEdit&) const = default;
};

// The studio side of the control loop: open pages that want to see what is played.
class Pages {
 public:
  virtual ~Pages() = default;
  // Publishes one played note or pedal; called on the control thread, never waits long.
  virtual void announce_played(const PlayedEdit& edit) = 0;
};

}  // namespace velmora::live
