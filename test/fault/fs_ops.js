// A fixed sequence of file-system changes under a folder, one of each kind
// the fault shim counts, for its own tests (test/fault-shim.test.js), which
// run it in a process of its own under the shim. Prints one line per step:
// its name and "ok" or the error code it met.
'use strict';
const fs = require('node:fs');
const path = require('node:path');

/**
 * Runs the steps in `root`; `outside` is a file written outside it.
 * @param {string} root
 * @param {string} outside
 */
function runSteps(root, outside) {
  const present = (f) => {
    try {
      fs.lstatSync(f);
      return true;
    } catch {
      return false;
    }
  };
  const d = path.join(root, 'd');
  const a = path.join(d, 'a');
  const b = path.join(d, 'b');
  const c = path.join(d, 'c');
  const s = path.join(d, 's');
  const steps = [
    ['mkdir', () => fs.mkdirSync(d)],
    ['writeFile', () => fs.writeFileSync(a, 'x')],
    ['outside', () => fs.writeFileSync(outside, 'y')],
    ['read', () => fs.readFileSync(a)],
    ['descriptor', () => {
      const fd = fs.openSync(a, 'r+');
      try {
        fs.fsyncSync(fd);
        fs.fdatasyncSync(fd);
        fs.ftruncateSync(fd, 0);
        fs.writeSync(fd, Buffer.from('z'), 0, 1, 5);
        fs.writevSync(fd, [Buffer.from('1'), Buffer.from('2')]);
      } finally {
        fs.closeSync(fd);
      }
    }],
    ['truncate', () => fs.truncateSync(a, 1)],
    ['rename', () => fs.renameSync(a, b)],
    ['link', () => fs.linkSync(b, c)],
    ['symlink', () => fs.symlinkSync('b', s)],
    // unlink, not rmSync: Node.js 24's rmSync reports a failed removal with no error code.
    ['unlink', () => [s, c, b, a].filter(present).forEach((f) => fs.unlinkSync(f))],
    ['rmdir', () => fs.rmdirSync(d)],
  ];
  for (const [name, fn] of steps) {
    try {
      fn();
      console.log(`${name} ok`);
    } catch (err) {
      console.log(`${name} ${err.code}`);
    }
  }
}

module.exports = { runSteps };
