// Benchmark of the reports panel over many entries (a release test host, not a test): how long the
// panel takes to show a new period, next to the time `report_data` itself takes for that period.
//
//   TH_TESTHOST=build/release/testhost/tallyhour_testhost node e2e/reports-bench.mjs --rows 100000
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commandClient, startBrowser, startHost } from './host.mjs';

const binary = process.env.TH_TESTHOST;
if (!binary) {
  console.error('reports-bench: set TH_TESTHOST to a release tallyhour_testhost binary');
  process.exit(2);
}
process.env.TZ = process.env.TZ || 'Europe/Berlin';
const rowsArg = process.argv.indexOf('--rows');
const ROWS = rowsArg > 0 ? Number(process.argv[rowsArg + 1]) : 100_000;
const ROUNDS = 5;
// The panel waits this long after a change before it asks, so that quick changes make one request.
const REQUEST_DELAY_MS = 250;
const LOGIN = 'bench';
const PASSWORD = 'bench-pass-1';

const pad = (n) => String(n).padStart(2, '0');
const hms = (s) => `${pad(Math.floor(s / 3600))}:${pad(Math.floor((s % 3600) / 60))}:${pad(s % 60)}`;
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

function fixtureCsv(rows) {
  const clients = ['Acme Corp', 'Bolt Industries', 'Northwind', 'Globex'];
  const projects = ['Website', 'Mobile app', 'Audit', 'Retainer', 'Internal', 'Research'];
  const tags = ['design', 'meeting', 'backend', 'review', 'ops'];
  const tasks = Array.from({ length: 40 }, (_, i) => `Task ${i + 1}`);
  const lines = ['Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Tags'];
  const now = new Date();
  // Two calendar years of work up to yesterday, many entries a day.
  const first = new Date(now.getFullYear() - 1, 0, 1);
  const days = Math.max(1, Math.floor((now.getTime() - first.getTime()) / 86_400_000));
  for (let i = 0; i < rows; i++) {
    const day = new Date(first.getFullYear(), first.getMonth(), first.getDate() + (i % days));
    // The k-th entry of a day starts k × 5 minutes after 07:00, so no two rows are the same entry.
    const k = Math.floor(i / days);
    const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 7, k * 5);
    const end = new Date(start.getTime() + (1 + (i % 4)) * 60_000);
    const date = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    const time = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}:00`;
    lines.push([clients[i % 4], projects[i % 6], tasks[i % 40], '', i % 3 ? 'Yes' : 'No', date(start), time(start), date(end), time(end), tags[i % 5]].join(','));
  }
  return lines.join('\n') + '\n';
}

async function main() {
  const host = await startHost(binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const folder = mkdtempSync(join(tmpdir(), 'tallyhour-reports-bench-'));
  try {
    const user = (await invoke('login_online', { login: LOGIN, password: PASSWORD })).user;
    await invoke('save_device_language', { language: 'en' });
    const settings = await invoke('get_settings', { userId: user.id });
    await invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'en', default_hourly_rate: 50, currency: 'EUR' } });
    const csv = join(folder, 'fixture.csv');
    writeFileSync(csv, fixtureCsv(ROWS));
    const started = Date.now();
    await invoke('import_toggl_csv', { userId: user.id, path: csv, mapping: {}, onProgress: { __channel: 1 } });
    const all = await invoke('report_data', { userId: user.id, preset: 'all', startDate: null, endDate: null, clientIds: null, projectIds: null, tagIds: null, memberIds: null, grouping: 'day' });
    console.log(`imported ${all.totals.entries} entries in ${Date.now() - started} ms`);

    const page = await browser.context.newPage();
    page.setDefaultTimeout(120_000);
    await page.goto(host.url);
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
    await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
    await page.locator('[data-th-settings] [data-th-tab="reports"]').click();
    await page.locator('[data-th-card="total"]').waitFor();

    const periods = ['last_year', 'this_year'];
    const expected = {};
    const direct = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const preset of periods) {
        const t0 = performance.now();
        const data = await invoke('report_data', { userId: user.id, preset, startDate: null, endDate: null, clientIds: null, projectIds: null, tagIds: null, memberIds: null, grouping: 'day' });
        direct.push(performance.now() - t0);
        expected[preset] = { total: hms(data.totals.seconds), entries: data.totals.entries };
      }
    }

    const panel = [];
    for (let round = 0; round < ROUNDS; round++) {
      for (const preset of periods) {
        // Timed in the page: from the change of the choice to the cards showing the new figures.
        const ms = await page.evaluate(
          async ([value, total]) => {
            // The period list box is opened first; the time runs from the click on the choice.
            document.querySelector('[data-th-period]').click();
            await new Promise((opened) => requestAnimationFrame(opened));
            return new Promise((resolve) => {
              const card = () => document.querySelector('[data-th-card="total"]')?.textContent;
              const t0 = performance.now();
              document.querySelector(`[role="option"][data-value="${value}"]`).click();
              const observer = new MutationObserver(() => {
                if (card() === total && !document.querySelector('.th-rp-loading')) {
                  observer.disconnect();
                  resolve(performance.now() - t0);
                }
              });
              observer.observe(document.querySelector('[data-th-reports]'), { subtree: true, childList: true, characterData: true });
            });
          },
          [preset, expected[preset].total],
        );
        panel.push(ms);
      }
    }
    const d = median(direct);
    const p = median(panel);
    console.log(`entries per period: ${periods.map((x) => `${x} ${expected[x].entries}`).join(', ')}`);
    console.log(`report_data alone: median ${d.toFixed(0)} ms over ${direct.length} calls`);
    console.log(`panel, change to figures shown: median ${p.toFixed(0)} ms, of which ${REQUEST_DELAY_MS} ms is the panel's wait before asking`);
    console.log(`panel without the wait: ${(p - REQUEST_DELAY_MS).toFixed(0)} ms = ${((p - REQUEST_DELAY_MS) / d).toFixed(2)} × report_data`);
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`reports-bench: ${error?.stack ?? error}`);
    process.exit(1);
  },
);
