// Uses every documented name of index.d.ts the way a TypeScript caller
// would, so that `npm run typecheck` (tsc --strict) fails when a declaration
// and the library drift apart. The lines marked @ts-expect-error are uses
// that the declarations must refuse; tsc fails if one of them is accepted.
// Never run: it is only type-checked.
import {
  buildSession, extract, writeProjects, readSessionLog, decodeSessionLog, probeWav, sessionGeometry, parseTime, parseChannels,
  MtsError, errorCodes, native,
} from '../..';
import type {
  Progress, ErrorCode, WavInfo, Marker, DecodedLog, ShortLog, SessionFileHeader, SessionFileInfo, SessionProblem,
  SessionInfo, Time, BuildOptions, BuildResult, ExtractOptions, ExtractedFile, ExtractResult, SessionGeometry, ProjectFile, WriteProjectsResult,
} from '../..';

export async function build(tracks: string[]): Promise<number> {
  const controller = new AbortController();
  const onProgress = (p: Progress): void => {
    const share: number = p.bytesDone / p.bytesTotal;
    const phase: string = p.phase;
    void share;
    void phase;
  };
  const markers: Time[] = [30, '4:10'];
  const options: BuildOptions = {
    folder: 'REC001', tracks, channels: 16, name: 'Friday gig', markers, threads: 4, logWord: 0, onProgress, signal: controller.signal,
  };
  const result: BuildResult = await buildSession(options);
  const files: string[] = result.files;
  const channels: 8 | 16 | 32 = result.channels;
  const firstTrack: { firstChannel: number; lastChannel: number; bitsPerSample: number; clippedSamples: number } = result.tracks[0];
  const marker: { index: number; seconds: number; frame: number } = result.markers[0];
  void files; void firstTrack; void marker;
  return channels + result.sampleRate + result.frames + result.durationSeconds + result.fileCount + result.bytesWritten + result.name.length
    + result.folder.length + result.logPath.length;
}

export async function split(folder: string): Promise<string[]> {
  const session: SessionInfo = await readSessionLog(folder);
  const options: ExtractOptions = {
    session, out: 'stems', channels: '1-8,12', from: '1:00', to: 600, names: { 1: 'Kick' }, byMarkers: true, threads: 2,
    onProgress: (p: Progress) => void p, signal: AbortSignal.timeout(1000),
  };
  const result: ExtractResult = await extract(options);
  const byName: ExtractResult = await extract({ session: folder, out: 'stems', names: ['Kick', 'Snare'] });
  const file: ExtractedFile = result.regions[0].files[0];
  const region: number = result.files[0].region;
  const songs: ExtractResult = await extract({ session: folder, out: 'songs', byMarkers: true, regionNames: ['Intro', 'Song A'], project: ['dawproject', 'reaper'] });
  const pairs: ExtractResult = await extract({ session: folder, out: 'pairs', sampleFormat: 'int16', dither: 'tpdf', ditherSeed: 7, pairs: [[1, 2]] });
  const audible: ExtractResult = await extract({ session: folder, out: 'audible', skipSilent: true, silenceDb: -80 });
  const leftOut: number[] | undefined = audible.skipped?.channels;
  const leftOutPeak: number | undefined = audible.skipped?.levels[0].peakDb;
  void leftOut; void leftOutPeak;
  const stereo: [number, number] | undefined = pairs.files[0].pair;
  const kind: 'int24' | 'int16' | 'float32' = pairs.files[0].sampleFormat;
  void stereo; void kind;
  const project: ProjectFile = songs.projects[0];
  const later: WriteProjectsResult = await writeProjects(byName, 'all', { overwrite: true });
  const name: string = file.name + String(file.timeReference) + project.format + later.files.length;
  void name;
  const warnings: string[] = [...result.warnings, ...byName.warnings];
  void region;
  void result.channels; void result.sampleRate; void result.out; void result.session;
  // @ts-expect-error: an extraction needs its output folder
  await extract({ session: folder });
  return [file.path, String(file.channel + file.frames), ...warnings];
}

export async function inspect(folder: string): Promise<string> {
  const info: SessionInfo = await readSessionLog(folder);
  const source: 'log' | 'files' = info.source;
  const log: DecodedLog | null = info.log;
  const markers: Marker[] = info.markers;
  const files: SessionFileInfo[] = info.files;
  const header: SessionFileHeader | null = files[0].header;
  const problems: SessionProblem[] = info.problems;
  const expected: number | null = files[0].expectedSizeBytes;
  void expected;
  const parts = [source, String(info.recovered), String(info.logWord), String(info.channels), String(info.sampleRate), String(info.frames),
    String(info.durationSeconds), String(info.fileCount), info.name, info.folder, info.logPath,
    String(markers.map((m) => m.index + m.frame + m.seconds)),
    String(files.map((f) => [f.number, f.name, f.path, f.exists, f.usable, f.sizeBytes, f.dataBytes, f.startFrame, f.frames])),
    header ? `${header.channels} ${header.sampleRate} ${header.bitsPerSample} ${header.dataBytes} ${header.copy}` : '',
    problems.map((p) => `${p.code} ${p.message} ${p.file ?? ''}`).join('\n'),
    log ? String(log.frames) : ''];
  return parts.join(' ');
}

export function decode(bytes: Buffer): number {
  const log: DecodedLog | ShortLog = decodeSessionLog(bytes);
  const errors: string[] = log.errors;
  const records: number = log.records;
  // @ts-expect-error: bytes too few to be a log have no channel count
  const unchecked: number = log.channels;
  void unchecked;
  if (!('channels' in log)) return errors.length + records;
  const fields: number[] = [log.logWord, log.channels, log.sampleRate, log.fileCount, log.markerCount, log.logFrames, log.frames,
    ...log.fileSlots, ...log.fileDataBytes, ...log.markers.map((m: Marker) => m.frame)];
  return fields.length + log.name.length;
}

export async function probe(path: string): Promise<string> {
  const info: WavInfo = await probeWav(path);
  const form: 'RIFF' | 'RF64' | 'BW64' = info.form;
  const end: 'chunk' | 'empty' | 'streamed' = info.dataEnd;
  const width: 2 | 3 | 4 | 8 = info.bytesPerSample;
  const trackKind: 'pcm' | 'float' = info.format;
  const notes: string[] = info.notes;
  const streamed: boolean = info.streamed;
  const chunks: { id: string; offset: number; size: number }[] = info.chunks;
  const figures = [info.formatTag, info.channels, info.sampleRate, info.bitsPerSample, info.validBitsPerSample, width, info.blockAlign,
    info.dataOffset, info.dataBytes, info.frames, info.fileBytes];
  return [info.path, trackKind, String(info.extensible), form, end, String(streamed), ...notes, String(figures), String(chunks.length)].join(' ');
}

export function layout(): number {
  const g: SessionGeometry = sessionGeometry(32, 480000);
  // @ts-expect-error: sessions have 8, 16 or 32 channels
  sessionGeometry(12, 480000);
  return g.channels + g.frames + g.paddedBytes + g.paddedFrames + g.logFrames + g.fullFileFrames + g.fileCount + g.lastFrames + g.lastDataBytes
    + g.fileDataBytes.length + g.fileSizes.length;
}

export function values(): number[] {
  const seconds: number = parseTime('1:02:03') + parseTime(90, 'from');
  return [seconds, ...parseChannels('1-8,12', 32), ...parseChannels([1, '2'], 8), ...parseChannels(5, 8)];
}

export function errors(err: unknown): string {
  if (err instanceof MtsError) {
    const code: ErrorCode = err.code;
    const usage: boolean = err.usage;
    const name: 'MtsError' = err.name;
    const flagged: string = err.namingOptions((option) => `--${option}`);
    return `${name} ${code} ${errorCodes[code]} ${usage} ${err.path ?? ''} ${err.nativeMessage ?? ''} ${err.nativePath ?? ''} ${err.option ?? ''} ${err.message} ${flagged}`;
  }
  const made = new MtsError('ERR_MTS_TRACKS', 'no tracks', { path: 'x.wav', cause: err });
  // @ts-expect-error: codes are a closed list
  void new MtsError('ERR_SOMETHING', 'x');
  return made.message;
}

export function raw(): void {
  const build: undefined = native.buildSession(48000, 'S', 0, 8, 1, 0, 'name', '[]', '[]', 1, 48000, '["a.wav"]', '[44]', '[1]', '[3]');
  const split: undefined = native.extract(48000, 8, 1, '["S/00000001.WAV"]', '["out.wav"]', 0, '[0,1]', '[1]');
  void build;
  void split;
}
