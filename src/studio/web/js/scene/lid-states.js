// The lid's four states and how it moves between them, one phase at a time, so nothing
// passes through anything: opening folds the flap back first (the desk stands up with
// it), then lifts the lid onto its stick; closing lowers the lid, then folds the flap;
// changing sticks lowers the lid first.

export const LID_STATES = ["closed", "half", "open", "off"];
export const LID_GOALS = {
  closed: { fold: 0, lift: 0, stick: null },
  half: { fold: 1, lift: 1, stick: "short" },
  open: { fold: 1, lift: 1, stick: "long" },
  off: { fold: 1, lift: 0, stick: null },
};
export const STICK_ANGLES = { long: 0.6, short: 0.3 };
export const LIFT_RATE = 0.9;
export const FOLD_RATE = 1.7;

export function createLidState() {
  return { target: "open", fold: 1, lift: 1, stick: "long", hidden: false };
}

// A state name, or true / false for open / closed; anything else is ignored.
export function setLidTarget(lid, name) {
  const target = name === true ? "open" : name === false ? "closed" : name;
  if (Object.hasOwn(LID_GOALS, target)) lid.target = target;
}

const towards = (value, goal, step) => (value < goal ? Math.min(goal, value + step) : Math.max(goal, value - step));

// Advances one phase towards the target's goal.
export function stepLidState(lid, dt) {
  const goal = LID_GOALS[lid.target];
  const stickChange = goal.stick !== null && goal.stick !== lid.stick;
  const flapMove = lid.fold !== goal.fold;
  if ((stickChange || flapMove) && lid.lift > 0) {
    lid.lift = towards(lid.lift, 0, LIFT_RATE * dt);
  } else if (flapMove) {
    lid.fold = towards(lid.fold, goal.fold, FOLD_RATE * dt);
  } else {
    if (goal.stick !== null) lid.stick = goal.stick;
    lid.lift = towards(lid.lift, goal.lift, LIFT_RATE * dt);
  }
  return lid;
}

export const smooth = (u) => {
  const v = Math.min(1, Math.max(0, u));
  return v * v * (3 - 2 * v);
};

// The drawn pose: lid angle about its hinge, flap rotation, whether the lid and the desk
// are drawn and how far the desk stands.
export function lidPose(lid, into = {}) {
  const stickAngle = lid.stick ? STICK_ANGLES[lid.stick] : 0;
  into.angle = smooth(lid.lift) * stickAngle;
  into.flap = -Math.PI * smooth(lid.fold);
  into.drawn = lid.target !== "off" && !lid.hidden;
  into.desk = lid.fold > 0.55 && !lid.hidden;
  into.deskUp = smooth((lid.fold - 0.55) / 0.45);
  into.raised = smooth(lid.lift);
  return into;
}
