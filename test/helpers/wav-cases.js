// A table of WAV files whose audio ends in each of the ways a track's data
// chunk can end (sized, empty, streamed, RF64/BW64 with ds64, chunks after
// the data), with the frames that a reader must find in each, and files that
// must be refused. Every case carries its file's bytes and the exact bytes
// that are audio, so that any reader of tracks (the probe, the builder) can be
// checked against the same answers. Files written by ffmpeg and SoX, where
// they are installed, are added by externalWavCases().
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { chunk, pcmBytes, testSample } = require('./fixtures.js');
const { fmtChunk, wave } = require('./package-fixtures.js');

const STREAMED = 0xffffffff;
/** The data size that SoX and espeak-ng write when they cannot seek back. */
const STREAMED_SOX = 0x7ffff000;
/** The Ambisonic B-format integer PCM sub-format: 00000001-0721-11d3-8644-c8c1ca000000. */
const AMBISONIC_PCM_GUID = Buffer.from([0x01, 0x00, 0x00, 0x00, 0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00]);

/** Distinct samples per case, channel and frame (the case's number picks the sequence). */
function audioOf(seed, channels, bits, frames) {
  return pcmBytes({ channels, bits, frames, sampleFn: (c, f) => testSample(seed, c, f, bits) });
}

/** Distinct float samples of `bits` (32 or 64), some beyond full scale, as a file holds them. */
function floatAudioOf(seed, channels, bits, frames) {
  const bytes = bits / 8;
  const out = Buffer.alloc(channels * frames * bytes);
  for (let i = 0; i < channels * frames; i++) {
    const x = Math.sin(seed + i * 0.7) * (i % 5 === 0 ? 1.5 : 0.9);
    if (bits === 32) out.writeFloatLE(x, i * bytes);
    else out.writeDoubleLE(x, i * bytes);
  }
  return out;
}

/** A "data" chunk header with any size field, without its body. */
function dataHeader(sizeField) {
  const h = Buffer.alloc(8);
  h.write('data', 0, 'latin1');
  h.writeUInt32LE(sizeField, 4);
  return h;
}

const list = chunk('LIST', Buffer.from('INFOISFT\x05\x00\x00\x00test\x00\x00', 'latin1'));
const ixml = chunk('iXML', Buffer.from('<BWFXML><PROJECT>night</PROJECT></BWFXML>', 'latin1'));

/** A ds64 chunk: RIFF size, data size, sample count (64 bits each) and an empty table. */
function ds64Chunk({ riffBytes, dataBytes, sampleCount }) {
  const body = Buffer.alloc(28);
  body.writeBigUInt64LE(BigInt(riffBytes), 0);
  body.writeBigUInt64LE(BigInt(dataBytes), 8);
  body.writeBigUInt64LE(BigInt(sampleCount), 16);
  body.writeUInt32LE(0, 24);
  return chunk('ds64', body);
}

/** An RF64/BW64 file: ds64 first, then `chunks`; both 32-bit sizes say 0xFFFFFFFF. */
function wide(form, { dataBytes, sampleCount, chunks }) {
  const rest = Buffer.concat(chunks);
  const ds64 = ds64Chunk({ riffBytes: 4 + 36 + rest.length, dataBytes, sampleCount });
  const bytes = wave([ds64, rest], form);
  bytes.writeUInt32LE(STREAMED, 4);
  return bytes;
}

/** An extensible fmt chunk with the Ambisonic B-format sub-format (`tag` in its first bytes). */
function ambisonicFmt({ channels, bits, tag = 1 }) {
  const c = fmtChunk({ channels, bits, extensible: true });
  AMBISONIC_PCM_GUID.copy(c, 8 + 24);
  c.writeUInt32LE(tag, 8 + 24);
  return c;
}

/** A plain PCM fmt chunk whose block align gives `container` bytes per sample for `bits` bits. */
function plainFmtInContainer({ channels, bits, container }) {
  const c = fmtChunk({ channels, bits: container * 8 });
  c.writeUInt16LE(bits, 8 + 14);
  return c;
}

/**
 * Builds one accepted case from its parts: `before` is every byte up to the
 * data chunk's header, `audio` the audio bytes that a reader must return,
 * `after` the bytes after them (pad byte, chunks, a partial frame).
 */
function accepted(name, { channels, bits, before, sizeField, audio, after = Buffer.alloc(0), dataEnd, note = null, form = 'RIFF', bytes = null, format = 'pcm' }) {
  const file = bytes || Buffer.concat([before, dataHeader(sizeField), audio, after]);
  if (!bytes && form === 'RIFF') file.writeUInt32LE((file.length - 8) >>> 0, 4);
  const frameBytes = channels * (bits / 8);
  return {
    name,
    bytes: file,
    channels,
    format,
    bytesPerSample: bits / 8,
    dataOffset: before.length + 8,
    frames: audio.length / frameBytes,
    audio,
    dataEnd,
    note,
    ffmpegAgrees: true,
  };
}

/**
 * The table. Accepted cases: { name, bytes, channels, format ('pcm' or
 * 'float'), bytesPerSample,
 * dataOffset, frames, audio, dataEnd, note, ffmpegAgrees }, where `audio`
 * is exactly the bytes from dataOffset that are the track's audio, `note` a
 * pattern the probe's note must match (null: no note) and `ffmpegAgrees`
 * whether ffmpeg decodes the same audio. Refused cases: { name, bytes,
 * refusal: { code, message } }.
 */
function wavCases() {
  const riffHead = (fmt, ...more) => Buffer.concat([wave([fmt]), ...more]);
  const cases = [];
  {
    const audio = audioOf(1, 2, 16, 9);
    cases.push(accepted('sized data, the only chunk after fmt', { channels: 2, bits: 16, before: riffHead(fmtChunk({ channels: 2, bits: 16 })), sizeField: audio.length, audio, dataEnd: 'chunk' }));
  }
  cases.push({
    ...accepted('size 0 followed by a LIST chunk: empty', {
      channels: 1, bits: 24, before: riffHead(fmtChunk({ channels: 1, bits: 24 })), sizeField: 0, audio: Buffer.alloc(0), after: list, dataEnd: 'empty',
    }),
    // ffmpeg takes a size of 0 for "unknown" and reads the LIST chunk as audio.
    ffmpegAgrees: false,
  });
  cases.push(accepted('size 0 at the end of the file: streamed, no frames', {
    channels: 1, bits: 24, before: riffHead(fmtChunk({ channels: 1, bits: 24 })), sizeField: 0, audio: Buffer.alloc(0), dataEnd: 'streamed', note: /^streamed: the data size field is 0; the audio runs to the end of the file$/,
  }));
  {
    // The first sample, 0x000100, is no chunk id, so the audio is streamed.
    const audio = Buffer.concat([Buffer.from([0x00, 0x01, 0x00]), audioOf(2, 1, 24, 6)]);
    cases.push(accepted('size 0 followed by audio: streamed', {
      channels: 1, bits: 24, before: riffHead(fmtChunk({ channels: 1, bits: 24 })), sizeField: 0, audio, dataEnd: 'streamed', note: /^streamed: the data size field is 0;/,
    }));
  }
  for (const [what, head] of [['a chunk header whose size runs past the end', 'LIST\xe8\x03\x00\x00'], ['an id that starts with a space', ' abc\x02\x00\x00\x00']]) {
    // Not a chunk that a writer put there: the bytes are audio.
    const audio = Buffer.concat([Buffer.from(head, 'latin1'), Buffer.from([1, 2, 3, 4, 5, 6])]);
    cases.push(accepted(`size 0 followed by ${what}: streamed`, {
      channels: 1, bits: 16, before: riffHead(fmtChunk({ channels: 1, bits: 16 })), sizeField: 0, audio, dataEnd: 'streamed', note: /^streamed: the data size field is 0;/,
    }));
  }
  {
    const audio = audioOf(3, 2, 16, 11);
    cases.push(accepted('streamed, size 0xFFFFFFFF, with a partial frame at the end', {
      channels: 2, bits: 16, before: riffHead(fmtChunk({ channels: 2, bits: 16 }), list), sizeField: STREAMED, audio, after: Buffer.from([0x11, 0x22, 0x33]), dataEnd: 'streamed',
      note: /^streamed: the data size field is 0xFFFFFFFF; the audio runs to the end of the file; the last 3 bytes, less than a frame, are left out$/,
    }));
  }
  {
    const audio = audioOf(4, 1, 16, 13);
    cases.push(accepted('streamed, size 0x7FFFF000 beyond the end of the file', {
      channels: 1, bits: 16, before: riffHead(fmtChunk({ channels: 1, bits: 16 })), sizeField: STREAMED_SOX, audio, dataEnd: 'streamed',
      note: /^streamed: the data size field \(2147479552 bytes\) runs past the end of the file, where 26 bytes follow \(or the file was cut short\)/,
    }));
  }
  {
    const audio = audioOf(5, 1, 24, 50);
    cases.push(accepted('size running past the end of a cut-off copy: the audio that is there', {
      channels: 1, bits: 24, before: riffHead(fmtChunk({ channels: 1, bits: 24 })), sizeField: 300, audio, dataEnd: 'streamed', note: /300 bytes\) runs past the end of the file, where 150 bytes follow/,
    }));
  }
  {
    const audio = audioOf(6, 1, 24, 5);
    cases.push(accepted('odd-sized data with its pad byte and a LIST chunk after it', {
      channels: 1, bits: 24, before: riffHead(fmtChunk({ channels: 1, bits: 24 })), sizeField: 15, audio, after: Buffer.concat([Buffer.alloc(1), list]), dataEnd: 'chunk',
    }));
  }
  {
    const audio = audioOf(7, 2, 24, 8);
    cases.push(accepted('data not last: iXML and LIST after it', {
      channels: 2, bits: 24, before: riffHead(fmtChunk({ channels: 2, bits: 24 })), sizeField: audio.length, audio, after: Buffer.concat([ixml, list]), dataEnd: 'chunk',
    }));
  }
  {
    // 4 frames and half of one: the half frame is no audio.
    const audio = audioOf(8, 2, 16, 4);
    cases.push(accepted('size not a whole number of frames', {
      channels: 2, bits: 16, before: riffHead(fmtChunk({ channels: 2, bits: 16 })), sizeField: audio.length + 2, audio, after: Buffer.from([0x7f, 0x7f]), dataEnd: 'chunk',
    }));
  }
  for (const [form, bits, channels, seed] of [['RF64', 24, 2, 9], ['BW64', 16, 1, 10], ['RF64', 32, 3, 11]]) {
    const audio = audioOf(seed, channels, bits, 7);
    const fmt = fmtChunk({ channels, bits });
    const bytes = wide(form, { dataBytes: audio.length, sampleCount: 7, chunks: [fmt, dataHeader(STREAMED), audio, list] });
    cases.push(accepted(`${form} ${bits}-bit, data size from ds64, LIST after the data`, {
      channels, bits, before: bytes.subarray(0, 12 + 36 + fmt.length), sizeField: STREAMED, audio, dataEnd: 'chunk', form, bytes,
    }));
  }
  {
    const audio = audioOf(12, 1, 16, 10);
    const fmt = fmtChunk({ channels: 1, bits: 16 });
    const bytes = wide('RF64', { dataBytes: 2 ** 40, sampleCount: 2 ** 39, chunks: [fmt, dataHeader(STREAMED), audio] });
    cases.push(accepted('RF64 whose ds64 data size runs past the end: streamed', {
      channels: 1, bits: 16, before: bytes.subarray(0, 12 + 36 + fmt.length), sizeField: STREAMED, audio, dataEnd: 'streamed', form: 'RF64', bytes,
      note: /^streamed: the ds64 data size \(1099511627776 bytes\) runs past the end of the file/,
    }));
  }
  {
    const audio = audioOf(13, 4, 16, 6);
    cases.push(accepted('extensible, Ambisonic B-format integer PCM', {
      channels: 4, bits: 16, before: riffHead(ambisonicFmt({ channels: 4, bits: 16 })), sizeField: audio.length, audio, dataEnd: 'chunk',
    }));
  }
  {
    // Left-justified, as the format defines: the 8 spare bits are zero.
    const audio = pcmBytes({ channels: 1, bits: 32, frames: 3, sampleFn: (c, f) => testSample(14, c, f, 24) * 256 });
    cases.push({
      ...accepted('extensible, 24 valid bits in 32-bit containers', {
        channels: 1, bits: 32, before: riffHead(fmtChunk({ channels: 1, bits: 24, container: 32, validBits: 24, extensible: true })), sizeField: audio.length, audio, dataEnd: 'chunk',
      }),
      // ffmpeg (5.1) decodes these containers as 24-bit floating point.
      ffmpegAgrees: false,
    });
  }
  {
    // 10,000 empty chunks, 80 KB of headers: more than one read of the probe's, and headers that cross from one read to the next.
    const empties = Buffer.concat(Array.from({ length: 10000 }, () => chunk('junk', Buffer.alloc(0))));
    const audio = audioOf(17, 2, 16, 12);
    cases.push(accepted('sized data after 80 KB of empty chunks', {
      channels: 2, bits: 16, before: riffHead(fmtChunk({ channels: 2, bits: 16 }), empties), sizeField: audio.length, audio, dataEnd: 'chunk',
    }));
    cases.push({
      ...accepted('size 0 after 80 KB of empty chunks, followed by a LIST chunk: empty', {
        channels: 1, bits: 24, before: riffHead(fmtChunk({ channels: 1, bits: 24 }), empties), sizeField: 0, audio: Buffer.alloc(0), after: list, dataEnd: 'empty',
      }),
      ffmpegAgrees: false,
    });
  }
  {
    // A 65,489-byte chunk whose writer left out the pad byte: it ends at byte 65,533, so the look for the
    // misplaced id crosses the 64 KB mark. (ffmpeg skips a pad byte that is not there.)
    const junk = Buffer.concat([Buffer.from('JUNK\xd1\xff\x00\x00', 'latin1'), Buffer.alloc(65489)]);
    const audio = audioOf(18, 1, 16, 8);
    cases.push({
      ...accepted('an odd-sized chunk without its pad byte ending just before the 64 KB mark', {
        channels: 1, bits: 16, before: riffHead(fmtChunk({ channels: 1, bits: 16 }), junk), sizeField: audio.length, audio, dataEnd: 'chunk',
      }),
      ffmpegAgrees: false,
    });
  }

  {
    // Float tracks: the frame is 4 or 8 bytes a channel, so whole frames end elsewhere.
    const f32 = floatAudioOf(19, 2, 32, 9);
    cases.push(accepted('32-bit float stereo, sized, LIST after the data', {
      channels: 2, bits: 32, format: 'float', before: riffHead(fmtChunk({ format: 3, channels: 2, bits: 32 })), sizeField: f32.length, audio: f32, after: list, dataEnd: 'chunk',
    }));
    const f64 = floatAudioOf(20, 1, 64, 11);
    cases.push(accepted('64-bit float mono, streamed, with 5 bytes of a frame at the end', {
      channels: 1, bits: 64, format: 'float', before: riffHead(fmtChunk({ format: 3, channels: 1, bits: 64 })), sizeField: 0, audio: f64, after: Buffer.alloc(5, 0x41), dataEnd: 'streamed',
      note: /^streamed: the data size field is 0; the audio runs to the end of the file; the last 5 bytes, less than a frame, are left out$/,
    }));
    const ext = floatAudioOf(21, 3, 64, 7);
    const fmt = fmtChunk({ format: 3, channels: 3, bits: 64, extensible: true });
    const bytes = wide('RF64', { dataBytes: ext.length, sampleCount: 7, chunks: [fmt, dataHeader(STREAMED), ext, list] });
    cases.push(accepted('RF64 extensible 64-bit float, data size from ds64, LIST after the data', {
      channels: 3, bits: 64, format: 'float', before: bytes.subarray(0, 12 + 36 + fmt.length), sizeField: STREAMED, audio: ext, dataEnd: 'chunk', form: 'RF64', bytes,
    }));
  }

  const refused = (name, bytes, code, message) => cases.push({ name, bytes, refusal: { code, message } });
  {
    const audio = audioOf(15, 2, 32, 4);
    refused('plain PCM, 24-bit samples in 4-byte containers',
      wave([plainFmtInContainer({ channels: 2, bits: 24, container: 4 }), chunk('data', audio)]),
      'ERR_MTS_WAV_UNSUPPORTED', /holds 24-bit samples in 4-byte containers, which is ambiguous.*convert it with: ffmpeg -f s32le -ar 48000 -ac 2 -i '?subfile,,start,43,end,75,,:\S+ -c:a pcm_s24le \S*-24bit\.wav$/);
  }
  refused('plain PCM, 16-bit samples in 3-byte containers',
    wave([plainFmtInContainer({ channels: 1, bits: 16, container: 3 }), chunk('data', audioOf(16, 1, 24, 4))]),
    'ERR_MTS_WAV_UNSUPPORTED', /holds 16-bit samples in 3-byte containers, which is ambiguous.*-f s24le .*-i '?subfile,,start,43,end,55,,:\S+ -c:a pcm_s16le \S*-24bit\.wav$/);
  refused('extensible 32-bit float stereo with 24 valid bits',
    wave([fmtChunk({ format: 3, channels: 2, bits: 32, extensible: true, validBits: 24 }), chunk('data', Buffer.alloc(8))]),
    'ERR_MTS_WAV_MALFORMED', /damaged WAV file: the fmt chunk gives 24 valid bits per 32-bit floating-point sample; every bit of a float sample is valid, so they must be 32$/);
  {
    const fmt = fmtChunk({ format: 3, channels: 2, bits: 32 });
    fmt.writeUInt16LE(4, 8 + 12); // block align: one channel's
    refused('32-bit float stereo whose block align is one channel\'s', wave([fmt, chunk('data', Buffer.alloc(8))]),
      'ERR_MTS_WAV_MALFORMED', /damaged WAV file: block align 4 does not fit 2 channel\(s\) of 32-bit floating point$/);
  }
  refused('extensible, Ambisonic B-format float',
    wave([ambisonicFmt({ channels: 4, bits: 24, tag: 3 }), chunk('data', Buffer.alloc(24))]),
    'ERR_MTS_WAV_UNSUPPORTED', /24-bit floating-point/);
  {
    const fmt = fmtChunk({ channels: 1, bits: 16, extensible: true });
    fmt.writeUInt16LE(0x1234, 8 + 28);
    refused('extensible, unknown sub-format', wave([fmt, chunk('data', Buffer.alloc(4))]),
      'ERR_MTS_WAV_UNSUPPORTED', /unknown sub-format \(00000001-1234-0010-8000-00aa00389b71\)/);
  }
  return cases;
}

function have(tool) {
  const r = spawnSync(tool, ['-version'], { stdio: 'ignore' });
  return !r.error;
}

/**
 * Files written by ffmpeg and SoX as they write them to a pipe or as RF64,
 * as accepted cases like those of wavCases() (without `audio` when no
 * independent reader is at hand: then ffmpeg's own decoding is the answer).
 * Empty when neither tool is installed.
 * @param {string} dir a scratch folder
 */
function externalWavCases(dir) {
  const out = [];
  const frames = 1001;
  const sh = (cmd) => spawnSync('sh', ['-c', cmd], { encoding: 'utf8' });
  const add = (name, file, channels, bits, dataEnd, format = 'pcm') => {
    const bytes = fs.readFileSync(file);
    out.push({ name, file, bytes, channels, format, bytesPerSample: bits / 8, frames, dataEnd });
  };
  if (have('ffmpeg')) {
    const src = `-f lavfi -i "sine=f=440:r=48000" -af atrim=end_sample=${frames}`;
    const pipe = path.join(dir, 'ffmpeg-pipe.wav');
    if (sh(`ffmpeg -v error ${src} -c:a pcm_s16le -f wav - | cat > "${pipe}"`).status === 0) add('ffmpeg to a pipe (size 0xFFFFFFFF)', pipe, 1, 16, 'streamed');
    const rf64 = path.join(dir, 'ffmpeg-rf64.wav');
    if (sh(`ffmpeg -v error ${src} -ac 2 -c:a pcm_s24le -rf64 always -y "${rf64}"`).status === 0) add('ffmpeg -rf64 always, 24-bit stereo', rf64, 2, 24, 'chunk');
    const surround = path.join(dir, 'ffmpeg-extensible.wav');
    if (sh(`ffmpeg -v error ${src} -ac 4 -c:a pcm_s32le -y "${surround}"`).status === 0) add('ffmpeg extensible, 32-bit, 4 channels', surround, 4, 32, 'chunk');
    const f32 = path.join(dir, 'ffmpeg-f32.wav');
    if (sh(`ffmpeg -v error ${src} -ac 2 -c:a pcm_f32le -y "${f32}"`).status === 0) add('ffmpeg pcm_f32le stereo', f32, 2, 32, 'chunk', 'float');
    const f64 = path.join(dir, 'ffmpeg-f64-pipe.wav');
    if (sh(`ffmpeg -v error ${src} -c:a pcm_f64le -f wav - | cat > "${f64}"`).status === 0) add('ffmpeg pcm_f64le to a pipe', f64, 1, 64, 'streamed', 'float');
  }
  if (have('sox')) {
    const pipe = path.join(dir, 'sox-pipe.wav');
    if (sh(`sox -V1 -n -r 48000 -b 16 -c 1 -t wav - synth ${frames}s sine 440 | cat > "${pipe}"`).status === 0) add('SoX to a pipe (size 0x7FFFF000)', pipe, 1, 16, 'streamed');
  }
  return out;
}

/**
 * The audio of `file` as ffmpeg decodes it, in the file's own sample width
 * and kind ('pcm' or 'float'), or null without ffmpeg.
 */
function ffmpegAudio(file, bytesPerSample, format = 'pcm') {
  if (!have('ffmpeg')) return null;
  const raw = `${format === 'float' ? 'f' : 's'}${bytesPerSample * 8}le`;
  const r = spawnSync('ffmpeg', ['-v', 'error', '-i', file, '-f', raw, '-'], { maxBuffer: 64 * 1024 * 1024 });
  return r.status === 0 ? r.stdout : null;
}

module.exports = { wavCases, externalWavCases, ffmpegAudio, have, STREAMED, STREAMED_SOX };
