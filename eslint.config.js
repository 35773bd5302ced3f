// Lint rules for the JavaScript of the package, its tools and its tests:
// ESLint's recommended set, for CommonJS modules running on Node.
'use strict';
const js = require('@eslint/js');
const globals = require('globals');

module.exports = [
  // Build output and installed packages are not ours to lint.
  { ignores: ['build/', 'node_modules/'] },
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: 'commonjs',
      globals: { ...globals.node },
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      // `const { log, ...rest } = info` is how a field is left out of a copy.
      'no-unused-vars': ['error', { ignoreRestSiblings: true }],
    },
  },
  {
    // Control characters are what these patterns look for: the ones no file
    // name may hold or a project file's name drops, and the terminal's escape
    // sequences in drawn progress.
    files: ['lib/jobs/track-names.js', 'lib/projects/text.js', 'test/progress-view.test.js'],
    rules: { 'no-control-regex': 'off' },
  },
];
