// Playing from the studio page in headless Chromium against `velmora serve`: keys played
// on the strip with the mouse and on the computer keyboard reach the server and light up,
// the held notes are named and written on the staff, shift-click selects without
// playing, many changes in one frame draw the strip once, the room sliders send one edit
// per movement, and in Live mode the strip takes no pointer input while notes played
// elsewhere still light it.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { artefactPath, eventually, launchBrowser, openPage, pageApi, recordEvents } from "../support/browser.js";
import { startStudio } from "../support/studio.js";
import { keytopPoint, stripPoint } from "../../../src/studio/web/js/keybed.js";

let studio;
let browser;
let page;
let stream; // one recorder for all tests: each open stream holds one of the browser's six connections

const text = (target, selector) => target.locator(selector).first().textContent();

// Where a key's top is on the page, in CSS pixels.
async function keyPoint(target, midi) {
  const box = await target.locator("#keyboard canvas").boundingBox();
  const point = stripPoint(keytopPoint(midi), box.width, box.height);
  return { x: box.x + point.x, y: box.y + point.y, inStrip: point };
}

// The strip's colour at a key, read back from its canvas: [r, g, b].
async function keyColour(target, midi) {
  const { inStrip } = await keyPoint(target, midi);
  return target.evaluate(({ x, y }) => {
    const canvas = document.querySelector("#keyboard canvas");
    const probe = document.createElement("canvas");
    probe.width = canvas.width;
    probe.height = canvas.height;
    const context = probe.getContext("2d");
    context.drawImage(canvas, 0, 0);
    const scale = canvas.width / canvas.clientWidth;
    return [...context.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data.slice(0, 3)];
  }, inStrip);
}

// Lit keys take the string colour (a clear blue); a white key at rest is near white.
const isLit = ([r, g, b]) => b > r + 60 && b > 150;
const isPlainWhite = ([r, g, b]) => Math.min(r, g, b) > 170 && Math.abs(r - b) < 40;

const litKeys = (target, midis) => Promise.all(midis.map(async (midi) => isLit(await keyColour(target, midi))));
const draws = (target) => target.evaluate(() => Number(document.querySelector("#keyboard canvas").dataset.draws));
const frames = (target, n) =>
  target.evaluate(
    (n) => new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    }),
    n,
  );

async function heldView(target) {
  return {
    chord: await text(target, "#chord"),
    kind: await target.getAttribute("#chord", "data-kind"),
    notes: await text(target, "#chord-notes"),
    heads: await target.locator("#score .notehead").count(),
  };
}

describe("playing from the page", { timeout: 300_000 }, () => {
  before(async () => {
    studio = await startStudio();
    browser = await launchBrowser();
    page = await openPage(browser.context, studio.url);
    await eventually(() => draws(page), (count) => count > 0, { what: "the strip's first picture" });
    stream = await recordEvents(page);
  });

  after(async () => {
    await browser?.close();
    await studio?.stop();
  });

  test("keys pressed on the strip play, light up, become the study key and are named", async () => {
    await stream.clear();
    assert.deepEqual(await litKeys(page, [60, 64, 67]), [false, false, false]);
    assert.ok(isPlainWhite(await keyColour(page, 64)), "an unplayed white key is white");

    // The mouse holds E; the computer keys add C and G.
    const e = await keyPoint(page, 64);
    await page.mouse.move(e.x, e.y);
    await page.mouse.down();
    const on = await stream.waitFor((event) => event.type === "note_on" && event.midi === 64);
    assert.ok(on.velocity > 0 && on.velocity <= 1);
    await eventually(() => text(page, "#study-name"), (name) => name === "E4", { what: "E4 as the study key" });
    await eventually(() => litKeys(page, [64]), ([lit]) => lit, { what: "E4 lit" });
    assert.deepEqual(await heldView(page), { chord: "", kind: "none", notes: "E4", heads: 1 });

    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.down("a");
    await page.keyboard.down("g");
    await stream.waitFor((event) => event.type === "note_on" && event.midi === 60);
    await stream.waitFor((event) => event.type === "note_on" && event.midi === 67);
    await eventually(() => litKeys(page, [60, 64, 67]), (lit) => lit.every(Boolean), { what: "C E G lit" });
    assert.deepEqual(await heldView(page), { chord: "C", kind: "chord", notes: "C4  E4  G4", heads: 3 });
    await page.screenshot({ path: artefactPath("playing-c-major.png") });

    await page.mouse.up();
    await stream.waitFor((event) => event.type === "note_off" && event.midi === 64);
    await eventually(() => heldView(page), (view) => view.chord === "C5", { what: "C and G left as C5" });
    await page.keyboard.up("g");
    await eventually(() => heldView(page), (view) => view.notes === "C4" && view.heads === 1, { what: "C alone" });
    await page.keyboard.up("a");
    await stream.waitFor((event) => event.type === "note_off" && event.midi === 60);
    await stream.waitFor((event) => event.type === "note_off" && event.midi === 67);
    await eventually(() => litKeys(page, [60, 64, 67]), (lit) => lit.every((on) => !on), { what: "all keys dark" });
    assert.deepEqual(await heldView(page), { chord: "", kind: "none", notes: "", heads: 0 });
    assert.deepEqual(page.errors, []);
  });

  test("the computer keys shift octaves, show intervals and spell flats", async () => {
    await stream.clear();
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.press("x");
    assert.equal(await text(page, "#status"), "Computer keyboard octave: +1");
    await page.keyboard.down("a");
    await page.keyboard.down("d");
    await stream.waitFor((event) => event.type === "note_on" && event.midi === 72);
    await stream.waitFor((event) => event.type === "note_on" && event.midi === 76);
    await eventually(() => heldView(page), (view) => view.kind === "interval", { what: "an interval" });
    assert.deepEqual(await heldView(page), { chord: "major 3rd", kind: "interval", notes: "C5  E5", heads: 2 });
    // The octave changes while C is held; releasing "a" still lets go of key 72.
    await page.keyboard.press("z");
    await page.keyboard.up("a");
    await stream.waitFor((event) => event.type === "note_off" && event.midi === 72);
    await page.keyboard.up("d");
    await page.keyboard.down("a");
    await page.keyboard.down("e");
    await page.keyboard.down("g");
    await eventually(() => heldView(page), (view) => view.heads === 3, { what: "three notes" });
    assert.deepEqual(await heldView(page), { chord: "Cm", kind: "chord", notes: "C4  E♭4  G4", heads: 3 });
    assert.equal(await page.locator("#score .accidental").count(), 1);
    assert.equal(await text(page, "#score .accidental"), "♭");
    for (const key of ["a", "e", "g"]) await page.keyboard.up(key);
    await eventually(() => heldView(page), (view) => view.heads === 0, { what: "nothing held" });
    assert.deepEqual(page.errors, []);
  });

  test("many changes in one frame draw the strip once", async () => {
    // Four keys pressed, then released, within one task each: the strip draws once in the
    // next frame (its frame callback was asked for first, so it runs before this one).
    const burst = (type) =>
      page.evaluate(async (type) => {
        const canvas = document.querySelector("#keyboard canvas");
        const before = Number(canvas.dataset.draws);
        for (const key of ["a", "s", "d", "f"]) window.dispatchEvent(new KeyboardEvent(type, { key }));
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return Number(canvas.dataset.draws) - before;
      }, type);
    await stream.clear();
    await frames(page, 2);
    assert.equal(await burst("keydown"), 1);
    assert.equal(await burst("keyup"), 1);
    // The notes reached the server (and are out of the way of the next test).
    for (const midi of [60, 62, 64, 65]) await stream.waitFor((event) => event.type === "note_off" && event.midi === midi);
  });

  test("shift-click selects a key without playing it or moving the study key", async () => {
    await stream.clear();
    const study = await text(page, "#study-name");
    const point = await keyPoint(page, 71);
    const plain = await keyColour(page, 71);
    await page.keyboard.down("Shift");
    await page.mouse.click(point.x, point.y);
    await page.keyboard.up("Shift");
    await eventually(() => keyColour(page, 71), ([r, , b]) => r > b + 30, { what: "B4 tinted as selected" });
    await page.waitForTimeout(400);
    assert.deepEqual(
      (await stream.events()).filter((event) => event.type === "note_on"),
      [],
      "nothing played",
    );
    assert.equal(await text(page, "#study-name"), study);

    await page.keyboard.down("Shift");
    await page.mouse.click(point.x, point.y);
    await page.keyboard.up("Shift");
    await eventually(() => keyColour(page, 71), (colour) => colour.every((c, i) => Math.abs(c - plain[i]) <= 2), {
      what: "B4 back to its own colour",
    });
  });

  test("the room size slider sends one edit per movement and keeps its read-out live", async () => {
    const sent = [];
    const onRequest = (request) => {
      if (request.method() === "POST" && new URL(request.url()).pathname === "/api/live") {
        const body = request.postDataJSON();
        if (body.parameter === "room_size") sent.push(body);
      }
    };
    page.on("request", onRequest);
    await page.evaluate(() => {
      window.__roomInputs = 0;
      document.querySelector('#room-controls input[data-param="room_size"]').addEventListener("input", () => window.__roomInputs++);
    });
    const slider = await page.locator('#room-controls input[data-param="room_size"]').boundingBox();
    const y = slider.y + slider.height / 2;
    await page.mouse.move(slider.x + 4, y);
    await page.mouse.down();
    for (let i = 1; i <= 12; i++) await page.mouse.move(slider.x + 4 + (i * (slider.width - 8)) / 12, y);
    await page.mouse.up();
    const inputs = await page.evaluate(() => window.__roomInputs);
    assert.ok(inputs >= 6, `the drag moved the slider (${inputs} movements)`);
    await eventually(() => sent.length, (count) => count === inputs, { what: "one edit per movement" });
    page.off("request", onRequest);
    for (const edit of sent) assert.equal(edit.type, "set_instrument");
    const last = sent.at(-1).value;
    const snapshot = await eventually(
      () => pageApi(page, "/api/piano"),
      (shot) => Math.abs(shot.instrument.room_size - last) < 1e-6 * Math.max(1, last),
      { what: "the server's room size" },
    );
    const readout = await text(page, '#room-controls .room-row:has([data-param="room_size"]) output');
    assert.equal(readout, `${snapshot.instrument.room_size.toFixed(2)}×`);
    assert.deepEqual(page.errors, []);
  });

  test("with the side panels open the strip's bed shows above the keys in the light theme too", async () => {
    // The open panels narrow the strip while its height stays with the window, so the
    // picture shows more than the keys: above them lies the fallboard's edge and then the
    // strip's own bed, which follows the theme.
    for (const name of ["parts", "sheet"]) await page.click(`.stage [data-panel="${name}"]`);
    await page.click("#theme");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    try {
      const box = await page.locator("#keyboard canvas").boundingBox();
      const columns = [36, 60, 84].map((midi) => ({
        x: stripPoint(keytopPoint(midi), box.width, box.height).x,
        back: stripPoint(keytopPoint(midi, 1), box.width, box.height).y,
      }));
      assert.ok(columns.every((column) => column.back > 20), `a band above the keys (${columns[0].back.toFixed(0)} px)`);
      await frames(page, 2);
      // Per column: the bed's colour and the CSS rows above the keys' back that are dark.
      const seen = await page.evaluate((columns) => {
        const canvas = document.querySelector("#keyboard canvas");
        const probe = document.createElement("canvas");
        probe.width = canvas.width;
        probe.height = canvas.height;
        const context = probe.getContext("2d");
        context.fillStyle = getComputedStyle(canvas.parentElement).backgroundColor;
        context.fillRect(0, 0, probe.width, probe.height);
        context.drawImage(canvas, 0, 0);
        const scale = canvas.width / canvas.clientWidth;
        const bed = [...context.getImageData(0, 0, 1, 1).data.slice(0, 3)];
        return {
          bed,
          dark: columns.map(({ x, back }) => {
            let rows = 0;
            for (let y = 0; y < back - 1; y++) {
              const [r, g, b] = context.getImageData(Math.round(x * scale), Math.round(y * scale), 1, 1).data;
              if (0.2126 * r + 0.7152 * g + 0.0722 * b < 100) rows++;
            }
            return rows;
          }),
        };
      }, columns);
      assert.deepEqual(seen.bed, [0xd6, 0xd9, 0xdf], "the light bed colour at the strip's top");
      for (const rows of seen.dark) assert.ok(rows <= 10, `only the felt and the fallboard's edge are dark above the keys (${seen.dark} rows)`);
      await page.screenshot({ path: artefactPath("playing-light-panels.png") });
    } finally {
      await page.click("#theme");
      for (const name of ["parts", "sheet"]) await page.click(`.stage [data-panel="${name}"]`);
    }
    assert.deepEqual(page.errors, []);
  });

  test("in Live mode the strip takes no pointer input, but notes played elsewhere light it", async () => {
    await stream.clear();
    await page.click('[data-mode-choice="play"]');
    assert.equal(await page.getAttribute("html", "data-mode"), "play");
    const point = await keyPoint(page, 62);
    await page.mouse.move(point.x, point.y);
    await page.mouse.down();
    await page.waitForTimeout(400);
    await page.mouse.up();
    assert.deepEqual((await stream.events()).filter((event) => event.type === "note_on"), [], "the strip played nothing");

    // Another client (standing in for the MIDI controller) plays D F A.
    const other = await openPage(browser.context, studio.url);
    for (const midi of [62, 65, 69]) await pageApi(other, "/api/live", { type: "note_on", midi, velocity: 0.7 });
    await eventually(() => litKeys(page, [62, 65, 69]), (lit) => lit.every(Boolean), { what: "D F A lit" });
    assert.deepEqual(await heldView(page), { chord: "Dm", kind: "chord", notes: "D4  F4  A4", heads: 3 });
    await page.screenshot({ path: artefactPath("playing-live.png") });
    for (const midi of [62, 65, 69]) await pageApi(other, "/api/live", { type: "note_off", midi });
    await eventually(() => litKeys(page, [62, 65, 69]), (lit) => lit.every((on) => !on), { what: "D F A dark" });
    await other.close();

    await page.click('[data-mode-choice="lab"]');
    assert.equal(await page.getAttribute("html", "data-mode"), "lab");
    assert.deepEqual(page.errors, []);
  });
});
