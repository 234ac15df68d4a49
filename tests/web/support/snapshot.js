// A small snapshot of the studio's shape (four keys instead of 88, two modes) for the
// page's module tests: key 21 (one string) and key 40 (two strings) carry calibrated decay
// data, keys 60 and 61 (three strings each) do not. The ranges are the studio's own.
export const RANGES = {
  "strings": {
    "damping": {
      "low": 0.0,
      "high": 1.0,
      "step": 0.001,
      "scale": "linear"
    },
    "sustain": {
      "low": 0.0,
      "high": 1.0,
      "step": 0.001,
      "scale": "linear"
    },
    "inharmonicity": {
      "low": 0.0,
      "high": 0.05000000074505806,
      "step": 4.999999873689376e-05,
      "scale": "linear"
    },
    "detune_cents": {
      "low": -100.0,
      "high": 100.0,
      "step": 0.1,
      "scale": "linear"
    },
    "loop_zero_mix": {
      "low": 0.0,
      "high": 0.5,
      "step": 0.001,
      "scale": "linear"
    },
    "strike_position": {
      "low": 0.0,
      "high": 0.5,
      "step": 0.001,
      "scale": "linear"
    },
    "hammer_contact_exponent": {
      "low": 1.0,
      "high": 8.0,
      "step": 0.01,
      "scale": "linear"
    },
    "hammer_stiffness": {
      "low": 1000000.0,
      "high": 100000000376832.0,
      "step": 1000000.0,
      "scale": "logarithmic"
    },
    "hammer_mass": {
      "low": 9.999999747378752e-05,
      "high": 0.10000000149011612,
      "step": 9.999999747378752e-05,
      "scale": "logarithmic"
    },
    "hammer_string_impedance": {
      "low": 0.10000000149011612,
      "high": 1000.0,
      "step": 0.10000000149011612,
      "scale": "logarithmic"
    },
    "hammer_hysteresis_seconds": {
      "low": 0.0,
      "high": 0.0010000000474974513,
      "step": 1e-06,
      "scale": "linear"
    }
  },
  "modes": {
    "frequency_hz": {
      "low": 1.0,
      "high": 20000.0,
      "step": 1.0,
      "scale": "logarithmic"
    },
    "decay_seconds": {
      "low": 0.01,
      "high": 10.0,
      "step": 0.01,
      "scale": "logarithmic"
    },
    "gain": {
      "low": 0.0,
      "high": 4.0,
      "step": 0.01,
      "scale": "linear"
    }
  },
  "bridge": {
    "local_coupling_gain": {
      "low": 0.0,
      "high": 1.0,
      "step": 0.001,
      "scale": "linear"
    },
    "global_coupling_gain": {
      "low": 0.0,
      "high": 1.0,
      "step": 0.001,
      "scale": "linear"
    }
  },
  "instrument": {
    "soundboard_mix_gain": {
      "low": 0.0,
      "high": 2.0,
      "step": 0.01,
      "scale": "linear"
    },
    "master_gain": {
      "low": 0.0,
      "high": 4.0,
      "step": 0.01,
      "scale": "linear"
    },
    "velocity_curve_exponent": {
      "low": 0.25,
      "high": 6.0,
      "step": 0.05,
      "scale": "linear"
    },
    "room_mix": {
      "low": 0.0,
      "high": 1.0,
      "step": 0.01,
      "scale": "linear"
    },
    "action_noise_gain": {
      "low": 0.0,
      "high": 4.0,
      "step": 0.05,
      "scale": "linear"
    },
    "phantom_gain": {
      "low": 0.0,
      "high": 0.5,
      "step": 0.005,
      "scale": "linear"
    },
    "duplex_gain": {
      "low": 0.0,
      "high": 1.0,
      "step": 0.005,
      "scale": "linear"
    },
    "damper_strength": {
      "low": 0.05000000074505806,
      "high": 0.949999988079071,
      "step": 0.01,
      "scale": "linear"
    },
    "room_size": {
      "low": 0.5,
      "high": 2.0,
      "step": 0.01,
      "scale": "linear"
    },
    "room_reverb_seconds": {
      "low": 0.10000000149011612,
      "high": 8.0,
      "step": 0.05,
      "scale": "linear"
    },
    "room_treble_reverb_seconds": {
      "low": 0.10000000149011612,
      "high": 8.0,
      "step": 0.05,
      "scale": "linear"
    },
    "room_predelay_milliseconds": {
      "low": 0.0,
      "high": 100.0,
      "step": 0.5,
      "scale": "linear"
    },
    "limiter_threshold": {
      "low": 0.30000001192092896,
      "high": 0.9900000095367432,
      "step": 0.01,
      "scale": "linear"
    },
    "board_load_gain": {
      "low": 0.0,
      "high": 4.0,
      "step": 0.05,
      "scale": "linear"
    }
  }
};

const DECAY = (midi) => ({
  midi,
  harmonics: [1, 2, 3, 4, 5, 6, 7, 8],
  prompt_db_s: [4.4, 4.7, 5.0, 5.1, 5.2, 5.3, 5.4, 5.5],
  slow_db_s: [0.43, 0.59, 0.7, 0.8, 0.89, 0.97, 1.04, 1.1],
});

function string(string_index, values = {}) {
  return {
    string_index,
    damping: 0.034,
    sustain: 0.994,
    inharmonicity: 0.000325,
    detune_cents: 0,
    loop_zero_mix: 0.027,
    strike_position: 0.114,
    hammer_contact_exponent: 2.56,
    hammer_stiffness: 731641664,
    hammer_mass: 0.00256,
    hammer_string_impedance: 2.275,
    hammer_hysteresis_seconds: 0,
    ...values,
  };
}

// A fresh copy every call, so tests may change it.
export function snapshotFixture() {
  return {
    name: "Fixture grand",
    path: "/tmp/fixture.piano.json",
    keys: [
      { midi: 21, name: "A0", sharp: false, strings: [string(0, { damping: 0.8 })], decay: DECAY(21) },
      {
        midi: 40,
        name: "E2",
        sharp: false,
        strings: [string(0, { detune_cents: -0.5 }), string(1, { detune_cents: 0.5 })],
        decay: DECAY(40),
      },
      {
        midi: 60,
        name: "C4",
        sharp: false,
        strings: [string(0, { detune_cents: -0.14 }), string(1, { detune_cents: 0.06 }), string(2, { detune_cents: 0.1 })],
        decay: null,
      },
      {
        midi: 61,
        name: "C#4",
        sharp: true,
        strings: [string(0, { detune_cents: -0.14 }), string(1), string(2, { detune_cents: 0.1 })],
        decay: null,
      },
    ],
    modes: [
      { index: 0, frequency_hz: 52, decay_seconds: 0.122, gain: 0.34 },
      { index: 1, frequency_hz: 55, decay_seconds: 0.156, gain: 0.3 },
    ],
    bridge: { local_coupling_gain: 0.87, global_coupling_gain: 0.3 },
    instrument: {
      soundboard_mix_gain: 0.5,
      master_gain: 0.25,
      velocity_curve_exponent: 1,
      room_mix: 0.25,
      action_noise_gain: 0.36,
      phantom_gain: 0.1,
      duplex_gain: 0.2,
      damper_strength: 0.6,
      room_size: 1,
      room_reverb_seconds: 1.8,
      room_treble_reverb_seconds: 0.5,
      room_predelay_milliseconds: 12,
      limiter_threshold: 0.9,
      board_load_gain: 1,
    },
    groups: [],
    ranges: structuredClone(RANGES),
  };
}
