#pragma once
// Decay-time scale of the keyboard.
//
// A piano's notes die away faster the higher they are: a bass string rings for tens
// of seconds, the top octave for a fraction of one, and within a note the upper
// partials fade sooner than the fundamental. The scale gives three decay times per
// key (seconds for the amplitude to fall by 80 dB): the fundamental's, a middle
// partial's and the brightness (the top partials'), read from a table of anchor keys
// by linear interpolation in log frequency.
#include <array>
#include <cstdint>

namespace velmora::params {

// Which of the three decay times.
enum class DecayCurve : std::uint8_t { Fundamental, MidPartial, Brightness };

struct ScaleAnchor {
  std::uint8_t midi;
  float fundamental_seconds;
  float mid_partial_seconds;
  float brightness_seconds;
};

namespace scale {

inline constexpr std::array<ScaleAnchor, 13> kScaleAnchors = {{
    {21, 26.666666f, 24.242424f, 16.0f},
    {33, 22.857143f, 21.052631f, 14.545455f},
    {40, 13.333333f, 12.698412f, 10.666667f},
    {45, 10.666667f, 10.25641f, 8.888889f},
    {50, 7.2727275f, 7.0175443f, 6.25f},
    {51, 7.2727275f, 6.8965516f, 5.16129f},
    {57, 5.9259257f, 5.5172415f, 4.2105265f},
    {69, 4.7058825f, 4.4444447f, 3.8095238f},
    {76, 3.0769231f, 2.857143f, 2.0f},
    {84, 2.0f, 1.9047619f, 1.25f},
    {91, 1.9047619f, 1.6f, 0.8f},
    {96, 1.0f, 0.8f, 0.4f},
    {108, 0.61538464f, 0.44444445f, 0.2f},
}};

// The anchor's value on the given curve.
float anchor_seconds(const ScaleAnchor& anchor, DecayCurve curve);

// Decay time in seconds of `curve` at frequency f, the anchors sitting at
// reference * 2^((midi - 69)/12). Held at the end values outside the table.
float scale_seconds(DecayCurve curve, float frequency, float reference);

}  // namespace scale
}  // namespace velmora::params
