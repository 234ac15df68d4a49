// The catalogue of the instrument's parts, in the order a note travels: each part's
// colour token, texts, equation, controls and charts. The sheet (panel.js) draws the
// selected one. Texts are Portuguese/English pairs; their Spanish and Mandarin versions
// come from translations.js, keyed by the English text.
//
// An equation is a list of tokens: plain text (shown as is, in every language), a symbol
// {sym, tip} whose tip explains it, or a term {term, part} that opens another part. A
// symbol starting with "^" is an exponent.
import {
  boardChart,
  combChart,
  damperChart,
  decayChart,
  detuneChart,
  hammerForceChart,
  inharmonicityChart,
  niceTicks,
  partialsChart,
  roomChart,
  sympathyChart,
  velocityChart,
} from "./charts.js";
import { L } from "./i18n.js";

export { niceTicks };

const instrument = (param, symbol, label) => ({ kind: "instrument", param, symbol, label });
const string = (param, symbol, label) => ({ kind: "string", param, symbol, label });
const bridge = (param, symbol, label) => ({ kind: "bridge", param, symbol, label });
const sym = (s, tip) => ({ sym: s, tip });
const term = (s, part) => ({ term: s, part });

const FUNDAMENTAL = L("frequência fundamental da nota", "fundamental frequency of the key");

export const PARTS = [
  {
    id: "note",
    colour: "text",
    title: L("Visão geral", "Overview"),
    intro: L(
      "O que você ouve é tudo somado: o martelo molda o ataque, a corda define as frequências, o ponto de ataque tira alguns parciais, o uníssono acrescenta movimento e o tampo acrescenta cor.",
      "What you hear is everything added up: the hammer shapes the strike, the string sets the frequencies, the strike point removes some partials, the unison adds motion and the soundboard adds colour.",
    ),
    listen: L(
      "Os ajustes do instrumento inteiro ficam aqui: nível, limitador, parciais fantasmas e duplex.",
      "The whole-instrument settings live here: level, limiter, phantom partials and duplex.",
    ),
    tryIt: L(
      "Clique em cada termo da equação para abrir a parte de onde ele vem.",
      "Click each term of the equation to open the part it comes from.",
    ),
    equation: [
      "log a = ",
      term(L("martelo", "hammer"), "hammer"),
      " + ",
      term(L("corda", "string"), "string"),
      " + ",
      term(L("tábua", "board"), "board"),
    ],
    controls: [
      instrument("master_gain", "G", L("Nível geral", "Master level")),
      instrument("limiter_threshold", "θ", L("Limiar do limitador", "Limiter threshold")),
      instrument("phantom_gain", "gφ", L("Parciais fantasmas", "Phantom partials")),
      instrument("duplex_gain", "gd", L("Duplex (além do cavalete)", "Duplex (beyond the bridge)")),
    ],
    charts: [partialsChart],
  },
  {
    id: "key",
    colour: "muted",
    title: L("Tecla e mecânica", "Key and action"),
    intro: L(
      "A tecla é uma alavanca que arremessa o martelo. No ataque ele já voa livre, então só a velocidade com que chega importa.",
      "The key is a lever that throws the hammer. At the strike it is already flying free, so only its arrival speed matters.",
    ),
    listen: L(
      "A curva decide como o toque vira velocidade. O ruído da mecânica é a tecla batendo no fundo do teclado.",
      "The curve decides how touch becomes speed. Action noise is the key knocking the keybed.",
    ),
    tryIt: L(
      "Toque o C4 com velocidade 20, 64 e 110 e veja o brilho mudar no espectro.",
      "Play C4 at velocity 20, 64 and 110 and watch the brightness change in the spectrum.",
    ),
    equation: [
      sym("v", L("velocidade do martelo no ataque, m/s", "hammer speed at the strike, m/s")),
      " = 4,7 · (",
      sym("vel", L("velocidade da tecla, de 0 a 1 (MIDI ÷ 127)", "key velocity, 0 to 1 (MIDI ÷ 127)")),
      sym("^γ", L("expoente da curva de velocidade", "exponent of the velocity curve")),
      ")^1,25",
    ],
    controls: [
      instrument("velocity_curve_exponent", "γ", L("Curva de velocidade", "Velocity curve")),
      instrument("action_noise_gain", "gₐ", L("Ruído da mecânica", "Action noise")),
    ],
    charts: [velocityChart],
  },
  {
    id: "hammer",
    colour: "hammer",
    title: L("Martelo", "Hammer"),
    intro: L(
      "Um bloco de madeira coberto de feltro. O feltro é macio no início e endurece ao ser esmagado, como uma bola de tênis. Tocar mais forte esmaga mais: o contato fica mais curto e o som mais brilhante.",
      "A wooden block covered in felt. The felt is soft at first and stiffens as it is crushed, like a tennis ball. Playing harder crushes it more: the contact gets shorter and the tone brighter.",
    ),
    listen: L(
      "Mais rigidez ou um expoente maior: um ataque mais duro. Mais massa: um contato mais longo e um som mais escuro.",
      "More stiffness or a higher exponent: a harder attack. More mass: a longer contact and a darker tone.",
    ),
    tryIt: L(
      "Aumente p e toque forte e fraco: a diferença de brilho entre os dois cresce.",
      "Raise p and play loud and soft: the brightness gap between them widens.",
    ),
    equation: [
      sym("F", L("força do feltro sobre a corda, N", "felt force on the string, N")),
      " = ",
      sym("K", L("rigidez do feltro", "felt stiffness")),
      " · ",
      sym("ξ", L("compressão do feltro, m", "felt compression, m")),
      sym("^p", L("expoente do feltro: quão depressa ele endurece", "felt exponent: how fast the felt stiffens")),
      ";  ",
      sym("m", L("massa do martelo, kg", "hammer mass, kg")),
      " ẍ = −F",
    ],
    controls: [
      string("hammer_stiffness", "K", L("Rigidez do feltro", "Felt stiffness")),
      string("hammer_contact_exponent", "p", L("Expoente do feltro", "Felt exponent")),
      string("hammer_mass", "m", L("Massa", "Mass")),
      string("hammer_string_impedance", "Z", L("Impedância da corda", "String impedance")),
      string("hammer_hysteresis_seconds", "τ", L("Histerese do feltro", "Felt hysteresis")),
    ],
    charts: [hammerForceChart],
  },
  {
    id: "strike",
    colour: "hammer",
    title: L("Ponto de ataque", "Strike point"),
    intro: L(
      "O martelo bate perto da ponta da corda, a cerca de 1/8 do comprimento. Bater no nó de um parcial o remove, como empurrar um balanço pelo eixo.",
      "The hammer strikes near the end of the string, about 1/8 of its length. Striking a partial’s node removes that partial, like pushing a swing at its pivot.",
    ),
    listen: L(
      "Perto de 1/8 o oitavo parcial some. Em direção ao meio o som fica oco.",
      "Near 1/8 the eighth partial vanishes. Towards the middle the tone turns hollow.",
    ),
    tryIt: L(
      "Ponha β em 0,125: o 8º parcial cai no gráfico e o martelo se move no 3D.",
      "Set β to 0.125: the 8th partial drops in the chart and the hammer moves in 3D.",
    ),
    equation: [
      sym("aₙ", L("amplitude do parcial n", "amplitude of partial n")),
      " ∝ |sin(n π ",
      sym("β", L("ponto de ataque, fração do comprimento da corda", "strike point, as a fraction of the string’s length")),
      ")| / n · ",
      sym(
        "H(fₙ)",
        L(
          "espectro do pulso de força do martelo na frequência do parcial",
          "spectrum of the hammer’s force pulse at the partial’s frequency",
        ),
      ),
    ],
    controls: [string("strike_position", "β", L("Ponto de ataque", "Strike point"))],
    charts: [combChart],
  },
  {
    id: "string",
    colour: "string",
    title: L("Corda", "String"),
    intro: L(
      "A corda vibra em vários modos ao mesmo tempo: inteira, em metades, em terços. O aço é um pouco rígido, como uma régua fina, e isso empurra os parciais de cima para o agudo.",
      "The string vibrates in several modes at once: whole, in halves, in thirds. Steel is slightly stiff, like a thin ruler, and that pushes the upper partials sharp.",
    ),
    listen: L(
      "Mais B: um som mais metálico, de sino. A queda de cada parcial vem da calibração com um piano de cauda de concerto medido.",
      "More B: a more metallic, bell-like tone. Each partial’s decay comes from the calibration against a measured concert grand.",
    ),
    tryIt: L(
      "Aumente B e veja os parciais subirem no gráfico de inarmonicidade.",
      "Raise B and watch the partials climb in the inharmonicity chart.",
    ),
    note: L(
      "O motor é um guia de ondas e define B diretamente. Comprimento, tensão e diâmetro são desenhados, mas ainda não são parâmetros.",
      "The engine is a waveguide and sets B directly. Length, tension and diameter are drawn, but are not parameters yet.",
    ),
    equation: [
      sym("fₙ", L("frequência do parcial n", "frequency of partial n")),
      " = n ",
      sym("f₀", FUNDAMENTAL),
      " √(1 + ",
      sym("B", L("inarmonicidade: a rigidez do aço", "inharmonicity: the stiffness of the steel")),
      " n²)",
    ],
    controls: [
      string("inharmonicity", "B", L("Inarmonicidade", "Inharmonicity")),
      string("sustain", "g", L("Sustentação (laço)", "Sustain (loop)")),
      string("damping", "d", L("Perda", "Loss")),
      string("loop_zero_mix", "z", L("Filtro do laço", "Loop filter")),
    ],
    charts: [inharmonicityChart, decayChart],
  },
  {
    id: "unison",
    colour: "string2",
    title: L("Uníssono", "Unison"),
    intro: L(
      "No meio e no agudo cada tecla tem 3 cordas; no grave, 2 ou 1. Elas nunca estão exatamente afinadas, e essa pequena diferença faz o som brilhar e cair em dois estágios.",
      "In the middle and treble each key has 3 strings; in the bass, 2 or 1. They are never exactly in tune, and that small difference makes the tone shimmer and decay in two stages.",
    ),
    listen: L(
      "Zero cents: um som parado. Um ou dois cents: o som ganha vida.",
      "Zero cents: a static tone. One or two cents: the tone comes alive.",
    ),
    tryIt: L(
      "Zere a desafinação das cordas, toque, depois volte a 1 cent.",
      "Set the strings’ detune to zero, play, then go back to 1 cent.",
    ),
    equation: [
      sym("f₂", L("frequência da segunda corda", "frequency of the second string")),
      " = ",
      sym("f₁", L("frequência da primeira corda", "frequency of the first string")),
      " · 2^(",
      sym("Δ₂", L("desafinação da segunda corda, em cents", "detune of the second string, in cents")),
      "/1200);  batimento = |f₂ − f₁|",
    ],
    controls: [string("detune_cents", "Δ", L("Desafinação", "Detune"))],
    charts: [detuneChart],
    defaultScope: "string",
  },
  {
    id: "damper",
    colour: "damper",
    title: L("Abafadores", "Dampers"),
    intro: L(
      "Almofadas de feltro apoiadas nas cordas. Quando a tecla sobe elas descem e param a vibração. Num piano de verdade a oitava e meia de cima não tem abafadores: essas notas morrem sozinhas.",
      "Felt pads resting on the strings. When the key comes up they drop and stop the vibration. On a real piano the top octave and a half has none: those notes die out on their own.",
    ),
    listen: L(
      "Pouca força: uma cauda depois de soltar. Muita: um corte limpo.",
      "Low strength: a tail after release. High: a clean stop.",
    ),
    tryIt: L(
      "Toque uma nota grave curta com a força mínima e ouça a cauda.",
      "Play a short bass note at minimum strength and listen to the tail.",
    ),
    note: L(
      "O desenho segue um piano de verdade, sem abafadores no alto. O motor ainda abafa as 88 teclas.",
      "The drawing follows a real piano, with no dampers at the top. The engine still damps all 88 keys.",
    ),
    equation: [
      "a(t + T) = (1 − ",
      sym(
        "s",
        L(
          "força do abafador: a parte da amplitude tirada a cada período",
          "damper strength: the share of amplitude taken each period",
        ),
      ),
      ") · a(t),  T = 1/",
      sym("f₀", FUNDAMENTAL),
    ],
    controls: [instrument("damper_strength", "s", L("Força do abafador", "Damper strength"))],
    charts: [damperChart],
  },
  {
    id: "pedal",
    colour: "pedal",
    title: L("Pedais e ressonância", "Pedals and resonance"),
    intro: L(
      "O pedal da direita levanta todos os abafadores e as outras cordas vibram por simpatia. O do meio segura só as teclas já abaixadas. O da esquerda desloca os martelos.",
      "The right pedal lifts every damper and the other strings ring in sympathy. The middle one holds only the keys already down. The left one shifts the hammers.",
    ),
    listen: L(
      "Com o pedal, um halo de cordas respondendo em volta da nota.",
      "With the pedal, a halo of strings answering around the note.",
    ),
    tryIt: L(
      "Com o pedal abaixado, toque o C2 forte: as teclas que partilham parciais com ele respondem.",
      "With the pedal down, play C2 hard: the keys that share partials with it answer.",
    ),
    equation: [
      "y = ",
      sym(
        "gₗ",
        L(
          "acoplamento local: as cordas no mesmo trecho do cavalete",
          "local coupling: the strings on the same stretch of bridge",
        ),
      ),
      " · ponte + ",
      sym("g_g", L("acoplamento global: todas as cordas através do tampo", "global coupling: every string through the soundboard")),
      " · tábua",
    ],
    controls: [
      bridge("local_coupling_gain", "gₗ", L("Acoplamento local", "Local coupling")),
      bridge("global_coupling_gain", "g_g", L("Acoplamento global", "Global coupling")),
    ],
    charts: [sympathyChart],
    pedals: true,
  },
  {
    id: "board",
    colour: "board",
    title: L("Cavalete e tampo harmônico", "Bridge and soundboard"),
    intro: L(
      "Uma corda sozinha quase não soa: é fina demais para empurrar o ar. O cavalete leva a vibração ao tampo harmônico, uma placa de abeto com mais de um metro, que empurra o ar.",
      "A string alone makes almost no sound: it is too thin to push air. The bridge carries the vibration to the soundboard, a spruce plate over a metre across, which pushes the air.",
    ),
    listen: L(
      "Mais carga: as notas perto das ressonâncias morrem antes. Mais mistura: mais corpo de madeira.",
      "More load: notes near the resonances die sooner. More mix: more wooden body.",
    ),
    tryIt: L(
      "Baixe a mistura e ouça o som ficar seco, como uma corda nua.",
      "Lower the mix and hear the tone turn dry, like a bare string.",
    ),
    equation: [
      sym("Y(f)", L("mobilidade do tampo na frequência f", "mobility of the soundboard at frequency f")),
      " = Σₖ ",
      sym("Aₖ", L("ganho do modo k", "gain of mode k")),
      " / (",
      sym("fₖ", L("frequência do modo k", "frequency of mode k")),
      "² − f² + i f fₖ / ",
      sym("Qₖ", L("fator de qualidade do modo k, π fₖ τₖ", "quality factor of mode k, π fₖ τₖ")),
      ")",
    ],
    controls: [
      instrument("soundboard_mix_gain", "gₜ", L("Mistura do tampo", "Soundboard mix")),
      instrument("board_load_gain", "gc", L("Carga do cavalete", "Bridge load")),
    ],
    charts: [boardChart],
    modes: true,
  },
  {
    id: "room",
    colour: "room",
    title: L("Sala", "Room"),
    intro: L(
      "Um piano sempre toca em algum lugar. A sala devolve o som em reflexões que chegam depois e duram mais nos graves do que nos agudos.",
      "A piano always plays somewhere. The room sends the sound back as reflections that arrive later and last longer in the bass than in the treble.",
    ),
    listen: L(
      "Sala maior: reflexões mais espaçadas. T₆₀ mais longo: uma cauda mais longa.",
      "Bigger room: reflections further apart. Longer T₆₀: a longer tail.",
    ),
    tryIt: L(
      "Ponha o T₆₀ dos agudos abaixo do dos graves e ouça a sala escurecer.",
      "Set the treble T₆₀ below the bass one and hear the room darken.",
    ),
    equation: [
      sym("E(t)", L("nível da cauda da sala no instante t, dB", "level of the room’s tail at time t, dB")),
      " = E₀ · 10^(−6 (t − ",
      sym("t₀", L("pré-atraso: quando chegam as primeiras reflexões", "pre-delay: when the first reflections arrive")),
      ") / ",
      sym("T₆₀", L("tempo para a cauda cair 60 dB", "time for the tail to fall by 60 dB")),
      ")",
    ],
    controls: [
      instrument("room_mix", "gₛ", L("Mistura da sala", "Room mix")),
      instrument("room_size", "S", L("Tamanho", "Size")),
      instrument("room_reverb_seconds", "T₆₀", L("T₆₀ dos graves", "Bass T₆₀")),
      instrument("room_treble_reverb_seconds", "T₆₀ᵃ", L("T₆₀ dos agudos", "Treble T₆₀")),
      instrument("room_predelay_milliseconds", "t₀", L("Pré-atraso (ms)", "Pre-delay (ms)")),
    ],
    charts: [roomChart],
  },
];

// The part with that id; an unknown id gives the first part.
export function partById(id) {
  return PARTS.find((part) => part.id === id) ?? PARTS[0];
}
