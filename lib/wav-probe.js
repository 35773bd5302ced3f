// Reads what a WAV file holds from its headers alone: a walk over the RIFF
// chunks that never reads the sample data. It understands
// WAVE_FORMAT_EXTENSIBLE, odd-sized chunks with their pad byte and chunks
// after the data, and says clearly what a file is when it cannot be used as a
// session track (float, 8-bit, compressed, RF64, damaged).
'use strict';
const fsp = require('node:fs/promises');
const { MtsError, ioError } = require('./errors');

/** 4 = "RIFF", 4 = RIFF size, 4 = "WAVE". */
const RIFF_HEADER_BYTES = 12;
/** 4 = chunk id, 4 = chunk size. */
const CHUNK_HEADER_BYTES = 8;
/** The fields of a plain "fmt " chunk: tag, channels, rate, byte rate, block align, bits. */
const FMT_BASE_BYTES = 16;
/** An extensible "fmt " chunk: 16 + 2 (cbSize) + 22 (valid bits, channel mask, sub-format GUID). */
const FMT_EXTENSIBLE_BYTES = 40;
const WAVE_FORMAT_PCM = 0x0001;
const WAVE_FORMAT_IEEE_FLOAT = 0x0003;
const WAVE_FORMAT_EXTENSIBLE = 0xfffe;
/** Bytes 2 to 15 of every KSDATAFORMAT_SUBTYPE_* GUID; bytes 0-1 carry the format tag. */
const GUID_TAIL = Buffer.from([0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71]);

const FORMAT_NAMES = {
  0x0002: 'Microsoft ADPCM',
  0x0003: 'IEEE floating-point',
  0x0006: 'A-law',
  0x0007: 'µ-law',
  0x0011: 'IMA ADPCM',
  0x0031: 'GSM 6.10',
  0x0050: 'MPEG audio',
  0x0055: 'MPEG Layer III (MP3)',
  0x00ff: 'AAC',
  0x0161: 'Windows Media Audio',
  0xf1ac: 'FLAC',
};

/**
 * @typedef {object} WavInfo
 * @property {string} path
 * @property {'pcm'} format always integer PCM (anything else is refused)
 * @property {number} formatTag 1 (PCM) or 0xFFFE (extensible)
 * @property {boolean} extensible
 * @property {number} channels
 * @property {number} sampleRate
 * @property {number} bitsPerSample container bits per sample: 16, 24 or 32
 * @property {number} validBitsPerSample significant bits (≤ bitsPerSample)
 * @property {number} bytesPerSample 2, 3 or 4
 * @property {number} blockAlign bytes per frame
 * @property {number} dataOffset byte offset of the sample data
 * @property {number} dataBytes length in bytes of the "data" chunk
 * @property {number} frames whole frames in the data chunk
 * @property {number} fileBytes length of the file
 * @property {{ id: string, offset: number, size: number }[]} chunks chunks seen, in file order
 */

function malformed(file, what) {
  return new MtsError('ERR_MTS_WAV_MALFORMED', `${file}: damaged WAV file: ${what}`, { path: file });
}

function unsupported(file, what, hint) {
  return new MtsError('ERR_MTS_WAV_UNSUPPORTED', `${file}: ${what}; session tracks must be integer PCM of 16, 24 or 32 bits${hint ? ` (${hint})` : ''}`, { path: file });
}

/** Whether the 4 bytes at `off` look like a chunk id (printable ASCII). */
function looksLikeId(buf, off = 0) {
  for (let i = off; i < off + 4; i++) if (buf[i] < 0x20 || buf[i] > 0x7e) return false;
  return true;
}

/**
 * Reads the headers of a WAV file.
 * @param {string} file
 * @returns {Promise<WavInfo>}
 */
async function probeWav(file) {
  let fh;
  try {
    fh = await fsp.open(file, 'r');
  } catch (err) {
    throw ioError(err, 'cannot open track', file);
  }
  try {
    const { size: fileBytes } = await fh.stat();
    const read = async (offset, length) => {
      const buf = Buffer.alloc(length);
      const { bytesRead } = await fh.read(buf, 0, length, offset);
      return buf.subarray(0, bytesRead);
    };
    return await walk(file, fileBytes, read);
  } catch (err) {
    if (err instanceof MtsError) throw err;
    throw ioError(err, 'cannot read track', file);
  } finally {
    await fh.close();
  }
}

async function walk(file, fileBytes, read) {
  const head = await read(0, RIFF_HEADER_BYTES);
  const form = head.length >= 4 ? head.toString('latin1', 0, 4) : '';
  if (form === 'RF64' || form === 'BW64') {
    throw unsupported(file, `an ${form} (64-bit RIFF) file`, 'files over 4 GB cannot be tracks');
  }
  if (form === 'RIFX') throw unsupported(file, 'a big-endian RIFX file');
  if (head.length < RIFF_HEADER_BYTES || form !== 'RIFF' || head.toString('latin1', 8, 12) !== 'WAVE') {
    const what = fileBytes < RIFF_HEADER_BYTES ? `only ${fileBytes} bytes long` : 'no RIFF/WAVE header';
    throw new MtsError('ERR_MTS_NOT_WAV', `${file}: not a WAV file (${what})`, { path: file });
  }

  const chunks = [];
  let fmt = null;
  let data = null;
  let off = RIFF_HEADER_BYTES;
  while (off + CHUNK_HEADER_BYTES <= fileBytes) {
    const h = await read(off, CHUNK_HEADER_BYTES);
    const id = h.toString('latin1', 0, 4);
    const size = h.readUInt32LE(4);
    const bodyOffset = off + CHUNK_HEADER_BYTES;
    chunks.push({ id, offset: off, size });
    if (id === 'fmt ') {
      if (bodyOffset + size > fileBytes) throw malformed(file, `the fmt chunk is cut short (${size} bytes announced, ${fileBytes - bodyOffset} present)`);
      fmt = await read(bodyOffset, Math.min(size, FMT_EXTENSIBLE_BYTES));
    } else if (id === 'data') {
      if (bodyOffset + size > fileBytes) {
        throw new MtsError('ERR_MTS_WAV_MALFORMED',
          `${file}: truncated WAV file: the data chunk announces ${size} bytes but only ${fileBytes - bodyOffset} follow`,
          { path: file });
      }
      data = { offset: bodyOffset, size };
    }
    if (fmt && data) break;
    // Chunks are padded to an even length; some writers forget the pad byte.
    let next = bodyOffset + size + (size & 1);
    if ((size & 1) && next + 4 <= fileBytes) {
      const probe = await read(next - 1, 5);
      if (!looksLikeId(probe, 1) && looksLikeId(probe, 0)) next -= 1;
    }
    off = next;
  }

  if (!fmt) throw malformed(file, data ? 'no fmt chunk' : 'no fmt chunk and no data chunk');
  const info = parseFmt(file, fmt);
  if (!data) throw malformed(file, 'no data chunk (the file holds no audio)');
  return {
    path: file,
    ...info,
    dataOffset: data.offset,
    dataBytes: data.size,
    frames: Math.floor(data.size / info.blockAlign),
    fileBytes,
    chunks,
  };
}

function parseFmt(file, fmt) {
  if (fmt.length < FMT_BASE_BYTES) throw malformed(file, `the fmt chunk has ${fmt.length} bytes, at least ${FMT_BASE_BYTES} are needed`);
  const formatTag = fmt.readUInt16LE(0);
  const channels = fmt.readUInt16LE(2);
  const sampleRate = fmt.readUInt32LE(4);
  const blockAlign = fmt.readUInt16LE(12);
  const bitsPerSample = fmt.readUInt16LE(14);
  let extensible = false;
  let tag = formatTag;
  let validBitsPerSample = bitsPerSample;
  if (formatTag === WAVE_FORMAT_EXTENSIBLE) {
    if (fmt.length < FMT_EXTENSIBLE_BYTES) throw malformed(file, `an extensible fmt chunk of ${fmt.length} bytes (${FMT_EXTENSIBLE_BYTES} are needed)`);
    extensible = true;
    validBitsPerSample = fmt.readUInt16LE(18) || bitsPerSample;
    tag = fmt.readUInt16LE(24);
    if (!fmt.subarray(26, 40).equals(GUID_TAIL)) {
      throw unsupported(file, 'an extensible WAV file with an unknown sub-format');
    }
  }
  if (tag === WAVE_FORMAT_IEEE_FLOAT) {
    throw unsupported(file, `a ${bitsPerSample}-bit floating-point WAV file`, 'convert it to 24-bit PCM first');
  }
  if (tag !== WAVE_FORMAT_PCM) {
    const name = FORMAT_NAMES[tag] || `format 0x${tag.toString(16).padStart(4, '0')}`;
    throw unsupported(file, `a compressed WAV file (${name})`, 'convert it to 24-bit PCM first');
  }
  if (channels === 0) throw malformed(file, 'the fmt chunk gives 0 channels');
  if (sampleRate === 0) throw malformed(file, 'the fmt chunk gives a sample rate of 0');
  if (bitsPerSample <= 8) throw unsupported(file, `an ${bitsPerSample}-bit PCM WAV file`, 'convert it to 16- or 24-bit PCM first');
  const bytesPerSample = blockAlign / channels;
  if (!Number.isInteger(bytesPerSample) || bytesPerSample * 8 < bitsPerSample || validBitsPerSample > bitsPerSample) {
    throw malformed(file, `block align ${blockAlign} does not fit ${channels} channel(s) of ${bitsPerSample} bits`);
  }
  if (![2, 3, 4].includes(bytesPerSample)) {
    throw unsupported(file, `a PCM WAV file with ${bytesPerSample * 8}-bit sample containers`);
  }
  return {
    format: 'pcm',
    formatTag,
    extensible,
    channels,
    sampleRate,
    bitsPerSample: bytesPerSample * 8,
    validBitsPerSample,
    bytesPerSample,
    blockAlign,
  };
}

module.exports = { probeWav };
