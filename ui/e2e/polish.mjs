// End-to-end run of what a new user trips over on the main road, in real Chromium against the real back end
// behind the test host: a mistyped login asks before it creates an account; hints close with their anchor,
// on click and on scroll; a click keeps the panel its hover opened; the editor's times follow the
// interface's language and clock; hover hints stay inside the window; the narrow layout's continue button
// keeps to its own size; the sidebar follows a server set by the wizard. Every step runs even when an
// earlier one failed, so one run shows every fault; screenshots go to TH_E2E_OUT.
//
//   TH_TESTHOST=/path/to/tallyhour_testhost npm run e2e:polish
import { check, closedPort, commandClient, createRun, openPage, startBrowser, startHost, until } from './lib/harness.mjs';

const run = createRun('e2e:polish', { shotsPrefix: 'tallyhour-e2e-polish-shots-' });

const LOGIN = 'ann';
const PASSWORD = 'correct-horse';

async function main() {
  const host = await startHost(run.binary);
  const invoke = commandClient(host.url);
  const browser = await startBrowser();
  const pageErrors = [];
  const page = await openPage(browser, pageErrors);
  const screenshot = (label) => run.screenshot(page, label);
  // A failed step is counted and shown, and the run goes on with the next one from a calm page.
  const step = (label, body) => run.step(label, page, body, { keepGoing: true, before: settle });

  const button = (name) => page.getByRole('button', { name, exact: true });

  async function settle() {
    await settleSteps().catch((error) => console.error(`  (could not calm the page: ${error.message.split('\n')[0]})`));
  }
  async function settleSteps() {
    await page.mouse.move(1, 1);
    const collision = page.locator('.th-collision [role="alertdialog"]');
    if (await collision.isVisible()) await collision.getByRole('button').first().click({ timeout: 2000 });
    const editor = page.locator('[data-th-editor]');
    if (await editor.isVisible()) {
      await editor.getByRole('button', { name: 'Cancel', exact: true }).click({ timeout: 2000 });
      await editor.waitFor({ state: 'detached', timeout: 2000 });
    }
    if (await page.locator('button.th-stop').isVisible()) await page.locator('button.th-stop').click({ timeout: 2000 });
    await page.mouse.move(1, 1);
    await page.waitForTimeout(300);
  }
  const taskField = page.getByPlaceholder('What are you working on?');
  const tooltipShown = () => page.evaluate(() => [...document.querySelectorAll('.th-tooltip')].some((tip) => tip.style.display === 'block'));
  const rowTipShown = () => page.locator('.th-row-tip').count().then((n) => n > 0);

  async function signIn(login = LOGIN) {
    // The screen offers the last user once it has read the configuration and then moves the focus
    // into a field; typing before that would race the offer.
    await page
      .waitForFunction(() => ['login', 'password'].includes(document.activeElement?.getAttribute('name') ?? ''), null, {
        timeout: 3000,
      })
      .catch(() => {});
    await page.locator('input[name="login"]').fill(login);
    await page.locator('input[name="password"]').fill(PASSWORD);
    await button('Sign in').click();
    await taskField.waitFor();
  }

  let user = null;
  const entries = () => invoke('list_time_entries', { userId: user.id, from: null, to: null, preset: null });

  /** Finished entries of today, two minutes each from shortly after midnight, each with its own task. */
  async function seedEntries(count) {
    const midnight = new Date();
    midnight.setHours(0, 0, 0, 0);
    for (let i = 0; i < count; i++) {
      const id = await invoke('start_timer', {
        userId: user.id,
        task: `Task ${String(i + 1).padStart(2, '0')}`,
        description: i === count - 1 ? 'Notes of the newest task' : null,
        projectId: null,
        clientRefId: null,
        tagIds: [],
        billable: false,
        billableRate: null,
        billingMode: null,
        currency: null,
        continuedFromId: null,
      });
      await invoke('stop_timer', { userId: user.id });
      const entry = (await entries()).find((e) => e.id === id);
      const start = new Date(midnight.getTime() + (10 + i * 3) * 60_000);
      const end = new Date(start.getTime() + 2 * 60_000);
      await invoke('update_time_entry', { entry: { ...entry, start_time: start.toISOString(), end_time: end.toISOString() } });
    }
  }
  const newestSeeded = async () => (await entries()).filter((e) => e.task.startsWith('Task ')).sort((a, b) => b.start_time.localeCompare(a.start_time))[0];
  const newestRow = async () => {
    const newest = await newestSeeded();
    return page.locator(`.th-entry[data-entry-id="${newest.id}"]`);
  };

  try {
    const login = await invoke('login_online', { login: LOGIN, password: PASSWORD });
    user = login.user;
    // In the computer's zone, as the wizard leaves a new account (else sign-in asks about it first).
    await invoke('update_profile', { userId: user.id, login: LOGIN, fullName: user.full_name, email: user.email, timezone: process.env.TZ });
    await invoke('save_device_language', { language: 'en' });
    await invoke('save_settings', {
      userId: user.id,
      settings: { ...(await invoke('get_settings', { userId: user.id })), language: 'en', date_format: 'DD.MM.YYYY', time_format: '24h' },
    });
    await seedEntries(30);
    await page.goto(host.url);
    await page.locator('input[name="login"]').waitFor();

    await step('a login with no account asks before creating one', async () => {
      await page.locator('input[name="login"]').fill('nobody');
      await page.locator('input[name="password"]').fill('whatever1');
      await button('Sign in').click();
      const question = page.locator('[data-th-create-confirm]');
      await question.getByText('No account “nobody” on this device. Create it?', { exact: true }).waitFor({ timeout: 3000 });
      check((await invoke('list_device_users')).length === 1, 'no account was created');
      await screenshot('the question');
      await question.getByRole('button', { name: 'Back', exact: true }).click();
      await question.waitFor({ state: 'detached' });
      check((await page.locator('input[name="login"]').inputValue()) === 'nobody', 'the typed login stays');
      check((await invoke('list_device_users')).length === 1, 'still one account');
      // Asked again and answered yes: the account is made, in the language of the screen.
      await button('Sign in').click();
      await question.getByRole('button', { name: 'Create', exact: true }).click();
      await taskField.waitFor();
      // A new account is made in UTC; on a computer elsewhere its first sign-in asks once about the zone.
      await button(`Use ${process.env.TZ}`).click();
      const users = await invoke('list_device_users');
      const made = users.find((u) => u.login === 'nobody');
      check(users.length === 2 && made, 'the second account was made on yes');
      check((await invoke('get_settings', { userId: made.id })).language === 'en', 'it speaks the language of the screen');
      await screenshot('the created account in English');
      await button('Sign out').click();
      await signIn();
    });

    // Where the question is missing the mistyped login was signed in: back to the real account.
    if (await page.getByPlaceholder('Над чем вы работаете?').isVisible()) {
      await page.getByRole('button', { name: 'Выйти', exact: true }).click();
      await signIn();
    }

    await step('the row tooltip closes when its row is clicked', async () => {
      const row = await newestRow();
      await row.locator('.th-task-area').hover();
      await page.locator('.th-row-tip').waitFor();
      await screenshot('row tooltip shown');
      await page.mouse.down();
      await page.mouse.up();
      await page.locator('[data-th-editor]').waitFor();
      await page.waitForTimeout(500);
      check(!(await rowTipShown()), 'no row tooltip over the editor');
      await screenshot('editor open without the tooltip');
      await page.locator('[data-th-editor]').getByRole('button', { name: 'Cancel', exact: true }).click();
      await page.locator('[data-th-editor]').waitFor({ state: 'detached' });
      await page.waitForTimeout(500);
      check(!(await rowTipShown()), 'no row tooltip over the row that came back under the resting pointer');
    });

    await step('the row tooltip closes on scroll', async () => {
      const row = await newestRow();
      await page.mouse.move(0, 0);
      await row.locator('.th-task-area').hover();
      await page.locator('.th-row-tip').waitFor();
      await page.mouse.wheel(0, 400);
      await page.waitForTimeout(400);
      check(!(await rowTipShown()), 'no row tooltip after the list scrolled');
      await page.locator('.th-list-scroll').evaluate((list) => list.scrollTo(0, 0));
    });

    await step('no hint pops up under the pointer after Stop', async () => {
      const toggle = page.locator('.th-desc-toggle');
      await taskField.fill('Polish');
      await page.locator('button.th-start').click();
      // Stop is disabled until the start has finished.
      await page.locator('button.th-stop:not(:disabled)').waitFor();
      await page.waitForFunction(() => document.querySelector('[data-th-elapsed]')?.textContent !== '00:00:00');
      await page.locator('button.th-stop').click();
      await page.locator('button.th-start').waitFor();
      const stoppedToggle = await toggle.boundingBox();
      await taskField.fill('Polish');
      await page.locator('button.th-start').click();
      await page.locator('button.th-stop:not(:disabled)').waitFor();
      const stop = await page.locator('button.th-stop').boundingBox();
      // Where the toggle lands once Stop gives way to Start, inside the Stop button while it runs.
      const x = Math.max(stop.x + 3, stoppedToggle.x + stoppedToggle.width / 2);
      const y = stop.y + stop.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.up();
      await page.locator('button.th-start').waitFor();
      await page.waitForTimeout(600);
      check(!(await tooltipShown()), `no hint after Stop (${await page.locator('.th-tooltip').textContent().catch(() => '')})`);
      await page.mouse.move(x + 40, y + 40);
      await page.mouse.move(0, 0);
    });

    await step('a click keeps the panel that its hover just opened', async () => {
      const bar = page.locator('.th-bar-area');
      for (const which of ['client', 'project', 'tags']) {
        await page.mouse.move(1, 1);
        await page.waitForTimeout(500);
        const buttonOf = bar.locator(`[data-th-sel="${which}"]`);
        await buttonOf.hover();
        await bar.locator('.th-sel-panel').waitFor();
        await page.waitForTimeout(100);
        await buttonOf.click();
        await page.waitForTimeout(300);
        check(await bar.locator('.th-sel-panel').isVisible(), `the ${which} panel stays open after the click`);
        if (which === 'client') await screenshot('client panel kept open by the click');
        // A second click on the same button still closes it.
        await buttonOf.click();
        await bar.locator('.th-sel-panel').waitFor({ state: 'detached' });
      }
    });

    await step('the editor shows its times in the user formats and names an unreadable end', async () => {
      const row = await newestRow();
      const newest = await newestSeeded();
      await row.click();
      const editor = page.locator('[data-th-editor]');
      await editor.waitFor();
      const start = new Date(newest.start_time);
      const pad = (n) => String(n).padStart(2, '0');
      const date = `${pad(start.getDate())}.${pad(start.getMonth() + 1)}.${start.getFullYear()}`;
      const time = `${pad(start.getHours())}:${pad(start.getMinutes())}:${pad(start.getSeconds())}`;
      check((await editor.locator('input[name="start_date"]').inputValue()) === date, `the start date reads ${date}`);
      check((await editor.locator('input[name="start_time"]').inputValue()) === time, `the start time reads ${time}`);
      await editor.locator('input[name="end_time"]').fill('');
      await editor.getByRole('button', { name: 'Save', exact: true }).click();
      const alert = editor.locator('[role="alert"]');
      await alert.getByText('The end time cannot be read.', { exact: true }).waitFor();
      await screenshot('an unreadable end time named');
      await editor.locator('input[name="end_time"]').fill(time);
      await alert.waitFor({ state: 'detached' });
      check(!(await editor.getByText('The end time cannot be read.').isVisible()), 'the error went with the fix');
    });

    await step('a row time-range hint stays whole at the list edge', async () => {
      const row = await newestRow();
      await row.locator('.th-hover-hint').hover();
      const bubble = page.locator('.th-hover-bubble');
      await bubble.waitFor();
      await page.waitForTimeout(200);
      // The part of the bubble that its clipping ancestors and the window leave visible.
      const seen = await bubble.evaluate((node) => {
        const box = node.getBoundingClientRect();
        let left = Math.max(box.left, 0);
        let right = Math.min(box.right, window.innerWidth);
        // Fixed or not, no ancestor may clip it: an engine that lets a row's layout containment hold a fixed box
        // (WebKitGTK) would cut it at the list's edge.
        {
          for (let up = node.parentElement; up; up = up.parentElement) {
            const style = getComputedStyle(up);
            if (style.overflowX !== 'visible') {
              const clip = up.getBoundingClientRect();
              left = Math.max(left, clip.left);
              right = Math.min(right, clip.right);
            }
          }
        }
        return { width: box.width, visible: Math.max(0, right - left), text: node.textContent.trim(), left: box.left, right: box.right };
      });
      const icon = await row.locator('.th-hover-hint').boundingBox();
      await screenshot('time range hint');
      check(seen.visible >= seen.width - 0.5, `the hint "${seen.text}" is whole: ${seen.visible} of ${seen.width} px seen`);
      check(seen.left <= icon.x + icon.width && seen.right >= icon.x, `the hint (${seen.left}–${seen.right} px) stands over its icon at ${icon.x} px`);
    });

    await step('on the narrowest layout a click on a row opens its editor, not a timer', async () => {
      await page.setViewportSize({ width: 400, height: 400 });
      await page.waitForTimeout(300);
      const row = await newestRow();
      await row.scrollIntoViewIfNeeded();
      const rowBox = await row.boundingBox();
      const continueBox = await row.locator('button.th-continue').boundingBox();
      await row.hover();
      await screenshot('narrow row under the pointer');
      check(
        continueBox.width * continueBox.height <= 0.25 * rowBox.width * rowBox.height,
        `the continue button (${Math.round(continueBox.width)}×${Math.round(continueBox.height)}) keeps to a small part of the row (${Math.round(rowBox.width)}×${Math.round(rowBox.height)})`,
      );
      // A click left of the row's middle is meant for the editor.
      await page.mouse.click(rowBox.x + rowBox.width * 0.45, rowBox.y + rowBox.height / 2);
      await page.locator('[data-th-editor]').waitFor();
      check((await invoke('get_running_timer', { userId: user.id })) === null, 'no timer was started');
      await page.setViewportSize({ width: 1100, height: 760 });
    });

    await step('the login page has nothing to scroll', async () => {
      await page.getByRole('button', { name: 'Sign out', exact: true }).click();
      await page.locator('input[name="login"]').waitFor();
      const overflow = await page.evaluate(() => document.scrollingElement.scrollHeight - window.innerHeight);
      check(overflow <= 0, `the login page scrolls ${overflow} px`);
      await signIn();
    });

    await step('the collision dialog names the creator in a personal workspace', async () => {
      const [a, b] = (await entries()).filter((e) => e.task === 'Task 01' || e.task === 'Task 02');
      for (const entry of [a, b]) await invoke('update_time_entry', { entry: { ...entry, end_time: null, is_running: true } });
      await page.reload();
      await signIn();
      const dialog = page.locator('.th-collision [role="alertdialog"]');
      await dialog.waitFor();
      const text = (await dialog.textContent()) ?? '';
      await screenshot('collision dialog');
      check(!text.includes(user.id.slice(0, 8)), `no raw id in "${text}"`);
      check(text.includes(user.full_name || user.login), `the creator is named ${user.full_name || user.login}`);
      // Only a choice closes it.
      await page.keyboard.press('Escape');
      check(await dialog.isVisible(), 'Escape leaves the question open');
      await dialog.getByRole('button', { name: 'Continue this one', exact: true }).first().click();
      await dialog.waitFor({ state: 'detached' });
      await page.locator('button.th-stop').click();
      await page.locator('button.th-start').waitFor();
    });

    await step('a dialog keeps Tab inside, closes on Escape and gives the focus back to its opener', async () => {
      const opener = page.locator('.th-side-foot').getByRole('button', { name: 'Export', exact: true });
      await opener.click();
      const box = page.locator('[data-th-export]');
      await box.waitFor();
      check((await box.getAttribute('aria-modal')) === 'true', 'a modal box');
      check((await page.getByRole('dialog', { name: 'Export entries' }).count()) === 1, 'named by its heading');
      const focusInside = () => box.evaluate((node) => node.contains(document.activeElement));
      await until(focusInside, 'the focus moves into the dialog');
      for (const key of [...Array(25).fill('Tab'), ...Array(5).fill('Shift+Tab')]) {
        await page.keyboard.press(key);
        check(await focusInside(), `the focus stays inside after ${key}`);
      }
      await page.keyboard.press('Escape');
      await box.waitFor({ state: 'detached' });
      check(await opener.evaluate((node) => node === document.activeElement), 'the focus is back on the Export button');
    });

    await step('the sidebar "+" field takes the typing at once', async () => {
      const sidebar = page.locator('.th-sidebar');
      await sidebar.getByRole('button', { name: 'Add client', exact: true }).click();
      // Typed straight away, without a click into the field.
      await page.keyboard.type('Acme Focus');
      await page.keyboard.press('Enter');
      await sidebar.getByText('Acme Focus').waitFor();
      check((await invoke('list_clients', { userId: user.id })).some((c) => c.name === 'Acme Focus'), 'the client was made');
    });

    await step('a confirmation stays open on Escape; Settings closes on it as Export does', async () => {
      const sidebar = page.locator('.th-sidebar');
      await sidebar.getByRole('button', { name: 'Add client', exact: true }).click();
      const field = sidebar.getByPlaceholder('New client');
      await field.click();
      await field.fill('Acme Escape');
      await field.press('Enter');
      const line = sidebar.locator('.th-filter-line', { hasText: 'Acme Escape' });
      await line.waitFor();
      await line.getByRole('button', { name: 'Delete', exact: true }).click();
      const confirm = page.getByRole('alertdialog');
      await confirm.waitFor();
      await page.keyboard.press('Escape');
      await page.waitForTimeout(300);
      check(await confirm.isVisible(), 'Escape leaves the confirmation open');
      await confirm.getByRole('button', { name: 'Cancel', exact: true }).click();
      await confirm.waitFor({ state: 'detached' });
      check((await invoke('list_clients', { userId: user.id })).some((c) => c.name === 'Acme Escape'), 'nothing was deleted');

      await page.locator('.th-side-foot').getByRole('button', { name: 'Settings', exact: true }).click();
      const settingsBox = page.locator('[data-th-settings]');
      await settingsBox.waitFor();
      await page.keyboard.press('Escape');
      await settingsBox.waitFor({ state: 'detached' });
    });

    // A device on its first start: the wizard sets a server that needs a sign-in.
    const fresh = await startHost(run.binary);
    const freshInvoke = commandClient(fresh.url);
    try {
      await step('the wizard page has nothing to scroll', async () => {
        await page.goto(fresh.url);
        await button('English').click();
        await page.getByText('Welcome to Tallyhour').waitFor();
        const overflow = await page.evaluate(() => document.scrollingElement.scrollHeight - window.innerHeight);
        check(overflow <= 0, `the wizard page scrolls ${overflow} px`);
      });

      await step('after the wizard sets a server the sidebar asks for a sign-in', async () => {
        await button('Next').click();
        await page.locator('input[name="name"]').fill('Ann Example');
        await page.locator('input[name="login"]').fill(LOGIN);
        await page.locator('input[name="password"]').fill(PASSWORD);
        await page.locator('input[name="repeat"]').fill(PASSWORD);
        await button('Next').click();
        await page.locator('input[name="server"]').fill(`http://127.0.0.1:${await closedPort()}`);
        await button('Start working').click();
        await taskField.waitFor();
        check((await freshInvoke('read_config')).server_url !== '', 'the address is stored');
        const sync = page.locator('.th-sidebar').getByText('Sign-in required', { exact: true });
        await sync.waitFor({ timeout: 8000 });
        check(!(await page.getByText('Local mode', { exact: false }).isVisible()), 'no local mode shown');
        await screenshot('sidebar after the wizard');
        await page.getByRole('button', { name: 'Sign out', exact: true }).click();
        await page.locator('input[name="login"]').fill(LOGIN);
        await page.locator('input[name="password"]').fill(PASSWORD);
        await button('Sign in').click();
        await taskField.waitFor();
        await sync.waitFor({ timeout: 8000 });
      });
    } finally {
      await fresh.stop();
    }
  } finally {
    await browser.stop().catch(() => {});
    await host.stop();
    if (pageErrors.length > 0) run.fail(`page errors:\n${pageErrors.join('\n')}`);
  }
}

run.finish(main);
