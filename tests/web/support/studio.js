// A running studio for page tests: a virtual sound card (a JACK dummy server under a
// unique name, tests/support/virtual-card) and `velmora serve` playing into it, started
// in a scratch folder of its own (the working directory against which the page's
// relative paths resolve). The program is $VELMORA_BIN (CTest sets it).
//
//   const studio = await startStudio();
//   ... studio.url (the page address with its session token), studio.folder ...
//   await studio.stopServer();  // the server goes away, the card stays (e.g. to test
//                               // the page's disconnected state)
//   await studio.stop();        // everything, idempotent
import { execFile, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { promisify } from "node:util";

const run = promisify(execFile);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const CARD = path.join(root, "tests/support/virtual-card");
const ADDRESS = /http:\/\/127\.0\.0\.1:\d+\/\?token=[A-Za-z0-9_-]+/;

export function velmoraBinary() {
  const bin = process.env.VELMORA_BIN || path.join(root, "build/src/cli/velmora");
  if (!fs.existsSync(bin)) throw new Error(`no velmora program at ${bin} (set VELMORA_BIN)`);
  return bin;
}

// Starts a JACK dummy server; returns its environment and a stop function.
// The card waits up to ten minutes for one of its six JACK slots while other tests on the
// machine hold them, and says why when it gives up; it is not cut short here. The server
// belongs to this process: when the process ends without stopping it (a test cut off by
// its time-out), the card stops it, so that it does not keep a slot.
export async function startCard({ owner = process.pid } = {}) {
  const { stdout } = await run(CARD, ["start", "--owner", String(owner)], { timeout: 660_000 });
  const env = {};
  for (const line of stdout.split("\n")) {
    const match = /^export (\w+)='(.*)'$/.exec(line.trim());
    if (match) env[match[1]] = match[2];
  }
  if (!env.JACK_DEFAULT_SERVER) throw new Error(`virtual-card start printed no server name:\n${stdout}`);
  return {
    env,
    async stop() {
      await run(CARD, ["stop", env.JACK_DEFAULT_SERVER], { timeout: 60_000 }).catch(() => {});
    },
  };
}

function waitForExit(child, ms) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(true);
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

// Starts `velmora serve ARGS` on a fresh card in a fresh scratch folder and waits for the
// page address it prints.
export async function startStudio({ args = [], timeoutMs = 60_000 } = {}) {
  const bin = velmoraBinary();
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "velmora-studio-"));
  const card = await startCard();
  const child = spawn(bin, ["serve", ...args], {
    cwd: folder,
    env: { ...process.env, ...card.env },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`velmora serve printed no address within ${timeoutMs} ms:\n${output}`)), timeoutMs);
    const look = (chunk) => {
      output += chunk;
      const match = ADDRESS.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[0]);
      }
    };
    child.stdout.setEncoding("utf8").on("data", look);
    child.stderr.setEncoding("utf8").on("data", look);
    child.once("exit", (code, signal) => {
      clearTimeout(timer);
      reject(new Error(`velmora serve ended (${signal ?? code}) before printing its address:\n${output}`));
    });
  }).catch(async (error) => {
    child.kill("SIGKILL");
    await card.stop();
    fs.rmSync(folder, { recursive: true, force: true });
    throw error;
  });

  let stopped = false;
  const studio = {
    url,
    origin: new URL(url).origin,
    folder,
    card,
    output: () => output,
    // Ends the server (SIGTERM, then SIGKILL after 10 s); the card keeps running.
    async stopServer() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      child.kill("SIGTERM");
      if (!(await waitForExit(child, 10_000))) {
        child.kill("SIGKILL");
        await waitForExit(child, 5_000);
      }
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      await studio.stopServer();
      await card.stop();
      fs.rmSync(folder, { recursive: true, force: true });
    },
  };
  return studio;
}
