// What one frame of the drawn grand does before it is rendered: the motion clock, pedals
// and lid move on; the action is posed, the strings driven and tinted, the strike marker
// and the labels placed. Everything it uses is made once, so a frame allocates nothing.
import * as THREE from "three";

import * as L from "./layout.js";
import { poseAction } from "./action.js";
import { poseOf, ringOf, stepPedals, strikeOf } from "./motion.js";

export const LABEL_OFFSET = { x: 10, y: -14 };

// A label's record: its part, its anchor in the world (`anchored` false: none), its
// measured size, where the last placing put it and what the page last showed of it.
export function labelRecord(part) {
  return { part, anchor: new THREE.Vector3(), anchored: false, width: 0, height: 0, x: 0, y: 0, shown: false, placed: false, drawnX: Number.NaN, drawnY: Number.NaN, drawnShown: null };
}

// The anchor of a part's label for the study key's points (`site`, from actionPoints).
export function anchorLabel(record, site, studyIndex) {
  const { course, strike, damper } = site;
  const a = record.anchor;
  record.anchored = true;
  switch (record.part) {
    case "key":
      a.set(L.keyCentreX(studyIndex + L.LOWEST_MIDI), L.KEY_TOP_Y + 0.01, 0.1);
      break;
    case "hammer":
      a.set(strike.x, course.y - 0.035, strike.z);
      break;
    case "string": {
      const at = course.along(0.8 * course.length);
      a.set(at.x, course.y, at.z);
      break;
    }
    case "damper":
      a.set(damper.x, course.y + 0.045, damper.z);
      break;
    case "pedal":
      a.set(0, 0.08, L.LYRE_Z + 0.06);
      break;
    case "board":
      a.set(0.05, L.SOUNDBOARD_Y + 0.01, -1.25);
      break;
    default:
      record.anchored = false;
  }
  return record;
}

const projected = new THREE.Vector3();

function placeOne(record, camera, width, height, view, records) {
  let shown = record.anchored && !(record.part === "pedal" && view === "top");
  let x = record.x;
  let y = record.y;
  if (shown) {
    projected.copy(record.anchor).project(camera);
    shown = projected.z < 1 && projected.z > -1;
    x = (projected.x * 0.5 + 0.5) * width + LABEL_OFFSET.x;
    y = (-projected.y * 0.5 + 0.5) * height + LABEL_OFFSET.y;
  }
  for (let i = 0; shown && i < records.length; i++) {
    const other = records[i];
    if (other.placed && x < other.x + other.width && other.x < x + record.width && y < other.y + other.height && other.y < y + record.height) shown = false;
  }
  record.shown = shown;
  if (shown) {
    record.x = x;
    record.y = y;
    record.placed = true;
  }
}

// Places the measured labels at their anchors, the chosen part's first; a label behind
// the camera, the pedal's in the top view, or one that would overlap a label already
// placed is not shown.
export function placeLabels(records, { camera, width, height, part, view }) {
  for (let i = 0; i < records.length; i++) records[i].placed = false;
  for (let i = 0; i < records.length; i++) if (records[i].part === part) placeOne(records[i], camera, width, height, view, records);
  for (let i = 0; i < records.length; i++) if (records[i].part !== part) placeOne(records[i], camera, width, height, view, records);
}

// The per-frame work over the scene's parts. `state` holds the motion, the model, the
// chosen part and `site`, the study key's points.
export function createFrameUpdate({ state, action, strings, pedals, lid, marker }) {
  const strikeScratch = { level: 0, seconds: -1 };
  const poseFromMotion = (k, into) => poseOf(state.motion, k, into);
  const driveOfKey = (k) => strikeOf(state.motion, k, state.model, strikeScratch);
  const ringOfKey = (k) => ringOf(state.motion, k, state.model);
  return {
    ringOfKey,
    // Time passes: the motion clock, the pedals (and the soft pedal's shift), the lid.
    advance(dt) {
      state.motion.clock += dt;
      stepPedals(state.motion, dt, pedals, action.group);
      lid.step(dt);
    },
    // The picture's poses from the motion and the model.
    pose() {
      poseAction(action, poseFromMotion);
      if (state.model) {
        strings.drive(driveOfKey);
        strings.tint(ringOfKey);
        const { strike } = state.site;
        marker.position.set(strike.x, strike.y, strike.z);
        marker.rotation.x = Math.PI / 2;
      }
      marker.visible = state.part === "strike" && Boolean(state.model);
    },
  };
}
