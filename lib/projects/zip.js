// A zip archive of stored (uncompressed) entries, as a .dawproject is: each
// entry's local header carries its CRC-32 and sizes, so no data descriptor
// follows the data (one DAW refuses archives that use them), and names are
// UTF-8 (general-purpose flag bit 11). Every header is built field by field.
// No zip64: a project's XML is far below 4 GB, and a larger entry is refused.
'use strict';

const LOCAL_HEADER_SIGNATURE = 0x04034b50;
const CENTRAL_HEADER_SIGNATURE = 0x02014b50;
const END_OF_CENTRAL_DIRECTORY_SIGNATURE = 0x06054b50;
/** 2.0: the version a reader needs for stored entries in folders. */
const VERSION_NEEDED = 20;
/** General-purpose flag bit 11: the name is UTF-8. */
const FLAG_UTF8_NAME = 0x0800;
const METHOD_STORED = 0;
/** 4 signature + 2 version + 2 flags + 2 method + 2 time + 2 date + 4 CRC + 4 + 4 sizes + 2 name length + 2 extra length. */
const LOCAL_HEADER_BYTES = 30;
/** 4 signature + 2 made by + 2 needed + 2 flags + 2 method + 2 time + 2 date + 4 CRC + 4 + 4 sizes + 2 + 2 + 2 lengths (name, extra, comment) + 2 disk + 2 internal + 4 external attributes + 4 local header offset. */
const CENTRAL_HEADER_BYTES = 46;
/** 4 signature + 2 + 2 disk numbers + 2 + 2 entry counts + 4 directory size + 4 directory offset + 2 comment length. */
const END_OF_CENTRAL_DIRECTORY_BYTES = 22;
const MAX_32 = 0xffffffff;
const MAX_16 = 0xffff;

/** The CRC-32 table of the reflected polynomial 0xEDB88320 (zip, PNG, gzip). */
const CRC_TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

/** CRC-32 of `bytes`. */
function crc32(bytes) {
  let c = MAX_32;
  for (let i = 0; i < bytes.length; i++) c = CRC_TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ MAX_32) >>> 0;
}

/**
 * A date as MS-DOS time and date words, local time as zip tools read them
 * (two-second steps; years before 1980 or after 2107 are clamped).
 * @param {Date} date
 */
function dosDateTime(date) {
  const year = Math.min(Math.max(date.getFullYear(), 1980), 2107);
  const time = (date.getHours() << 11) | (date.getMinutes() << 5) | Math.floor(date.getSeconds() / 2);
  const day = ((year - 1980) << 9) | ((date.getMonth() + 1) << 5) | date.getDate();
  return { time, day };
}

/**
 * The bytes of a zip archive holding `entries` in order, stored.
 * @param {{ name: string, data: Buffer }[]} entries names with forward slashes
 * @param {{ date?: Date }} [options] the entries' time; default 1980-01-01 00:00, so equal input gives equal bytes
 * @returns {Buffer}
 */
function zipStored(entries, { date = new Date(1980, 0, 1) } = {}) {
  const { time, day } = dosDateTime(date);
  const parts = [];
  const central = [];
  let offset = 0;
  for (const { name, data } of entries) {
    const nameBytes = Buffer.from(name, 'utf8');
    if (data.length > MAX_32 || nameBytes.length > MAX_16) throw new RangeError(`zip entry ${name} is too large for a zip without zip64`);
    const crc = crc32(data);
    const local = Buffer.alloc(LOCAL_HEADER_BYTES);
    local.writeUInt32LE(LOCAL_HEADER_SIGNATURE, 0);
    local.writeUInt16LE(VERSION_NEEDED, 4);
    local.writeUInt16LE(FLAG_UTF8_NAME, 6);
    local.writeUInt16LE(METHOD_STORED, 8);
    local.writeUInt16LE(time, 10);
    local.writeUInt16LE(day, 12);
    local.writeUInt32LE(crc, 14);
    local.writeUInt32LE(data.length, 18); // compressed size: stored, so the same
    local.writeUInt32LE(data.length, 22);
    local.writeUInt16LE(nameBytes.length, 26);
    local.writeUInt16LE(0, 28); // no extra field

    const entry = Buffer.alloc(CENTRAL_HEADER_BYTES);
    entry.writeUInt32LE(CENTRAL_HEADER_SIGNATURE, 0);
    entry.writeUInt16LE(VERSION_NEEDED, 4); // made by: MS-DOS attributes, version 2.0
    entry.writeUInt16LE(VERSION_NEEDED, 6);
    entry.writeUInt16LE(FLAG_UTF8_NAME, 8);
    entry.writeUInt16LE(METHOD_STORED, 10);
    entry.writeUInt16LE(time, 12);
    entry.writeUInt16LE(day, 14);
    entry.writeUInt32LE(crc, 16);
    entry.writeUInt32LE(data.length, 20);
    entry.writeUInt32LE(data.length, 24);
    entry.writeUInt16LE(nameBytes.length, 28);
    entry.writeUInt16LE(0, 30); // extra field
    entry.writeUInt16LE(0, 32); // comment
    entry.writeUInt16LE(0, 34); // disk number
    entry.writeUInt16LE(0, 36); // internal attributes
    entry.writeUInt32LE(0, 38); // external attributes
    entry.writeUInt32LE(offset, 42);

    parts.push(local, nameBytes, data);
    central.push(entry, nameBytes);
    offset += LOCAL_HEADER_BYTES + nameBytes.length + data.length;
  }
  const directory = Buffer.concat(central);
  if (offset > MAX_32 || entries.length > MAX_16) throw new RangeError('zip archive too large for a zip without zip64');
  const end = Buffer.alloc(END_OF_CENTRAL_DIRECTORY_BYTES);
  end.writeUInt32LE(END_OF_CENTRAL_DIRECTORY_SIGNATURE, 0);
  end.writeUInt16LE(0, 4); // this disk
  end.writeUInt16LE(0, 6); // the disk the directory starts on
  end.writeUInt16LE(entries.length, 8);
  end.writeUInt16LE(entries.length, 10);
  end.writeUInt32LE(directory.length, 12);
  end.writeUInt32LE(offset, 16);
  end.writeUInt16LE(0, 20); // no comment
  return Buffer.concat([...parts, directory, end]);
}

module.exports = { zipStored, crc32 };
