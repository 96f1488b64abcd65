// The test host and the browser of one end-to-end run: a fresh data folder, a fresh profile, loopback only.
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const LISTENING = /^listening (http:\/\/127\.0\.0\.1:\d+\/)$/m;
const START_TIMEOUT_MS = 20_000;
const STOP_TIMEOUT_MS = 5_000;

/**
 * Starts `tallyhour_testhost` over a new data folder, or over `dataFolder` prepared by the caller (which
 * then keeps it); resolves once it printed its address.
 */
export async function startHost(binary, { dataFolder, args = [] } = {}) {
  const dataDir = dataFolder ? null : mkdtempSync(join(tmpdir(), 'tallyhour-e2e-data-'));
  // The host stops when its standard input ends, so it never outlives this process.
  const child = spawn(binary, ['--data-dir', dataFolder ?? join(dataDir, 'data'), '--port', '0', ...args], { stdio: ['pipe', 'pipe', 'pipe'] });
  let output = '';
  let errors = '';
  child.stderr.on('data', (chunk) => (errors += chunk));
  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`test host did not start:\n${errors}`)), START_TIMEOUT_MS);
    child.stdout.on('data', (chunk) => {
      output += chunk;
      const match = LISTENING.exec(output);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`test host exited with ${code}:\n${errors}`));
    });
  });
  const stop = async () => {
    if (child.exitCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.stdin.end();
      child.kill('SIGTERM');
      // A host stuck in a command (a keyring that never answers, say) must not hold the run.
      const killer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(killer);
    }
    if (dataDir) rmSync(dataDir, { recursive: true, force: true });
  };
  return { url, dataDir, stop, errors: () => errors };
}

const SERVER_READY = 'press Ctrl+C to stop\n';

/**
 * The real `tallyhour_server`, run from a copy in a new private folder (it keeps its data beside
 * itself); resolves with its loopback address read from its endpoint file.
 */
export async function startServer(binary) {
  const folder = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-server-'));
  const copy = join(folder, 'tallyhour_server');
  copyFileSync(binary, copy);
  const child = spawn(copy, [], { cwd: folder, stdio: ['ignore', 'ignore', 'pipe'] });
  let errors = '';
  await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`server did not start:\n${errors}`)), START_TIMEOUT_MS);
    child.stderr.on('data', (chunk) => {
      errors += chunk;
      if (errors.includes(SERVER_READY)) {
        clearTimeout(timer);
        resolve();
      }
    });
    child.on('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`server exited with ${code}:\n${errors}`));
    });
  });
  const endpoint = join(folder, 'serverdata', 'endpoint.txt');
  const match = existsSync(endpoint) ? /^http:\/\/127\.0\.0\.1:\d+/m.exec(readFileSync(endpoint, 'utf8')) : null;
  if (!match) {
    child.kill('SIGKILL');
    throw new Error(`server wrote no loopback address:\n${errors}`);
  }
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const killer = setTimeout(() => child.kill('SIGKILL'), STOP_TIMEOUT_MS);
      await exited;
      clearTimeout(killer);
    }
    rmSync(folder, { recursive: true, force: true });
  };
  return { url: match[0], dataDir: join(folder, 'serverdata'), stop, errors: () => errors };
}

/** Calls a command the way the page does; resolves with the value or rejects with the error text. */
export function commandClient(url) {
  return async function invoke(cmd, args = {}) {
    const response = await fetch(new URL('invoke', url), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ cmd, args }),
    });
    const answer = await response.json();
    if (!answer.ok) throw new Error(`${cmd}: ${answer.error}`);
    return answer.value;
  };
}

/** Debian's Chromium with a fresh profile; never a downloaded browser. */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-profile-'));
  const args = [
    '--headless',
    '--disable-gpu',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
  ];
  // Chromium refuses to run as root with its sandbox on.
  if (typeof process.getuid === 'function' && process.getuid() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.TH_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args,
    viewport: { width: 1100, height: 760 },
    timezoneId: process.env.TZ || 'Europe/Berlin',
    locale: 'en-US',
  });
  const stop = async () => {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  };
  return { context, stop };
}

/** Opens links in the running program as a later start of the desktop program hands them over. */
export async function openLinks(url, links) {
  const response = await fetch(new URL('deep-link', url), { method: 'POST', body: JSON.stringify(links) });
  if (!response.ok) throw new Error(`deep-link: ${response.status} ${await response.text()}`);
}

/** Makes a probe of the host answer `answer` from now on (the Windows build's live value), or gives it back. */
export async function standIn(host, cmd, answer) {
  const body = answer === undefined ? { cmd } : { cmd, answer };
  const response = await fetch(new URL('stand-in-probe', host.url), { method: 'POST', body: JSON.stringify(body) });
  if (!response.ok) throw new Error(`stand-in ${cmd}: ${await response.text()}`);
}
