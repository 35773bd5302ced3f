// Fixtures for the tests of the JavaScript layer: WAV files assembled from
// chunks, session logs and session files written by hand from their
// documented layouts, a reader of channel files, and the CLI as a user runs it.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { root, chunk, spawnNodeSync } = require('./fixtures.js');

const BIN = path.join(root, 'bin', 'mtsession.js');

/** The 14 bytes that follow the format tag in every KSDATAFORMAT_SUBTYPE GUID. */
const GUID_TAIL = [0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71];

/**
 * A "fmt " chunk. With `extensible`, a 40-byte WAVE_FORMAT_EXTENSIBLE body
 * whose sub-format GUID carries `format`.
 */
function fmtChunk({ format = 1, channels = 1, rate = 48000, bits = 24, container = bits, extensible = false, validBits = bits }) {
  const blockAlign = channels * (container / 8);
  const body = Buffer.alloc(extensible ? 40 : 16);
  body.writeUInt16LE(extensible ? 0xfffe : format, 0);
  body.writeUInt16LE(channels, 2);
  body.writeUInt32LE(rate, 4);
  body.writeUInt32LE(rate * blockAlign, 8);
  body.writeUInt16LE(blockAlign, 12);
  body.writeUInt16LE(container, 14);
  if (extensible) {
    body.writeUInt16LE(22, 16);
    body.writeUInt16LE(validBits, 18);
    body.writeUInt32LE(channels === 2 ? 3 : 0, 20);
    body.writeUInt16LE(format, 24);
    Buffer.from(GUID_TAIL).copy(body, 26);
  }
  return chunk('fmt ', body);
}

/** A RIFF/WAVE file made of the given chunks (each already with its header and pad byte). */
function wave(chunks, form = 'RIFF') {
  const body = Buffer.concat(chunks);
  const head = Buffer.alloc(12);
  head.write(form, 0, 'latin1');
  head.writeUInt32LE(4 + body.length, 4);
  head.write('WAVE', 8, 'latin1');
  return Buffer.concat([head, body]);
}

/** Reads a mono 24-bit channel file: its header fields and its samples as signed integers. */
function readChannelFile(file) {
  const buf = fs.readFileSync(file);
  const dataBytes = buf.readUInt32LE(40);
  const samples = new Int32Array(Math.floor(Math.min(dataBytes, buf.length - 44) / 3));
  for (let i = 0; i < samples.length; i++) samples[i] = buf.readIntLE(44 + 3 * i, 3);
  return {
    riff: buf.toString('latin1', 0, 4),
    riffSize: buf.readUInt32LE(4),
    wave: buf.toString('latin1', 8, 16),
    format: buf.readUInt16LE(20),
    channels: buf.readUInt16LE(22),
    rate: buf.readUInt32LE(24),
    byteRate: buf.readUInt32LE(28),
    blockAlign: buf.readUInt16LE(32),
    bits: buf.readUInt16LE(34),
    dataTag: buf.toString('latin1', 36, 40),
    dataBytes,
    fileBytes: buf.length,
    samples,
  };
}

/** A track's sample as a channel file holds it: left-justified to 24 bits. */
function as24(value, bits) {
  return bits >= 24 ? Math.floor(value / 2 ** (bits - 24)) : value * 2 ** (24 - bits);
}

/**
 * A session log written from its layout: words 0–6, 256 file slots, 125
 * marker slots, the name, zeros to 2,048 bytes.
 */
function logBytes({ logWord = 0, logWordCopy = logWord, channels, rate, fileCount, markerFrames = [], logFrames, fileSlots, name = '' }) {
  const buf = Buffer.alloc(2048);
  [logWord, channels, rate, logWordCopy, fileCount, markerFrames.length, logFrames].forEach((w, i) => buf.writeUInt32LE(w >>> 0, 4 * i));
  fileSlots.forEach((w, k) => buf.writeUInt32LE(w >>> 0, 28 + 4 * k));
  markerFrames.forEach((w, m) => buf.writeUInt32LE(w >>> 0, 1052 + 4 * m));
  Buffer.from(name, 'utf8').copy(buf, 1552, 0, 18);
  return buf;
}

/** A session file's 32,768-byte header block: the 512-byte wave header at 0 and at 32,256. */
function headerBlock({ channels, rate, dataBytes }) {
  const h = Buffer.alloc(512);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE((dataBytes + 32760) >>> 0, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20);
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(channels * rate * 4, 28);
  h.writeUInt16LE(channels * 4, 32);
  h.writeUInt16LE(32, 34);
  h.write('JUNK', 36, 'latin1');
  h.writeUInt32LE(32716, 40);
  h.write('data', 504, 'latin1');
  h.writeUInt32LE(dataBytes >>> 0, 508);
  const block = Buffer.alloc(32768);
  h.copy(block, 0);
  h.copy(block, 32256);
  return block;
}

/**
 * Writes a one-file session by hand: `frames` frames (a whole number of
 * blocks) whose word for channel c at frame f is sampleFn(c, f) << 8, a log
 * that describes it, and returns the expected figures.
 */
function writeHandSession(dir, { channels = 8, rate = 48000, blocks = 2, name = 'hand', markerFrames = [], logWord = 5, sampleFn }) {
  fs.mkdirSync(dir, { recursive: true });
  const frames = (blocks * 8192) / channels;
  const data = Buffer.alloc(blocks * 32768);
  for (let f = 0; f < frames; f++) {
    for (let c = 0; c < channels; c++) data.writeInt32LE(sampleFn(c, f) * 256, 4 * (f * channels + c));
  }
  fs.writeFileSync(path.join(dir, '00000001.WAV'), Buffer.concat([headerBlock({ channels, rate, dataBytes: data.length }), data]));
  const slot = (data.length - 32768) / 4;
  const fileSlots = new Array(256).fill(0);
  fileSlots[0] = slot;
  fileSlots[255] = frames;
  fs.writeFileSync(path.join(dir, 'SE_LOG.BIN'), logBytes({
    logWord, channels, rate, fileCount: 1, markerFrames, logFrames: slot / channels, fileSlots, name,
  }));
  return { frames, dataBytes: data.length };
}

/** Runs the CLI as a user would; returns { status, stdout, stderr }. */
function runCli(args, { cwd = root, env = {} } = {}) {
  const r = spawnNodeSync([BIN, ...args], { cwd, encoding: 'utf8', env: { ...process.env, ...env } });
  if (r.error) throw r.error;
  return { status: r.status, signal: r.signal, stdout: r.stdout, stderr: r.stderr };
}

module.exports = { BIN, fmtChunk, wave, readChannelFile, as24, logBytes, headerBlock, writeHandSession, runCli };
