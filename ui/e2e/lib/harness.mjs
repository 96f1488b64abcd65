// What every browser run shares: its binaries and shot folder, checks and waits, steps with screenshots,
// pages that collect script errors, the axe-core audit, and the ending that sets the exit status. The
// processes themselves (test host, server, browser) are started by host.mjs, re-exported here.
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export { commandClient, openLinks, standIn, startBrowser, startHost, startServer } from '../host.mjs';

/** How long one wait of a step may take; a crowded machine needs the margin. */
export const STEP_TIMEOUT_MS = 10_000;
const POLL_MS = 250;

/** Takes `value` in a drop-down: the page's list box (its button opens it, the choice is clicked) or a native select. */
export async function choose(locator, value) {
  if ((await locator.evaluate((node) => node.tagName)) === 'SELECT') return locator.selectOption(value);
  await locator.click();
  await locator.page().locator(`[role="listbox"] [role="option"][data-value="${value}"]`).click();
  await until(async () => (await locator.getAttribute('data-value')) === String(value), `the list box took "${value}"`);
}

export function check(condition, text) {
  if (!condition) throw new Error(`check failed: ${text}`);
}

/** Polls `probe` until it answers truthy; throws "timed out: <text>" after `timeoutMs`. */
export async function until(probe, text, timeoutMs = STEP_TIMEOUT_MS) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    if (await probe()) return;
    if (Date.now() > deadline) throw new Error(`timed out: ${text}`);
    await new Promise((resolve) => setTimeout(resolve, POLL_MS));
  }
}

/** Syncs each device in turn (their command clients) until `locator` finds something. */
export async function syncUntilShown(locator, devices, text, timeoutMs = STEP_TIMEOUT_MS) {
  await until(
    async () => {
      for (const device of devices) await device('sync_now');
      return (await locator.count()) > 0;
    },
    text,
    timeoutMs,
  );
}

/** A new page of the browser with the step timeout, its script errors pushed to `pageErrors`, at `url` if given. */
export async function openPage(browser, pageErrors, url) {
  const page = await browser.context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  page.on('pageerror', (error) => pageErrors.push(String(error)));
  if (url) await page.goto(url);
  return page;
}

/** A loopback port nothing listens on: a server that is "stopped". */
export function closedPort() {
  return new Promise((resolve, reject) => {
    const probe = createServer();
    probe.once('error', reject);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

/** The user's and the device's language (and theme, when given), through the commands. */
export async function setLanguage(invoke, userId, language, theme) {
  const settings = await invoke('get_settings', { userId });
  await invoke('save_settings', { userId, settings: { ...settings, language, ...(theme ? { theme } : {}) } });
  await invoke('save_device_language', { language });
  if (theme) await invoke('save_device_theme', { theme });
}

/** A device with a server address and an account on that server, adopted as the device's user, in English. */
export async function prepareDevice(invoke, url, person) {
  await invoke('save_server_url', { url });
  const user = (await invoke('login_online', { login: person.login, password: person.password })).user;
  await invoke('update_profile', { userId: user.id, login: person.login, fullName: person.fullName, email: person.email, timezone: process.env.TZ });
  await setLanguage(invoke, user.id, 'en');
  return user;
}

/**
 * One run named `name` (as "e2e:team"): reads TH_TESTHOST (and TH_SERVER when `server`), exiting with 2
 * without them; cuts days in a zone with daylight saving unless TZ is set; writes numbered screenshots to
 * TH_E2E_OUT or a new folder named after `shotsPrefix` (with `clearShots`, earlier shots there go first).
 */
export function createRun(name, { server = false, shotsPrefix, clearShots = false } = {}) {
  const binary = process.env.TH_TESTHOST;
  const serverBinary = process.env.TH_SERVER;
  if (!binary || (server && !serverBinary)) {
    const wanted = server
      ? 'TH_TESTHOST to the tallyhour_testhost binary and TH_SERVER to the tallyhour_server binary'
      : 'TH_TESTHOST to the tallyhour_testhost binary';
    console.error(`${name}: set ${wanted}`);
    process.exit(2);
  }
  process.env.TZ = process.env.TZ || 'Europe/Berlin';
  const outDir = process.env.TH_E2E_OUT || mkdtempSync(join(tmpdir(), shotsPrefix ?? `tallyhour-${name.replace(':', '-')}-shots-`));
  mkdirSync(outDir, { recursive: true });
  // Shots of an earlier run would read as this run's.
  if (clearShots) for (const file of readdirSync(outDir)) if (file.endsWith('.png')) rmSync(join(outDir, file));

  let shot = 0;
  let failures = 0;
  let thrown = null; // the error a failed step threw on, told already

  async function screenshot(page, label, { fullPage = false } = {}) {
    shot += 1;
    const path = join(outDir, `${String(shot).padStart(2, '0')}-${label}.png`);
    await page.screenshot({ path, fullPage });
    console.log(`  screenshot ${path}`);
  }

  /**
   * Runs `body` as the step `label` and shoots `page` (a page, or a function giving the current one)
   * after it; a failure is counted, shot as "<label>-failed" and thrown, or with `keepGoing` only
   * counted. `before` runs first inside the step (to calm the page).
   */
  async function step(label, page, body, { keepGoing = false, before, fullPage = false } = {}) {
    const target = () => (typeof page === 'function' ? page() : page);
    process.stdout.write(`step: ${label}\n`);
    try {
      if (before) await before();
      await body();
      await screenshot(target(), label, { fullPage });
    } catch (error) {
      failures += 1;
      console.error(`  FAILED: ${error?.stack ?? error}`);
      if (target()) await screenshot(target(), `${label}-failed`, { fullPage }).catch(() => {});
      if (keepGoing) return;
      thrown = error;
      throw error;
    }
  }

  /** Counts a failure found outside a step (script errors of the pages, say). */
  function fail(text) {
    failures += 1;
    console.error(text);
  }

  /** Runs `main` and exits: 0 when it ended without a failure, else 1 with what failed. */
  function finish(main) {
    main().then(
      () => {
        if (failures > 0) {
          console.error(`${name}: ${failures} failure(s); screenshots in ${outDir}`);
          process.exit(1);
        }
        console.log(`${name}: all steps passed; screenshots in ${outDir}`);
        process.exit(0);
      },
      (error) => {
        if (error !== thrown) console.error(`${name}: ${error?.stack ?? error}`);
        console.error(`${name}: failed; screenshots in ${outDir}`);
        process.exit(1);
      },
    );
  }

  return {
    name,
    binary,
    serverBinary,
    outDir,
    screenshot,
    step,
    fail,
    finish,
    get failures() {
      return failures;
    },
  };
}

let axeSource = null;

/**
 * The serious and critical findings of axe-core on what `page` shows now, one line each: on the whole
 * page, or only inside the elements `within` selects (an open dialog, say). `rules` turns more on by id
 * (axe leaves its experimental ones off).
 */
export async function axeFindings(page, { rules = [], within = null } = {}) {
  axeSource ??= readFileSync(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8');
  if (!(await page.evaluate(() => 'axe' in window))) await page.addScriptTag({ content: axeSource });
  const options = { resultTypes: ['violations'], rules: Object.fromEntries(rules.map((id) => [id, { enabled: true }])) };
  const violations = await page.evaluate(
    async ({ chosen, within }) => (await window.axe.run(within ? { include: [within] } : document, chosen)).violations,
    { chosen: options, within },
  );
  return violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 4).map((n) => `${n.target.join(' ')}${n.any?.[0]?.message ? ` [${n.any[0].message}]` : ''}`).join(' | ')}${v.nodes.length > 4 ? ` and ${v.nodes.length - 4} more` : ''}`);
}
