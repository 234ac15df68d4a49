// The 3D grand in headless Chromium (software WebGL) against `velmora serve` on a virtual
// sound card: it draws its three views, four lid states and both themes; a click on a key
// picks the key part and the study key while a drag picks nothing; the room part glides to
// the room view, the room size resizes the hall and a small hall widens the overview's
// lens; resizing the window solves only the overview again; Live mode stills it; playing a
// key moves its hammer. The frame figures (draw calls, JavaScript time per frame
// while eight keys play, frames per second at 1440 x 900) are reported as diagnostics.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { artefactPath, eventually, launchBrowser, openPage } from "../support/browser.js";
import { startStudio } from "../support/studio.js";
import { KEY_TOP_Y, keyCentreX } from "/js/scene/layout.js";

let studio;
let browser;
let page;

const sceneDebug = () => page.evaluate(() => document.getElementById("scene").velmoraScene.debug());

// Waits until the scene has drawn the picture of the last change and no glide runs.
async function settled(what) {
  return eventually(sceneDebug, (debug) => !debug.gliding && !debug.pending && debug.frame > 0, {
    timeout: 240_000,
    what: `a settled picture (${what})`,
  });
}

async function shot(name) {
  return page.screenshot({ path: artefactPath(`scene-${name}.png`) });
}

// Software WebGL draws slowly, so pictures are taken in still mode, where glides and lid
// moves are replaced by their end; the moving scene is checked by playing a key.
const setStill = (still) => page.evaluate((on) => document.getElementById("scene").velmoraScene.setStill(on), still);

async function chooseView(view) {
  await page.click(`[data-scene-view="${view}"]`);
  await eventually(sceneDebug, (debug) => debug.view === view, { what: `view ${view}` });
  await settled(view);
}

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
const apart = (p, q) => Math.hypot(...p.map((v, i) => v - q[i]));
const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
const percentile = (values, p) => values.slice().sort((a, b) => a - b)[Math.min(values.length - 1, Math.floor(values.length * p))];

describe("3D grand", { timeout: 600_000 }, () => {
  before(async () => {
    studio = await startStudio();
    browser = await launchBrowser();
    // Software WebGL draws the grand only when the address asks for it.
    page = await openPage(browser.context, `${studio.url}&scene=3d`);
    page.setDefaultTimeout(240_000);
    await page.waitForFunction(() => document.getElementById("scene").velmoraScene, null, { timeout: 300_000 });
    await settled("first picture");
  });

  after(async () => {
    await browser?.close();
    await studio?.stop();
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

  test("playing a key moves its hammer", async () => {
    await setStill(true);
    await chooseView("action");
    await setStill(false);
    const still = await shot("action-rest");
    const before = (await sceneDebug()).frame;
    await page.hover("#play");
    await page.mouse.down();
    await eventually(sceneDebug, (debug) => debug.frame >= before + 3, { timeout: 240_000, what: "pictures of the played key" });
    const played = await shot("action-played");
    await page.mouse.up();
    assert.ok(!still.equals(played), "the played picture differs from the resting one");
    await setStill(true);
    await chooseView("overview");
    await setStill(false);
  });

  test("the room part glides to the room view; the room size resizes the hall and, at 0.5, widens the overview lens; resizing solves only the overview again", async (t) => {
    const started = Date.now();
    const lap = (what) => t.diagnostic(`${what} after ${((Date.now() - started) / 1000).toFixed(1)} s`);
    const wide = await sceneDebug();
    assert.equal(wide.view, "overview");
    assert.equal(wide.fov, 34, "a hall of size 1 leaves room to stand back");

    // A smaller window: the overview is solved again for its shape (and the glide below
    // draws its pictures sooner).
    await page.setViewportSize({ width: 900, height: 700 });
    const smaller = await eventually(sceneDebug, (d) => d.aspect !== wide.aspect && !d.pending, { what: "the smaller overview" });
    assert.ok(apart(smaller.camera, wide.camera) > 0.01, "the overview is solved again");

    // The glide: every picture on the way is nearer the room view than the one before.
    const path = await page.evaluate(async () => {
      const scene = document.getElementById("scene").velmoraScene;
      document.querySelector('#part-list [data-part="room"]').click();
      const seen = [];
      for (let i = 0; i < 2000; i++) {
        await new Promise((resolve) => requestAnimationFrame(resolve));
        const debug = scene.debug();
        if (seen.length === 0 || debug.frame !== seen[seen.length - 1].frame) seen.push(debug);
        if (!debug.gliding && seen.length > 1) break;
      }
      return seen;
    });
    const room = path[path.length - 1];
    lap(`glide of ${path.length} pictures`);
    const back = Math.max(1, 0.75 / room.aspect);
    const goal = [5.4, 3.6, 4.6].map((p, i) => [0, 1, -1][i] + (p - [0, 1, -1][i]) * back);
    const distance = (camera) => Math.hypot(...camera.map((v, i) => v - goal[i]));
    assert.ok(path.length >= 4, `the glide took ${path.length} pictures`);
    assert.ok(distance(path[0].camera) > 1, "it starts away from the room view");
    for (let i = 1; i < path.length; i++) assert.ok(distance(path[i].camera) <= distance(path[i - 1].camera) + 1e-9, `picture ${i} comes nearer`);
    assert.ok(distance(room.camera) < 1e-3, `it ends at the room view, ${room.camera} against ${goal}`);
    assert.ok(apart(room.target, [0, 1, -1]) < 1e-3, `the room view looks at its target, ${room.target}`);
    assert.equal(room.view, "room");
    assert.ok(room.hall.outline, "the room part shows the hall's outline");

    // The room size slider sizes the hall the camera stays in.
    await setStill(true);
    const slider = page.locator('#room-controls input[data-param="room_size"]');
    const inside = (debug) => debug.camera.every((v, i) => v >= [debug.bounds.min.x, debug.bounds.min.y, debug.bounds.min.z][i] - 1e-9 && v <= [debug.bounds.max.x, debug.bounds.max.y, debug.bounds.max.z][i] + 1e-9);
    for (const [size, scale] of [
      [2, 1.4],
      [0.5, 0.8],
    ]) {
      await slider.fill(String(size));
      const debug = await eventually(sceneDebug, (d) => d.roomSize === size && !d.pending, { what: `room size ${size}` });
      near(debug.hall.width, 12 * scale, 1e-9, "hall width");
      near(debug.hall.depth, 14 * scale, 1e-9, "hall depth");
      near(debug.hall.height, 5 * Math.sqrt(scale), 1e-9, "hall height");
      assert.ok(inside(debug), `the camera ${debug.camera} stays in the hall of size ${size}`);
      await shot(`room-${size}`);
    }

    lap("hall sizes");
    // In a hall of size 0.5 the overview of a stage taller than wide widens its lens
    // until the camera stands inside.
    const sized = await sceneDebug();
    await page.setViewportSize({ width: 560, height: 1100 });
    const tall = await eventually(sceneDebug, (d) => d.aspect < 1 && !d.pending, { what: "a stage taller than wide" });
    assert.ok(apart(tall.camera, sized.camera) < 1e-6, "the room view stays when the window is resized");
    await page.evaluate(() => document.querySelector('#part-list [data-part="note"]').click());
    await chooseView("overview");
    const small = await sceneDebug();
    assert.ok(!small.hall.outline, "only the room part shows the outline");
    assert.ok(small.fov > 34 && small.fov <= 60, `the lens widened to ${small.fov} degrees`);
    assert.equal((small.fov - 34) % 2, 0, "in 2 degree steps");
    assert.ok(inside(small), `the overview camera ${small.camera} stands inside the small hall`);
    await shot("overview-small-room");

    lap("small hall's overview");
    // In the top view a resize leaves the camera where it is; back in the overview at the
    // first size and room, the first picture again.
    await chooseView("top");
    const top = await sceneDebug();
    await page.setViewportSize({ width: 1440, height: 900 });
    const topWide = await eventually(sceneDebug, (d) => d.aspect === wide.aspect && !d.pending, { what: "the wider top view" });
    assert.ok(apart(topWide.camera, top.camera) < 1e-6, "the top view's camera stays");
    await slider.fill("1");
    await eventually(sceneDebug, (d) => d.roomSize === 1 && !d.pending, { what: "room size 1" });
    await chooseView("overview");
    const again = await sceneDebug();
    assert.equal(again.fov, 34);
    assert.ok(apart(again.camera, wide.camera) < 1e-6, "the first overview again");
    await setStill(false);
    assert.deepEqual(page.errors, []);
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
