#pragma once
// The audio output layer over ALSA: the default PCM ("default") as the default output
// device.
//
// The device's name is "default", followed by the description its configuration gives
// it, if any; there is no device when the configuration defines no usable default PCM.
// Its default configuration is two channels (or the fewest it takes), 48000 Hz (else
// 44100 Hz, else the rate nearest 48000 Hz), and the first of 32-bit float, signed and
// unsigned 16-bit it takes (else the first linear format it offers, which the sound output
// then refuses).
//
// A stream writes one period at a time from a thread of its own ("velmora-audio"), which
// asks for real-time scheduling and carries on without it when the system refuses. An
// underrun is recovered in place (the device is prepared again and playing goes on) and
// reported to the underrun callback; a suspended device is resumed. Any other error, or a
// device that takes no sound for a second (a sound server that went away leaves its
// clients waiting), ends the stream through the error callback.
//
// ALSA's own diagnostics are not printed while the layer opens or inspects a device: the
// errors come back to the caller as values (and a missing device would otherwise print
// them at every retry).
#include "audio/output.hpp"

namespace velmora::audio::output {

// The system's ALSA host.
OutputHost& alsa_host();

// While one lives on a thread, ALSA's own diagnostics from that thread are not printed
// (the MIDI input uses it around opening the sequencer, whose absence it reports itself).
class QuietAlsaMessages {
 public:
  QuietAlsaMessages();
  ~QuietAlsaMessages();
  QuietAlsaMessages(const QuietAlsaMessages&) = delete;
  QuietAlsaMessages& operator=(const QuietAlsaMessages&) = delete;
};

}  // namespace velmora::audio::output
