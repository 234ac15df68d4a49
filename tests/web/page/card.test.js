// The page tests' sound card (tests/support/virtual-card through startCard): its JACK
// server belongs to the test process that started it. A test cut off by its time-out
// never stops its server; the card then stops it, so that the server does not hold one
// of the machine's few JACK slots until someone stops it by hand.
import assert from "node:assert/strict";
import { execFile, spawn } from "node:child_process";
import { describe, test } from "node:test";
import { promisify } from "node:util";

import { eventually } from "../support/browser.js";
import { startCard } from "../support/studio.js";

const run = promisify(execFile);

// "running" or "not running", as JACK's own client sees the server.
async function serverState(name) {
  const { stdout } = await run("jack_wait", ["-s", name, "-c"]).catch((error) => ({ stdout: error.stdout ?? "" }));
  return stdout.trim();
}

// Processes whose command line names the server (its jackd and the card's watcher).
async function processesNaming(name) {
  const { stdout } = await run("pgrep", ["-f", name]).catch(() => ({ stdout: "" }));
  return stdout.split("\n").filter(Boolean);
}

describe("the page tests' sound card", () => {
  test("stops its server when the process that owns it ends without stopping it", async () => {
    const owner = spawn("sleep", ["300"], { stdio: "ignore" });
    const card = await startCard({ owner: owner.pid });
    const name = card.env.JACK_DEFAULT_SERVER;
    try {
      assert.equal(await serverState(name), "running");
      owner.kill("SIGKILL");
      await eventually(() => processesNaming(name), (left) => left.length === 0, {
        what: "the server and its watcher gone",
        timeout: 20_000,
      });
      assert.notEqual(await serverState(name), "running");
    } finally {
      owner.kill("SIGKILL");
      await card.stop();
    }
  });

  test("a server stopped by its owner leaves no watcher behind", async () => {
    const card = await startCard();
    const name = card.env.JACK_DEFAULT_SERVER;
    try {
      assert.equal(await serverState(name), "running");
      assert.ok((await processesNaming(name)).length >= 2, "the server and its watcher");
    } finally {
      await card.stop();
    }
    await eventually(() => processesNaming(name), (left) => left.length === 0, {
      what: "nothing left naming the server",
      timeout: 10_000,
    });
  });
});
