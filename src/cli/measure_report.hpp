#pragma once
// What `velmora measure` found and wrote, for people (a table) and for programs
// (JSON): per key the recording, f0, cents against equal temperament (A4 = 440 Hz),
// B, the rates and drops of partials 1..8 with their flags, and what went into the
// instrument; and every recording that could not be measured, with the reason.
#include <string>
#include <vector>

#include "cli/measure_instrument.hpp"

namespace velmora::cli {

struct MeasureFailure {
  std::string file;
  std::string message;
};

struct MeasureReport {
  std::vector<KeyMeasurement> measured;  // by key number
  std::vector<MeasureFailure> failed;
  MeasuredInstrument written;
  std::string instrument_path;
};

// Equal-tempered fundamental of a key, A4 = 440 Hz.
double equal_tempered_hz(int midi);

std::string report_table(const MeasureReport& report);
std::string report_json(const MeasureReport& report);

}  // namespace velmora::cli
