// The studio page's frame in headless Chromium against `velmora serve` on a virtual
// sound card: it loads cleanly in both themes, edits go to the server and come back on
// every page's event stream, undo restores them, all texts follow the language, Live mode
// locks the page and lets go of what it held, save and load round-trip through a file,
// and the page says so when the server goes away.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { after, before, describe, test } from "node:test";

import {
  artefactPath,
  eventually,
  launchBrowser,
  openPage,
  pageApi,
  recordEvents,
  waitUntilReady,
} from "../support/browser.js";
import { startStudio } from "../support/studio.js";

const INERT = [".study", ".tools .editing", ".parts", "#sheet", "#analysis", ".keys"];
const DIMMED = [".study", ".tools .editing", ".parts", "#sheet", "#analysis", ".keys-head"];

let studio;
let browser;
let page;

const keyOf = (snapshot, midi) => snapshot.keys.find((key) => key.midi === midi);
const text = (target, selector) => target.locator(selector).first().textContent();
const frames = (target, n) =>
  target.evaluate(
    (n) => new Promise((resolve) => {
      const step = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => step(left - 1)));
      step(n);
    }),
    n,
  );

async function openPanels(target) {
  for (const name of ["parts", "sheet"]) {
    if ((await target.getAttribute(`[data-panel="${name}"]`, "aria-expanded")) !== "true") {
      await target.click(`.stage [data-panel="${name}"]`);
    }
  }
}

async function choosePart(target, id) {
  await target.click(`#part-list [data-part="${id}"]`);
  await target.waitForSelector(`#part-list [data-part="${id}"][aria-current="true"]`);
}

describe("studio page frame", { timeout: 300_000 }, () => {
  before(async () => {
    studio = await startStudio();
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await studio?.stop();
  });

  test("loads with no console error and draws both themes", async (t) => {
    page = await openPage(browser.context, studio.url);
    const measured = await page.evaluate(() => {
      const scripts = performance
        .getEntriesByType("resource")
        .filter((entry) => new URL(entry.name).pathname.endsWith(".js"));
      return {
        ready: performance.getEntriesByName("velmora-ready")[0].startTime,
        bytes: scripts.reduce((sum, entry) => sum + entry.decodedBodySize, 0),
        files: scripts.length,
      };
    });
    t.diagnostic(
      `first full render ${measured.ready.toFixed(0)} ms; JavaScript ${(measured.bytes / 1024).toFixed(1)} KiB in ${measured.files} files`,
    );

    assert.equal(await page.getAttribute("html", "lang"), "en");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    assert.equal(await page.locator("#study-select option").count(), 88);
    assert.equal(await page.inputValue("#study-select"), "60");
    assert.equal(await text(page, "#study-name"), "C4");
    assert.equal(await page.locator("#part-list [data-part]").count(), 10);
    await eventually(() => text(page, "#status"), (status) => status === "connected", { what: "connected status" });

    await openPanels(page);
    await page.click("#analysis-toggle");
    await eventually(() => text(page, "#analysis-status"), (status) => status.startsWith("C4 · "), {
      timeout: 30_000,
      what: "analysis of the study key",
    });
    await page.screenshot({ path: artefactPath("studio-dark.png") });
    await page.click("#theme");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmora-studio-theme")), "light");
    await page.screenshot({ path: artefactPath("studio-light.png") });
    await page.click("#theme");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    await page.click("#analysis-toggle");

    assert.deepEqual(page.errors, []);
  });

  test("a slider edit reaches the server, comes back on every page's stream, and undo and redo replay it", async () => {
    const other = await openPage(browser.context, studio.url);
    const stream = await recordEvents(other);
    await openPanels(other);
    await choosePart(page, "hammer");
    await choosePart(other, "hammer");

    const start = await pageApi(page, "/api/piano");
    const before = keyOf(start, 60).strings.map((string) => string.hammer_stiffness);
    const high = start.ranges.strings.hammer_stiffness.high;
    const slider = page.locator('#sheet input[data-param="hammer_stiffness"]');
    const readout = (target) => text(target, '#sheet .slider-row:has(input[data-param="hammer_stiffness"]) .readout');

    // Dragged past its end, the logarithmic slider sends the range's end; the server
    // keeps it as a 32-bit value (the snapshot writes the shortest decimal of that).
    const atHigh = (value) => Math.fround(value) === Math.fround(high);
    await slider.fill(await slider.getAttribute("max"));
    const edit = await stream.waitFor((event) => event.type === "set_strings" && event.parameter === "hammer_stiffness");
    assert.deepEqual(edit.strings, [0, 1, 2].map((string_index) => ({ midi: 60, string_index })));
    const changed = await eventually(
      () => pageApi(page, "/api/piano"),
      (snapshot) => keyOf(snapshot, 60).strings.every((string) => atHigh(string.hammer_stiffness)),
      { what: "stiffness at the high end" },
    );
    assert.deepEqual(
      keyOf(changed, 61).strings.map((string) => string.hammer_stiffness),
      keyOf(start, 61).strings.map((string) => string.hammer_stiffness),
      "only the study key changed",
    );
    await eventually(() => readout(page), (shown) => shown === "1.00e+14", { what: "readout on the editing page" });
    await eventually(() => readout(other), (shown) => shown === "1.00e+14", { what: "readout on the other page" });

    await stream.clear();
    await page.keyboard.press("Control+z");
    await stream.waitFor((event) => event.type === "set_strings" && !atHigh(event.value));
    await eventually(
      () => pageApi(page, "/api/piano"),
      (snapshot) => keyOf(snapshot, 60).strings.every((string, i) => string.hammer_stiffness === before[i]),
      { what: "stiffness restored by undo" },
    );
    await eventually(() => readout(other), (shown) => shown !== "1.00e+14", { what: "other page sees the undo" });

    await page.keyboard.press("Control+Shift+z");
    await eventually(
      () => pageApi(page, "/api/piano"),
      (snapshot) => keyOf(snapshot, 60).strings.every((string) => atHigh(string.hammer_stiffness)),
      { what: "stiffness again after redo" },
    );
    await page.keyboard.press("Control+z");
    await eventually(
      () => pageApi(page, "/api/piano"),
      (snapshot) => keyOf(snapshot, 60).strings.every((string, i) => string.hammer_stiffness === before[i]),
      { what: "stiffness restored again" },
    );
    assert.deepEqual(other.errors, []);
    await other.close();
  });

  test("switching the language re-renders every text and is remembered", async () => {
    const expected = {
      pt: { lang: "pt-BR", save: "Salvar", hammer: "Martelo" },
      es: { lang: "es", save: "Guardar", hammer: "Martillo" },
      zh: { lang: "zh-Hans", save: "保存", hammer: "琴槌" },
      en: { lang: "en", save: "Save", hammer: "Hammer" },
    };
    for (const [language, want] of Object.entries(expected)) {
      await page.selectOption("#language", language);
      const seen = await page.evaluate(async () => {
        const { t } = await import("/js/i18n.js");
        const wrong = [];
        for (const element of document.querySelectorAll("[data-t]")) {
          if (element.textContent !== t(element.dataset.t)) wrong.push(element.dataset.t);
        }
        for (const element of document.querySelectorAll("[data-t-title]")) {
          const title = t(element.dataset.tTitle);
          if (element.title !== title || element.getAttribute("aria-label") !== title) wrong.push(element.dataset.tTitle);
        }
        return {
          wrong,
          lang: document.documentElement.lang,
          save: document.getElementById("save").textContent,
          prompt: document.getElementById("path").placeholder === t("path"),
          oneRow: (() => {
            const middles = [...document.querySelectorAll(".topbar > *")].map((element) => {
              const box = element.getBoundingClientRect();
              return (box.top + box.bottom) / 2;
            });
            return Math.max(...middles) - Math.min(...middles) < 4;
          })(),
          status: document.getElementById("status").textContent === t("connected"),
          // (empty after the reload below: nothing rendered since)
          analysis: ["", `C4 · ${t("rendered")}`].includes(document.getElementById("analysis-status").textContent),
          hammer: document.querySelector('#part-list [data-part="hammer"]').textContent,
          stored: localStorage.getItem("velmora-studio-language"),
        };
      });
      // Started without a file, the path field prompts for one in the page's language; the
      // status line and the analysis status say their last message again in it; at this
      // width the top bar keeps one row.
      assert.deepEqual(
        seen,
        { wrong: [], ...want, prompt: true, oneRow: true, status: true, analysis: true, stored: language },
        language,
      );
      if (language === "es") {
        await page.reload();
        await waitUntilReady(page);
        assert.equal(await page.getAttribute("html", "lang"), "es", "the choice survives a reload");
        assert.equal(await page.inputValue("#language"), "es");
      }
    }
    assert.deepEqual(page.errors, []);
  });

  test("the stage's floating controls never overlap or spill, whatever the window, panels and language", async () => {
    const view = await openPage(browser.context, studio.url);
    await view.evaluate(() => document.activeElement?.blur());
    for (const key of ["a", "e", "g"]) await view.keyboard.down(key);
    await eventually(() => text(view, "#chord"), (chord) => chord === "Cm", { what: "C minor held" });
    const panels = async (open) => {
      for (const name of ["parts", "sheet", "analysis"]) {
        if (((await view.getAttribute(`[data-panel="${name}"]`, "aria-expanded")) === "true") !== open) {
          await view.click(name === "analysis" ? "#analysis-toggle" : `.stage [data-panel="${name}"]`);
        }
      }
    };
    // Boxes of the visible floating controls, and whether any of them hides part of its
    // content (clipped or cut short).
    const look = () =>
      view.evaluate(() => {
        const stage = document.querySelector(".stage").getBoundingClientRect();
        const boxes = [];
        const spilled = [];
        for (const selector of [".stage-top", ".played", "#room-controls", ".stage-bottom"]) {
          const element = document.querySelector(selector);
          const style = getComputedStyle(element);
          if (style.display === "none" || style.visibility === "hidden") continue;
          const box = element.getBoundingClientRect();
          boxes.push({ selector, left: box.left, top: box.top, right: box.right, bottom: box.bottom });
          if (box.left < stage.left || box.top < stage.top || box.right > stage.right || box.bottom > stage.bottom) {
            spilled.push(`${selector} outside the stage`);
          }
          for (const inner of [element, ...element.querySelectorAll("*")]) {
            if (inner.scrollHeight > inner.clientHeight + 1 && getComputedStyle(inner).overflow !== "visible") {
              spilled.push(`${selector} cut short`);
            }
          }
        }
        const overlaps = [];
        for (const [i, a] of boxes.entries()) {
          for (const b of boxes.slice(i + 1)) {
            if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) {
              overlaps.push(`${a.selector} / ${b.selector}`);
            }
          }
        }
        return { overlaps, spilled, shown: boxes.map((box) => box.selector) };
      });
    try {
      for (const [width, height] of [[1440, 900], [1024, 700]]) {
        await view.setViewportSize({ width, height });
        for (const language of ["en", "pt"]) {
          await view.selectOption("#language", language);
          for (const open of [false, true]) {
            await panels(open);
            await frames(view, 2);
            const seen = await look();
            const where = `${width}x${height} ${language} panels ${open ? "open" : "closed"}`;
            assert.deepEqual({ overlaps: seen.overlaps, spilled: seen.spilled }, { overlaps: [], spilled: [] }, where);
            assert.ok(seen.shown.includes("#room-controls") && seen.shown.includes(".stage-top"), where);
            if (width === 1440) assert.ok(seen.shown.includes(".played"), `${where}: the held chord is shown`);
            await view.screenshot({ path: artefactPath(`stage-${width}x${height}-${language}-${open ? "open" : "closed"}.png`) });
          }
        }
      }
    } finally {
      for (const key of ["a", "e", "g"]) await view.keyboard.up(key);
      await panels(false);
      await view.selectOption("#language", "en");
    }
    assert.deepEqual(view.errors, []);
    await view.close();
  });

  test("Live mode locks the listed regions and lets go of held keys and pedals", async () => {
    const stream = await recordEvents(page);
    await page.evaluate(() => document.activeElement?.blur());
    await page.keyboard.down("a");
    await page.keyboard.down("Space");
    await stream.waitFor((event) => event.type === "note_on" && event.midi === 60);
    await stream.waitFor((event) => event.type === "sustain_pedal" && event.down === true);

    await page.click('[data-mode-choice="play"]');
    await stream.waitFor((event) => event.type === "note_off" && event.midi === 60);
    await stream.waitFor((event) => event.type === "sustain_pedal" && event.down === false);
    const look = await page.evaluate(
      ([inert, dimmed]) => ({
        mode: document.documentElement.dataset.mode,
        stored: localStorage.getItem("velmora-studio-play-mode"),
        inert: inert.map((selector) => [...document.querySelectorAll(selector)].every((element) => element.inert)),
        opacity: dimmed.map((selector) => getComputedStyle(document.querySelector(selector)).opacity),
        checked: document.querySelector('[data-mode-choice="play"]').getAttribute("aria-checked"),
      }),
      [INERT, DIMMED],
    );
    assert.deepEqual(look, {
      mode: "play",
      stored: "on",
      inert: INERT.map(() => true),
      opacity: DIMMED.map(() => "0.35"),
      checked: "true",
    });

    // Keys played on the computer keyboard in Live mode send nothing.
    await page.keyboard.up("Space");
    await page.keyboard.up("a");
    await stream.clear();
    await page.keyboard.press("s");
    await page.waitForTimeout(500);
    assert.deepEqual(await stream.events(), []);

    await page.reload();
    await waitUntilReady(page);
    assert.equal(await page.getAttribute("html", "data-mode"), "play", "Live mode survives a reload");

    await page.click('[data-mode-choice="lab"]');
    assert.equal(await page.getAttribute("html", "data-mode"), "lab");
    assert.equal(await page.evaluate(() => localStorage.getItem("velmora-studio-play-mode")), "off");
    assert.equal(await page.evaluate(() => document.querySelector(".study").inert), false);
    assert.deepEqual(page.errors, []);
  });

  test("save then load round-trips the instrument through its file", async () => {
    const loads = [];
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/api/load") loads.push(request);
    });
    // The application's own file name fits in the field.
    await page.fill("#path", "meu-piano.piano.json");
    assert.ok(await page.$eval("#path", (field) => field.scrollWidth <= field.clientWidth), "the whole name is shown");
    await page.fill("#path", "  ");
    await page.click("#load");
    assert.equal(await text(page, "#status"), "Path of the .piano.json file");
    assert.equal(loads.length, 0, "an empty path sends nothing");

    // The studio was started from the built-in instrument: the field names no file, and
    // saving without a path is refused.
    assert.equal(await page.getAttribute("#path", "placeholder"), "Path of the .piano.json file");
    assert.equal(await text(page, "#preset-name"), (await pageApi(page, "/api/piano")).name || "—");
    await page.click("#save");
    await eventually(
      () => text(page, "#status"),
      (status) => status === "refused: 400: no path to save to: this studio was started without a file",
      { what: "refused save" },
    );
    assert.deepEqual(
      page.errors.splice(0),
      ["Failed to load resource: the server responded with a status of 400 (Bad Request)"],
      "the browser's own note of the refused request, and nothing else",
    );

    const start = await pageApi(page, "/api/piano");
    const saved = start.instrument.master_gain;
    await page.fill("#path", "round-trip.piano.json");
    await page.click("#save");
    await eventually(() => text(page, "#status"), (status) => status === "saved to round-trip.piano.json", {
      what: "saved message",
    });
    const file = JSON.parse(fs.readFileSync(path.join(studio.folder, "round-trip.piano.json"), "utf8"));
    assert.ok(file && typeof file === "object");
    // Later saves with an empty field go to that file, and the field says so.
    await page.fill("#path", "");
    assert.equal(await page.getAttribute("#path", "placeholder"), "round-trip.piano.json");

    await pageApi(page, "/api/live", { type: "set_instrument", parameter: "master_gain", value: saved + 0.5 });
    await eventually(
      () => pageApi(page, "/api/piano"),
      (snapshot) => snapshot.instrument.master_gain !== saved,
      { what: "the changed level" },
    );

    await page.fill("#path", "round-trip.piano.json");
    await page.click("#load");
    await eventually(() => text(page, "#status"), (status) => status === "opened: round-trip.piano.json", {
      what: "opened message",
    });
    const loaded = await pageApi(page, "/api/piano");
    assert.equal(loaded.instrument.master_gain, saved);
    assert.equal(loaded.path, "round-trip.piano.json");
    assert.equal(await text(page, "#preset-name"), loaded.name || "round-trip.piano.json");
    assert.deepEqual(page.errors, []);
  });

  test("the page says it is disconnected when the server stops", async () => {
    await studio.stopServer();
    await eventually(() => text(page, "#status"), (status) => status === "disconnected, retrying…", {
      what: "disconnected message",
    });
  });
});
