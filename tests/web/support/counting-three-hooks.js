// Resolution hook: every module but counting-three.js itself gets counting-three.js for
// "three". Register it before the modules under test are first imported.
const wrapper = new URL("./counting-three.js", import.meta.url).href;

export async function resolve(specifier, context, next) {
  if (specifier === "three" && context.parentURL !== wrapper) return { url: wrapper, shortCircuit: true };
  return next(specifier, context);
}
