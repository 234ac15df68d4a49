/*
 * Decides which key voices run in each block. ranks scores every key from its demand and the
 * affinity table and records how many keys ask; choose keeps a budget's worth of the top scores,
 * with threshold finding the cut; plan runs both and marks the keys that just left the running
 * set. The running set returns as a bonus in the next ranks call, and report_load moves the budget
 * between plans using the running and asking counts the last plan left.
 */
#include "audio/voice_schedule.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

namespace velmora::audio {

namespace {

// A simple frequency ratio p:q and the distance in semitones it approximates.
struct Interval {
  int p;
  int q;
  std::size_t semitones;
};

// Each ratio sits at its nearest equal-tempered distance, e.g. 3:2 at 7 semitones with weight 1/6
// and 2:1 at 12 with 1/2; none lies beyond 48, so every index fits the table.
constexpr std::array<Interval, 20> kIntervals{{
    {2, 1, 12}, {3, 1, 19}, {4, 1, 24}, {5, 1, 28}, {6, 1, 31},
    {8, 1, 36}, {9, 1, 38}, {10, 1, 40}, {12, 1, 43}, {16, 1, 48},
    {3, 2, 7},  {4, 3, 5},  {5, 4, 4},  {5, 3, 9},  {6, 5, 3},
    {5, 2, 16}, {8, 3, 17}, {9, 2, 26}, {9, 4, 14}, {7, 4, 10},
}};

// Integer key of the IEEE total order: negative values reversed below the positives,
// −0 below +0, NaNs at both ends by sign.
std::int32_t total_order_key(float x) {
  const auto bits = std::bit_cast<std::int32_t>(x);
  // For a negative float the shifted sign becomes a mask of every bit but the sign, so larger
  // magnitudes get smaller keys: −0 maps to −1 and +0 to 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// A strict total order over every float, NaN included, which keeps nth_element well defined
// whatever the scores hold.
bool total_less(float a, float b) { return total_order_key(a) < total_order_key(b); }

constexpr float kRunningBonus = 1.25f;
constexpr float kNotAsking = -1.0f;
constexpr float kMinimumBudget = 16.0f;
constexpr std::size_t kBudgetHeadroom = 12;

}  // namespace

float squash(float x) {
  if (x == std::numeric_limits<float>::infinity()) return 1.0f;
  if (x > 0.0f) return x / (x + 1.0f);
  return 0.0f;
}

float sounding_weight(const VoiceDemand& demand) {
  const auto* sounding = demand.sounding();
  if (sounding == nullptr) return 0.0f;
  return sounding->held ? 1.0f : squash(sounding->envelope);
}

float affinity(const AffinityTable& table, std::size_t listener, std::size_t sounding) {
  const std::size_t distance = listener > sounding ? listener - sounding : sounding - listener;
  return distance < table.size() ? table[distance] : 0.0f;
}

AffinityTable affinity_table() {
  AffinityTable table{};
  for (const Interval& interval : kIntervals) {
    const float weight = 1.0f / static_cast<float>(interval.p * interval.q);
    // Should two ratios share a distance the larger weight stays; distances with no ratio, unison
    // included, stay 0.
    table[interval.semitones] = std::max(table[interval.semitones], weight);
  }
  return table;
}

float listener_score(std::size_t key, const VoiceDemands& demands, const AffinityTable& table) {
  float sum = 0.0f;
  for (std::size_t j = 0; j < kKeyCount; ++j) {
    sum += affinity(table, key, j) * sounding_weight(demands[j]);
  }
  return sum;
}

std::optional<float> rank(std::size_t key, const VoiceDemands& demands, const AffinityTable& table) {
  if (key >= kKeyCount) return std::nullopt;
  const VoiceDemand& demand = demands[key];
  if (const auto* sounding = demand.sounding()) {
    // Held ranks fall in [2, 3] and released ones in [1, 2], at or above any listener's squashed
    // score.
    return (sounding->held ? 2.0f : 1.0f) + squash(sounding->envelope);
  }
  if (demand.is_listening()) {
    const float score = listener_score(key, demands, table);
    // A listener with no sounding relative scores 0 and does not ask.
    if (score > 0.0f) return squash(score);
  }
  return std::nullopt;
}

VoiceSchedule::VoiceSchedule(Quality quality)
    : quality_(quality),
      budget_(static_cast<float>(voice_ceiling(quality))),
      affinity_(affinity_table()) {}

void VoiceSchedule::set_quality(Quality quality) {
  const float ceiling = static_cast<float>(voice_ceiling(quality));
  if (quality == Quality::Full) {
    budget_ = static_cast<float>(kKeyCount);
  } else if (quality_ == Quality::Full || std::isnan(budget_)) {
    budget_ = ceiling;
  } else {
    budget_ = std::min(budget_, ceiling);
  }
  quality_ = quality;
}

KeyScores VoiceSchedule::ranks(const VoiceDemands& demands) {
  asked_ = 0;
  KeyScores scores;
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    scores[key] = kNotAsking;
    if (const auto ranked = rank(key, demands, affinity_)) {
      ++asked_;
      // asked_ is recounted on each call; threshold and report_load read it afterwards.
      scores[key] = running_[key] ? *ranked * kRunningBonus : *ranked;
    }
  }
  return scores;
}

std::size_t VoiceSchedule::budget() const {
  if (!(budget_ >= 1.0f)) return 1;  // negative or NaN
  if (budget_ >= static_cast<float>(kKeyCount)) return kKeyCount;
  return static_cast<std::size_t>(budget_);
}

float VoiceSchedule::threshold(const KeyScores& scores) const {
  const std::size_t b = budget();
  if (asked_ <= b) return kNotAsking;
  KeyScores sorted = scores;
  // In ascending order index 88 − b holds the b-th largest; with more than b keys asking it is an
  // asking key's score, never −1.
  const auto position = sorted.begin() + static_cast<std::ptrdiff_t>(kKeyCount - b);
  std::nth_element(sorted.begin(), position, sorted.end(), total_less);
  return *position;
}

KeyFlags VoiceSchedule::choose(const KeyScores& scores) const {
  const std::size_t b = budget();
  const float limit = threshold(scores);
  KeyFlags chosen{};
  std::size_t count = 0;
  for (std::size_t key = 0; key < kKeyCount && count < b; ++key) {
    // Ties at the limit are left to the next pass, which fills the remaining places in key order,
    // so lower keys win: b = 3 with scores 5, 4, 4, 4 takes the 5 and the first two 4s. The test
    // against 0 also rejects −1 and NaN.
    if (scores[key] > limit && scores[key] >= 0.0f) {
      chosen[key] = true;
      ++count;
    }
  }
  for (std::size_t key = 0; key < kKeyCount && count < b; ++key) {
    if (!chosen[key] && scores[key] >= 0.0f && scores[key] == limit) {
      chosen[key] = true;
      ++count;
    }
  }
  return chosen;
}

void VoiceSchedule::plan(const VoiceDemands& demands) {
  const KeyScores scores = ranks(demands);
  const KeyFlags chosen = choose(scores);
  for (std::size_t key = 0; key < kKeyCount; ++key) {
    // The flag lasts one plan: the next plan clears it unless the key was running then.
    evicted_[key] = running_[key] && !chosen[key];
  }
  running_ = chosen;
}

std::size_t VoiceSchedule::running_count() const {
  return static_cast<std::size_t>(std::count(running_.begin(), running_.end(), true));
}

void VoiceSchedule::report_load(float load, float buffer_seconds) {
  if (quality_ == Quality::Full) return;
  // A NaN load counts as the worst case, 4, and so cuts the budget.
  const float d = std::isnan(load) ? 4.0f : std::clamp(load, 0.0f, 4.0f);
  const float f = std::isnan(buffer_seconds) ? 0.0f : std::clamp(buffer_seconds, 0.0f, 1.0f);
  smoothed_load_ += 0.1f * (d - smoothed_load_);
  if (d > 0.9f) {
    // One overrunning callback: drop to 70 % of what is running right now.
    budget_ = std::fmin(budget_, 0.7f * static_cast<float>(running_count()));
  } else if (smoothed_load_ > 0.6f) {
    // Steps scale with buffer seconds, so the rates hold per second of audio: a 256-frame buffer
    // at 48 kHz, about 0.0053 s, removes about 2.1 voices here, and the branch below adds about
    // 0.032.
    budget_ -= 400.0f * f;
  } else if (smoothed_load_ < 0.4f) {
    budget_ += 6.0f * f;
  }
  // The cap tracks the asking keys plus 12 but never drops below 16, which keeps the clamp's
  // bounds in order: ceiling 64 with 10 keys asking gives 22.
  const std::size_t cap =
      std::max(std::min(voice_ceiling(quality_), asked_ + kBudgetHeadroom), static_cast<std::size_t>(kMinimumBudget));
  budget_ = std::isnan(budget_) ? kMinimumBudget : std::clamp(budget_, kMinimumBudget, static_cast<float>(cap));
}

}  // namespace velmora::audio
