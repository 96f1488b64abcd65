// End-to-end run of the window's layout in real Chromium against the real back end behind the test host:
// the "already running" banner leaves the sidebar's foot in the window; a backup's result shows by its
// button, in view; no hint stays over a confirmation; the reports' client matrix runs oldest first like
// the period list, their labels follow the user's date format, and a chart of a few seconds reads in
// seconds. Every step runs even when an earlier one failed; screenshots go to TH_E2E_OUT.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:layout
import { spawn } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, choose, closedPort, commandClient, createRun, openPage, startBrowser, startHost, until } from './lib/harness.mjs';

const run = createRun('e2e:layout', { shotsPrefix: 'tallyhour-e2e-layout-shots-', clearShots: true });
const filesDir = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-layout-files-'));

const LOGIN = 'ann';
const PASSWORD = 'correct-horse';
const DAY_MS = 86_400_000;

/** A second program on the same instance port: it tells the first and ends. */
function secondStart(binary, instancePort) {
  const dir = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-layout-second-'));
  const child = spawn(binary, ['--data-dir', join(dir, 'data'), '--port', '0', '--instance-port', String(instancePort)], { stdio: 'ignore' });
  return new Promise((resolve) => {
    const timer = setTimeout(() => child.kill('SIGKILL'), 15_000);
    child.on('exit', (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
}

async function main() {
  const instancePort = await closedPort();
  const host = await startHost(run.binary, { args: ['--instance-port', String(instancePort)] });
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  await page.setViewportSize({ width: 1100, height: 700 });
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd === 'plugin:dialog|save') {
      const path = join(filesDir, String(body.args?.defaultPath ?? 'file'));
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: path, progress: [] }) });
    }
    return route.continue();
  });
  const screenshot = (label) => run.screenshot(page, label);
  const step = (label, body) => run.step(label, page, body, { keepGoing: true, before: settle });
  async function settle() {
    await page.keyboard.press('Escape').catch(() => {});
    await page.mouse.move(1, 1);
    await page.waitForTimeout(200);
  }
  const button = (name) => page.getByRole('button', { name, exact: true });
  const dialog = page.locator('[data-th-settings]');
  async function openSettings(tabId) {
    if (!(await dialog.isVisible())) await button('Settings').first().click();
    await dialog.locator(`[data-th-tab="${tabId}"]`).click();
  }
  const inWindow = async (locator) => {
    const box = await locator.boundingBox();
    const { height, width } = page.viewportSize();
    return box !== null && box.y >= 0 && box.y + box.height <= height + 0.5 && box.x >= 0 && box.x + box.width <= width + 0.5;
  };

  let user = null;
  try {
    user = (await invoke('login_online', { login: LOGIN, password: PASSWORD })).user;
    await invoke('update_profile', { userId: user.id, login: LOGIN, fullName: user.full_name, email: user.email, timezone: process.env.TZ });
    await invoke('save_device_language', { language: 'en' });
    await invoke('save_settings', {
      userId: user.id,
      settings: { ...(await invoke('get_settings', { userId: user.id })), language: 'en', date_format: 'DD.MM.YYYY', time_format: '24h' },
    });
    // Two short entries a day apart, seconds long each, for a client of their own and none.
    const client = await invoke('create_client', { userId: user.id, name: 'Acme', color: '#22c55e' });
    const today = new Date();
    today.setHours(10, 0, 0, 0);
    const made = [];
    for (const [days, seconds, clientId] of [[2, 5, client.id ?? client], [1, 8, null]]) {
      const id = await invoke('start_timer', {
        userId: user.id, task: `Short ${seconds}`, description: null, projectId: null, clientRefId: clientId, tagIds: [],
        billable: false, billableRate: null, billingMode: null, currency: null, continuedFromId: null,
      });
      await invoke('stop_timer', { userId: user.id });
      const start = new Date(today.getTime() - days * DAY_MS);
      made.push({ id: String(id), start, end: new Date(start.getTime() + seconds * 1000) });
    }
    const listed = await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: 'all' });
    for (const { id, start, end } of made) {
      const entry = listed.find((e) => e.id === id);
      await invoke('update_time_entry', { entry: { ...entry, start_time: start.toISOString(), end_time: end.toISOString() } });
    }
    await page.goto(host.url);
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await button('Sign in').click();
    await page.getByPlaceholder('What are you working on?').waitFor();

    await step('the "already running" banner leaves Sign out in the window', async () => {
      const banner = page.locator('.th-banner-info');
      // A start that raced the first program's guard on a crowded machine is made once more.
      // The banner is looked for while the second program runs: it stays five seconds, and on a
      // busy machine that program can take longer than that to end.
      for (let attempt = 1; ; attempt++) {
        const shown = banner.waitFor({ timeout: 30_000 }).then(() => true, () => false);
        await secondStart(run.binary, instancePort);
        if (await shown) break;
        check(attempt < 3, 'the banner shows after a second start');
      }
      await screenshot('already running banner');
      check(await inWindow(button('Sign out')), 'Sign out is whole in the window under the banner');
      check(await inWindow(page.getByPlaceholder('What are you working on?')), 'the task field is in the window');
      await banner.getByRole('button').click();
    });

    await step('a backup result shows by the backup button, in view', async () => {
      await openSettings('data');
      await button('Create backup').click();
      const result = dialog.locator('[data-th-data-result]');
      await result.waitFor();
      await page.waitForTimeout(300);
      await screenshot('backup result');
      check(await inWindow(result), 'the result is in view');
      const order = await result.evaluate((node) => {
        const section = node.closest('section');
        return section?.querySelector('h3')?.textContent ?? '';
      });
      check(order === 'Backup', `the result stands in the backup section, not in "${order}"`);
    });

    await step('no hint stays over the optimise confirmation', async () => {
      await openSettings('data');
      const optimise = button('Optimise');
      await optimise.hover();
      await page.waitForTimeout(300);
      await optimise.click();
      await page.getByRole('alertdialog').waitFor();
      await page.mouse.move(600, 300);
      await page.waitForTimeout(300);
      await screenshot('optimise confirmation');
      const tipShown = await page.evaluate(() => [...document.querySelectorAll('.th-tooltip')].some((tip) => tip.style.display === 'block'));
      check(!tipShown, 'no tooltip shows over the confirmation');
      await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel', exact: true }).click();
    });

    await step('the reports read in seconds, oldest first, in the user\'s date format', async () => {
      await openSettings('reports');
      const panel = page.locator('[data-th-reports]');
      await panel.locator('[data-th-card="total"]').waitFor();
      await choose(panel.locator('[data-th-period]'), 'all');
      await choose(panel.locator('[data-th-grouping]'), 'day');
      await page.waitForFunction(() => !document.querySelector('.th-rp-loading'));
      await page.waitForTimeout(600);
      const labels = async () => panel.locator('svg text').allTextContents();
      const dd = (date) => `${String(date.getDate()).padStart(2, '0')}.${String(date.getMonth() + 1).padStart(2, '0')}.${date.getFullYear()}`;
      const [older, newer] = made.map((m) => dd(m.start));
      await until(async () => (await labels()).includes(older), `the period chart names ${older}`);
      const periods = await labels();
      check(periods.indexOf(older) < periods.indexOf(newer), `oldest first: ${periods.join(' | ')}`);
      check(!periods.some((t) => /^\d{4}-\d{2}-\d{2}$/.test(t)), 'no ISO label is left');
      const ticks = periods.filter((t) => /^\d+(\.\d+)?$/.test(t));
      check(new Set(ticks).size > 2, `the axis ticks differ: ${ticks.join(' ')}`);
      await screenshot('period chart of seconds');
      await panel.locator('[data-th-report-tab="matrix"]').click();
      await page.waitForTimeout(300);
      const matrix = await labels();
      check(matrix.indexOf(older) >= 0 && matrix.indexOf(older) < matrix.indexOf(newer), `the matrix runs oldest first: ${matrix.join(' | ')}`);
      await screenshot('client matrix');
    });

    for (const theme of ['dracula', 'solarized_light']) {
      await step(`the day filter's list wears the ${theme} theme`, async () => {
        await invoke('save_settings', { userId: user.id, settings: { ...(await invoke('get_settings', { userId: user.id })), theme } });
        await invoke('save_device_theme', { theme });
        await page.reload();
        await page.getByPlaceholder('What are you working on?').waitFor().catch(async () => {
          await page.locator('input[name="password"]').fill(PASSWORD);
          await button('Sign in').click();
          await page.getByPlaceholder('What are you working on?').waitFor();
        });
        const period = page.locator('[name="period"]');
        await period.click();
        const list = page.locator('[role="listbox"]');
        await list.waitFor();
        await page.keyboard.press('ArrowDown');
        await screenshot(`day filter list in ${theme}`);
        const colours = await page.evaluate(() => ({
          list: getComputedStyle(document.querySelector('[role="listbox"]')).backgroundColor,
          field: getComputedStyle(document.querySelector('[name="period"]')).backgroundColor,
        }));
        check(!['rgb(255, 255, 255)', 'rgba(0, 0, 0, 0)'].includes(colours.list), `the list has a ground of the theme, not white: ${colours.list}`);
        check(colours.field !== 'rgb(255, 255, 255)', `the field has a ground of the theme, not white: ${colours.field}`);
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'detached' });
        check((await period.getAttribute('data-value')) === 'week', 'Escape chose nothing');
      });

      await step(`the export dialog's lists wear the ${theme} theme`, async () => {
        await button('Export').first().click();
        const box = page.locator('[data-th-export]');
        await box.waitFor();
        check((await page.locator('select').count()) === 0, 'no native select on the screen');
        await box.locator('[name="export_period"]').click();
        const list = page.locator('[role="listbox"]');
        await list.waitFor();
        await page.keyboard.press('ArrowDown');
        await screenshot(`export period list in ${theme}`);
        // The list floats whole inside the window; the dialog behind it neither scrolls nor clips it.
        const fit = await page.evaluate(() => {
          const list = document.querySelector('[role="listbox"]');
          const at = list.getBoundingClientRect();
          return {
            dialogScroll: document.querySelector('[data-th-export]').scrollTop,
            inside: at.top >= 0 && at.bottom <= window.innerHeight && at.left >= 0 && at.right <= window.innerWidth,
            // As tall as its choices up to 16rem, not squeezed to the dialog's height.
            whole: at.height >= Math.min(256, list.scrollHeight),
            topmost: document.elementFromPoint(at.left + at.width / 2, at.bottom - 4)?.closest('[role="listbox"]') === list,
          };
        });
        check(fit.dialogScroll === 0 && fit.inside && fit.whole && fit.topmost, `the period list shows whole over the dialog: ${JSON.stringify(fit)}`);
        const colours = await page.evaluate(() => ({
          list: getComputedStyle(document.querySelector('[role="listbox"]')).backgroundColor,
          box: getComputedStyle(document.querySelector('[data-th-export]')).backgroundColor,
          field: getComputedStyle(document.querySelector('[name="export_format"]')).backgroundColor,
          inset: `rgb(${getComputedStyle(document.documentElement).getPropertyValue('--c-inset').trim().split(/\s+/).join(', ')})`,
        }));
        check(colours.list === colours.box, `the list has the dialog's ground: ${JSON.stringify(colours)}`);
        check(colours.field === colours.inset, `the format field on the theme's inset: ${JSON.stringify(colours)}`);
        // The first Escape closes the list alone, the second the dialog.
        await page.keyboard.press('Escape');
        await list.waitFor({ state: 'detached' });
        check(await box.isVisible(), 'the dialog stays while its list closes');
        await page.keyboard.press('Escape');
        await box.waitFor({ state: 'detached' });
      });
    }
  } finally {
    for (const error of pageErrors) run.fail(`page error: ${error}`);
    await browser.stop().catch(() => {});
    await host.stop();
  }
}

run.finish(main);
