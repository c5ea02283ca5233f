// Lint of the operator console's scripts (src/console/web), run from that folder: npm run lint.
// Beyond the recommended set, only rules that catch faults, not matters of taste.
import js from '@eslint/js';

// Only the browser names the scripts use. The full browser set also holds `name`, `status`,
// `event`, `close` and the like, behind which a misspelt local would pass unseen.
const kBrowserNames = ['document', 'window', 'location', 'performance', 'WebSocket', 'fetch', 'setTimeout', 'clearTimeout',
  'setInterval', 'URLSearchParams', 'CSS'];

export default [
  js.configs.recommended,
  {
    files: ['**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: Object.fromEntries(kBrowserNames.map((name) => [name, 'readonly'])),
    },
    linterOptions: { reportUnusedDisableDirectives: 'error' },
    rules: {
      'no-unused-vars': ['error', { args: 'all', caughtErrors: 'all' }],
      'no-use-before-define': ['error', { functions: false }],
      eqeqeq: 'error',
      'array-callback-return': 'error',
      'no-promise-executor-return': 'error',
      'no-self-compare': 'error',
      'no-template-curly-in-string': 'error',
      'no-unmodified-loop-condition': 'error',
      'no-unreachable-loop': 'error',
    },
  },
];
