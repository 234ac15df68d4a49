/*
 * Formats a MeasureReport in two ways: report_table as aligned text, and report_json through
 * studio::json::Writer. Both walk report.measured, look up what measured_instrument wrote for each
 * key with written_for, then list the keys marked filled, and end with the recordings that failed.
 * Each measured value carries a Doubt. The table appends that doubt's letter through cell, while
 * the JSON gives the value, whether it is reliable, and the doubt's name, with null where nothing
 * was found.
 */
#include "cli/measure_report.hpp"

#include <fmt/format.h>

#include <cmath>

#include "params/piano_key.hpp"
#include "studio/json_writer.hpp"

namespace velmora::cli {

namespace {

using analysis::Doubt;
using analysis::Measured;

std::string key_name(int midi) {
  const auto key = params::PianoKey::from_midi(midi);
  // A number that from_midi does not accept is shown as the bare number.
  return key ? key->name().to_string() : std::to_string(midi);
}

const KeyWritten* written_for(const MeasureReport& report, int midi) {
  // A linear search of report.written.keys; it returns null when nothing was written for the key.
  for (const KeyWritten& key : report.written.keys)
    if (key.midi == midi) return &key;
  return nullptr;
}

// "0.43" when reliable, "0.43b" with the doubt's letter otherwise, "-" when not found.
std::string cell(const Measured& m, int decimals) {
  if (m.doubt == Doubt::NotFound) return "-";
  // For example, 0.4321 with 2 decimals gives "0.43", which becomes "0.43b" when the doubt is
  // Beating.
  std::string text = fmt::format("{:.{}f}", m.value, decimals);
  switch (m.doubt) {
    case Doubt::None:
      break;
    case Doubt::TooShort:
      text += "s";
      break;
    case Doubt::Beating:
      text += "b";
      break;
    case Doubt::NotDecaying:
      text += "r";
      break;
    case Doubt::NoSecondStage:
      text += "=";
      break;
    case Doubt::Uncertain:
      text += "u";
      break;
    case Doubt::NotFound:
      break;
  }
  return text;
}

std::string harmonics_text(const studio::KeyDecayBlock& block) {
  std::string text;
  // Harmonic numbers are cut to integers and joined with single spaces, for example "1 2 3 5".
  for (float h : block.harmonics) text += fmt::format("{}{}", text.empty() ? "" : " ", static_cast<int>(h));
  return text;
}

std::string written_text(const KeyWritten* key) {
  // A key with neither a decay block nor an inharmonicity keeps the base's values, the same as a
  // key with no entry at all.
  if (key == nullptr || (!key->decay && !key->inharmonicity)) return "nothing written: the base values stay";
  std::string text;
  if (key->decay) {
    text = "decay block (partials " + harmonics_text(*key->decay) + ")";
    if (!key->decay->drop_db.empty()) {
      std::size_t filled = 0;
      // Counts the drops filled in by interpolation, as opposed to the ones measured reliably.
      for (bool f : key->drop_filled) filled += f ? 1 : 0;
      text += filled > 0 ? fmt::format(" with drops, {} filled in", filled) : " with drops";
    }
  } else {
    text = "no decay block (no reliable slow rate)";
  }
  if (key->inharmonicity) text += fmt::format(", inharmonicity {:.3g}", *key->inharmonicity);
  return text;
}

void write_measured(studio::json::Writer& out, std::string_view name, const Measured& m) {
  out.key(name).begin_object();
  // A value that was not found is written as null, not as the number it carries.
  if (m.doubt == Doubt::NotFound)
    out.member_null("value");
  else
    out.key("value").f64(m.value);
  out.key("reliable").boolean(m.reliable);
  // A reliable value reports "none" whatever its doubt field holds.
  out.key("doubt").string(m.reliable ? "none" : analysis::doubt_name(m.doubt));
  out.end_object();
}

void write_written(studio::json::Writer& out, const KeyWritten* key) {
  out.key("written").begin_object();
  if (key != nullptr && key->decay) {
    out.key("decay");
    studio::write_decay_block(out, *key->decay);
  } else {
    out.member_null("decay");
  }
  out.key("drops_filled_in").begin_array();
  if (key != nullptr)
    for (std::size_t i = 0; i < key->drop_filled.size(); ++i)
      if (key->drop_filled[i] && key->decay) out.integer(static_cast<std::int64_t>(key->decay->harmonics[i]));
  out.end_array();
  out.member_optional_f32("inharmonicity", key != nullptr ? key->inharmonicity : std::nullopt);
  out.end_object();
}

}  // namespace

// For example, key 60 gives 440 × 2^(-9/12), about 261.63 Hz.
double equal_tempered_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

std::string report_table(const MeasureReport& report) {
  std::string text;
  for (const KeyMeasurement& m : report.measured) {
    const auto& a = m.analysis;
    // For example, A4 measured at 442 Hz gives 1200 × log2(442/440), about +7.9 cents.
    const double cents = 1200.0 * std::log2(a.f0_hz / equal_tempered_hz(m.midi));
    text += fmt::format("{:<4} {}\n", key_name(m.midi), m.file);
    text += fmt::format("     f0 {:.3f} Hz ({:+.1f} cents), B {}, sound {:.2f} to {:.2f} s{}\n", a.f0_hz, cents,
                        a.inharmonicity ? fmt::format("{:.3g} from {} partials", *a.inharmonicity, a.partials.size())
                                        : std::string("not measured"),
                        a.onset_seconds, a.usable_end_seconds, a.fade_out ? " (fade-out after)" : "");
    std::string partials = "     partial    ", slow = "     slow dB/s  ", prompt = "     prompt dB/s",
                drop = "     drop dB    ";
    // A space before every column, however wide its value: the treble's fast rates
    // ("-204.64s") fill the column.
    for (const auto& d : a.decay) {
      // Every column is 8 characters wide, right-aligned, with one space before it, so a wider
      // value shifts only its own row.
      partials += fmt::format(" {:>8}", d.harmonic);
      slow += fmt::format(" {:>8}", cell(d.slow_db_s, 2));
      prompt += fmt::format(" {:>8}", cell(d.prompt_db_s, 2));
      drop += fmt::format(" {:>8}", cell(d.drop_db, 1));
    }
    text += partials + "\n" + slow + "\n" + prompt + "\n" + drop + "\n";
    text += "     written: " + written_text(written_for(report, m.midi)) + "\n";
  }
  std::string filled;
  for (const KeyWritten& key : report.written.keys)
    if (key.filled) filled += (filled.empty() ? "" : " ") + key_name(key.midi);
  if (!filled.empty()) text += "filled in between measured keys: " + filled + "\n";
  // The legend of flag letters is printed only when at least one key was measured.
  if (!report.measured.empty())
    text +=
        "flags: s too short above the noise, b beating, r not decaying, u uncertain fit, = one stage only, - not found; "
        "flagged values are not written\n";
  for (const MeasureFailure& f : report.failed) text += fmt::format("not measured: {}: {}\n", f.file, f.message);
  return text;
}

std::string report_json(const MeasureReport& report) {
  studio::json::Writer out(studio::json::Layout::Pretty);
  out.begin_object();
  out.key("instrument").string(report.instrument_path);
  out.key("keys").begin_array();
  for (const KeyMeasurement& m : report.measured) {
    const auto& a = m.analysis;
    out.begin_object();
    out.key("midi").integer(m.midi);
    out.key("name").string(key_name(m.midi));
    out.key("file").string(m.file);
    out.key("sample_rate").f64(a.sample_rate);
    out.key("onset_seconds").f64(a.onset_seconds);
    out.key("usable_end_seconds").f64(a.usable_end_seconds);
    out.key("fade_out").boolean(a.fade_out);
    out.key("peak_dbfs").f64(a.peak_dbfs);
    out.key("floor_dbfs").f64(a.floor_dbfs);
    out.key("f0_hz").f64(a.f0_hz);
    out.key("cents").f64(1200.0 * std::log2(a.f0_hz / equal_tempered_hz(m.midi)));
    if (a.inharmonicity)
      out.key("inharmonicity").f64(*a.inharmonicity);
    else
      out.member_null("inharmonicity");
    out.key("fitted_partials").integer(static_cast<std::int64_t>(a.partials.size()));
    out.key("partials").begin_array();
    for (const auto& d : a.decay) {
      out.begin_object();
      out.key("harmonic").integer(static_cast<std::int64_t>(d.harmonic));
      out.key("frequency_hz").f64(d.frequency_hz);
      out.key("clear_seconds").f64(d.clear_seconds);
      write_measured(out, "prompt_db_s", d.prompt_db_s);
      write_measured(out, "slow_db_s", d.slow_db_s);
      write_measured(out, "drop_db", d.drop_db);
      out.end_object();
    }
    out.end_array();
    write_written(out, written_for(report, m.midi));
    out.end_object();
  }
  out.end_array();
  out.key("filled").begin_array();
  for (const KeyWritten& key : report.written.keys) {
    if (!key.filled) continue;
    out.begin_object();
    out.key("midi").integer(key.midi);
    out.key("name").string(key_name(key.midi));
    write_written(out, &key);
    out.end_object();
  }
  out.end_array();
  out.key("failed").begin_array();
  for (const MeasureFailure& f : report.failed) {
    out.begin_object();
    out.key("file").string(f.file);
    out.key("message").string(f.message);
    out.end_object();
  }
  out.end_array();
  out.end_object();
  // The writer's text gets a final newline so the output ends like a line.
  return out.take() + "\n";
}

}  // namespace velmora::cli
