// The built-in demonstration: writes a few short tone tracks (mono and
// stereo, 16- and 24-bit), builds a session from them, reads it back,
// extracts every channel and checks that each extracted track equals its
// source sample for sample. Needs no input; `npm start` runs it.
'use strict';
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { buildSession } = require('../jobs/build');
const { readSessionLog } = require('../formats/session-log');
const { extract } = require('../jobs/extract');
const { formatInfo, table, formatTime } = require('../common/format');
const { MtsError } = require('../common/errors');
const { pcmWavHeader } = require('../formats/wav-header');
const { channelFileBytes } = require('../formats/channel-file');

const RATE = 48000;

/** The demo's tracks: one tone per channel, some tracks stereo, one shorter than the rest. */
const TRACKS = [
  { file: 'bass.wav', bits: 16, seconds: 3, tones: [{ name: 'Bass', hz: 110 }] },
  { file: 'keys.wav', bits: 24, seconds: 3, tones: [{ name: 'Keys L', hz: 220 }, { name: 'Keys R', hz: 277 }] },
  { file: 'lead.wav', bits: 24, seconds: 3, tones: [{ name: 'Lead', hz: 440 }] },
  { file: 'pad.wav', bits: 16, seconds: 3, tones: [{ name: 'Pad L', hz: 330 }, { name: 'Pad R', hz: 392 }] },
  { file: 'bell.wav', bits: 24, seconds: 3, tones: [{ name: 'Bell', hz: 880 }] },
  { file: 'click.wav', bits: 16, seconds: 2.5, tones: [{ name: 'Click', hz: 1760 }] },
];

/** Sample `frame` of a tone at half of full scale, as a signed `bits`-bit integer. */
function toneSample(hz, frame, bits) {
  const full = 2 ** (bits - 1) - 1;
  return Math.round(0.5 * full * Math.sin((2 * Math.PI * hz * frame) / RATE));
}

/** Writes one track as a canonical PCM WAV file; returns its frame count. */
function writeTrack(file, track) {
  const channels = track.tones.length;
  const width = track.bits / 8;
  const frames = Math.round(track.seconds * RATE);
  const data = Buffer.alloc(frames * channels * width);
  for (let f = 0, off = 0; f < frames; f++) {
    for (const tone of track.tones) {
      data.writeIntLE(toneSample(tone.hz, f, track.bits), off, width);
      off += width;
    }
  }
  const h = pcmWavHeader({ channels, bits: track.bits, rate: RATE, dataBytes: data.length });
  fs.writeFileSync(file, Buffer.concat([h, data]));
  return frames;
}

/**
 * Checks an extracted channel file against its tone: a 16-bit source comes
 * back as the same values in 24 bits, and past the source's end there is
 * silence. Returns null when it matches, else what differs.
 */
function checkChannel(file, tone, bits, sourceFrames, expectedFrames) {
  const buf = fs.readFileSync(file);
  if (buf.length < 44 || buf.toString('latin1', 0, 4) !== 'RIFF' || buf.readUInt16LE(22) !== 1 || buf.readUInt16LE(34) !== 24 || buf.readUInt32LE(24) !== RATE) {
    return 'not a mono 24-bit WAV file at 48 kHz';
  }
  const frames = buf.readUInt32LE(40) / 3;
  if (frames !== expectedFrames || buf.length !== channelFileBytes(frames)) return `${frames} frames, ${expectedFrames} expected`;
  for (let f = 0; f < frames; f++) {
    const expected = f < sourceFrames ? toneSample(tone.hz, f, bits) * 2 ** (24 - bits) : 0;
    const got = buf.readIntLE(44 + 3 * f, 3);
    if (got !== expected) return `frame ${f} is ${got}, ${expected} expected`;
  }
  return null;
}

/**
 * Runs the demonstration.
 * @param {{ dir?: string, print?: (line: string) => void, threads?: number }} [options]
 *   dir: an empty or new folder to work in (default: a new temporary folder, kept)
 * @returns {Promise<{ ok: boolean, dir: string, session: string, tracks: string, mismatches: string[] }>}
 */
async function runDemo(options = {}) {
  const print = options.print || ((line) => process.stdout.write(`${line}\n`));
  const dir = options.dir ? path.resolve(options.dir) : fs.mkdtempSync(path.join(os.tmpdir(), 'mtsession-demo-'));
  fs.mkdirSync(dir, { recursive: true });
  if (fs.readdirSync(dir).length) throw new MtsError('ERR_MTS_EXISTS', `${dir} is not empty; the demo needs an empty or new folder`, { path: dir });
  const stemsDir = path.join(dir, 'stems');
  const sessionDir = path.join(dir, 'session');
  const tracksDir = path.join(dir, 'tracks');
  fs.mkdirSync(stemsDir);

  print(`Writing ${TRACKS.length} tone tracks to ${stemsDir}`);
  const stems = TRACKS.map((t) => {
    const file = path.join(stemsDir, t.file);
    return { ...t, path: file, frames: writeTrack(file, t) };
  });

  const built = await buildSession({ folder: sessionDir, tracks: stems.map((s) => s.path), name: 'mtsession demo', markers: [1, 2], threads: options.threads });
  print(`Built a session of ${built.channels} channels in ${sessionDir}\n`);
  const info = await readSessionLog(sessionDir);
  print(formatInfo(info));
  print('');

  const channels = stems.flatMap((s) => s.tones.map((tone) => ({ stem: s, tone })));
  const result = await extract({ session: info, out: tracksDir, names: channels.map((c) => c.tone.name), threads: options.threads });

  const rows = [['Ch', 'File', 'Source', 'Tone', 'Length', 'Check']];
  const mismatches = [];
  result.files.forEach((f, i) => {
    const c = channels[i];
    const problem = checkChannel(f.path, c.tone, c.stem.bits, c.stem.frames, f.frames);
    if (problem) mismatches.push(`channel ${f.channel}: ${problem}`);
    const layout = c.stem.tones.length === 1 ? 'mono' : `stereo ${c.stem.tones.indexOf(c.tone) === 0 ? 'L' : 'R'}`;
    rows.push([String(f.channel), path.basename(f.path), `${c.stem.file} ${c.stem.bits}-bit ${layout}`, `${c.tone.hz} Hz`,
      formatTime(c.stem.frames / RATE), problem ? `DIFFERS: ${problem}` : 'equal']);
  });
  print(`Extracted ${result.files.length} channels (mono 24-bit, ${formatTime(result.regions[0].frames / RATE)} each) and compared them with their sources:\n`);
  print(table(rows));
  print('');
  print(mismatches.length === 0
    ? 'Every extracted track equals its source sample for sample (16-bit sources as the same values in 24 bits; silence after the shorter track ends).'
    : `${mismatches.length} track(s) differ from their sources.`);
  print(`\nSource tracks:    ${stemsDir}\nSession:          ${sessionDir}\nExtracted tracks: ${tracksDir}`);
  return { ok: mismatches.length === 0, dir, session: sessionDir, tracks: tracksDir, mismatches };
}

module.exports = { runDemo };
