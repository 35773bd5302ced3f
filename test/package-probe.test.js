// probeWav(): WAV files assembled chunk by chunk, read back from their
// headers; the formats a session cannot take are refused with what they are.
'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { probeWav } = require('..');
const { tmpDir, chunk, pcmBytes, testSample } = require('./helpers/fixtures.js');
const { fmtChunk, wave } = require('./helpers/package-fixtures.js');

const data = (channels, bits, frames) => chunk('data', pcmBytes({ channels, bits, frames, sampleFn: (c, f) => testSample(0, c, f, bits) }));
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
  const rf64 = wave([fmtChunk({ channels: 1, bits: 24 }), data(1, 24, 2)]);
  rf64.write('RF64', 0, 'latin1');
  const truncated = wave([fmtChunk({ channels: 1, bits: 24 }), data(1, 24, 100)]).subarray(0, 44 + 150);
  const fmtCut = wave([fmtChunk({ channels: 1, bits: 24 })]).subarray(0, 30);
  const cases = [
    { name: 'float 32', bytes: wave([fmtChunk({ format: 3, channels: 1, bits: 32 }), data(1, 32, 2)]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /32-bit floating-point/ },
    { name: 'extensible float', bytes: wave([fmtChunk({ format: 3, channels: 2, bits: 32, extensible: true }), data(2, 32, 2)]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /floating-point/ },
    { name: '8-bit', bytes: wave([fmtChunk({ channels: 1, bits: 8 }), chunk('data', Buffer.alloc(4, 0x80))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /8-bit PCM/ },
    { name: 'mu-law', bytes: wave([fmtChunk({ format: 7, channels: 1, bits: 8 }), chunk('data', Buffer.alloc(4))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /compressed WAV file \(µ-law\)/ },
    { name: 'IMA ADPCM', bytes: wave([fmtChunk({ format: 0x11, channels: 1, bits: 16 }), chunk('data', Buffer.alloc(4))]), code: 'ERR_MTS_WAV_UNSUPPORTED', message: /IMA ADPCM/ },
    { name: 'RF64', bytes: rf64, code: 'ERR_MTS_WAV_UNSUPPORTED', message: /RF64/ },
    { name: 'text file', bytes: Buffer.from('this is not audio, just some words\n'), code: 'ERR_MTS_NOT_WAV', message: /not a WAV file/ },
    { name: 'empty file', bytes: Buffer.alloc(0), code: 'ERR_MTS_NOT_WAV', message: /only 0 bytes long/ },
    { name: 'truncated data', bytes: truncated, code: 'ERR_MTS_WAV_MALFORMED', message: /truncated WAV file: the data chunk announces 300 bytes but only 150 follow/ },
    { name: 'fmt cut short', bytes: fmtCut, code: 'ERR_MTS_WAV_MALFORMED', message: /fmt chunk is cut short/ },
    { name: 'no fmt chunk', bytes: wave([data(1, 16, 3)]), code: 'ERR_MTS_WAV_MALFORMED', message: /no fmt chunk/ },
    { name: 'no data chunk', bytes: wave([fmtChunk({ channels: 1, bits: 16 }), list]), code: 'ERR_MTS_WAV_MALFORMED', message: /no data chunk/ },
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
