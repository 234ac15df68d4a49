// The page's whole contract with the studio server. Requests are same-origin, so the
// session cookie the server set with the page travels with each of them and with the
// event stream. Every POST carries a JSON body; any reply outside 2xx becomes an error
// whose message is the status, ": " and the reply's text.

async function request(path, init) {
  const response = await fetch(path, { cache: "no-store", credentials: "same-origin", ...init });
  if (!response.ok) {
    const text = await response.text().catch(() => "");
    throw new Error(`${response.status}: ${text}`);
  }
  return response;
}

function post(path, body) {
  return request(path, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify(body),
  });
}

export async function fetchSnapshot() {
  return (await request("/api/piano")).json();
}

export async function sendEdit(edit) {
  return (await post("/api/live", edit)).json();
}

export async function saveFile(path) {
  return (await post("/api/save", path ? { path } : {})).json();
}

export async function loadFile(path) {
  return (await post("/api/load", { path })).json();
}

// One note rendered offline: the body is little-endian 32-bit floats, the sample rate
// first, then the samples.
export async function renderNote(midi, velocity, seconds) {
  const body = await (await post("/api/render", { midi, velocity, seconds })).arrayBuffer();
  return decodeRender(body);
}

export function decodeRender(buffer) {
  const count = Math.floor(buffer.byteLength / 4);
  if (count < 1) throw new Error("empty render");
  const view = new DataView(buffer);
  const samples = new Float32Array(count - 1);
  for (let i = 1; i < count; i++) samples[i - 1] = view.getFloat32(i * 4, true);
  return { sampleRate: view.getFloat32(0, true), samples };
}

// The event stream. The browser reconnects by itself after an error; onState tells the
// page whether it is connected meanwhile. Returns the event source.
export function listen(onEvent, onState) {
  const source = new EventSource("/api/live");
  source.addEventListener("open", () => onState(true));
  source.addEventListener("error", () => onState(false));
  source.addEventListener("message", (message) => {
    let event;
    try {
      event = JSON.parse(message.data);
    } catch {
      console.warn("unreadable studio event", message.data);
      return;
    }
    onEvent(event);
  });
  return source;
}
