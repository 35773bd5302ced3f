// Type declarations of the mtsession package (CommonJS).

/**
 * Progress of a long call, from the engine's own counters of the bytes it
 * has written (read about every 150 ms): bytesDone never goes back and never
 * exceeds bytesTotal.
 */
export interface Progress {
  bytesDone: number;
  bytesTotal: number;
  /** "build", "extract", "flush" (the files written out to a device), "scan" (scanLevels) or "done". */
  phase: string;
}

export type ErrorCode =
  | 'ERR_MTS_INVALID_ARG'
  | 'ERR_MTS_IO'
  | 'ERR_MTS_NOT_WAV'
  | 'ERR_MTS_WAV_UNSUPPORTED'
  | 'ERR_MTS_WAV_MALFORMED'
  | 'ERR_MTS_TRACKS'
  | 'ERR_MTS_EXISTS'
  | 'ERR_MTS_NO_SPACE'
  | 'ERR_MTS_REPAIR'
  | 'ERR_MTS_UNFINISHED'
  | 'ERR_MTS_NOT_SESSION'
  | 'ERR_MTS_WINDOW'
  | 'ERR_MTS_NATIVE_MISSING'
  | 'ERR_MTS_OPEN'
  | 'ERR_MTS_READ'
  | 'ERR_MTS_WRITE'
  | 'ERR_MTS_LIMIT'
  | 'ERR_MTS_NATIVE'
  | 'ERR_MTS_WORKER';

/** Every error the package raises for a caller's input or a file. */
export class MtsError extends Error {
  constructor(code: ErrorCode, message: string, extra?: { cause?: unknown; path?: string });
  name: 'MtsError';
  code: ErrorCode;
  /** The file or folder concerned, when there is one. */
  path?: string;
  /** The add-on's own message, for errors raised by the engine. */
  nativeMessage?: string;
  /** The one file an engine error concerns, as the engine was given it (`path` is the caller's), when it names one. */
  nativePath?: string;
  /** Files the engine names as data (ERR_MTS_OPEN: the session files it could not open), when it gives them. */
  paths?: string[];
  /** buildSession: every track that cannot go into a session, when there are several (the error's code is the first one's). */
  tracks?: { path: string; code: ErrorCode; message: string }[];
  /** True for ERR_MTS_INVALID_ARG: a mistake in the call itself. */
  readonly usage: boolean;
  /** The option the error concerns, by the library's name (e.g. `channels`), when its message names one. */
  option?: string;
  /** The message with each option it names as `nameOf` names it (a command line: its flags). */
  namingOptions(nameOf: (name: string, value?: unknown) => string): string;
}

/** What each error code means. */
export const errorCodes: Record<ErrorCode, string>;

/** What probeWav() reads from a WAV file's headers. */
export interface WavInfo {
  path: string;
  /** The RIFF id: RF64 and BW64 files take their data size from the ds64 chunk. */
  form: 'RIFF' | 'RF64' | 'BW64';
  /** Integer PCM, or IEEE float (converted to the session's 32-bit words). */
  format: 'pcm' | 'float';
  /** 1 (PCM), 3 (IEEE float) or 0xFFFE (WAVE_FORMAT_EXTENSIBLE). */
  formatTag: number;
  extensible: boolean;
  channels: number;
  sampleRate: number;
  /** Container bits per sample: 16, 24 or 32; float 32 or 64. */
  bitsPerSample: number;
  /** Significant bits per sample (≤ bitsPerSample). */
  validBitsPerSample: number;
  bytesPerSample: 2 | 3 | 4 | 8;
  /** Bytes per frame. */
  blockAlign: number;
  /** Byte offset of the sample data. */
  dataOffset: number;
  /** Bytes of sample data that are audio: the data chunk's size, or a streamed file's whole frames. */
  dataBytes: number;
  /** Whole frames of audio. */
  frames: number;
  /**
   * How the end of the audio was found: "chunk" (the data chunk's size, or
   * ds64's), "empty" (a size of 0 with a chunk after it), "streamed" (a size
   * of 0, 0xFFFFFFFF or past the end of the file: the audio runs to the end).
   */
  dataEnd: 'chunk' | 'empty' | 'streamed';
  /** True when the audio runs to the end of the file (dataEnd "streamed"). */
  streamed: boolean;
  /** What a user should know about how the file was read, e.g. that it is streamed; empty when nothing. */
  notes: string[];
  fileBytes: number;
  /** The chunks seen, in file order (the walk stops after "fmt " and "data"). */
  chunks: { id: string; offset: number; size: number }[];
}

export interface Marker {
  /** 1-based. */
  index: number;
  /** Position in frames. */
  frame: number;
  seconds: number;
}

/** The session log as decoded from its bytes. */
export interface DecodedLog {
  logWord: number;
  channels: number;
  sampleRate: number;
  fileCount: number;
  markerCount: number;
  /** Word 6: the recording's frames less one block (low 32 bits). */
  logFrames: number;
  /** The 256 file slots. */
  fileSlots: number[];
  /** Sample data bytes of each session file the log describes. */
  fileDataBytes: number[];
  /** The recording's frames, to a block's precision. */
  frames: number;
  markers: Marker[];
  name: string;
  /** 2,048-byte records in the file (1 when well formed). */
  records: number;
  /** Why the log is not valid; empty when it is. */
  errors: string[];
}

/**
 * What decodeSessionLog() returns for bytes too few to be a log: why, and no
 * fields at all. Tell it from a DecodedLog with `'channels' in log`.
 */
export interface ShortLog {
  records: 0;
  errors: string[];
}

export interface SessionFileHeader {
  channels: number;
  sampleRate: number;
  bitsPerSample: number;
  /** The data chunk size that the header announces. */
  dataBytes: number;
  copy: 'first' | 'second';
}

export interface SessionFileInfo {
  /** From 1. */
  number: number;
  /** e.g. "00000001.WAV". */
  name: string;
  path: string;
  exists: boolean;
  /** Whether its data counts for the session (false when missing or foreign). */
  usable: boolean;
  sizeBytes: number | null;
  /** The length the log gives; null without a valid log. */
  expectedSizeBytes: number | null;
  dataBytes: number;
  /** Where the file's data begins on the session's timeline. */
  startFrame: number;
  frames: number;
  header: SessionFileHeader | null;
}

export interface SessionProblem {
  code:
    | 'log-missing'
    | 'log-invalid'
    | 'log-records'
    | 'file-missing'
    | 'file-size'
    | 'file-short'
    | 'file-header'
    | 'file-extra'
    | 'file-truncated'
    | 'file-gap'
    | 'build-unfinished';
  message: string;
  file?: string;
}

/** What readSessionLog() returns. */
export interface SessionInfo {
  folder: string;
  logPath: string;
  /** Where the layout comes from: the log, or the session files themselves. */
  source: 'log' | 'files';
  /** True when the log was missing, invalid or did not match the files. */
  recovered: boolean;
  /**
   * "unfinished-build" when the files are those of a build that did not
   * finish (interrupted, killed, or still running), found in its staging
   * folder ".mts-unfinished-…"; `folder` is then that staging folder.
   */
  state: 'finished' | 'unfinished-build';
  /** The decoded log, when it was valid. */
  log: DecodedLog | null;
  logWord: number;
  channels: number;
  sampleRate: number;
  /** Length of the recording in frames: the audio up to the end of the last file's data. */
  frames: number;
  /**
   * The length as the session log counts it, or null without a valid log:
   * the log counts each full file one block short, so with two or more
   * files it is shorter than `frames` by one block per full file.
   */
  logFrames: number | null;
  durationSeconds: number;
  /** Session files: the log's count, or up to the last file present when recovered. */
  fileCount: number;
  name: string;
  markers: Marker[];
  files: SessionFileInfo[];
  problems: SessionProblem[];
}

/** A time: whole seconds as a number, or "90", "1:30", "1:02:03". */
export type Time = number | string;

export interface BuildOptions {
  /** Session folder to write; created if missing; must not hold a session. */
  folder: string;
  /** WAV stems (16/24/32-bit integer PCM, one rate); each takes the next session channels. */
  tracks: string[];
  /** Session channels; default: the smallest of 8, 16, 32 that holds the tracks. */
  channels?: 8 | 16 | 32;
  /** At most 18 bytes; default: the folder's name, cut to fit. */
  name?: string;
  /** Marker times in whole seconds, e.g. [30, "4:10"] or "0:30,4:10". */
  markers?: Time[] | string;
  /**
   * Most engine threads the call uses, 1 to 64; default: one per core, at
   * most 8. The builder may use fewer writers for its one output file.
   */
  threads?: number;
  /** Value of the log's words 0 and 3; default 0. */
  logWord?: number;
  onProgress?: (progress: Progress) => void;
  /**
   * Cancels the call: the engine stops within about 100 ms, the files and
   * folders the call created are removed, then the Promise rejects with the
   * signal's reason.
   */
  signal?: AbortSignal;
  /** Write nothing; resolve with the BuildPlan. */
  dryRun?: boolean;
  /** Place each track at its bext time reference, relative to the earliest (silence before it); default: every track starts at 0. */
  atTimeReference?: boolean;
}

export interface BuildResult {
  folder: string;
  logPath: string;
  /** Session files written, file 1 first. */
  files: string[];
  channels: 8 | 16 | 32;
  sampleRate: number;
  /** Frames of the longest track. */
  frames: number;
  durationSeconds: number;
  fileCount: number;
  name: string;
  markers: { index: number; seconds: number; frame: number }[];
  /** clippedSamples: samples of a float track beyond ±1.0 (held clipped) or NaN (held as 0); 0 for integer tracks. */
  tracks: { path: string; channels: number; bitsPerSample: number; format: 'pcm' | 'float'; frames: number; startFrame: number; firstChannel: number; lastChannel: number; clippedSamples: number }[];
  bytesWritten: number;
  /**
   * Things to know that did not stop the build: leftovers of interrupted runs in the folder, staging files
   * that could not be removed, a track whose header announces more audio than its file holds (read to its end).
   */
  warnings: string[];
}

export interface ExtractOptions {
  /** Session folder, or what readSessionLog() returned. */
  session: string | SessionInfo;
  /** Folder for the channel files; created if missing. */
  out: string;
  /** 1-based channels: "1-8,12", [1, 2, 12] or 5; default: all. */
  channels?: string | number | Array<number | string>;
  /** Start: seconds (90.25), 'm:ss' / 'h:mm:ss' with an optional fraction ('1:30.250') or a sample position ('4320000s'), exact to the sample; default 0. */
  from?: Time;
  /** End, as `from`; default: the recording's end (the tracks are then trimmed to its length). */
  to?: Time;
  /**
   * Readable names: one per selected channel in order, or one per session
   * channel, or { channel: name }. Files become "03 Snare.wav".
   */
  names?: string[] | Record<number, string>;
  /** One folder (Region-01, …) of channel files per region between markers, the last one to the end. */
  byMarkers?: boolean;
  /** With byMarkers: the regions' names in order, or { region: name }; a named region's folder is "01 Song A". */
  regionNames?: string[] | Record<number, string>;
  /** Project files beside each region's channel files: a DAWproject, a Reaper .RPP, an Audacity label file. */
  project?: ProjectFormat | ProjectFormat[] | 'all' | string;
  /**
   * The channel files' samples: 24-bit integers (default), 16-bit integers
   * (TPDF-dithered unless dither is 'none') or 32-bit IEEE floats.
   */
  sampleFormat?: SampleFormat;
  /** With int16: 'tpdf' (default) or 'none' (the low bits cut off). */
  dither?: 'tpdf' | 'none';
  /** With int16 and its dither: the seed, 0 to 2^31 - 1 (default 0); the same seed gives the same bytes. */
  ditherSeed?: number;
  /** Stereo pairs, "1-2,9-10" or [[1, 2], [9, 10]]: each pair one stereo file ("09-10 Overheads.wav"). */
  pairs?: string | Array<[number, number]>;
  /** Engine threads, 1 to 64; default: one per core, at most 16. */
  threads?: number;
  /**
   * Leave out the channels silent over the whole extraction (all regions
   * together), measured while they are split; a pair only when both its
   * channels are. A dry run cannot tell: it lists every channel and warns.
   */
  skipSilent?: boolean;
  /** With skipSilent: a channel whose peak stays below this many dBFS is silent; default -90. */
  silenceDb?: number;
  /**
   * Replace existing files of the names this call writes (and nothing else);
   * each old file is replaced only once every new one is complete.
   */
  overwrite?: boolean;
  /** Write nothing; resolve with the ExtractPlan. */
  dryRun?: boolean;
  onProgress?: (progress: Progress) => void;
  /**
   * Cancels the call: the engine stops within about 100 ms, the files and
   * folders the call created are removed, then the Promise rejects with the
   * signal's reason.
   */
  signal?: AbortSignal;
}

export type SampleFormat = 'int24' | 'int16' | 'float32';

export interface ExtractedFile {
  /** The channel, or a pair's left channel. */
  channel: number;
  /** A stereo pair's [left, right] channels. */
  pair?: [number, number];
  /** 1, or 2 for a pair. */
  channels: number;
  sampleFormat: SampleFormat;
  /** Present when the file passes the 4 GB limit of a WAV file and is RF64. */
  rf64?: true;
  /** The track's name as the names gave it ("Channel <n>" when unnamed). */
  name: string;
  path: string;
  frames: number;
  /** The file's first sample's position in the recording. */
  timeReference: number;
}

export type ProjectFormat = 'dawproject' | 'reaper' | 'labels';

export interface ProjectFile {
  region: number;
  format: ProjectFormat;
  path: string;
  bytes: number;
}

export interface ExtractResult {
  session: SessionInfo;
  out: string;
  channels: number[];
  sampleRate: number;
  regions: { index: number; name?: string; from: number; to: number; frames: number; timeReference: number; folder: string; files: ExtractedFile[] }[];
  files: (ExtractedFile & { region: number })[];
  /** The project files written (with the `project` option). */
  projects: ProjectFile[];
  /** With skipSilent: the channels left out as silent, and their levels. */
  skipped?: { silenceDb: number; channels: number[]; levels: ChannelLevel[] };
  warnings: string[];
}

export interface WriteProjectsOptions {
  /** Replace existing project files of these names. */
  overwrite?: boolean;
  /** Write nothing; resolve with the files that would be written. */
  dryRun?: boolean;
  /** The time of the .dawproject's zip entries; default 1980-01-01. */
  date?: Date;
}

export interface WriteProjectsResult {
  dryRun?: true;
  files: (ProjectFile & { exists?: boolean; replaced?: boolean })[];
  warnings: string[];
}

export interface SessionGeometry {
  channels: number;
  frames: number;
  paddedBytes: number;
  paddedFrames: number;
  logFrames: number;
  fullFileFrames: number;
  fileCount: number;
  lastFrames: number;
  lastDataBytes: number;
  fileDataBytes: number[];
  fileSizes: number[];
}

/** With dryRun: what the build would write; nothing is written. */
export function buildSession(options: BuildOptions & { dryRun: true }): Promise<BuildPlan>;
/** Builds a session from WAV stems in a worker thread. */
export function buildSession(options: BuildOptions): Promise<BuildResult>;
/** With dryRun: what the extraction would write; nothing is written. */
export function extract(options: ExtractOptions & { dryRun: true }): Promise<ExtractPlan>;
/** Splits a session into mono 24-bit channel files in a worker thread. */
export function extract(options: ExtractOptions): Promise<ExtractResult>;
/**
 * Writes the project files (DAWproject, Reaper, Audacity labels) of an
 * extraction that ran earlier beside its channel files, one set per region.
 */
export function writeProjects(extractResult: ExtractResult, formats: ProjectFormat | ProjectFormat[] | 'all' | string, options?: WriteProjectsOptions): Promise<WriteProjectsResult>;
/** Reads a session folder: its log, checked against the files, or recovered from them. */
export function readSessionLog(folder: string): Promise<SessionInfo>;
/**
 * Decodes the 2,048 bytes of a session log; never throws. Bytes too few to be
 * a log give only their errors (a ShortLog); a DecodedLog with errors has
 * fields that are not to be trusted.
 */
export function decodeSessionLog(bytes: Buffer): DecodedLog | ShortLog;
/** Reads a WAV file's format and data position from its headers. */
export function probeWav(path: string): Promise<WavInfo>;
/** The layout of `frames` frames of `channels` channels in session files. */
export function sessionGeometry(channels: 8 | 16 | 32, frames: number): SessionGeometry;
/** Whole seconds from a number or "s", "m:ss", "h:mm:ss"; a fraction is refused. */
export function parseTime(value: Time, what?: string): number;
/** Sorted 1-based channel numbers from "1-8,12" and the like. */
export function parseChannels(value: string | number | Array<number | string>, channelCount: number): number[];

/** The add-ons' functions, unchanged (synchronous; list arguments as texts). */
export const native: {
  readonly buildSession: (
    sample_rate: number,
    out_files_folder: string,
    s_log_word: number,
    s_channels: number,
    n_files: number,
    n_markers: number,
    s_name: string,
    markers: string,
    files: string,
    threads: number,
    total_samples: number,
    in_files: string,
    in_files_start: string,
    in_files_ch: string,
    in_files_width: string,
  ) => undefined;
  readonly extract: (
    sample_rate: number,
    session_ch: number,
    threads: number,
    session_files: string,
    out_files: string,
    mono_stereo: number,
    time_limit: string,
    selected_ch: string,
  ) => undefined;
};

/** One channel's level over a scanned window. */
export interface ChannelLevel {
  /** 1-based. */
  channel: number;
  /** Largest sample magnitude, 0 to 1 of full scale. */
  peak: number;
  /** Peak in dBFS; -Infinity for digital silence (null in JSON). */
  peakDb: number;
  /** RMS level in dBFS (a full-scale square wave is 0 dBFS); -Infinity for digital silence. */
  rmsDb: number;
  /** The peak stays below the silence threshold. */
  silent: boolean;
  /** Some samples are at full scale. */
  clipped: boolean;
  /** How many samples are at full scale. */
  clippedSamples: number;
}

export interface LevelOptions {
  /** Start of the window, as extract's `from`; the whole seconds around the window are measured; default 0. */
  from?: Time;
  /** End of the window, as extract's `to`; default (and at most) the recording's end. */
  to?: Time;
  /** A channel whose peak stays below this many dBFS is silent; default -90. */
  silenceDb?: number;
  /** Threads that read and measure the session, 1 to 64; default one per core up to 16. */
  threads?: number;
  /** Reports { phase: "scan" | "done", bytesDone, bytesTotal } in bytes of session data read. */
  onProgress?: (progress: Progress) => void;
  signal?: AbortSignal;
}

export interface LevelScan {
  folder: string;
  sampleRate: number;
  from: number;
  to: number;
  frames: number;
  silenceDb: number;
  channels: ChannelLevel[];
  /** Channels that are silent. */
  silent: number[];
  /** Channels with samples at full scale. */
  clipped: number[];
  /** Bytes of session data read (time whose session file is missing counts as silence and is not read). */
  bytesRead: number;
}

/** Measures each channel's peak and RMS level in one pass over the session data, in worker threads. */
export function scanLevels(session: string | SessionInfo, options?: LevelOptions): Promise<LevelScan>;

/**
 * Reads the text of a names file or track sheet: a plain list (one name per
 * line) comes back as an array, a CSV/TSV sheet with channel numbers as
 * { channel: name }; both are accepted as `names` by extract().
 */
export function readTrackSheet(text: string | Uint8Array, options?: { fileName?: string }): string[] | Record<number, string>;

/** What a dry run reports: the files, their sizes, the free space and what would refuse the job. */
export interface JobPlan {
  dryRun: true;
  /** Bytes of the finished files. */
  bytesToWrite: number;
  /** Bytes the job needs free while it runs. */
  bytesNeeded: number;
  /** Free bytes of the target's file system (null when it does not tell). */
  freeBytes: number | null;
  /** The existing folder whose file system was asked. */
  where: string;
  /** Files (or the session folder) that exist already. */
  existing: string[];
  /** Why a real run would be refused (an existing file, too little free space), or null. */
  refusal: string | null;
}

export interface ExtractPlan extends JobPlan {
  job: 'extract';
  session: string;
  out: string;
  sampleRate: number;
  overwrite: boolean;
  channels: number[];
  regions: { index: number; name?: string; from: number; to: number; frames: number; timeReference: number; folder: string }[];
  /** The channel files, then (with `project`) each region's project files, which have `project` instead of `channel` and `frames`. */
  files: ({ region: number; channel: number; path: string; frames: number; bytes: number; exists: boolean } | { region: number; project: ProjectFormat; path: string; bytes: number; exists: boolean })[];
  warnings: string[];
}

export interface BuildPlan extends JobPlan {
  job: 'build';
  folder: string;
  channels: number;
  sampleRate: number;
  frames: number;
  durationSeconds: number;
  name: string;
  markers: number[];
  tracks: { path: string; channels: number; bitsPerSample: number; format: 'pcm' | 'float'; frames: number; startFrame: number; firstChannel: number; lastChannel: number }[];
  files: { path: string; bytes: number }[];
  /** Leftovers of interrupted runs in the folder (`mtsession clean` removes them), and tracks cut short. */
  warnings: string[];
}

export interface VerifyFinding {
  /** A SessionProblem code, or header-copy, header-size, riff-size, partial-frame, marker-past-end, not-session. */
  code: string;
  message: string;
  file?: string;
}

export interface VerifyResult {
  folder: string;
  /** No findings: the log matches the files, every header block gives the real sizes. */
  sound: boolean;
  findings: VerifyFinding[];
  notes: string[];
  /** The session as read, or null when the folder holds none. */
  info: SessionInfo | null;
}

/** Checks a session's log against its files and every file's header block and size; writes nothing. */
export function verifySession(folder: string): Promise<VerifyResult>;

export interface RepairResult {
  folder: string;
  /** The session was sound already; nothing was changed. */
  sound: boolean;
  /** What was (or, with dryRun, would be) changed, in words. */
  changes: string[];
  findings: VerifyFinding[];
  /** The backup of every changed byte (mtsession-repair-backup.json in the folder); null for a dry run. */
  backup: string | null;
  dryRun: boolean;
  /** What a stopped earlier repair had left and what this call did about it (finished it, or removed its unfinished backup); null when there was none. */
  interrupted: string | null;
}

/**
 * Makes a cut-off session playable: a log that matches the files, the last
 * file's header sizes set to the whole frames it holds (a partial last frame
 * is cut off). Saves every changed byte first; refuses (ERR_MTS_REPAIR)
 * what it cannot repair safely.
 */
export function repairSession(folder: string, options?: { dryRun?: boolean }): Promise<RepairResult>;

/** What cleanFolder() did. */
export interface CleanResult {
  folder: string;
  /** Final names whose interrupted publish was completed. */
  finished: string[];
  /** Final names whose interrupted publish was taken back (a name had been taken meanwhile). */
  takenBack: string[];
  /** Staging folders of interrupted runs, and stale locks, that were removed. */
  removed: string[];
  /** Staging folders left alone because the run that writes there is still running. */
  running: string[];
  warnings: string[];
}

/**
 * Tidies what interrupted builds and extractions left in `folder`: finishes
 * (or takes back) a publish that was killed midway, removes unfinished files
 * of runs that no longer run and a stale --overwrite lock. Never touches
 * anything else.
 */
export function cleanFolder(folder: string): CleanResult;

/**
 * Restores a repaired session exactly from its backup, if it is still as the
 * repair (or a stopped repair or undo) left it. `interrupted` says when a
 * stopped repair or undo was found.
 */
export function undoRepair(folder: string, options?: { dryRun?: boolean }): Promise<{ folder: string; changes: string[]; dryRun: boolean; interrupted: string | null; warnings?: string[] }>;
