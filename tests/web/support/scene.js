// The drawn grand in a page for the page tests: a studio on its own virtual card, headless
// Chromium with software WebGL at 1440 x 900, the page opened with scene=3d and waited on
// until the grand stands and has drawn its first picture, and the helpers the scene's
// tests share.
//
//   const grand = await openGrand();
//   await grand.chooseView("top"); ... grand.page, grand.debug() ...
//   await grand.close();
import { artefactPath, eventually, launchBrowser, openPage } from "./browser.js";
import { startStudio } from "./studio.js";

export async function openGrand() {
  const studio = await startStudio();
  let browser;
  try {
    browser = await launchBrowser();
    // Software WebGL draws the grand only when the address asks for it.
    const page = await openPage(browser.context, `${studio.url}&scene=3d`);
    page.setDefaultTimeout(240_000);
    await page.waitForFunction(() => document.getElementById("scene").velmoraScene, null, { timeout: 300_000 });
    const grand = grandHelpers(page);
    await grand.settled("first picture");
    return {
      ...grand,
      studio,
      async close() {
        await browser.close();
        await studio.stop();
      },
    };
  } catch (error) {
    await browser?.close();
    await studio.stop();
    throw error;
  }
}

function grandHelpers(page) {
  const debug = () => page.evaluate(() => document.getElementById("scene").velmoraScene.debug());
  // Waits until the scene has drawn the picture of the last change and no glide runs.
  const settled = (what) =>
    eventually(debug, (d) => !d.gliding && !d.pending && d.frame > 0, {
      timeout: 240_000,
      what: `a settled picture (${what})`,
    });
  return {
    page,
    debug,
    settled,
    shot: (name, options = {}) => page.screenshot({ ...options, path: artefactPath(`scene-${name}.png`) }),
    // Software WebGL draws slowly, so pictures are taken in still mode, where glides and
    // lid moves are replaced by their end.
    setStill: (still) => page.evaluate((on) => document.getElementById("scene").velmoraScene.setStill(on), still),
    async chooseView(view) {
      await page.click(`[data-scene-view="${view}"]`);
      await eventually(debug, (d) => d.view === view, { what: `view ${view}` });
      await settled(view);
    },
  };
}
