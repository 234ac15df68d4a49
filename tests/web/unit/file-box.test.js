// The instrument's file as the header names it (the preset fallback and the path field's
// placeholder): the file's own name from the snapshot's path, or none.
import assert from "node:assert/strict";
import { test } from "node:test";

import { fileName } from "../../../src/studio/web/js/main.js";

test("the file's name comes from the last component of the snapshot's path", () => {
  const cases = [
    ["/home/ana/.local/share/org.velmora.Velmora/meu-piano.piano.json", "meu-piano.piano.json"],
    ["mine.piano.json", "mine.piano.json"],
    ["../pianos/bright.piano.json", "bright.piano.json"],
    ["pianos//soft.piano.json/", "soft.piano.json"],
    [null, null],
    [undefined, null],
    ["", null],
    ["/", null],
  ];
  for (const [path, expected] of cases) assert.equal(fileName({ path }), expected, String(path));
  assert.equal(fileName(null), null, "no snapshot yet");
});
