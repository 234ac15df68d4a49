// The part sheets and the analysis strip in headless Chromium against `velmora serve`
// on a virtual sound card: every part draws its sheet and charts in all four languages,
// logarithmic sliders move in 1000 steps, calibrated keys lock their decay sliders and
// show their decay chart, and the strip renders the key under study once per quiet spell,
// draws all four views in both themes, and draws short and silent renders as they are.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { promisify } from "node:util";
import { after, before, describe, test } from "node:test";

import { artefactPath, eventually, launchBrowser, openPage, recordEvents } from "../support/browser.js";
import { startStudio, velmoraBinary } from "../support/studio.js";

const PART_IDS = ["note", "key", "hammer", "strike", "string", "unison", "damper", "pedal", "board", "room"];
const VIEWS = ["spectrum", "spectrogram", "envelopes", "waveform"];

let studio;
let browser;
let page;
const renders = [];

const run = promisify(execFile);
const text = (selector) => page.locator(selector).first().textContent();

async function choosePart(id) {
  await page.click(`#part-list [data-part="${id}"]`);
  await page.waitForSelector(`#sheet[data-part="${id}"]`);
}

// The built-in instrument has a decay block for every key; a copy without the block of
// `midi` has a key whose decay sliders stay live.
async function builtInWithoutBlockFor(midi) {
  const { stdout } = await run(velmoraBinary(), ["export-default"], { maxBuffer: 16 << 20 });
  const instrument = JSON.parse(stdout);
  instrument.decay = instrument.decay.filter((block) => block.midi !== midi);
  const file = path.join(fs.mkdtempSync(path.join(os.tmpdir(), "velmora-editors-")), "without-block.piano.json");
  fs.writeFileSync(file, JSON.stringify(instrument, null, 2));
  return file;
}

async function study(midi) {
  await page.selectOption("#study-select", String(midi));
  await page.waitForFunction((m) => document.querySelector("#sheet .sheet-key")?.textContent && document.getElementById("study-select").value === String(m), midi);
}

// What the sheet shows, and what the catalogue says it should, read inside the page in
// its current language.
function readSheet() {
  return page.evaluate(async () => {
    const { partById } = await import("/js/parts.js");
    const { say } = await import("/js/i18n.js");
    const sheet = document.getElementById("sheet");
    const part = partById(sheet.dataset.part);
    const figures = [...sheet.querySelectorAll("figure.chart-figure")];
    return {
      title: sheet.querySelector("h2")?.textContent,
      expectedTitle: say(part.title),
      intro: sheet.querySelector(".intro")?.textContent,
      expectedIntro: say(part.intro),
      symbols: sheet.querySelectorAll(".equation .sym").length,
      terms: sheet.querySelectorAll(".equation .term").length,
      sliders: sheet.querySelectorAll(".slider-row input[type=range]").length,
      controls: part.controls.length + (part.modes ? 3 : 0),
      captions: figures.map((figure) => figure.querySelector("figcaption")?.textContent ?? ""),
      drawn: figures.map((figure) => figure.querySelectorAll("svg path.series, svg rect.bar").length),
      badText: /NaN|undefined|Infinity|\[object/.test(sheet.textContent),
      // Chart texts side by side on one line with less than 2 px between them read as one.
      crowded: figures.flatMap((figure) => {
        const texts = [...figure.querySelectorAll("svg text")].map((text) => [text.textContent, text.getBoundingClientRect()]);
        return texts.flatMap(([a, boxA], i) =>
          texts
            .slice(i + 1)
            .filter(([, boxB]) => Math.min(boxA.bottom, boxB.bottom) - Math.max(boxA.top, boxB.top) > 2)
            .filter(([, boxB]) => Math.max(boxB.left - boxA.right, boxA.left - boxB.right) < 2)
            .map(([b]) => `${a} / ${b}`),
        );
      }),
      tryIt: sheet.querySelector(".try p")?.textContent === say(part.tryIt),
    };
  });
}

describe("part sheets and analysis strip", { timeout: 300_000 }, () => {
  before(async () => {
    studio = await startStudio({ args: ["--instrument", await builtInWithoutBlockFor(60)] });
    browser = await launchBrowser();
    page = await openPage(browser.context, studio.url);
    page.on("request", (request) => {
      if (new URL(request.url()).pathname === "/api/render") renders.push(JSON.parse(request.postData()));
    });
    for (const name of ["parts", "sheet"]) await page.click(`.stage [data-panel="${name}"]`);
  });

  after(async () => {
    await browser?.close();
    await studio?.stop();
  });

  test("every part draws its sheet and charts in all four languages", async () => {
    for (const language of ["en", "pt", "es", "zh"]) {
      await page.selectOption("#language", language);
      for (const id of PART_IDS) {
        await choosePart(id);
        const sheet = await readSheet();
        const where = `${language}/${id}`;
        assert.equal(sheet.title, sheet.expectedTitle, where);
        assert.equal(sheet.intro, sheet.expectedIntro, where);
        assert.ok(sheet.tryIt, `${where}: try this`);
        assert.ok(sheet.symbols + sheet.terms > 0, `${where}: equation`);
        assert.equal(sheet.sliders, sheet.controls, `${where}: sliders`);
        assert.ok(sheet.captions.length >= 1, `${where}: charts`);
        assert.ok(sheet.captions.every((caption) => caption.length > 0), `${where}: captions`);
        assert.ok(sheet.drawn.every((count) => count > 0), `${where}: every chart draws something ${sheet.drawn}`);
        assert.equal(sheet.badText, false, `${where}: no NaN or undefined in the sheet`);
        assert.deepEqual(sheet.crowded, [], `${where}: chart texts stand apart`);
        if (language === "en") {
          await page.locator("#sheet").screenshot({ path: artefactPath(`sheet-${id}-dark.png`) });
          await page.locator("#sheet section.charts").screenshot({ path: artefactPath(`charts-${id}-dark.png`) });
        }
      }
    }
    // Chart titles follow the language, those built from numbers stay in English.
    await choosePart("note");
    assert.deepEqual((await readSheet()).captions, ["击弦时的分音"]);
    await choosePart("damper");
    assert.match((await readSheet()).captions[0], /^After releasing C4: \d+ dB\/s$/);
    await page.selectOption("#language", "pt");
    assert.match((await readSheet()).captions[0], /^Ao soltar C4: \d+ dB\/s$/);
    await page.selectOption("#language", "en");
    assert.deepEqual(page.errors, []);
  });

  test("symbols explain themselves and terms open their part", async () => {
    await choosePart("hammer");
    assert.equal(await text("#sheet .equation-tip"), "Point at a symbol to see what it means.");
    await page.hover('#sheet .equation .sym[data-sym="K"]');
    assert.equal(await text("#sheet .equation-tip"), "K — felt stiffness");
    await page.focus('#sheet .equation .sym[data-sym="^p"]');
    assert.equal(await text("#sheet .equation-tip"), "p — felt exponent: how fast the felt stiffens");
    await choosePart("note");
    await page.click('#sheet .equation .term[data-term="board"]');
    await page.waitForSelector('#sheet[data-part="board"]');
    assert.equal(await page.getAttribute('#part-list [data-part="board"]', "aria-current"), "true");
    assert.deepEqual(page.errors, []);
  });

  test("a logarithmic slider moves in 1000 steps of its decades and double-click returns to the file value", async () => {
    await choosePart("hammer");
    const stream = await recordEvents(page);
    const slider = page.locator('#sheet input[data-param="hammer_stiffness"]');
    const [min, max, step] = await Promise.all(["min", "max", "step"].map((name) => slider.getAttribute(name).then(Number)));
    assert.ok(Math.abs(min - 6) < 1e-9 && Math.abs(max - 14) < 1e-8, `${min}..${max}`);
    assert.ok(Math.abs((max - min) / step - 1000) < 1e-6, `step ${step}`);

    const before = Number(await slider.inputValue());
    const snapshot = await page.evaluate(() => fetch("/api/piano").then((r) => r.json()));
    const old = snapshot.keys.find((key) => key.midi === 60).strings[0].hammer_stiffness;
    await slider.focus();
    await page.keyboard.press("ArrowRight");
    const edit = await stream.waitFor((event) => event.type === "set_strings" && event.parameter === "hammer_stiffness");
    assert.ok(Math.abs(Number(await slider.inputValue()) - before - step) < 1e-9, "one key press is one step");
    const moved = Math.log10(edit.value) - Math.log10(old);
    assert.ok(moved > step / 2 - 1e-6 && moved < 1.5 * step + 1e-6, `moved ${moved} decades`);

    // Double-click returns to the value in the file, marked on the track.
    const row = page.locator('#sheet .slider-row:has(input[data-param="hammer_stiffness"])');
    assert.equal(await row.locator(".file-mark").getAttribute("title"), "file value (double-click returns)");
    await stream.clear();
    await page.locator('#sheet input[data-param="hammer_stiffness"]').dispatchEvent("dblclick");
    const back = await stream.waitFor((event) => event.type === "set_strings" && event.parameter === "hammer_stiffness");
    assert.equal(back.value, old);
    assert.deepEqual(page.errors, []);
  });

  test("only keys with calibrated decay show the decay chart and the lock text", async () => {
    await choosePart("string");
    const look = () =>
      page.evaluate(() => ({
        lock: document.querySelector("#sheet .lock")?.textContent ?? null,
        captions: [...document.querySelectorAll("#sheet figcaption")].map((caption) => caption.textContent),
        disabled: [...document.querySelectorAll("#sheet .slider-row input")].filter((input) => input.disabled).map((input) => input.dataset.param),
      }));
    const plain = await look();
    assert.deepEqual(plain, { lock: null, captions: ["How sharp each partial is (cents)"], disabled: [] });

    await study(21);
    const calibrated = await look();
    assert.match(calibrated.lock, /calibrated per-partial decay/);
    assert.deepEqual(calibrated.captions, ["How sharp each partial is (cents)", "Each partial’s decay (calibrated)"]);
    assert.deepEqual(calibrated.disabled.sort(), ["damping", "loop_zero_mix", "sustain"]);
    await page.locator("#sheet").screenshot({ path: artefactPath("sheet-string-A0-dark.png") });
    await study(60);
    assert.deepEqual(await look(), plain);
    assert.deepEqual(page.errors, []);
  });

  test("the strip renders the key under study and draws all four views in both themes", async (t) => {
    renders.length = 0;
    await page.evaluate(() => {
      const canvas = document.getElementById("analysis-canvas");
      window.__spectrumDrawn = new Promise((resolve) => {
        new MutationObserver(() => {
          if (canvas.dataset.drawn === "spectrum") resolve(performance.now());
        }).observe(canvas, { attributes: true, attributeFilter: ["data-drawn"] });
      });
    });
    const opened = await page.evaluate(() => {
      const at = performance.now();
      document.getElementById("analysis-toggle").click();
      return at;
    });
    const drawn = await page.evaluate(() => window.__spectrumDrawn);
    const request = await page.evaluate(() => {
      const entry = performance.getEntriesByType("resource").filter((e) => e.name.endsWith("/api/render")).at(-1);
      return { start: entry.startTime, end: entry.responseEnd, bytes: entry.decodedBodySize };
    });
    t.diagnostic(
      `opening the strip to the drawn spectrum of C4: ${(drawn - opened).toFixed(0)} ms ` +
        `(render request ${(request.end - request.start).toFixed(0)} ms for ${(request.bytes / 1024).toFixed(0)} KiB, ` +
        `analysis and drawing ${(drawn - request.end).toFixed(0)} ms)`,
    );
    assert.equal(await text("#analysis-status"), "C4 · rendered in the offline engine");
    assert.deepEqual(renders, [{ midi: 60, velocity: 80 / 127, seconds: 2.5 }]);

    for (const theme of ["dark", "light"]) {
      if ((await page.getAttribute("html", "data-theme")) !== theme) await page.click("#theme");
      for (const view of VIEWS) {
        await page.click(`#analysis [data-view="${view}"]`);
        const canvas = await page.evaluate(() => {
          const element = document.getElementById("analysis-canvas");
          const { width, height } = element;
          const pixels = element.getContext("2d").getImageData(0, 0, width, height).data;
          let inked = 0;
          for (let i = 3; i < pixels.length; i += 4) if (pixels[i] > 0) inked++;
          return { view: element.dataset.view, drawn: element.dataset.drawn, share: inked / (width * height), width };
        });
        assert.equal(canvas.view, view);
        assert.equal(canvas.drawn, view);
        assert.ok(canvas.width > 100, "the canvas has its displayed size");
        assert.ok(canvas.share > 0.005, `${theme} ${view} inks ${(canvas.share * 100).toFixed(2)} % of the canvas`);
        await page.locator("#analysis").screenshot({ path: artefactPath(`analysis-${view}-${theme}.png`) });
      }
    }
    assert.equal(renders.length, 1, "views and themes redraw the stored analysis");
    await page.click("#theme");
    await page.click('#analysis [data-view="spectrum"]');
    assert.deepEqual(page.errors, []);
  });

  test("short and silent renders draw only what they have", async () => {
    const seen = await page.evaluate(async () => {
      const { analyse, drawView, VIEWS } = await import("/js/strip.js");
      const canvas = document.createElement("canvas");
      canvas.style.cssText = "position: fixed; left: 0; top: 0; width: 400px; height: 120px";
      document.body.append(canvas);
      // Rows (in CSS pixels) that hold any ink, or ink of the string colour.
      const probe = canvas.getContext("2d");
      probe.fillStyle = getComputedStyle(document.documentElement).getPropertyValue("--string").trim();
      const string = probe.fillStyle.match(/[0-9a-f]{2}/g).map((hex) => parseInt(hex, 16));
      const inkedRows = (colour) => {
        const ratio = canvas.width / 400;
        const { data, width, height } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
        const rows = new Set();
        for (let y = 0; y < height; y++) {
          for (let x = 0; x < width; x++) {
            const at = (y * width + x) * 4;
            if (data[at + 3] === 0) continue;
            if (colour && (data[at + 3] < 64 || colour.some((c, i) => Math.abs(c - data[at + i]) > 8))) continue;
            rows.add(Math.floor(y / ratio));
          }
        }
        return [...rows].sort((a, b) => a - b);
      };
      const result = {};
      const short = analyse({ sampleRate: 48000, samples: Float32Array.from({ length: 3000 }, (_, i) => Math.sin(i / 9)) }, [850]);
      for (const view of ["spectrogram", "envelopes"]) {
        drawView(view, canvas, short);
        result[`short ${view}`] = Math.min(...inkedRows());
      }
      const silent = analyse({ sampleRate: 48000, samples: new Float32Array(48000) }, [440, 880]);
      drawView("waveform", canvas, silent);
      result.silentWaveform = inkedRows().filter((y) => y < 108);
      drawView("spectrum", canvas, silent);
      result.silentSpectrum = inkedRows(string);
      drawView("spectrum", canvas, null);
      result.cleared = inkedRows().length;
      result.views = VIEWS;
      canvas.remove();
      return result;
    });
    // 120 px high: the plot ends 12 px above the bottom, where the time axis is written.
    assert.ok(seen["short spectrogram"] >= 100, `ink only on the time axis, from row ${seen["short spectrogram"]}`);
    assert.ok(seen["short envelopes"] >= 100, `ink only on the time axis, from row ${seen["short envelopes"]}`);
    assert.deepEqual(seen.silentWaveform, [54], "a silent waveform is a line at the middle");
    // The floor is 14 px above the bottom: (1 − 0) · (120 − 14) + 2.
    assert.deepEqual(seen.silentSpectrum, [107, 108], "a silent spectrum lies on the floor");
    assert.equal(seen.cleared, 0);
    assert.deepEqual(seen.views, VIEWS);
    assert.deepEqual(page.errors, []);
  });

  test("two changes within 900 ms ask for one render", async () => {
    renders.length = 0;
    // Both changes from inside the page, 300 ms apart by the page's own clock: two
    // round trips from the test could take longer than the window on a loaded machine.
    await page.evaluate(async () => {
      const slider = document.getElementById("velocity");
      const change = (value) => {
        slider.value = value;
        slider.dispatchEvent(new Event("input", { bubbles: true }));
        slider.dispatchEvent(new Event("change", { bubbles: true }));
      };
      change("100");
      await new Promise((resolve) => setTimeout(resolve, 300));
      change("90");
    });
    await eventually(() => Promise.resolve(renders.length), (count) => count >= 1, { what: "a render", timeout: 15_000 });
    await eventually(() => text("#analysis-status"), (status) => status === "C4 · rendered in the offline engine", {
      what: "the new analysis",
      timeout: 30_000,
    });
    await page.waitForTimeout(1500);
    assert.deepEqual(renders, [{ midi: 60, velocity: 90 / 127, seconds: 2.5 }]);
    assert.deepEqual(page.errors, []);
  });
});
