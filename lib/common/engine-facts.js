// The facts that the engine and the library hold alike — sizes of the
// session format, the layout of a channel file, limits, the file systems in memory, the control block's slots, the error codes —
// read from the one file that holds them, src/shared/engine-facts.json, from
// which the build also writes the engine's header (engine_facts.h). The
// modules that use a fact take it from here under their own names.
'use strict';
const facts = require('../../src/shared/engine-facts.json');

/** The values of a section of numbers, by name. */
const valuesOf = (section) => Object.fromEntries(Object.entries(section).map(([name, n]) => [name, n.value]));
/** Each number by its name in the file, e.g. `numbers.blockBytes` (the engine's kBlockBytes). */
const numbers = valuesOf(facts.numbers);
/** The parts of a channel file's layout, e.g. `channelFile.riffHeaderBytes` (the engine's channel_file::kRiffHeaderBytes). */
const channelFile = valuesOf(facts.channelFile.numbers);
/** The slot index of each control block slot, by its name (`cancel` is the engine's kSlotCancel). */
const controlSlots = Object.fromEntries(facts.controlSlots.map((s, i) => [s.name, i]));
/** Slots a control block holds at least (kControlSlots). */
const CONTROL_SLOT_COUNT = facts.controlSlots.length;
/** The session channel counts: 8, 16 or 32 sample words per frame. */
const sessionChannelCounts = Object.freeze([...facts.sessionChannelCounts]);
/** Linux's statfs f_type of each file system that lives in memory (tmpfs, ramfs), as the engine's kLinuxMemoryFileSystemTypes. */
const linuxMemoryFileSystemTypes = Object.freeze(facts.memoryFileSystems.linuxTypes.map((t) => t.value));
/** Every error code callers may see, with what it means (codes only the engine and the library pass between them are left out). */
const errorCodes = Object.fromEntries(Object.entries(facts.errorCodes).filter(([, c]) => !c.internal).map(([code, c]) => [code, c.about]));

module.exports = { numbers, channelFile, controlSlots, CONTROL_SLOT_COUNT, sessionChannelCounts, linuxMemoryFileSystemTypes, errorCodes };
