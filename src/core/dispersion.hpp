#pragma once
// Inharmonicity of a stiff string by a cascade of identical first-order all-passes.
//
// Partial k of a string with stiffness coefficient B sits at
//   f_k = k f0 sqrt((1 + B k^2) / (1 + B)),
// sharper than harmonic. An all-pass section (c + z^-1)/(1 + c z^-1) with c in
// [-0.97, 0] delays low frequencies more than high ones, so a loop containing N of
// them is shorter for the upper partials and raises them. `fit` chooses N (0..8) and
// the shared coefficient so that partials 2..K land on their targets; the loop is then
// tuned so the fundamental stays exact.
#include <array>
#include <cstddef>
#include <optional>

#include "core/limits.hpp"
#include "core/math.hpp"

namespace velmora::core::dispersion {

struct Design {
  std::size_t sections = 0;  // 0..8
  float coefficient = 0.0f;  // shared by every active section, in [-0.97, 0]
  bool operator==(const Design&) const = default;
};

struct FitTarget {
  std::size_t partials = 0;  // K
  float omega0 = 0.0f;       // 2 pi / P
  float inharmonicity = 0.0f;

  // Sum over k = 2..K of (e_k / k)^2, the relative loop-delay error of partial k.
  float error(std::size_t sections, float coefficient) const;
  // Target angular frequency of partial k.
  float omega_of(std::size_t k) const;
};

struct Candidate {
  std::size_t sections = 0;
  float coefficient = 0.0f;
  float error = 0.0f;
};

std::optional<FitTarget> fit_target(float period, float inharmonicity);
Design fit(float period, float inharmonicity);
std::optional<Candidate> fit_coefficient(const FitTarget& target, std::size_t sections, float budget);
// max over k = 2..min(K, 8) of |e_k| in cents.
float worst_audible_cents(const FitTarget& target, std::size_t sections, float coefficient);

}  // namespace velmora::core::dispersion

namespace velmora::core {

class DispersionCascade {
 public:
  struct Section {
    float state = 0.0f;
  };

  DispersionCascade() = default;
  // Fits the cascade for a loop of `period` samples and stiffness `inharmonicity`.
  DispersionCascade(float period, float inharmonicity);

  // One sample through every active section: v = flush(x - c*s); y = c*v + s; s = v.
  float process(float x) {
    // A section's output c*v + s equals c*x + k*s with k = 1 - c^2, so two sections
    // take x to c^2*x + k*(c*s0 + s1): the chain through the cascade is one
    // multiply-add per pair of sections, and the new states v = x - c*s branch off it.
    const std::size_t count = design_.sections;
    const float c = design_.coefficient;
    const float k = 1.0f - c * c;
    const float c2 = c * c;
    const std::size_t pairs = count / 2;
    Section* const pairs_end = sections_.data() + 2 * pairs;
    const auto pair = [&](std::size_t from_end) {
      Section* const here = pairs_end - 2 * from_end;
      const float s0 = here[0].state;
      const float s1 = here[1].state;
      const float v0 = x - c * s0;
      here[0].state = flush_denormal(v0);
      here[1].state = flush_denormal((c * v0 + s0) - c * s1);
      x = c2 * x + k * (c * s0 + s1);
    };
    switch (pairs) {
      case 4: pair(4); [[fallthrough]];
      case 3: pair(3); [[fallthrough]];
      case 2: pair(2); [[fallthrough]];
      case 1: pair(1); [[fallthrough]];
      default: break;
    }
    if (count & 1) {
      Section& last = sections_[count - 1];
      const float s = last.state;
      last.state = flush_denormal(x - c * s);
      x = c * x + k * s;
    }
    return x;
  }

  // Refit after a change of B (keeps the section count when there is one) and
  // zero the states of sections at and beyond the old count.
  void set_inharmonicity(float inharmonicity);

  // Active section count times one section's phase delay at w.
  float phase_delay_at(float omega) const;

  const dispersion::Design& design() const { return design_; }
  float period() const { return period_; }
  const std::array<Section, kMaxDispersionSections>& sections() const { return sections_; }
  void reset() { sections_.fill({}); }

 private:
  friend class UnisonLanes;

  std::array<Section, kMaxDispersionSections> sections_{};
  dispersion::Design design_{};
  float period_ = 0.0f;
};

}  // namespace velmora::core
