// The sidebar's filters and the export dialog's saved filter in real Chromium against the real back end
// behind the test host: a reference made in the sidebar turns no filter on, an import's new project joins
// an "All" filter, a project made while the client filter holds a client shows that client and may take
// another, projects of one name are told apart by their client, a filtered list says so, and the export
// keeps a saved filter on a client archived since.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:filters
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, choose, commandClient, createRun, openPage, setLanguage, startBrowser, startHost, until } from './lib/harness.mjs';

const run = createRun('e2e:filters');
const LOGIN = 'fay';
const PASSWORD = 'filters-pass-1';

const pad2 = (n) => String(n).padStart(2, '0');
const today = (() => {
  const d = new Date();
  return `${d.getFullYear()}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
})();

async function main() {
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  const files = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-filters-'));
  // Each step is told on its own, so one fault does not hide the next.
  const step = (label, body) => run.step(label, page, body, { keepGoing: true });

  // The shell's file dialogs answer the prepared paths.
  const dialogAnswers = [];
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (typeof body?.cmd === 'string' && body.cmd.startsWith('plugin:dialog|')) {
      const value = dialogAnswers.length > 0 ? dialogAnswers.shift() : null;
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
    }
    return route.continue();
  });

  const section = (id) => page.locator(`[data-th-filter="${id}"]`);
  const header = async (id) => ((await section(id).locator('[data-th-section-label]').textContent()) ?? '').trim();
  const addButton = (id) => section(id).locator('[data-th-section-actions] button').last();
  const allButton = (id) => section(id).locator('[data-th-section-actions] .th-mini');
  const count = async () => ((await page.locator('[data-th-count]').textContent()) ?? '').trim();
  const settingsBox = page.locator('[data-th-settings]');

  try {
    const user = (await invoke('login_online', { login: LOGIN, password: PASSWORD })).user;
    await setLanguage(invoke, user.id, 'en');
    await page.goto(host.url);
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
    const offer = page.locator('.th-modal-backdrop button');
    if (await offer.count()) await offer.first().click();

    await step('a client made with the sidebar turns no filter on', async () => {
      await page.getByPlaceholder('What are you working on?').fill('Running without client');
      await page.locator('button.th-start').click();
      await page.locator('[data-th-elapsed]').waitFor();
      const running = await invoke('get_running_timer', { userId: user.id });
      await page.locator(`[data-entry-id="${running.id}"]`).waitFor();
      await addButton('clients').click();
      await page.locator('.th-create-row input').fill('Fresh client');
      await page.locator('.th-create-row input').press('Enter');
      await until(async () => (await header('clients')) === 'Filter: clients (0/1 chosen)', `the client list holds it unfiltered (${await header('clients')})`);
      await page.waitForTimeout(300);
      check((await page.locator(`[data-entry-id="${running.id}"]`).count()) === 1, 'the running timer without a client stays in the list');
      check((await page.locator('[data-th-filtered]').count()) === 0, 'no filter is on');
      await page.locator('button.th-stop').click();
      await page.locator('button.th-start').waitFor();
    });

    await step('a filtered list says so, and an import joins its new project to an All filter', async () => {
      await addButton('projects').click();
      await page.locator('.th-create-row input').fill('Site');
      await page.locator('.th-create-row input').press('Enter');
      await until(async () => (await header('projects')) === 'Filter: projects (0/1 chosen)', 'the project is listed');
      await allButton('projects').click();
      await until(async () => (await header('projects')) === 'Filter: projects (1/1 chosen)', 'All took the project');
      // The note shows as the filter goes on; its figures follow when the filtered answer comes.
      await until(
        async () => ((await page.locator('[data-th-filtered]').textContent({ timeout: 1000 }).catch(() => '')) ?? '').includes('0 of 1'),
        'the summary says what the filter leaves out',
      );

      const csv = join(files, 'import.csv');
      writeFileSync(
        csv,
        'Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Tags\r\n' +
          `Fresh client,Imported,Imported one,,No,${today},06:00:00,${today},06:30:00,\r\n` +
          `Fresh client,Imported,Imported two,,No,${today},07:00:00,${today},07:30:00,\r\n`,
      );
      await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
      await settingsBox.locator('[data-th-tab="data"]').click();
      dialogAnswers.push(csv);
      await settingsBox.getByRole('button', { name: 'Import CSV', exact: true }).click();
      await settingsBox.locator('[data-th-import-result]').waitFor();
      await settingsBox.locator('.th-settings-head button').click();
      await settingsBox.waitFor({ state: 'detached' });
      await until(async () => (await header('projects')) === 'Filter: projects (2/2 chosen)', `the imported project joined the All filter (${await header('projects')})`);
      await until(async () => (await count()) === '2 entries', `the imported entries are shown (${await count()})`);
      await page.locator('[data-th-clear-filters]').click();
      await until(async () => (await count()) === '3 entries', 'Show all clears the filters');
    });

    await step('a project made while a client is filtered shows that client and may take another', async () => {
      const fresh = (await invoke('list_clients', { userId: user.id, includeArchived: false })).find((c) => c.name === 'Fresh client');
      await section('clients').locator('button.th-filter-row', { hasText: 'Fresh client' }).click();
      await addButton('projects').click();
      const chooser = page.locator('[name="new-project-client"]');
      await chooser.waitFor();
      check((await chooser.getAttribute('data-value')) === fresh.id, 'the filtered client is offered, in sight');
      await page.locator('.th-create-row input').fill('Site');
      await page.locator('.th-create-row input').press('Enter');
      await until(async () => (await section('projects').locator('button.th-filter-row', { hasText: 'Site' }).count()) === 2, 'two projects named Site');
      const sites = (await invoke('list_projects', { userId: user.id, includeArchived: false })).filter((p) => p.name === 'Site');
      check(sites.some((p) => p.client_id === fresh.id) && sites.some((p) => !p.client_id), 'one Site of the client, one without');
      const details = await section('projects').locator('[data-th-detail]').allTextContents();
      check(details.includes('Fresh client'), `the repeated name shows its client (${JSON.stringify(details)})`);

      // The choice can be changed before the project is made.
      await addButton('projects').click();
      await choose(page.locator('[name="new-project-client"]'), '');
      await page.locator('.th-create-row input').fill('Loose');
      await page.locator('.th-create-row input').press('Enter');
      await until(async () => (await section('projects').locator('button.th-filter-row', { hasText: 'Loose' }).count()) === 1, 'Loose is listed');
      const loose = (await invoke('list_projects', { userId: user.id, includeArchived: false })).find((p) => p.name === 'Loose');
      check(loose && !loose.client_id, 'the project takes no client when none is chosen');
    });

    await step('the export keeps a saved filter on a client archived since', async () => {
      const old = await invoke('create_client', { userId: user.id, name: 'Old client', color: null });
      await invoke('start_timer', { userId: user.id, task: 'For the old client', description: null, projectId: null, clientRefId: old.id, tagIds: [], billable: false, billableRate: null, billingMode: null, currency: null, continuedFromId: null });
      await invoke('stop_timer', { userId: user.id });
      await invoke('update_client', { userId: user.id, client: { ...old, archived: true } });
      await invoke('save_export_preset', { preset: JSON.stringify({ format: 'toggl_csv', preset: 'all', startDate: '', endDate: '', clients: [old.id], projects: [], tags: [], members: [] }) });
      // The session's lists leave the archived client out.
      await page.reload();
      await page.locator('input[name="login"]').fill(LOGIN);
      await page.locator('input[name="password"]').fill(PASSWORD);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
      await page.getByRole('button', { name: 'Export', exact: true }).first().click();
      const box = page.locator('[data-th-export]');
      await box.waitFor();
      const out = join(files, 'export.csv');
      dialogAnswers.push(out);
      await box.getByRole('button', { name: 'Export', exact: true }).last().click();
      await box.locator('[data-th-export-result]').waitFor();
      const lines = readFileSync(out, 'utf8').trim().split(/\r?\n/);
      check(lines.length === 2 && lines[1].includes('For the old client'), `only the archived client's entry is exported (${lines.length - 1} rows)`);
    });

    check(pageErrors.length === 0, `no script errors: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
    rmSync(files, { recursive: true, force: true });
  }
}

run.finish(main);
