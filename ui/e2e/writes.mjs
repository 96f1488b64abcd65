// Every write a dialog or a settings tab makes, read back from the store: one table of cases, each
// opening its dialog or tab in real Chromium, typing or choosing what a person would, and asking the
// back end through the test host's commands whether the value is there. The page's own state is never
// the witness; after the last case the page is reloaded and every case whose value lasts is asked again.
// The mapping of a Toggl import needs a team workspace: that case runs on a second host signed in to
// the real server; the first-run wizard runs on a third, new one. The shell's file dialogs are stood
// in for at the page's /invoke route. The team's own writes are read back from the server by
// team-writes.mjs.
// The cases themselves live in writes/, by area, each module's list taking the run's shared context:
// the page and its steps, the commands, the references and readers made here, and the values cases
// change along the way (the password). They run in the order given here: later cases rely on earlier ones.
// Screenshots go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:writes
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { check, choose, closedPort, commandClient, createRun, openPage, prepareDevice, startBrowser, startHost, startServer, until } from './lib/harness.mjs';
import { dataCases } from './writes/data.mjs';
import { dialogCases } from './writes/dialogs.mjs';
import { settingsCases } from './writes/settings.mjs';
import { signInCases } from './writes/sign-in.mjs';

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

  // What every case module shares; `password` is the one value cases change for those after them.
  const ctx = { password: FIRST_PASSWORD };
  async function signIn() {
    await page.locator('input[name="login"]').fill(LOGIN);
    await page.locator('input[name="password"]').fill(ctx.password);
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
    const user = (await invoke('login_online', { login: LOGIN, password: ctx.password })).user;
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
      if (login !== LOGIN) await invoke('login_online', { login: LOGIN, password: ctx.password });
      return ok;
    };
    const stopped = `http://127.0.0.1:${await closedPort()}`;

    await page.goto(host.url);
    await signIn();

    Object.assign(ctx, {
      page, invoke, settings, field, confirmBox, button, waitText,
      signIn, openSettings, closeSettings, saveForm, rowMenu, sidebarLine, pickReferences,
      LOGIN, FIRST_PASSWORD, OTHER, user, made, designIds, personal, timer, stopped, dialogAnswers, files,
      entries, entry, client, project, tag, clients, projects, tags, userSettings, config, me, auth, account, rules, ignored, queue, signsIn,
    });

    /**
     * One write each: `act` opens the dialog or tab and does what a person does; `stored` asks the store
     * and answers true once the write is there. `lasting: false` for a value a later case changes again.
     */
    const cases = [...dialogCases(ctx), ...settingsCases(ctx), ...dataCases(ctx), ...signInCases(ctx)];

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
