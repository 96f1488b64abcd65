// End-to-end run of the reports panel in real Chromium: an owner's desktop with a team member (both
// against the real sync server) and a few hundred entries over two months, several clients, projects
// and tags, all made through the commands. The panel's figures are checked against `report_data`;
// filters, tabs, tables, the calendar, the remembered preset and the three exports are driven in the
// page; a slow first answer never replaces a newer one. Screenshots in English, Russian and a dark
// theme go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:reports
import { existsSync, mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  check,
  choose,
  commandClient,
  createRun,
  openPage,
  prepareDevice,
  setLanguage,
  STEP_TIMEOUT_MS,
  startBrowser,
  startHost,
  startServer,
  until,
} from './lib/harness.mjs';

const run = createRun('e2e:reports', { server: true, shotsPrefix: 'tallyhour-e2e-reports-shots-', clearShots: true });
const filesDir = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-reports-files-'));

const SYNC_TIMEOUT_MS = 60_000;
const OWNER = { login: 'ann', password: 'owner-pass-1', fullName: 'Ann Owner', email: 'ann@example.org' };
const MEMBER = { login: 'bob', password: 'member-pass-2', fullName: 'Bob Member', email: 'bob@example.org' };
const OWNER_ENTRIES = 260;
const MEMBER_ENTRIES = 30;
const DAY_MS = 86_400_000;

/** The same pseudo-random fixture on every run. */
function random(seed) {
  let state = seed >>> 0;
  return () => {
    state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
    return state / 2 ** 32;
  };
}

/** Entries made through the timer commands and moved to their place in the past with the editor's command. */
async function makeEntries(invoke, userId, count, refs, seed) {
  const next = random(seed);
  const pick = (list) => list[Math.floor(next() * list.length)];
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const made = [];
  for (let i = 0; i < count; i++) {
    const project = pick(refs.projects);
    const tagIds = next() < 0.25 ? [] : [pick(refs.tags)];
    if (next() < 0.15) tagIds.push(pick(refs.tags));
    const billable = next() < 0.7;
    const id = await invoke('start_timer', {
      userId, task: pick(refs.tasks), description: null, projectId: project.id, clientRefId: project.client_id,
      tagIds: [...new Set(tagIds)], billable, billableRate: null, billingMode: null, currency: null, continuedFromId: null,
    });
    await invoke('stop_timer', { userId });
    // Spread over the 58 days before today, a quarter of an hour to six hours from 08:00 on.
    const day = new Date(today.getTime() - (1 + Math.floor(next() * 58)) * DAY_MS);
    const start = new Date(day.getFullYear(), day.getMonth(), day.getDate(), 8 + Math.floor(next() * 10), Math.floor(next() * 60));
    const end = new Date(start.getTime() + (15 + Math.floor(next() * 330)) * 60_000);
    made.push({ id: String(id), start, end });
  }
  const entries = await invoke('list_time_entries', { userId, from: null, to: null, preset: 'all' });
  const byId = new Map(entries.map((e) => [e.id, e]));
  for (const { id, start, end } of made) {
    const entry = byId.get(id);
    if (!entry) throw new Error(`entry ${id} not listed`);
    await invoke('update_time_entry', { entry: { ...entry, start_time: start.toISOString(), end_time: end.toISOString() } });
  }
}

async function main() {
  const server = await startServer(run.serverBinary);
  const ownerHost = await startHost(run.binary);
  const memberHost = await startHost(run.binary);
  const asOwner = commandClient(ownerHost.url);
  const asMember = commandClient(memberHost.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  // Tall enough that the settings dialog shows the whole panel in a screenshot.
  await page.setViewportSize({ width: 1100, height: 1300 });

  // The test host has no file dialog: the page's save dialog answers a path in this run's folder,
  // and the first report answer can be held back on demand.
  let savePath = '';
  let holdNextReport = 0;
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (body?.cmd === 'plugin:dialog|save') {
      const name = String(body.args?.defaultPath ?? 'file');
      savePath = join(filesDir, name);
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value: savePath, progress: [] }) });
    }
    if (body?.cmd === 'report_data' && holdNextReport > 0 && body.args?.grouping !== 'day') {
      const wait = holdNextReport;
      holdNextReport = 0;
      await new Promise((resolve) => setTimeout(resolve, wait));
    }
    return route.continue();
  });

  const screenshot = (label) => run.screenshot(page, label, { fullPage: true });
  const step = (label, body) => run.step(label, page, body, { fullPage: true });

  const panel = page.locator('[data-th-reports]');
  const card = (name) => panel.locator(`[data-th-card="${name}"]`);
  const hms = (s) => `${String(Math.floor(s / 3600)).padStart(2, '0')}:${String(Math.floor((s % 3600) / 60)).padStart(2, '0')}:${String(s % 60).padStart(2, '0')}`;
  const loaded = () => page.waitForFunction(() => !document.querySelector('.th-rp-loading'));

  async function openReports() {
    await page.getByRole('button', { name: /^(Settings|Настройки)$/ }).first().click();
    await page.locator('[data-th-settings] [data-th-tab="reports"]').click();
    await card('total').waitFor();
    await loaded();
  }

  /** The cards and the top line must read exactly what `report_data` answers for the same question. */
  // Under the payment: how many of the members' entries are priced at the owner's own default rate.
  const viewerRateNote = (n) =>
    n === 0 ? '' : ` ${n} ${n === 1 ? 'entry of another member is' : 'entries of other members are'} priced at your default rate: others may see another total`;
  async function cardsMatch(args, text) {
    const data = await asOwner('report_data', { userId: owner.id, startDate: null, endDate: null, clientIds: null, projectIds: null, tagIds: null, memberIds: null, grouping: 'day', ...args });
    const want = {
      total: hms(data.totals.seconds),
      entries: String(data.totals.entries),
      // One line per currency as the back end totals them; the one amount when nothing was paid.
      payment: (data.totals.payments.length ? data.totals.payments : [{ amount: data.totals.payment, currency: data.currency }])
        .map((p) => `${p.amount.toFixed(2)} ${p.currency}`.trim())
        .join('') + viewerRateNote(data.totals.viewer_rate_entries ?? 0),
      average: hms(data.workload.length ? Math.round(data.totals.seconds / data.workload.length) : 0),
    };
    await page.waitForFunction(
      ([wanted]) => Object.entries(wanted).every(([k, v]) => document.querySelector(`[data-th-card="${k}"]`)?.textContent === v),
      [want],
      { timeout: STEP_TIMEOUT_MS },
    ).catch(async () => {
      const got = {};
      for (const k of Object.keys(want)) got[k] = await card(k).textContent();
      throw new Error(`cards for ${text}: want ${JSON.stringify(want)}, got ${JSON.stringify(got)}`);
    });
    return data;
  }

  let owner = null;
  try {
    owner = await prepareDevice(asOwner, server.url, OWNER);
    const member = await prepareDevice(asMember, server.url, MEMBER);
    const team = (await asOwner('create_workspace', { name: 'Crew', color: '#0ea5e9' })).workspace.id;
    await asOwner('set_active_workspace', { workspaceId: team });
    const { code } = await asOwner('create_invite', { workspaceId: team, role: 'member' });
    await asMember('join_workspace', { code });
    await asMember('set_active_workspace', { workspaceId: team });

    await step('a team with a few hundred entries over two months', async () => {
      const settings = await asOwner('get_settings', { userId: owner.id });
      await asOwner('save_settings', { userId: owner.id, settings: { ...settings, default_hourly_rate: 40, currency: 'EUR', billing_mode: 'hourly' } });
      const client = async (name, color) => asOwner('create_client', { userId: owner.id, name, color });
      const acme = await client('Acme Corp', '#ef4444');
      const bolt = await client('Bolt Industries', '#22c55e');
      const north = await client('Northwind', '#8b5cf6');
      const project = (name, color, clientId, hourlyRate) =>
        asOwner('create_project', { userId: owner.id, name, color, clientId, billableDefault: true, hourlyRate, budget: null, currency: 'EUR' });
      const projects = [
        await project('Website relaunch', '#3b82f6', acme.id, 80),
        await project('Mobile app', '#f59e0b', acme.id, 95),
        await project('Warehouse audit', '#14b8a6', bolt.id, 60),
        await project('Support retainer', '#ec4899', north.id, null),
        await project('Internal', '#64748b', null, null),
      ];
      const tag = (name, color) => asOwner('create_tag', { userId: owner.id, name, color });
      const tags = [await tag('design', '#06b6d4'), await tag('meeting', '#f97316'), await tag('backend', '#84cc16'), await tag('review', '#6366f1')];
      const tasks = ['Planning', 'Design review', 'API work', 'Client call', 'Bug fixing', 'Documentation', 'Deployment', 'Research'];
      await makeEntries(asOwner, owner.id, OWNER_ENTRIES, { projects, tags: tags.map((t) => t.id), tasks }, 7);
      // The member works on the team's projects from the other desktop; the entries reach the owner by sync.
      // The owner's references reach the member through the server: each desktop syncs until they have.
      await until(async () => {
        await asOwner('sync_now').catch(() => {});
        await asMember('sync_now').catch(() => {});
        return (await asMember('list_projects', { userId: member.id, includeArchived: true })).length === projects.length;
      }, 'the team projects reach the member').catch(() => {});
      const memberProjects = (await asMember('list_projects', { userId: member.id, includeArchived: true }));
      const memberTags = (await asMember('list_tags', { userId: member.id, includeArchived: true })).map((t) => t.id);
      check(memberProjects.length === projects.length, `the member sees the team's projects: ${memberProjects.length}`);
      await makeEntries(asMember, member.id, MEMBER_ENTRIES, { projects: memberProjects, tags: memberTags, tasks }, 11);
      await until(async () => {
        await asMember('sync_now').catch(() => {});
        await asOwner('sync_now').catch(() => {});
        const rows = await asOwner('report_rows', { userId: owner.id, preset: 'all', startDate: null, endDate: null, clientIds: null, projectIds: null, tagIds: null, memberIds: null });
        return rows.filter((r) => r.author_id === member.id).length === MEMBER_ENTRIES;
      }, 'the member\'s entries reach the owner', SYNC_TIMEOUT_MS);
      await page.goto(ownerHost.url);
      await page.locator('input[name="login"]').fill(OWNER.login);
      await page.locator('input[name="password"]').fill(OWNER.password);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
      await openReports();
    });

    let all = null;
    await step('all entries: the cards read what report_data answers', async () => {
      all = await cardsMatch({ preset: 'all' }, 'all');
      check(all.totals.entries === OWNER_ENTRIES + MEMBER_ENTRIES, `every entry counted: ${all.totals.entries}`);
      check(all.by_user.length === 2, 'two authors');
      const line = await panel.locator('[data-th-top-line]').textContent();
      check(line.includes(all.by_client[0].label) && line.includes(all.by_project[0].label), `top line: ${line}`);
      const billable = Math.round((all.totals.billable_seconds * 100) / all.totals.seconds);
      check(line.includes(`${billable}%`), `billable share ${billable}% in: ${line}`);
      const bars = await panel.locator('[data-th-chart="bar"] rect').count();
      check(bars === all.by_period.length, `one bar a day: ${bars} of ${all.by_period.length}`);
    });

    await step('last month by week; the trend and the matrix', async () => {
      await choose(panel.locator('[data-th-period]'), 'last_month');
      await choose(panel.locator('[data-th-grouping]'), 'week');
      const data = await cardsMatch({ preset: 'last_month', grouping: 'week' }, 'last month');
      await until(async () => (await panel.locator('[data-th-chart="bar"] rect').count()) === data.by_period.length, 'a bar a week');
      await panel.locator('[data-th-report-tab="matrix"]').click();
      const rects = await panel.locator('[data-th-chart="bar"] rect').count();
      check(rects === data.matrix_rows.length * data.matrix_series.length, `matrix bars: ${rects}`);
      await panel.locator('[data-th-report-tab="trend"]').click();
      check((await panel.locator('[data-th-chart="line"] circle').count()) === data.workload.length, 'a point a day');
    });

    await step('filters: a client, "no tag" and the member', async () => {
      await choose(panel.locator('[data-th-period]'), 'all');
      await choose(panel.locator('[data-th-grouping]'), 'month');
      await panel.locator('[data-th-filters]').click();
      check((await panel.locator('[data-th-filter="members"]').count()) === 1, 'the member list is offered');
      const acme = (await asOwner('list_clients', { userId: owner.id, includeArchived: true })).find((c) => c.name === 'Acme Corp');
      await panel.locator(`[data-th-filter="clients"] [data-th-filter-id="${acme.id}"]`).check();
      await cardsMatch({ preset: 'all', grouping: 'month', clientIds: [acme.id] }, 'one client');
      await panel.locator('[data-th-filter="tags"] .th-rp-none input').check();
      check((await panel.locator('[data-th-filters]').textContent()).trim() === 'Filters (2)', 'the count holds the client and "No tag"');
      await cardsMatch({ preset: 'all', grouping: 'month', clientIds: [acme.id], tagIds: ['__none__'] }, 'client without tags');
      await panel.locator('[data-th-filter="clients"] [data-th-filter-id]').first().uncheck();
      await panel.locator('[data-th-filter="tags"] .th-rp-none input').uncheck();
      await panel.locator(`[data-th-filter="members"] [data-th-filter-id="${member.id}"]`).check();
      const mine = await cardsMatch({ preset: 'all', grouping: 'month', memberIds: [member.id] }, 'the member');
      check(mine.totals.entries === MEMBER_ENTRIES, 'only the member\'s entries');
      check((await panel.locator('[data-th-filters]').textContent()).trim() === 'Filters', 'members are not counted');
    });

    await step('distribution by member and the profit tables', async () => {
      await panel.locator(`[data-th-filter="members"] [data-th-filter-id="${member.id}"]`).uncheck();
      await cardsMatch({ preset: 'all', grouping: 'month' }, 'all again');
      await panel.locator('[data-th-filters]').click();
      await panel.locator('[data-th-report-tab="clients"]').click();
      await choose(panel.locator('[data-th-pie-dim]'), 'member');
      await panel.locator(`[data-th-legend="${MEMBER.fullName}"]`).waitFor();
      await panel.locator('[data-th-report-tab="profit"]').click();
      const table = panel.locator('[data-th-table="clients"]');
      const labels = async () => table.locator('tbody tr td:first-child').allTextContents();
      check(JSON.stringify(await labels()) === JSON.stringify(all.by_client.map((s) => s.label)), `the back end's order first: ${await labels()} vs ${all.by_client.map((s) => s.label)}`);
      await table.locator('[data-th-sort="label"]').click();
      const sorted = [...all.by_client.map((s) => s.label)].sort((a, b) => a.localeCompare(b, 'en-US'));
      check(JSON.stringify(await labels()) === JSON.stringify(sorted), `sorted by name: ${await labels()}`);
      const money = await table.locator('tbody tr td:nth-child(3)').allTextContents();
      const want = [...all.by_client].sort((a, b) => a.label.localeCompare(b.label, 'en-US')).map((s) => s.payment.toFixed(2));
      check(JSON.stringify(money) === JSON.stringify(want), `payments: ${money}`);
      check((await panel.locator('[data-th-table="users"] tbody tr').count()) === 2, 'profit by user');
    });

    await step('the activity calendar of this year and of one day', async () => {
      await panel.locator('[data-th-report-tab="calendar"]').click();
      const year = await asOwner('report_data', { userId: owner.id, preset: 'this_year', startDate: null, endDate: null, clientIds: null, projectIds: null, tagIds: null, memberIds: null, grouping: 'day' });
      await panel.locator('[data-th-calendar="year"]').waitFor();
      // Only days with hours carry a number in the small months.
      await until(async () => (await panel.locator('[data-th-calendar] .th-cal-square .th-cal-daynum').count()) === year.workload.length, 'a number on every worked day');
      const busiest = year.workload.reduce((a, b) => (b.seconds > a.seconds ? b : a));
      const style = await panel.locator(`[data-th-day="${busiest.label}"]`).getAttribute('style');
      check(style.includes('background: rgb(37, 99, 235)'), `the busiest day is brightest: ${style}`);
      await screenshot('calendar year');
      const day = year.workload[year.workload.length - 1].label;
      await choose(panel.locator('[data-th-cal-period]'), 'custom');
      await panel.locator('[data-th-cal-from]').fill(day);
      await panel.locator('[data-th-cal-to]').fill(day);
      const rows = await asOwner('report_rows', { userId: owner.id, preset: 'custom', startDate: day, endDate: day, clientIds: null, projectIds: null, tagIds: null, memberIds: null });
      await panel.locator('[data-th-calendar="day"]').waitFor();
      await until(async () => (await panel.locator('.th-cal-bar').count()) === rows.length, `a bar per entry of ${day}`);
      await panel.locator('[data-th-calendar] .th-cal-switch button').nth(1).click();
    });

    await step('a slower earlier answer never replaces a newer one', async () => {
      await panel.locator('[data-th-report-tab="periods"]').click();
      holdNextReport = 2500;
      await choose(panel.locator('[data-th-period]'), 'last_month');
      // Past the 250 ms wait, so the held request is under way when the next choice is made.
      await page.waitForTimeout(600);
      check(holdNextReport === 0, 'the first request was held');
      await choose(panel.locator('[data-th-period]'), 'this_year');
      const year = await cardsMatch({ preset: 'this_year', grouping: 'month' }, 'this year');
      await page.waitForTimeout(2600);
      await cardsMatch({ preset: 'this_year', grouping: 'month' }, 'this year after the slow answer');
      check(year.totals.entries > 0, 'the year has entries');
    });

    await step('custom period with one date asks nothing and keeps the report', async () => {
      const before = await card('total').textContent();
      let asked = 0;
      const count = (request) => {
        if (request.url().endsWith('/invoke') && request.postDataJSON()?.cmd === 'report_data' && request.postDataJSON()?.args?.grouping !== 'day') asked += 1;
      };
      page.on('request', count);
      await choose(panel.locator('[data-th-period]'), 'custom');
      await panel.locator('[data-th-from]').fill(all.workload[0].label);
      await page.waitForTimeout(600);
      page.off('request', count);
      check(asked === 0, `no report request: ${asked}`);
      check((await card('total').textContent()) === before, 'the last report stays');
      await panel.locator('[data-th-to]').fill(all.workload[all.workload.length - 1].label);
      await cardsMatch({ preset: 'custom', startDate: all.workload[0].label, endDate: all.workload[all.workload.length - 1].label, grouping: 'month' }, 'custom');
    });

    await step('the preset is remembered across a reload', async () => {
      const last = all.workload[all.workload.length - 1].label;
      await until(async () => JSON.parse((await asOwner('read_config')).report_preset || '{}').endDate === last, 'the preset is saved');
      const stored = JSON.parse((await asOwner('read_config')).report_preset);
      check(stored.grouping === 'month' && stored.reportTab === 'periods' && stored.calPreset === 'custom' && stored.calColorBy === 'project', `stored: ${JSON.stringify(stored)}`);
      await page.reload();
      await page.locator('input[name="login"]').fill(OWNER.login);
      await page.locator('input[name="password"]').fill(OWNER.password);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
      await openReports();
      check((await panel.locator('[data-th-period]').getAttribute('data-value')) === 'custom', 'the period comes back');
      check((await panel.locator('[data-th-grouping]').getAttribute('data-value')) === 'month', 'the grouping comes back');
    });

    await step('exports: XLSX with chosen sections, PDF and Toggl CSV', async () => {
      await panel.locator('[data-th-export="xlsx"]').click();
      const sections = page.locator('[data-th-sections]');
      await sections.waitFor();
      check((await sections.locator('input:checked').count()) === 15, 'all fifteen the workbook holds are ticked');
      for (const ignored of ['chart_trend', 'chart_calendar']) {
        check((await sections.locator(`[data-th-section="${ignored}"]`).count()) === 0, `the workbook does not offer ${ignored}`);
      }
      await sections.locator('[data-th-section="table_detail"]').uncheck();
      await sections.locator('[data-th-sections-export]').click();
      const done = panel.locator('[data-th-export-done]');
      await done.waitFor();
      check((await done.textContent()).includes(`(${all.totals.entries} entries)`), await done.textContent());
      check(savePath.endsWith('tallyhour_report_custom.xlsx') && statSync(savePath).size > 0, `the file ${savePath}`);
      check(readFileSync(savePath).subarray(0, 2).toString() === 'PK', 'an XLSX is a zip');
      await until(async () => JSON.parse((await asOwner('read_config')).report_preset).sections.length === 16, 'the sections are saved after the export');
      await panel.locator('[data-th-export="pdf"]').click();
      await sections.waitFor();
      for (const ignored of ['table_tasks', 'table_detail']) {
        check((await sections.locator(`[data-th-section="${ignored}"]`).count()) === 0, `the PDF does not offer ${ignored}`);
      }
      check((await sections.locator('[data-th-section="chart_calendar"]').count()) === 1, 'the PDF offers its calendar');
      await sections.locator('[data-th-sections-export]').click();
      await done.waitFor();
      await until(async () => savePath.endsWith('.pdf') && existsSync(savePath), 'the PDF is written');
      check(readFileSync(savePath).subarray(0, 5).toString() === '%PDF-', 'a PDF');
      await panel.locator('[data-th-export="csv"]').click();
      await until(async () => savePath.endsWith('.csv') && existsSync(savePath), 'the CSV is written');
      const lines = readFileSync(savePath, 'utf8').trim().split('\n');
      check(lines.length === all.totals.entries + 1, `a line per entry and a header: ${lines.length}`);
    });

    await step('the panel in Russian', async () => {
      await page.locator('[data-th-settings] .th-settings-head button').click();
      await setLanguage(asOwner, owner.id, 'ru', 'light');
      await page.reload();
      await page.locator('input[name="login"]').fill(OWNER.login);
      await page.locator('input[name="password"]').fill(OWNER.password);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
      await page.getByRole('button', { name: 'Настройки' }).first().click();
      await page.locator('[data-th-settings] [data-th-tab="reports"]').click();
      await card('total').waitFor();
      await panel.getByText('Всего времени').waitFor();
      await panel.locator('[data-th-report-tab="clients"]').click();
    });

    await step('the calendar in Russian in a light theme', async () => {
      await panel.locator('[data-th-report-tab="calendar"]').click();
      await choose(panel.locator('[data-th-cal-period]'), 'last_month');
      const now = new Date();
      const last = new Date(now.getFullYear(), now.getMonth() - 1, 1);
      const name = new Intl.DateTimeFormat('ru-RU', { month: 'long' }).format(last);
      await panel.locator('[data-th-calendar="month"] .th-cal-month-title').first().getByText(`${name[0].toUpperCase()}${name.slice(1)} ${last.getFullYear()}`).waitFor();
    });

    await step('a dark theme: the profit tables and the week chart', async () => {
      await page.locator('[data-th-settings] .th-settings-head button').click();
      await setLanguage(asOwner, owner.id, 'en', 'dracula');
      await page.reload();
      await page.locator('input[name="login"]').fill(OWNER.login);
      await page.locator('input[name="password"]').fill(OWNER.password);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
      await openReports();
      await panel.locator('[data-th-report-tab="matrix"]').click();
      await panel.locator('[data-th-chart="bar"]').waitFor();
    });

    check(pageErrors.length === 0, `no script errors in the page: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await ownerHost.stop().catch(() => {});
    await memberHost.stop().catch(() => {});
    await server.stop().catch(() => {});
    rmSync(filesDir, { recursive: true, force: true });
  }
}

run.finish(main);
