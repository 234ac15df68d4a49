// Element builders every view uses. `html(tag, attributes, ...children)` and
// `svg(...)` (SVG namespace) create an element and fill it: attributes whose value is
// undefined, null or false are skipped; "on…" names with a function add a listener;
// `text` sets the text content; true sets an empty attribute; other values are set as
// text. Children may be nested lists; null, undefined and false are skipped; anything
// that is not a node becomes text.
const SVG_NS = "http://www.w3.org/2000/svg";

function fill(element, attributes, children) {
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (value === undefined || value === null || value === false) continue;
    if (name.startsWith("on") && typeof value === "function") {
      element.addEventListener(name.slice(2).toLowerCase(), value);
    } else if (name === "text") {
      element.textContent = String(value);
    } else if (value === true) {
      element.setAttribute(name, "");
    } else {
      element.setAttribute(name, String(value));
    }
  }
  append(element, children);
  return element;
}

function append(element, children) {
  for (const child of children) {
    if (child === null || child === undefined || child === false) continue;
    if (Array.isArray(child)) append(element, child);
    else if (child instanceof Node) element.append(child);
    else element.append(document.createTextNode(String(child)));
  }
}

export function html(tag, attributes, ...children) {
  return fill(document.createElement(tag), attributes, children);
}

export function svg(tag, attributes, ...children) {
  return fill(document.createElementNS(SVG_NS, tag), attributes, children);
}

export function clear(node) {
  while (node.firstChild) node.firstChild.remove();
  return node;
}
