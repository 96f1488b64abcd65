// Every write a dialog or a settings tab makes, read back from the store: one table of cases, each
// opening its dialog or tab in real Chromium, typing or choosing what a person would, and asking the
// back end through the test host's commands whether the value is there. The page's own state is never
// the witness; after the last case the page is reloaded and every case whose value lasts is asked again.
// The mapping of a Toggl import needs a team workspace: that case runs on a second host signed in to
// the real server; the first-run wizard runs on a third, new one. The shell's file dialogs are stood
// in for at the page's /invoke route. The team's own writes are read back from the server by
// team-writes.mjs.
// Screenshots go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:writes
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, choose, closedPort, commandClient, createRun, openPage, prepareDevice, startBrowser, startHost, startServer, until } from './lib/harness.mjs';

const run = createRun('e2e:writes', { server: true, shotsPrefix: 'tallyhour-e2e-writes-shots-', clearShots: true });
const files = mkdtempSync(join(tmpdir(), 'tallyhour-e2e-writes-files-'));

const LOGIN = 'ann';
const FIRST_PASSWORD = 'correct-horse';
const OTHER = { login: 'bob', password: 'bob-password-1' };
const OWNER = { login: 'cat', password: 'owner-pass-1', fullName: 'Cat Owner', email: 'cat@example.org' };

const pad2 = (n) => String(n).padStart(2, '0');
const isoDate = (date) => `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;

async function main() {
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  let server = null;
  let teamHost = null;
  let wizardHost = null;

  // The shell's file dialogs: each call takes the next prepared answer (null: the person cancelled).
  const dialogAnswers = [];
  const standInDialogs = (target) =>
    target.route('**/invoke', async (route) => {
      const body = route.request().postDataJSON();
      if (typeof body?.cmd === 'string' && body.cmd.startsWith('plugin:dialog|')) {
        const value = dialogAnswers.length > 0 ? dialogAnswers.shift() : null;
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: true, value }) });
      }
      return route.continue();
    });
  await standInDialogs(page);

  const settings = page.locator('[data-th-settings]');
  const field = (name) => settings.locator(`[name="${name}"]`);
  const save = settings.locator('[data-th-settings-save]');
  const confirmBox = page.getByRole('alertdialog');
  const button = (scope, name) => scope.getByRole('button', { name, exact: true });
  const textOf = async (locator) => ((await locator.textContent()) ?? '').trim();
  const waitText = (locator, wanted) =>
    until(async () => (await locator.count()) > 0 && (await textOf(locator.first())) === wanted, `the text "${wanted}"`);

  let password = FIRST_PASSWORD;
  async function signIn() {
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(password);
    await page.locator('input[name="password"]').press('Enter');
    await page.getByPlaceholder('What are you working on?').waitFor();
  }
  async function openSettings(tab) {
    if (!(await settings.isVisible())) await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
    await settings.waitFor();
    await settings.locator(`[data-th-tab="${tab}"]`).click();
  }
  async function closeSettings() {
    if (!(await settings.isVisible())) return;
    await settings.locator('.th-settings-head button').click();
    await settings.waitFor({ state: 'detached' });
  }
  async function saveForm() {
    await save.click();
    await waitText(settings.locator('[data-th-settings-message]'), 'Saved');
  }
  async function rowMenu(task, item, { stack = false } = {}) {
    await closeSettings();
    const row = page.locator(stack ? '.th-entry.th-stack' : '.th-entry:not(.th-stack)', { hasText: task }).first();
    await row.click({ button: 'right' });
    await page.locator('.th-entry-menu [role="menuitem"]', { hasText: item }).click();
  }
  async function sidebarLine(section, name) {
    await closeSettings();
    return page.locator(`[data-th-filter="${section}"] .th-filter-line`, { hasText: name }).first();
  }
  // The reference selector of a dialog: a project and a tag by their names.
  async function pickReferences(scope, { project, tag }) {
    if (project) {
      await scope.locator('[data-th-sel="project"]').click();
      await page.locator('.th-sel-panel .th-row-main', { hasText: project }).click();
    }
    if (tag) {
      await scope.locator('[data-th-sel="tags"]').click();
      await page.locator('.th-sel-panel').getByText(tag, { exact: true }).click();
      await page.keyboard.press('Escape');
    }
  }

  try {
    // The device's account, its references and entries, all through the commands.
    const user = (await invoke('login_online', { login: LOGIN, password })).user;
    await invoke('update_profile', { userId: user.id, login: LOGIN, fullName: 'Ann Example', email: 'ann@example.org', timezone: process.env.TZ });
    await invoke('save_device_language', { language: 'en' });
    await invoke('save_settings', { userId: user.id, settings: { ...(await invoke('get_settings', { userId: user.id })), language: 'en' } });
    const made = {};
    for (const name of ['Acme', 'Globex', 'Initech', 'Umbrella']) made[name] = (await invoke('create_client', { userId: user.id, name, color: '#fde047' })).id;
    for (const name of ['Website', 'Old site', 'Intranet', 'Legacy', 'Studio']) {
      const project = { userId: user.id, name, color: '#1e3a8a', clientId: null, billableDefault: false, hourlyRate: null, budget: null, currency: null };
      made[name] = (await invoke('create_project', project)).id;
    }
    for (const name of ['review', 'stale', 'later', 'obsolete', 'urgent']) made[name] = (await invoke('create_tag', { userId: user.id, name, color: '#64748b' })).id;
    const timer = (task) => ({
      userId: user.id, task, description: null, projectId: null, clientRefId: null, tagIds: [],
      billable: false, billableRate: null, billingMode: null, currency: null, continuedFromId: null,
    });
    for (const task of ['Design', 'Design', 'Design', 'Call', 'Notes', 'Filed away', 'Scratch', 'Scratch', 'Typo']) {
      await invoke('start_timer', timer(task));
      await invoke('stop_timer', { userId: user.id });
    }
    const entries = () => invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: 'all' });
    const entry = async (task) => (await entries()).find((e) => e.task === task);
    const designIds = (await entries()).filter((e) => e.task === 'Design').map((e) => e.id);
    const personal = (await invoke('list_workspaces')).find((w) => w.is_personal).id;
    // Another account on the device for the danger tab, made when its cases come (automatic sign-in wants one account).
    let other = null;
    await invoke('set_entry_archived', { userId: user.id, entryId: (await entry('Filed away')).id, archived: true });
    // One entry of last month for the danger zone's period delete.
    const now = new Date();
    await invoke('start_timer', timer('Last month'));
    await invoke('stop_timer', { userId: user.id });
    const old = await entry('Last month');
    const monthAgo = new Date(now.getFullYear(), now.getMonth() - 1, 10, 9, 0, 0);
    await invoke('update_time_entry', { entry: { ...old, start_time: monthAgo.toISOString(), end_time: new Date(monthAgo.getTime() + 3_600_000).toISOString() } });

    const client = async (id) => (await invoke('list_clients', { userId: user.id, includeArchived: true })).find((c) => c.id === id);
    const project = async (id) => (await invoke('list_projects', { userId: user.id, includeArchived: true })).find((p) => p.id === id);
    const tag = async (id) => (await invoke('list_tags', { userId: user.id, includeArchived: true })).find((t) => t.id === id);
    const clients = () => invoke('list_clients', { userId: user.id, includeArchived: true });
    const projects = () => invoke('list_projects', { userId: user.id, includeArchived: true });
    const tags = () => invoke('list_tags', { userId: user.id, includeArchived: true });
    const userSettings = () => invoke('get_settings', { userId: user.id });
    const config = () => invoke('read_config');
    const me = async () => (await invoke('list_device_users')).find((u) => u.id === user.id);
    const auth = () => invoke('auth_status', { userId: user.id });
    const account = async (id) => (await invoke('list_device_users')).find((u) => u.id === id);
    const rules = () => invoke('list_tracking_rules', { userId: user.id });
    const ignored = () => invoke('list_tracking_ignored', { userId: user.id });
    const queue = () => invoke('sync_queue_info', { userId: user.id });
    // A sign-in of another account through the commands is followed by this account's again.
    const signsIn = async (login, secret) => {
      const ok = await invoke('login_online', { login, password: secret }).then(() => true, () => false);
      if (login !== LOGIN) await invoke('login_online', { login: LOGIN, password });
      return ok;
    };
    const stopped = `http://127.0.0.1:${await closedPort()}`;

    await page.goto(host.url);
    await signIn();

    /**
     * One write each: `act` opens the dialog or tab and does what a person does; `stored` asks the store
     * and answers true once the write is there. `lasting: false` for a value a later case changes again.
     */
    const discarded = { id: null };
    const cases = [
      {
        name: 'reference dialog: a client renamed',
        act: async () => {
          await (await sidebarLine('clients', 'Acme')).getByRole('button', { name: 'Edit', exact: true }).click();
          const dialog = page.locator('.th-ref-dialog');
          await dialog.locator('input.th-input').first().fill('Acme Corp');
          await button(dialog, 'Save').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => (await client(made.Acme))?.name === 'Acme Corp',
      },
      {
        name: 'reference dialog: a project renamed, with a client and a budget',
        act: async () => {
          await (await sidebarLine('projects', 'Website')).getByRole('button', { name: 'Edit', exact: true }).click();
          const dialog = page.locator('.th-ref-dialog');
          await dialog.locator('input.th-input').first().fill('Website 2');
          await choose(dialog.locator('[name="ref_client"]'), made.Initech);
          await dialog.locator('input[inputmode="decimal"]').fill('500');
          await button(dialog, 'Save').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => {
          const stored = await project(made.Website);
          return stored?.name === 'Website 2' && stored.budget === 500 && stored.client_id === made.Initech;
        },
      },
      {
        name: "reference dialog: a tag renamed from its chip's menu",
        act: async () => {
          await closeSettings();
          await page.locator('[data-th-filter="tags"] .th-chip', { hasText: 'review' }).click({ button: 'right' });
          await page.locator('.th-tag-menu').getByText('Edit', { exact: true }).click();
          const dialog = page.locator('.th-ref-dialog');
          await dialog.locator('input.th-input').first().fill('reviewed');
          await dialog.locator('input[type="checkbox"]').check();
          await button(dialog, 'Save').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => {
          const stored = await tag(made.review);
          return stored?.name === 'reviewed' && stored.archived === true;
        },
      },
      ...[
        ['client', 'clients', 'Globex', client],
        ['project', 'projects', 'Old site', project],
      ].map(([kind, section, name, read]) => ({
        name: `delete confirmation: a ${kind} deleted from the sidebar`,
        act: async () => {
          await (await sidebarLine(section, name)).getByRole('button', { name: 'Delete', exact: true }).click();
          await button(confirmBox, 'Delete').click();
          await confirmBox.waitFor({ state: 'detached' });
        },
        stored: async () => (await read(made[name])) === undefined,
      })),
      {
        name: "delete confirmation: a tag deleted from its chip's menu",
        act: async () => {
          await closeSettings();
          await page.locator('[data-th-filter="tags"] .th-chip', { hasText: 'stale' }).click({ button: 'right' });
          await page.locator('.th-tag-menu').getByText('Delete', { exact: true }).click();
          await button(confirmBox, 'Delete').click();
          await confirmBox.waitFor({ state: 'detached' });
        },
        stored: async () => (await tag(made.stale)) === undefined,
      },
      {
        name: 'rename dialog: an entry renamed',
        act: async () => {
          await rowMenu('Call', 'Rename');
          const input = page.locator('.th-rename input');
          await input.fill('Client call');
          await input.press('Enter');
          await page.locator('.th-rename').waitFor({ state: 'detached' });
        },
        stored: async () => (await entries()).some((e) => e.task === 'Client call') && !(await entries()).some((e) => e.task === 'Call'),
      },
      {
        name: 'stack dialog: a project and a tag on every entry of a stack',
        act: async () => {
          await rowMenu('Design', 'Edit details…', { stack: true });
          const dialog = page.locator('.th-modal-box.th-stack');
          await pickReferences(dialog, { project: 'Studio', tag: 'urgent' });
          await button(dialog, 'Apply').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => {
          const designs = (await entries()).filter((e) => designIds.includes(e.id));
          return designs.length === 3 && designs.every((e) => e.project_id === made.Studio && (e.tags ?? []).includes(made.urgent));
        },
      },
      {
        name: 'rename dialog: every entry of a stack renamed',
        act: async () => {
          await rowMenu('Design', 'Rename all', { stack: true });
          const input = page.locator('.th-rename input');
          await input.fill('Design work');
          await input.press('Enter');
          await page.locator('.th-rename').waitFor({ state: 'detached' });
        },
        stored: async () => (await entries()).filter((e) => e.task === 'Design work').length === 3,
      },
      ...[
        ['an entry', 'Typo', false],
        ['a stack', 'Scratch', true],
      ].map(([what, task, stack]) => ({
        name: `delete confirmation: ${what} deleted from its menu`,
        act: async () => {
          await rowMenu(task, 'Delete', { stack });
          await button(confirmBox, 'Delete').click();
          await confirmBox.waitFor({ state: 'detached' });
        },
        stored: async () => !(await entries()).some((e) => e.task === task),
      })),
      {
        name: 'entry editor: a description and a tag',
        act: async () => {
          await closeSettings();
          const row = page.locator('.th-entry:not(.th-stack)', { hasText: 'Notes' }).first();
          await row.focus();
          await page.keyboard.press('Enter');
          const editor = page.locator('[data-th-editor]');
          await editor.waitFor();
          await editor.getByPlaceholder('Description').fill('Meeting notes');
          await pickReferences(editor, { tag: 'urgent' });
          await button(editor, 'Save').click();
          await editor.waitFor({ state: 'detached' });
        },
        stored: async () => {
          const notes = await entry('Notes');
          return notes?.description === 'Meeting notes' && (notes.tags ?? []).includes(made.urgent);
        },
      },
      ...[
        ['client', 'clients', 'Add client', 'Hooli', null, async () => (await clients()).find((c) => c.name === 'Hooli')],
        ['project', 'projects', 'Add project', 'Portal', 'Acme', async () => (await projects()).find((p) => p.name === 'Portal' && p.client_id === made.Acme)],
        ['tag', 'tags', 'Add tag', 'deep-work', null, async () => (await tags()).find((t) => t.name === 'deep-work')],
      ].map(([kind, section, add, name, owner, read]) => ({
        name: `sidebar: a ${kind} made in its create row`,
        act: async () => {
          await closeSettings();
          await page.locator(`[data-th-filter="${section}"] button[aria-label="${add}"]`).click();
          const row = page.locator('.th-create-row');
          if (owner) await choose(row.locator('[name="new-project-client"]'), made[owner]);
          await row.locator('input.th-input').fill(name);
          await row.locator('input.th-input').press('Enter');
          await row.waitFor({ state: 'detached' });
        },
        stored: async () => (await read()) !== undefined,
      })),
      ...[
        ['client', 'client', { name: 'Pied Piper' }, async () => (await clients()).find((c) => c.name === 'Pied Piper')],
        ['project', 'project', { name: 'Kiosk', budget: '120' }, async () => (await projects()).find((p) => p.name === 'Kiosk' && p.budget === 120)],
        ['tag', 'tags', { name: 'alpha, beta' }, async () => (await tags()).filter((t) => ['alpha', 'beta'].includes(t.name)).length === 2],
      ].map(([kind, selector, typed, read]) => ({
        name: `reference picker: a ${kind} made in its panel`,
        act: async () => {
          await closeSettings();
          await page.locator(`[data-th-sel="${selector}"]`).first().click();
          const panel = page.locator('.th-sel-panel');
          const create = panel.locator('.th-create');
          await create.locator('input.th-input').first().fill(typed.name);
          if (typed.budget) await create.locator('input[inputmode="decimal"]').fill(typed.budget);
          await create.locator('input.th-input').first().press('Enter');
          // A client or project made is picked, which closes the panel; tags made leave it open, emptied.
          if (kind !== 'tag') return panel.waitFor({ state: 'detached' });
          await until(async () => (await create.locator('input.th-input').first().inputValue()) === '', 'the create row took the names');
          await page.keyboard.press('Escape');
        },
        stored: async () => Boolean(await read()),
      })),
      ...[
        ['project', 'project', 'Studio', { name: 'Studio North', budget: '80' }, async () => {
          const stored = await project(made.Studio);
          return stored?.name === 'Studio North' && stored.budget === 80;
        }],
        ['tag', 'tags', 'urgent', { name: 'urgent-now' }, async () => (await tag(made.urgent))?.name === 'urgent-now'],
      ].map(([kind, selector, name, typed, stored]) => ({
        name: `reference picker: a ${kind} edited in place`,
        act: async () => {
          await closeSettings();
          await page.locator(`[data-th-sel="${selector}"]`).first().click();
          const panel = page.locator('.th-sel-panel');
          await panel.locator('.th-row', { hasText: name }).getByRole('button', { name: 'Edit', exact: true }).click();
          const edit = panel.locator('.th-ref-edit');
          await edit.locator('input.th-input').first().fill(typed.name);
          if (typed.budget) await edit.locator('input[inputmode="decimal"]').fill(typed.budget);
          await edit.getByRole('button', { name: 'Save', exact: true }).click();
          await edit.waitFor({ state: 'detached' });
          await page.keyboard.press('Escape');
        },
        stored,
      })),
      {
        name: 'profile tab: name and e-mail',
        act: async () => {
          await openSettings('profile');
          await field('full_name').fill('Ann Written');
          await field('email').fill('ann.written@example.org');
          await saveForm();
        },
        stored: async () => {
          const stored = await me();
          return stored?.full_name === 'Ann Written' && stored.email === 'ann.written@example.org';
        },
      },
      {
        name: 'profile tab: automatic sign-in on, then off',
        act: async () => {
          await openSettings('profile');
          await field('auto_login').check();
          await saveForm();
          await until(async () => (await config()).auto_login_user_id === user.id, 'automatic sign-in stored');
          await field('auto_login').uncheck();
          await saveForm();
        },
        stored: async () => !(await config()).auto_login_user_id,
      },
      {
        name: 'profile tab: the password changed',
        act: async () => {
          await openSettings('profile');
          await field('current_password').fill(password);
          await field('new_password').fill('battery-staple');
          await field('confirm_password').fill('battery-staple');
          await settings.locator('[data-th-password-set]').click();
          await button(confirmBox, 'Change password').click();
          await waitText(settings.locator('[data-th-security-ok]'), 'Password saved.');
          password = 'battery-staple';
        },
        stored: async () => (await signsIn(LOGIN, 'battery-staple')) && !(await signsIn(LOGIN, FIRST_PASSWORD)),
      },
      {
        name: 'profile tab: a PIN set',
        lasting: false,
        act: async () => {
          await openSettings('profile');
          await field('current_password').fill(password);
          await field('pin').fill('2468');
          await field('confirm_pin').fill('2468');
          await settings.locator('[data-th-pin-set]').click();
          await waitText(settings.locator('[data-th-security-ok]'), 'PIN saved.');
        },
        stored: async () => (await auth()).has_pin === true,
      },
      {
        name: 'profile tab: the PIN removed',
        act: async () => {
          await openSettings('profile');
          await field('current_password').fill(password);
          await settings.locator('[data-th-pin-delete]').click();
          await waitText(settings.locator('[data-th-security-ok]'), 'PIN removed.');
        },
        stored: async () => (await auth()).has_pin === false,
      },
      {
        name: 'profile tab: the password removed',
        lasting: false,
        act: async () => {
          await openSettings('profile');
          await field('current_password').fill(password);
          await settings.locator('[data-th-password-delete]').click();
          await waitText(settings.locator('[data-th-security-ok]'), 'Password removed.');
        },
        stored: async () => (await auth()).has_password === false,
        // The reload at the end signs in with a password again.
        after: () => invoke('set_password', { userId: user.id, currentPassword: null, newPassword: password }),
      },
      {
        name: 'formats tab: week start, date format and clock',
        act: async () => {
          await openSettings('formats');
          await choose(field('week_start'), 'sunday');
          await field('date_format').fill('DD.MM.YYYY');
          await choose(field('time_format'), '12h');
          await saveForm();
        },
        stored: async () => {
          const stored = await userSettings();
          return stored.week_start === 'sunday' && stored.date_format === 'DD.MM.YYYY' && stored.time_format === '12h';
        },
      },
      {
        name: 'billing tab: rate, currency and billing mode',
        act: async () => {
          await openSettings('billing');
          await field('default_rate').fill('1 234,50');
          await field('currency').fill('EUR');
          await choose(field('billing_mode'), 'project');
          await saveForm();
        },
        stored: async () => {
          const stored = await userSettings();
          return stored.default_hourly_rate === 1234.5 && stored.currency === 'EUR' && stored.billing_mode === 'project';
        },
      },
      {
        name: 'tracking tab: the idle threshold',
        act: async () => {
          await openSettings('idle');
          await field('idle_threshold').fill('17');
          await field('idle_threshold').press('Tab');
          await saveForm();
        },
        stored: async () => (await userSettings()).idle_threshold_min === 17,
      },
      {
        name: 'tracking tab: a rule made in its dialog',
        act: async () => {
          await openSettings('idle');
          await settings.locator('[data-th-add-rule]').click();
          const dialog = page.locator('[data-th-rule-dialog]');
          await dialog.locator('[name="rule_pattern"]').fill('Visual Studio Code');
          await dialog.locator('[name="rule_description"]').fill('Coding');
          await button(dialog, 'Save').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => {
          const [rule] = await rules();
          return rule?.app_pattern === 'Visual Studio Code' && rule.default_description === 'Coding' && rule.enabled === true;
        },
        lasting: false,
      },
      {
        name: "tracking tab: a rule's switch turned off",
        act: async () => {
          await openSettings('idle');
          const list = settings.locator('[data-th-rules]');
          await list.getByText('Visual Studio Code', { exact: true }).waitFor();
          await list.locator('input[type="checkbox"]').first().uncheck();
        },
        stored: async () => (await rules())[0]?.enabled === false,
        lasting: false,
      },
      {
        name: 'tracking tab: a rule deleted',
        act: async () => {
          await openSettings('idle');
          await button(settings.locator('[data-th-rules]'), 'Delete').click();
          await button(confirmBox, 'Delete').click();
          await settings.locator('[data-th-rules]').getByText('No rules yet.', { exact: true }).waitFor();
        },
        stored: async () => (await rules()).length === 0,
      },
      {
        name: 'tracking tab: a window ignored',
        act: async () => {
          await openSettings('idle');
          await choose(field('ignored_kind'), 'exe');
          await field('ignored_value').fill('keepass.exe');
          await field('ignored_value').press('Enter');
          await settings.locator('[data-th-ignored]').getByText('keepass.exe', { exact: true }).waitFor();
        },
        stored: async () => (await ignored()).some((item) => item.kind === 'exe' && item.value === 'keepass.exe'),
        lasting: false,
      },
      {
        name: 'tracking tab: the ignored window removed',
        act: async () => {
          await openSettings('idle');
          const list = settings.locator('[data-th-ignored]');
          await list.locator('li', { hasText: 'keepass.exe' }).getByRole('button').click();
          await list.getByText('keepass.exe', { exact: true }).waitFor({ state: 'detached' });
        },
        stored: async () => (await ignored()).length === 0,
      },
      {
        name: 'interface tab: a theme tile',
        act: async () => {
          await openSettings('ui');
          await settings.locator('[data-th-theme="nord_light"]').click();
        },
        stored: async () => (await userSettings()).theme === 'nord_light' && (await config()).theme === 'nord_light',
      },
      {
        name: "interface tab: the filter list height; the device's theme and language follow the user's again",
        act: async () => {
          // The sign-in screen's copies, changed behind the page's back.
          await invoke('save_device_theme', { theme: 'slate' });
          await invoke('save_device_language', { language: 'ru' });
          await openSettings('ui');
          await field('filter_list_limit').fill('14');
          await field('filter_list_limit').press('Tab');
          await saveForm();
        },
        stored: async () => {
          const stored = await config();
          return stored.theme === 'nord_light' && stored.language === 'en' && Number((await userSettings()).filter_list_limit) === 14;
        },
      },
      {
        name: 'interface tab: the language, to Russian and back',
        act: async () => {
          await openSettings('ui');
          await choose(field('language'), 'ru');
          await until(async () => (await userSettings()).language === 'ru' && (await config()).language === 'ru', 'Russian stored');
          await choose(field('language'), 'en');
        },
        stored: async () => (await userSettings()).language === 'en' && (await config()).language === 'en',
      },
      {
        name: 'system tab: notifications off',
        act: async () => {
          await openSettings('system');
          await field('notifications').uncheck();
          await saveForm();
        },
        stored: async () => (await config()).notifications_enabled === false,
      },
      {
        name: 'system tab: the sync interval',
        act: async () => {
          await openSettings('system');
          await field('sync_interval').fill('90');
          await field('sync_interval').blur();
        },
        stored: async () => (await config()).sync_interval_sec === 90,
      },
      {
        name: 'system tab: a typed address stored by "Sync now"',
        lasting: false,
        act: async () => {
          await openSettings('system');
          await field('server_url').fill(stopped);
          await settings.locator('[data-th-sync-now]').click();
          await until(async () => (await config()).server_url === stopped, 'the address stored');
          // Two changes wait for the stopped server.
          for (const task of ['Queued one', 'Queued two']) {
            await invoke('start_timer', timer(task));
            await invoke('stop_timer', { userId: user.id });
          }
        },
        stored: async () => (await config()).server_url === stopped,
      },
      {
        name: 'system tab: one queued change discarded',
        lasting: false,
        act: async () => {
          await closeSettings();
          await openSettings('system');
          const items = await queue();
          check(items.length >= 2, `changes wait in the queue: ${items.length}`);
          await settings.locator('[data-th-queue-toggle]').click();
          await settings.locator(`[data-th-queue-item="${items[0].id}"] [data-th-queue-discard]`).click();
          await settings.locator(`[data-th-queue-item="${items[0].id}"]`).waitFor({ state: 'detached' });
          discarded.id = items[0].id;
        },
        stored: async () => !(await queue()).some((item) => item.id === discarded.id) && (await queue()).length > 0,
      },
      {
        name: "system tab: the workspace's queue discarded",
        lasting: false,
        act: async () => {
          await openSettings('system');
          await settings.locator('[data-th-discard-workspace]').click();
          await button(confirmBox, 'Discard queue').click();
          await confirmBox.waitFor({ state: 'detached' });
        },
        stored: async () => !(await queue()).some((item) => item.workspace_id === personal),
      },
      {
        name: 'system tab: everything sent again',
        lasting: false,
        act: async () => {
          await openSettings('system');
          await button(settings, 'Send everything again').click();
        },
        stored: async () => (await queue()).some((item) => item.workspace_id === personal),
      },
      {
        name: 'system tab: the address cleared by Save',
        act: async () => {
          await openSettings('system');
          await field('server_url').fill('');
          await saveForm();
        },
        stored: async () => (await config()).server_url === '',
      },
      ...[
        ['client', 'Umbrella', client],
        ['project', 'Legacy', project],
        ['tag', 'later', tag],
      ].map(([kind, name, read]) => ({
        name: `references tab: a ${kind} archived`,
        act: async () => {
          await openSettings('refs');
          const line = settings.locator(`[data-th-refs="${kind}"] [data-th-ref="${name}"]`);
          await button(line, 'Archive').click();
          await waitText(settings.locator('[data-th-refs-result]'), 'Moved to the archive.');
        },
        stored: async () => (await read(made[name]))?.archived === true,
      })),
      ...[
        ['client', 'Initech', client],
        ['project', 'Intranet', project],
        ['tag', 'obsolete', tag],
      ].map(([kind, name, read]) => ({
        name: `references tab: a ${kind} deleted`,
        act: async () => {
          await openSettings('refs');
          const line = settings.locator(`[data-th-refs="${kind}"] [data-th-ref="${name}"]`);
          await button(line, 'Delete').click();
          await waitText(settings.locator('[data-th-refs-result]'), 'Deleted.');
        },
        stored: async () => (await read(made[name])) === undefined,
      })),
      {
        name: 'archive tab: an entry restored',
        act: async () => {
          await openSettings('archive');
          await button(settings.locator('[data-th-archived-entry="Filed away"]'), 'Restore from archive').click();
          await settings.locator('[data-th-archive-empty]').waitFor();
        },
        stored: async () => (await entry('Filed away'))?.archived === false,
      },
      {
        name: "danger tab: last month's entries deleted",
        act: async () => {
          await openSettings('danger');
          const section = settings.locator('[data-th-delete-period]');
          await choose(section.locator('[name="delete_period"]'), 'last_month');
          await button(section, 'Count entries').click();
          await waitText(section.locator('[data-th-delete-entries]'), 'Delete entries (1)');
          await section.locator('[data-th-delete-entries]').click();
          await button(confirmBox, 'Delete').click();
          await waitText(section.locator('[data-th-period-text]'), 'Entries deleted: 1.');
        },
        stored: async () => (await entry('Last month')) === undefined && (await entry('Notes')) !== undefined,
      },
      ...[
        ['login changed', 'admin_login', 'bobby', 'Change login', 'Login updated.', async () => (await account(other.id))?.login === 'bobby'],
        ['password set', 'admin_password', 'bob-new-pass', 'Change password', 'Password updated.', () => signsIn('bobby', 'bob-new-pass')],
        ['PIN set', 'admin_pin', '1357', 'Save PIN', 'PIN updated.', async () => (await invoke('auth_status', { userId: other.id })).has_pin === true],
        ['PIN removed', null, null, 'Delete PIN', 'PIN removed.', async () => (await invoke('auth_status', { userId: other.id })).has_pin === false],
      ].map(([what, input, value, press, done, stored]) => ({
        name: `danger tab: another account's ${what}`,
        // The account goes in the next case.
        lasting: false,
        act: async () => {
          if (!other) {
            other = (await invoke('login_online', { login: OTHER.login, password: OTHER.password })).user;
            await invoke('login_online', { login: LOGIN, password });
            await closeSettings();
          }
          await openSettings('danger');
          const line = settings.locator('[data-th-accounts] .th-account').filter({ hasNot: page.getByText('you', { exact: true }) });
          if ((await line.locator('.th-account-panel').count()) === 0) await button(line, 'Edit').click();
          if (input) await line.locator(`[name="${input}"]`).fill(value);
          await button(line, press).click();
          await waitText(settings.locator('[data-th-account-ok]'), done);
        },
        stored,
      })),
      {
        name: 'danger tab: another account deleted',
        act: async () => {
          await openSettings('danger');
          await button(settings.locator('[data-th-account="bobby"]'), 'Delete').click();
          // The save dialog of the export first is cancelled: the deletion goes on.
          await button(confirmBox, 'Delete').click();
          await waitText(settings.locator('[data-th-account-ok]'), 'User deleted.');
        },
        stored: async () => (await account(other.id)) === undefined,
      },
      {
        name: 'reports tab: the period remembered',
        act: async () => {
          await openSettings('reports');
          await choose(settings.locator('[data-th-period]'), 'last_month');
          await closeSettings();
        },
        stored: async () => JSON.parse((await config()).report_preset || '{}').preset === 'last_month',
      },
      {
        name: 'export dialog: the format and the columns remembered',
        act: async () => {
          await closeSettings();
          await page.getByRole('button', { name: 'Export', exact: true }).first().click();
          const box = page.locator('[data-th-export]');
          await choose(box.locator('[name="export_format"]'), 'xlsx');
          await button(box, 'None').click();
          for (const column of ['task', 'duration']) await box.locator(`[name="column_${column}"]`).check();
          dialogAnswers.push(join(files, 'entries.xlsx'));
          await button(box, 'Export').click();
          await box.locator('[data-th-export-result]').waitFor();
          await button(box, 'Close').click();
        },
        stored: async () => {
          const stored = await config();
          return JSON.stringify(stored.export_columns) === '["task","duration"]' && JSON.parse(stored.export_preset || '{}').format === 'xlsx';
        },
      },
      {
        name: "zone question: an account in UTC takes the computer's zone",
        act: async () => {
          const stored = await me();
          await invoke('update_profile', { userId: user.id, login: stored.login, fullName: stored.full_name, email: stored.email, timezone: 'UTC' });
          await closeSettings();
          await page.reload();
          await signIn();
          await button(confirmBox, `Use ${process.env.TZ}`).click();
          await confirmBox.waitFor({ state: 'detached' });
        },
        stored: async () => (await me())?.timezone === process.env.TZ,
      },
      {
        name: 'collision dialog: the timer not kept ends, the one kept runs on',
        act: async () => {
          // Two timers running at once, as two devices leave them (a start would end the other).
          const twins = ['Twin kept', 'Twin ended'];
          for (const task of twins) {
            await invoke('start_timer', timer(task));
            await invoke('stop_timer', { userId: user.id });
          }
          for (const task of twins) await invoke('update_time_entry', { entry: { ...(await entry(task)), end_time: null, is_running: true } });
          await closeSettings();
          await page.reload();
          await signIn();
          const dialog = page.locator('.th-collision [role="alertdialog"]');
          await button(dialog.locator('.th-collision-card', { hasText: 'Twin kept' }), 'Continue this one').click();
          await dialog.waitFor({ state: 'detached' });
        },
        stored: async () => {
          const [kept, ended] = [await entry('Twin kept'), await entry('Twin ended')];
          return kept?.is_running === true && ended?.is_running === false && Boolean(ended.end_time);
        },
      },
    ];

    for (const item of cases) {
      await run.step(item.name, page, async () => {
        await item.act();
        await until(item.stored, `${item.name}: the store holds it`);
        await item.after?.();
      }, { keepGoing: true });
    }

    await run.step('after a reload the store still holds every lasting write', page, async () => {
      await closeSettings();
      await page.reload();
      await signIn();
      const missing = [];
      for (const item of cases) if (item.lasting !== false && !(await item.stored().catch(() => false))) missing.push(item.name);
      check(missing.length === 0, `missing after the reload: ${missing.join('; ')}`);
    }, { keepGoing: true });

    // The Toggl import into a team workspace asks whose each person's rows are.
    await run.step('mapping dialog: imported rows go to the person chosen', page, async () => {
      server = await startServer(run.serverBinary);
      teamHost = await startHost(run.binary);
      const asOwner = commandClient(teamHost.url);
      const owner = await prepareDevice(asOwner, server.url, OWNER);
      const team = (await asOwner('create_workspace', { name: 'Crew', color: '#0ea5e9' })).workspace.id;
      await asOwner('set_active_workspace', { workspaceId: team });
      const csvPath = join(files, 'team.csv');
      const day = isoDate(now);
      writeFileSync(
        csvPath,
        'User,Email,Client,Project,Task,Description,Billable,Start date,Start time,End date,End time,Duration,Tags\r\n' +
          `Somebody Else,who@example.org,,,Mapped task,,No,${day},09:00:00,${day},10:00:00,,\r\n` +
          `Stranger,stranger@example.org,,,Skipped task,,No,${day},11:00:00,${day},12:00:00,,\r\n`,
      );
      await page.goto(teamHost.url);
      await page.locator('input[name="login"]').fill(OWNER.login);
      await page.locator('input[name="password"]').fill(OWNER.password);
      await page.locator('input[name="password"]').press('Enter');
      await page.locator('[data-th-sign-out]').waitFor();
      await openSettings('data');
      dialogAnswers.push(csvPath);
      await button(settings, 'Import CSV').click();
      const map = page.locator('[data-th-import-map]');
      await map.waitFor();
      await choose(map.locator('[data-th-map-row="who@example.org"] [aria-haspopup="listbox"]'), owner.id);
      await button(map, 'Import').click();
      await settings.locator('[data-th-import-result]').waitFor();
      const teamEntries = async () =>
        (await asOwner('list_time_entries', { userId: owner.id, from: null, to: null, preset: 'all' })).filter((e) => e.workspace_id === team);
      await until(async () => (await teamEntries()).some((e) => e.task === 'Mapped task' && e.created_by === owner.id), 'the mapped row is the owner’s');
      check(!(await teamEntries()).some((e) => e.task === 'Skipped task'), 'the skipped person’s row stayed out');
    }, { keepGoing: true });

    // A device's first start: the wizard's language, account and server, each read back from the new device.
    wizardHost = await startHost(run.binary);
    const onNew = commandClient(wizardHost.url);
    const NEWCOMER = { name: 'Eve Newcomer', login: 'eve', password: 'eve-password-1' };
    const newcomer = async () => (await onNew('list_device_users')).find((u) => u.login === NEWCOMER.login);
    const wizardCases = [
      {
        name: 'first-run wizard: the language',
        act: async () => {
          await page.goto(wizardHost.url);
          await button(page, 'English').click();
          await page.getByText('Welcome to Tallyhour').waitFor();
        },
        stored: async () => (await onNew('read_config')).language === 'en',
      },
      {
        name: "first-run wizard: the account's name, zone and language",
        act: async () => {
          await button(page, 'Next').click();
          await page.locator('input[name="name"]').fill(NEWCOMER.name);
          await page.locator('input[name="login"]').fill(NEWCOMER.login);
          await page.locator('input[name="password"]').fill(NEWCOMER.password);
          await page.locator('input[name="repeat"]').fill(NEWCOMER.password);
          await button(page, 'Next').click();
          await page.locator('input[name="server"]').waitFor();
        },
        stored: async () => {
          const made = await newcomer();
          if (made?.full_name !== NEWCOMER.name || made.timezone !== process.env.TZ) return false;
          return (await onNew('get_settings', { userId: made.id })).language === 'en';
        },
      },
      {
        name: 'first-run wizard: the server address',
        act: async () => {
          await page.locator('input[name="server"]').fill(stopped);
          await button(page, 'Start working').click();
          await page.getByPlaceholder('What are you working on?').waitFor();
        },
        stored: async () => (await onNew('read_config')).server_url === stopped,
      },
    ];
    for (const item of wizardCases) {
      await run.step(item.name, page, async () => {
        await item.act();
        await until(item.stored, `${item.name}: the store holds it`);
      }, { keepGoing: true });
    }

    if (pageErrors.length > 0) run.fail(`script errors in the page: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
    await teamHost?.stop().catch(() => {});
    await wizardHost?.stop().catch(() => {});
    await server?.stop().catch(() => {});
    rmSync(files, { recursive: true, force: true });
  }
}

run.finish(main);
