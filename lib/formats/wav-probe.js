// Reads what a WAV file holds from its headers alone: a walk over the RIFF
// chunks, in buffered reads (lib/formats/buffered-reader.js), that steps over the
// sample data rather than reading it. It understands
// WAVE_FORMAT_EXTENSIBLE (plain and Ambisonic B-format sub-formats),
// RF64/BW64 with their ds64 chunk, streamed files whose data size was never
// filled in, odd-sized chunks with their pad byte and chunks after the data,
// and says clearly what a file is when it cannot be used as a session track
// (8-bit, float of other widths than 32 and 64 bits, compressed, ambiguous
// sample containers, damaged, not a regular file). Integer PCM of 16, 24 or
// 32 bits and IEEE float of 32 or 64 bits are tracks.
'use strict';
const path = require('node:path');
const { MtsError, ioError } = require('../common/errors');
const { openRegularFile } = require('../files/regular-file');
const { BufferedReader } = require('./buffered-reader');
const { readArgument, kinds } = require('../common/options');

/** 4 = "RIFF", 4 = RIFF size, 4 = "WAVE". */
const RIFF_HEADER_BYTES = 12;
/** 4 = chunk id, 4 = chunk size. */
const CHUNK_HEADER_BYTES = 8;
/** The start of a ds64 body: RIFF size, data size and sample count, 64 bits each. */
const DS64_BASE_BYTES = 24;
const DS64_DATA_SIZE_OFFSET = 8;
/** The fields of a plain "fmt " chunk: tag, channels, rate, byte rate, block align, bits. */
const FMT_BASE_BYTES = 16;
const FMT_BITS_OFFSET = 14;
/** An extensible "fmt " chunk: 16 + 2 (cbSize) + 22 (valid bits, channel mask, sub-format GUID). */
const FMT_EXTENSIBLE_BYTES = 40;
const SUB_FORMAT_OFFSET = 24;
const WAVE_FORMAT_PCM = 0x0001;
const WAVE_FORMAT_IEEE_FLOAT = 0x0003;
const WAVE_FORMAT_EXTENSIBLE = 0xfffe;
/** The data size that means "not known": RF64 puts the real one in ds64, a streamed file nowhere. */
const SIZE_UNKNOWN = 0xffffffff;

/**
 * The sub-format GUID families of WAVE_FORMAT_EXTENSIBLE. Bytes 0–3 of the
 * GUID (Data1) carry the format tag (1 = integer PCM, 3 = float); bytes 4–15
 * name the family. Ambisonic B-format files use their own family for the
 * same tags, so integer PCM of either family is a plain PCM track.
 */
const SUB_FORMATS = [
  // xxxxxxxx-0000-0010-8000-00aa00389b71 (KSDATAFORMAT_SUBTYPE_*)
  { family: 'standard', tail: Buffer.from([0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71]) },
  // xxxxxxxx-0721-11d3-8644-c8c1ca000000 (KSDATAFORMAT_SUBTYPE_AMBISONIC_B_FORMAT_*)
  { family: 'Ambisonic B-format', tail: Buffer.from([0x21, 0x07, 0xd3, 0x11, 0x86, 0x44, 0xc8, 0xc1, 0xca, 0x00, 0x00, 0x00]) },
];

/** Codecs by their WAV format tag, for the refusal of a compressed file. */
const FORMAT_NAMES = {
  0x0002: 'Microsoft ADPCM',
  0x0003: 'IEEE floating-point',
  0x0006: 'A-law',
  0x0007: 'µ-law',
  0x0010: 'OKI ADPCM',
  0x0011: 'IMA ADPCM',
  0x0014: 'G.723 ADPCM',
  0x0022: 'TrueSpeech',
  0x0031: 'GSM 6.10',
  0x0040: 'G.721 ADPCM',
  0x0042: 'G.723.1',
  0x0045: 'G.726 ADPCM',
  0x0050: 'MPEG audio',
  0x0055: 'MPEG Layer III (MP3)',
  0x0064: 'G.726 ADPCM',
  0x0065: 'G.722 ADPCM',
  0x0092: 'Dolby AC-3 (S/PDIF)',
  0x00ff: 'AAC',
  0x0160: 'Windows Media Audio 1',
  0x0161: 'Windows Media Audio',
  0x0162: 'Windows Media Audio Pro',
  0x0163: 'Windows Media Audio Lossless',
  0x1610: 'HE-AAC',
  0x2000: 'Dolby AC-3',
  0x2001: 'DTS',
  0xf1ac: 'FLAC',
};

/**
 * Audio files that are not RIFF/WAVE files, by their first bytes, for the
 * refusal of one named .wav. Wave64 starts with the GUID of its "riff" chunk.
 */
const OTHER_CONTAINERS = [
  { name: 'an AIFF file', test: (h) => h.toString('latin1', 0, 4) === 'FORM' && /^AIF[FC]$/.test(h.toString('latin1', 8, 12)) },
  { name: 'a Sony Wave64 (W64) file', test: (h) => h.toString('latin1', 0, 4) === 'riff' && h.length >= 8 && h.readUInt32LE(4) === 0x11cf912e },
  { name: 'a FLAC file', test: (h) => h.toString('latin1', 0, 4) === 'fLaC' },
  { name: 'an Ogg file (Vorbis, Opus or FLAC)', test: (h) => h.toString('latin1', 0, 4) === 'OggS' },
  { name: 'a Core Audio (CAF) file', test: (h) => h.toString('latin1', 0, 4) === 'caff' },
  { name: 'an MP3 file', test: (h) => h.toString('latin1', 0, 3) === 'ID3' || (h[0] === 0xff && (h[1] & 0xe0) === 0xe0) },
];

/**
 * @typedef {object} WavInfo
 * @property {string} path
 * @property {'RIFF'|'RF64'|'BW64'} form the file's RIFF id
 * @property {'pcm'|'float'} format integer PCM or IEEE float (anything else is refused)
 * @property {number} formatTag 1 (PCM), 3 (float) or 0xFFFE (extensible)
 * @property {boolean} extensible
 * @property {number} channels
 * @property {number} sampleRate
 * @property {number} bitsPerSample container bits per sample: 16, 24 or 32; float 32 or 64
 * @property {number} validBitsPerSample significant bits (≤ bitsPerSample)
 * @property {number} bytesPerSample 2, 3 or 4; float 4 or 8
 * @property {number} blockAlign bytes per frame
 * @property {number} dataOffset byte offset of the sample data
 * @property {number} dataBytes bytes of sample data that are audio
 * @property {number} frames whole frames of audio
 * @property {'chunk'|'empty'|'streamed'} dataEnd how the end of the audio was found (see locateDataEnd)
 * @property {boolean} streamed the audio runs to the end of the file
 * @property {string[]} notes what a user should know about how the file was read (e.g. that it is streamed)
 * @property {number} fileBytes length of the file
 * @property {{ id: string, offset: number, size: number }[]} chunks chunks seen, in file order
 */

/** What a session track may be, as the refusals say it. */
const TRACK_FORMATS = 'session tracks must be integer PCM of 16, 24 or 32 bits or floating point of 32 or 64 bits';

function malformed(file, what) {
  return new MtsError('ERR_MTS_WAV_MALFORMED', `${file}: damaged WAV file: ${what}`, { path: file });
}

/**
 * The refusal of a WAV file in a format a session cannot hold. With
 * `convert`, it gives the command that converts the file to one it can.
 * @param {string} file
 * @param {string} what
 * @param {{ hint?: string, convert?: boolean }} [more]
 */
function unsupported(file, what, { hint, convert = false } = {}) {
  const how = convert ? `; convert it with: ${conversionCommand(file)}` : hint ? ` (${hint})` : '';
  return new MtsError('ERR_MTS_WAV_UNSUPPORTED', `${file}: ${what}; ${TRACK_FORMATS}${how}`, { path: file });
}

/** "a" or "an" before a number of bits: "an 8-bit", "an 11-bit", "a 5-bit". */
function bitsArticle(bits) {
  return /^(8\d*|11|18)$/.test(String(bits)) ? 'an' : 'a';
}

/** Where the conversion command puts its output: beside the file, "<name>-24bit.wav". */
function convertedPath(file) {
  const { dir, name } = path.parse(file);
  return path.join(dir, `${name}-24bit.wav`);
}

/**
 * The command that converts an audio file to 24-bit PCM WAV: ffmpeg, which
 * reads every format it is given here but the big-endian RIFX (whose header
 * it reads and whose samples it then takes as little-endian), for which it
 * is SoX.
 * @param {string} file
 * @param {'ffmpeg'|'sox'} [tool]
 */
function conversionCommand(file, tool = 'ffmpeg') {
  const [from, to] = [shellQuote(file), shellQuote(convertedPath(file))];
  return tool === 'sox' ? `sox ${from} -b 24 ${to}` : `ffmpeg -i ${from} -c:a pcm_s24le ${to}`;
}

/** Whether the 4 bytes at `off` look like a chunk id (printable ASCII). */
function looksLikeId(buf, off = 0) {
  for (let i = off; i < off + 4; i++) if (buf[i] < 0x20 || buf[i] > 0x7e) return false;
  return true;
}

/**
 * Whether `header` (the 8 bytes at `offset`) is a chunk header that a writer
 * put there: an id of four bytes 0x20–0x7E that does not start with a space,
 * and a size that ends within the file.
 */
function isChunkHeader(header, offset, fileBytes) {
  if (!header || header.length < CHUNK_HEADER_BYTES || header[0] === 0x20 || !looksLikeId(header)) return false;
  return offset + CHUNK_HEADER_BYTES + header.readUInt32LE(4) <= fileBytes;
}

/**
 * Where a track's audio ends. The native builder applies the same rule to
 * the same file; keep the two in step. With S the size field of the "data"
 * chunk header before the sample data, d the data start, F the file size:
 *
 * (a) an "RF64" or "BW64" file with a "ds64" chunk right after "WAVE"
 *     (offset 12): when S is 0xFFFFFFFF the data size is ds64's 64-bit
 *     dataSize, used in place of S in (c) and (d);
 * (b) S is 0 and a valid chunk header follows at d (isChunkHeader): the data
 *     is empty;
 * (c) S is 0, or 0xFFFFFFFF not resolved by ds64, or d + S > F: a streamed
 *     file, whose audio runs to the end of the file in whole frames:
 *     floor((F − d) / frameBytes) frames;
 * (d) otherwise the whole frames of S bytes: floor(S / frameBytes) frames
 *     (a partial frame, a pad byte or chunks after them are not audio).
 *
 * @param {object} at
 * @param {number} at.sizeField S
 * @param {number|bigint|null} at.ds64DataBytes ds64's dataSize when (a) applies, else null
 * @param {number} at.dataOffset d
 * @param {number} at.fileBytes F
 * @param {Buffer|null} at.following the 8 bytes at d, or fewer (or null) near the end of the file
 * @param {number} [at.frameBytes] bytes per frame (block align); without it, frames are not counted
 * @returns {{ dataEnd: 'chunk'|'empty'|'streamed', dataBytes: number, frames: number|null, note: string|null }}
 *   dataBytes: the bytes that are audio (for a streamed file, its whole frames only when frameBytes is given)
 */
function locateDataEnd({ sizeField, ds64DataBytes = null, dataOffset, fileBytes, following = null, frameBytes }) {
  const fromDs64 = sizeField === SIZE_UNKNOWN && ds64DataBytes !== null;
  const size = fromDs64 ? Number(ds64DataBytes) : sizeField;
  const field = fromDs64 ? 'the ds64 data size' : 'the data size field';
  const count = (bytes) => (frameBytes ? Math.floor(bytes / frameBytes) : null);
  if (sizeField === 0 && isChunkHeader(following, dataOffset, fileBytes)) {
    return { dataEnd: 'empty', dataBytes: 0, frames: 0, note: null };
  }
  const present = Math.max(0, fileBytes - dataOffset);
  let why = null;
  if (size === 0) why = `${field} is 0`;
  else if (!fromDs64 && sizeField === SIZE_UNKNOWN) why = `${field} is 0xFFFFFFFF`;
  else if (dataOffset + size > fileBytes) why = `${field} (${size} bytes) runs past the end of the file, where ${present} bytes follow (or the file was cut short)`;
  if (why === null) return { dataEnd: 'chunk', dataBytes: size, frames: count(size), note: null };
  const frames = count(present);
  const partial = frames === null ? 0 : present - frames * frameBytes;
  const leftOut = partial ? `; the last ${partial} byte${partial > 1 ? 's' : ''}, less than a frame, ${partial > 1 ? 'are' : 'is'} left out` : '';
  return {
    dataEnd: 'streamed',
    dataBytes: frames === null ? present : frames * frameBytes,
    frames,
    note: `streamed: ${why}; the audio runs to the end of the file${leftOut}`,
  };
}

/**
 * Reads the headers of a WAV file.
 * @param {string} file
 * @returns {Promise<WavInfo>}
 */
async function probeWav(file) {
  readArgument(file, kinds.text, 'path');
  const { fh, size: fileBytes } = await openRegularFile(file, 'cannot read track', 'cannot open track');
  try {
    return await walk(file, fileBytes, new BufferedReader(fh));
  } catch (err) {
    if (err instanceof MtsError) throw err;
    throw ioError(err, 'cannot read track', file);
  } finally {
    await fh.close();
  }
}

/** ds64's dataSize when the chunk at offset 12 is a ds64 chunk, else null. */
async function readDs64(file, reader) {
  const h = await reader.read(RIFF_HEADER_BYTES, CHUNK_HEADER_BYTES);
  if (h.length < CHUNK_HEADER_BYTES || h.toString('latin1', 0, 4) !== 'ds64') return null;
  const size = h.readUInt32LE(4);
  const body = await reader.read(RIFF_HEADER_BYTES + CHUNK_HEADER_BYTES, DS64_BASE_BYTES);
  if (size < DS64_BASE_BYTES || body.length < DS64_BASE_BYTES) {
    throw malformed(file, `the ds64 chunk has ${Math.min(size, body.length)} bytes, at least ${DS64_BASE_BYTES} are needed`);
  }
  return body.readBigUInt64LE(DS64_DATA_SIZE_OFFSET);
}

/**
 * @param {string} file
 * @param {number} fileBytes
 * @param {BufferedReader} reader
 */
async function walk(file, fileBytes, reader) {
  const { form, ds64DataBytes } = await readRiffHeader(file, fileBytes, reader);
  const { chunks, fmt, data } = await findFmtAndData(file, fileBytes, reader, ds64DataBytes);
  if (!fmt) {
    const where = data && data.streamed ? ' before the streamed data' : '';
    throw malformed(file, data ? `no fmt chunk${where}` : 'no fmt chunk and no data chunk');
  }
  const info = parseFmt(file, fmt);
  if (!data) throw malformed(file, 'no data chunk (the file holds no audio)');
  const end = locateDataEnd({
    sizeField: data.sizeField, ds64DataBytes, dataOffset: data.offset, fileBytes, following: data.following, frameBytes: info.blockAlign,
  });
  // The bits per sample field names the container's size, rounded up to
  // whole bytes; a wider container leaves open where in it the sample sits
  // (an extensible file says so with its valid bits, not with this field).
  const bitsField = fmt.readUInt16LE(FMT_BITS_OFFSET);
  if (Math.ceil(bitsField / 8) !== info.bytesPerSample) throw ambiguousContainer(file, info, bitsField, data.offset, end.frames);
  return {
    path: file,
    form,
    ...info,
    dataOffset: data.offset,
    dataBytes: end.dataBytes,
    frames: end.frames,
    dataEnd: end.dataEnd,
    streamed: end.dataEnd === 'streamed',
    notes: end.note ? [end.note] : [],
    fileBytes,
    chunks,
  };
}

/** The file's RIFF id ("RIFF", "RF64" or "BW64"), refusing anything else, and ds64's data size for the wide forms. */
async function readRiffHeader(file, fileBytes, reader) {
  const head = await reader.read(0, RIFF_HEADER_BYTES);
  const form = head.length >= 4 ? head.toString('latin1', 0, 4) : '';
  if (form === 'RIFX') {
    throw new MtsError('ERR_MTS_WAV_UNSUPPORTED', `${file}: a big-endian RIFX file; session tracks must be little-endian (RIFF) WAV files of integer PCM, 16, 24 or 32 bits, or floating point, 32 or 64 bits; convert it with: ${conversionCommand(file, 'sox')}`, { path: file });
  }
  const wide = form === 'RF64' || form === 'BW64';
  if (head.length < RIFF_HEADER_BYTES || !(form === 'RIFF' || wide) || head.toString('latin1', 8, 12) !== 'WAVE') {
    const other = OTHER_CONTAINERS.find((c) => c.test(head));
    if (other) throw new MtsError('ERR_MTS_NOT_WAV', `${file}: not a WAV file: it is ${other.name}; convert it with: ${conversionCommand(file)}`, { path: file });
    const what = fileBytes < RIFF_HEADER_BYTES ? `only ${fileBytes} bytes long` : 'no RIFF/WAVE header';
    throw new MtsError('ERR_MTS_NOT_WAV', `${file}: not a WAV file (${what})`, { path: file });
  }
  return { form, ds64DataBytes: wide ? await readDs64(file, reader) : null };
}

/**
 * Walks the chunks after "WAVE" until both the fmt and the data chunk are
 * found (or the file ends): the fmt body, where the data starts and its
 * size field, and the chunks seen on the way.
 */
async function findFmtAndData(file, fileBytes, reader, ds64DataBytes) {
  const chunks = [];
  let fmt = null;
  let data = null;
  let off = RIFF_HEADER_BYTES;
  while (off + CHUNK_HEADER_BYTES <= fileBytes) {
    // Most chunk headers are in the reader's buffer already: taken from it at once, a walk over many small chunks waits for nothing.
    const h = reader.buffered(off, CHUNK_HEADER_BYTES) || await reader.read(off, CHUNK_HEADER_BYTES);
    const id = h.toString('latin1', 0, 4);
    const size = h.readUInt32LE(4);
    const bodyOffset = off + CHUNK_HEADER_BYTES;
    chunks.push({ id, offset: off, size });
    let bodyBytes = size;
    if (id === 'fmt ') {
      if (bodyOffset + size > fileBytes) throw malformed(file, `the fmt chunk is cut short (${size} bytes announced, ${fileBytes - bodyOffset} present)`);
      fmt = await reader.read(bodyOffset, Math.min(size, FMT_EXTENSIBLE_BYTES));
    } else if (id === 'data') {
      const following = size === 0 ? await reader.read(bodyOffset, CHUNK_HEADER_BYTES) : null;
      data = { offset: bodyOffset, sizeField: size, following };
      const end = locateDataEnd({ sizeField: size, ds64DataBytes, dataOffset: bodyOffset, fileBytes, following });
      // Nothing after streamed audio is a chunk.
      if (end.dataEnd === 'streamed') {
        data.streamed = true;
        break;
      }
      bodyBytes = end.dataBytes;
    }
    if (fmt && data) break;
    off = bodyOffset + bodyBytes;
    if (bodyBytes % 2) off = await afterPadByte(reader, off, fileBytes);
  }
  return { chunks, fmt, data };
}

/**
 * Where the chunk after an odd-sized body that ends at `bodyEnd` starts.
 * Such a body is followed by a pad byte; some writers forget it, which shows
 * as an id that starts one byte early.
 */
async function afterPadByte(reader, bodyEnd, fileBytes) {
  const next = bodyEnd + 1;
  if (next + 4 > fileBytes) return next;
  const probe = await reader.read(bodyEnd, 5);
  return !looksLikeId(probe, 1) && looksLikeId(probe, 0) ? bodyEnd : next;
}

/** "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" of the 16 GUID bytes at `off`. */
function guidText(buf, off) {
  const hex = (a, b) => buf.subarray(off + a, off + b).toString('hex');
  return [
    buf.readUInt32LE(off).toString(16).padStart(8, '0'),
    buf.readUInt16LE(off + 4).toString(16).padStart(4, '0'),
    buf.readUInt16LE(off + 6).toString(16).padStart(4, '0'),
    hex(8, 10),
    hex(10, 16),
  ].join('-');
}

function parseFmt(file, fmt) {
  if (fmt.length < FMT_BASE_BYTES) throw malformed(file, `the fmt chunk has ${fmt.length} bytes, at least ${FMT_BASE_BYTES} are needed`);
  const formatTag = fmt.readUInt16LE(0);
  const channels = fmt.readUInt16LE(2);
  const sampleRate = fmt.readUInt32LE(4);
  const blockAlign = fmt.readUInt16LE(12);
  const bitsPerSample = fmt.readUInt16LE(FMT_BITS_OFFSET);
  let extensible = false;
  let tag = formatTag;
  let validBitsPerSample = bitsPerSample;
  if (formatTag === WAVE_FORMAT_EXTENSIBLE) {
    if (fmt.length < FMT_EXTENSIBLE_BYTES) throw malformed(file, `an extensible fmt chunk of ${fmt.length} bytes (${FMT_EXTENSIBLE_BYTES} are needed)`);
    extensible = true;
    validBitsPerSample = fmt.readUInt16LE(18) || bitsPerSample;
    const data1 = fmt.readUInt32LE(SUB_FORMAT_OFFSET);
    const tail = fmt.subarray(SUB_FORMAT_OFFSET + 4, SUB_FORMAT_OFFSET + 16);
    if (data1 > 0xffff || !SUB_FORMATS.some((f) => f.tail.equals(tail))) {
      throw unsupported(file, `an extensible WAV file with an unknown sub-format (${guidText(fmt, SUB_FORMAT_OFFSET)})`, { convert: true });
    }
    tag = data1;
  }
  if (tag === WAVE_FORMAT_IEEE_FLOAT) return parseFloatFmt(file, { formatTag, extensible, channels, sampleRate, blockAlign, bitsPerSample, validBitsPerSample });
  if (tag !== WAVE_FORMAT_PCM) {
    const hex = `0x${tag.toString(16).padStart(4, '0')}`;
    const name = FORMAT_NAMES[tag] || `format ${hex}, a codec not known here`;
    throw unsupported(file, `a compressed WAV file (${name})`, { convert: true });
  }
  if (channels === 0) throw malformed(file, 'the fmt chunk gives 0 channels');
  if (sampleRate === 0) throw malformed(file, 'the fmt chunk gives a sample rate of 0');
  if (bitsPerSample <= 8) throw unsupported(file, `${bitsArticle(bitsPerSample)} ${bitsPerSample}-bit PCM WAV file`, { convert: true });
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

/** The fmt fields of an IEEE float track: 32 or 64 bits in containers of their size. */
function parseFloatFmt(file, { formatTag, extensible, channels, sampleRate, blockAlign, bitsPerSample, validBitsPerSample }) {
  if (channels === 0) throw malformed(file, 'the fmt chunk gives 0 channels');
  if (sampleRate === 0) throw malformed(file, 'the fmt chunk gives a sample rate of 0');
  if (bitsPerSample !== 32 && bitsPerSample !== 64) {
    throw unsupported(file, `${bitsArticle(bitsPerSample)} ${bitsPerSample}-bit floating-point WAV file`, { convert: true });
  }
  if (validBitsPerSample !== bitsPerSample) {
    throw malformed(file, `the fmt chunk gives ${validBitsPerSample} valid bits per ${bitsPerSample}-bit floating-point sample; every bit of a float sample is valid, so they must be ${bitsPerSample}`);
  }
  const bytesPerSample = bitsPerSample / 8;
  if (blockAlign !== channels * bytesPerSample) {
    throw malformed(file, `block align ${blockAlign} does not fit ${channels} channel(s) of ${bitsPerSample}-bit floating point`);
  }
  return { format: 'float', formatTag, extensible, channels, sampleRate, bitsPerSample, validBitsPerSample, bytesPerSample, blockAlign };
}

/** Quotes a path for a POSIX shell, or on Windows for cmd.exe and PowerShell (where no name holds a '"'). */
function shellQuote(text) {
  if (process.platform === 'win32') return /^[\w@+=:,.\\/-]+$/.test(text) ? text : `"${text}"`;
  return /^[\w@%+=:,./-]+$/.test(text) ? text : `'${text.replace(/'/g, "'\\''")}'`;
}

/**
 * The refusal of a file whose containers are wider than its bits per sample
 * say. Writers of such files (e.g. "arecord -f S24_LE") put the sample in the
 * low bytes of each container; read as raw words starting that many bytes
 * early, each sample lands in the high bytes of a word, where a converter
 * that keeps the top bits takes it whatever the spare byte holds.
 */
function ambiguousContainer(file, info, bits, dataOffset, frames) {
  const sampleBytes = Math.ceil(bits / 8);
  const shift = info.bytesPerSample - sampleBytes;
  const raw = `s${info.bytesPerSample * 8}le`;
  const codec = `pcm_s${sampleBytes * 8}le`;
  // The subfile protocol hands ffmpeg exactly the frames' bytes: no byte after them reads as a partial sample.
  const start = dataOffset - shift;
  const end = start + frames * info.blockAlign;
  const command = `ffmpeg -f ${raw} -ar ${info.sampleRate} -ac ${info.channels} `
    + `-i ${shellQuote(`subfile,,start,${start},end,${end},,:${file}`)} -c:a ${codec} ${shellQuote(convertedPath(file))}`;
  return new MtsError('ERR_MTS_WAV_UNSUPPORTED',
    `${file}: holds ${bits}-bit samples in ${info.bytesPerSample}-byte containers, which is ambiguous `
    + `(the file does not say which bytes of a container hold the sample); if each sample is in the low ${sampleBytes} bytes`
    + `${sampleBytes === 3 && info.bytesPerSample === 4 ? ', as "arecord -f S24_LE" writes them' : ''}, convert it with: ${command}`,
    { path: file });
}

module.exports = { probeWav };
