// Benchmark of the reports panel over a store of many groups (a release test host, not a test): nine
// years of entries over 5,000 tasks, 40 clients, 60 projects and 4 tag sets, the period "all" grouped
// by day. Prints the longest task the page ran while it asked for the report, took it in and drew it,
// and while each tab was opened: the window must never stand still for longer than 100 ms.
//
//   TH_TESTHOST=build/release/testhost/tallyhour_testhost node e2e/reports-groups-bench.mjs --rows 60000
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commandClient, startBrowser, startHost } from './host.mjs';

const binary = process.env.TH_TESTHOST;
if (!binary) {
  console.error('reports-groups-bench: set TH_TESTHOST to a release tallyhour_testhost binary');
  process.exit(2);
}
process.env.TZ = process.env.TZ || 'UTC';
const rowsArg = process.argv.indexOf('--rows');
const ROWS = rowsArg > 0 ? Number(process.argv[rowsArg + 1]) : 60_000;
const TASK_TARGET_MS = 100;
const LOGIN = 'bench';
const PASSWORD = 'bench-pass-1';

const pad = (n) => String(n).padStart(2, '0');

function fixtureCsv(rows) {
  const tagSets = ['', 'design', 'meeting, backend', 'review, ops, backend'];
  const lines = ['Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Tags'];
  const first = Date.UTC(2016, 0, 1);
  const days = Math.round((Date.UTC(2025, 0, 1) - first) / 86_400_000);
  for (let i = 0; i < rows; i++) {
    const day = new Date(first + (i % days) * 86_400_000);
    const minute = 7 * 60 + (Math.floor(i / days) % 600);
    const date = `${day.getUTCFullYear()}-${pad(day.getUTCMonth() + 1)}-${pad(day.getUTCDate())}`;
    const time = (m) => `${pad(Math.floor(m / 60))}:${pad(m % 60)}:00`;
    const project = i % 60;
    lines.push(
      [`Client ${project % 40}`, `Project ${project}`, `Task ${i % 5000}`, '', i % 4 ? 'Yes' : 'No', date, time(minute), date, time(minute + 5 + (i % 40)), `"${tagSets[i % 4]}"`].join(','),
    );
  }
  return lines.join('\n') + '\n';
}

async function main() {
  const host = await startHost(binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const folder = mkdtempSync(join(tmpdir(), 'tallyhour-reports-groups-bench-'));
  try {
    const user = (await invoke('login_online', { login: LOGIN, password: PASSWORD })).user;
    await invoke('save_device_language', { language: 'en' });
    const settings = await invoke('get_settings', { userId: user.id });
    await invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'en', timezone: 'UTC', default_hourly_rate: 50, currency: 'EUR' } });
    const csv = join(folder, 'fixture.csv');
    writeFileSync(csv, fixtureCsv(ROWS));
    await invoke('import_toggl_csv', { userId: user.id, path: csv, mapping: {}, onProgress: { __channel: 1 } });
    const args = { userId: user.id, preset: 'all', startDate: null, endDate: null, clientIds: null, projectIds: null, tagIds: null, memberIds: null, grouping: 'day' };
    const t0 = performance.now();
    const all = await invoke('report_data', args);
    const answerMs = performance.now() - t0;
    console.log(
      `rows ${all.totals.entries}: ${all.by_period.length} days, ${all.by_task.length} tasks, ${all.by_client.length} clients, ${all.by_project.length} projects; ` +
        `report_data ${answerMs.toFixed(0)} ms, ${JSON.stringify(all).length} bytes`,
    );

    const page = await browser.context.newPage();
    page.setDefaultTimeout(120_000);
    await page.addInitScript(() => {
      window.__longest = 0;
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.__longest = Math.max(window.__longest, e.duration);
      }).observe({ type: 'longtask', buffered: true });
    });
    await page.goto(host.url);
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
    await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
    // The panel opens on the period "all" grouped by day.
    const settle = () => page.evaluate(() => new Promise((r) => setTimeout(r, 600)));
    const longest = {};
    const measure = async (what, act) => {
      await settle();
      await page.evaluate(() => (window.__longest = 0));
      await act();
      await settle();
      longest[what] = await page.evaluate(() => window.__longest);
    };
    await measure('opening the reports panel', async () => {
      await page.locator('[data-th-settings] [data-th-tab="reports"]').click();
      await page.waitForFunction((entries) => document.querySelector('[data-th-card="entries"]')?.textContent?.trim() === String(entries), all.totals.entries);
    });
    for (const tab of ['matrix', 'trend', 'clients', 'workload', 'profit', 'periods']) {
      await measure(`the ${tab} tab`, async () => {
        await page.locator(`[data-th-report-tab="${tab}"]`).click();
        await page.locator(`[data-th-tab-body="${tab}"]`).waitFor();
      });
    }
    let worst = 0;
    for (const [what, ms] of Object.entries(longest)) {
      console.log(`longest task, ${what}: ${ms.toFixed(0)} ms`);
      worst = Math.max(worst, ms);
    }
    const met = worst <= TASK_TARGET_MS;
    console.log(`longest task of the reports panel over many groups: ${worst.toFixed(0)} ms (target <= ${TASK_TARGET_MS}) ${met ? 'met' : 'not met'}`);
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`reports-groups-bench: ${error?.stack ?? error}`);
    process.exit(1);
  },
);
