// Lets Node import the page's own modules as the browser does: absolute page paths
// ("/js/…", "/vendor/three.module.min.js", "/vendor/OrbitControls.js") resolve to the
// files the studio serves, and the bare name "three" to three.js in node_modules, as
// the page's import map does. Load it with `node --import ./tests/web/support/page-modules.js`.
import { register } from "node:module";

register("./page-modules-hooks.js", import.meta.url);
