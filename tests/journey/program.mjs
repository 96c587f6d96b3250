// The real `vigil` as the journey, the keyboard test and the WebKitGTK benchmark start it: over a
// home of their own, beside the fake service (the journey's helper), in a window that
// WebKitWebDriver opens, and ended by its process id once its window is closed.
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { waitFor } from './webdriver.mjs';

export const IDENTIFIER = 'com.harborlume.vigil';

/** The program's data folder in a home. */
export const dataDirOf = (home) => path.join(home, '.config', IDENTIFIER);

/**
 * Points this process, and so the program it starts, at `home`: its configuration, data, cache and
 * run-time folders there or under `scratch`, the fake service's authority trusted (`scratch`/ca.pem)
 * and the hour in UTC. The assistants' own folder variables are dropped, so only `home` is read.
 */
export function useHome(home, scratch) {
  fs.mkdirSync(dataDirOf(home), { recursive: true });
  Object.assign(process.env, {
    HOME: home,
    XDG_CONFIG_HOME: path.join(home, '.config'),
    XDG_DATA_HOME: path.join(home, '.local/share'),
    XDG_CACHE_HOME: path.join(home, '.cache'),
    XDG_RUNTIME_DIR: fs.mkdtempSync(path.join(scratch, 'run-')),
    VIGIL_TEST_ROOTS_FILE: path.join(scratch, 'ca.pem'),
    TZ: 'UTC',
  });
  delete process.env.CLAUDE_CONFIG_DIR;
  delete process.env.CODEX_HOME;
}

/**
 * The fake service on loopback, in the helper process `support`, which writes its authority to
 * `scratch`/ca.pem: its address, and its request log on demand.
 */
export async function startService(support, scratch) {
  const child = spawn(support, ['serve', scratch], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const url = (await lines.next()).value;
  if (!/^https:\/\/127\.0\.0\.1:\d+$/.test(url ?? '')) throw new Error(`the fake service said ${url}`);
  return {
    url,
    async requests() {
      child.stdin.write('requests\n');
      return JSON.parse((await lines.next()).value);
    },
    stop: () => child.stdin.end(),
  };
}

/** The program's settings in `home`: the fake service's addresses, and `extra`. */
export function writeSettings(home, serviceUrl, extra = {}) {
  const file = path.join(dataDirOf(home), 'settings.json');
  fs.writeFileSync(
    file,
    JSON.stringify({ dashboard_url: serviceUrl, ingest_url: serviceUrl, autostart_initialized: true, ...extra }),
  );
  return file;
}

/**
 * The state a finished sign-in and consent leave in `home` (a token in the keyring, an account in
 * the settings), and its store filled by the scan program the benchmarks use.
 */
export function signInByHand({ home, serviceUrl, support, scan }) {
  execFileSync(support, ['keyring-put', IDENTIFIER, 'device-1', 'device-token-1']);
  writeSettings(home, serviceUrl, {
    device_id: 'device-1',
    account: { email: 'robin@example.com', name: 'Robin', workspace_id: 'ws-1', workspace_name: 'Journey Workspace' },
    consent_given: true,
    // The store below was filled for this sign-in: another device or token would reset it.
    sent_device: 'device-1',
    sent_token_fingerprint: execFileSync(support, ['token-fingerprint', 'device-token-1'], {
      encoding: 'utf8',
    }).trim(),
  });
  execFileSync(scan, ['--store', dataDirOf(home), '--no-git'], { stdio: ['ignore', 'ignore', 'inherit'] });
}

/** The `vigil` process that the driver process `driverPid` started, or null. */
export function vigilPid(driverPid) {
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === driverPid && stat.includes('(vigil)')) return Number(entry);
    } catch {
      // gone meanwhile
    }
  }
  return null;
}

// Whether a process has ended with every one of its threads. A killed process's main thread is a
// zombie as soon as it is through, while its other threads may still be on their way out; they
// hold the process's files until the last one goes, the single-instance lock among them, and a
// start meanwhile would hand over to the dying instance and end (on a busy machine the collector
// thread, at background priority, can take seconds to get there).
export function exited(pid) {
  try {
    const threads = fs.readdirSync(`/proc/${pid}/task`);
    return threads.length <= 1 && /State:\s+Z/.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
  } catch {
    return true; // reaped
  }
}

/**
 * Starts `vigil` through `driver` and answers its WebDriver session, its process id and `stop`,
 * which closes the window and waits for the program to end: closing the window leaves it in the
 * tray, and the driver ends it, else SIGTERM does.
 */
export async function startVigil(driver, vigil) {
  const session = await driver.open(vigil);
  const pid = await waitFor('the vigil process', () => vigilPid(driver.child.pid));
  return {
    session,
    pid,
    async stop() {
      await session.close().catch(() => {});
      const gone = () => exited(pid);
      try {
        await waitFor('vigil to exit', gone, 5000);
      } catch {
        process.kill(pid, 'SIGTERM');
        await waitFor('vigil to exit after SIGTERM', gone, 30_000);
      }
    },
  };
}
