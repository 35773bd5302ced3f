// The kill-point cases that fail on the product as it is, grouped by what
// was seen; test/kill-points.test.js marks them todo. A case is named
// "<command> | <fault> | <call>", as the table names it: the call is the
// counted call's operation and paths (from the command's folder, staging
// folders as .mts-unfinished-*), "#n" for its n-th time. When a case
// holds, the table says so in a diagnostic: remove it here.
// MTS_KILL_REPORT=<file> node --test test/kill-points.test.js writes the
// failing cases with what was observed to <file>.
'use strict';

/** @type {{ observed: string, cases: string[] }[]} */
const GROUPS = [];

/** Each known failing case's name, with what was observed. */
const KNOWN_FAILING = Object.fromEntries(GROUPS.flatMap((g) => g.cases.map((c) => [c, g.observed])));

module.exports = { KNOWN_FAILING };
