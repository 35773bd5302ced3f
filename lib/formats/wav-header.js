// The canonical 44-byte header of an integer PCM WAV file, for the files this
// package writes itself (the demo's tracks, the benchmark's stems), laid out
// as an integer channel file is: its parts come from the channel file facts
// (src/shared/engine-facts.json).
'use strict';
const { channelFile: cf } = require('../common/engine-facts');

/** 44 = 12 ("RIFF" + size + "WAVE") + 24 ("fmt " chunk: 8 + 16) + 8 ("data" + u32 size). */
const HEADER_BYTES = cf.riffHeaderBytes + (cf.chunkHeaderBytes + cf.pcmFmtBodyBytes) + cf.chunkHeaderBytes;
/** 36: what the RIFF size counts besides the data, everything after the size field. */
const RIFF_SIZE_OVER_DATA = HEADER_BYTES - 8;

/**
 * @param {{ channels: number, bits: number, rate: number, dataBytes: number }} format
 * @returns {Buffer}
 */
function pcmWavHeader({ channels, bits, rate, dataBytes }) {
  const width = bits / 8;
  const h = Buffer.alloc(HEADER_BYTES);
  h.write('RIFF', 0, 'latin1');
  h.writeUInt32LE(RIFF_SIZE_OVER_DATA + dataBytes, 4);
  h.write('WAVEfmt ', 8, 'latin1');
  h.writeUInt32LE(cf.pcmFmtBodyBytes, 16);
  h.writeUInt16LE(cf.pcmFormatTag, 20); // integer PCM
  h.writeUInt16LE(channels, 22);
  h.writeUInt32LE(rate, 24);
  h.writeUInt32LE(rate * channels * width, 28);
  h.writeUInt16LE(channels * width, 32);
  h.writeUInt16LE(bits, 34);
  h.write('data', 36, 'latin1');
  h.writeUInt32LE(dataBytes, 40);
  return h;
}

module.exports = { pcmWavHeader, HEADER_BYTES };
