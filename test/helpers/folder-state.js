// What a folder holds, as one comparable value: every entry below it (hidden
// ones too, symlinks not followed) with a digest of each file's bytes. Used
// by the kill-point tests to tell "exactly the old set", "exactly the new
// set" and anything else apart.
'use strict';
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

/**
 * The state of `folder`: null when it does not exist, otherwise a sorted
 * map of relative paths to "dir", "link:<target>" or "<size>:<sha256>".
 * @param {string} folder
 * @returns {Record<string, string> | null}
 */
function folderState(folder) {
  let st;
  try {
    st = fs.lstatSync(folder);
  } catch (err) {
    if (err.code === 'ENOENT') return null;
    throw err;
  }
  if (!st.isDirectory()) return { '.': 'not a folder' };
  const out = {};
  const walk = (dir, rel) => {
    for (const name of fs.readdirSync(dir).sort()) {
      const p = path.join(dir, name);
      const r = rel ? `${rel}/${name}` : name;
      const s = fs.lstatSync(p);
      if (s.isDirectory()) {
        out[r] = 'dir';
        walk(p, r);
      } else if (s.isSymbolicLink()) {
        out[r] = `link:${fs.readlinkSync(p)}`;
      } else {
        out[r] = `${s.size}:${crypto.createHash('sha256').update(fs.readFileSync(p)).digest('hex').slice(0, 16)}`;
      }
    }
  };
  walk(folder, '');
  return out;
}

/** Whether two states are the same (null: no folder). */
function sameState(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

/** The state without the entries `drop` matches (by relative path), e.g. staging folders. */
function withoutEntries(state, drop) {
  if (state === null) return null;
  return Object.fromEntries(Object.entries(state).filter(([rel]) => !drop(rel)));
}

/** A short text of how `actual` differs from `expected`. */
function stateDiff(actual, expected) {
  if (actual === null || expected === null) return actual === expected ? 'same' : actual === null ? 'the folder is missing' : 'the folder exists';
  const parts = [];
  const extra = Object.keys(actual).filter((k) => !(k in expected));
  const missing = Object.keys(expected).filter((k) => !(k in actual));
  const changed = Object.keys(expected).filter((k) => k in actual && actual[k] !== expected[k]);
  if (extra.length) parts.push(`extra ${extra.join(', ')}`);
  if (missing.length) parts.push(`missing ${missing.join(', ')}`);
  if (changed.length) parts.push(`different ${changed.map((k) => `${k} (${actual[k].split(':')[0]} bytes, want ${expected[k].split(':')[0]})`).join(', ')}`);
  return parts.join('; ') || 'same';
}

module.exports = { folderState, sameState, withoutEntries, stateDiff };
