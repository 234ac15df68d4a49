#pragma once
// What one recording of one struck key tells about the instrument: where the note
// starts and how much of it can be used, its fundamental and inharmonicity, and the
// two-stage decay of its first eight partials, each value with a flag saying whether
// it could be measured reliably.
//
// The recording holds one key struck and left to ring; the caller names the key's
// nominal fundamental so that the partials can be looked for where they should be.
//
// - Onset: the start of the first 5 ms block within 30 dB of the loudest block.
// - Usable end: the sound is followed in 50 ms blocks; it ends where it reaches the
//   recording's noise floor (3 dB above the quietest twentieth of the blocks, when
//   that part of the recording has the flat spectrum of noise), or
//   earlier where a fade-out begins: from there on, over the next quarter second and
//   over all the rest, the sound falls more than twice as fast as in the second
//   before (and at least 10 dB/s faster).
// - Pitch: partials are peaks of a long Blackman-Harris spectrum of the first second
//   or so that stand at least 15 dB above the spectrum around them; f0 and B are the
//   least-squares fit of f_k = k f0 sqrt((1 + B k^2) / (1 + B)) to them, grown partial
//   by partial (each looked for where the fit so far places it) up to 16 partials (the
//   range over which the strings' dispersion is designed) or 0.45 times the sample
//   rate, then refitted without partials far from the fit, each dropped partial the
//   one the others place worst (two partials fix f0 and B exactly; one gives f0
//   alone). A strong peak (within 6 dB of
//   the strongest partial) that belongs to no partial of the fit means that another
//   note sounds (a second key, or the wrong key named); above about F6, where the
//   strings have no dampers and other strings ring along, this is not looked for.
// - Decay: each partial's level is tracked in short-time spectra from the onset to
//   the usable end (its power within the window's main lobe, so the close components
//   of a detuned unison count together) and fitted by two decays of one frequency
//   sounding together, prompt and slow, with amplitudes a = 10^((p - r_p t)/20) and
//   b = 10^((s - r_s t)/20) and a fixed phase between them whose cosine c is fitted
//   too: 10 log10(a^2 + b^2 + 2 c a b). Stages a quarter period apart add their
//   powers (c = 0); the two motions of a unison struck alike add their amplitudes
//   (c near 1), which bends the level more where the slow stage is still well below
//   the prompt one. The fit starts from the best two-line split of the track. A rate is reliable when its stage
//   governs the level over long enough while the partial stands 20 dB above its floor
//   and the track follows the fit within 1.5 dB RMS there (beating partials do not);
//   the drop (slow stage at the onset less prompt stage at the onset) is reliable when
//   both rates are and the prompt stage is clearly the faster. The fit's own
//   uncertainty counts too: a rate whose standard error is above 5 % of it (a stage
//   seen only as a bend at the end of the other) is not reliable, nor a drop whose
//   standard error is above 1.5 dB.
#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/limits.hpp"

namespace velmora::analysis {

// Why a value could not be measured reliably.
enum class Doubt : std::uint8_t {
  None,
  NotFound,      // the partial does not stand clear of the noise
  TooShort,      // its stage does not govern the level above the floor for long enough
  Beating,       // the level swings around the fitted decay
  NotDecaying,   // the fitted rate is not a decay
  NoSecondStage,  // one decay only: prompt and slow are the same and there is no drop
  Uncertain       // the fit leaves it too uncertain
};

const char* doubt_name(Doubt doubt);

// One measured number and whether it can be trusted.
struct Measured {
  double value = 0.0;
  bool reliable = false;
  Doubt doubt = Doubt::NotFound;
};

struct PartialDecay {
  std::size_t harmonic = 1;
  double frequency_hz = 0.0;
  double clear_seconds = 0.0;  // how long it stands 20 dB above its floor
  Measured prompt_db_s;
  Measured slow_db_s;
  Measured drop_db;
};

// A partial of the pitch fit: where it was found and how far it stands out.
struct FoundPartial {
  std::size_t harmonic = 1;
  double frequency_hz = 0.0;
  double clearance_db = 0.0;
};

struct RecordingAnalysis {
  double sample_rate = 0.0;
  double duration_seconds = 0.0;
  double onset_seconds = 0.0;
  double usable_end_seconds = 0.0;  // from the start of the recording
  bool fade_out = false;            // the usable end is where a fade-out begins
  double peak_dbfs = 0.0;           // the loudest 5 ms block
  double floor_dbfs = 0.0;          // the recording's noise floor
  double f0_hz = 0.0;
  std::optional<double> inharmonicity;  // B, when at least two partials stand clear
  std::vector<FoundPartial> partials;   // the partials of the fit
  std::array<PartialDecay, kTrackedPartials> decay{};
};

struct AnalysisError {
  enum class Kind : std::uint8_t {
    Silent,      // nothing above -80 dBFS
    TooShort,    // less than half a second of sound after the onset
    NoPitch,     // the key's partials are not there
    SeveralKeys  // strong partials of another note
  };
  Kind kind;
  std::string message;  // one line, lower case, without the file's name
};

// Analyses a mono recording at `sample_rate` of the key whose equal-tempered
// fundamental is `nominal_f0_hz`.
std::expected<RecordingAnalysis, AnalysisError> analyse(std::span<const float> samples, double sample_rate,
                                                       double nominal_f0_hz);

// --- The steps, for tests and for other analyses ---------------------------------

struct Extent {
  double onset_seconds = 0.0;
  double usable_end_seconds = 0.0;
  bool fade_out = false;
  double peak_dbfs = -300.0;
  double floor_dbfs = -300.0;
};

// Onset, noise floor and usable end; an error when the recording is silent or too
// short.
std::expected<Extent, AnalysisError> find_extent(std::span<const float> samples, double sample_rate);

struct PitchFit {
  double f0_hz = 0.0;
  std::optional<double> inharmonicity;
  std::vector<FoundPartial> partials;
};

// f_k = k f0 sqrt((1 + B k^2) / (1 + B)).
double partial_frequency(double f0_hz, double inharmonicity, std::size_t harmonic);

// The least-squares fit of f0 and B to partials found elsewhere (the pitch fit's own
// model and method); B only with two or more partials.
PitchFit fit_partials(std::vector<FoundPartial> partials);

// Fits f0 and B to the partials of `sound` (from the onset on).
std::expected<PitchFit, AnalysisError> fit_pitch(std::span<const float> sound, double sample_rate,
                                                 double nominal_f0_hz);

// The decay of partials 1..8 of the sound (starting at the onset, ending at the usable
// end) with the fitted pitch.
std::array<PartialDecay, kTrackedPartials> measure_decay(std::span<const float> sound, double sample_rate,
                                                         const PitchFit& pitch);

// A level track and its fit.
struct TwoStageFit {
  double prompt_at_onset_db = 0.0;
  double prompt_db_s = 0.0;
  double slow_at_onset_db = 0.0;
  double slow_db_s = 0.0;
  // The cosine of the fixed phase between the stages: 0 when their powers add, 1 when
  // their amplitudes do (in phase).
  double coherence = 0.0;
  bool two_stages = false;  // false: one decay, the prompt values equal the slow ones
  // Standard errors of the rates and of the drop, from the fit's residual.
  double prompt_error_db_s = 0.0;
  double slow_error_db_s = 0.0;
  double drop_error_db = 0.0;
  double level_db(double seconds) const;
};

// Fits a level track (seconds from the onset, level in dB). Nothing for fewer than
// eight points.
std::optional<TwoStageFit> fit_two_stages(std::span<const double> seconds, std::span<const double> level_db);

}  // namespace velmora::analysis
