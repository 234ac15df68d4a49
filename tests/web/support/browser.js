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

// Opens a second event stream inside the page and keeps every event it brings, so a
// test can see what the server published. `events()` reads them; `waitFor(match)`
// polls until one satisfies `match` (a function of the event) and returns it.
export async function recordEvents(page) {
  await page.evaluate(
    () =>
      new Promise((resolve, reject) => {
        window.__studioEvents = [];
        const source = new EventSource("/api/live");
        source.addEventListener("message", (message) => window.__studioEvents.push(JSON.parse(message.data)));
        source.addEventListener("open", () => resolve(), { once: true });
        source.addEventListener("error", () => reject(new Error("event stream refused")), { once: true });
        window.__studioEventSource = source;
      }),
  );
  const events = () => page.evaluate(() => window.__studioEvents.slice());
  return {
    events,
    clear: () => page.evaluate(() => (window.__studioEvents.length = 0)),
    async waitFor(match, timeout = 10_000) {
      const end = Date.now() + timeout;
      for (;;) {
        const found = (await events()).find(match);
        if (found) return found;
        if (Date.now() > end) {
          throw new Error(`no matching event within ${timeout} ms; saw ${JSON.stringify(await events()).slice(0, 400)}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
  };
}

// A request from inside the page (so it carries the page's session cookie). Without a
// body it is a GET; the parsed JSON reply, or an error with the status and text.
export async function pageApi(page, path, body) {
  return page.evaluate(
    async ([path, body]) => {
      const init = body === undefined ? {} : { method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(body) };
      const response = await fetch(path, init);
      const text = await response.text();
      if (!response.ok) throw new Error(`${response.status}: ${text}`);
      return JSON.parse(text);
    },
    [path, body],
  );
}

// Polls `probe` (an async function) until `accept(value)` holds; returns the value.
export async function eventually(probe, accept, { timeout = 10_000, what = "condition" } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    last = await probe();
    if (accept(last)) return last;
    if (Date.now() > end) {
      throw new Error(`${what} not reached within ${timeout} ms; last ${JSON.stringify(last)?.slice(0, 400)}`);
    }
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// Where tests keep what a person should look at (screenshots): $VELMORA_TEST_ARTEFACTS,
// else build/page-artefacts.
export function artefactPath(name) {
  const folder = process.env.VELMORA_TEST_ARTEFACTS || new URL("../../../build/page-artefacts/", import.meta.url).pathname;
  fs.mkdirSync(folder, { recursive: true });
  return path.join(folder, name);
}
