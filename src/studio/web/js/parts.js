// The catalogue of the instrument's parts, in the order a note travels. Each part has
// its colour token, its title and the controls that edit it; the sheet (panel.js) draws
// it. Texts are Portuguese/English pairs (Spanish and Mandarin come from translations.js).
import { L } from "./i18n.js";

const instrument = (param, symbol, label) => ({ kind: "instrument", param, symbol, label });
const string = (param, symbol, label) => ({ kind: "string", param, symbol, label });
const bridge = (param, symbol, label) => ({ kind: "bridge", param, symbol, label });

export const PARTS = [
  {
    id: "note",
    colour: "text",
    title: L("Visão geral", "Overview"),
    controls: [
      instrument("master_gain", "G", L("Nível geral", "Master level")),
      instrument("limiter_threshold", "θ", L("Limiar do limitador", "Limiter threshold")),
      instrument("phantom_gain", "gφ", L("Parciais fantasmas", "Phantom partials")),
      instrument("duplex_gain", "gd", L("Duplex (além do cavalete)", "Duplex (beyond the bridge)")),
    ],
    charts: [],
  },
  {
    id: "key",
    colour: "muted",
    title: L("Tecla e mecânica", "Key and action"),
    controls: [
      instrument("velocity_curve_exponent", "γ", L("Curva de velocidade", "Velocity curve")),
      instrument("action_noise_gain", "gₐ", L("Ruído da mecânica", "Action noise")),
    ],
    charts: [],
  },
  {
    id: "hammer",
    colour: "hammer",
    title: L("Martelo", "Hammer"),
    controls: [
      string("hammer_stiffness", "K", L("Rigidez do feltro", "Felt stiffness")),
      string("hammer_contact_exponent", "p", L("Expoente do feltro", "Felt exponent")),
      string("hammer_mass", "m", L("Massa", "Mass")),
      string("hammer_string_impedance", "Z", L("Impedância da corda", "String impedance")),
      string("hammer_hysteresis_seconds", "τ", L("Histerese do feltro", "Felt hysteresis")),
    ],
    charts: [],
  },
  {
    id: "strike",
    colour: "hammer",
    title: L("Ponto de ataque", "Strike point"),
    controls: [string("strike_position", "β", L("Ponto de ataque", "Strike point"))],
    charts: [],
  },
  {
    id: "string",
    colour: "string",
    title: L("Corda", "String"),
    controls: [
      string("inharmonicity", "B", L("Inarmonicidade", "Inharmonicity")),
      string("sustain", "g", L("Sustentação (laço)", "Sustain (loop)")),
      string("damping", "d", L("Perda", "Loss")),
      string("loop_zero_mix", "z", L("Filtro do laço", "Loop filter")),
    ],
    charts: [],
  },
  {
    id: "unison",
    colour: "string2",
    title: L("Uníssono", "Unison"),
    controls: [string("detune_cents", "Δ", L("Desafinação", "Detune"))],
    charts: [],
    defaultScope: "string",
  },
  {
    id: "damper",
    colour: "damper",
    title: L("Abafadores", "Dampers"),
    controls: [instrument("damper_strength", "s", L("Força do abafador", "Damper strength"))],
    charts: [],
  },
  {
    id: "pedal",
    colour: "pedal",
    title: L("Pedais e ressonância", "Pedals and resonance"),
    controls: [
      bridge("local_coupling_gain", "gₗ", L("Acoplamento local", "Local coupling")),
      bridge("global_coupling_gain", "g_g", L("Acoplamento global", "Global coupling")),
    ],
    charts: [],
    pedals: true,
  },
  {
    id: "board",
    colour: "board",
    title: L("Cavalete e tampo harmônico", "Bridge and soundboard"),
    controls: [
      instrument("soundboard_mix_gain", "gₜ", L("Mistura do tampo", "Soundboard mix")),
      instrument("board_load_gain", "gc", L("Carga do cavalete", "Bridge load")),
    ],
    charts: [],
    modes: true,
  },
  {
    id: "room",
    colour: "room",
    title: L("Sala", "Room"),
    controls: [
      instrument("room_mix", "gₛ", L("Mistura da sala", "Room mix")),
      instrument("room_size", "S", L("Tamanho", "Size")),
      instrument("room_reverb_seconds", "T₆₀", L("T₆₀ dos graves", "Bass T₆₀")),
      instrument("room_treble_reverb_seconds", "T₆₀ᵃ", L("T₆₀ dos agudos", "Treble T₆₀")),
      instrument("room_predelay_milliseconds", "t₀", L("Pré-atraso (ms)", "Pre-delay (ms)")),
    ],
    charts: [],
  },
];

// The part with that id; an unknown id gives the first part.
export function partById(id) {
  return PARTS.find((part) => part.id === id) ?? PARTS[0];
}

export function niceTicks(max) {
  if (!(max > 0)) return [0];
  const base = 10 ** Math.floor(Math.log10(max / 3));
  const step = [1, 2, 5, 10].map((m) => m * base).find((s) => s >= max / 3);
  const ticks = [];
  for (let v = 0; v <= max * 1.0001; v += step) ticks.push(Number(v.toPrecision(12)));
  return ticks;
}
