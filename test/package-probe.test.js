// probeWav(): WAV files assembled chunk by chunk, read back from their
// headers; where the audio ends, by one rule, over the table of WAV cases
// (checked against ffmpeg where it is installed); the formats and files a
// session cannot take are refused with what they are.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const fsp = require('node:fs/promises');
const net = require('node:net');
const path = require('node:path');
const { once } = require('node:events');
const { spawnSync } = require('node:child_process');
const { probeWav } = require('..');
const { READ_BYTES } = require('../lib/formats/buffered-reader');
const { tmpDir, chunk, pcmBytes, testSample, windowsLacks } = require('./helpers/fixtures.js');
const { fmtChunk, wave } = require('./helpers/package-fixtures.js');
const { wavCases, externalWavCases, ffmpegAudio, have } = require('./helpers/wav-cases.js');

const data = (channels, bits, frames) => chunk('data', pcmBytes({ channels, bits, frames, sampleFn: (c, f) => testSample(0, c, f, bits) }));
/** An RF64 file whose ds64 chunk holds only 8 of its 24 bytes. */
function rf64WithShortDs64() {
  const bytes = wave([chunk('ds64', Buffer.alloc(8)), fmtChunk({ channels: 1, bits: 16 }), chunk('data', Buffer.alloc(4))], 'RF64');
  return bytes;
}

/** A fmt chunk with its bits per sample field set to `bits`. */
function bitsField(fmt, bits) {
  fmt.writeUInt16LE(bits, 8 + 14);
  return fmt;
}

const list = chunk('LIST', Buffer.from('INFOISFT\x05\x00\x00\x00test\x00\x00', 'latin1'));

test('probeWav reads the format and the position of the sample data', async (t) => {
  const dir = tmpDir(t);
  const cases = [
    {
      name: 'PCM 16-bit mono',
      bytes: wave([fmtChunk({ channels: 1, bits: 16, rate: 44100 }), data(1, 16, 100)]),
      want: { channels: 1, bitsPerSample: 16, validBitsPerSample: 16, bytesPerSample: 2, sampleRate: 44100, dataOffset: 44, dataBytes: 200, frames: 100, extensible: false, formatTag: 1 },
    },
    {
      name: 'PCM 24-bit stereo',
      bytes: wave([fmtChunk({ channels: 2, bits: 24 }), data(2, 24, 7)]),
      want: { channels: 2, bitsPerSample: 24, bytesPerSample: 3, blockAlign: 6, dataOffset: 44, dataBytes: 42, frames: 7 },
    },
    {
      name: 'PCM 32-bit, 4 channels',
      bytes: wave([fmtChunk({ channels: 4, bits: 32, rate: 96000 }), data(4, 32, 5)]),
      want: { channels: 4, bitsPerSample: 32, bytesPerSample: 4, sampleRate: 96000, frames: 5 },
    },
    {
      name: 'extensible 24-bit stereo',
      bytes: wave([fmtChunk({ channels: 2, bits: 24, extensible: true }), data(2, 24, 10)]),
      want: { extensible: true, formatTag: 0xfffe, channels: 2, bitsPerSample: 24, validBitsPerSample: 24, dataOffset: 68, frames: 10 },
    },
    {
      name: 'extensible, 24 valid bits in 32-bit containers',
      bytes: wave([fmtChunk({ channels: 1, bits: 24, container: 32, validBits: 24, extensible: true }), data(1, 32, 3)]),
      want: { extensible: true, bitsPerSample: 32, validBitsPerSample: 24, bytesPerSample: 4, frames: 3 },
    },
    {
      name: 'odd-sized chunk with its pad byte before the data',
      bytes: wave([fmtChunk({ channels: 1, bits: 16 }), chunk('odd ', Buffer.from('abc')), data(1, 16, 4)]),
      // 12 + 24 (fmt) + 8 + 3 + 1 pad (odd) + 8 (data header)
      want: { dataOffset: 56, dataBytes: 8, frames: 4 },
    },
    {
      name: 'odd-sized chunk whose writer left out the pad byte',
      bytes: wave([fmtChunk({ channels: 1, bits: 16 }), chunk('odd ', Buffer.from('abc')).subarray(0, 11), data(1, 16, 4)]),
      want: { dataOffset: 55, dataBytes: 8, frames: 4 },
    },
    {
      name: 'odd-sized data chunk (24-bit mono, 5 frames) with its pad byte and a LIST chunk after it',
      bytes: wave([fmtChunk({ channels: 1, bits: 24 }), data(1, 24, 5), list]),
      want: { dataOffset: 44, dataBytes: 15, frames: 5 },
    },
    {
      name: 'trailing LIST chunk after the data',
      bytes: wave([fmtChunk({ channels: 2, bits: 16 }), data(2, 16, 6), list]),
      want: { dataOffset: 44, dataBytes: 24, frames: 6 },
    },
    {
      name: 'data before fmt',
      bytes: wave([chunk('bext', Buffer.alloc(10)), data(1, 24, 2), fmtChunk({ channels: 1, bits: 24 })]),
      want: { dataOffset: 38, dataBytes: 6, frames: 2, channels: 1 },
    },
  ];
  for (const c of cases) {
    const file = path.join(dir, `${c.name.replace(/\W+/g, '_')}.wav`);
    fs.writeFileSync(file, c.bytes);
    const info = await probeWav(file);
    const got = Object.fromEntries(Object.keys(c.want).map((k) => [k, info[k]]));
    assert.deepEqual(got, c.want, c.name);
    assert.equal(info.format, 'pcm', c.name);
    assert.equal(info.fileBytes, c.bytes.length, c.name);
    assert.deepEqual(c.bytes.subarray(info.dataOffset - 8, info.dataOffset - 4).toString('latin1'), 'data', c.name);
  }
});

test('probeWav refuses what cannot be a session track, saying what the file is', async (t) => {
  const dir = tmpDir(t);
  const fmtCut = wave([fmtChunk({ channels: 1, bits: 24 })]).subarray(0, 30);
  const cases = [
    { name: 'float 24', bytes: wave([fmtChunk({ format: 3, channels: 1, bits: 24 }), data(1, 24, 2)]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /24-bit floating-point/ },
    { name: 'extensible float of 16 bits', bytes: wave([fmtChunk({ format: 3, channels: 2, bits: 16, extensible: true }), data(2, 16, 2)]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /16-bit floating-point/ },
    { name: '8-bit', bytes: wave([fmtChunk({ channels: 1, bits: 8 }), chunk('data', Buffer.alloc(4, 0x80))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /8-bit PCM/ },
    { name: 'mu-law', bytes: wave([fmtChunk({ format: 7, channels: 1, bits: 8 }), chunk('data', Buffer.alloc(4))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /compressed WAV file \(µ-law\)/ },
    { name: 'IMA ADPCM', bytes: wave([fmtChunk({ format: 0x11, channels: 1, bits: 16 }), chunk('data', Buffer.alloc(4))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /IMA ADPCM/ },
    { name: '4-bit', bytes: wave([bitsField(fmtChunk({ channels: 1, bits: 8 }), 4), chunk('data', Buffer.alloc(4))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /: a 4-bit PCM WAV file; .*convert it with: ffmpeg / },
    { name: 'an unknown codec', bytes: wave([fmtChunk({ format: 0x1234, channels: 1, bits: 16 }), chunk('data', Buffer.alloc(4))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /a compressed WAV file \(format 0x1234, a codec not known here\)/ },
    { name: 'AIFF-C', bytes: Buffer.from('FORM\x00\x00\x00\x04AIFC', 'latin1'), code: 'ERR_MTS_NOT_WAV', message: /not a WAV file: it is an AIFF file; convert it with: ffmpeg / },
    { name: 'text file', bytes: Buffer.from('this is not audio, just some words\n'), code: 'ERR_MTS_NOT_WAV', message: /not a WAV file/ },
    { name: 'empty file', bytes: Buffer.alloc(0), code: 'ERR_MTS_NOT_WAV', message: /only 0 bytes long/ },
    { name: 'fmt cut short', bytes: fmtCut, code: 'ERR_MTS_WAV_MALFORMED', message: /fmt chunk is cut short/ },
    { name: 'no fmt chunk', bytes: wave([data(1, 16, 3)]), code: 'ERR_MTS_WAV_MALFORMED', message: /no fmt chunk/ },
    { name: 'no data chunk', bytes: wave([fmtChunk({ channels: 1, bits: 16 }), list]), code: 'ERR_MTS_WAV_MALFORMED', message: /no data chunk/ },
    { name: 'RF64 with a ds64 chunk too short', bytes: rf64WithShortDs64(), code: 'ERR_MTS_WAV_MALFORMED', message: /the ds64 chunk has 8 bytes, at least 24/ },
    { name: 'streamed data before its fmt chunk', bytes: Buffer.concat([wave([]), Buffer.from('data\xff\xff\xff\xff', 'latin1'), Buffer.alloc(12)]), code: 'ERR_MTS_WAV_MALFORMED', message: /no fmt chunk before the streamed data/ },
  ];
  for (const c of cases) {
    const file = path.join(dir, `${c.name.replace(/\W+/g, '_')}.wav`);
    fs.writeFileSync(file, c.bytes);
    await assert.rejects(probeWav(file), (err) => {
      assert.equal(err.name, 'MtsError', c.name);
      assert.equal(err.code, c.code, c.name);
      assert.match(err.message, c.message, c.name);
      assert.ok(err.message.startsWith(file), `${c.name}: the message names the file`);
      return true;
    });
  }
  await assert.rejects(probeWav(path.join(dir, 'missing.wav')), { code: 'ERR_MTS_IO', message: /cannot open track .*missing\.wav: no such file/ });
});

test('probeWav finds where the audio ends by one rule: sized, empty, streamed, RF64/BW64 with ds64', async (t) => {
  const dir = tmpDir(t);
  for (const c of wavCases()) {
    const file = path.join(dir, `${c.name.replace(/\W+/g, '_')}.wav`);
    fs.writeFileSync(file, c.bytes);
    if (c.refusal) {
      await assert.rejects(probeWav(file), (err) => {
        assert.equal(err.code, c.refusal.code, c.name);
        assert.match(err.message, c.refusal.message, c.name);
        assert.ok(err.message.startsWith(`${file}: `), `${c.name}: the message names the file`);
        return true;
      }, c.name);
      continue;
    }
    const info = await probeWav(file);
    assert.deepEqual(
      { frames: info.frames, dataOffset: info.dataOffset, dataEnd: info.dataEnd, streamed: info.streamed, channels: info.channels, bytesPerSample: info.bytesPerSample },
      { frames: c.frames, dataOffset: c.dataOffset, dataEnd: c.dataEnd, streamed: c.dataEnd === 'streamed', channels: c.channels, bytesPerSample: c.bytesPerSample },
      c.name,
    );
    assert.ok(c.bytes.subarray(info.dataOffset, info.dataOffset + info.frames * info.blockAlign).equals(c.audio), `${c.name}: the audio bytes`);
    if (c.note) {
      assert.equal(info.notes.length, 1, c.name);
      assert.match(info.notes[0], c.note, c.name);
    } else {
      assert.deepEqual(info.notes, [], c.name);
    }
  }
});

test('ffmpeg decodes the same audio from the files of the table', { skip: !have('ffmpeg') && 'ffmpeg is not installed' }, (t) => {
  const dir = tmpDir(t);
  for (const c of wavCases()) {
    if (c.refusal || !c.ffmpegAgrees) continue;
    const file = path.join(dir, `${c.name.replace(/\W+/g, '_')}.wav`);
    fs.writeFileSync(file, c.bytes);
    const audio = ffmpegAudio(file, c.bytesPerSample, c.format);
    assert.ok(audio && audio.equals(c.audio), c.name);
  }
});

test('probeWav reads files that ffmpeg and SoX write to a pipe or as RF64', { skip: !have('ffmpeg') && !have('sox') && 'neither ffmpeg nor SoX is installed' }, async (t) => {
  const dir = tmpDir(t);
  const cases = externalWavCases(dir);
  assert.ok(cases.length > 0);
  for (const c of cases) {
    const info = await probeWav(c.file);
    assert.deepEqual(
      { frames: info.frames, dataEnd: info.dataEnd, channels: info.channels, bytesPerSample: info.bytesPerSample },
      { frames: c.frames, dataEnd: c.dataEnd, channels: c.channels, bytesPerSample: c.bytesPerSample },
      c.name,
    );
    assert.equal(info.notes.length, c.dataEnd === 'streamed' ? 1 : 0, c.name);
    const audio = ffmpegAudio(c.file, c.bytesPerSample, c.format);
    if (audio) assert.ok(c.bytes.subarray(info.dataOffset, info.dataOffset + info.frames * info.blockAlign).equals(audio), `${c.name}: ffmpeg decodes the same audio`);
  }
});

test('the command that the refusal of an ambiguous container gives converts the file exactly', { skip: !have('ffmpeg') && 'ffmpeg is not installed' }, async (t) => {
  const dir = tmpDir(t);
  // 24-bit samples in the low 3 bytes of 4, as arecord -f S24_LE writes them;
  // the spare byte holds the sign for some writers and zero for others.
  const samples = [1, -1, 0x123456, -0x123456, 0x7fffff, -0x800000];
  const words = Buffer.alloc(4 * samples.length);
  samples.forEach((v, i) => words.writeUInt32LE(i % 2 ? v >>> 0 : (v & 0xffffff) >>> 0, 4 * i));
  const fmt = fmtChunk({ channels: 2, bits: 32 });
  fmt.writeUInt16LE(24, 8 + 14);
  const file = path.join(dir, "it's S24_LE.wav");
  fs.writeFileSync(file, wave([fmt, chunk('data', words), list]));
  const err = await probeWav(file).then(() => null, (e) => e);
  assert.equal(err && err.code, 'ERR_MTS_WAV_UNSUPPORTED');
  const command = err.message.split('convert it with: ')[1];
  const r = spawnSync('sh', ['-c', command.replace(/^ffmpeg /, 'ffmpeg -v error -y ')], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  // ffmpeg reads exactly the frames: no byte of the LIST chunk after them is taken for a partial sample.
  assert.equal(r.stderr, '', 'ffmpeg reports no error');
  const out = await probeWav(path.join(dir, "it's S24_LE-24bit.wav"));
  assert.deepEqual([out.channels, out.bytesPerSample, out.frames], [2, 3, 3]);
  const back = fs.readFileSync(out.path).subarray(out.dataOffset, out.dataOffset + out.dataBytes);
  assert.deepEqual(samples.map((_, i) => back.readIntLE(3 * i, 3)), samples);
});

/** A RIFX file: a WAV file with every field big-endian, of 16-bit mono samples. */
function rifx16(samples, rate) {
  const data = Buffer.alloc(2 * samples.length);
  samples.forEach((v, i) => data.writeInt16BE(v, 2 * i));
  const fmt = Buffer.alloc(24);
  fmt.write('fmt ', 0, 'latin1');
  fmt.writeUInt32BE(16, 4);
  fmt.writeUInt16BE(1, 8);
  fmt.writeUInt16BE(1, 10);
  fmt.writeUInt32BE(rate, 12);
  fmt.writeUInt32BE(2 * rate, 16);
  fmt.writeUInt16BE(2, 20);
  fmt.writeUInt16BE(16, 22);
  const head = Buffer.alloc(20);
  head.write('RIFX', 0, 'latin1');
  head.writeUInt32BE(4 + fmt.length + 8 + data.length, 4);
  head.write('WAVE', 8, 'latin1');
  head.write('data', 12, 'latin1');
  head.writeUInt32BE(data.length, 16);
  return Buffer.concat([head.subarray(0, 12), fmt, head.subarray(12), data]);
}

test('the refusals of other formats give a command (ffmpeg, SoX for RIFX) that makes a track of the file', { skip: !have('ffmpeg') && 'ffmpeg is not installed' }, async (t) => {
  const dir = tmpDir(t);
  const frames = 4000;
  const tone = (file, args) => {
    const r = spawnSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=8000:duration=${frames / 8000}`, ...args, file], { encoding: 'utf8' });
    assert.equal(r.status, 0, r.stderr);
    return file;
  };
  const samples = Array.from({ length: frames }, (_, i) => ((i * 97) % 65536) - 32768);
  fs.writeFileSync(path.join(dir, 'rifx.wav'), rifx16(samples, 8000));
  const cases = [
    // ffmpeg's pcm_f32le and pcm_f64le files are tracks: test/float-stems.test.js.
    ['8-bit', tone(path.join(dir, 'eight.wav'), ['-c:a', 'pcm_u8']), 'ERR_MTS_WAV_UNSUPPORTED', /: an 8-bit PCM WAV file;/],
    ['µ-law', tone(path.join(dir, 'mulaw.wav'), ['-c:a', 'pcm_mulaw']), 'ERR_MTS_WAV_UNSUPPORTED', /: a compressed WAV file \(µ-law\);/],
    ['IMA ADPCM', tone(path.join(dir, 'ima.wav'), ['-c:a', 'adpcm_ima_wav']), 'ERR_MTS_WAV_UNSUPPORTED', /: a compressed WAV file \(IMA ADPCM\);/],
    ['G.726, format 0x0045', tone(path.join(dir, 'g726.wav'), ['-c:a', 'g726', '-b:a', '32k']), 'ERR_MTS_WAV_UNSUPPORTED', /: a compressed WAV file \(G\.726 ADPCM\);/],
    // SoX, as ffmpeg (5.1) reads a RIFX file's header but takes its samples as little-endian.
    ['RIFX', have('sox') && path.join(dir, 'rifx.wav'), 'ERR_MTS_WAV_UNSUPPORTED', /: a big-endian RIFX file; session tracks must be little-endian \(RIFF\) WAV files/],
    ['AIFF named .wav', tone(path.join(dir, 'aiff.wav'), ['-f', 'aiff']), 'ERR_MTS_NOT_WAV', /: not a WAV file: it is an AIFF file;/],
    ['Wave64 named .wav', tone(path.join(dir, 'w64.wav'), ['-f', 'w64']), 'ERR_MTS_NOT_WAV', /: not a WAV file: it is a Sony Wave64 \(W64\) file;/],
  ];
  for (const [what, file, code, message] of cases) {
    if (!file) continue;
    const err = await probeWav(file).then(() => null, (e) => e);
    assert.equal(err && err.code, code, what);
    assert.match(err.message, message, what);
    assert.ok(err.message.startsWith(`${file}: `), `${what}: the message names the file`);
    const command = err.message.split('; convert it with: ')[1];
    assert.ok(command, `${what}: a command in ${err.message}`);
    const r = spawnSync('sh', ['-c', command.replace(/^ffmpeg /, 'ffmpeg -v error -y ').replace(/^sox /, 'sox -V1 ')], { encoding: 'utf8' });
    assert.equal(r.status, 0, `${what}: ${r.stderr}`);
    const out = await probeWav(file.replace(/\.wav$/, '-24bit.wav'));
    assert.deepEqual([out.channels, out.bitsPerSample], [1, 24], what);
    // ADPCM codes whole blocks: the last one is filled up with silence.
    if (/ADPCM|G\.726/.test(what)) assert.ok(out.frames >= frames && out.frames < frames + 2048, `${what}: ${out.frames} frames`);
    else assert.equal(out.frames, frames, what);
    if (what === 'RIFX') {
      const back = fs.readFileSync(out.path).subarray(out.dataOffset, out.dataOffset + out.dataBytes);
      assert.deepEqual(samples.map((_, i) => back.readIntLE(3 * i, 3) >> 8), samples, 'RIFX: the samples, exactly');
    }
  }
});

test('probeWav walks a header of many small chunks in a few large reads, not one per chunk', async (t) => {
  const dir = tmpDir(t);
  const file = path.join(dir, 'many-chunks.wav');
  // 1 MB of empty chunks, 131,072 of them, between the fmt chunk and the data.
  const empties = Buffer.alloc(2 ** 20);
  for (let off = 0; off < empties.length; off += 8) empties.write('junk', off, 'latin1');
  fs.writeFileSync(file, wave([fmtChunk({ channels: 1, bits: 16 }), empties, data(1, 16, 10)]));
  const fileBytes = fs.statSync(file).size;
  // Every read of the probe goes through a FileHandle: count them.
  const handle = await fsp.open(file);
  const FileHandle = Object.getPrototypeOf(handle);
  await handle.close();
  const read = FileHandle.read;
  let reads = 0;
  FileHandle.read = function countedRead(...args) {
    reads++;
    return read.apply(this, args);
  };
  let info;
  try {
    info = await probeWav(file);
  } finally {
    FileHandle.read = read;
  }
  assert.deepEqual([info.frames, info.dataOffset, info.chunks.length], [10, fileBytes - 20, 2 + 2 ** 17]);
  assert.ok(reads <= Math.ceil(fileBytes / READ_BYTES) + 1, `${reads} reads for ${fileBytes} bytes of headers`);
});

test('probeWav reads only regular files: a FIFO, a device, a folder or a socket is refused before any read', { timeout: 20000 }, async (t) => {
  const dir = tmpDir(t);
  fs.mkdirSync(path.join(dir, 'folder.wav'));
  // Windows has a folder to refuse, but no FIFO, device, link or socket at a path of its folders.
  const lacks = windowsLacks('FIFOs, /dev/zero, symbolic links (none that wine can make) or sockets at file paths');
  if (lacks) {
    t.diagnostic(`only the folder case runs: ${lacks}`);
    await assert.rejects(probeWav(path.join(dir, 'folder.wav')), { code: 'ERR_MTS_IO', message: /^cannot read track .*: not a regular file \(a folder/ });
    return;
  }
  const fifo = path.join(dir, 'pipe.wav');
  const mkfifo = spawnSync('mkfifo', [fifo]);
  const socketPath = path.join(dir, 'socket.wav');
  const server = net.createServer().listen(socketPath);
  await once(server, 'listening');
  t.after(() => server.close());
  fs.symlinkSync('/dev/zero', path.join(dir, 'zero.wav'));
  const cases = [
    { name: 'a FIFO', file: fifo, kind: /a FIFO/, skip: mkfifo.status !== 0 },
    { name: '/dev/zero', file: '/dev/zero', kind: /a character device/ },
    { name: 'a link to /dev/zero', file: path.join(dir, 'zero.wav'), kind: /a character device/ },
    { name: 'a folder', file: path.join(dir, 'folder.wav'), kind: /a folder/ },
    { name: 'a socket', file: socketPath, kind: /a socket/ },
  ];
  for (const c of cases) {
    if (c.skip) continue;
    await assert.rejects(probeWav(c.file), (err) => {
      assert.equal(err.code, 'ERR_MTS_IO', c.name);
      assert.match(err.message, /^cannot read track .*: not a regular file \(/, c.name);
      assert.match(err.message, c.kind, c.name);
      assert.ok(err.message.includes(c.file), c.name);
      return true;
    }, c.name);
  }
});
