// Undo and redo stacks: a step is a pair of edit lists; undo hands back the back list,
// redo the forward list, and a new step clears what could be redone.
import assert from "node:assert/strict";
import { test } from "node:test";

import { recordStep, redoStep, undoStep } from "../../../src/studio/web/js/main.js";

const step = (name) => ({ forward: [`${name} forward`], back: [`${name} back`] });

test("undo and redo walk the steps in order and stop at the ends", () => {
  const history = { undo: [], redo: [] };
  recordStep(history, step("a"));
  recordStep(history, step("b"));
  assert.deepEqual(undoStep(history), ["b back"]);
  assert.deepEqual(undoStep(history), ["a back"]);
  assert.equal(undoStep(history), null);
  assert.deepEqual(redoStep(history), ["a forward"]);
  assert.deepEqual(redoStep(history), ["b forward"]);
  assert.equal(redoStep(history), null);
  assert.deepEqual(undoStep(history), ["b back"]);
});

test("a new step after an undo drops what could be redone", () => {
  const history = { undo: [], redo: [] };
  recordStep(history, step("a"));
  recordStep(history, step("b"));
  undoStep(history);
  recordStep(history, step("c"));
  assert.equal(redoStep(history), null);
  assert.deepEqual(undoStep(history), ["c back"]);
  assert.deepEqual(undoStep(history), ["a back"]);
});
