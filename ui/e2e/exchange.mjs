// End-to-end run of the data tools in real Chromium against the real back end: a Toggl CSV imported
// into the personal workspace at once and into a team workspace through the user mapping dialog; a
// backup written from the data tab and restored; references archived, restored and deleted one by
// one and in bulk; an archived entry returned; the danger zone's count dropped by a period change so
// nothing is deleted; the export dialog's chosen columns remembered across a reload and each format's
// file read back. The shell's file dialogs are stood in for at the page's /invoke route (the headless
// host has no window to show them on); every path they answer is a real file the back end writes or
// reads. Screenshots in English and Russian go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:exchange
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
  startBrowser,
  startHost,
  startServer,
  until as untilTrue,
} from './lib/harness.mjs';

const run = createRun('e2e:exchange', { server: true, shotsPrefix: 'tallyhour-e2e-exchange-shots-', clearShots: true });
const files = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-exchange-files-'));

const OWNER = { login: 'ann', password: 'owner-pass-1', fullName: 'Ann Smith', email: 'ann@example.org' };
const MEMBER = { login: 'bob', password: 'member-pass-2', fullName: 'Bob Builder', email: 'bob@example.org' };
const TEAM = 'Crew';
const RU_EXPORT = 'Экспорт';
const TOGGL_HEADER =
  'User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Duration,Tags';

/** As the harness's wait, with a probe that fails (a file not written yet, say) read as not yet. */
const until = (probe, text, timeoutMs) =>
  untilTrue(
    async () => {
      try {
        return await probe();
      } catch {
        return false;
      }
    },
    text,
    timeoutMs,
  );

const pad2 = (n) => String(n).padStart(2, '0');
const isoDate = (date) => `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;

/** A Toggl CSV of the given rows: [user, email, client, project, task, date, start, end, tags]. */
function togglCsv(rows) {
  const lines = rows.map(([user, email, client, project, task, date, start, end, tags]) =>
    [user, email, client, project, task, '', 'Yes', date, start, date, end, '', tags].join(','),
  );
  return `${TOGGL_HEADER}\r\n${lines.join('\r\n')}\r\n`;
}

/** The texts of the first row of a workbook's first sheet, shared or inline strings alike. */
function xlsxHeader(path) {
  const script = `
import re, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
names = z.namelist()
shared = []
if 'xl/sharedStrings.xml' in names:
    for si in re.findall(r'<si>(.*?)</si>', z.read('xl/sharedStrings.xml').decode(), re.S):
        shared.append(''.join(re.findall(r'<t[^>]*>(.*?)</t>', si, re.S)))
sheet = z.read('xl/worksheets/sheet1.xml').decode()
row = re.search(r'<row[^>]*r="1"[^>]*>(.*?)</row>', sheet, re.S).group(1)
out = []
for attrs, body in re.findall(r'<c([^>]*)>(.*?)</c>', row, re.S):
    if 't="s"' in attrs:
        out.append(shared[int(re.search(r'<v>(\\d+)</v>', body).group(1))])
    else:
        out.append(''.join(re.findall(r'<t[^>]*>(.*?)</t>', body, re.S)))
print('\\t'.join(out))
`;
  return execFileSync('python3', ['-c', script, path], { encoding: 'utf8' }).trim().split('\t');
}

const headingOf = (column) => (column[0].toUpperCase() + column.slice(1)).replace('_', ' ');

async function main() {
  const server = await startServer(run.serverBinary);
  const ownerHost = await startHost(run.binary);
  const memberHost = await startHost(run.binary);
  const asOwner = commandClient(ownerHost.url);
  const asMember = commandClient(memberHost.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);

  // The shell's file dialogs: each call takes the next prepared answer (null: the user cancelled).
  const dialogCalls = [];
  const dialogAnswers = [];
  await page.route('**/invoke', async (route) => {
    const body = route.request().postDataJSON();
    if (typeof body?.cmd === 'string' && body.cmd.startsWith('plugin:dialog|')) {
      dialogCalls.push(body);
      const value = dialogAnswers.length > 0 ? dialogAnswers.shift() : null;
      return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
    }
    return route.continue();
  });
  const answerDialog = (path) => dialogAnswers.push(path);
  const lastDialog = () => dialogCalls.at(-1);

  const screenshot = (label) => run.screenshot(page, label, { fullPage: true });
  const step = (label, body) => run.step(label, page, body, { fullPage: true });

  const dialog = page.locator('[data-th-settings]');
  const tab = (id) => dialog.locator(`[data-th-tab="${id}"]`);
  const button = (scope, name) => scope.getByRole('button', { name, exact: true });
  const confirmBox = page.getByRole('alertdialog');
  const textOf = async (locator) => ((await locator.textContent()) ?? '').trim();
  const waitText = async (locator, wanted) => {
    await locator.waitFor();
    await until(async () => (await textOf(locator)) === wanted, `text "${wanted}", have "${await textOf(locator).catch(() => '')}"`);
  };

  async function signIn(person) {
    await page.locator('input[name="login"]').fill(person.login);
    await page.locator('input[name="password"]').fill(person.password);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
  }

  async function openSettings(tabId, label = /^(Settings|Настройки)$/) {
    if (!(await dialog.isVisible())) await page.getByRole('button', { name: label }).first().click();
    await dialog.waitFor();
    await tab(tabId).click();
  }

  async function closeSettings() {
    await dialog.locator('.th-settings-head button').click();
    await dialog.waitFor({ state: 'detached' });
  }

  try {
    const owner = await prepareDevice(asOwner, server.url, OWNER);
    const member = await prepareDevice(asMember, server.url, MEMBER);
    const team = (await asOwner('create_workspace', { name: TEAM, color: '#0ea5e9' })).workspace.id;
    const invite = await asOwner('create_invite', { workspaceId: team, role: 'member' });
    await asMember('join_workspace', { code: invite.code ?? invite.invite?.code });
    const personal = (await asOwner('list_workspaces')).find((w) => w.is_personal);
    await asOwner('set_active_workspace', { workspaceId: personal.id });

    const now = new Date();
    const thisMonth = isoDate(new Date(now.getFullYear(), now.getMonth(), 1));
    const lastMonth = isoDate(new Date(now.getFullYear(), now.getMonth() - 1, 5));
    const count = (preset) => asOwner('count_entries_for_period', { userId: owner.id, preset, startDate: null, endDate: null });
    const entries = () => asOwner('list_time_entries', { userId: owner.id, from: null, to: null, preset: null });

    await page.goto(ownerHost.url);
    await signIn(OWNER);

    await step('a Toggl CSV imports at once in the personal workspace', async () => {
      const csv = join(files, 'personal.csv');
      writeFileSync(
        csv,
        togglCsv([
          ['Ann Smith', 'ann@example.org', 'Acme', 'Website', 'Landing page', thisMonth, '09:00:00', '10:00:00', 'urgent'],
          ['Ann Smith', 'ann@example.org', 'Acme', 'Website', 'Review', thisMonth, '11:00:00', '11:30:00', ''],
          ['Ann Smith', 'ann@example.org', 'Globex', 'Intranet', 'Old notes', lastMonth, '09:00:00', '09:45:00', ''],
          ['Ann Smith', 'ann@example.org', 'Globex', 'Intranet', 'Archive me', thisMonth, '14:00:00', '15:00:00', ''],
        ]),
      );
      await openSettings('data');
      answerDialog(csv);
      await button(dialog, 'Import CSV').click();
      await waitText(
        dialog.locator('[data-th-import-result]'),
        'Imported: 4, skipped: 0; created — clients: 2, projects: 2, tags: 1.',
      );
      check(lastDialog().cmd === 'plugin:dialog|open', 'an open dialog');
      check(JSON.stringify(lastDialog().args.filters) === '[{"name":"CSV","extensions":["csv"]}]', 'the CSV filter');
      check((await page.locator('[data-th-import-map]').count()) === 0, 'no mapping dialog for the personal workspace');
      check((await entries()).length === 4, 'four entries stored');
    });

    const backup = join(files, 'backup.zip');
    let columnsAtBackup = '';
    await step('a backup from the data tab', async () => {
      answerDialog(backup);
      await button(dialog, 'Create backup').click();
      const result = dialog.locator('[data-th-data-result]');
      await result.waitFor();
      const text = await textOf(result);
      check(new RegExp(`^Backup created: ${backup.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')} \\(\\d+\\.\\d\\d MB\\)$`).test(text), text);
      check(lastDialog().cmd === 'plugin:dialog|save', 'a save dialog');
      check(/^Tallyhour-Backup_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d\.zip$/.test(lastDialog().args.defaultPath), lastDialog().args.defaultPath);
      const listing = execFileSync('unzip', ['-Z1', backup], { encoding: 'utf8' }).split('\n');
      for (const name of ['manifest.json', 'tallyhour.db', 'config.json']) check(listing.includes(name), `the archive holds ${name}`);
      columnsAtBackup = JSON.stringify((await asOwner('read_config')).export_columns);
    });

    await step('the credential clean-up answers its count', async () => {
      await button(dialog, 'Clean up stored credentials').click();
      await waitText(dialog.locator('[data-th-cleanup-result]'), 'Removed entries: 0');
    });

    await step('references archived and restored one by one', async () => {
      await tab('refs').click();
      const acme = dialog.locator('[data-th-refs="client"] [data-th-ref="Acme"]');
      await button(acme, 'Archive').click();
      await waitText(dialog.locator('[data-th-refs-result]'), 'Moved to the archive.');
      await acme.getByText('Acme (archived)').waitFor();
      const live = await asOwner('list_clients', { userId: owner.id, includeArchived: false });
      check(!live.some((c) => c.name === 'Acme') && live.some((c) => c.name === 'Globex'), 'Acme left the live list');
      await button(acme, 'Restore').click();
      await waitText(dialog.locator('[data-th-refs-result]'), 'Restored.');
      check((await asOwner('list_clients', { userId: owner.id, includeArchived: false })).some((c) => c.name === 'Acme'), 'Acme is back');
    });

    await step('references archived, restored and deleted in bulk', async () => {
      const bulk = dialog.locator('.th-refs-bulk');
      await button(bulk, 'Delete selected').click();
      await waitText(dialog.locator('[data-th-refs-error]'), 'Nothing selected.');
      check((await confirmBox.count()) === 0, 'nothing asked, nothing sent');

      await dialog.locator('[data-th-refs="client"] [data-th-ref="Globex"] input[type="checkbox"]').check();
      await dialog.locator('[data-th-refs="project"] [data-th-ref="Intranet"] input[type="checkbox"]').check();
      await button(bulk, 'Archive').click();
      await waitText(dialog.locator('[data-th-refs-result]'), 'Moved to the archive.');
      const projects = await asOwner('list_projects', { userId: owner.id, includeArchived: true });
      const clients = await asOwner('list_clients', { userId: owner.id, includeArchived: true });
      check(projects.find((p) => p.name === 'Intranet').archived && clients.find((c) => c.name === 'Globex').archived, 'both archived');
      check(!projects.find((p) => p.name === 'Website').archived, 'an unselected project stays');
      await screenshot('bulk-archived');
      await button(bulk, 'Restore').click();
      await waitText(dialog.locator('[data-th-refs-result]'), 'Restored.');
      check(!(await asOwner('list_clients', { userId: owner.id, includeArchived: true })).find((c) => c.name === 'Globex').archived, 'restored');

      await dialog.locator('[data-th-refs="tag"] [data-th-ref="urgent"] input[type="checkbox"]').check();
      await button(bulk, 'Delete selected').click();
      await confirmBox.getByText('Delete the selected reference items (3)? The action cannot be undone.').waitFor();
      await button(confirmBox, 'Cancel').click();
      // Only the tag is meant: the client and project selections go first.
      await dialog.locator('[data-th-refs="client"] [data-th-ref="Globex"] input[type="checkbox"]').uncheck();
      await dialog.locator('[data-th-refs="project"] [data-th-ref="Intranet"] input[type="checkbox"]').uncheck();
      await button(bulk, 'Delete selected').click();
      await confirmBox.getByText('Delete the selected reference items (1)? The action cannot be undone.').waitFor();
      await button(confirmBox, 'Delete').click();
      await waitText(dialog.locator('[data-th-refs-result]'), 'Deleted.');
      check((await asOwner('list_tags', { userId: owner.id, includeArchived: true })).length === 0, 'the tag is gone');
      check((await asOwner('list_clients', { userId: owner.id, includeArchived: true })).length === 2, 'the clients stay');
      await dialog.locator('[data-th-refs="tag"]').getByText('No tags').waitFor();
    });

    await step('an archived entry returns from the archive tab', async () => {
      const archived = (await entries()).find((e) => e.task === 'Archive me');
      await asOwner('set_entry_archived', { userId: owner.id, entryId: archived.id, archived: true });
      await tab('archive').click();
      const row = dialog.locator('[data-th-archived-entry="Archive me"]');
      await row.waitFor();
      check((await textOf(row)).includes('01:00:00'), 'the duration');
      check((await dialog.locator('[data-th-archived-entry]').count()) === 1, 'only the archived entry');
      await screenshot('archive-tab');
      await button(row, 'Restore from archive').click();
      await waitText(dialog.locator('[data-th-archive-result]'), 'Task restored from the archive.');
      await dialog.locator('[data-th-archive-empty]').waitFor();
      check(!(await entries()).find((e) => e.task === 'Archive me').archived, 'stored as not archived');
    });

    await step('the danger zone: a count never confirms another period', async () => {
      await tab('danger').click();
      const section = dialog.locator('[data-th-delete-period]');
      const deleteButton = section.locator('[data-th-delete-entries]');
      check(await deleteButton.isDisabled(), 'disabled before a count');
      await choose(section.locator('[name="delete_period"]'), 'custom');
      await button(section, 'Count entries').click();
      await waitText(section.locator('[data-th-period-text]'), 'Specify a date range.');
      await choose(section.locator('[name="delete_period"]'), 'this_month');
      await button(section, 'Count entries').click();
      await waitText(deleteButton, 'Delete entries (3)');
      check(!(await deleteButton.isDisabled()), 'enabled after the count');
      await choose(section.locator('[name="delete_period"]'), 'last_month');
      await waitText(deleteButton, 'Delete entries');
      check(await deleteButton.isDisabled(), 'a changed period drops the count');
      await screenshot('count-dropped');
      await choose(section.locator('[name="delete_period"]'), 'this_month');
      check(await deleteButton.isDisabled(), 'returning to the counted period asks for a new count');
      check((await count('this_month')) === 3 && (await count('last_month')) === 1, 'nothing deleted');

      await choose(section.locator('[name="delete_period"]'), 'last_month');
      await button(section, 'Count entries').click();
      await waitText(deleteButton, 'Delete entries (1)');
      await deleteButton.click();
      await confirmBox.getByText('Delete entries for the period (1)? The action syncs and cannot be undone.').waitFor();
      await button(confirmBox, 'Delete').click();
      await waitText(section.locator('[data-th-period-text]'), 'Entries deleted: 1.');
      await waitText(deleteButton, 'Delete entries');
      check((await count('last_month')) === 0 && (await count('this_month')) === 3, 'only the counted period went');
    });

    await step('the danger zone: accounts of an administrator', async () => {
      const accounts = dialog.locator('[data-th-accounts]');
      const self = accounts.locator(`[data-th-account="${OWNER.login}"]`);
      await self.waitFor();
      check((await textOf(self)).includes('you'), 'the signed-in user is marked');
      check((await button(self, 'Delete').count()) === 0, 'no delete button for oneself');
    });

    await step('the info tab', async () => {
      await tab('info').click();
      await waitText(dialog.locator('[data-th-author]'), 'Made by the Tallyhour authors');
      await until(async () => (await textOf(dialog.locator('[data-th-version]'))) !== '', 'the version');
      await dialog.locator('details summary').click();
      check((await textOf(dialog.locator('[data-th-license]'))).includes('MIT'), 'the licence text');
      const buttons = await dialog.locator('[role="tabpanel"] button').allTextContents();
      check(JSON.stringify(buttons.map((b) => b.trim())) === '["Startup diagnostics"]', `only the diagnostics button: ${buttons}`);
      check((await dialog.locator('img[src="/donate-qr.png"]').getAttribute('alt')) === 'Tallyhour emblem', 'the emblem');
    });

    const chosen = ['task', 'duration', 'project', 'client'];
    const exportBox = page.locator('[data-th-export]');
    const xlsx = join(files, 'entries.xlsx');
    await step('the export dialog: chosen columns in their order as XLSX', async () => {
      await closeSettings();
      await page.getByRole('button', { name: 'Export', exact: true }).first().click();
      await exportBox.waitFor();
      await choose(exportBox.locator('[name="export_format"]'), 'xlsx');
      await button(exportBox, 'None').click();
      await button(exportBox, 'Export').click();
      await waitText(exportBox.locator('[data-th-export-error]'), 'Select at least one field.');
      for (const column of ['client', 'task', 'duration', 'project']) await exportBox.locator(`[name="column_${column}"]`).check();
      // Unchecking and checking again moves the column to the end.
      await exportBox.locator('[name="column_client"]').uncheck();
      await exportBox.locator('[name="column_client"]').check();
      answerDialog(xlsx);
      await button(exportBox, 'Export').click();
      await waitText(exportBox.locator('[data-th-export-result] span'), 'Export complete. Entries: 3.');
      check(lastDialog().cmd === 'plugin:dialog|save', 'a save dialog');
      check(/^tallyhour_all_\d{4}-\d\d-\d\d\.xlsx$/.test(lastDialog().args.defaultPath), lastDialog().args.defaultPath);
      check(JSON.stringify(lastDialog().args.filters) === '[{"name":"Excel (XLSX)","extensions":["xlsx"]}]', 'the format filter');
      const header = xlsxHeader(xlsx);
      check(JSON.stringify(header) === JSON.stringify(chosen.map(headingOf)), `the header in the chosen order: ${header}`);
      check(JSON.stringify((await asOwner('read_config')).export_columns) === JSON.stringify(chosen), 'the columns saved');
    });

    await step('after a reload the dialog remembers the choices; PDF and Toggl CSV read back', async () => {
      await until(async () => JSON.parse((await asOwner('read_config')).export_preset || '{}').format === 'xlsx', 'the preset saved');
      await page.reload();
      await signIn(OWNER);
      await page.getByRole('button', { name: 'Export', exact: true }).first().click();
      await exportBox.waitFor();
      await until(async () => (await exportBox.locator('[name="export_format"]').getAttribute('data-value')) === 'xlsx', 'the format remembered');
      for (const column of ['user', 'email', 'client', 'project', 'task', 'description', 'billable', 'payment', 'start_date', 'start_time', 'end_date', 'end_time', 'duration', 'tags']) {
        check((await exportBox.locator(`[name="column_${column}"]`).isChecked()) === chosen.includes(column), `column ${column}`);
      }
      await choose(exportBox.locator('[name="export_format"]'), 'pdf');
      const pdf = join(files, 'entries.pdf');
      answerDialog(pdf);
      await button(exportBox, 'Export').click();
      await waitText(exportBox.locator('[data-th-export-result] span'), 'Export complete. Entries: 3.');
      const text = execFileSync('pdftotext', ['-layout', pdf, '-'], { encoding: 'utf8' });
      const headerLine = text.split('\n').find((line) => line.includes('Task') && line.includes('Duration'));
      check(!!headerLine, 'a header line in the PDF');
      const positions = chosen.map((column) => headerLine.indexOf(headingOf(column)));
      check(positions.every((p, i) => p >= 0 && (i === 0 || p > positions[i - 1])), `the PDF's columns in order: ${headerLine}`);
      for (const task of ['Landing page', 'Review', 'Archive me']) check(text.includes(task), `the PDF lists ${task}`);

      await choose(exportBox.locator('[name="export_format"]'), 'toggl_csv');
      await exportBox.getByText('The Toggl CSV layout has a fixed set of 13 columns.').waitFor();
      const csv = join(files, 'entries.csv');
      answerDialog(csv);
      await button(exportBox, 'Export').click();
      await until(async () => existsSync(csv), 'the CSV written');
      await waitText(exportBox.locator('[data-th-export-result] span'), 'Export complete. Entries: 3.');
      // Every field is quoted; none of these holds a comma or a quote of its own.
      const lines = readFileSync(csv, 'utf8').replace(/^\uFEFF/, '').split(/\r?\n/).filter(Boolean)
        .map((line) => line.split(',').map((field) => field.replace(/^"(.*)"$/, '$1')));
      check(lines[0].join(',') === TOGGL_HEADER, `the Toggl header: ${lines[0]}`);
      check(lines.length === 4 && lines.slice(1).every((row) => row[0] === 'Ann Smith' && row[1] === 'ann@example.org'), 'three rows of Ann');
      check(JSON.stringify((await asOwner('read_config')).export_columns) === JSON.stringify(chosen), 'a Toggl export saves no columns');
      await button(exportBox, 'Close').click();
    });

    // The device's configuration is never synced: after the restore it is the archive's, whatever the
    // sync worker pulls into the restored database afterwards.
    await step('a restore from the data tab brings the backup back', async () => {
      check(JSON.stringify((await asOwner('read_config')).export_columns) !== columnsAtBackup, 'the columns changed since the backup');
      await openSettings('data');
      answerDialog(backup);
      await button(dialog, 'Restore from backup').click();
      await confirmBox.getByText('The current database and settings will be replaced with the archive data. The app will restart.').waitFor();
      await screenshot('restore-confirm');
      await button(confirmBox, 'Restore').click();
      // The host restarts in place on the same port; the page of the old process is then reloaded.
      const restored = async () => JSON.stringify((await asOwner('read_config')).export_columns) === columnsAtBackup;
      await until(restored, 'the restarted host serves the archive', 30_000);
      const kept = readdirSync(join(ownerHost.dataDir, 'data', 'backups'));
      check(kept.some((name) => name.startsWith('tallyhour.pre-restore-')), `a pre-restore copy: ${kept}`);
      await page.reload();
      await signIn(OWNER);
      const clients = await asOwner('list_clients', { userId: owner.id, includeArchived: true });
      check(['Acme', 'Globex'].every((name) => clients.some((c) => c.name === name)), 'the backed-up clients');
    });

    await step('a Toggl CSV into the team workspace goes through the mapping dialog', async () => {
      await asOwner('set_active_workspace', { workspaceId: team });
      await page.reload();
      await signIn(OWNER);
      await until(async () => (await asOwner('list_workspace_members', { workspaceId: team })).length === 2, 'both members listed', 30_000);
      const csv = join(files, 'team.csv');
      writeFileSync(
        csv,
        togglCsv([
          ['bob builder', '', 'Acme', 'Website', 'Bob task', thisMonth, '09:00:00', '10:00:00', ''],
          ['A. Smith', 'ann@example.org', 'Acme', 'Website', 'Ann task', thisMonth, '10:00:00', '11:00:00', ''],
          ['Stranger', 'who@example.org', 'Acme', 'Website', 'Stranger task', thisMonth, '12:00:00', '13:00:00', ''],
        ]),
      );
      await openSettings('data');
      answerDialog(csv);
      await button(dialog, 'Import CSV').click();
      const map = page.locator('[data-th-import-map]');
      await map.waitFor();
      const select = (key) => map.locator(`[data-th-map-row="${key}"] [aria-haspopup="listbox"]`);
      const mapped = (key) => select(key).getAttribute('data-value');
      check((await mapped('bob builder')) === member.id, 'Bob by full name in another case');
      check((await mapped('ann@example.org')) === owner.id, 'Ann by e-mail');
      check((await mapped('who@example.org')) === '__skip__', 'nobody matches: skipped, never me');
      check((await textOf(map.locator('[data-th-map-row="bob builder"] .th-map-sub'))) === '1 row', 'a name without e-mail: the rows alone');
      check((await textOf(map.locator('[data-th-map-row="ann@example.org"] .th-map-sub'))) === 'ann@example.org · 1 row', 'name and e-mail');
      await screenshot('mapping-dialog');
      await button(map, 'Import').click();
      const result = dialog.locator('[data-th-import-result]');
      await result.waitFor();
      check((await textOf(result)).startsWith('Imported: 2, skipped: 1;'), await textOf(result));
      const imported = (await entries()).filter((e) => e.workspace_id === team);
      check(imported.find((e) => e.task === 'Bob task')?.created_by === member.id, 'Bob’s row is Bob’s');
      check(!imported.some((e) => e.task === 'Stranger task'), 'the skipped person’s row stayed out');
    });

    await step('Russian: the mapping dialog again, cancelled, imports nothing', async () => {
      await closeSettings();
      await setLanguage(asOwner, owner.id, 'ru');
      await page.reload();
      await signIn(OWNER);
      await openSettings('data');
      const before = (await entries()).length;
      answerDialog(join(files, 'team.csv'));
      await dialog.locator('[data-th-import] button').click();
      const map = page.locator('[data-th-import-map]');
      await map.waitFor();
      await screenshot('ru-mapping-dialog');
      await button(map, 'Отмена').click();
      await map.waitFor({ state: 'detached' });
      check((await entries()).length === before, 'a cancelled mapping imports nothing');
    });

    for (const id of ['data', 'refs', 'archive', 'danger', 'info']) {
      await step(`Russian: tab ${id}`, async () => {
        await openSettings(id);
        check((await tab(id).getAttribute('aria-selected')) === 'true', `${id} selected`);
        // The support box sits below the fold of the Info tab.
        if (id === 'info') await dialog.locator('[data-th-support-box]').scrollIntoViewIfNeeded();
        await page.waitForTimeout(300);
      });
    }

    await step('Russian: the export dialog', async () => {
      await closeSettings();
      await page.getByRole('button', { name: RU_EXPORT, exact: true }).first().click();
      await exportBox.waitFor();
      await choose(exportBox.locator('[name="export_format"]'), 'xlsx');
      await page.waitForTimeout(200);
    });

    check(pageErrors.length === 0, `no page errors: ${pageErrors.join('\n')}`);
  } finally {
    await browser.stop().catch(() => {});
    await ownerHost.stop().catch(() => {});
    await memberHost.stop().catch(() => {});
    await server.stop().catch(() => {});
    rmSync(files, { recursive: true, force: true });
  }
}

run.finish(main);
