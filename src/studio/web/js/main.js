// The studio page's frame: one state object from which every view is redrawn, the
// rules that keep the page in step with the server (snapshots, the event stream,
// local-echo suppression, undo and redo, saving and loading), playing from the page and
// Live mode. The pure parts (edit lists, echo rule, undo stacks) are exported for tests;
// the page itself starts only in a document that has the stage.
import { fetchSnapshot, listen, loadFile, renderNote, saveFile, sendEdit } from "./api.js";
import { currentLanguage, initialLanguage, say, setLanguage, t } from "./i18n.js";
import { applyTheme, flipTheme, storedTheme } from "./theme.js";
import { wireQuality } from "./quality.js";
import { isPanelOpen, wirePanels } from "./page-panels.js";
import { rememberPlayMode, setPlayModeLook, storedPlayMode, wireModeChoice } from "./play-mode.js";
import { createScene } from "./scene/scene.js";
import { createKeybed, keyLooks, mapLegend, wireComputerKeys } from "./keyboard.js";
import { createPerformanceView } from "./performance-view.js";
import { renderRoomControls } from "./room-controls.js";
import { renderPanel } from "./panel.js";
import { PARTS, partById } from "./parts.js";
import { instrumentModel, noteFrequency, partialRatio } from "./physics.js";
import { analyse, drawView } from "./strip.js";
import { clear, html } from "./svg.js";

export const LOWEST_MIDI = 21;
export const HIGHEST_MIDI = 108;
export const DEFAULT_STUDY_MIDI = 60;
export const LOCAL_ECHO_MS = 400;
export const RELOAD_DEBOUNCE_MS = 150;
export const RENDER_DEBOUNCE_MS = 900;
export const RENDER_SECONDS = 2.5;
export const DECAY_OWNED = ["damping", "sustain", "loop_zero_mix"];
export const LABELLED_PARTS = ["key", "hammer", "string", "damper", "pedal", "board"];
const PEDALS = ["sustain", "sostenuto", "soft"];
const PARTIALS_EXPECTED = 8;

export function createState() {
  return {
    snapshot: null,
    fileSnapshot: null,
    model: null,
    part: "note",
    studyMidi: DEFAULT_STUDY_MIDI,
    stringIndex: 0,
    scope: "key",
    selection: new Set(),
    modeIndex: 0,
    pedals: { sustain: false, sostenuto: false, soft: false },
    mapName: "none",
    analysisView: "spectrum",
    analysis: null,
    analysisStale: true,
    renderSeq: 0,
    undo: [],
    redo: [],
    recentLocal: new Map(),
    inFlight: new Map(),
    held: new Set(),
    playMode: false,
  };
}

const isNumber = (value) => typeof value === "number" && Number.isFinite(value);

// ---------------------------------------------------------------------------------------
// Edit lists

// The strings a string control acts on under the view's scope, each with its current
// value of the parameter: "string" = the study key's shown string, "key" = all strings of
// the study key, "selection" = all strings of the selected keys, anything else = every
// string. Keys with calibrated decay data are left out for the parameters they own.
export function targetsFor(snapshot, view, parameter) {
  const keys = snapshot?.keys ?? [];
  let chosen;
  switch (view.scope) {
    case "string": {
      const key = keys.find((k) => k.midi === view.studyMidi);
      const shown = key?.strings?.[view.stringIndex] ?? key?.strings?.[0];
      chosen = shown ? [[key, [shown]]] : [];
      break;
    }
    case "key":
      chosen = keys.filter((k) => k.midi === view.studyMidi).map((k) => [k, k.strings]);
      break;
    case "selection":
      chosen = keys.filter((k) => view.selection.has(k.midi)).map((k) => [k, k.strings]);
      break;
    default:
      chosen = keys.map((k) => [k, k.strings]);
  }
  const owned = DECAY_OWNED.includes(parameter);
  const targets = [];
  for (const [key, strings] of chosen) {
    if (owned && key.decay != null) continue;
    for (const string of strings) {
      targets.push({ midi: key.midi, string_index: string.string_index, value: string[parameter] });
    }
  }
  return targets;
}

// One set_strings edit per distinct value, listing its strings in target order. A
// target without a usable number (a value the snapshot could not write) is left out.
export function stringEdits(parameter, targets) {
  const groups = new Map();
  for (const target of targets) {
    if (!isNumber(target.value)) continue;
    let strings = groups.get(target.value);
    if (!strings) groups.set(target.value, (strings = []));
    strings.push({ midi: target.midi, string_index: target.string_index });
  }
  return [...groups].map(([value, strings]) => ({ type: "set_strings", strings, parameter, value }));
}

// The forward and back edit lists of one control change.
export function editsFor(control, value, snapshot, view) {
  const single = (type, extra, current) => ({
    forward: [{ type, ...extra, parameter: control.param, value }],
    back: isNumber(current) ? [{ type, ...extra, parameter: control.param, value: current }] : [],
  });
  switch (control.kind) {
    case "instrument":
      return single("set_instrument", {}, snapshot?.instrument?.[control.param]);
    case "bridge":
      return single("set_bridge", {}, snapshot?.bridge?.[control.param]);
    case "mode":
      return single("set_mode", { index: view.modeIndex }, snapshot?.modes?.[view.modeIndex]?.[control.param]);
    case "string": {
      const targets = targetsFor(snapshot, view, control.param);
      return {
        forward: stringEdits(
          control.param,
          targets.map((target) => ({ ...target, value })),
        ),
        back: stringEdits(control.param, targets),
      };
    }
    default:
      throw new Error(`unknown control kind "${control.kind}"`);
  }
}

// ---------------------------------------------------------------------------------------
// Undo and redo: a step is a pair of edit lists.

export function recordStep(history, step) {
  history.undo.push(step);
  history.redo.length = 0;
}

// The edit list that undoes the last step (moved to the redo stack), or null.
export function undoStep(history) {
  const step = history.undo.pop();
  if (!step) return null;
  history.redo.push(step);
  return step.back;
}

export function redoStep(history) {
  const step = history.redo.pop();
  if (!step) return null;
  history.undo.push(step);
  return step.forward;
}

// ---------------------------------------------------------------------------------------
// Server events and the echo rule. The page animates its own notes when it sends them;
// the same notes coming back on the stream within LOCAL_ECHO_MS are not animated again,
// while notes from other sources (the MIDI controller, another page) are animated once.
// Sends wait in line, so under load the server may take a note long after the page sent
// it: a tag counts as an echo for as long as its send is on its way, and for the window
// after the server took it. (Timed from the send alone, a late note-on arriving after the
// key was let go would light the key again and its note-off, being recent, would not
// lift it.)

export const noteTag = (on, midi) => `${on ? "on" : "off"}${midi}`;
export const pedalTag = (name, down) => `${name}${down}`;

export function recordEcho(recent, tag, now) {
  recent.set(tag, now);
}

// A send of `tag` leaves: until it is settled its echo may come back at any time.
export function sendingEcho(recent, inFlight, tag) {
  inFlight.set(tag, (inFlight.get(tag) ?? 0) + 1);
  recent.set(tag, Infinity);
}

// A send of `tag` was answered (taken or refused): the window runs from now, once no
// other send of the same tag is still on its way.
export function settledEcho(recent, inFlight, tag, now) {
  const left = (inFlight.get(tag) ?? 1) - 1;
  if (left > 0) {
    inFlight.set(tag, left);
    return;
  }
  inFlight.delete(tag);
  recordEcho(recent, tag, now);
}

export function isEcho(recent, tag, now) {
  const sent = recent.get(tag);
  return sent !== undefined && now - sent < LOCAL_ECHO_MS;
}

// What the page does with one server event.
export function eventAction(event, { recentLocal, playMode }, now) {
  const type = event?.type;
  switch (type) {
    case "saved":
      return { kind: "saved", path: event.path };
    case "note_on":
    case "note_off": {
      const on = type === "note_on";
      if (isEcho(recentLocal, noteTag(on, event.midi), now)) return { kind: "none" };
      return on ? { kind: "noteOn", midi: event.midi, velocity: event.velocity } : { kind: "noteOff", midi: event.midi };
    }
    case "sustain_pedal":
    case "sostenuto_pedal":
    case "soft_pedal": {
      const name = type.slice(0, -"_pedal".length);
      const down = event.down === true;
      if (isEcho(recentLocal, pedalTag(name, down), now)) return { kind: "none" };
      return { kind: "pedal", name, down };
    }
    case "all_notes_off":
      return { kind: "allOff" };
    default:
      if (playMode) return { kind: "none" };
      return { kind: "reload", keepFile: type !== "reload" };
  }
}

// The name of the instrument's file: the last "/"-separated component of the snapshot's
// path, or null when the studio has none (started from the built-in instrument or from
// standard input, nothing saved yet).
export function fileName(snapshot) {
  return snapshot?.path ? (snapshot.path.split("/").filter(Boolean).pop() ?? null) : null;
}

// ---------------------------------------------------------------------------------------
// The page.

const state = createState();
const views = {};
const $ = (id) => document.getElementById(id);

let reloadSeq = 0;
let replaceFile = true;
let reloadTimer = null;
let reloadKeepsFile = true;
let renderTimer = null;
let editQueue = Promise.resolve();
let playQueue = Promise.resolve();

// The status line and the analysis status keep how their message is written rather than
// its text, so that a change of language says it again in the new one.
let statusMessage = () => "";
let analysisMessage = () => "";

const messageOf = (message) => (typeof message === "function" ? message : () => message);

function showStatus(message) {
  statusMessage = messageOf(message);
  $("status").textContent = statusMessage();
}

function refused(error) {
  const why = error?.message ?? error;
  showStatus(() => `${t("refused")}: ${why}`);
}

function studyKey() {
  return state.snapshot?.keys?.find((k) => k.midi === state.studyMidi);
}

function keyName(midi) {
  return state.snapshot?.keys?.find((k) => k.midi === midi)?.name ?? String(midi);
}

function velocity() {
  return Number($("velocity").value);
}

function context() {
  return {
    snapshot: state.snapshot,
    fileSnapshot: state.fileSnapshot,
    model: state.model,
    part: partById(state.part),
    key: studyKey(),
    studyMidi: state.studyMidi,
    stringIndex: state.stringIndex,
    scope: state.scope,
    selection: state.selection,
    modeIndex: state.modeIndex,
    pedals: state.pedals,
    playMode: state.playMode,
    mapName: state.mapName,
  };
}

async function reload(keepFile) {
  const seq = ++reloadSeq;
  if (!keepFile) replaceFile = true;
  const snapshot = await fetchSnapshot();
  if (seq !== reloadSeq) return; // a newer reload is on its way
  state.snapshot = snapshot;
  if (replaceFile || !state.fileSnapshot) {
    state.fileSnapshot = snapshot;
    replaceFile = false;
  }
  state.model = instrumentModel(snapshot);
  views.scene.setModel(state.model);
  renderAll();
  scheduleRender();
}

function scheduleReload(keepFile) {
  reloadKeepsFile = (reloadTimer === null ? true : reloadKeepsFile) && keepFile;
  clearTimeout(reloadTimer);
  reloadTimer = setTimeout(() => {
    reloadTimer = null;
    reload(reloadKeepsFile).catch((error) => refused(error));
  }, RELOAD_DEBOUNCE_MS);
}

// ---- drawing

function applyTexts() {
  for (const element of document.querySelectorAll("[data-t]")) element.textContent = t(element.dataset.t);
  for (const element of document.querySelectorAll("[data-t-title]")) {
    const text = t(element.dataset.tTitle);
    element.title = text;
    element.setAttribute("aria-label", text);
  }
  const snapshot = state.snapshot;
  showFile();
  $("status").textContent = statusMessage();
  $("analysis-status").textContent = analysisMessage();
  $("language").value = currentLanguage();
  views.scene.setLabels(LABELLED_PARTS.map((part) => ({ part, text: say(partById(part).title) })));
  const select = $("study-select");
  if (select.options.length === 0 && snapshot?.keys?.length) {
    select.append(...snapshot.keys.map((k) => html("option", { value: k.midi, text: k.name })));
  }
  select.value = String(state.studyMidi);
}

// The preset's name, and in the empty path field the file a save without a path writes
// to, or the field's own prompt when there is none.
function showFile() {
  const file = fileName(state.snapshot);
  $("preset-name").textContent = state.snapshot?.name || file || "—";
  $("path").placeholder = file ?? t("path");
}

function renderPartList() {
  clear($("part-list")).append(
    ...PARTS.map((part) =>
      html(
        "button",
        {
          type: "button",
          class: "part-button",
          "data-part": part.id,
          style: `--part: var(--${part.colour})`,
          "aria-current": part.id === state.part ? "true" : undefined,
          onclick: () => selectPart(part.id),
        },
        html("span", { class: "swatch" }),
        html("span", { text: say(part.title) }),
      ),
    ),
  );
}

const sheetHandlers = {
  selectPart: (id) => selectPart(id),
  setValue: (control, value) => setValue(control, value),
  setScope(scope) {
    state.scope = scope;
    renderSheet();
  },
  setStringIndex(index) {
    state.stringIndex = index;
    renderSheet();
  },
  pedal: (name, down) => setPedal(name, down),
  setModeIndex(index) {
    state.modeIndex = index;
    renderSheet();
  },
};

// While a pointer is down in the sheet (a slider being dragged) redrawing it would take
// the control from under the pointer; the redraw waits for the release.
let sheetHeld = false;
let sheetStale = false;

function renderSheet() {
  if (sheetHeld) {
    sheetStale = true;
    return;
  }
  sheetStale = false;
  renderPanel($("sheet"), context(), sheetHandlers);
}

function wireSheet() {
  const sheet = $("sheet");
  sheet.addEventListener("pointerdown", () => (sheetHeld = true), true);
  const release = () => {
    if (!sheetHeld) return;
    sheetHeld = false;
    // Let the control's own change event go first.
    setTimeout(() => {
      if (sheetStale && !sheetHeld) renderSheet();
    }, 0);
  };
  window.addEventListener("pointerup", release, true);
  window.addEventListener("pointercancel", release, true);
}

function renderKeyboard() {
  views.keybed.update(keyLooks(state.snapshot, state.studyMidi, state.selection, state.mapName));
  clear($("map-legend")).append(
    ...mapLegend(state.mapName).map(([colour, text]) =>
      html("span", { class: "legend-item" }, html("span", { class: "swatch", style: `background: ${colour}` }), text),
    ),
  );
  $("study-name").textContent = keyName(state.studyMidi);
  $("study-select").value = String(state.studyMidi);
}

function renderRoom() {
  renderRoomControls($("room-controls"), state.snapshot, {
    send: (edit) => sendEdit(edit).catch(refused),
    onSize: (size) => views.scene.setRoomSize(size),
  });
}

function renderAll() {
  applyTexts();
  renderPartList();
  renderSheet();
  renderKeyboard();
  renderRoom();
  views.performance.redraw();
  views.scene.setPart(state.part);
  views.scene.refreshTheme();
}

// ---- selecting

function selectPart(id) {
  const part = partById(id);
  state.part = part.id;
  if (part.defaultScope) state.scope = part.defaultScope;
  renderPartList();
  renderSheet();
  views.scene.setPart(part.id);
}

function setStudy(midi) {
  const next = Math.min(HIGHEST_MIDI, Math.max(LOWEST_MIDI, Math.round(midi)));
  if (next === state.studyMidi || Number.isNaN(next)) return;
  state.studyMidi = next;
  state.stringIndex = 0;
  views.scene.setStudyKey(next - LOWEST_MIDI);
  renderSheet();
  renderKeyboard();
  scheduleRender();
}

function toggleSelection(midi) {
  if (state.selection.has(midi)) state.selection.delete(midi);
  else state.selection.add(midi);
  renderKeyboard();
  renderSheet();
}

// ---- playing

function sendPlayed(edit, tag) {
  sendingEcho(state.recentLocal, state.inFlight, tag);
  playQueue = playQueue
    .then(() => sendEdit(edit))
    .catch(refused)
    .finally(() => settledEcho(state.recentLocal, state.inFlight, tag, performance.now()));
  return playQueue;
}

function onKeyboard(midi) {
  return midi >= LOWEST_MIDI && midi <= HIGHEST_MIDI;
}

function animateDown(midi, vel) {
  if (!onKeyboard(midi)) return;
  views.scene.noteOn(midi - LOWEST_MIDI, vel);
  views.keybed.light(midi, true);
  views.performance.press(midi);
}

function animateUp(midi) {
  if (!onKeyboard(midi)) return;
  views.scene.noteOff(midi - LOWEST_MIDI);
  views.keybed.light(midi, false);
  views.performance.release(midi);
}

function play(midi) {
  if (state.playMode || state.held.has(midi)) return;
  state.held.add(midi);
  const vel = velocity() / 127;
  animateDown(midi, vel);
  sendPlayed({ type: "note_on", midi, velocity: vel }, noteTag(true, midi));
}

function stop(midi) {
  if (!state.held.has(midi)) return;
  state.held.delete(midi);
  animateUp(midi);
  sendPlayed({ type: "note_off", midi }, noteTag(false, midi));
}

function setPedal(name, down) {
  if (state.playMode) return;
  state.pedals[name] = down;
  views.scene.pedal(name, down);
  sendPlayed({ type: `${name}_pedal`, down }, pedalTag(name, down));
  if (state.part === "pedal") renderSheet();
}

// ---- editing

function applyEdits(list) {
  editQueue = editQueue.then(async () => {
    try {
      for (const edit of list) {
        try {
          await sendEdit(edit);
        } catch (error) {
          refused(error);
          break;
        }
      }
    } finally {
      await reload(true).catch(refused);
    }
  });
  return editQueue;
}

function setValue(control, value) {
  if (state.playMode) return;
  const { forward, back } = editsFor(control, value, state.snapshot, state);
  if (forward.length === 0) return;
  recordStep(state, { forward, back });
  applyEdits(forward);
}

function undo() {
  if (state.playMode) return;
  const list = undoStep(state);
  if (list) applyEdits(list);
}

function redo() {
  if (state.playMode) return;
  const list = redoStep(state);
  if (list) applyEdits(list);
}

function isTextField(element) {
  return (
    element instanceof Element &&
    element.matches(
      "textarea, [contenteditable], input:not([type=range]):not([type=checkbox]):not([type=radio]):not([type=button])",
    )
  );
}

function wireUndoKeys() {
  window.addEventListener("keydown", (event) => {
    if (!(event.ctrlKey || event.metaKey) || event.altKey || event.key.toLowerCase() !== "z") return;
    if (isTextField(event.target)) return;
    event.preventDefault();
    if (event.shiftKey) redo();
    else undo();
  });
}

// ---- server events

function onServerEvent(event) {
  const action = eventAction(event, state, performance.now());
  switch (action.kind) {
    case "saved":
      showStatus(() => `${t("saved")} ${action.path}`);
      // The studio now saves to that file.
      if (state.snapshot) state.snapshot = { ...state.snapshot, path: action.path };
      showFile();
      break;
    case "noteOn":
      animateDown(action.midi, action.velocity);
      break;
    case "noteOff":
      animateUp(action.midi);
      break;
    case "pedal":
      state.pedals[action.name] = action.down;
      views.scene.pedal(action.name, action.down);
      if (state.part === "pedal") renderSheet();
      break;
    case "allOff":
      for (let midi = LOWEST_MIDI; midi <= HIGHEST_MIDI; midi++) animateUp(midi);
      break;
    case "reload":
      scheduleReload(action.keepFile);
      break;
  }
}

// ---- analysis

function setAnalysisStatus(message, busy = false) {
  analysisMessage = messageOf(message);
  const status = $("analysis-status");
  status.textContent = analysisMessage();
  status.classList.toggle("busy", busy);
}

function drawAnalysis() {
  drawView(state.analysisView, $("analysis-canvas"), state.analysis);
}

function scheduleRender() {
  state.analysisStale = true;
  clearTimeout(renderTimer);
  renderTimer = null;
  if (state.playMode || !isPanelOpen("analysis")) return;
  renderTimer = setTimeout(renderStudyNote, RENDER_DEBOUNCE_MS);
}

async function renderStudyNote() {
  clearTimeout(renderTimer);
  renderTimer = null;
  const seq = ++state.renderSeq;
  const midi = state.studyMidi;
  setAnalysisStatus(() => t("rendering"), true);
  try {
    const render = await renderNote(midi, velocity() / 127, RENDER_SECONDS);
    if (seq !== state.renderSeq) return;
    const B = studyKey()?.strings?.[0]?.inharmonicity ?? 0;
    const partials = Array.from({ length: PARTIALS_EXPECTED }, (_, i) => noteFrequency(midi) * partialRatio(i + 1, B));
    state.analysis = analyse(render, partials);
    state.analysisStale = false;
    setAnalysisStatus(() => `${keyName(midi)} · ${t("rendered")}`);
    drawAnalysis();
  } catch (error) {
    const why = error?.message ?? error;
    if (seq === state.renderSeq) setAnalysisStatus(() => `${t("renderFailed")}: ${why}`);
  }
}

function onPanelToggle(name, open) {
  if (name !== "analysis" || !open) return;
  if (state.analysisStale) renderStudyNote();
  else drawAnalysis();
}

// ---- saving and loading

async function save() {
  const path = $("path").value.trim();
  try {
    await saveFile(path || undefined);
  } catch (error) {
    refused(error);
  }
}

async function load() {
  const path = $("path").value.trim();
  if (!path) {
    showStatus(() => t("path"));
    return;
  }
  try {
    await loadFile(path);
    await reload(false);
    showStatus(() => `${t("loaded")}: ${path}`);
  } catch (error) {
    refused(error);
  }
}

// ---- Live mode

async function setPlayMode(on) {
  if (on) {
    for (const midi of [...state.held]) stop(midi);
    for (const name of PEDALS) if (state.pedals[name]) setPedal(name, false);
  }
  state.playMode = on;
  setPlayModeLook(on);
  views.scene.setStill(on);
  if (on) {
    clearTimeout(renderTimer);
    renderTimer = null;
  } else {
    await reload(true);
  }
}

// ---- wiring

function pressed(selector, chosen) {
  for (const element of document.querySelectorAll(selector)) {
    element.setAttribute("aria-pressed", element === chosen ? "true" : "false");
  }
}

function wireHeader() {
  $("prev-key").addEventListener("click", () => setStudy(state.studyMidi - 1));
  $("next-key").addEventListener("click", () => setStudy(state.studyMidi + 1));
  $("study-select").addEventListener("change", (event) => setStudy(Number(event.target.value)));
  const slider = $("velocity");
  slider.addEventListener("input", () => ($("velocity-value").textContent = slider.value));
  slider.addEventListener("change", () => scheduleRender());
  const playButton = $("play");
  let playing = null;
  playButton.addEventListener("pointerdown", () => {
    if (state.playMode) return;
    playing = state.studyMidi;
    play(playing);
  });
  for (const type of ["pointerup", "pointerleave", "pointercancel"]) {
    playButton.addEventListener(type, () => {
      if (playing !== null) stop(playing);
      playing = null;
    });
  }
  $("undo").addEventListener("click", undo);
  $("redo").addEventListener("click", redo);
  $("save").addEventListener("click", save);
  $("load").addEventListener("click", load);
  $("language").addEventListener("change", (event) => {
    setLanguage(event.target.value);
    renderAll();
  });
  $("theme").addEventListener("click", () => {
    flipTheme();
    views.scene.refreshTheme();
    renderKeyboard();
    drawAnalysis();
  });
}

function wireStage() {
  for (const button of document.querySelectorAll("[data-scene-view]")) {
    button.addEventListener("click", () => {
      pressed("[data-scene-view]", button);
      views.scene.setView(button.dataset.sceneView);
    });
  }
  for (const button of document.querySelectorAll("#lid-states [data-lid]")) {
    button.addEventListener("click", () => {
      pressed("#lid-states [data-lid]", button);
      views.scene.setLid(button.dataset.lid);
    });
  }
  $("toggle-labels").addEventListener("change", (event) => {
    $("labels").hidden = !event.target.checked;
  });
  $("map").addEventListener("change", (event) => {
    state.mapName = event.target.value;
    renderKeyboard();
  });
}

function wireAnalysis() {
  for (const tab of document.querySelectorAll("#analysis [data-view]")) {
    tab.addEventListener("click", () => {
      state.analysisView = tab.dataset.view;
      for (const other of document.querySelectorAll("#analysis [data-view]")) {
        other.setAttribute("aria-selected", other === tab ? "true" : "false");
      }
      drawAnalysis();
    });
  }
  $("analysis-refresh").addEventListener("click", () => renderStudyNote());
  new ResizeObserver(() => {
    if (isPanelOpen("analysis")) drawAnalysis();
  }).observe($("analysis-canvas"));
}

async function start() {
  applyTheme(storedTheme());
  setLanguage(initialLanguage());
  views.scene = createScene($("scene"), $("labels"), (part, midi) => {
    if (part) selectPart(part);
    if (midi !== undefined && midi !== null) setStudy(midi);
  });
  views.keybed = createKeybed($("keyboard"), { press: play, release: stop, study: setStudy, toggleSelection });
  views.performance = createPerformanceView({ score: $("score"), chord: $("chord"), notes: $("chord-notes") });
  wireComputerKeys({
    press: play,
    release: stop,
    pedal: setPedal,
    octave: (octave) => showStatus(() => `${t("octave")}: ${octave > 0 ? "+" : ""}${octave}`),
  });
  wireHeader();
  wireSheet();
  wireStage();
  wireAnalysis();
  wireModeChoice((on) => {
    rememberPlayMode(on);
    setPlayMode(on).catch(refused);
  });
  setPlayModeLook(false);
  wireQuality($("quality"), sendEdit);
  wirePanels(onPanelToggle);
  wireUndoKeys();
  await reload(false);
  listen(onServerEvent, (connected) => showStatus(() => t(connected ? "connected" : "disconnected")));
  if (storedPlayMode()) await setPlayMode(true);
  performance.mark("velmora-ready");
}

if (globalThis.document?.getElementById("scene")) {
  start().catch((error) => {
    console.error("the studio page could not start", error);
    const status = document.getElementById("status");
    if (status) status.textContent = String(error?.message ?? error);
  });
}
