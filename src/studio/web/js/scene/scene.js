// The 3D grand piano's frame. This stand-in keeps the interface the page drives (model,
// part, study key, notes, pedals, views, lid, labels, room size, still mode, theme) and
// draws the floating part labels; the instrument itself is drawn by the scene modules.
export function createScene(container, labelLayer, onPick) {
  const state = { part: "note", studyIndex: 39, view: "overview", lid: "open", still: false, roomSize: 1 };
  const drawLabels = (list) => {
    labelLayer.replaceChildren(
      ...list.map(({ part, text }) => {
        const button = document.createElement("button");
        button.type = "button";
        button.className = "label";
        button.dataset.part = part;
        button.textContent = text;
        button.classList.toggle("active", part === state.part);
        button.addEventListener("click", () => onPick(part, undefined));
        return button;
      }),
    );
  };
  let labels = [];
  return {
    setModel(model) {
      state.model = model;
      const size = model?.snapshot?.instrument?.room_size;
      if (Number.isFinite(size)) state.roomSize = size;
    },
    setPart(part) {
      state.part = part;
      drawLabels(labels);
    },
    setStudyKey(keyIndex) {
      state.studyIndex = keyIndex;
    },
    noteOn() {},
    noteOff() {},
    pedal() {},
    setView(view) {
      state.view = view;
    },
    setLid(lid) {
      state.lid = lid;
    },
    setLabels(list) {
      labels = list;
      drawLabels(list);
    },
    setRoomSize(size) {
      state.roomSize = size;
    },
    setStill(still) {
      state.still = still;
    },
    refreshTheme() {},
    container,
  };
}
