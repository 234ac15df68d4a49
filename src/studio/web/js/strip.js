// The analysis strip: one offline render of the study key, analysed once and drawn on
// a canvas in the current theme's colours. So far it draws the waveform in every view.
export const VIEWS = ["spectrum", "spectrogram", "envelopes", "waveform"];

export function analyse(render, partialFrequencies) {
  const { sampleRate, samples } = render;
  let peak = 0;
  for (const s of samples) peak = Math.max(peak, Math.abs(s));
  return {
    sampleRate,
    samples,
    frames: [],
    expected: partialFrequencies.slice(0, 8).filter((f) => f < sampleRate / 2),
    spectrum: [],
    tracks: [],
    peak,
  };
}

function prepare(canvas) {
  const ratio = globalThis.devicePixelRatio || 1;
  const width = Math.max(1, canvas.clientWidth);
  const height = Math.max(1, canvas.clientHeight);
  canvas.width = Math.max(1, Math.round(width * ratio));
  canvas.height = Math.max(1, Math.round(height * ratio));
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  context.clearRect(0, 0, width, height);
  context.font = "10px 'JetBrains Mono', ui-monospace, monospace";
  return { context, width, height };
}

function token(name) {
  return getComputedStyle(document.documentElement).getPropertyValue(name).trim() || "#888";
}

export function drawView(name, canvas, result) {
  const { context, width, height } = prepare(canvas);
  if (!result) return;
  const plot = height - 12;
  const middle = plot / 2;
  const scale = middle / Math.max(result.peak, 1e-6);
  const span = result.samples.length / width;
  context.fillStyle = token("--string");
  for (let x = 0; x < width; x++) {
    let low = 0;
    let high = 0;
    const end = Math.min(result.samples.length, Math.floor((x + 1) * span));
    for (let i = Math.floor(x * span); i < end; i++) {
      low = Math.min(low, result.samples[i]);
      high = Math.max(high, result.samples[i]);
    }
    context.fillRect(x, middle - high * scale, 1, Math.max(1, (high - low) * scale));
  }
  context.fillStyle = token("--muted");
  const seconds = result.samples.length / result.sampleRate;
  for (let s = 0; s <= seconds; s += 0.5) {
    context.fillText(`${s.toFixed(1)} s`, (s / seconds) * width + 2, height - 2);
  }
  canvas.dataset.view = name;
}
