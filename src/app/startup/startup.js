// The start-up page: says that the sound is starting, in the web view's language, until
// the window moves on to the studio; when the start failed, the window comes back here
// with "#error=" and the reason, which is shown under a short sentence.
const FAILURE = {
  en: "The sound could not start.",
  pt: "O som não pôde ser aberto.",
  es: "No se pudo iniciar el sonido.",
  zh: "无法启动声音。",
};

const language = (() => {
  const code = (navigator.language || "").slice(0, 2).toLowerCase();
  return ["pt", "es", "zh"].includes(code) ? code : "en";
})();

function decoded(text) {
  try {
    return decodeURIComponent(text);
  } catch {
    return text;
  }
}

function show() {
  const status = document.getElementById("status");
  const reason = document.getElementById("reason");
  const fragment = location.hash;
  if (!fragment.startsWith("#error=")) {
    status.textContent = status.dataset[language] ?? status.dataset.en;
    reason.textContent = "";
    reason.hidden = true;
    return;
  }
  status.textContent = FAILURE[language];
  reason.textContent = decoded(fragment.slice("#error=".length));
  reason.hidden = false;
}

show();
addEventListener("hashchange", show);
