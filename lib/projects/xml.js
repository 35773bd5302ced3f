// A small XML writer for the project files: elements with attributes in the
// order given, two-space indentation, text content, and values escaped so
// that any name survives: & < > " as entities, and in attributes tab, line
// feed and carriage return as character references (an XML reader turns
// them into spaces otherwise).
'use strict';

const ATTRIBUTE_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', '\t': '&#9;', '\n': '&#10;', '\r': '&#13;' };

/** An attribute value, escaped. */
function escapeAttribute(value) {
  return String(value).replace(/[&<>"\t\n\r]/g, (c) => ATTRIBUTE_ESCAPES[c]);
}

/** Text content, escaped. */
function escapeText(value) {
  return String(value).replace(/[&<>]/g, (c) => ATTRIBUTE_ESCAPES[c]);
}

/**
 * An element: `[name, attributes, ...children]`, a child being an element
 * or, alone, its text; attributes whose value is undefined are left out.
 * @typedef {[string, Record<string, string|number|boolean|undefined>, ...any[]]} Element
 */

/** The lines of an element and its children, indented by `depth`. */
function elementLines([name, attributes, ...children], depth = 0) {
  const pad = '  '.repeat(depth);
  const attrs = Object.entries(attributes)
    .filter(([, v]) => v !== undefined)
    .map(([k, v]) => ` ${k}="${escapeAttribute(v)}"`)
    .join('');
  if (children.length === 0) return [`${pad}<${name}${attrs}/>`];
  if (children.length === 1 && typeof children[0] === 'string') return [`${pad}<${name}${attrs}>${escapeText(children[0])}</${name}>`];
  return [`${pad}<${name}${attrs}>`, ...children.flatMap((c) => elementLines(c, depth + 1)), `${pad}</${name}>`];
}

/** A whole document: the declaration and the root element, UTF-8. */
function xmlDocument(root) {
  return Buffer.from(['<?xml version="1.0" encoding="UTF-8" standalone="yes"?>', ...elementLines(root), ''].join('\n'), 'utf8');
}

module.exports = { xmlDocument, escapeAttribute };
