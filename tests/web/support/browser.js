// Headless Chromium for the page tests, driven through playwright-core: Debian's
// /usr/bin/chromium (or $VELMORA_CHROMIUM), a fresh profile per launch and the flags
// that keep it from reaching for the network. The page's web-font service is refused
// (the tests run offline), so its fonts fall back to system fonts, as a user without
// network would see them.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

export const FONT_HOSTS = ["fonts.googleapis.com", "fonts.gstatic.com"];

const FLAGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--use-gl=angle",
  "--use-angle=swiftshader",
  "--enable-unsafe-swiftshader",
];

// Launches Chromium with its own profile directory; `close()` ends it and removes the
// profile.
export async function launchBrowser({ viewport = { width: 1440, height: 900 } } = {}) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.VELMORA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: FLAGS,
    viewport,
    locale: "en-US",
  });
  await context.route(
    (url) => FONT_HOSTS.includes(url.hostname),
    (route) => route.abort("internetdisconnected"),
  );
  return {
    context,
    async close() {
      await context.close().catch(() => {});
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

function fromFontService(message) {
  const url = message.location?.()?.url ?? "";
  return FONT_HOSTS.some((host) => url.includes(host) || message.text().includes(host));
}

// A new page that records its console errors and uncaught exceptions (leaving out the
// refused font service) in `page.errors`.
export async function openPage(context, url, { waitReady = true } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on("console", (message) => {
    if (message.type() === "error" && !fromFontService(message)) page.errors.push(message.text());
  });
  page.on("pageerror", (error) => page.errors.push(String(error)));
  await page.goto(url);
  if (waitReady) await waitUntilReady(page);
  return page;
}

// The page marks "velmora-ready" when its first full render is on screen.
export async function waitUntilReady(page, timeout = 30_000) {
  await page.waitForFunction(() => performance.getEntriesByName("velmora-ready").length > 0, null, { timeout });
}
