// Fixtures shared by the node:test suites: temporary folders (every test's
// comes from tmpDir() here), PCM WAV files with known samples, and the
// native add-ons.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const root = path.resolve(__dirname, '..', '..');

/**
 * A fresh temporary folder, removed when the test `t` ends (without a test,
 * when the process exits). `beforeRemove` runs first, e.g. to unmount a
 * file system mounted in it: a folder with a mount in it cannot be removed.
 * @param {{ after: Function } | null} t
 * @param {string} [prefix]
 * @param {{ beforeRemove?: () => void }} [options]
 */
function tmpDir(t, prefix = 'mts-test-', { beforeRemove } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const remove = () => {
    if (beforeRemove) beforeRemove();
    fs.rmSync(dir, { recursive: true, force: true });
  };
  if (t && typeof t.after === 'function') t.after(remove);
  else process.on('exit', remove);
  return dir;
}

/**
 * A tmpfs of its own, mounted on a fresh temporary folder with the mount
 * options `options` (e.g. "ro,size=1m") and unmounted before the folder is
 * removed; null where mounting is not allowed (not root, or no mounts here).
 */
function tmpfsMount(t, prefix, options) {
  let mounted = false;
  const dir = tmpDir(t, prefix, { beforeRemove: () => mounted && spawnSync('umount', [dir]) });
  const run = spawnSync('mount', ['-t', 'tmpfs', '-o', options, 'tmpfs', dir], { stdio: 'ignore' });
  mounted = !run.error && run.status === 0;
  return mounted ? dir : null;
}

/** Loads build/Release/<name>.node. */
function loadAddon(name) {
  return require(path.join(root, 'build', 'Release', `${name}.node`));
}

/**
 * A deterministic test sample: distinct per track, channel and frame, using
 * the full width so that byte-order and justification mistakes show.
 * Returns a signed integer of `bits` bits.
 */
function testSample(track, channel, frame, bits) {
  const span = 2 ** bits;
  const v = (((track + 1) * 2654435761 + (channel + 1) * 40503 + frame * 2246822519) >>> 0) % span;
  return v >= span / 2 ? v - span : v;
}

/** Interleaved little-endian PCM of `frames` frames from sampleFn(channel, frame). */
function pcmBytes({ channels, bits, frames, sampleFn }) {
  const width = bits / 8;
  const buf = Buffer.alloc(frames * channels * width);
  let off = 0;
  for (let f = 0; f < frames; f++) {
    for (let c = 0; c < channels; c++) {
      buf.writeIntLE(sampleFn(c, f), off, width);
      off += width;
    }
  }
  return buf;
}

/** A 44-byte canonical PCM WAV header for `dataBytes` bytes of samples. */
function wavHeader({ channels, bits, rate, dataBytes, format = 1 }) {
  const h = Buffer.alloc(44);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(36 + dataBytes, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(format, 20);
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE((rate * channels * bits) / 8, 28);
  h.writeUInt16LE((channels * bits) / 8, 32);
  h.writeUInt16LE(bits, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

/**
 * Writes a PCM WAV file. `after` is raw bytes appended after the data chunk
 * (e.g. a LIST or iXML chunk). Returns { path, dataOffset, data }.
 */
function writeWav(file, { channels = 1, bits = 24, rate = 48000, frames, sampleFn, after = null }) {
  const data = pcmBytes({ channels, bits, frames, sampleFn });
  const parts = [wavHeader({ channels, bits, rate, dataBytes: data.length }), data];
  if (after) parts.push(after);
  fs.writeFileSync(file, Buffer.concat(parts));
  return { path: file, dataOffset: 44, data };
}

/**
 * A long mono 24-bit stem "long.wav" of `seconds` at 48 kHz, every byte
 * `fill`: a 32-channel session of it is 6 MB per second, long enough for a
 * call to be stopped while its engine writes.
 */
function longStem(dir, seconds, fill) {
  const frames = 48000 * seconds;
  const file = path.join(dir, 'long.wav');
  fs.writeFileSync(file, Buffer.concat([wavHeader({ channels: 1, bits: 24, rate: 48000, dataBytes: frames * 3 }), Buffer.alloc(frames * 3, fill)]));
  return file;
}

/** A RIFF chunk: 4-byte id, size, body and its pad byte when odd. */
function chunk(id, body) {
  const head = Buffer.alloc(8);
  head.write(id, 0, 'latin1');
  head.writeUInt32LE(body.length, 4);
  return Buffer.concat([head, body, body.length % 2 ? Buffer.alloc(1) : Buffer.alloc(0)]);
}

/**
 * Asserts that both variants of add-on `name` load with require() and in a
 * Worker, expose exactly `fnName`, and export only their entry points (the
 * version function only from the variant without the _noversion suffix).
 */
async function assertAddonVariants(name, fnName) {
  for (const variant of [name, `${name}_noversion`]) {
    const file = path.join(root, 'build', 'Release', `${variant}.node`);
    assert.deepEqual(Object.keys(require(file)), [fnName]);
    const keys = await new Promise((resolve, reject) => {
      const w = new Worker(`const { parentPort } = require('node:worker_threads');
        parentPort.postMessage(Object.keys(require(${JSON.stringify(file)})));`, { eval: true });
      w.once('message', resolve);
      w.once('error', reject);
    });
    assert.deepEqual(keys, [fnName]);
    const nm = spawnSync('nm', ['-D', '--defined-only', file], { encoding: 'utf8' });
    if (nm.error) continue;
    const symbols = nm.stdout.split('\n').filter(Boolean).map((l) => l.split(' ').pop()).sort();
    const expected = variant === name
      ? ['napi_register_module_v1', 'node_api_module_get_api_version_v1']
      : ['napi_register_module_v1'];
    assert.deepEqual(symbols, expected, variant);
  }
}

/**
 * The skip reason of a test, or of the part of one, that needs what Windows
 * lacks (`what`: FIFOs, signals, symlinks, …); false elsewhere, so that it
 * runs. For node:test's `skip` option and for cases left out of a table.
 */
function windowsLacks(what) {
  return process.platform === 'win32' ? `Windows has no ${what}` : false;
}

/**
 * Whether a child process ended by SIGKILL: `r` is spawnSync's result or an
 * exit event's { status, signal }. Windows kills with TerminateProcess, and
 * the child then ends with exit code 1 and no signal.
 */
function killed(r) {
  return process.platform === 'win32' ? r.status === 1 && r.signal === null : r.signal === 'SIGKILL';
}

/** A device that reads without end: /dev/zero, or NUL on Windows. */
const DEVICE = process.platform === 'win32' ? 'NUL' : '/dev/zero';

/**
 * spawnSync of this Node.js with `args`. A child the system could not start
 * at all (no pid: it never ran) is started once more, saying so: wine's
 * CreateProcess has failed that way now and then, with UNKNOWN, where every
 * other start of the same command succeeded. What a child that ran did is
 * never retried.
 * @param {string[]} args
 * @param {import('node:child_process').SpawnSyncOptions} [options]
 */
function spawnNodeSync(args, options = {}) {
  const r = spawnSync(process.execPath, args, options);
  if (!r.error || r.pid) return r;
  console.error(`spawnNodeSync: the system did not start ${process.execPath} (${r.error.message}); starting it once more`);
  return spawnSync(process.execPath, args, options);
}

module.exports = { root, assertAddonVariants, tmpDir, spawnNodeSync, windowsLacks, killed, DEVICE, tmpfsMount, loadAddon, testSample, pcmBytes, wavHeader, writeWav, longStem, chunk };
