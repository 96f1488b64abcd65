// Benchmark of the timer screen over a long history (a release test host and Debian's Chromium, not a
// test): how long each filter of the sidebar takes from the click to the list showing its answer, and
// the most memory the page's web process held meanwhile.
//
//   TH_TESTHOST=build/release/testhost/tallyhour_testhost node e2e/page-bench.mjs --rows 200000
import { readdirSync, readFileSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { commandClient, startBrowser, startHost } from './host.mjs';

const binary = process.env.TH_TESTHOST;
if (!binary) {
  console.error('page-bench: set TH_TESTHOST to a release tallyhour_testhost binary');
  process.exit(2);
}
process.env.TZ = process.env.TZ || 'Europe/Berlin';
const rowsArg = process.argv.indexOf('--rows');
const ROWS = rowsArg > 0 ? Number(process.argv[rowsArg + 1]) : 100_000;
const ANSWER_TARGET_MS = 200;
const MEMORY_TARGET_MB = 500;
// A click the list does not answer within this long counts as this long.
const GIVE_UP_MS = Number(process.env.TH_BENCH_GIVE_UP_MS || 120_000);
const LOGIN = 'bench';
const PASSWORD = 'bench-pass-1';

const pad = (n) => String(n).padStart(2, '0');

function fixtureCsv(rows) {
  const clients = ['Acme Corp', 'Bolt Industries', 'Northwind', 'Globex'];
  const projects = ['Website', 'Mobile app', 'Audit', 'Retainer', 'Internal', 'Research'];
  const tags = ['design', 'meeting', 'backend', 'review', 'ops'];
  const lines = ['Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Tags'];
  const now = new Date();
  const first = new Date(now.getFullYear() - 1, 0, 1);
  const days = Math.max(1, Math.floor((now.getTime() - first.getTime()) / 86_400_000));
  for (let i = 0; i < rows; i++) {
    const day = new Date(first.getFullYear(), first.getMonth(), first.getDate() + (i % days));
    const k = Math.floor(i / days);
    const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 7, 0, k * 20);
    const end = new Date(start.getTime() + (1 + (i % 4)) * 15_000);
    const date = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
    const time = (d) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}`;
    lines.push([clients[i % 4], projects[i % 6], `Task ${i % 40}`, '', i % 3 ? 'Yes' : 'No', date(start), time(start), date(end), time(end), tags[i % 5]].join(','));
  }
  return lines.join('\n') + '\n';
}

// The peak resident size of the browser's renderers (the page's web processes), in MB.
function rendererPeakMb(profile) {
  let peak = 0;
  for (const pid of readdirSync('/proc').filter((name) => /^\d+$/.test(name))) {
    try {
      const cmdline = readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      if (!cmdline.includes('--type=renderer')) continue;
      if (profile && !cmdline.includes(profile) && !isChildOfProfile(pid, profile)) continue;
      const match = /VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (match) peak = Math.max(peak, Number(match[1]) / 1024);
    } catch {
      // The process ended meanwhile.
    }
  }
  return peak;
}

function isChildOfProfile(pid, profile) {
  for (let at = pid, hops = 0; at && at !== '1' && hops < 6; hops++) {
    try {
      const status = readFileSync(`/proc/${at}/status`, 'utf8');
      at = /PPid:\s+(\d+)/.exec(status)?.[1];
      if (at && readFileSync(`/proc/${at}/cmdline`, 'utf8').includes(profile)) return true;
    } catch {
      return false;
    }
  }
  return false;
}

async function main() {
  const host = await startHost(binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const folder = mkdtempSync(join(tmpdir(), 'tallyhour-page-bench-'));
  try {
    const user = (await invoke('login_online', { login: LOGIN, password: PASSWORD })).user;
    await invoke('save_device_language', { language: 'en' });
    const settings = await invoke('get_settings', { userId: user.id });
    await invoke('save_settings', { userId: user.id, settings: { ...settings, language: 'en', timezone: process.env.TZ } });
    const csv = join(folder, 'fixture.csv');
    writeFileSync(csv, fixtureCsv(ROWS));
    const started = Date.now();
    const imported = await invoke('import_toggl_csv', { userId: user.id, path: csv, mapping: {}, onProgress: { __channel: 1 } });
    console.log(`imported ${imported.imported ?? ROWS} entries in ${Date.now() - started} ms`);
    // The screen a user with a long history meets: every entry, no filter.
    await invoke('save_ui_state', { userId: user.id, uiState: JSON.stringify({ period_filter: 'all', grouping: 'day' }) });

    const page = await browser.context.newPage();
    page.setDefaultTimeout(GIVE_UP_MS);
    await page.goto(host.url);
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-list-shown]:not([data-th-list-shown="0"])').waitFor();
    console.log(`first list shown: ${await page.locator('[data-th-count]').textContent()}`);
    // The offer to take the computer's zone, when the account has another.
    const offer = page.locator('.th-modal-backdrop button');
    if (await offer.count()) await offer.first().click();

    // One timed click: from the click to the frame after the list shows the answer it asked for.
    const timed = (selector) =>
      page.evaluate(
        async ([target, limit]) => {
          const list = document.querySelector('[data-th-list-shown]');
          const before = Number(list.getAttribute('data-th-list-shown'));
          const t0 = performance.now();
          document.querySelector(target).click();
          await new Promise((resolve) => {
            const done = () => requestAnimationFrame(() => requestAnimationFrame(resolve));
            const observer = new MutationObserver(() => {
              if (Number(list.getAttribute('data-th-list-shown')) > before) {
                observer.disconnect();
                done();
              }
            });
            observer.observe(list, { attributes: true });
            setTimeout(resolve, limit);
          });
          return performance.now() - t0;
        },
        [selector, GIVE_UP_MS],
      );
    const choose = async (name, value) => {
      await page.locator(`[name="${name}"]`).first().click();
      return timed(`[role="option"][data-value="${value}"]`);
    };

    const clientsAll = '[data-th-filter="clients"] .th-mini';
    const firstClient = '[data-th-filter="clients"] .th-filter-line button.th-filter-row';
    const firstProject = '[data-th-filter="projects"] .th-filter-line button.th-filter-row';
    const firstTag = '[data-th-filter="tags"] .th-chip:nth-of-type(2)';
    const steps = [
      ['clients: All', () => timed(clientsAll)],
      ['clients: All again (none)', () => timed(clientsAll)],
      ['one client', () => timed(firstClient)],
      ['one project', () => timed(firstProject)],
      ['one tag', () => timed(firstTag)],
      ['tag off', () => timed(firstTag)],
      ['project off', () => timed(firstProject)],
      ['client off', () => timed(firstClient)],
      ['grouping by week', () => choose('grouping', 'week')],
      ['grouping by month', () => choose('grouping', 'month')],
      ['grouping by day', () => choose('grouping', 'day')],
      ['period this year', () => choose('period', 'year')],
      ['period last month', () => choose('period', 'last_month')],
      ['period all entries', () => choose('period', 'all')],
      ['archived tasks on', () => timed('.th-side-check:nth-of-type(4) input')],
      ['archived tasks off', () => timed('.th-side-check:nth-of-type(4) input')],
    ];
    // The store's own share: the command alone, for each grouping.
    const query = { userId: user.id, preset: 'all', from: null, to: null, clientIds: [], projectIds: [], tagIds: [], memberIds: [], archived: false, timeZone: process.env.TZ, offset: 0, limit: 60, focusEntryId: null };
    for (const grouping of ['day', 'week', 'month', 'day']) {
      const t0 = performance.now();
      await invoke('list_entry_view', { ...query, grouping });
      console.log(`list_entry_view alone, by ${grouping}: ${(performance.now() - t0).toFixed(0)} ms`);
    }
    let worst = 0;
    for (const [label, run] of steps) {
      const ms = await run();
      worst = Math.max(worst, ms);
      console.log(`${label}: ${ms.toFixed(0)} ms, ${await page.locator('[data-th-count]').textContent()}`);
    }
    // A scroll through the list draws other rows and asks for other pages.
    const scrollStart = performance.now();
    for (let i = 0; i < 20; i++) {
      await page.evaluate(() => {
        const list = document.querySelector('.th-list-scroll');
        list.scrollTop += list.clientHeight * 3;
      });
      await page.waitForTimeout(50);
    }
    await page.waitForFunction(() => document.querySelectorAll('[data-th-slot]').length > 0);
    console.log(`scrolled 60 screens in ${(performance.now() - scrollStart).toFixed(0)} ms, rows drawn: ${await page.locator('[data-th-slot]').count()}`);

    const peak = rendererPeakMb(browser.profile);
    console.log(`worst filter answer: ${worst.toFixed(0)} ms (target <= ${ANSWER_TARGET_MS} ms) ${worst <= ANSWER_TARGET_MS ? 'met' : 'not met'}`);
    console.log(`web process peak: ${peak.toFixed(0)} MB (target <= ${MEMORY_TARGET_MB} MB) ${peak <= MEMORY_TARGET_MB ? 'met' : 'not met'}`);
  } catch (error) {
    if (process.env.TH_BENCH_SHOT) await browser.context.pages().at(-1)?.screenshot({ path: process.env.TH_BENCH_SHOT }).catch(() => {});
    throw error;
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
    rmSync(folder, { recursive: true, force: true });
  }
}

main().then(
  () => process.exit(0),
  (error) => {
    console.error(`page-bench: ${error?.stack ?? error}`);
    process.exit(1);
  },
);
