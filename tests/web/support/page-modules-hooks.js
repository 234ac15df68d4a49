// Resolution hooks for page-modules.js.
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../..");
const web = path.join(root, "src/studio/web");
const three = path.join(root, "node_modules/three");
const VENDOR = {
  "/vendor/three.module.min.js": path.join(three, "build/three.module.min.js"),
  "/vendor/OrbitControls.js": path.join(three, "examples/jsm/controls/OrbitControls.js"),
};

export async function resolve(specifier, context, next) {
  if (specifier === "three") return { url: pathToFileURL(path.join(three, "build/three.module.min.js")).href, shortCircuit: true };
  if (VENDOR[specifier]) return { url: pathToFileURL(VENDOR[specifier]).href, shortCircuit: true };
  if (specifier.startsWith("/js/") || specifier === "/style.css") {
    return { url: pathToFileURL(path.join(web, specifier)).href, shortCircuit: true };
  }
  return next(specifier, context);
}
