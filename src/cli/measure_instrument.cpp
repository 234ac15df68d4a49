/*
 * Turns per-key recording analyses into an edited copy of a base piano file. decay_block_of keeps
 * the partials whose slow rate is reliable and fills their unreliable drops from the reliable
 * ones. measured_instrument gathers one KeyWritten per measured key in a map ordered by key number
 * and can interpolate the keys between neighbouring measured keys. It then writes each block and
 * inharmonicity into the copy through set_block and set_inharmonicity, which keep file.decay and
 * file.strings sorted. interpolate, log_rate_at and drop_at read a block linear in ln h and hold
 * it flat beyond the outermost points.
 */
#include "cli/measure_instrument.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "core/limits.hpp"

namespace velmora::cli {

namespace {

std::size_t strings_of(std::uint8_t midi) {
  // Keys below kFirstBichordMidi have one string, keys below kFirstTrichordMidi have two, and the
  // rest have three.
  if (midi < kFirstBichordMidi) return 1;
  if (midi < kFirstTrichordMidi) return 2;
  return 3;
}

// y at x, linear between the points (sorted by x), held flat beyond them.
double interpolate(const std::vector<std::pair<double, double>>& points, double x) {
  if (x <= points.front().first) return points.front().second;
  if (x >= points.back().first) return points.back().second;
  for (std::size_t i = 1; i < points.size(); ++i) {
    if (x <= points[i].first) {
      const auto [x0, y0] = points[i - 1];
      const auto [x1, y1] = points[i];
      // For example, points (0, 10) and (2, 20) at x = 0.5 give 10 + 10 × 0.25 = 12.5.
      return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  }
  return points.back().second;
}

void set_inharmonicity(studio::PianoFile& file, std::uint8_t midi, float b) {
  // Every string of the key gets the value, so a trichord key gets string indices 0, 1 and 2.
  for (std::size_t s = 0; s < strings_of(midi); ++s) {
    const auto index = static_cast<std::uint8_t>(s);
    auto it = std::find_if(file.strings.begin(), file.strings.end(), [&](const studio::StringOverride& o) {
      return o.midi == midi && o.string_index == index;
    });
    if (it == file.strings.end()) {
      studio::StringOverride added;
      added.midi = midi;
      added.string_index = index;
      added.overrides.inharmonicity = b;
      // Kept in key and string order, as the writer of the live state keeps them.
      auto at = std::find_if(file.strings.begin(), file.strings.end(), [&](const studio::StringOverride& o) {
        // The new override goes before the first entry whose (midi, string_index) is greater,
        // which keeps the vector sorted.
        return o.midi > midi || (o.midi == midi && o.string_index > index);
      });
      file.strings.insert(at, added);
    } else {
      it->overrides.inharmonicity = b;
    }
  }
}

void set_block(studio::PianoFile& file, const studio::KeyDecayBlock& block) {
  // Erasing first keeps at most one block per key; the insert then puts the block before the first
  // higher key, so file.decay stays sorted.
  std::erase_if(file.decay, [&](const studio::KeyDecayBlock& b) { return b.midi == block.midi; });
  auto at = std::find_if(file.decay.begin(), file.decay.end(),
                         [&](const studio::KeyDecayBlock& b) { return b.midi > block.midi; });
  file.decay.insert(at, block);
}

// Rates of partials 1..8 of a block as the table reads them, as logarithms.
std::optional<double> log_rate_at(const studio::KeyDecayBlock& block, const std::vector<float>& rates, double h) {
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < block.harmonics.size() && i < rates.size(); ++i)
    if (rates[i] > 0.0f && std::isfinite(rates[i])) points.emplace_back(std::log(block.harmonics[i]), std::log(rates[i]));
  // With no usable rate, the caller skips that partial when filling.
  if (points.empty()) return std::nullopt;
  std::sort(points.begin(), points.end());
  return interpolate(points, std::log(h));
}

std::optional<double> drop_at(const studio::KeyDecayBlock& block, double h) {
  // Drops only make sense paired one to one with harmonics; otherwise there is nothing to read.
  if (block.drop_db.size() != block.harmonics.size() || block.drop_db.empty()) return std::nullopt;
  std::vector<std::pair<double, double>> points;
  for (std::size_t i = 0; i < block.harmonics.size(); ++i) points.emplace_back(std::log(block.harmonics[i]), block.drop_db[i]);
  std::sort(points.begin(), points.end());
  return interpolate(points, std::log(h));
}

}  // namespace

std::optional<studio::KeyDecayBlock> decay_block_of(std::uint8_t midi, const analysis::RecordingAnalysis& analysis,
                                                    std::vector<bool>* drop_filled) {
  studio::KeyDecayBlock block;
  block.midi = midi;
  std::vector<std::pair<double, double>> drops;
  std::vector<bool> reliable_drop;
  for (const analysis::PartialDecay& d : analysis.decay) {
    // A partial without a reliable slow rate is left out of the block entirely, including its
    // prompt rate and drop.
    if (!d.slow_db_s.reliable) continue;
    const auto h = static_cast<float>(d.harmonic);
    block.harmonics.push_back(h);
    block.slow_db_s.push_back(static_cast<float>(d.slow_db_s.value));
    block.prompt_db_s.push_back(d.prompt_db_s.reliable ? static_cast<float>(d.prompt_db_s.value) : 0.0f);
    reliable_drop.push_back(d.drop_db.reliable);
    // Reliable drops are keyed by ln h so they can be interpolated the way the table reads them.
    if (d.drop_db.reliable) drops.emplace_back(std::log(static_cast<double>(h)), d.drop_db.value);
  }
  if (block.harmonics.empty()) return std::nullopt;
  if (!drops.empty()) {
    std::sort(drops.begin(), drops.end());
    for (std::size_t i = 0; i < block.harmonics.size(); ++i)
      block.drop_db.push_back(static_cast<float>(interpolate(drops, std::log(static_cast<double>(block.harmonics[i])))));
    if (drop_filled) {
      drop_filled->clear();
      // Each entry is true where the drop came from interpolation rather than from a reliable
      // measurement; the list runs parallel to block.harmonics.
      for (bool reliable : reliable_drop) drop_filled->push_back(!reliable);
    }
  } else if (drop_filled) {
    // With no reliable drop, drop_db stays empty and no partial is marked as filled.
    drop_filled->clear();
  }
  return block;
}

MeasuredInstrument measured_instrument(const studio::PianoFile& base, std::span<const KeyMeasurement> measurements,
                                       bool fill) {
  // The result starts as a copy of base, and only the keys in `written` change it.
  MeasuredInstrument result{base, {}};
  // The map orders keys by number, and a second measurement of the same key replaces the first.
  std::map<std::uint8_t, KeyWritten> written;
  for (const KeyMeasurement& m : measurements) {
    KeyWritten key;
    key.midi = m.midi;
    key.decay = decay_block_of(m.midi, m.analysis, &key.drop_filled);
    if (m.analysis.inharmonicity) key.inharmonicity = static_cast<float>(*m.analysis.inharmonicity);
    written[m.midi] = std::move(key);
  }
  // Filling needs at least two measured keys to interpolate between.
  if (fill && written.size() >= 2) {
    std::vector<KeyWritten> filled;
    auto lower = written.begin();
    // Walks neighbouring pairs of measured keys: (k0,k1), (k1,k2), and so on.
    for (auto upper = std::next(lower); upper != written.end(); lower = upper, ++upper) {
      for (int midi = lower->first + 1; midi < upper->first; ++midi) {
        // For example, between measured keys 60 and 64, key 61 gets share 0.25 and key 63 gets
        // share 0.75.
        const double share = static_cast<double>(midi - lower->first) / static_cast<double>(upper->first - lower->first);
        KeyWritten key;
        key.midi = static_cast<std::uint8_t>(midi);
        key.filled = true;
        const KeyWritten& a = lower->second;
        const KeyWritten& b = upper->second;
        if (a.inharmonicity && b.inharmonicity && *a.inharmonicity > 0.0f && *b.inharmonicity > 0.0f)
          key.inharmonicity = static_cast<float>(
              std::exp((1.0 - share) * std::log(*a.inharmonicity) + share * std::log(*b.inharmonicity)));
        if (a.decay && b.decay) {
          studio::KeyDecayBlock block;
          block.midi = key.midi;
          const bool drops = !a.decay->drop_db.empty() && !b.decay->drop_db.empty();
          // Both neighbours are resampled at whole partials 1..kTrackedPartials, whatever partials
          // each one listed.
          for (std::size_t k = 1; k <= kTrackedPartials; ++k) {
            const double h = static_cast<double>(k);
            const auto slow_a = log_rate_at(*a.decay, a.decay->slow_db_s, h);
            const auto slow_b = log_rate_at(*b.decay, b.decay->slow_db_s, h);
            // A partial is kept only when both neighbours have a slow rate there, which keeps the
            // filled block's lists aligned.
            if (!slow_a || !slow_b) continue;
            block.harmonics.push_back(static_cast<float>(k));
            block.slow_db_s.push_back(static_cast<float>(std::exp((1.0 - share) * *slow_a + share * *slow_b)));
            const auto prompt_a = log_rate_at(*a.decay, a.decay->prompt_db_s, h);
            const auto prompt_b = log_rate_at(*b.decay, b.decay->prompt_db_s, h);
            block.prompt_db_s.push_back(prompt_a && prompt_b
                                            ? static_cast<float>(std::exp((1.0 - share) * *prompt_a + share * *prompt_b))
                                            : 0.0f);
            // Drops are written only when both neighbours carry drops; otherwise drop_db stays
            // empty for the whole block.
            if (drops)
              block.drop_db.push_back(
                  static_cast<float>((1.0 - share) * *drop_at(*a.decay, h) + share * *drop_at(*b.decay, h)));
          }
          // A filled key with no partial shared by both sides gets no block and keeps the base's.
          if (!block.harmonics.empty()) key.decay = std::move(block);
        }
        filled.push_back(std::move(key));
      }
    }
    // Filled keys are added only after the walk, so the walk pairs measured keys alone.
    for (KeyWritten& key : filled) written[key.midi] = std::move(key);
  }
  // Walking the map in order leaves result.keys sorted by key number.
  for (auto& [midi, key] : written) {
    if (key.decay) set_block(result.file, *key.decay);
    if (key.inharmonicity) set_inharmonicity(result.file, midi, *key.inharmonicity);
    result.keys.push_back(std::move(key));
  }
  return result;
}

}  // namespace velmora::cli
