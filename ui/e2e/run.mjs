// End-to-end run of the main road in real Chromium against the real back end behind the test host:
// first start → wizard → account → timer start, stop, continue → entry edited → days and totals →
// period filter → sign out and in with the password and with a PIN. Each step is checked in the page
// and through the commands; screenshots go to TH_E2E_OUT (a new temporary folder by default).
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e
import { check, choose, commandClient, createRun, openPage, startBrowser, startHost } from './lib/harness.mjs';

// Days and weeks are cut in a zone with daylight saving, in the page and in the back end alike (the run's default).
const run = createRun('e2e', { shotsPrefix: 'tallyhour-e2e-shots-' });

const LOGIN = 'ann';
const PASSWORD = 'correct-horse';
const PIN = '4321';

const pad = (n) => String(n).padStart(2, '0');
// The editor's date and time fields in the default date format and clock.
async function fillMoment(editor, name, date) {
  const [day, time] = localInput(date).split('T');
  await editor.locator(`input[name="${name}_date"]`).fill(day);
  await editor.locator(`input[name="${name}_time"]`).fill(time);
}
const localInput = (date) =>
  `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}:${pad(date.getSeconds())}`;
const hms = (ms) => {
  const total = Math.max(0, Math.floor(ms / 1000));
  return `${pad(Math.floor(total / 3600))}:${pad(Math.floor((total % 3600) / 60))}:${pad(total % 60)}`;
};

async function main() {
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  const step = (label, body) => run.step(label, page, body);

  const button = (name) => page.getByRole('button', { name, exact: true });
  let user = null;

  try {
    await step('first start shows the wizard', async () => {
      await page.goto(host.url);
      await page.getByText('Добро пожаловать в Tallyhour').waitFor();
      check((await invoke('first_user_pending')) === true, 'the device has no account yet');
      await button('English').click();
      await page.getByText('Welcome to Tallyhour').waitFor();
      check((await invoke('read_config')).language === 'en', 'the language choice is stored');
      await button('Next').click();
    });

    await step('wizard refuses a short password and a differing repeat', async () => {
      await page.locator('input[name="name"]').fill('Ann Example');
      await page.locator('input[name="login"]').fill(LOGIN);
      await page.locator('input[name="password"]').fill('short12');
      await page.locator('input[name="repeat"]').fill('short13');
      await page.getByText('Password — at least 8 characters.').waitFor();
      await page.getByText('Passwords do not match').waitFor();
      check(await button('Next').isDisabled(), 'Next stays disabled');
      check((await invoke('first_user_pending')) === true, 'no account was created');
    });

    await step('wizard creates the account', async () => {
      await page.locator('input[name="password"]').fill(PASSWORD);
      await page.locator('input[name="repeat"]').fill(PASSWORD);
      await button('Next').click();
      await page.getByText('A server address is needed', { exact: false }).waitFor();
      check((await invoke('first_user_pending')) === false, 'the first account exists');
      const users = await invoke('list_device_users');
      check(users.length === 1 && users[0].login === LOGIN && users[0].is_admin, 'one administrator with the login');
      check(users[0].full_name === 'Ann Example', 'the name went to the profile');
      check(users[0].timezone === process.env.TZ, `the account takes the computer's zone (${users[0].timezone})`);
      user = users[0];
    });

    await step('skip the server and reach the timer', async () => {
      await page.locator('input[name="server"]').fill('https://example.invalid');
      await button('Skip').click();
      await page.getByPlaceholder('What are you working on?').waitFor();
      check((await invoke('read_config')).server_url === '', 'skipping stores no server');
      await page.getByText('Local mode').waitFor();
    });

    await step('timer started', async () => {
      await page.getByPlaceholder('What are you working on?').fill('Write report');
      await page.locator('button.th-start').click();
      await page.locator('[data-th-elapsed]').waitFor();
      const running = await invoke('get_running_timer', { userId: user.id });
      check(running && running.task === 'Write report' && running.is_running, 'the back end runs the timer');
      await page.waitForFunction(() => document.querySelector('[data-th-elapsed]')?.textContent !== '00:00:00');
    });

    await step('timer stopped', async () => {
      await page.locator('button.th-stop').click();
      await page.locator('button.th-start').waitFor();
      check((await invoke('get_running_timer', { userId: user.id })) === null, 'nothing runs');
      const list = await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null });
      check(list.length === 1 && list[0].end_time && !list[0].is_running, 'one finished entry');
      await page.locator(`[data-entry-id="${list[0].id}"]`).waitFor();
    });

    await step('timer continued', async () => {
      const [first] = await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null });
      const row = page.locator(`[data-entry-id="${first.id}"]`);
      await row.hover();
      await row.locator('button.th-continue').click();
      await page.locator('button.th-stop').waitFor();
      const running = await invoke('get_running_timer', { userId: user.id });
      check(running && running.task === 'Write report' && running.id !== first.id, 'a new entry of the same task runs');
      await page.waitForTimeout(1200);
      await page.locator('button.th-stop').click();
      await page.locator('button.th-start').waitFor();
      await page.locator('[data-th-stack="2"]').waitFor();
    });

    let edited;
    await step('entry editor refuses an end before the start', async () => {
      const list = await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null });
      edited = list[list.length - 1];
      await page.locator('[data-th-stack="2"]').click();
      await page.locator(`[data-entry-id="${edited.id}"]`).click();
      const editor = page.locator('[data-th-editor]');
      await editor.waitFor();
      const start = new Date(edited.start_time);
      await fillMoment(editor, 'end', new Date(start.getTime() - 3600_000));
      await editor.getByRole('button', { name: 'Save', exact: true }).click();
      await editor.getByText('The end is before the start.').waitFor();
      const again = (await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null })).find((e) => e.id === edited.id);
      check(again.end_time === edited.end_time && again.version === edited.version, 'the stored entry is unchanged');
    });

    let yesterdayStart;
    await step('entry edited: task, project, tags and times', async () => {
      const editor = page.locator('[data-th-editor]');
      await editor.locator('.th-editor-task input').fill('Review report');
      await editor.locator('[data-th-sel="project"]').click();
      await editor.getByPlaceholder('New project').fill('Website');
      await editor.getByRole('button', { name: 'Create project' }).click();
      await editor.locator('[data-th-sel="tags"]').click();
      await editor.getByPlaceholder('Add tags separated by commas').fill('alpha, beta');
      await editor.getByPlaceholder('Add tags separated by commas').press('Enter');
      await editor.locator('[data-th-sel="tags"]').getByText('2').waitFor();
      await page.keyboard.press('Escape');
      const now = new Date();
      yesterdayStart = new Date(now.getFullYear(), now.getMonth(), now.getDate() - 1, 9, 15, 0);
      await fillMoment(editor, 'start', yesterdayStart);
      await fillMoment(editor, 'end', new Date(yesterdayStart.getTime() + 90 * 60_000));
      await editor.getByRole('button', { name: 'Save', exact: true }).click();
      await editor.waitFor({ state: 'detached' });
      const saved = (await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null })).find((e) => e.id === edited.id);
      const projects = await invoke('list_projects', { userId: user.id, includeArchived: false });
      const tags = await invoke('list_tags', { userId: user.id, includeArchived: false });
      check(saved.task === 'Review report', 'task stored');
      check(saved.project_id === projects.find((p) => p.name === 'Website')?.id, 'project stored');
      check(
        [...saved.tags].sort().join() === tags.filter((t) => ['alpha', 'beta'].includes(t.name)).map((t) => t.id).sort().join(),
        'tags stored',
      );
      check(Date.parse(saved.start_time) === yesterdayStart.getTime(), 'start stored');
      check(Date.parse(saved.end_time) - Date.parse(saved.start_time) === 90 * 60_000, 'end stored');
    });

    await step('entries grouped by day with totals', async () => {
      await choose(page.locator('[name="period"]'), 'all');
      const list = await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null });
      const groups = page.locator('[data-th-group]');
      await page.waitForFunction(() => document.querySelectorAll('[data-th-group]').length === 2);
      const key = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
      for (const group of await groups.all()) {
        const day = await group.getAttribute('data-th-group');
        const ms = list.filter((e) => key(new Date(e.start_time)) === day).reduce((sum, e) => sum + Date.parse(e.end_time) - Date.parse(e.start_time), 0);
        const shown = await group.locator('[data-th-group-total]').textContent();
        check(shown === hms(ms), `total of ${day}: shown ${shown}, stored ${hms(ms)}`);
      }
      const total = list.reduce((sum, e) => sum + Date.parse(e.end_time) - Date.parse(e.start_time), 0);
      check((await page.locator('[data-th-total]').textContent()) === `Total: ${hms(total)}`, 'summary total');
      check((await page.locator('[data-th-count]').textContent()) === '2 entries', 'summary count');
    });

    await step('period filter', async () => {
      await choose(page.locator('[name="period"]'), 'today');
      await page.waitForFunction(() => document.querySelectorAll('[data-th-group]').length === 1);
      const today = await invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: 'today' });
      check(today.length === 1 && today[0].task === 'Write report', 'the back end agrees on today');
      check((await page.locator('[data-th-count]').textContent()) === '1 entry', 'one entry today');
      await choose(page.locator('[name="period"]'), 'yesterday');
      await page.locator(`[data-entry-id="${edited.id}"]`).waitFor();
      check((await page.locator('[data-th-group]').count()) === 1, 'one day yesterday');
    });

    await step('the export dialog closes with Escape', async () => {
      await page.getByRole('button', { name: 'Export', exact: true }).first().click();
      await page.locator('[data-th-export]').waitFor();
      await page.keyboard.press('Escape');
      await page.locator('[data-th-export]').waitFor({ state: 'detached' });
    });

    await step('sign out', async () => {
      // As an account made before new accounts took the computer's zone: still in UTC.
      await invoke('update_profile', { userId: user.id, login: LOGIN, fullName: user.full_name, email: user.email, timezone: 'UTC' });
      await page.locator('[data-th-sign-out]').click();
      await page.locator('input[name="login"]').waitFor();
      check((await page.getByRole('tab', { name: 'PIN' }).count()) === 0, 'no PIN tab without PIN users');
    });

    await step('a new start offers the last user, waiting for the password', async () => {
      await page.reload();
      const loginField = page.locator('input[name="login"]');
      await loginField.waitFor();
      await page.waitForFunction((wanted) => document.querySelector('input[name="login"]')?.value === wanted, LOGIN);
      await page.waitForFunction(() => document.activeElement?.getAttribute('name') === 'password');
    });

    await step('sign in with the password', async () => {
      await page.locator('input[name="login"]').fill(LOGIN);
      await page.locator('input[name="password"]').fill('wrong-password');
      await button('Sign in').click();
      await page.locator('[role="alert"]').waitFor();
      check((await page.locator('input[name="login"]').count()) === 1, 'a wrong password stays on the sign-in screen');
      await page.locator('input[name="password"]').fill(PASSWORD);
      await button('Sign in').click();
      await page.getByPlaceholder('What are you working on?').waitFor();
      await page.locator(`[data-entry-id]`).first().waitFor();
      // An account in UTC on a computer in another zone is asked once whether to take the computer's.
      await page.getByText("Use this computer's time zone?").waitFor();
      await button(`Use ${process.env.TZ}`).click();
      await page.getByText("Use this computer's time zone?").waitFor({ state: 'hidden' });
      const [signedIn] = await invoke('list_device_users');
      check(signedIn.timezone === process.env.TZ, `the account took the computer's zone (${signedIn.timezone})`);
    });

    await step('sign in with a PIN', async () => {
      let refused = '';
      await invoke('set_pin', { userId: user.id, pin: '12', currentPassword: PASSWORD }).catch((error) => (refused = String(error)));
      check(refused !== '', 'a PIN of the wrong length is refused');
      await invoke('set_pin', { userId: user.id, pin: PIN, currentPassword: PASSWORD });
      await page.locator('[data-th-sign-out]').click();
      await page.getByRole('tab', { name: 'PIN' }).click();
      await page.locator('input[name="pin"]').fill('99999');
      await button('Sign in').click();
      await page.locator('[role="alert"]').waitFor();
      check((await page.locator('input[name="pin"]').count()) === 1, 'a wrong PIN stays on the sign-in screen');
      await page.locator('input[name="pin"]').fill(PIN);
      await button('Sign in').click();
      await page.getByPlaceholder('What are you working on?').waitFor();
      await page.locator(`[data-entry-id]`).first().waitFor();
      check((await page.getByText("Use this computer's time zone?").count()) === 0, 'the zone question is asked only once');
    });

    check(pageErrors.length === 0, `no script errors in the page: ${pageErrors.join('; ')}`);
  } finally {
    await browser.stop().catch(() => {});
    await host.stop().catch(() => {});
  }
}

run.finish(main);
