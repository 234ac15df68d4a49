// The 3D grand in headless Chromium (software WebGL) against `velmora serve` on a virtual
// sound card: it draws its three views, four lid states and both themes; a click on a key
// picks the key part and the study key while a drag picks nothing; Live mode stills it.
// The frame figures (draw calls, JavaScript time per frame while eight keys play, frames
// per second at 1440 x 900) are reported as diagnostics. The moving grand (a played
// hammer, the room glide, the hall's sizes, resizing) has its own file, scene-moving,
// so each stays well inside its time on a loaded machine.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { eventually } from "../support/browser.js";
import { openGrand } from "../support/scene.js";
import { KEY_TOP_Y, keyCentreX } from "/js/scene/layout.js";

let grand;
let page;
let sceneDebug;
let settled;
let shot;
let setStill;
let chooseView;

const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

describe("3D grand", { timeout: 600_000 }, () => {
  before(async () => {
    grand = await openGrand();
    ({ page, debug: sceneDebug, settled, shot, setStill, chooseView } = grand);
  });

  after(async () => {
    await grand?.close();
  });

  test("draws the views, the lid states and both themes", async () => {
    await setStill(true);
    const pictures = new Map();
    pictures.set("overview", await shot("overview"));
    assert.ok((await sceneDebug()).calls < 300, "instancing keeps the draw calls low");
    for (const view of ["top", "action"]) {
      await chooseView(view);
      pictures.set(view, await shot(view));
    }
    await chooseView("overview");
    for (const lid of ["closed", "half", "off", "open"]) {
      await page.click(`#lid-states [data-lid="${lid}"]`);
      const debug = await eventually(
        sceneDebug,
        (d) => d.lid.target === lid && { closed: [0, 0], half: [1, 1], off: [1, 0], open: [1, 1] }[lid].join() === [d.lid.fold, d.lid.lift].join(),
        { timeout: 120_000, what: `lid ${lid}` },
      );
      if (lid === "half") assert.equal(debug.lid.stick, "short");
      if (lid === "open") assert.equal(debug.lid.stick, "long");
      await settled(`lid ${lid}`);
      pictures.set(`lid-${lid}`, await shot(`lid-${lid}`));
    }
    await page.click("#theme");
    await settled("light theme");
    pictures.set("light", await shot("light"));
    await page.click("#theme");
    await settled("dark theme");

    const names = [...pictures.keys()];
    for (let i = 0; i < names.length; i++) {
      for (let j = i + 1; j < names.length; j++) {
        if (names[i] === "overview" && names[j] === "lid-open") continue;
        assert.ok(!pictures.get(names[i]).equals(pictures.get(names[j])), `${names[i]} and ${names[j]} differ`);
      }
    }
    await setStill(false);
    assert.deepEqual(page.errors, []);
  });

  test("a click on a key picks the key and the study key; a drag picks nothing", async () => {
    await setStill(true);
    await chooseView("top");
    const at = await page.evaluate(([x, y, z]) => document.getElementById("scene").velmoraScene.pagePointOf(x, y, z), [keyCentreX(48), KEY_TOP_Y, 0.14]);
    await page.mouse.click(at.x, at.y);
    await eventually(() => page.inputValue("#study-select"), (value) => value === "48", { what: "study key 48" });
    await page.waitForSelector('#part-list [data-part="key"][aria-current="true"]', { state: "attached" });

    const other = await page.evaluate(([x, y, z]) => document.getElementById("scene").velmoraScene.pagePointOf(x, y, z), [keyCentreX(72), KEY_TOP_Y, 0.14]);
    await page.mouse.move(other.x, other.y);
    await page.mouse.down();
    await page.mouse.move(other.x + 30, other.y + 12, { steps: 4 });
    await page.mouse.up();
    await page.waitForTimeout(300);
    assert.equal(await page.inputValue("#study-select"), "48", "a drag is an orbit, not a pick");
    await page.selectOption("#study-select", "60");
    await chooseView("overview");
    await setStill(false);
  });

  test("Live mode stills the scene; a lid change shows settled in one picture", async () => {
    await page.click('[data-mode-choice="play"]');
    await eventually(sceneDebug, (debug) => debug.still, { what: "still scene" });
    const before = await sceneDebug();
    await page.evaluate(() => document.getElementById("scene").velmoraScene.noteOn(40, 1));
    await page.waitForTimeout(1000);
    assert.equal((await sceneDebug()).frame, before.frame, "no pictures while still");
    await page.click('#lid-states [data-lid="closed"]');
    const closed = await sceneDebug();
    assert.equal(closed.frame, before.frame + 1, "one picture");
    assert.deepEqual([closed.lid.fold, closed.lid.lift], [0, 0], "already settled");
    await page.click('[data-mode-choice="lab"]');
    await eventually(sceneDebug, (debug) => !debug.still, { what: "moving scene" });
    await page.click('#lid-states [data-lid="open"]');
  });

  test("frame figures while eight keys play", async (t) => {
    const figures = await page.evaluate(async () => {
      const scene = document.getElementById("scene").velmoraScene;
      const keys = [15, 27, 39, 43, 46, 51, 63, 70];
      keys.forEach((k, i) => scene.noteOn(k, 0.5 + i / 16));
      const start = scene.debug().frame;
      const t0 = performance.now();
      await new Promise((resolve) => setTimeout(resolve, 8000));
      const fps = ((scene.debug().frame - start) * 1000) / (performance.now() - t0);
      const frames = scene.measureFrames(30);
      keys.forEach((k) => scene.noteOff(k));
      return { ...frames, fps };
    });
    t.diagnostic(
      `draw calls ${figures.calls}, triangles ${figures.triangles}; JavaScript per frame median ${median(figures.script).toFixed(2)} ms, ` +
        `p95 ${percentile(figures.script, 0.95).toFixed(2)} ms; ${figures.fps.toFixed(1)} frames per second at 1440 x 900 (software WebGL)`,
    );
    assert.ok(figures.calls < 300);
    assert.deepEqual(page.errors, []);
  });
});
