// End-to-end run of the keyboard focus in real Chromium against the real back end behind the test host
// (and, for a member's change request, the real sync server): every modal (each wizard step, Settings, a
// dialog opened from the row menu) takes the focus on its first field, 30 presses of Tab or Shift+Tab never
// leave it, and Escape gives the focus back to what opened it; the bar's selector keeps the focus on
// Escape. Then the values typed in Settings: closing with unsaved ones asks, and each answer does what it
// says; a theme that could not be saved says so. Last, the export dialog stays where it is while its
// format changes. Every step runs even when an earlier one failed.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost TH_SERVER=/path/to/tallyhour_server npm run e2e:focus
import { check, choose, commandClient, createRun, openPage, prepareDevice, startBrowser, startHost, startServer, syncUntilShown, until } from './lib/harness.mjs';

const run = createRun('e2e:focus', { server: true, shotsPrefix: 'tallyhour-e2e-focus-shots-', clearShots: true });

// A sync cycle on a crowded machine: the member's desktop must catch up within this.
const SYNC_TIMEOUT_MS = 30_000;
const TABS = 30;
const OWNER = { login: 'ann', password: 'owner-pass-1', fullName: 'Ann Owner', email: 'ann@example.org' };
const MEMBER = { login: 'bob', password: 'member-pass-2', fullName: 'Bob Member', email: 'bob@example.org' };

/** What has the focus: its tag, name, placeholder and text, and whether `selector`'s element holds it. */
const focused = (page, selector = 'body') =>
  page.evaluate((inside) => {
    const node = document.activeElement;
    return {
      tag: node?.tagName ?? '',
      name: node?.getAttribute('name') ?? '',
      role: node?.getAttribute('role') ?? '',
      sel: node?.getAttribute('data-th-sel') ?? '',
      text: (node?.textContent ?? '').trim().slice(0, 40),
      entry: node?.getAttribute('data-entry-id') ?? '',
      inside: !!document.querySelector(inside)?.contains(node),
    };
  }, selector);

/** Presses Tab (then Shift+Tab) `TABS` times each; every stop must be inside `selector`'s element. */
async function tabsStayInside(page, selector) {
  for (const key of ['Tab', 'Shift+Tab']) {
    const seen = new Set();
    for (let i = 0; i < TABS; i += 1) {
      await page.keyboard.press(key);
      const now = await focused(page, selector);
      check(now.inside, `${key} press ${i + 1} left ${selector}: the focus is on ${JSON.stringify(now)}`);
      seen.add(`${now.tag}:${now.name}:${now.text}`);
    }
    check(seen.size > 1, `${key} walks more than one control in ${selector}`);
  }
}

async function main() {
  const server = await startServer(run.serverBinary);
  const fresh = await startHost(run.binary);
  const ownerHost = await startHost(run.binary);
  const memberHost = await startHost(run.binary);
  const asOwner = commandClient(ownerHost.url);
  const asMember = commandClient(memberHost.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  await page.setViewportSize({ width: 1280, height: 800 });
  const step = (label, body) => run.step(label, page, body, { keepGoing: true });
  const settingsDialog = page.locator('[data-th-settings]');
  const leaveQuestion = page.locator('[data-th-settings-leave]');

  async function signIn(url, person) {
    await page.goto(url);
    await page.locator('input[name="login"]').fill(person.login);
    await page.locator('input[name="password"]').fill(person.password);
    await page.locator('input[name="password"]').press('Enter');
    await page.locator('[data-th-sign-out]').waitFor();
  }

  async function openSettings(tab) {
    await page.getByRole('button', { name: 'Settings', exact: true }).first().click();
    await settingsDialog.waitFor();
    if (tab) await settingsDialog.locator(`[data-th-tab="${tab}"]`).click();
  }

  try {
    await step('the wizard: each step starts on its first field and Tab never leaves it', async () => {
      await commandClient(fresh.url)('save_device_language', { language: 'en' });
      await page.goto(fresh.url);
      await page.locator('main.th-wizard').waitFor();
      await until(async () => (await focused(page)).text === 'English', 'the language in use has the focus');
      await tabsStayInside(page, 'main.th-wizard');
      await page.getByRole('button', { name: 'Next', exact: true }).click();
      await until(async () => (await focused(page)).name === 'name', 'the account step starts on the name field');
      await page.keyboard.type('Wendy Wizard');
      check((await page.locator('input[name="name"]').inputValue()) === 'Wendy Wizard', 'what is typed lands in the name');
      await page.locator('input[name="login"]').fill('wendy');
      await page.locator('input[name="password"]').fill('wizard-pass-1');
      await page.locator('input[name="repeat"]').fill('wizard-pass-1');
      await tabsStayInside(page, 'main.th-wizard');
      await page.getByRole('button', { name: 'Next', exact: true }).click();
      await until(async () => (await focused(page)).name === 'server', 'the server step starts on the address field');
      await tabsStayInside(page, 'main.th-wizard');
      await page.getByRole('button', { name: 'Back', exact: true }).click();
      await until(async () => (await focused(page)).name === 'name', 'going back starts on the name field again');
    });

    // An owner with a team and an entry there, and a member of that team.
    const owner = await prepareDevice(asOwner, server.url, OWNER);
    const member = await prepareDevice(asMember, server.url, MEMBER);
    const team = (await asOwner('create_workspace', { name: 'Crew', color: '#0ea5e9' })).workspace.id;
    await asOwner('set_active_workspace', { workspaceId: team });
    const invite = await asOwner('create_invite', { workspaceId: team, role: 'member' });
    await asMember('join_workspace', { code: invite.code });
    await asMember('set_active_workspace', { workspaceId: team });
    await asOwner('start_timer', { userId: owner.id, task: 'Owner task', tagIds: [] });
    await asOwner('stop_timer', { userId: owner.id });
    await asOwner('sync_now');

    await step('Settings opened by the keyboard holds the focus and gives it back on Escape', async () => {
      await signIn(memberHost.url, MEMBER);
      const opener = page.getByRole('button', { name: 'Settings', exact: true }).first();
      await opener.focus();
      await page.keyboard.press('Enter');
      await settingsDialog.waitFor();
      await until(async () => (await focused(page)).name === 'login', 'the first field of Settings has the focus');
      await tabsStayInside(page, '[data-th-settings]');
      // Another tab, then Tab again: the walk stays inside whatever the tab shows.
      await settingsDialog.locator('[data-th-tab="data"]').click();
      await tabsStayInside(page, '[data-th-settings]');
      await page.keyboard.press('Escape');
      await settingsDialog.waitFor({ state: 'detached' });
      const back = await focused(page);
      check(back.tag === 'BUTTON' && back.text === 'Settings', `the Settings button has the focus again: ${JSON.stringify(back)}`);
    });

    await step('"Request a change" by Shift+F10 and Enter starts in its text field; Escape returns to the row', async () => {
      const row = page.locator('.th-entry[data-entry-id]', { hasText: 'Owner task' }).first();
      await syncUntilShown(row, [asOwner, asMember], "the owner's entry reached the member's list", SYNC_TIMEOUT_MS);
      const id = await row.getAttribute('data-entry-id');
      await row.focus();
      await page.keyboard.press('Shift+F10');
      await page.locator('.th-entry-menu').waitFor();
      check((await focused(page)).text === 'Request a change', 'the menu offers the change request first');
      await page.keyboard.press('Enter');
      const dialog = page.getByRole('dialog').filter({ has: page.locator('textarea') });
      await dialog.waitFor();
      await until(async () => (await focused(page)).tag === 'TEXTAREA', 'the request text has the focus');
      await page.keyboard.type('Was on the call');
      check((await dialog.locator('textarea').inputValue()) === 'Was on the call', 'what is typed lands in the request');
      await dialog.evaluate((node) => node.setAttribute('data-th-probe-dialog', ''));
      await tabsStayInside(page, '[data-th-probe-dialog]');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
      const back = await focused(page);
      check(back.entry === id, `the row has the focus again: ${JSON.stringify(back)}`);
    });

    await step("the bar's selector gives the focus back to its button on Escape", async () => {
      const button = page.locator('main [data-th-sel="project"]').first();
      await button.focus();
      await page.keyboard.press('Enter');
      await page.locator('.th-sel-panel').waitFor();
      await until(async () => (await focused(page, '.th-sel-panel')).inside, 'the panel takes the focus');
      await page.keyboard.press('Escape');
      await page.locator('.th-sel-panel').waitFor({ state: 'detached' });
      const back = await focused(page);
      check(back.sel === 'project', `the project button has the focus again: ${JSON.stringify(back)}`);
    });

    const rateNow = async () => (await asMember('get_settings', { userId: member.id })).default_hourly_rate;

    await step('a default rate left by Escape is asked about; Save stores it', async () => {
      await openSettings('billing');
      await settingsDialog.locator('input[name="default_rate"]').fill('1500');
      await page.keyboard.press('Escape');
      await leaveQuestion.waitFor();
      check(await settingsDialog.isVisible(), 'the settings stay while the question is open');
      const first = await focused(page);
      check(first.text === 'Save', `the question starts on Save: ${JSON.stringify(first)}`);
      await page.keyboard.press('Enter');
      await settingsDialog.waitFor({ state: 'detached' });
      await until(async () => (await rateNow()) === 1500, 'the rate is stored');
    });

    await step('"Keep editing" keeps the dialog and the value; "Discard them" drops it and says nothing was stored', async () => {
      await openSettings('billing');
      await settingsDialog.locator('input[name="default_rate"]').fill('99');
      await settingsDialog.getByRole('button', { name: 'Close', exact: true }).click();
      await leaveQuestion.getByRole('button', { name: 'Keep editing', exact: true }).click();
      await leaveQuestion.waitFor({ state: 'detached' });
      check((await settingsDialog.locator('input[name="default_rate"]').inputValue()) === '99', 'the typed rate stays');
      await page.keyboard.press('Escape');
      await leaveQuestion.getByRole('button', { name: 'Discard them', exact: true }).click();
      await settingsDialog.waitFor({ state: 'detached' });
      check((await rateNow()) === 1500, 'nothing new is stored');
      await openSettings('billing');
      check((await settingsDialog.locator('input[name="default_rate"]').inputValue()) === '1500', 'the dialog shows the stored rate');
      check((await settingsDialog.locator('[data-th-settings-save]').count()) === 0, 'and nothing unsaved');
      await page.keyboard.press('Escape');
      await settingsDialog.waitFor({ state: 'detached' });
    });

    await step('a profile e-mail left by switching to a tab without Save is asked about on closing', async () => {
      await openSettings('profile');
      await settingsDialog.locator('input[name="email"]').fill('bob.new@example.org');
      await settingsDialog.locator('[data-th-tab="data"]').click();
      await settingsDialog.getByRole('button', { name: 'Close', exact: true }).click();
      await leaveQuestion.getByRole('button', { name: 'Save', exact: true }).click();
      await settingsDialog.waitFor({ state: 'detached' });
      await until(async () => (await asMember('list_device_users')).some((u) => u.email === 'bob.new@example.org'), 'the e-mail is stored');
    });

    await step('a theme that could not be saved says so in the person\'s language', async () => {
      const refuse = async (route) => {
        const body = route.request().postDataJSON();
        if (body?.cmd !== 'save_settings') return route.fallback();
        return route.fulfill({ contentType: 'application/json', body: JSON.stringify({ ok: false, error: 'database is locked', progress: [] }) });
      };
      await page.route('**/invoke', refuse);
      try {
        await openSettings('ui');
        await settingsDialog.locator('[data-th-theme="nord_light"]').click();
        const line = settingsDialog.locator('[data-th-theme-error]');
        await line.waitFor();
        const text = (await line.textContent()).trim();
        check(text.startsWith('The theme could not be saved (database is locked).'), `the failure is said: ${text}`);
        check((await asMember('get_settings', { userId: member.id })).theme !== 'nord_light', 'and indeed nothing was stored');
      } finally {
        await page.unroute('**/invoke', refuse);
      }
      await settingsDialog.locator('[data-th-theme="slate"]').click();
      await settingsDialog.locator('[data-th-theme-error]').waitFor({ state: 'detached' });
      await until(async () => (await asMember('get_settings', { userId: member.id })).theme === 'slate', 'a later choice is stored');
      await page.keyboard.press('Escape');
      await settingsDialog.waitFor({ state: 'detached' });
    });

    await step('the export dialog stays put when its format changes', async () => {
      await page.locator('button', { hasText: 'Export' }).first().click();
      const dialog = page.locator('[data-th-export]');
      const format = dialog.locator('[name="export_format"]');
      await format.waitFor();
      const place = async () => ({ box: Math.round((await dialog.boundingBox()).y), field: Math.round((await format.boundingBox()).y) });
      const before = await place();
      for (const kind of ['toggl_csv', 'pdf', 'toggl_csv', 'xlsx']) {
        await choose(format, kind);
        const now = await place();
        check(now.box === before.box && now.field === before.field, `with ${kind} the dialog and its format field stay put: ${JSON.stringify(before)} then ${JSON.stringify(now)}`);
      }
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });
  } finally {
    for (const error of pageErrors) run.fail(`page error: ${error}`);
    await browser.stop().catch(() => {});
    await memberHost.stop();
    await ownerHost.stop();
    await fresh.stop();
    await server.stop();
  }
}

run.finish(main);
