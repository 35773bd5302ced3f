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
const GROUPS = [
  {
    observed: 'extract --by-markers: after clean an empty Region-xx folder is left: the run was killed after making it and before recording it in the staging folder (.created), so clean does not know it',
    cases: [
      'extract --by-markers | kill-before | open /out/.mts-unfinished-*/.created',
      'extract --by-markers | kill-before | write /out/.mts-unfinished-*/.created',
      'extract --by-markers | kill-before | open /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | kill-before | write /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | kill-after | mkdir /out/Region-01',
      'extract --by-markers | kill-after | open /out/.mts-unfinished-*/.created',
      'extract --by-markers | kill-after | mkdir /out/Region-02',
      'extract --by-markers | kill-after | open /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | no-links kill-before | open /out/.mts-unfinished-*/.created',
      'extract --by-markers | no-links kill-before | write /out/.mts-unfinished-*/.created',
      'extract --by-markers | no-links kill-before | open /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | no-links kill-before | write /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | no-links kill-after | mkdir /out/Region-01',
      'extract --by-markers | no-links kill-after | open /out/.mts-unfinished-*/.created',
      'extract --by-markers | no-links kill-after | mkdir /out/Region-02',
      'extract --by-markers | no-links kill-after | open /out/.mts-unfinished-*/.created #2',
    ],
  },
  {
    observed: 'extract --by-markers: an EIO/ENOSPC reaches the user as \'unexpected error\' (no file named) when the staging folder\'s record of the region folders it made (.created) cannot be written',
    cases: [
      'extract --by-markers | EIO | open /out/.mts-unfinished-*/.created',
      'extract --by-markers | EIO | write /out/.mts-unfinished-*/.created',
      'extract --by-markers | EIO | open /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | EIO | write /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | ENOSPC | open /out/.mts-unfinished-*/.created',
      'extract --by-markers | ENOSPC | write /out/.mts-unfinished-*/.created',
      'extract --by-markers | ENOSPC | open /out/.mts-unfinished-*/.created #2',
      'extract --by-markers | ENOSPC | write /out/.mts-unfinished-*/.created #2',
    ],
  },
  {
    observed: 'repair --undo: the warning about what is left after a complete undo crashes: exit 1 with \'unexpected error: view.message is not a function\'; the restored session keeps mtsession-repair-backup.json',
    cases: [
      'repair --undo | EIO | unlink /S/mtsession-repair-backup.json',
      'repair --undo | ENOSPC | unlink /S/mtsession-repair-backup.json',
    ],
  },
  {
    observed: 'repair --undo: the warning about what is left after a complete undo crashes: exit 1 with \'unexpected error: view.message is not a function\'',
    cases: [
      'repair --undo | EIO | fsync /S #2',
      'repair --undo | ENOSPC | fsync /S #2',
    ],
  },
];

/** Each known failing case's name, with what was observed. */
const KNOWN_FAILING = Object.fromEntries(GROUPS.flatMap((g) => g.cases.map((c) => [c, g.observed])));

module.exports = { KNOWN_FAILING };
