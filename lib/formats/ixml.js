// The iXML chunk of a channel file, after its bext chunk: the track's name
// and channel, the project (the session's name), the file's rate and bit
// depth and its place in the recording, so that a DAW that reads iXML on
// import shows the track's name. The chunk has one size whatever the names
// (the XML is padded with spaces, which XML allows after the root element),
// so that a channel file's length stays a sum of constants.
'use strict';
const { cutToBytes } = require('../common/text-bytes');

/** The chunk's body: the XML and its padding. */
const IXML_BODY_BYTES = 4096;
/** 4 "iXML" + 4 size + the body (even, so no pad byte). */
const IXML_CHUNK_BYTES = 8 + IXML_BODY_BYTES;
/** Each name is cut to this many bytes of UTF-8, so that even escaped (5 bytes for "&") both fit the body. */
const MAX_NAME_BYTES = 256;
const IXML_VERSION = '1.61';

const TEXT_ESCAPES = { '&': '&amp;', '<': '&lt;', '>': '&gt;' };
/** Characters XML 1.0 does not allow, removed: C0 controls but tab, line feed and carriage return. */
// eslint-disable-next-line no-control-regex
const NOT_XML = /[\u0000-\u0008\u000b\u000c\u000e-\u001f\ufffe\uffff]/g;

function text(value, maxBytes = MAX_NAME_BYTES) {
  return cutToBytes(String(value).replace(NOT_XML, ''), maxBytes).replace(/[&<>]/g, (c) => TEXT_ESCAPES[c]);
}

/**
 * The chunk, header included. A file of one channel has one track
 * (trackName, channel); a stereo pair's file gives `tracks`, left first,
 * whose names share the room of one (each cut to half as many bytes).
 * @param {{ trackName?: string, channel?: number, tracks?: { name: string, channel: number }[], bitDepth?: number, project: string, sampleRate: number, timeReference: number }} fields
 */
function ixmlChunk({ trackName, channel, tracks, bitDepth = 24, project, sampleRate, timeReference }) {
  const list = tracks || [{ name: trackName, channel }];
  const nameBytes = Math.floor(MAX_NAME_BYTES / list.length);
  if (!Number.isSafeInteger(timeReference) || timeReference < 0) throw new RangeError(`timeReference must be a whole number of samples ≥ 0 (got ${timeReference})`);
  const xml = [
    '<?xml version="1.0" encoding="UTF-8"?>',
    '<BWFXML>',
    `  <IXML_VERSION>${IXML_VERSION}</IXML_VERSION>`,
    `  <PROJECT>${text(project)}</PROJECT>`,
    '  <SPEED>',
    `    <FILE_SAMPLE_RATE>${sampleRate}</FILE_SAMPLE_RATE>`,
    `    <AUDIO_BIT_DEPTH>${bitDepth}</AUDIO_BIT_DEPTH>`,
    // The time reference of the bext chunk, split into two 32-bit words as iXML gives it.
    `    <TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>${Math.floor(timeReference / 2 ** 32)}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>`,
    `    <TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>${timeReference % 2 ** 32}</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>`,
    `    <TIMESTAMP_SAMPLE_RATE>${sampleRate}</TIMESTAMP_SAMPLE_RATE>`,
    '  </SPEED>',
    '  <TRACK_LIST>',
    `    <TRACK_COUNT>${list.length}</TRACK_COUNT>`,
    ...list.flatMap((t, i) => [
      '    <TRACK>',
      `      <CHANNEL_INDEX>${t.channel}</CHANNEL_INDEX>`,
      `      <INTERLEAVE_INDEX>${i + 1}</INTERLEAVE_INDEX>`,
      `      <NAME>${text(t.name, nameBytes)}</NAME>`,
      '    </TRACK>',
    ]),
    '  </TRACK_LIST>',
    '</BWFXML>',
    '',
  ].join('\n');
  const chunk = Buffer.alloc(IXML_CHUNK_BYTES, ' ');
  chunk.write('iXML', 0, 'latin1');
  chunk.writeUInt32LE(IXML_BODY_BYTES, 4);
  if (Buffer.byteLength(xml) > IXML_BODY_BYTES) throw new RangeError('iXML text longer than its chunk');
  chunk.write(xml, 8, 'utf8');
  return chunk;
}

/**
 * The iXML text of a WAV file, or null when it has none.
 * @param {Buffer} buf the whole file
 */
function readIxml(buf) {
  for (let off = 12; off + 8 <= buf.length;) {
    const id = buf.toString('latin1', off, off + 4);
    const bytes = buf.readUInt32LE(off + 4);
    if (id === 'iXML') return buf.toString('utf8', off + 8, off + 8 + bytes).trimEnd();
    off += 8 + bytes + (bytes % 2);
  }
  return null;
}

module.exports = { ixmlChunk, readIxml, IXML_CHUNK_BYTES };
