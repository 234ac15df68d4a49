// The page's four languages. Fixed interface texts are looked up by key (`t`); texts
// written where they are used travel as language pairs (`say`), whose Spanish and
// Mandarin versions, when the pair has none, come from the table keyed by the English
// text (translations.js). Numbers are written in the language's locale.
import { MORE_LANGUAGES } from "./translations.js";

export const LANGUAGES = ["pt", "en", "es", "zh"];
export const LANGUAGE_LABELS = { pt: "PT", en: "EN", es: "ES", zh: "中文" };
export const DOCUMENT_LANGUAGE = { pt: "pt-BR", en: "en", es: "es", zh: "zh-Hans" };
export const NUMBER_LOCALE = { pt: "pt-BR", en: "en-US", es: "es-ES", zh: "zh-CN" };
export const LANGUAGE_STORAGE_KEY = "velmora-studio-language";

const pt = {
  modeTitle: "Modo afinação ou ao vivo",
  modeTuning: "Afinação",
  modeLive: "Ao vivo",
  modeTuningTitle: "Modo afinação: estudar, editar e tocar pela página",
  roomControls: "Sala",
  roomMix: "Mistura",
  roomSize: "Tamanho",
  roomReverb: "Reverberação",
  unison: "uníssono",
  minorSecond: "segunda menor",
  majorSecond: "segunda maior",
  minorThird: "terça menor",
  majorThird: "terça maior",
  perfectFourth: "quarta justa",
  tritone: "trítono",
  perfectFifth: "quinta justa",
  minorSixth: "sexta menor",
  majorSixth: "sexta maior",
  minorSeventh: "sétima menor",
  majorSeventh: "sétima maior",
  title: "Velmora",
  preset: "Preset",
  studyKey: "Nota em estudo",
  prevKey: "Um semitom abaixo",
  nextKey: "Um semitom acima",
  velocity: "Velocidade",
  play: "Tocar",
  language: "Idioma",
  theme: "Tema claro ou escuro",
  save: "Salvar",
  load: "Abrir",
  path: "Caminho do arquivo .piano.json",
  undo: "Desfazer (Ctrl+Z)",
  redo: "Refazer (Ctrl+Shift+Z)",
  parts: "Partes",
  details: "Detalhes",
  partsHint: "As partes na ordem em que a nota viaja. Clique numa delas aqui ou no piano.",
  views: "Vista",
  viewOverview: "Visão geral",
  viewTop: "De cima",
  viewAction: "Corte da tecla",
  lid: "Tampa",
  labels: "Rótulos",
  lidClosed: "Fechada",
  lidHalf: "Meia abertura",
  lidOpen: "Aberta",
  lidOff: "Sem tampa",
  motionNote: "A mecânica se move mais devagar que a de verdade, para que se possa acompanhá-la.",
  listen: "O que você ouve",
  tryIt: "Experimente",
  equation: "Equação",
  eqHint: "Aponte para um símbolo para ver o que ele significa.",
  controls: "Controles",
  charts: "Gráficos",
  scope: "Aplicar a",
  sString: "Esta corda",
  sKey: "Esta tecla",
  sSelection: "Seleção",
  sKeyboard: "Teclado inteiro",
  fileValue: "valor do arquivo (duplo clique volta)",
  decayLock:
    "Esta nota usa a queda calibrada por harmônico (bloco decay[]). Perda, sustentação e filtro do laço seguem a calibração e ficam travados aqui.",
  keyboard: "Teclado",
  keyMap: "Cores",
  mapNone: "Sem cores",
  mapOrigin: "Origem da queda",
  mapB: "Inarmonicidade B",
  mapDetune: "Abertura do uníssono",
  measured: "medida",
  estimated: "estimada",
  engineDefault: "padrão do motor",
  analysis: "Análise do som (motor offline)",
  spectrum: "Espectro",
  spectrogram: "Espectrograma",
  envelopes: "Envoltórias",
  waveform: "Forma de onda",
  rendering: "renderizando no motor…",
  renderFailed: "a renderização falhou",
  rendered: "renderizado no motor offline",
  refresh: "Renderizar de novo",
  pedals: "Pedais",
  sustain: "Sustentação",
  sostenuto: "Sostenuto",
  soft: "Surdina",
  connected: "conectado",
  disconnected: "desconectado, tentando de novo…",
  saved: "salvo em",
  loaded: "aberto",
  refused: "recusado",
  octave: "Oitava do teclado do computador",
  mode: "Modo",
  modes: "Modos do tampo",
  frequency: "Frequência",
  decay: "Queda",
  gain: "Ganho",
  noDamper: "sem abafador",
  strings: "Cordas",
  computerKeys: "Teclado do computador: A W S E D F T G Y H U J K, Z/X muda a oitava, espaço é o pedal.",
  quality: "Qualidade",
  qualityTitle: "Quantas vozes o motor calcula de uma vez: menos vozes, menos carga",
  qualityAutomatic: "Automática",
  qualityFull: "Completo (88 vozes)",
  qualityBalanced: "Equilibrado (48)",
  qualityLight: "Leve (24)",
  playModeTitle: "Modo ao vivo: um painel para tocar pelo teclado MIDI; a edição fica travada",
  playModeHint: "Ao vivo: toque no seu teclado MIDI. A edição está travada.",
};

const en = {
  modeTitle: "Tuning or Live mode",
  modeTuning: "Tuning",
  modeLive: "Live",
  modeTuningTitle: "Tuning mode: study, edit and play from the page",
  roomControls: "Room",
  roomMix: "Mix",
  roomSize: "Size",
  roomReverb: "Reverb",
  unison: "unison",
  minorSecond: "minor 2nd",
  majorSecond: "major 2nd",
  minorThird: "minor 3rd",
  majorThird: "major 3rd",
  perfectFourth: "perfect 4th",
  tritone: "tritone",
  perfectFifth: "perfect 5th",
  minorSixth: "minor 6th",
  majorSixth: "major 6th",
  minorSeventh: "minor 7th",
  majorSeventh: "major 7th",
  title: "Velmora",
  preset: "Preset",
  studyKey: "Key under study",
  prevKey: "One semitone down",
  nextKey: "One semitone up",
  velocity: "Velocity",
  play: "Play",
  language: "Language",
  theme: "Light or dark theme",
  save: "Save",
  load: "Open",
  path: "Path of the .piano.json file",
  undo: "Undo (Ctrl+Z)",
  redo: "Redo (Ctrl+Shift+Z)",
  parts: "Parts",
  details: "Details",
  partsHint: "The parts in the order a note travels. Click one here or on the piano.",
  views: "View",
  viewOverview: "Overview",
  viewTop: "From above",
  viewAction: "Key section",
  lid: "Lid",
  labels: "Labels",
  lidClosed: "Closed",
  lidHalf: "Half open",
  lidOpen: "Open",
  lidOff: "No lid",
  motionNote: "The action moves more slowly than a real one, so that it can be followed.",
  listen: "What you hear",
  tryIt: "Try this",
  equation: "Equation",
  eqHint: "Point at a symbol to see what it means.",
  controls: "Controls",
  charts: "Charts",
  scope: "Apply to",
  sString: "This string",
  sKey: "This key",
  sSelection: "Selection",
  sKeyboard: "Whole keyboard",
  fileValue: "file value (double-click returns)",
  decayLock:
    "This key uses the calibrated per-partial decay (decay[] block). Loss, sustain and loop filter follow the calibration and are locked here.",
  keyboard: "Keyboard",
  keyMap: "Colours",
  mapNone: "No colours",
  mapOrigin: "Decay origin",
  mapB: "Inharmonicity B",
  mapDetune: "Unison spread",
  measured: "measured",
  estimated: "estimated",
  engineDefault: "engine default",
  analysis: "Sound analysis (offline engine)",
  spectrum: "Spectrum",
  spectrogram: "Spectrogram",
  envelopes: "Envelopes",
  waveform: "Waveform",
  rendering: "rendering in the engine…",
  renderFailed: "the render failed",
  rendered: "rendered in the offline engine",
  refresh: "Render again",
  pedals: "Pedals",
  sustain: "Sustain",
  sostenuto: "Sostenuto",
  soft: "Soft",
  connected: "connected",
  disconnected: "disconnected, retrying…",
  saved: "saved to",
  loaded: "opened",
  refused: "refused",
  octave: "Computer keyboard octave",
  mode: "Mode",
  modes: "Soundboard modes",
  frequency: "Frequency",
  decay: "Decay",
  gain: "Gain",
  noDamper: "no damper",
  strings: "Strings",
  computerKeys: "Computer keyboard: A W S E D F T G Y H U J K, Z/X shift the octave, space is the pedal.",
  quality: "Quality",
  qualityTitle: "How many voices the engine computes at once: fewer voices, less load",
  qualityAutomatic: "Automatic",
  qualityFull: "Full (88 voices)",
  qualityBalanced: "Balanced (48)",
  qualityLight: "Light (24)",
  playModeTitle: "Live mode: a display for playing from a MIDI keyboard; editing is locked",
  playModeHint: "Live: play from your MIDI keyboard. Editing is locked.",
};

const es = {
  modeTitle: "Modo afinación o en vivo",
  modeTuning: "Afinación",
  modeLive: "En vivo",
  modeTuningTitle: "Modo afinación: estudiar, editar y tocar desde la página",
  roomControls: "Sala",
  roomMix: "Mezcla",
  roomSize: "Tamaño",
  roomReverb: "Reverberación",
  unison: "unísono",
  minorSecond: "segunda menor",
  majorSecond: "segunda mayor",
  minorThird: "tercera menor",
  majorThird: "tercera mayor",
  perfectFourth: "cuarta justa",
  tritone: "tritono",
  perfectFifth: "quinta justa",
  minorSixth: "sexta menor",
  majorSixth: "sexta mayor",
  minorSeventh: "séptima menor",
  majorSeventh: "séptima mayor",
  title: "Velmora",
  preset: "Preset",
  studyKey: "Tecla en estudio",
  prevKey: "Un semitono abajo",
  nextKey: "Un semitono arriba",
  velocity: "Velocidad",
  play: "Tocar",
  language: "Idioma",
  theme: "Tema claro u oscuro",
  save: "Guardar",
  load: "Abrir",
  path: "Ruta del archivo .piano.json",
  undo: "Deshacer (Ctrl+Z)",
  redo: "Rehacer (Ctrl+Mayús+Z)",
  parts: "Partes",
  details: "Detalles",
  partsHint: "Las partes en el orden en que viaja una nota. Haz clic en una aquí o en el piano.",
  views: "Vista",
  viewOverview: "Vista general",
  viewTop: "Desde arriba",
  viewAction: "Corte de la tecla",
  lid: "Tapa",
  labels: "Etiquetas",
  lidClosed: "Cerrada",
  lidHalf: "Media apertura",
  lidOpen: "Abierta",
  lidOff: "Sin tapa",
  motionNote: "La mecánica se mueve más despacio que la real, para que se pueda seguir.",
  listen: "Lo que oyes",
  tryIt: "Prueba esto",
  equation: "Ecuación",
  eqHint: "Señala un símbolo para ver qué significa.",
  controls: "Controles",
  charts: "Gráficos",
  scope: "Aplicar a",
  sString: "Esta cuerda",
  sKey: "Esta tecla",
  sSelection: "Selección",
  sKeyboard: "Todo el teclado",
  fileValue: "valor del archivo (doble clic lo restaura)",
  decayLock:
    "Esta tecla usa el decaimiento calibrado por parcial (bloque decay[]). Pérdida, sustain y filtro de lazo siguen la calibración y aquí están bloqueados.",
  keyboard: "Teclado",
  keyMap: "Colores",
  mapNone: "Sin colores",
  mapOrigin: "Origen del decaimiento",
  mapB: "Inarmonicidad B",
  mapDetune: "Apertura del unísono",
  measured: "medido",
  estimated: "estimado",
  engineDefault: "predeterminado del motor",
  analysis: "Análisis del sonido (motor offline)",
  spectrum: "Espectro",
  spectrogram: "Espectrograma",
  envelopes: "Envolventes",
  waveform: "Forma de onda",
  rendering: "renderizando en el motor…",
  renderFailed: "el renderizado falló",
  rendered: "renderizado en el motor offline",
  refresh: "Renderizar de nuevo",
  pedals: "Pedales",
  sustain: "Resonancia",
  sostenuto: "Sostenuto",
  soft: "Una corda",
  connected: "conectado",
  disconnected: "desconectado, reintentando…",
  saved: "guardado en",
  loaded: "abierto",
  refused: "rechazado",
  octave: "Octava del teclado del ordenador",
  mode: "Modo",
  modes: "Modos de la tabla armónica",
  frequency: "Frecuencia",
  decay: "Decaimiento",
  gain: "Ganancia",
  noDamper: "sin apagador",
  strings: "Cuerdas",
  computerKeys:
    "Teclado del ordenador: A W S E D F T G Y H U J K, Z/X cambian la octava, la barra espaciadora es el pedal.",
  quality: "Calidad",
  qualityTitle: "Cuántas voces calcula el motor a la vez: menos voces, menos carga",
  qualityAutomatic: "Automática",
  qualityFull: "Completa (88 voces)",
  qualityBalanced: "Equilibrada (48)",
  qualityLight: "Ligera (24)",
  playModeTitle: "Modo en vivo: una pantalla para tocar desde un teclado MIDI; la edición queda bloqueada",
  playModeHint: "En vivo: toca con tu teclado MIDI. La edición está bloqueada.",
};

const zh = {
  modeTitle: "调音模式或现场模式",
  modeTuning: "调音",
  modeLive: "现场",
  modeTuningTitle: "调音模式：在页面上研究、编辑和演奏",
  roomControls: "房间",
  roomMix: "混合",
  roomSize: "大小",
  roomReverb: "混响",
  unison: "同度",
  minorSecond: "小二度",
  majorSecond: "大二度",
  minorThird: "小三度",
  majorThird: "大三度",
  perfectFourth: "纯四度",
  tritone: "三全音",
  perfectFifth: "纯五度",
  minorSixth: "小六度",
  majorSixth: "大六度",
  minorSeventh: "小七度",
  majorSeventh: "大七度",
  title: "Velmora",
  preset: "预设",
  studyKey: "研究中的琴键",
  prevKey: "降一个半音",
  nextKey: "升一个半音",
  velocity: "力度",
  play: "演奏",
  language: "语言",
  theme: "浅色或深色主题",
  save: "保存",
  load: "打开",
  path: ".piano.json 文件路径",
  undo: "撤销（Ctrl+Z）",
  redo: "重做（Ctrl+Shift+Z）",
  parts: "部件",
  details: "详情",
  partsHint: "部件按音符传递的顺序排列。在这里或在钢琴上点击一个部件。",
  views: "视图",
  viewOverview: "总览",
  viewTop: "俯视",
  viewAction: "琴键剖面",
  lid: "琴盖",
  labels: "标签",
  lidClosed: "关闭",
  lidHalf: "半开",
  lidOpen: "全开",
  lidOff: "无琴盖",
  motionNote: "击弦机的动作比真实的慢，便于观察。",
  listen: "你听到的",
  tryIt: "试一试",
  equation: "公式",
  eqHint: "指向一个符号即可查看其含义。",
  controls: "控件",
  charts: "图表",
  scope: "应用于",
  sString: "这根弦",
  sKey: "这个琴键",
  sSelection: "所选琴键",
  sKeyboard: "整个键盘",
  fileValue: "文件中的值（双击恢复）",
  decayLock: "此琴键使用按分音校准的衰减（decay[] 块）。损耗、延音和环路滤波器遵循校准，在此锁定。",
  keyboard: "键盘",
  keyMap: "颜色",
  mapNone: "无颜色",
  mapOrigin: "衰减来源",
  mapB: "非谐性 B",
  mapDetune: "同度弦散布",
  measured: "实测",
  estimated: "估计",
  engineDefault: "引擎默认",
  analysis: "声音分析（离线引擎）",
  spectrum: "频谱",
  spectrogram: "声谱图",
  envelopes: "包络",
  waveform: "波形",
  rendering: "引擎渲染中…",
  renderFailed: "渲染失败",
  rendered: "由离线引擎渲染",
  refresh: "重新渲染",
  pedals: "踏板",
  sustain: "延音",
  sostenuto: "选择延音",
  soft: "弱音",
  connected: "已连接",
  disconnected: "已断开，正在重试…",
  saved: "已保存到",
  loaded: "已打开",
  refused: "被拒绝",
  octave: "电脑键盘八度",
  mode: "模态",
  modes: "音板模态",
  frequency: "频率",
  decay: "衰减",
  gain: "增益",
  noDamper: "无制音器",
  strings: "琴弦",
  computerKeys: "电脑键盘：A W S E D F T G Y H U J K，Z/X 切换八度，空格键为踏板。",
  quality: "质量",
  qualityTitle: "引擎同时计算的声部数：声部越少，负载越低",
  qualityAutomatic: "自动",
  qualityFull: "完整（88 个声部）",
  qualityBalanced: "均衡（48）",
  qualityLight: "轻量（24）",
  playModeTitle: "现场模式：用 MIDI 键盘演奏时的显示屏；编辑已锁定",
  playModeHint: "现场：用你的 MIDI 键盘演奏。编辑已锁定。",
};

export const TABLES = { pt, en, es, zh };

let current = "en";

function storage() {
  return globalThis.localStorage;
}

// The language the page starts in: the stored choice if it is one of ours, else the
// browser's language when its first two letters name one, else English.
export function initialLanguage(store = storage(), browserLanguage = globalThis.navigator?.language) {
  try {
    const stored = store?.getItem(LANGUAGE_STORAGE_KEY);
    if (LANGUAGES.includes(stored)) return stored;
  } catch (error) {
    console.warn("language preference unavailable", error);
  }
  const prefix = String(browserLanguage ?? "").slice(0, 2).toLowerCase();
  return LANGUAGES.includes(prefix) ? prefix : "en";
}

export function currentLanguage() {
  return current;
}

// Switches the language (an unknown code becomes English), sets the document's language
// and remembers the choice. Redrawing the views is the caller's job.
export function setLanguage(next, store = storage()) {
  current = LANGUAGES.includes(next) ? next : "en";
  if (globalThis.document) document.documentElement.lang = DOCUMENT_LANGUAGE[current];
  try {
    store?.setItem(LANGUAGE_STORAGE_KEY, current);
  } catch (error) {
    console.warn("language preference not saved", error);
  }
  return current;
}

export function t(key) {
  const table = TABLES[current];
  if (!Object.hasOwn(table, key)) throw new Error(`missing text for "${key}"`);
  return table[key];
}

// A language pair; catalogue entries usually give only Portuguese and English.
export function L(ptText, enText, esText, zhText) {
  const pair = { pt: ptText, en: enText };
  if (esText !== undefined) pair.es = esText;
  if (zhText !== undefined) pair.zh = zhText;
  return pair;
}

export function say(pair) {
  if (pair == null) return "";
  if (typeof pair === "string") return pair;
  if (pair[current] !== undefined) return pair[current];
  if (current === "es" || current === "zh") {
    const more = MORE_LANGUAGES[pair.en]?.[current];
    if (more !== undefined) return more;
  }
  return pair.en ?? "";
}

const formats = new Map();
function numberFormat(digits) {
  const key = `${current}:${digits}`;
  let format = formats.get(key);
  if (!format) {
    format = new Intl.NumberFormat(NUMBER_LOCALE[current], { maximumSignificantDigits: digits + 1 });
    formats.set(key, format);
  }
  return format;
}

// A number in the current language: a dash when it is not finite, exponential with two
// decimals for very large or very small magnitudes, otherwise the locale's own form
// with at most digits + 1 significant digits.
export function formatNumber(value, digits = 3) {
  if (typeof value !== "number" || !Number.isFinite(value)) return "—";
  if (value === 0) return numberFormat(digits).format(0); // also −0
  const magnitude = Math.abs(value);
  if (magnitude >= 1e5 || (magnitude < 1e-3 && value !== 0)) {
    const [mantissa, exponent] = value.toExponential(2).split("e");
    const mark = numberFormat(1).formatToParts(1.5).find((part) => part.type === "decimal")?.value ?? ".";
    return `${mantissa.replace(".", mark)}e${exponent}`;
  }
  return numberFormat(digits).format(value);
}
