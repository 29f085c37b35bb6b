// The page scripts run in pages (and in extensions' worlds) as classic scripts, most of them one
// strict function expression the native side evaluates or calls with its arguments.
import js from '@eslint/js';
import globals from 'globals';

// The shared link functions links.js declares as page globals for the scripts after it.
const linkGlobals = Object.fromEntries(
  ['MULTI_PART_PUBLIC_SUFFIXES', 'normalizePopupUrl', 'requestsPopupWindow', 'opensSignInPopups', 'getRootDomain',
    'createInternalUrlMatcher', 'routableLinkOf', 'handleProtocolLinkClick'].map((name) => [name, 'readonly']));

export default [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'script',
      globals: globals.browser,
    },
    rules: {
      strict: ['error', 'function'],
      'no-var': 'error',
      'prefer-const': ['error', { ignoreReadBeforeAssign: true }],
      'no-unused-vars': ['error', { args: 'none', caughtErrors: 'none' }],
      'no-empty': ['error', { allowEmptyCatch: true }],
      eqeqeq: ['error', 'smart'],
    },
  },
  {
    files: ['**/*.js'],
    ignores: ['**/links.js'],
    languageOptions: { globals: linkGlobals },
  },
  {
    // Declares those globals: top-level `var`s, so that a second run in a document cannot fail.
    files: ['**/links.js'],
    rules: { strict: ['error', 'global'], 'no-var': 'off', 'no-unused-vars': ['error', { vars: 'local', caughtErrors: 'none' }] },
  },
];
