// What the page does with each server event: its own notes and pedals coming back within
// the echo window are not animated twice, other sources' are animated once, and parameter
// events reread the snapshot (keeping the file snapshot unless the file was reloaded).
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { LOCAL_ECHO_MS, eventAction, isEcho, noteTag, pedalTag, recordEcho, sendingEcho, settledEcho } from "../../../src/studio/web/js/main.js";

function page({ playMode = false, sent = [] } = {}) {
  const recentLocal = new Map();
  for (const [tag, at] of sent) recordEcho(recentLocal, tag, at);
  return { recentLocal, playMode };
}

describe("echo tags", () => {
  test("notes and pedals name what was sent", () => {
    assert.equal(noteTag(true, 60), "on60");
    assert.equal(noteTag(false, 60), "off60");
    assert.equal(pedalTag("sustain", true), "sustaintrue");
    assert.equal(pedalTag("soft", false), "softfalse");
  });

  test("a tag is an echo for less than the window after it was sent", () => {
    const recent = new Map();
    recordEcho(recent, "on60", 1000);
    assert.equal(isEcho(recent, "on60", 1000), true);
    assert.equal(isEcho(recent, "on60", 1000 + LOCAL_ECHO_MS - 1), true);
    assert.equal(isEcho(recent, "on60", 1000 + LOCAL_ECHO_MS), false);
    assert.equal(isEcho(recent, "on61", 1000), false);
  });
});

describe("echoes of sends that wait in line", () => {
  // Under load the page sends a key's press and release, and the server takes them long
  // after: the press comes back after the key was let go, more than a window after it
  // was sent. Neither is animated, so the key is not left lit.
  test("a late press and its release are both the page's own", () => {
    const recentLocal = new Map();
    const inFlight = new Map();
    sendingEcho(recentLocal, inFlight, "on67");
    sendingEcho(recentLocal, inFlight, "off67");
    const seen = (event, at) => eventAction(event, { recentLocal, playMode: false }, at).kind;
    assert.equal(seen({ type: "note_on", midi: 67, velocity: 0.5 }, 900), "none");
    settledEcho(recentLocal, inFlight, "on67", 950);
    settledEcho(recentLocal, inFlight, "off67", 1000);
    assert.equal(seen({ type: "note_off", midi: 67 }, 1000 + LOCAL_ECHO_MS - 1), "none");
    // Once settled, the window runs out as usual: the controller's notes are shown.
    assert.equal(seen({ type: "note_on", midi: 67, velocity: 0.5 }, 950 + LOCAL_ECHO_MS), "noteOn");
    assert.equal(seen({ type: "note_off", midi: 67 }, 1000 + LOCAL_ECHO_MS), "noteOff");
  });

  test("the window waits for the last of several sends of the same tag", () => {
    const recentLocal = new Map();
    const inFlight = new Map();
    sendingEcho(recentLocal, inFlight, "sustaintrue");
    sendingEcho(recentLocal, inFlight, "sustaintrue");
    settledEcho(recentLocal, inFlight, "sustaintrue", 100);
    assert.equal(isEcho(recentLocal, "sustaintrue", 100 + 10 * LOCAL_ECHO_MS), true);
    settledEcho(recentLocal, inFlight, "sustaintrue", 5000);
    assert.equal(isEcho(recentLocal, "sustaintrue", 5000 + LOCAL_ECHO_MS - 1), true);
    assert.equal(isEcho(recentLocal, "sustaintrue", 5000 + LOCAL_ECHO_MS), false);
    assert.equal(inFlight.size, 0);
  });
});

describe("eventAction", () => {
  const now = 10_000;
  const cases = [
    ["the page's own note-on within the window is not animated again", page({ sent: [["on60", now - 50]] }), { type: "note_on", midi: 60, velocity: 0.6 }, { kind: "none" }],
    ["a note from the controller is animated with its velocity", page(), { type: "note_on", midi: 60, velocity: 0.6 }, { kind: "noteOn", midi: 60, velocity: 0.6 }],
    ["the page's own note played again after the window is animated", page({ sent: [["on60", now - 400]] }), { type: "note_on", midi: 60, velocity: 0.6 }, { kind: "noteOn", midi: 60, velocity: 0.6 }],
    ["a note-on does not hide behind a recent note-off", page({ sent: [["off60", now - 10]] }), { type: "note_on", midi: 60, velocity: 1 }, { kind: "noteOn", midi: 60, velocity: 1 }],
    ["the page's own note-off is not animated again", page({ sent: [["off60", now - 10]] }), { type: "note_off", midi: 60 }, { kind: "none" }],
    ["another key's note-off is animated", page({ sent: [["off60", now - 10]] }), { type: "note_off", midi: 62 }, { kind: "noteOff", midi: 62 }],
    ["the page's own sustain press is not moved again", page({ sent: [["sustaintrue", now - 100]] }), { type: "sustain_pedal", down: true }, { kind: "none" }],
    ["a release after the page pressed is moved", page({ sent: [["sustaintrue", now - 100]] }), { type: "sustain_pedal", down: false }, { kind: "pedal", name: "sustain", down: false }],
    ["another source's soft pedal is moved", page(), { type: "soft_pedal", down: true }, { kind: "pedal", name: "soft", down: true }],
    ["sostenuto from the controller", page(), { type: "sostenuto_pedal", down: true }, { kind: "pedal", name: "sostenuto", down: true }],
    ["all notes off lifts every key", page(), { type: "all_notes_off" }, { kind: "allOff" }],
    ["saved names the file", page(), { path: "meu-piano.piano.json", type: "saved" }, { kind: "saved", path: "meu-piano.piano.json" }],
    ["another page's string edit rereads and keeps the file snapshot", page(), { type: "set_strings", strings: [], parameter: "damping", value: 0.5 }, { kind: "reload", keepFile: true }],
    ["a quality change rereads", page(), { type: "set_quality", quality: "light" }, { kind: "reload", keepFile: true }],
    ["a file load rereads and replaces the file snapshot", page(), { type: "reload" }, { kind: "reload", keepFile: false }],
    ["in Live mode notes are still animated", page({ playMode: true }), { type: "note_on", midi: 30, velocity: 0.2 }, { kind: "noteOn", midi: 30, velocity: 0.2 }],
    ["in Live mode parameter edits are not reread", page({ playMode: true }), { type: "set_instrument", parameter: "room_size", value: 1 }, { kind: "none" }],
    ["in Live mode a load is not reread either", page({ playMode: true }), { type: "reload" }, { kind: "none" }],
    ["in Live mode a save is still reported", page({ playMode: true }), { path: "x.piano.json", type: "saved" }, { kind: "saved", path: "x.piano.json" }],
  ];
  for (const [name, p, event, expected] of cases) {
    test(name, () => assert.deepEqual(eventAction(event, p, now), expected));
  }
});
