// The 3D grand moving, in headless Chromium (software WebGL) against `velmora serve` on a
// virtual sound card: playing a key moves its hammer; the room part glides to the room
// view, the room size resizes the hall and a small hall widens the overview's lens;
// resizing the window solves only the overview again.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";

import { eventually } from "../support/browser.js";
import { openGrand } from "../support/scene.js";
import { LOWEST_MIDI, STRIKE_LINE_Z, STRING_Y, strikeX } from "/js/scene/layout.js";

let grand;
let page;
let sceneDebug;
let shot;
let setStill;
let chooseView;

const near = (actual, expected, tolerance, what) =>
  assert.ok(Math.abs(actual - expected) <= tolerance, `${what}: ${actual} is not within ${tolerance} of ${expected}`);
const apart = (p, q) => Math.hypot(...p.map((v, i) => v - q[i]));

describe("3D grand, moving", { timeout: 600_000 }, () => {
  before(async () => {
    grand = await openGrand();
    ({ page, debug: sceneDebug, shot, setStill, chooseView } = grand);
  });

  after(async () => {
    await grand?.close();
  });

  test("playing a key moves its hammer", async () => {
    // The key section fills the stage, so a smaller window keeps software WebGL's pictures
    // of the moving action within seconds on a loaded machine.
    await page.setViewportSize({ width: 960, height: 600 });
    await setStill(true);
    await chooseView("action");
    await setStill(false);
    // Only the stage around the study key's strike point is compared: the keyboard strip
    // and the played-notes overlay change with any played key.
    const key = Number(await page.inputValue("#study-select")) - LOWEST_MIDI;
    const at = await page.evaluate(([x, y, z]) => document.getElementById("scene").velmoraScene.pagePointOf(x, y, z), [strikeX(key), STRING_Y - 0.03, STRIKE_LINE_Z]);
    const clip = { x: at.x - 70, y: at.y - 70, width: 140, height: 140 };
    const still = await shot("action-rest", { clip });
    const before = (await sceneDebug()).frame;
    await page.hover("#play");
    await page.mouse.down();
    await eventually(sceneDebug, (debug) => debug.frame >= before + 3, { timeout: 240_000, what: "pictures of the played key" });
    const played = await shot("action-played", { clip });
    await page.mouse.up();
    assert.ok(!still.equals(played), "the played hammer changes the picture around its strike point");
    await setStill(true);
    await page.setViewportSize({ width: 1440, height: 900 });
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
});
