// `npm run e2e`: builds the UI when dist/ is missing or older than its sources, then runs the
// browser tests against it with node's test runner.

import { spawnSync } from 'node:child_process';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = fileURLToPath(new URL('..', import.meta.url));

function newest(path) {
  const st = statSync(path);
  if (!st.isDirectory()) return st.mtimeMs;
  return Math.max(0, ...readdirSync(path).map((name) => newest(join(path, name))));
}

const page = join(ui, 'dist', 'index.html');
const sources = ['src', 'index.html', 'vite.config.ts', 'package-lock.json'].map((p) => join(ui, p));
if (!existsSync(page) || Math.max(...sources.map(newest)) > statSync(page).mtimeMs) {
  const build = spawnSync('npm', ['run', '--silent', 'build'], { cwd: ui, stdio: 'inherit' });
  if (build.status !== 0) {
    console.error('e2e: the build failed');
    process.exit(1);
  }
}

const dir = join(ui, 'e2e');
const files = readdirSync(dir)
  .filter((f) => f.endsWith('.test.mjs'))
  .sort()
  .map((f) => join(dir, f));
const run = spawnSync(process.execPath, ['--test', '--test-concurrency=1', ...files], { cwd: ui, stdio: 'inherit' });
process.exit(run.status ?? 1);
